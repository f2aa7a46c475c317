/*
 * Exercises settings storage, the server clock, buffered actions and avatar downloads, using a
 * temporary folder and a local HTTP server. The server's routes are set once for the whole run,
 * while the process-wide store, avatar manager and settings file are reset before each test
 * function. Buffered actions and downloads finish through the event loop, so the tests start them,
 * wait with the QTRY macros and then check the outcome. Engines are created inside the tests that
 * need them, because a constructed engine installs itself as the global instance when none is
 * installed.
 */
#include "LocalHttpServer.h"
#include "WorkerThread.h"

#include <OrvBase/OrvBaseUtils.h>
#include <OrvBase/OrvSettings.h>
#include <OrvCommonEngine/ClusterID.h>
#include <OrvCoreEngine/AvatarManager.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/StateStore.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QNetworkProxy>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using OrvEngine::AvatarManager;
using OrvEngine::ClusterID;
using OrvEngine::CoreEngine;
using OrvEngine::StateStore;

namespace {

// A plain picture of that size, encoded.
QByteArray encodedImage(const QSize& size, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    return LocalHttpServer::encodedImage(image, format);
}

// Overwrites four bytes from the given offset, most significant first, which is how PNG stores its
// integers. For example 100000 is 0x000186a0 and is written as 00 01 86 a0.
void writeBigEndian(QByteArray& data, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = char((value >> (24 - 8 * i)) & 0xff);
}

// The checksum of a PNG chunk.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        // The cast matters where char is signed: a byte such as 0x89 would otherwise be
        // sign-extended and disturb the upper 24 bits of the checksum.
        crc ^= quint8(byte);
        // Handles one bit per turn, lowest first. The term 0u - (crc & 1u) is all ones when the
        // low bit is set and zero otherwise, so the polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Receives the avatar signal through a connection made by signature, as a connection between
// libraries may be, so it resolves the argument type by name.
class AvatarReceiver : public QObject
{
    Q_OBJECT

public:
    // Atomic because the slot raises it on the receiver's thread while the test polls it from its
    // own.
    std::atomic<int> received{0};
    std::vector<ClusterID> clusters;

public slots:
    // The argument type is spelled with its namespace because moc records the text as written, and
    // the string given to SLOT must match it once const and the reference are stripped.
    void onChanged(const std::vector<OrvEngine::ClusterID>& changed)
    {
        // Stored before the count rises, so a receiver that has counted a signal already holds its
        // clusters.
        clusters = changed;
        ++received;
    }
};

// Outcome of one download, filled in by its completion callback. The value of ok means something
// only once done is true.
struct Download
{
    bool done = false;
    bool ok = false;
};

} // namespace

class CoreStandInsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test function.
    void initTestCase();
    // Qt Test calls this before each test function, and again for each row of a data-driven one.
    void init();

    void settingsPersistInTheFile();
    void settingsDefaultWhenAbsent();
    void settingsSurviveWritersOnSeveralThreads();
    // A slot ending in _data is not run as a test: it fills the rows for the function of the same
    // name without the suffix.
    void dateTimeFormats_data();
    void dateTimeFormats();
    void dataFolderIsSettable();

    void coreEngineInstallsAndUninstallsItself();
    void serverTimeDefaultsToSystemTime();
    void serverTimeJumpsReportTheirDelta();
    void serverClockRunsAtItsRate();
    void advancingTheClockIsNoJump();
    void diagnosticReportsAreRecorded();

    void bufferedActionRunsOnContextThread_data();
    void bufferedActionRunsOnContextThread();
    void equalIdsMergeOrNot_data();
    void equalIdsMergeOrNot();
    void timedActionRunsAfterItsDelay();
    void actionOfGoneContextNeverRuns();
    void mergingFindsItsEntryAmongMany();
    void actionsOfOneContextRunByTheirDelays();

    void avatarDownloadStoresPicture_data();
    void avatarDownloadStoresPicture();
    void avatarChangeReachesQueuedReceivers();
    void refusedDownloadStoresNothing_data();
    void refusedDownloadStoresNothing();
    void headImageIsKeptApartFromAvatar();

private:
    void downloadAndWait(const ClusterID& cluster, const QUrl& url, Download* result);

    // Holds the settings files and the local picture of the tests. The folder is deleted together
    // with the test object.
    QTemporaryDir m_dir;
    LocalHttpServer m_http;
};

void CoreStandInsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Proxy variables of the environment must not reroute the local server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_http.listen());

    const QByteArray png = encodedImage(QSize(6, 4), "PNG");
    m_http.setRoute("/a.png", {200, "image/png", png, true});
    m_http.setRoute("/b.png", {200, "image/png", encodedImage(QSize(3, 3), "PNG"), true});
    m_http.setRoute("/a.jpg", {200, "image/jpeg", encodedImage(QSize(6, 4), "JPEG"), true});
    // The content decides, not the declared type.
    m_http.setRoute("/text", {200, "image/png", "<html>no picture here</html>", true});
    m_http.setRoute("/gif", {200, "image/gif", QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14), true});
    // The body is a valid picture, so a refusal can only come from the status code.
    m_http.setRoute("/missing", {404, "image/png", png, true});
    QByteArray huge = png;
    // The body begins with a valid picture and ends 1024 bytes above the limit, so its size is the
    // reason to refuse it. It is served in two ways, with the last route field telling them apart.
    huge.append(int(AvatarManager::maxDownloadBytes) + 1024, '\0');
    m_http.setRoute("/huge-declared", {200, "image/png", huge, true});
    m_http.setRoute("/huge-streamed", {200, "image/png", huge, false});
    // A small file whose header claims 100000 x 100000 pixels.
    QByteArray bomb = encodedImage(QSize(1, 1), "PNG");
    // In a PNG the 8 signature bytes, the chunk length and the chunk type take up 16 bytes, so the
    // width is at offset 16 and the height at 20.
    writeBigEndian(bomb, 16, 100000);
    writeBigEndian(bomb, 20, 100000);
    // The checksum covers the chunk type and its data, 4 + 13 = 17 bytes from offset 12, and is
    // stored right after them at 29. Without a matching one the file would count as damaged, and
    // the claimed dimensions would not be what is tested.
    writeBigEndian(bomb, 29, crc32(bomb.mid(12, 17)));
    m_http.setRoute("/bomb.png", {200, "image/png", bomb, true});
    LocalHttpServer::Route toFile(302, "text/plain", "moved");
    // The first request is plain HTTP and passes a check of the asked address. The forbidden
    // scheme turns up only in the redirect.
    toFile.headers = {{"Location", "file:///etc/hostname"}};
    m_http.setRoute("/to-file.png", toFile);
}

void CoreStandInsTest::init()
{
    StateStore* store = StateStore::instance();
    // The store is shared by the whole process, so a test that stopped at a failed check may leave
    // entries or manual mode behind. Each test starts with no entries, real timers and merging on.
    store->clearBufferedActions();
    store->setManualMode(false);
    store->setMergeEqualIds(true);
    // This also empties the list of asked downloads, which refusedDownloadStoresNothing relies on
    // when it expects exactly three.
    AvatarManager::instance()->clear();
    // One file per test function keeps values from leaking between tests. The rows of a
    // data-driven test share a file, since the name does not include the row.
    OrvSettings::setStorageFile(
        m_dir.filePath(QStringLiteral("settings-%1.ini").arg(QTest::currentTestFunction())));
}

void CoreStandInsTest::settingsPersistInTheFile()
{
    const QString path = OrvSettings::storageFile();
    OrvSettings* top = OrvSettings::instance();
    OrvSettings* group = OrvSettings::instance(QStringLiteral("Classroom"));
    // An empty group name gives the same object as no name at all.
    QCOMPARE(OrvSettings::instance(QString()), top);
    QVERIFY(group != top);

    top->setSetting(QStringLiteral("BatchGetSchoolInfoInterval"), 1234);
    group->setSetting(QStringLiteral("Mode"), QStringLiteral("wide"));
    group->setSetting(QStringLiteral("Gone"), true);
    group->removeSetting(QStringLiteral("Gone"));

    // Another reader of the same file sees what was written, by group.
    {
        QSettings raw(path, QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("BatchGetSchoolInfoInterval")).toInt(), 1234);
        // The group becomes the section of the INI file, so a reader without groups finds the
        // value under "Classroom/Mode" and nothing under plain "Mode".
        QCOMPARE(raw.value(QStringLiteral("Classroom/Mode")).toString(), QStringLiteral("wide"));
        QVERIFY(!raw.contains(QStringLiteral("Classroom/Gone")));
        QVERIFY(!raw.contains(QStringLiteral("Mode")));
    }

    // A copy of the file, never touched by this process, gives the values back.
    const QString copy = m_dir.filePath(QStringLiteral("copy.ini"));
    QVERIFY(QFile::copy(path, copy));
    OrvSettings::setStorageFile(copy);
    // Both objects were obtained before the storage file changed and now read from the copy, so
    // callers may keep the pointer across such a change. The fallback 300000 differs from the
    // stored 1234, so a missing value would show.
    QCOMPARE(top->getSetting(QStringLiteral("BatchGetSchoolInfoInterval"), 300000).toInt(), 1234);
    QCOMPARE(group->getSetting(QStringLiteral("Mode"), QString()).toString(), QStringLiteral("wide"));
    QCOMPARE(group->getSetting(QStringLiteral("Gone"), QStringLiteral("absent")).toString(),
             QStringLiteral("absent"));

    // Values written by someone else are read, not a stale copy.
    {
        QSettings raw(copy, QSettings::IniFormat);
        // The value reaches the file at the latest when raw is destroyed at the end of this block,
        // which is why the getter is called after it.
        raw.setValue(QStringLiteral("WebUseLang"), QStringLiteral("en-us"));
    }
    QCOMPARE(top->getWebUseLang(), QStringLiteral("en-us"));
}

