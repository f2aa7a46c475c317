/*
 * Checks how DataStore makes, keys, opens and upgrades its course file, and how it runs its SQL
 * scripts. A test usually calls init with a user id, takes this thread's connection from
 * getDatabase, and compares tables, columns, indexes and rows with lists written out below. Files
 * at older versions are built from the current creation script with pieces taken out, then handed
 * to the store to upgrade. Connections come from a state shared by the whole process, so the test
 * of a read before init works only as the first one. Most stores live in a block of their own so
 * that they are gone before the file is opened again.
 */
#include "DataStore.h"

#include "StoreTestSupport.h"

#include <OrvBase/OrvBaseUtils.h>
#include <OrvBase/OrvSettings.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace StoreTest;
using OrvEngine::DataStore;
using OrvSQLite::OrvSqlQuery;

namespace {

// With a null name this gives the folder itself with a trailing slash. The test of the blocked
// folder relies on that slash and chops it off.
QString historyPath(const QString& name)
{
    return OrvBaseUtils::getServer2path() + QStringLiteral("/history/") + name;
}

// The name of a file with a passphrase: user 12345 gets Course12345S_3.0.db. Fixtures must be
// written under exactly this name, or the store would make a new file beside them.
QString encryptedPath(quint64 uid)
{
    return historyPath(QStringLiteral("Course%1S_3.0.db").arg(uid));
}

// A file that can't be opened gives the same empty array as an empty file, so a comparison of
// contents proves something only after an isEmpty check.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opens a file directly, without going through the store, to build fixtures or to read as an
// outsider would. It makes the folder and the file when they are missing, so a mistyped path gives
// an empty database and not an error.
DatabasePtr openFile(const QString& path, const QString& passphrase = DataStore::kDefaultPassphrase)
{
    QDir().mkpath(QFileInfo(path).path());
    auto db = std::make_shared<SQLite::Database>(path.toUtf8().constData(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // SQLCipher needs the key before the first statement touches the file, so nothing may run on
    // the connection ahead of this line.
    db->key(passphrase.toUtf8());
    return db;
}

// Returns the first column of the result and ignores the others. A failing statement comes back as
// a list with the one text "failed: ...", so a QCOMPARE against the expected rows prints the SQL
// error instead of a bare mismatch.
QVariantList column(const DatabasePtr& db, const QString& sql)
{
    QVariantList values;
    OrvSqlQuery query(db);
    if (!query.exec(sql))
        return {QStringLiteral("failed: ") + query.lastError()};
    // After exec the query already stands on the first row, so the row is read before moving on.
    // With no rows hasRow is false at once and the list stays empty.
    for (; query.hasRow(); query.getNextRow())
        values.append(query.value(0));
    return values;
}

// Sorted by name, because the list is compared whole with what names() returns in that order. A
// new index has to be put in its alphabetical place.
QStringList everyIndex()
{
    return {"idx_classsettings_composite", "idx_redidorfo_classid", "idx_snapshotclass_classid",
            "idx_snapshotclass_optimized"};
}

// The filter leaves out what SQLite makes for itself, such as the automatic indexes behind primary
// keys, which no script names. The type is 'table' or 'index', as sqlite_master spells it.
QStringList names(const DatabasePtr& db, const QString& type)
{
    QStringList result;
    for (const QVariant& name : column(
             db, QStringLiteral("select name from sqlite_master where type='%1' and name not like 'sqlite_%' "
                                "order by name")
                     .arg(type)))
        result.append(name.toString());
    return result;
}

// "name TYPE" with "!" for NOT NULL, "=x" for a default and the position in the primary key.
QStringList columnsOf(const DatabasePtr& db, const QString& table)
{
    QStringList columns;
    OrvSqlQuery query(db);
    // The error becomes the only entry of the list, so it shows up in the comparison of the
    // schemas.
    if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        return {QStringLiteral("failed: ") + query.lastError()};
    for (; query.hasRow(); query.getNextRow()) {
        QString text = query.value("name").toString() + QLatin1Char(' ') + query.value("type").toString();
        if (query.value("notnull").toInt())
            text += QLatin1Char('!');
        // A column without a default gives null here and gets no mark. In "IdentityTimeTag
        // INTEGER!=0" the "!" stands for NOT NULL and "=0" for the default; it is not an
        // inequality.
        if (query.value("dflt_value").isValid())
            text += QLatin1Char('=') + query.value("dflt_value").toString();
        // SQLite counts key columns from 1 and gives 0 for a column outside the key. The second
        // column of a two-column key therefore reads like "CourseID INTEGER!2".
        if (query.value("pk").toInt())
            text += QString::number(query.value("pk").toInt());
        columns.append(text);
    }
    return columns;
}

// The map sorts by table name, so the order in which tables were made doesn't matter. The order of
// columns inside a table does, which means an upgraded table has to end up with its columns in the
// same places as a new one.
QMap<QString, QStringList> schemaOf(const DatabasePtr& db)
{
    QMap<QString, QStringList> schema;
    for (const QString& table : names(db, QStringLiteral("table")))
        schema.insert(table, columnsOf(db, table));
    return schema;
}

// Splits at a comma followed by one space. The literals below are broken across source lines, so
// that space must survive at each break, or two columns merge into one entry.
QStringList split(const char* columns)
{
    return QString::fromLatin1(columns).split(QStringLiteral(", "));
}

// The version-7 schema, column by column.
QMap<QString, QStringList> expectedSchema()
{
    return {
        {"CourseSnaptime", split("LastSnap INTEGER!1")},
        {"SchoolInfo",
         split(
             "SID INTEGER!1, TimeTag INTEGER!, Status INTEGER!, Type INTEGER!, Authentication INTEGER, "
             "Attribute INTEGER, OwnerUserName TEXT, OwnerTrueName TEXT, OwnerIDCard TEXT, OwnerMobile TEXT, "
             "Name TEXT, PhotoURL TEXT, Notice TEXT, Brief TEXT, Keywords TEXT, CreateTime INTEGER, Hours "
             "INTEGER")},
        {"CourseInfo",
         split("SID INTEGER!1, CourseID INTEGER!2, TimeTag INTEGER!, MasterUID INTEGER!, Status INTEGER!, "
               "Type INTEGER!, Attribute INTEGER, ExpiryTime INTEGER, PublicStudentLimit INTEGER, CourseName "
               "TEXT, "
               "AutoAppointTeacherUID INTEGER!, AutoAppointTeacherName TEXT, PhotoURL TEXT, Brief TEXT, "
               "Keywords TEXT, Courseware TEXT, CreateTime INTEGER")},
        {"RedidOrfo",
         split("SID INTEGER!1, CourseID INTEGER!2, ClassID INTEGER!3, TimeTag INTEGER!, Status INTEGER!, "
               "Type INTEGER!, RedidOrdex INTEGER!, ClassAttribute INTEGER!, PublicType INTEGER, "
               "PublicLimit INTEGER, StartTime INTEGER!, StudyType INTEGER!, PrelectTimeLength INTEGER!, "
               "PrelectResult INTEGER, TeacherUID INTEGER!, TeacherName TEXT, ClassName TEXT, PhotoURL TEXT, "
               "Notice TEXT, Brief TEXT, PresetPublicCourseware TEXT")},
        {"ClassPresetPrivateCoursewareList",
         split("ClassID INTEGER!1, UID INTEGER!2, PresetPrivateCourseware TEXT")},
        {"ClassSettingsList",
         split("ClassID INTEGER!1, UserSetting INTEGER!2, StudentAutoSet INTEGER, MaxSetNum INTEGER")},
        {"VodInfo",
         split("ClassID INTEGER!1, TimeTag INTEGER!, Activity INTEGER!, Upload TEXT, Download TEXT")},
        {"SnapshotSchool", split("SID INTEGER!1, TimeTag INTEGER!")},
        {"SnapshotCourse",
         split(
             "SID INTEGER!, CourseID INTEGER!1, InfoTimeTag INTEGER, Type INTEGER, Status INTEGER, "
             "CourseName TEXT, IdentityTimeTag INTEGER!=0, AutoPayIdentity INTEGER!=0, Released INTEGER!=0, "
             "IsMaster INTEGER!=0, Expired INTEGER!=0")},
        {"SnapshotClass",
         split("SID INTEGER!, CourseID INTEGER!, ClassID INTEGER!1, InfoTimeTag INTEGER, Type INTEGER, "
               "Status INTEGER, PrelectResult INTEGER, StartTime INTEGER, VodTimeTag INTEGER, "
               "IdentityTimeTag INTEGER!=0, Identity INTEGER!=0, Released INTEGER!=0, "
               "IdentityConfirmed INTEGER!=0")},
        {"NoMeetingNote", split("ClassID INTEGER!1")},
        {"LessonListener", split("ClassID INTEGER!1, UID INTEGER!2, Identity INTEGER!, Released INTEGER!")},
        {"TableVersion", split("version INTEGER")},
        {"ClassImage", split("lessonId INT!1, url TEXT, addTime INT, image MEDIUMBLOL, sImage MEDIUMBLOL")},
    };
}

// The creation statements of the current script by table, the base of the older fixtures.
QMap<QString, QString> currentCreateStatements()
{
    // The script is read from the resources built into the test program, not from a folder on
    // disk, so the fixtures follow the creation script that the program carries.
    QFile file(QStringLiteral(":/sql/init_course_table.sql"));
    file.open(QIODevice::ReadOnly);
    QMap<QString, QString> statements;
    // Matches a part that begins with CREATE TABLE and a name in back quotes. Other parts, such as
    // inserts, indexes or one that opens with a comment, are passed over.
    static const QRegularExpression tableName(QStringLiteral("^CREATE TABLE `(\\w+)`"));
    // Cutting at every semicolon is enough as long as no string or comment within a CREATE TABLE
    // statement contains one.
    for (const QString& part : QString::fromUtf8(file.readAll()).split(QLatin1Char(';'))) {
        const auto match = tableName.match(part.trimmed());
        if (match.hasMatch())
            statements.insert(match.captured(1), part.trimmed());
    }
    return statements;
}

// Cuts from the white space before the back-quoted name up to and including the next comma, so
// "`Hours` INTEGER," disappears whole. It can't take out a last column with no comma after it, and
// a name that isn't found leaves the statement as it was.
QString withoutColumn(QString statement, const QString& name)
{
    statement.remove(QRegularExpression(QStringLiteral("\\s*`%1`[^,]*,").arg(name)));
    return statement;
}

// A file at an older version, as the upgrade scripts imply it: v1 lacks NoMeetingNote, v2 has
// older SchoolInfo and CourseInfo tables, v3 lacks LessonListener, SchoolInfo lacks Hours before
// v5 and SnapshotClass lacks IdentityConfirmed before v6. One school row and one lesson row.
void writeFixture(const QString& path, int version)
{
    // The conditions below add up: version 1 passes through all of them, version 5 only through
    // the first, and version 6 through none.
    QMap<QString, QString> tables = currentCreateStatements();
    if (version < 6)
        tables["SnapshotClass"] = withoutColumn(tables["SnapshotClass"], QStringLiteral("IdentityConfirmed"));
    if (version < 5)
        tables["SchoolInfo"] = withoutColumn(tables["SchoolInfo"], QStringLiteral("Hours"));
    if (version < 4)
        tables.remove("LessonListener");
    // This comes after the removal of Hours on purpose, since it replaces the whole SchoolInfo
    // statement. In the other order the removal would look for a column that the short table
    // doesn't have.
    if (version < 3) {
        tables["SchoolInfo"] =
            QStringLiteral("CREATE TABLE SchoolInfo (SID INTEGER NOT NULL, TimeTag INTEGER NOT "
                           "NULL, Status INTEGER NOT NULL, Type INTEGER NOT NULL, Name TEXT, "
                           "PRIMARY KEY(SID))");
        tables["CourseInfo"] =
            QStringLiteral("CREATE TABLE CourseInfo (SID INTEGER NOT NULL, CourseID INTEGER NOT "
                           "NULL, CourseName TEXT, PRIMARY KEY(SID, CourseID))");
    }
    if (version < 2)
        tables.remove("NoMeetingNote");

    // The connection belongs to this function and is released on return, before the caller's store
    // opens the same file.
    auto db = openFile(path);
    for (const QString& statement : qAsConst(tables))
        QVERIFY(run(db, statement));
    // The statements taken from the script hold no TableVersion, so it is made by hand. Its single
    // row is what tells the store which upgrade steps to run.
    QVERIFY(run(db, "create table TableVersion(version INTEGER)"));
    QVERIFY(run(db, QStringLiteral("insert into TableVersion(version) values(%1)").arg(version)));
    QVERIFY(run(db, "insert into CourseSnaptime(LastSnap) values(0)"));
    // Names only columns that SchoolInfo has in each of the fixture versions, the short table of
    // versions 1 and 2 included.
    QVERIFY(run(db, "insert into SchoolInfo(SID, TimeTag, Status, Type, Name) values(1, 1, 1, 1, 'school')"));
    // IdentityConfirmed is left out because the table lacks it before version 6. The upgrade test
    // then checks that this row reads 0 there.
    QVERIFY(run(db, "insert into SnapshotClass(SID, CourseID, ClassID, InfoTimeTag) values(1, 2, 3, 4)"));
}

} // namespace

// Qt Test runs the slots in the order they are declared and calls a slot ending in _data to supply
// the rows of its namesake. Moving the first slot down would break it, since by then another test
// would have initialised a store.
class tst_DataStoreSchema : public QObject
{
    Q_OBJECT

private slots:
    // Must run first: no store of this process has been initialised yet.
    void getDatabaseBeforeInitWaitsForTheWholeInit();

    void init();

    void newFileGetsVersionSevenAndEveryTable();
    void lessonReadsSearchByIndex_data();
    void lessonReadsSearchByIndex();
    void fileNameAndFormatFollowThePassphrase_data();
    void fileNameAndFormatFollowThePassphrase();
    void connectionRunsWalFullSyncAndForeignKeys();
    void commandLineToolOpensTheStoreFile();
    void wrongPassphraseSetsTheFileAside();
    void blockedFolderGivesANullConnectionForGood();
    void eachThreadKeepsItsOwnConnection();

    void olderFileIsUpgradedToTheCurrentSchema_data();
    void olderFileIsUpgradedToTheCurrentSchema();
    void failingUpgradeRollsBackWhole();
    void newerFileIsLeftAlone();

    void sqlFileRunsItsStatements_data();
    void sqlFileRunsItsStatements();
    void missingSqlFileFails();
    void scriptsAreEmbeddedByteForByte_data();
    void scriptsAreEmbeddedByteForByte();

private:
    // Holds the folder of the current test. QTemporaryDir deletes its folder when it is destroyed,
    // so the last one goes with this object.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Covers the two states ahead of an init. With none expected, getDatabase returns null at once;
// after expectInit it blocks the calling thread until init has finished. A worker thread does the
// waiting, because this thread has to run the init.
void tst_DataStoreSchema::getDatabaseBeforeInitWaitsForTheWholeInit()
{
    // Before any init is asked for, a read answers at once, as an empty store.
    QTest::ignoreMessage(QtWarningMsg, "course store read before init: answered as an empty store");
    QVERIFY(!DataStore::getDatabase());
    QVERIFY(!DataStore::getDatabase());

    // Asked for and not yet run, an init is waited for.
    DataStore::expectInit();
    // Both flags are polled by this thread while the worker sets them, hence atomic. The
    // connection and the version beside them are plain and may be read only after the worker has
    // ended.
    std::atomic<bool> asking{false};
    std::atomic<bool> done{false};
    DatabasePtr workerDb;
    QVariantList workerVersion;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        asking = true;
        workerDb = DataStore::getDatabase();
        workerVersion = column(workerDb, "select version from TableVersion");
        done = true;
    }));
    worker->start();
    // Waits until the worker is about to call getDatabase. Without this the check that it isn't
    // done could pass merely because the thread had not started.
    QTRY_VERIFY(asking.load());
    QVERIFY(!done.load());

