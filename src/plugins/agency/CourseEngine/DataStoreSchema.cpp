// The schema: its version, the creation of a new file and the step-by-step upgrades.

#include "CourseLogging.h"
#include "DataStore.h"

#include <OrvBase/OrvBaseUtils.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <initializer_list>

namespace OrvEngine {

namespace {

const QString kInitScript = QStringLiteral(":/sql/init_course_table.sql");

void makeIndexes(std::initializer_list<QString> statements)
{
    const auto db = DataStore::getDatabase();
    for (const QString& sql : statements) {
        OrvSQLite::OrvSqlQuery query(db);
        if (!query.exec(sql))
            qCWarning(lcStore) << "sql error:" << query.lastError();
    }
}

} // namespace

bool DataStore::generateDbFile()
{
    const QString dir = QStringLiteral("%1/history").arg(OrvBaseUtils::getServer2path());
    if (QFileInfo(dir).exists())
        return true;
    if (!QDir().mkpath(dir)) {
        qCWarning(lcStore) << "Can't create history dir";
        return false;
    }
    return true;
}

int DataStore::courseTableVersion() const
{
    const auto db = getDatabase();
    int version = -1;
    {
        OrvSQLite::OrvSqlQuery query(db);
        if (query.exec(QStringLiteral("select version from TableVersion;")) && query.hasRow())
            version = query.value(0).toInt();
    }
    // Made on every start; on a new file they fail, the table being made only after this.
    makeLessonIndexes();
    return version;
}

void DataStore::makeLessonIndexes(bool withLessonIdIndex) const
{
    const QString courseLessons =
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_snapshotclass_optimized ON SnapshotClass(SID, "
                       "CourseID, Status, Released, Identity, PrelectResult, StartTime);");
    if (!withLessonIdIndex) {
        makeIndexes({courseLessons});
        return;
    }
    makeIndexes(
        {courseLessons,
         QStringLiteral("CREATE INDEX IF NOT EXISTS idx_snapshotclass_classid ON SnapshotClass(ClassID);")});
}

bool DataStore::createCourseTables()
{
    Transaction transaction(*this);
    if (!transaction.began()) {
        qCWarning(lcStore) << "create course table failed" << kSchemaVersion;
        return false;
    }
    const auto& db = transaction.db();
    bool ok = execSqlFile(db, kInitScript);
    // Every step runs, so the log shows each that fails.
    if (db && !db->tableExists("TableVersion")) {
        OrvSQLite::OrvSqlQuery query(db);
        ok &= query.exec(QStringLiteral("create table TableVersion(version INTEGER)"));
    }
    {
        OrvSQLite::OrvSqlQuery query(db);
        query.prepare(QStringLiteral("insert into TableVersion(version) values(:version)"));
        query.bindValue(QStringLiteral(":version"), kSchemaVersion);
        ok &= query.exec();
    }
    if (ok)
        ok = transaction.commit();
    else
        qCWarning(lcStore) << "create course table failed" << kSchemaVersion;
    return ok;
}

void DataStore::makeDetailsIndexes() const
{
    // A file made at the current version ran no upgrade script: every lesson-details read and
    // write would find its row by a scan of the whole table.
    makeIndexes({QStringLiteral("CREATE INDEX IF NOT EXISTS idx_redidorfo_classid ON RedidOrfo(ClassID);"),
                 QStringLiteral("CREATE INDEX IF NOT EXISTS idx_classsettings_composite ON "
                                "ClassSettingsList(ClassID, UserSetting);")});
}

bool DataStore::upgradeCourseTables(int from, int to)
{
    if (from >= to)
        return true;
    Transaction transaction(*this);
    if (!transaction.began())
        return false;
    const auto& db = transaction.db();
    bool ok = true;
    // All steps share one transaction and each runs even after one failed: the file moves to the
    // new version whole or stays at the old one.
    for (int v = from; v < to; ++v)
        ok &= execSqlFile(db, QStringLiteral(":/sql/upgrade_%1_%2.sql").arg(v).arg(v + 1));
    {
        OrvSQLite::OrvSqlQuery query(db);
        query.prepare(QStringLiteral("update TableVersion set version=:version;"));
        query.bindValue(QStringLiteral(":version"), kSchemaVersion);
        ok &= query.exec();
    }
    return ok && transaction.commit();
}

bool DataStore::execSqlFile(std::shared_ptr<SQLite::Database> db, const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcStore) << "open" << path << "failed:" << int(file.error());
        return false;
    }
    // fromUtf8 drops a leading byte-order mark.
    const QStringList parts = QString::fromUtf8(file.readAll()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    file.close();

    for (const QString& part : parts) {
        // Whole-line comments only: the lines are joined into one, so a comment at the end of a
        // line would swallow the rest of its statement.
        QStringList lines = part.trimmed().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (QString& line : lines) {
            line = line.trimmed();
            if (line.startsWith(QLatin1String("--")))
                line.clear();
        }
        const QString statement = lines.join(QLatin1Char(' '));
        // Emptied comment lines leave blanks behind; a part of nothing else is skipped too.
        if (statement.trimmed().isEmpty() || statement.startsWith(QLatin1String("--")))
            continue;
        OrvSQLite::OrvSqlQuery query(db);
        if (!query.exec(statement)) {
            qCCritical(lcStore) << part << query.lastError();
            return false;
        }
    }
    return true;
}

} // namespace OrvEngine