void CoreStandInsTest::settingsDefaultWhenAbsent()
{
    OrvSettings* top = OrvSettings::instance();
    QCOMPARE(top->getSetting(QStringLiteral("SchoolInfoAbnormalInterval"), 172800).toInt(), 172800);
    // The caller's fallback comes back unchanged, even an invalid QVariant, so an absent key can
    // be told from a stored value.
    QVERIFY(!top->getSetting(QStringLiteral("Nothing"), QVariant()).isValid());
    // Unlike getSetting, the named getters take no fallback from the caller and bring their own.
    QCOMPARE(top->getUiLocaleLang(), QStringLiteral("zh_CN"));
    QCOMPARE(top->getWebUseLang(), QStringLiteral("zh-cn"));

    top->setSetting(QStringLiteral("UiLocaleLang"), QStringLiteral("en_US"));
    QCOMPARE(top->getUiLocaleLang(), QStringLiteral("en_US"));
    // Groups do not share keys.
    QCOMPARE(OrvSettings::instance(QStringLiteral("Other"))->getUiLocaleLang(), QStringLiteral("zh_CN"));
}

void CoreStandInsTest::settingsSurviveWritersOnSeveralThreads()
{
    constexpr int threads = 4;
    constexpr int keys = 25;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            // Threads 0 and 2 write to Writer0, threads 1 and 3 to Writer1. This covers two
            // threads using the same group as well as different groups writing to the same file.
            OrvSettings* settings = OrvSettings::instance(QStringLiteral("Writer%1").arg(t % 2));
            for (int k = 0; k < keys; ++k)
                settings->setSetting(QStringLiteral("key-%1-%2").arg(t).arg(k), t * 1000 + k);
        });
    }
    // All writers must be finished before the file is read, or keys still being written would look
    // lost.
    for (std::thread& writer : writers)
        writer.join();

    QSettings raw(OrvSettings::storageFile(), QSettings::IniFormat);
    for (int t = 0; t < threads; ++t) {
        for (int k = 0; k < keys; ++k) {
            const QString key = QStringLiteral("Writer%1/key-%2-%3").arg(t % 2).arg(t).arg(k);
            // Each value names its writer and key, for example 3007 for thread 3 and key 7, so a
            // value that landed under a wrong key is noticed as well as a missing one.
            QCOMPARE(raw.value(key).toInt(), t * 1000 + k);
        }
    }
}

void CoreStandInsTest::dateTimeFormats_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("twentyFourHour");
    QTest::addColumn<QString>("format");

    QTest::newRow("date") << (1 | 2 | 4) << true << QStringLiteral("yyyy-MM-dd");
    QTest::newRow("time of day") << (8 | 16) << true << QStringLiteral("hh:mm");
    // Date and time parts are joined by a single space when both are asked for.
    QTest::newRow("date and time") << (1 | 2 | 4 | 8 | 16) << true << QStringLiteral("yyyy-MM-dd hh:mm");
    // Leaving out flag 1 drops the year together with its separator.
    QTest::newRow("month and day") << (2 | 4) << true << QStringLiteral("MM-dd");
    QTest::newRow("twelve-hour time") << (8 | 16) << false << QStringLiteral("h:mm AP");
    // No flags give an empty format, not a default one.
    QTest::newRow("nothing") << 0 << true << QString();
}

void CoreStandInsTest::dateTimeFormats()
{
    QFETCH(int, flags);
    QFETCH(bool, twentyFourHour);
    QFETCH(QString, format);

    QCOMPARE(OrvBaseUtils::dateTimeFormat(OrvBaseUtils::DateTimeFlags(flags), twentyFourHour), format);
    if (flags == (1 | 2 | 4 | 8 | 16)) {
        const QDateTime at(QDate(2024, 3, 7), QTime(9, 5));
        // The C locale keeps the digits and separators independent of the machine. The 7th of
        // March at 9:05 shows that each part is padded to two digits.
        QCOMPARE(QLocale::c().toString(at, format), QStringLiteral("2024-03-07 09:05"));
    }
}

void CoreStandInsTest::dataFolderIsSettable()
{
    // The trailing slash is deliberate: the getter is expected to return the cleaned path, which
    // has none.
    const QString folder = m_dir.filePath(QStringLiteral("server-a/"));
    OrvBaseUtils::setServer2path(folder);
    QCOMPARE(OrvBaseUtils::getServer2path(), QDir::cleanPath(folder));
    // Nothing here creates the folder, so setting the path must have done it.
    QVERIFY(QDir(folder).exists());

    // An empty path means going back to a default folder, not having none.
    OrvBaseUtils::setServer2path(QString());
    QVERIFY(!OrvBaseUtils::getServer2path().isEmpty());
    QVERIFY(OrvBaseUtils::getServer2path() != QDir::cleanPath(folder));
}

