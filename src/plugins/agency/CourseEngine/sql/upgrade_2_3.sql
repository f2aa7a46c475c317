DROP TABLE IF EXISTS `SchoolInfo`;

CREATE TABLE `SchoolInfo` (
    `SID` INTEGER NOT NULL,
    `TimeTag` INTEGER NOT NULL,
    `Status` INTEGER NOT NULL,
    `Type` INTEGER NOT NULL,
    `Authentication` INTEGER,
    `Attribute` INTEGER,
    `OwnerUserName` TEXT,
    `OwnerTrueName` TEXT,
    `OwnerIDCard` TEXT,
    `OwnerMobile` TEXT,
    `Name` TEXT,
    `PhotoURL` TEXT,
    `Notice` TEXT,
    `Brief` TEXT,
    `Keywords` TEXT,
    `CreateTime` INTEGER,
    PRIMARY KEY(`SID`)
);

DROP TABLE IF EXISTS `CourseInfo`;

CREATE TABLE `CourseInfo` (
    `SID` INTEGER NOT NULL,
    `CourseID` INTEGER NOT NULL,
    `TimeTag` INTEGER NOT NULL,
    `MasterUID` INTEGER NOT NULL,
    `Status` INTEGER NOT NULL,
    `Type` INTEGER NOT NULL,
    `Attribute` INTEGER,
    `ExpiryTime` INTEGER,
    `PublicStudentLimit` INTEGER,
    `CourseName` TEXT,
    `AutoAppointTeacherUID` INTEGER NOT NULL,
    `AutoAppointTeacherName` TEXT,
    `PhotoURL` TEXT,
    `Brief` TEXT,
    `Keywords` TEXT,
    `Courseware` TEXT,
    `CreateTime` INTEGER,
    PRIMARY KEY(`SID`,`CourseID`)
);