    DataStore store;
    store.init(kUid);
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
    // Once wait has returned the worker writes nothing more, so its plain variables can be read
    // from here on.
    QVERIFY(worker->wait(30000));

    // It resumed on the finished schema, with a connection of its own.
    QVERIFY(workerDb);
    QCOMPARE(workerVersion, QVariantList{7});
    QVERIFY(workerDb != DataStore::getDatabase());
}

// Qt Test calls this before each test function and before each data row, so a row never finds the
// file that the row before it left.
void tst_DataStoreSchema::init()
{
    QVERIFY(useFreshFolder(m_dir));
}

// Starts the store twice on one file: the first start creates it and the second must find nothing
// to complain about. The inner block destroys the first store before the second one opens the
// file.
void tst_DataStoreSchema::newFileGetsVersionSevenAndEveryTable()
{
    // The version step's indexes fail on a new file, which has no tables yet; the creation makes
    // them.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^sql error:"));
    // ignoreMessage is also a check, since the test fails if the message doesn't come. One call
    // covers one message, so the two failing index statements need two calls.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^sql error:"));
    {
        DataStore store;
        store.init(kUid);
        QVERIFY(QFile::exists(encryptedPath(kUid)));

        auto db = DataStore::getDatabase();
        QCOMPARE(schemaOf(db), expectedSchema());
        QCOMPARE(column(db, "select version from TableVersion"), QVariantList{7});
        QCOMPARE(column(db, "select LastSnap from CourseSnaptime"), QVariantList{0});
        // The index on the lesson id comes with the next start.
        QStringList atCreation = everyIndex();
        atCreation.removeAll(QStringLiteral("idx_snapshotclass_classid"));
        QCOMPARE(names(db, "index"), atCreation);
    }

    // The recorder starts after the first store is gone, so the noise of the creation isn't
    // counted and a warning here can only come from the second start.
    LogRecorder log;
    DataStore reopened;
    reopened.init(kUid);
    QCOMPARE(log.lines({QtWarningMsg, QtCriticalMsg}), QStringList());
    auto db = DataStore::getDatabase();
    QCOMPARE(names(db, "index"), everyIndex());
    QCOMPARE(column(db, "select version from TableVersion"), QVariantList{7});
    // Still one row: a second start must not insert the initial snapshot time again.
    QCOMPARE(column(db, "select count(*) from CourseSnaptime"), QVariantList{1});
}

