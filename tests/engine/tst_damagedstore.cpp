// The course file is a cache of the service's data: one that SQLite calls damaged or no database
// is set aside beside itself, as it was, and rebuilt from the service within two starts; one that
// cannot be opened for another reason is left alone. Either is told once, not once per record.
#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <unistd.h>

using namespace OrvEngine;
using EngineTest::engine;
using EngineTest::missingRecords;
using StoreTest::LogRecorder;

namespace {

constexpr quint64 kUid = 10001;
constexpr int Patience = 30000;

// An unreadable or missing file gives an empty array, the same as an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ReadWrite keeps the bytes outside the range, where WriteOnly would truncate the file. False if
// the open, the seek or a full write fails.
bool overwrite(const QString& path, qint64 offset, qint64 length)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(offset) &&
           file.write(QByteArray(int(length), 'X')) == length;
}

int countOf(const QStringList& lines, const QString& start)
{
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QString& line) { return line.startsWith(start); }));
}

} // namespace

// Each test syncs or blocks the course file, then starts the engine again through start() and
// looks at the folder, the log and the served records. CourseEngine is released between starts,
// while m_core, the service and the folder live for the whole test.
class tst_DamagedStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void damagedFileIsSetAsideAndRebuilt_data();
    void damagedFileIsSetAsideAndRebuilt();
    void laterDamageIsSetAsideUnderANameOfItsOwn();
    void unopenableFileIsLeftAlone_data();
    void unopenableFileIsLeftAlone();

private:
    QString historyPath() const { return m_dir->filePath(QStringLiteral("history")); }
    // For uid 10001 this is history/Course10001S_3.0.db. It must be the path the engine itself
    // opens, or the tests would damage a file nobody reads.
    QString filePath() const { return historyPath() + QStringLiteral("/Course%1S_3.0.db").arg(kUid); }
    QStringList setAsideFiles() const
    {
        // Matches by the database's own name plus a suffix, so the live file is not counted. A
        // folder that does not exist yet gives an empty list.
        return QDir(historyPath()).entryList({QFileInfo(filePath()).fileName() + ".damaged-*"}, QDir::Files);
    }
    // One start: init, a whole snapshot, then the engine goes; false when the records are not all
    // served at its end.
    bool start(const SimulatedData& data);
    // A synced file, closed: every connection gone, so it holds everything itself.
    void syncAndClose();

    // Declared in the order they are built, so default destruction also runs backwards: service,
    // core, then folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<SimulatedService> m_service;
};

void tst_DamagedStore::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    m_core->setMyUid(kUid);
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
    QJsonObject json = SimulatedData::generate(1, 12, 1200);
    json.insert(QStringLiteral("snapshotFragmentCourses"), 4);
    QVERIFY(m_service->loadJson(json));
}

void tst_DamagedStore::cleanup()
{
    // A failed check leaves a test early, possibly with the engine still running, so it is
    // released here too. It goes first, while the service, core and folder it works with still
    // exist, and the folder goes last.
    CourseEngine::release();
    m_service.reset();
    m_core.reset();
    m_dir.reset();
}

// The result of the sync is not checked here, because a start that cannot serve its records is a
// valid outcome for some callers. The engine thread is drained before the records are looked up,
// so that work still queued does not make them seem missing.
bool tst_DamagedStore::start(const SimulatedData& data)
{
    CourseEngine::instance()->init(kUid);
    EngineTest::syncSnapshot(int(data.snapshotMessages(0).size()), Patience);
    EngineTest::drainEngineThread();
    const bool served = missingRecords(data).isEmpty();
    CourseEngine::release();
    return served;
}

void tst_DamagedStore::syncAndClose()
{
    QVERIFY(start(m_service->data()));
    QVERIFY(QFileInfo(filePath()).isFile());
}

void tst_DamagedStore::damagedFileIsSetAsideAndRebuilt_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("the lesson table's root page overwritten") << "root page";
    QTest::newRow("many pages overwritten") << "many pages";
    QTest::newRow("truncated to half") << "truncated";
    QTest::newRow("first page destroyed") << "first page";
    QTest::newRow("another key") << "key";
    QTest::newRow("a plain SQLite file") << "plain";
}

