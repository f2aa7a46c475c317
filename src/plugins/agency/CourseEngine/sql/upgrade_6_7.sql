-- index for lesson detail lookups by lesson id
CREATE INDEX IF NOT EXISTS idx_redidorfo_classid ON RedidOrfo(ClassID);
-- index for lesson settings lookups
CREATE INDEX IF NOT EXISTS idx_classsettings_composite ON ClassSettingsList(ClassID, UserSetting);
-- index for snapshot lesson lookups by lesson id
CREATE INDEX IF NOT EXISTS idx_snapshotclass_classid ON SnapshotClass(ClassID)