void tst_DataStoreSchema::lessonReadsSearchByIndex_data()
{
    QTest::addColumn<bool>("madeWithoutDetailsIndexes");

    QTest::newRow("new file") << false;
    // As an earlier build left a file it made at this version.
    QTest::newRow("current file without the details indexes") << true;
}

// Brings a file to the current version, optionally drops two indexes, and starts again. The
// version is 7 already and no upgrade step is due, so the second start has to restore the indexes
// by itself.
void tst_DataStoreSchema::lessonReadsSearchByIndex()
{
    QFETCH(bool, madeWithoutDetailsIndexes);

    // The version step's indexes fail on the new file.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^sql error:"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^sql error:"));
    {
        DataStore store;
        store.init(kUid);
        if (madeWithoutDetailsIndexes) {
            // This handle ends with the inner block, so the next store doesn't start while the
            // test still holds an old connection.
            auto db = DataStore::getDatabase();
            QVERIFY(run(db, "DROP INDEX idx_redidorfo_classid"));
            QVERIFY(run(db, "DROP INDEX idx_classsettings_composite"));
        }
    }
    DataStore store;
    store.init(kUid);
    auto db = DataStore::getDatabase();
    QCOMPARE(names(db, "index"), everyIndex());

    // A lesson's details and a course's lessons, as the store reads them: no whole-table scan,
    // which every details write and every course of a snapshot would pay once per row.
    for (const char* sql :
         {"SELECT ci.ClassID, cs.MaxSetNum FROM RedidOrfo ci LEFT JOIN ClassSettingsList cs ON ci.ClassID = "
          "cs.ClassID AND cs.UserSetting = 2 WHERE ci.ClassID = 5",
          "SELECT ClassID FROM SnapshotClass WHERE SID = 1 AND CourseID = 2"}) {
        // SQLite describes one step of its plan per row, with the text in the fourth column. It
        // begins with SCAN when a whole table is walked and with SEARCH when an index or a key
        // narrows it down.
        OrvSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + sql));
        QStringList plan;
        for (; query.hasRow(); query.getNextRow())
            plan.append(query.value(3).toString());
        // An empty plan has no SCAN in it either, so it is refused explicitly.
        QVERIFY2(!plan.isEmpty() && plan.filter(QRegularExpression("^SCAN")).isEmpty(),
                 qPrintable(plan.join(QLatin1Char('\n'))));
    }
}