void tst_DamagedStore::damagedFileIsSetAsideAndRebuilt()
{
    QFETCH(QString, damage);
    const SimulatedData data = m_service->data();
    qint64 rootPage = 0;
    qint64 pageSize = 0;
    {
        CourseEngine::instance()->init(kUid);
        QVERIFY(EngineTest::syncSnapshot(int(data.snapshotMessages(0).size()), Patience).completed);
        // Asked while the file is still intact, since the damage below may make its schema
        // unreadable.
        const QString root = StoreTest::row("select rootpage from sqlite_master where name='SnapshotClass'");
        rootPage = root.toLongLong();
        pageSize = StoreTest::row("PRAGMA page_size").toLongLong();
        // Page 1 holds the schema table itself, so a real table's root lies above it. A failed
        // query converts to 0 and is caught here too.
        QVERIFY2(rootPage > 1 && pageSize > 0, qPrintable(root));
        CourseEngine::release();
    }
    const QString path = filePath();
    // Measured after release(), once the file is closed, so the offsets below fit what is on disk.
    const qint64 size = QFileInfo(path).size();
    if (damage == "root page") {
        // SQLite numbers pages from 1: with 4096-byte pages, page 5 starts at byte 16384.
        QVERIFY(overwrite(path, (rootPage - 1) * pageSize, pageSize));
    } else if (damage == "many pages") {
        // Hits the middle third, so for 90000 bytes it covers 30000 to 59999 and both ends stay as
        // they were.
        QVERIFY(overwrite(path, size / 3, size / 3));
    } else if (damage == "truncated") {
        QVERIFY(QFile::resize(path, size / 2));
    } else if (damage == "first page") {
        QVERIFY(overwrite(path, 0, pageSize));
    } else if (damage == "key") {
        // The file's bytes stay untouched; only the passphrase the next start finds in the
        // settings changes.
        OrvSettings::instance(QString())->setSetting(DataStore::kPassphraseSettingKey,
                                                     QStringLiteral("another key"));
    } else {
        // Removed first, because OPEN_CREATE would otherwise open the existing file. The
        // replacement is valid SQLite written without a key, and it closes at the end of this
        // branch, before the engine starts.
        QVERIFY(QFile::remove(path));
        SQLite::Database plain(path.toUtf8().constData(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        plain.exec("create table Unrelated(id INTEGER); insert into Unrelated values(1);");
    }

    // Created after the first sync and the damage, so the counts below cover only the starts that
    // meet the damaged file.
    LogRecorder log;
    // The file as it is when a start begins; the one that sets it aside keeps it so.
    QByteArray beforeSetAside;
    bool served = false;
    // Damage may come to light only partway through a start, leaving the rebuild to the next one.
    // The bytes are read again before each start until a file has been set aside, because a start
    // that leaves it in place may still have changed it.
    for (int startNumber = 0; startNumber < 2 && !served; ++startNumber) {
        if (setAsideFiles().isEmpty())
            beforeSetAside = fileBytes(path);
        served = start(data);
    }
    QVERIFY2(served, qPrintable(damage));

    // Beside the new file, as it was when set aside.
    const QStringList setAside = setAsideFiles();
    QCOMPARE(setAside.size(), 1);
    QCOMPARE(fileBytes(historyPath() + '/' + setAside.first()), beforeSetAside);
    QVERIFY(QFileInfo(path).isFile());
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".damage-found")));
    // Told once, and no flood of warnings besides.
    const QStringList warnings = log.lines({QtWarningMsg});
    QCOMPARE(countOf(warnings, QStringLiteral("database file is damaged:")), 1);
    // m_core outlives both starts, so its reports add up over them and one is the total allowed.
    QCOMPARE(int(std::count_if(
                 m_core->diagnosticReports().cbegin(), m_core->diagnosticReports().cend(),
                 [](const CoreEngine::DiagnosticReport& report) { return report.kind == "damaged"; })),
             1);
    QVERIFY2(warnings.size() < 40, qPrintable(warnings.join('\n')));
    // Runs over lines of every level, not just the warnings.
    for (const QString& line : log.lines())
        QVERIFY(!line.contains(DataStore::kDefaultPassphrase));
}

// Damages the file twice in a row: the second copy must join the first, not replace it, and the
// first must keep its bytes.
void tst_DamagedStore::laterDamageIsSetAsideUnderANameOfItsOwn()
{
    const SimulatedData data = m_service->data();
    const QString path = filePath();
    for (int damage = 1; damage <= 2; ++damage) {
        syncAndClose();
        // Destroys the start of the file, where SQLite's header lies, so a single start is
        // expected to notice it, set the file aside and rebuild.
        QVERIFY(overwrite(path, 0, 1024));
        const QStringList earlier = setAsideFiles();
        // Empty in round one and a single name in round two, so first() is the copy from the round
        // before.
        QByteArray earlierBytes;
        if (!earlier.isEmpty())
            earlierBytes = fileBytes(historyPath() + '/' + earlier.first());
        const QByteArray damaged = fileBytes(path);
        QVERIFY(start(data));

        const QStringList setAside = setAsideFiles();
        QCOMPARE(setAside.size(), damage);
        for (const QString& name : setAside) {
            const QByteArray bytes = fileBytes(historyPath() + '/' + name);
            // A copy is either this round's damage or the earlier one under its old name with its
            // old bytes.
            QVERIFY(bytes == damaged ||
                    (!earlier.isEmpty() && name == earlier.first() && bytes == earlierBytes));
        }
    }
}

void tst_DamagedStore::unopenableFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("a directory in the file's place") << "directory";
    QTest::newRow("a read-only folder") << "read-only";
}

void tst_DamagedStore::unopenableFileIsLeftAlone()
{
    QFETCH(QString, obstacle);
    QVERIFY(QDir().mkpath(historyPath()));
    if (obstacle == "directory") {
        QVERIFY(QDir().mkpath(filePath()));
    } else {
        if (geteuid() == 0)
            QSKIP("a read-only folder does not stop the superuser");
        // Read and execute still let the folder be listed and entered, but no file can be created
        // in it.
        QVERIFY(QFile::setPermissions(historyPath(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Taken after the obstacle is in place: it lists the directory standing at the database path,
    // or nothing for the read-only folder.
    const QStringList before = QDir(historyPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    LogRecorder log;
    for (int startNumber = 0; startNumber < 2; ++startNumber)
        QVERIFY(!start(m_service->data()));
    // Write permission comes back before the checks, so a failing one still leaves a folder that
    // QTemporaryDir can delete.
    if (obstacle != "directory")
        QFile::setPermissions(historyPath(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Nothing made or changed, one warning of it for the process, and no warning per record.
    QCOMPARE(QDir(historyPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // The listing above sees only the names in the history folder, so the inside of the directory
    // is checked on its own.
    if (obstacle == "directory")
        QVERIFY(QDir(filePath()).isEmpty());
    const QStringList warnings = log.lines({QtWarningMsg});
    // Two starts ran under this recorder, so a warning repeated at the second would make the count
    // 2.
    QCOMPARE(countOf(warnings, QStringLiteral("course database cannot be opened:")), 1);
    QVERIFY2(warnings.size() < 40, qPrintable(warnings.join('\n')));
}

QTEST_MAIN(tst_DamagedStore)
#include "tst_damagedstore.moc"