void CoreStandInsTest::coreEngineInstallsAndUninstallsItself()
{
    // Holds only if no earlier test left an engine installed, so the engines in these tests are
    // confined to their own scope.
    QVERIFY(!CoreEngine::instance());
    auto first = std::make_unique<CoreEngine>();
    QCOMPARE(CoreEngine::instance(), first.get());
    {
        CoreEngine second;
        // The installed engine stays, and the second one's end does not uninstall it.
        QCOMPARE(CoreEngine::instance(), first.get());
    }
    QCOMPARE(CoreEngine::instance(), first.get());
    first.reset();
    QVERIFY(!CoreEngine::instance());

    CoreEngine third;
    // Uninstalling does not destroy the engine: third is a stack object and is installed again
    // below.
    CoreEngine::setInstance(nullptr);
    QVERIFY(!CoreEngine::instance());
    CoreEngine::setInstance(&third);
    QCOMPARE(CoreEngine::instance(), &third);
}

void CoreStandInsTest::serverTimeDefaultsToSystemTime()
{
    CoreEngine engine;
    // The two clocks are read one after the other, so a second may begin between the readings. One
    // second of difference is allowed for that.
    QVERIFY(qAbs(engine.serverTime() - QDateTime::currentSecsSinceEpoch()) <= 1);
    QVERIFY(qAbs(engine.serverDateTime().msecsTo(QDateTime::currentDateTime())) <= 1000);
    QCOMPARE(engine.serverDateTime().timeSpec(), Qt::LocalTime);
}

void CoreStandInsTest::serverTimeJumpsReportTheirDelta()
{
    CoreEngine engine;
    // A stopped clock makes every jump exact.
    engine.setClockRate(0);
    QSignalSpy spy(&engine, &CoreEngine::signalServerTimeChanged);

    // With the clock stopped this value still holds when the first jump is made, so the first
    // delta can be checked exactly.
    const qint64 before = engine.serverTime();
    engine.setServerTime(1700000000);
    engine.setServerTime(1700000500);
    engine.setServerTime(1700000300);

    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(0).at(1).toLongLong(), 1700000000 - before);
    QCOMPARE(spy.at(1).at(0).toUInt(), 1700000500u);
    // The signal carries the new time first and the delta second. The delta is counted from the
    // time before the jump: 1700000500 - 1700000000 = 500.
    QCOMPARE(spy.at(1).at(1).toLongLong(), 500);
    // A jump backwards is reported with its sign: 1700000300 - 1700000500 = -200.
    QCOMPARE(spy.at(2).at(1).toLongLong(), -200);
    QCOMPARE(engine.serverTime(), 1700000300);
    QCOMPARE(engine.serverDateTime().toSecsSinceEpoch(), 1700000300);
}

void CoreStandInsTest::serverClockRunsAtItsRate()
{
    CoreEngine engine;
    engine.setClockRate(0);
    engine.setServerTime(1000000);
    QSignalSpy spy(&engine, &CoreEngine::signalServerTimeChanged);

    // At this rate one server second lasts about 17 milliseconds. The clock has to go on from its
    // current time, since the check right below allows it one second at most.
    engine.setClockRate(60);
    // Changing the rate is no jump.
    QVERIFY(engine.serverTime() - 1000000 <= 1);
    QCOMPARE(spy.count(), 0);

    // Two minutes of server time pass in about two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(engine.serverTime() >= 1000000 + 120, 20000);

    // A jump keeps the rate.
    engine.setServerTime(5000000);
    // Sixty server seconds take about one real second if the rate outlived the jump, but a full
    // minute at normal speed, which would exceed the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(engine.serverTime() >= 5000000 + 60, 20000);
    QCOMPARE(engine.clockRate(), 60.0);
}

void CoreStandInsTest::advancingTheClockIsNoJump()
{
    CoreEngine engine;
    engine.setClockRate(0);
    engine.setServerTime(1700000000);
    QSignalSpy spy(&engine, &CoreEngine::signalServerTimeChanged);

    engine.advanceServerTime(90);
    QCOMPARE(engine.serverTime(), 1700000090);
    // Advances add up on the stopped clock: 1700000000 + 90 + 3600 = 1700003690.
    engine.advanceServerTime(3600);
    QCOMPARE(engine.serverTime(), 1700003690);
    QCOMPARE(engine.serverDateTime().toSecsSinceEpoch(), 1700003690);
    // Here lies the difference from setServerTime: the time has moved by more than an hour, yet no
    // change was signalled.
    QCOMPARE(spy.count(), 0);
    // The rate stays as it was: a stopped clock stays stopped.
    QCOMPARE(engine.clockRate(), 0.0);
}