void tst_DataStoreSchema::fileNameAndFormatFollowThePassphrase_data()
{
    // A variant, so that a row can leave the setting untouched. An invalid value means the setting
    // is never written and the store falls back to its default passphrase.
    QTest::addColumn<QVariant>("passphrase");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("plain");

    QTest::newRow("default") << QVariant() << "Course12345S_3.0.db" << false;
    QTest::newRow("empty") << QVariant(QString()) << "Course12345_3.0.db" << true;
    // The quotes, the semicolon and the comment mark would end the statement early if the key were
    // pasted into SQL text, so this row shows that the passphrase is taken as it is.
    QTest::newRow("with quotes") << QVariant(QStringLiteral("it's a ' key';--")) << "Course12345S_3.0.db"
                                 << false;
}

// Writes 77 through one store, then looks for it through a second store and through a direct
// connection. That ties together the name, the format on disk and the key that was really used.
void tst_DataStoreSchema::fileNameAndFormatFollowThePassphrase()
{
    QFETCH(QVariant, passphrase);
    QFETCH(QString, fileName);
    QFETCH(bool, plain);

    if (passphrase.isValid())
        OrvSettings::instance(QString())->setSetting(DataStore::kPassphraseSettingKey, passphrase);
    const QString key = passphrase.isValid() ? passphrase.toString() : DataStore::kDefaultPassphrase;
    {
        DataStore store;
        store.init(kUid);
        QVERIFY(run(DataStore::getDatabase(), "update CourseSnaptime set LastSnap=77"));
    }
    const QString path = historyPath(fileName);
    QVERIFY(QFile::exists(path));
    // Listing the folder, and not just testing for the expected name, shows that no second
    // database was made under the other name. Files ending in -wal or -shm don't match the
    // pattern.
    QCOMPARE(QDir(historyPath(QString())).entryList({"*.db"}, QDir::Files), QStringList{fileName});
    // A plain SQLite file opens with this text, while a SQLCipher file has its random salt in that
    // place.
    QCOMPARE(fileBytes(path).startsWith("SQLite format 3"), plain);

    // Reopened by a new store with the same passphrase: the data is there.
    DataStore reopened;
    reopened.init(kUid);
    QCOMPARE(reopened.getSnapTime(), quint64(77));
    // And by anyone else who has the passphrase.
    QCOMPARE(column(openFile(path, key), "select LastSnap from CourseSnaptime"), QVariantList{77});
}

