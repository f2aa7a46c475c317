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
    `Hours` INTEGER,
    PRIMARY KEY(`SID`)
);