void CoreStandInsTest::diagnosticReportsAreRecorded()
{
    CoreEngine engine;
    QSignalSpy spy(&engine, &CoreEngine::diagnosticReported);

    engine.reportDiagnostic(QStringLiteral("CourseEngine"), QStringLiteral("snapshot"), QStringLiteral("a"));
    std::thread other([&engine] {
        engine.reportDiagnostic(QStringLiteral("CourseDataStore"), QStringLiteral("sql"),
                                QStringLiteral("b"));
    });
    // Joining first fixes the order of the two reports and ensures that both are recorded before
    // they are read.
    other.join();

    const QVector<CoreEngine::DiagnosticReport> reports = engine.diagnosticReports();
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0).module, QStringLiteral("CourseEngine"));
    QCOMPARE(reports.at(0).kind, QStringLiteral("snapshot"));
    QCOMPARE(reports.at(0).text, QStringLiteral("a"));
    QCOMPARE(reports.at(1).module, QStringLiteral("CourseDataStore"));
    QCOMPARE(spy.count(), 2);
    // The signal's arguments are module, kind and text, so index 2 is the text.
    QCOMPARE(spy.at(1).at(2).toString(), QStringLiteral("b"));

    engine.clearDiagnosticReports();
    QVERIFY(engine.diagnosticReports().isEmpty());
}

void CoreStandInsTest::bufferedActionRunsOnContextThread_data()
{
    QTest::addColumn<bool>("manual");
    QTest::newRow("fired by the test") << true;
    QTest::newRow("real timer") << false;
}

void CoreStandInsTest::bufferedActionRunsOnContextThread()
{
    QFETCH(bool, manual);
    StateStore* store = StateStore::instance();
    store->setManualMode(manual);
    Worker worker;

    // Both are atomic because the action writes them on the worker's thread while the test reads
    // them on its own.
    std::atomic<QThread*> ranOn{nullptr};
    std::atomic<int> runs{0};
    // Called from a thread that is neither the caller's nor the context's.
    std::thread caller([&] {
        store->bufferActionById(
            QStringLiteral("on worker"),
            [&] {
                ranOn = QThread::currentThread();
                ++runs;
            },
            10, worker.object.get());
    });
    caller.join();
    QCOMPARE(runs.load(), 0);

    if (manual) {
        // In manual mode the entry stays pending until the test fires it, so it can be inspected
        // here without racing the 10 ms delay.
        QCOMPARE(store->pendingActionIds(), QStringList{QStringLiteral("on worker")});
        QCOMPARE(store->fireBufferedActions(), 1);
    }
    // Firing hands the action to the context's thread and does not wait for it, so the manual row
    // needs this wait just as the timer row does.
    QTRY_COMPARE_WITH_TIMEOUT(runs.load(), 1, 10000);
    QCOMPARE(ranOn.load(), &worker.thread);
    QCOMPARE(store->pendingActionCount(), 0);
}

void CoreStandInsTest::equalIdsMergeOrNot_data()
{
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("merge");
    QTest::addColumn<QVector<int>>("ran");

    // Merging keeps one entry whose action is the latest.
    QTest::newRow("fired, merged") << true << true << QVector<int>{2};
    // Without merging both actions run, in the order they were given.
    QTest::newRow("fired, not merged") << true << false << QVector<int>{1, 2};
    QTest::newRow("timer, merged") << false << true << QVector<int>{2};
    QTest::newRow("timer, not merged") << false << false << QVector<int>{1, 2};
}

void CoreStandInsTest::equalIdsMergeOrNot()
{
    QFETCH(bool, manual);
    QFETCH(bool, merge);
    QFETCH(QVector<int>, ran);
    StateStore* store = StateStore::instance();
    store->setManualMode(manual);
    store->setMergeEqualIds(merge);
    QCOMPARE(store->mergesEqualIds(), merge);

    QObject context;
    QVector<int> runs;
    const QString id = QStringLiteral("convert request lesson info to batch 1");
    store->bufferActionById(
        id, [&runs] { runs << 1; }, 50, &context);
    store->bufferActionById(
        id, [&runs] { runs << 2; }, 50, &context);
    // Another id is never merged with these.
    int others = 0;
    store->bufferActionById(
        QStringLiteral("try get class info 7"), [&others] { ++others; }, 50, &context);
    // Merged, the two equal ids count as one entry and the other id as a second, 1 + 1 = 2. Not
    // merged, there are 2 + 1 = 3.
    QCOMPARE(store->pendingActionCount(), ran.size() + 1);

    if (manual)
        QCOMPARE(store->fireBufferedActions(), ran.size() + 1);
    // Waits for the total, since the other id's action may run before, between or after these.
    // Their own order is checked next.
    QTRY_COMPARE_WITH_TIMEOUT(runs.size() + others, ran.size() + 1, 10000);
    QCOMPARE(runs, ran);
    QCOMPARE(others, 1);
    // Nothing is left that could run again.
    QCOMPARE(store->pendingActionCount(), 0);
}