// The synchronous level and the foreign key switch belong to a connection and aren't kept in the
// file, so they must be asked on the store's own connection. A level of 2 is SQLite's FULL.
void tst_DataStoreSchema::connectionRunsWalFullSyncAndForeignKeys()
{
    DataStore store;
    store.init(kUid);
    auto db = DataStore::getDatabase();
    QCOMPARE(column(db, "PRAGMA journal_mode"), QVariantList{"wal"});
    QCOMPARE(column(db, "PRAGMA synchronous"), QVariantList{2});
    QCOMPARE(column(db, "PRAGMA foreign_keys"), QVariantList{1});
}

// Sends the tool nothing but the key, without further cipher settings, so the file has to be in
// the format that the installed tool expects by default.
void tst_DataStoreSchema::commandLineToolOpensTheStoreFile()
{
    const QString tool = QStandardPaths::findExecutable("sqlcipher");
    if (tool.isEmpty())
        QSKIP("the sqlcipher command-line tool is not installed");
    {
        DataStore store;
        store.init(kUid);
    }
    QProcess cli;
    cli.start(tool, {encryptedPath(kUid)});
    QVERIFY2(cli.waitForStarted(30000), qPrintable(cli.errorString()));
    // The key has to precede the query. It is set between single quotes unchanged, which works as
    // long as the default passphrase contains none.
    cli.write("PRAGMA key='" + DataStore::kDefaultPassphrase.toUtf8() +
              "';\nselect version from TableVersion;\n");
    // The end of its input is what makes the tool quit. With the channel left open,
    // waitForFinished would run into its timeout.
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(30000));
    const QByteArray errors = cli.readAllStandardError();
    QVERIFY2(errors.isEmpty(), errors.constData());
    QCOMPARE(cli.readAllStandardOutput().trimmed().split('\n').last(), QByteArray("7"));
}

