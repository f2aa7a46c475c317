CREATE TABLE `CourseSnaptime` (
    `LastSnap` INTEGER NOT NULL,
    PRIMARY KEY(`LastSnap`)
);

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
    `Hours` INTEGER,
    PRIMARY KEY(`SID`)
);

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

CREATE TABLE `RedidOrfo` (
    `SID` INTEGER NOT NULL,
    `CourseID` INTEGER NOT NULL,
    `ClassID` INTEGER NOT NULL,
    `TimeTag` INTEGER NOT NULL,
    `Status` INTEGER NOT NULL,
    `Type` INTEGER NOT NULL,
    `RedidOrdex` INTEGER NOT NULL,
    `ClassAttribute` INTEGER NOT NULL,
    `PublicType` INTEGER,
    `PublicLimit` INTEGER,
    `StartTime` INTEGER NOT NULL,
    `StudyType` INTEGER NOT NULL,
    `PrelectTimeLength` INTEGER NOT NULL,
    `PrelectResult` INTEGER,
    `TeacherUID` INTEGER NOT NULL,
    `TeacherName` TEXT,
    `ClassName` TEXT,
    `PhotoURL` TEXT,
    `Notice` TEXT,
    `Brief` TEXT,
    `PresetPublicCourseware` TEXT,
    PRIMARY KEY(`SID`,`CourseID`,`ClassID`)
);

CREATE TABLE `ClassPresetPrivateCoursewareList` (
    `ClassID` INTEGER NOT NULL,
    `UID` INTEGER NOT NULL,
    `PresetPrivateCourseware` TEXT,
    PRIMARY KEY(`ClassID`,`UID`)
);

CREATE TABLE `ClassSettingsList` (
    `ClassID` INTEGER NOT NULL,
    `UserSetting` INTEGER NOT NULL,
    `StudentAutoSet` INTEGER,
    `MaxSetNum` INTEGER,
    PRIMARY KEY(`ClassID`,`UserSetting`)
);

CREATE TABLE `VodInfo` (
    `ClassID` INTEGER NOT NULL,
    `TimeTag` INTEGER NOT NULL,
    `Activity` INTEGER NOT NULL,
    `Upload` TEXT,
    `Download` TEXT,
    PRIMARY KEY(`ClassID`)
);

CREATE TABLE `SnapshotSchool` (
    `SID` INTEGER NOT NULL,
    `TimeTag` INTEGER NOT NULL,
    PRIMARY KEY(`SID`)
);

CREATE TABLE `SnapshotCourse` (
    `SID` INTEGER NOT NULL,
    `CourseID` INTEGER NOT NULL,
    `InfoTimeTag` INTEGER,
    `Type` INTEGER,
    `Status` INTEGER,
    `CourseName` TEXT,
    `IdentityTimeTag` INTEGER NOT NULL DEFAULT 0,
    `AutoPayIdentity` INTEGER NOT NULL DEFAULT 0,
    `Released` INTEGER NOT NULL DEFAULT 0,
    `IsMaster` INTEGER NOT NULL DEFAULT 0,
    `Expired` INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(`CourseID`)
);

CREATE TABLE `SnapshotClass` (
    `SID` INTEGER NOT NULL,
    `CourseID` INTEGER NOT NULL,
    `ClassID` INTEGER NOT NULL,
    `InfoTimeTag` INTEGER,
    `Type` INTEGER,
    `Status` INTEGER,
    `PrelectResult` INTEGER,
    `StartTime` INTEGER,
    `VodTimeTag` INTEGER,
    `IdentityTimeTag` INTEGER NOT NULL DEFAULT 0,
    `Identity` INTEGER NOT NULL DEFAULT 0,
    `Released` INTEGER NOT NULL DEFAULT 0,
    `IdentityConfirmed` INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(`ClassID`)
);

CREATE TABLE `NoMeetingNote` (
    `ClassID` INTEGER NOT NULL,
    PRIMARY KEY(`ClassID`)
);

CREATE TABLE `LessonListener` (
    `ClassID` INTEGER NOT NULL,
    `UID` INTEGER NOT NULL,
    `Identity` INTEGER NOT NULL,
    `Released` INTEGER NOT NULL,
    PRIMARY KEY(`ClassID`,`UID`)
);

INSERT INTO `CourseSnaptime`(`LastSnap`) VALUES(0);