void CoreStandInsTest::timedActionRunsAfterItsDelay()
{
    StateStore* store = StateStore::instance();
    QObject context;
    bool ran = false;
    QElapsedTimer clock;
    clock.start();
    store->bufferActionById(
        QStringLiteral("later"), [&ran] { ran = true; }, 200, &context);
    // One pass of the event loop right after buffering must not run the action, so the delay is
    // not treated as zero.
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    QTRY_VERIFY_WITH_TIMEOUT(ran, 10000);
    // Only the lower bound is checked, because a busy machine may run a timer late. The clock was
    // started before the action was buffered, so it covers the whole delay.
    QVERIFY(clock.elapsed() >= 200);
}

void CoreStandInsTest::actionOfGoneContextNeverRuns()
{
    StateStore* store = StateStore::instance();
    std::atomic<int> runs{0};

    store->setManualMode(true);
    auto manualContext = std::make_unique<QObject>();
    store->bufferActionById(
        QStringLiteral("gone"), [&runs] { ++runs; }, 10, manualContext.get());
    // Destroying the context removes its entry at once: the count is zero without any event being
    // processed in between.
    manualContext.reset();
    QCOMPARE(store->pendingActionCount(), 0);
    QCOMPARE(store->fireBufferedActions(), 0);

    // Queued to the context, which goes before the queue is served.
    auto firedContext = std::make_unique<QObject>();
    store->bufferActionById(
        QStringLiteral("gone"), [&runs] { ++runs; }, 10, firedContext.get());
    // Counts as fired because the context still exists at this moment. The action is merely
    // queued, and Qt discards events queued to an object that is destroyed.
    QCOMPARE(store->fireBufferedActions(), 1);
    firedContext.reset();

    store->setManualMode(false);
    auto timedContext = std::make_unique<QObject>();
    store->bufferActionById(
        QStringLiteral("gone"), [&runs] { ++runs; }, 10, timedContext.get());
    timedContext.reset();
    QCOMPARE(store->pendingActionCount(), 0);

    // A marker on a live context shows the event queue has moved past the timers.
    QObject live;
    bool marker = false;
    store->bufferActionById(
        QStringLiteral("marker"), [&marker] { marker = true; }, 50, &live);
    // The marker's 50 ms end after the 10 ms of the dropped action, so a run that should not have
    // happened would have raised the counter by now.
    QTRY_VERIFY_WITH_TIMEOUT(marker, 10000);
    QCOMPARE(runs.load(), 0);
}

// A snapshot leaves one entry per new lesson: merging must still find the one of its id, and
// entries of gone contexts must neither run nor hide a later entry of their id.
void CoreStandInsTest::mergingFindsItsEntryAmongMany()
{
    StateStore* store = StateStore::instance();
    store->setManualMode(true);
    store->setMergeEqualIds(true);
    constexpr int kEntries = 1000;
    const auto idOf = [](int i) { return QStringLiteral("try get class info %1").arg(i); };

    auto gone = std::make_unique<QObject>();
    int goneRuns = 0;
    // Fills the store with the same ids that are used again below, under a context that is
    // destroyed before anything is fired.
    for (int i = 0; i < kEntries; ++i)
        store->bufferActionById(
            idOf(i), [&goneRuns] { ++goneRuns; }, 10, gone.get());
    gone.reset();
    QCOMPARE(store->pendingActionCount(), 0);

    QObject context;
    QVector<int> ran;
    for (int i = 0; i < kEntries; ++i)
        store->bufferActionById(
            idOf(i), [&ran, i] { ran << i; }, 10, &context);
    // Uses id 500 a second time. The entry keeps its place in the count, still 1000, but its
    // action now appends -1 where it would have appended 500.
    store->bufferActionById(
        idOf(kEntries / 2), [&ran] { ran << -1; }, 10, &context);
    QCOMPARE(store->pendingActionCount(), kEntries);
    QCOMPARE(store->pendingActionIds().size(), kEntries);

    QCOMPARE(store->fireBufferedActions(), kEntries);
    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), kEntries, 10000);
    QCOMPARE(ran.count(-1), 1);
    // The replaced action must be gone altogether, not merely followed by the newer one.
    QCOMPARE(ran.count(kEntries / 2), 0);
    QCOMPARE(goneRuns, 0);
    QCOMPARE(store->pendingActionCount(), 0);
    store->setManualMode(false);
}

// One timer serves a context's actions: a shorter delay given later still runs first, and each
// runs no earlier than its own delay.
void CoreStandInsTest::actionsOfOneContextRunByTheirDelays()
{
    StateStore* store = StateStore::instance();
    QObject context;
    QVector<int> ran;
    QElapsedTimer clock;
    clock.start();
    QVector<qint64> ranAt;
    // The order is mixed on purpose: 200 must bring forward a wait already set for 600, 400 must
    // not push it back, and 0 must still come first. The ids differ, so merging leaves all four
    // entries.
    for (const int delay : {600, 200, 400, 0}) {
        store->bufferActionById(
            QStringLiteral("delay %1").arg(delay),
            [&, delay] {
                ran << delay;
                ranAt << clock.elapsed();
            },
            delay, &context);
    }
    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 4, 10000);
    // The inner parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(ran, (QVector<int>{0, 200, 400, 600}));
    for (int i = 0; i < ran.size(); ++i)
        QVERIFY2(ranAt.at(i) >= ran.at(i), qPrintable(QString::number(ranAt.at(i))));
    QCOMPARE(store->pendingActionCount(), 0);
}