// A file that the current passphrase can't open must be renamed and kept, never overwritten. The
// test compares the renamed file byte for byte with a copy taken before the failed start.
void tst_DataStoreSchema::wrongPassphraseSetsTheFileAside()
{
    {
        DataStore store;
        store.init(kUid);
        QVERIFY(run(DataStore::getDatabase(), "update CourseSnaptime set LastSnap=77"));
        // Another user's init drops the pool, so the file is closed and checkpointed.
        store.init(kUid + 1);
    }
    const QString path = encryptedPath(kUid);
    const QByteArray before = fileBytes(path);
    QVERIFY(!before.isEmpty());
    // The pattern would also list a write-ahead log. Finding the main file alone shows that all
    // data is in it, so the bytes read above are complete.
    QCOMPARE(QDir(historyPath(QString())).entryList({"Course12345*"}, QDir::Files),
             QStringList{"Course12345S_3.0.db"});

    OrvSettings::instance(QString())->setSetting(DataStore::kPassphraseSettingKey,
                                                 QStringLiteral("not the key"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database file is damaged: "));
    DataStore store;
    store.init(kUid);
    // A new file, asking the service for everything; the old one beside it, as it was.
    QCOMPARE(store.getSnapTime(), quint64(0));
    QCOMPARE(store.courseTableVersion(), DataStore::kSchemaVersion);
    // The end of the name varies, so it is matched by a pattern and the list must hold exactly one
    // file.
    const QStringList setAside =
        QDir(historyPath(QString())).entryList({"Course12345S_3.0.db.damaged-*"}, QDir::Files);
    QCOMPARE(setAside.size(), 1);
    QCOMPARE(fileBytes(historyPath(setAside.first())), before);
    QVERIFY(fileBytes(path) != before);
}

// Puts a file named "history" where the folder should go, so the folder can't be made. init must
// survive this, after which reads give empty answers and writes report failure.
void tst_DataStoreSchema::blockedFolderGivesANullConnectionForGood()
{
    // A plain file where the history folder belongs.
    QFile blocker(historyPath(QString()).chopped(1));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^exception: "));
    DataStore store;
    store.init(kUid);
    QVERIFY(!DataStore::getDatabase());
    QCOMPARE(store.getSnapTime(), quint64(0));
    QVERIFY(!store.createCourseTables());

    // Not retried, even once the folder could be made.
    QVERIFY(blocker.remove());
    // The obstacle is gone and the folder exists, yet no further init is called. getDatabase must
    // stay null and must not create the file on its own.
    QVERIFY(QDir().mkpath(historyPath(QString())));
    QVERIFY(!DataStore::getDatabase());
    QVERIFY(!QFile::exists(encryptedPath(kUid)));
}

// Asks twice on each of two threads: the same thread gets the same object back, the other thread a
// different one.
void tst_DataStoreSchema::eachThreadKeepsItsOwnConnection()
{
    DataStore store;
    store.init(kUid);
    auto db = DataStore::getDatabase();
    QVERIFY(db);
    QCOMPARE(DataStore::getDatabase(), db);
    // Written on this thread's connection and read on the worker's, so the two must be open on the
    // same file.
    QVERIFY(run(db, "update CourseSnaptime set LastSnap=5"));

    DatabasePtr first;
    DatabasePtr second;
    QVariantList seen;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        first = DataStore::getDatabase();
        second = DataStore::getDatabase();
        seen = column(first, "select LastSnap from CourseSnaptime");
    }));
    worker->start();
    QVERIFY(worker->wait(30000));
    QVERIFY(first);
    QCOMPARE(second, first);
    QVERIFY(first != db);
    QCOMPARE(seen, QVariantList{5});
}

