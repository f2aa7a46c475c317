CREATE TABLE `NoMeetingNote` (
    `ClassID` INTEGER NOT NULL,
    PRIMARY KEY(`ClassID`)
);
