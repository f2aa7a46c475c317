CREATE TABLE `LessonListener` (
    `ClassID` INTEGER NOT NULL,
    `UID` INTEGER NOT NULL,
    `Identity` INTEGER NOT NULL,
    `Released` INTEGER NOT NULL,
    PRIMARY KEY(`ClassID`,`UID`)
);