void tst_DataStoreSchema::olderFileIsUpgradedToTheCurrentSchema_data()
{
    QTest::addColumn<int>("version");
    // The SchoolInfo rows expected after the upgrade. A file below version 5 passes the step 4 to
    // 5 and loses its one row, while files at 5 and 6 start after the last rebuild and keep it.
    QTest::addColumn<int>("schoolRows");

    // SchoolInfo is made anew by the steps 2 to 3 and 4 to 5.
    QTest::newRow("1") << 1 << 0;
    QTest::newRow("2") << 2 << 0;
    QTest::newRow("3") << 3 << 0;
    QTest::newRow("4") << 4 << 0;
    QTest::newRow("5") << 5 << 1;
    QTest::newRow("6") << 6 << 1;
}

void tst_DataStoreSchema::olderFileIsUpgradedToTheCurrentSchema()
{
    QFETCH(int, version);
    QFETCH(int, schoolRows);

    DataStore store;
    // User 1 gets a new file whose schema serves as the reference, and user 2 gets the old one. An
    // upgraded file is thus measured against what this program creates now.
    store.init(1);
    const QMap<QString, QStringList> fresh = schemaOf(DataStore::getDatabase());

    writeFixture(encryptedPath(2), version);
    store.init(2);
    auto db = DataStore::getDatabase();
    QCOMPARE(column(db, "select version from TableVersion"), QVariantList{7});
    QCOMPARE(schemaOf(db), fresh);
    QCOMPARE(column(db, "select count(*) from SchoolInfo"), QVariantList{schoolRows});
    // column() returns just ClassID, hence the 3. Naming IdentityConfirmed as well makes the query
    // fail if the upgrade didn't add it.
    QCOMPARE(column(db, "select ClassID, IdentityConfirmed from SnapshotClass"), QVariantList{3});
    QCOMPARE(column(db, "select IdentityConfirmed from SnapshotClass"), QVariantList{0});
    QCOMPARE(column(db, "select LastSnap from CourseSnaptime"), QVariantList{0});
    const QStringList indexes = names(db, "index");
    QVERIFY(indexes.contains("idx_redidorfo_classid"));
    QVERIFY(indexes.contains("idx_classsettings_composite"));
}

// The first step due on a version 3 file fails, and the steps after it must not run either. The
// file has to stay a complete version 3, not something in between.
void tst_DataStoreSchema::failingUpgradeRollsBackWhole()
{
    // The step 3 to 4 creates LessonListener, which this file has already.
    writeFixture(encryptedPath(kUid), 3);
    // The connection is a temporary and ends with this statement, before the store opens the file.
    QVERIFY(run(openFile(encryptedPath(kUid)), currentCreateStatements().value("LessonListener")));

    // The second round shows that the first failure left the file in a state that fails the same
    // way again, with the version and the data unchanged.
    for (int start = 0; start < 2; ++start) {
        DataStore store;
        store.init(kUid);
        auto db = DataStore::getDatabase();
        QCOMPARE(column(db, "select version from TableVersion"), QVariantList{3});
        QCOMPARE(column(db, "select count(*) from SchoolInfo"), QVariantList{1});
        QVERIFY(!columnsOf(db, "SchoolInfo").join(',').contains("Hours"));
        QVERIFY(!columnsOf(db, "SnapshotClass").join(',').contains("IdentityConfirmed"));
        QVERIFY(!names(db, "index").contains("idx_redidorfo_classid"));
        QVERIFY(!store.upgradeCourseTables(3, 7));
    }
}

void tst_DataStoreSchema::newerFileIsLeftAlone()
{
    {
        // The block closes this connection before the store starts. Version 8 is one above what
        // the store knows.
        auto db = openFile(encryptedPath(kUid));
        QVERIFY(run(db, "create table TableVersion(version INTEGER)"));
        QVERIFY(run(db, "insert into TableVersion(version) values(8)"));
        QVERIFY(run(db, "create table Future(x INTEGER)"));
    }
    DataStore store;
    store.init(kUid);
    auto db = DataStore::getDatabase();
    QCOMPARE(column(db, "select version from TableVersion"), QVariantList{8});
    // ClassImage is added whatever the version, but none of the other course tables appears: the
    // creation script must not run on a file from a newer program.
    QCOMPARE(names(db, "table"), QStringList({"ClassImage", "Future", "TableVersion"}));
}