// Starts a download and runs the event loop until its completion is called. A failed check in here
// returns from this helper alone and not from the calling test, so callers must still check ok
// themselves.
void CoreStandInsTest::downloadAndWait(const ClusterID& cluster, const QUrl& url, Download* result)
{
    AvatarManager::instance()->downloadClusterAvatar(cluster, url, [result](bool ok) {
        // The outcome is set before done, since the wait ends as soon as done is seen.
        result->ok = ok;
        result->done = true;
    });
    // The completion must come later through the event loop and not from within the call. This
    // holds for addresses refused without any network too.
    QVERIFY(!result->done);
    QTRY_VERIFY_WITH_TIMEOUT(result->done, 20000);
}

void CoreStandInsTest::avatarDownloadStoresPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("png") << QStringLiteral("/a.png");
    QTest::newRow("jpeg") << QStringLiteral("/a.jpg");
}

void CoreStandInsTest::avatarDownloadStoresPicture()
{
    QFETCH(QString, path);
    // JPEG support is an optional plugin of Qt, and the served picture is itself encoded at run
    // time, so without the plugin there is nothing valid to download.
    if (path.endsWith(QLatin1String(".jpg")) && !QImageWriter::supportedImageFormats().contains("jpeg"))
        QSKIP("no JPEG support in this Qt");

    AvatarManager* manager = AvatarManager::instance();
    const ClusterID cluster(42, OrvEngine::CourseCluster);
    QVERIFY(manager->getClusterAvatar(cluster, false).isNull());
    QSignalSpy changed(manager, &AvatarManager::clusterAvatarChanged);

    // Asked from a thread other than the manager's; the completion comes back on the manager's.
    Download result;
    std::atomic<QThread*> completedOn{nullptr};
    std::thread caller([&] {
        manager->downloadClusterAvatar(cluster, m_http.url(path), [&](bool ok) {
            completedOn = QThread::currentThread();
            result.ok = ok;
            result.done = true;
        });
    });
    caller.join();
    QTRY_VERIFY_WITH_TIMEOUT(result.done, 20000);
    QVERIFY(result.ok);
    QCOMPARE(completedOn.load(), manager->thread());

    QCOMPARE(changed.count(), 1);
    // The signal carries a list of clusters, and a single download must name just the one that
    // changed.
    QCOMPARE(changed.at(0).at(0).value<std::vector<ClusterID>>(), std::vector<ClusterID>{cluster});
    const QPixmap pixmap = manager->getClusterAvatar(cluster, true);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), QSize(6, 4));
    QCOMPARE(manager->getClusterAvatarUrl(cluster), m_http.url(path));
    // Another cluster with the same id is another picture.
    QVERIFY(manager->getClusterAvatar(ClusterID(42, OrvEngine::ClassCluster), false).isNull());

    // A newer address replaces the picture.
    Download second;
    downloadAndWait(cluster, m_http.url(QStringLiteral("/b.png")), &second);
    QVERIFY(second.ok);
    // The sizes tell the pictures apart: 6 x 4 came from the first address and 3 x 3 comes from
    // the second.
    QCOMPARE(manager->getClusterAvatar(cluster, false).size(), QSize(3, 3));
    QCOMPARE(manager->getClusterAvatarUrl(cluster), m_http.url(QStringLiteral("/b.png")));
}

void CoreStandInsTest::avatarChangeReachesQueuedReceivers()
{
    AvatarManager* manager = AvatarManager::instance();
    // A queued connection copies its arguments by their registered type name. An unregistered type
    // would keep the signal from reaching the other thread.
    QVERIFY(QMetaType::type("std::vector<OrvEngine::ClusterID>") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("OrvEngine::ClusterID") != QMetaType::UnknownType);

    QThread thread;
    AvatarReceiver receiver;
    // Moving the receiver makes its slot run on the other thread's event loop, so the signal
    // really has to be queued.
    receiver.moveToThread(&thread);
    thread.start();
    QVERIFY(QObject::connect(manager, SIGNAL(clusterAvatarChanged(std::vector<OrvEngine::ClusterID>)),
                             &receiver, SLOT(onChanged(std::vector<OrvEngine::ClusterID>)),
                             Qt::QueuedConnection));

    Download result;
    const ClusterID cluster(7, OrvEngine::CourseCluster);
    downloadAndWait(cluster, m_http.url(QStringLiteral("/a.png")), &result);
    QVERIFY(result.ok);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.received.load(), 1, 10000);
    thread.quit();
    // The list of clusters is not atomic, so the thread must have ended before the test reads it.
    thread.wait();
    QCOMPARE(receiver.clusters, std::vector<ClusterID>{cluster});
}