void tst_DataStoreSchema::sqlFileRunsItsStatements_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariantList>("rows");

    // Expected 1, 2, 3: the byte-order mark and the comment lines are dropped, the empty parts
    // around the double semicolon are skipped, and the last insert runs without a closing
    // semicolon.
    QTest::newRow("byte-order mark, comments, empty parts, last without ;")
        << QByteArray("\xEF\xBB\xBF-- first\r\ninsert into Parsed values(1);\r\n\r\n-- two\r\n-- lines\r\n"
                      "insert into Parsed\r\n  values(2);;\r\n;\r\ninsert into Parsed values(3)\r\n")
        << true << QVariantList{1, 2, 3};
    QTest::newRow("comment-only parts are skipped")
        << QByteArray("-- a\r\n-- b\r\n;insert into Parsed values(1);\r\n-- trailing\r\n") << true
        << QVariantList{1};
    // The first insert stays and the third never runs. execSqlFile doesn't undo what came before
    // the failure, so a caller that needs all or nothing has to open a transaction around it.
    QTest::newRow("failing statement stops the file")
        << QByteArray("insert into Parsed values(1);\r\ninsert into Missing values(2);\r\ninsert into Parsed "
                      "values(3);")
        << false << QVariantList{1};
    // Lines end only at CR LF: with LF alone a comment swallows the statement after it.
    QTest::newRow("LF line ends")
        << QByteArray("-- note\ninsert into Parsed values(1);\r\ninsert into Parsed values(2);") << true
        << QVariantList{2};
}

// Runs each script on a table made for the test, so the rows show which statements were executed
// and in what order.
void tst_DataStoreSchema::sqlFileRunsItsStatements()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, ok);
    QFETCH(QVariantList, rows);

    DataStore store;
    store.init(kUid);
    auto db = DataStore::getDatabase();
    QVERIFY(run(db, "create table Parsed(x INTEGER)"));
    const QString path = m_dir->filePath("script.sql");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();

    if (!ok)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Missing"));
    QCOMPARE(store.execSqlFile(db, path), ok);
    QCOMPARE(column(db, "select x from Parsed order by rowid"), rows);
}

// No script leads from version 0 to 1, so this resource can't be opened. The call must report that
// and return false, not treat it as an empty script that succeeded.
void tst_DataStoreSchema::missingSqlFileFails()
{
    DataStore store;
    store.init(kUid);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^open \":/sql/upgrade_0_1.sql\" failed: \\d+$"));
    QVERIFY(!store.execSqlFile(DataStore::getDatabase(), ":/sql/upgrade_0_1.sql"));
}

// An edit to a script, even in white space, changes its hash, so the matching row has to be
// renewed with it. Two of the scripts begin with a byte-order mark and the others don't.
void tst_DataStoreSchema::scriptsAreEmbeddedByteForByte_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<bool>("byteOrderMark");
    QTest::addColumn<QByteArray>("sha256");

    QTest::newRow("creation") << ":/sql/init_course_table.sql" << true
                              << QByteArray(
                                     "8e067b4fe978dd08631356b253f89338c8746998482ce1f999d33d5ee5cdee4b");
    QTest::newRow("1 to 2") << ":/sql/upgrade_1_2.sql" << false
                            << QByteArray("7d26491f66ee8a72786d1ac2da74646d98476facc8598574830f9f97209307c2");
    QTest::newRow("2 to 3") << ":/sql/upgrade_2_3.sql" << false
                            << QByteArray("9ccd8a57d3bb78eaac94c201fe0f6133082d1ec86d990afb02f67ca3672821f2");
    QTest::newRow("3 to 4") << ":/sql/upgrade_3_4.sql" << false
                            << QByteArray("3b324c6745f9044fd28ae75fbf53d8fd81cb45528edc2b31d66ab29f7d637679");
    QTest::newRow("4 to 5") << ":/sql/upgrade_4_5.sql" << false
                            << QByteArray("1265f0122165fba953a6a3de84e383107301400c5dae88b1d6bebd565cab9680");
    QTest::newRow("5 to 6") << ":/sql/upgrade_5_6.sql" << true
                            << QByteArray("b8df0faa8b08cf1faca21efed76b47aed8810f98f6cb529447fe762192b28921");
    QTest::newRow("6 to 7") << ":/sql/upgrade_6_7.sql" << false
                            << QByteArray("e2a966756a7226161322b3f2769ae1d004806e31bad11d278857f1dd8822c7ba");
}

// The hash alone would catch any difference. The checks before it say what is wrong when an editor
// or a checkout has changed the line ends or the byte-order mark.
void tst_DataStoreSchema::scriptsAreEmbeddedByteForByte()
{
    QFETCH(QString, resource);
    QFETCH(bool, byteOrderMark);
    QFETCH(QByteArray, sha256);

    const QByteArray bytes = fileBytes(resource);
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), byteOrderMark);
    // Every line ends in CR LF, the last one included.
    QVERIFY(bytes.endsWith("\r\n"));
    // Equal counts mean there is no line feed without a carriage return, and the next line rules
    // out the reverse. This matters because execSqlFile ends a comment only at CR LF and would
    // swallow the statement after a bare line feed.
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
    QCOMPARE(bytes.count('\r'), bytes.count("\r\n"));
    QCOMPARE(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), sha256);
}

QTEST_MAIN(tst_DataStoreSchema)
#include "tst_datastore_schema.moc"