void CoreStandInsTest::refusedDownloadStoresNothing_data()
{
    QTest::addColumn<QUrl>("url");

    // A real picture on disk, so that reading the address would succeed and the refusal has to
    // come from its scheme.
    const QString localPicture = m_dir.filePath(QStringLiteral("local.png"));
    QFile file(localPicture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(encodedImage(QSize(2, 2), "PNG"));
    file.close();

    QTest::newRow("file address") << QUrl::fromLocalFile(localPicture);
    QTest::newRow("ftp address") << QUrl(QStringLiteral("ftp://127.0.0.1/a.png"));
    // Qt would decode the picture from the address itself, without any network.
    QTest::newRow("data address") << QUrl(QStringLiteral("data:image/png;base64,") +
                                          QString::fromLatin1(encodedImage(QSize(2, 2), "PNG").toBase64()));
    QTest::newRow("relative address") << QUrl(QStringLiteral("/a.png"));
    QTest::newRow("redirect to a file address") << m_http.url(QStringLiteral("/to-file.png"));
    QTest::newRow("empty address") << QUrl();
    QTest::newRow("not a picture") << m_http.url(QStringLiteral("/text"));
    QTest::newRow("gif") << m_http.url(QStringLiteral("/gif"));
    QTest::newRow("not found") << m_http.url(QStringLiteral("/missing"));
    QTest::newRow("declared oversize") << m_http.url(QStringLiteral("/huge-declared"));
    QTest::newRow("streamed oversize") << m_http.url(QStringLiteral("/huge-streamed"));
    QTest::newRow("huge dimensions") << m_http.url(QStringLiteral("/bomb.png"));
}

void CoreStandInsTest::refusedDownloadStoresNothing()
{
    QFETCH(QUrl, url);
    AvatarManager* manager = AvatarManager::instance();
    const ClusterID cluster(99, OrvEngine::CourseCluster);
    const QUrl good = m_http.url(QStringLiteral("/a.png"));
    Download first;
    // Gives the cluster a picture first, so the test can show that a refusal keeps the old state
    // and does not clear it.
    downloadAndWait(cluster, good, &first);
    QVERIFY(first.ok);

    QSignalSpy changed(manager, &AvatarManager::clusterAvatarChanged);
    Download refused;
    downloadAndWait(cluster, url, &refused);
    QVERIFY(!refused.ok);
    // Meaningful because the completion has already been called: a change belonging to this
    // download would have been signalled by then or not at all.
    QCOMPARE(changed.count(), 0);
    // The picture from before stays as it was.
    QCOMPARE(manager->getClusterAvatarUrl(cluster), good);
    QCOMPARE(manager->getClusterAvatar(cluster, false).size(), QSize(6, 4));

    // Nothing at all is stored for a cluster that had no picture.
    const ClusterID fresh(100, OrvEngine::CourseCluster);
    Download again;
    downloadAndWait(fresh, url, &again);
    QVERIFY(!again.ok);
    QVERIFY(manager->getClusterAvatar(fresh, false).isNull());
    QVERIFY(manager->getClusterAvatarUrl(fresh).isEmpty());

    // Every call is on the record, the refused ones too.
    const QVector<AvatarManager::AskedDownload> asked = manager->askedAvatarDownloads();
    // One entry for the good picture, one for the refused address on the same cluster and one for
    // it on the fresh cluster, in the order of the calls.
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked.at(1).cluster, cluster);
    QCOMPARE(asked.at(1).url, url);
    QCOMPARE(asked.at(2).cluster, fresh);
    manager->clear();
    QVERIFY(manager->askedAvatarDownloads().isEmpty());
}

void CoreStandInsTest::headImageIsKeptApartFromAvatar()
{
    AvatarManager* manager = AvatarManager::instance();
    const ClusterID cluster(5, OrvEngine::CourseCluster);
    QSignalSpy avatarChanged(manager, &AvatarManager::clusterAvatarChanged);
    QSignalSpy headChanged(manager, &AvatarManager::headImageChanged);

    manager->downloadHeadImage(cluster, m_http.url(QStringLiteral("/b.png")), QStringLiteral("#ffffff"));
    // This download takes no completion callback, so its signal is what tells the test that the
    // picture has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(headChanged.count(), 1, 20000);
    // The argument is a single cluster here, not a list as in the avatar signal.
    QCOMPARE(headChanged.at(0).at(0).value<ClusterID>(), cluster);
    QCOMPARE(manager->headImage(cluster).size(), QSize(3, 3));
    QCOMPARE(manager->headImageTextColour(cluster), QStringLiteral("#ffffff"));
    // The same cluster now has a head image but no avatar, so neither the signals nor the stored
    // pictures may mix the two kinds.
    QCOMPARE(avatarChanged.count(), 0);
    QVERIFY(manager->getClusterAvatar(cluster, false).isNull());
}

QTEST_MAIN(CoreStandInsTest)
#include "tst_corestandins.moc"
