// A snapshot synchronisation that dies or runs out of disk space: each runs in a child process,
// this executable started again in a child mode, so that it can be killed outright or given a
// small file system of its own.

#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace OrvEngine;

namespace {

// Set in a child's environment: what it is to do, and the folder it keeps its files in.
constexpr char kModeVariable[] = "COURSEENGINE_SNAPSHOT_CHILD";
constexpr char kFolderVariable[] = "COURSEENGINE_SNAPSHOT_FOLDER";
constexpr char kSyncMode[] = "sync";
constexpr char kFullDiskMode[] = "full-disk";
constexpr char kRecordingsMode[] = "recordings";
constexpr char kRestartMode[] = "restart";

constexpr quint64 kUid = 10001;
constexpr int kKills = 6;
// Sanitizer builds run many times slower.
constexpr int kChildTimeoutMs = 120000;
// The small file system of the full-disk child, and the room left on it once the store is open.
constexpr char kDiskSize[] = "size=8m";
constexpr qint64 kRoomLeft = 192 * 1024;
// Of the lessons with a recording, every this many gets a newer one.
constexpr int kChangedRecordingEvery = 250;
constexpr char kChangedDownload[] = "https://changed/recording";

QJsonObject crashData()
{
    QJsonObject json = SimulatedData::generate(2, 100, 10000);
    json.insert(QStringLiteral("snapshotFragmentCourses"), 5);
    return json;
}

// The crash data minutes later: the snapshot time moved on, so the next snapshot announces every
// lesson again.
QJsonObject laterData(int minutes)
{
    QJsonObject json = crashData();
    const quint64 snapshotTime = json.value(QStringLiteral("snapshotTime")).toString().toULongLong();
    json.insert(QStringLiteral("snapshotTime"),
                QString::number(snapshotTime + SimulatedData::timeTag(60 * minutes)));
    return json;
}

// Later still, with newer recordings of some lessons, whose ids go to changed.
QJsonObject changedRecordingsData(std::vector<quint64>* changed = nullptr)
{
    QJsonObject json = laterData(2);
    const quint64 newerTag = json.value(QStringLiteral("snapshotTime")).toString().toULongLong();
    QJsonArray lessons = json.value(QStringLiteral("lessons")).toArray();
    int withRecording = 0;
    for (int i = 0; i < lessons.size(); ++i) {
        QJsonObject lesson = lessons.at(i).toObject();
        if (!lesson.contains(QStringLiteral("recording")) || withRecording++ % kChangedRecordingEvery != 0)
            continue;
        QJsonObject recording = lesson.value(QStringLiteral("recording")).toObject();
        recording.insert(QStringLiteral("timeTag"), QString::number(newerTag - quint64(i)));
        recording.insert(QStringLiteral("download"), QString::fromLatin1(kChangedDownload));
        lesson.insert(QStringLiteral("recording"), recording);
        lessons.replace(i, lesson);
        if (changed)
            changed->push_back(lesson.value(QStringLiteral("id")).toVariant().toULongLong());
    }
    json.insert(QStringLiteral("lessons"), lessons);
    return json;
}

QJsonObject fullDiskData()
{
    QJsonObject json = SimulatedData::generate(1, 40, 6000);
    json.insert(QStringLiteral("snapshotFragmentCourses"), 4);
    return json;
}

// A line of the child's report, at once: the parent acts on each as it comes.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// What the store in the current folder holds, read as the engine's next start reads it.
struct StoredState
{
    QString integrity;
    quint64 snapTime = 0;
    int courses = 0;
    int lessons = 0;
};

StoredState readStoredState()
{
    DataStore store;
    store.init(kUid);
    StoredState state;
    state.integrity = StoreTest::integrityCheck();
    state.snapTime = store.getSnapTime();
    state.courses = StoreTest::row(QStringLiteral("select count(*) from SnapshotCourse")).toInt();
    state.lessons = StoreTest::row(QStringLiteral("select count(*) from SnapshotClass")).toInt();
    return state;
}

QString describe(const StoredState& state)
{
    return QStringLiteral("integrity=%1 snapTime=%2 courses=%3 lessons=%4")
        .arg(state.integrity)
        .arg(state.snapTime)
        .arg(state.courses)
        .arg(state.lessons);
}

void usePaths(const QString& folder, const QString& settingsFolder)
{
    OrvBaseUtils::setServer2path(folder);
    OrvSettings::setStorageFile(settingsFolder + QStringLiteral("/settings.ini"));
}

// One sync by a new engine of the service's data; beforeRelease runs after it, and the engine is
// released afterwards.
EngineTest::SyncOutcome syncOnce(const SimulatedService& service,
                                 const std::function<void(int, int)>& onFragment = {},
                                 const std::function<void()>& beforeRelease = {})
{
    CourseEngine* e = CourseEngine::instance();
    e->init(kUid);
    EngineTest::drainEngineThread();
    const int fragments =
        int(service.data().snapshotMessages(EngineTest::engine()->dataStore()->getSnapTime()).size());
    say(QStringLiteral("ready"));
    const EngineTest::SyncOutcome outcome = EngineTest::syncSnapshot(fragments, kChildTimeoutMs, onFragment);
    if (beforeRelease)
        beforeRelease();
    CourseEngine::release();
    return outcome;
}

int runSyncChild(const QString& folder)
{
    usePaths(folder, folder);
    CoreEngine core;
    core.setMyUid(kUid);
    SimulatedService service;
    if (!service.loadJson(crashData())) {
        say(QStringLiteral("cannot load the data: ") + service.lastError());
        return 2;
    }
    service.install();
    const auto outcome = syncOnce(
        service, [](int index, int count) { say(QStringLiteral("fragment %1 %2").arg(index).arg(count)); });
    say(outcome.completed ? QStringLiteral("completed") : QStringLiteral("incomplete"));
    return outcome.completed ? 0 : 1;
}

// Stores the recordings, then syncs the changed ones and waits, unanswered, to be killed.
int runRecordingsChild(const QString& folder)
{
    usePaths(folder, folder);
    CoreEngine core;
    core.setMyUid(kUid);
    SimulatedService service;
    service.install();
    const auto load = [&service](const QJsonObject& json) {
        const bool loaded = service.loadJson(json);
        if (!loaded)
            say(QStringLiteral("cannot load the data: ") + service.lastError());
        return loaded;
    };
    // A first snapshot fetches no recording; a later one fetches them all.
    for (const QJsonObject& json : {crashData(), laterData(1)}) {
        if (!load(json))
            return 2;
        if (!syncOnce(service).completed) {
            say(QStringLiteral("incomplete"));
            return 1;
        }
    }
    if (!load(changedRecordingsData()))
        return 2;
    service.setDropped(QStringLiteral("GetClassVODList"));
    bool asked = false;
    QObject::connect(&service, &SimulatedService::requestSent, &service,
                     [&asked](const QString& name, quint32) {
                         if (name != QLatin1String("GetClassVODList") || asked)
                             return;
                         asked = true;
                         say(QStringLiteral("recordings asked"));
                     });
    syncOnce(service);
    say(QStringLiteral("not killed"));
    return 1;
}

// One more sync after the kill; says which changed recordings the engine then serves and
// announces.
int runRestartChild(const QString& folder)
{
    usePaths(folder, folder);
    CoreEngine core;
    core.setMyUid(kUid);
    SimulatedService service;
    std::vector<quint64> changed;
    if (!service.loadJson(changedRecordingsData(&changed))) {
        say(QStringLiteral("cannot load the data: ") + service.lastError());
        return 2;
    }
    service.install();
    QSet<quint64> announced;
    QObject receiver;
    QObject::connect(
        CourseEngine::instance(), &CourseEngine::signalLessonVodChanged, &receiver,
        [&announced](qulonglong, qulonglong, qulonglong lessonId) { announced.insert(lessonId); },
        Qt::QueuedConnection);
    const auto outcome = syncOnce(service, {}, [&] {
        // What the follow-ups announced before the snapshot completed.
        EngineTest::drainEngineThread();
        // A copy held for the loop: data() gives one that ends with its statement.
        const SimulatedData data = service.data();
        for (quint64 lessonId : changed) {
            const SimulatedData::Lesson* lesson = data.lesson(lessonId);
            const QFuture<QSharedPointer<LessonVod>> served =
                CourseEngine::instance()->requestLessonVod(lesson->schoolId, lesson->courseId, lessonId);
            const bool answered =
                QTest::qWaitFor([&served] { return served.isFinished(); }, kChildTimeoutMs) &&
                !served.isCanceled() && served.isResultReadyAt(0);
            const QSharedPointer<LessonVod> vod = answered ? served.result() : nullptr;
            say(vod ? QStringLiteral("served %1 %2 %3").arg(lessonId).arg(vod->timeTag).arg(vod->download)
                    : QStringLiteral("served %1 nothing").arg(lessonId));
            if (announced.contains(lessonId))
                say(QStringLiteral("announced %1").arg(lessonId));
        }
    });
    say(outcome.completed ? QStringLiteral("completed") : QStringLiteral("incomplete"));
    return outcome.completed ? 0 : 1;
}

// A mount namespace of this process alone, so that what it mounts goes when it ends; must run
// before any thread is started.
bool enterOwnMountNamespace(QString* reason)
{
    if (unshare(CLONE_NEWNS) != 0) {
        // Without the right to mount here, a user namespace of its own may give it.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            *reason = QStringLiteral("no mount namespace of its own: %1")
                          .arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        const auto writeFile = [](const char* path, const QByteArray& text) {
            QFile file(QString::fromLatin1(path));
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1")) {
            *reason = QStringLiteral("no user namespace to mount in");
            return false;
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *reason = QStringLiteral("mounts not private: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

int runFullDiskChild(const QString& folder, int argc, char** argv)
{
    const QString disk = folder + QStringLiteral("/disk");
    QString reason;
    if (!QDir().mkpath(disk) || !enterOwnMountNamespace(&reason)) {
        say(QStringLiteral("skip ") + reason);
        return 0;
    }
    if (mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV, kDiskSize) != 0) {
        say(QStringLiteral("skip no small tmpfs: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return 0;
    }

    QGuiApplication app(argc, argv);
    EngineTest::logWarningsOnly();
    usePaths(disk, folder);
    CoreEngine core;
    core.setMyUid(kUid);
    SimulatedService service;
    if (!service.loadJson(fullDiskData())) {
        say(QStringLiteral("cannot load the data: ") + service.lastError());
        return 2;
    }
    service.install();

    // The store's file exists; fill the disk up to a little room for it to grow in.
    readStoredState();
    const QString fillerPath = disk + QStringLiteral("/filler");
    {
        QFile filler(fillerPath);
        const qint64 size = QStorageInfo(disk).bytesAvailable() - kRoomLeft;
        if (size <= 0 || !filler.open(QIODevice::WriteOnly) ||
            filler.write(QByteArray(int(size), 'F')) != size) {
            say(QStringLiteral("cannot fill the disk: ") + filler.errorString());
            return 2;
        }
    }

    const EngineTest::SyncOutcome full = syncOnce(service);
    say(QStringLiteral("full completed=%1 fragments=%2 %3")
            .arg(full.completed)
            .arg(full.fragmentsHandled)
            .arg(describe(readStoredState())));
    for (const CoreEngine::DiagnosticReport& report : core.diagnosticReports())
        say(QStringLiteral("report %1 %2 %3").arg(report.module, report.kind, report.text.left(400)));

    QFile::remove(fillerPath);
    const EngineTest::SyncOutcome roomy = syncOnce(service);
    say(QStringLiteral("roomy completed=%1 fragments=%2 %3")
            .arg(roomy.completed)
            .arg(roomy.fragmentsHandled)
            .arg(describe(readStoredState())));
    return 0;
}

// The lines of a child's report that start with prefix, without it.
QStringList linesStartingWith(const QByteArray& output, const QString& prefix)
{
    QStringList found;
    for (const QString& line : QString::fromUtf8(output).split('\n')) {
        if (line.startsWith(prefix))
            found.append(line.mid(prefix.size()));
    }
    return found;
}

} // namespace

class tst_SnapshotCrash : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void killedSyncLeavesASoundFileThatNeverOverstatesItself();
    void fullDiskLosesNothing();
    void killedBeforeItsRecordingsArriveServesThemAfterTheRestart();

private:
    // Starts this executable again in the mode, with the test's folder.
    void startChild(QProcess& child, const char* mode);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_SnapshotCrash::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
}

void tst_SnapshotCrash::cleanup()
{
    m_dir.reset();
}

void tst_SnapshotCrash::startChild(QProcess& child, const char* mode)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kModeVariable), QString::fromLatin1(mode));
    environment.insert(QString::fromLatin1(kFolderVariable), m_dir->path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
}

void tst_SnapshotCrash::killedSyncLeavesASoundFileThatNeverOverstatesItself()
{
    const SimulatedData data = [] {
        SimulatedData parsed;
        QString error;
        SimulatedData::fromJson(crashData(), &parsed, &error);
        return parsed;
    }();
    const int fragments = int(data.snapshotMessages(0).size());
    QVERIFY(fragments > 2);
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo() << "kill moments from seed" << seed;
    QRandomGenerator random(seed);

    for (int kill = 0; kill <= kKills; ++kill) {
        const bool last = kill == kKills;
        QProcess child;
        startChild(child, kSyncMode);
        if (!last) {
            // After the start, after the store is open, or after some fragment but the last, and
            // then a little later still.
            const int after = random.bounded(-2, fragments - 1);
            const QString line = after == -2   ? QString()
                                 : after == -1 ? QStringLiteral("ready\n")
                                               : QStringLiteral("fragment %1 %2\n").arg(after).arg(fragments);
            QByteArray output;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             output += child.readAllStandardOutput();
                             return output.contains(line.toUtf8()) || child.state() == QProcess::NotRunning;
                         },
                         kChildTimeoutMs),
                     qPrintable(line));
            const int delayMs = random.bounded(0, 60);
            qInfo() << "kill" << kill << "after"
                    << (line.isEmpty() ? QStringLiteral("start") : line.trimmed()) << "and" << delayMs
                    << "ms";
            QTimer::singleShot(delayMs, &child, [&child] { child.kill(); });
        }
        // With the event loop running: the kill is a timer's.
        QVERIFY2(QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, kChildTimeoutMs),
                 "the child did not end");
        const QByteArray output = child.readAllStandardOutput();
        if (last) {
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     output.right(2000).constData());
            QVERIFY2(output.contains("completed\n"), output.right(2000).constData());
        }

        const StoredState state = readStoredState();
        QVERIFY2(state.integrity == QLatin1String("ok"), qPrintable(describe(state)));
        // The time is the old one or the whole snapshot's, and the whole one only with all of it.
        QVERIFY2(state.snapTime == 0 || state.snapTime == data.snapshotTime, qPrintable(describe(state)));
        if (state.snapTime == data.snapshotTime || last) {
            QCOMPARE(state.snapTime, data.snapshotTime);
            QCOMPARE(state.courses, int(data.courses.size()));
            QCOMPARE(state.lessons, int(data.lessons.size()));
        }
    }
}

void tst_SnapshotCrash::fullDiskLosesNothing()
{
    QProcess child;
    startChild(child, kFullDiskMode);
    QVERIFY2(child.waitForFinished(kChildTimeoutMs), "the child did not end");
    const QByteArray output = child.readAllStandardOutput();
    const QByteArray errors = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             (output + errors).right(3000).constData());
    const QStringList skipped = linesStartingWith(output, QStringLiteral("skip "));
    if (!skipped.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no small file system to fill here: ") + skipped.first()));

    SimulatedData data;
    QString error;
    QVERIFY(SimulatedData::fromJson(fullDiskData(), &data, &error));
    const QStringList full = linesStartingWith(output, QStringLiteral("full "));
    const QStringList roomy = linesStartingWith(output, QStringLiteral("roomy "));
    QCOMPARE(full.size(), 1);
    QCOMPARE(roomy.size(), 1);

    // What did fit stayed sound, and no time claims what did not.
    QVERIFY2(full.first().startsWith(QStringLiteral("completed=0 ")), qPrintable(full.first()));
    QVERIFY2(full.first().contains(QStringLiteral("integrity=ok snapTime=0 ")), qPrintable(full.first()));
    // The failure and SQLite's words for it, in the warning and in the report.
    QVERIFY2(errors.contains("course transaction commit failed \"database or disk is full\""),
             errors.right(3000).constData());
    const QStringList reports = linesStartingWith(output, QStringLiteral("report CourseEngine snapshot "));
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().contains(QStringLiteral("transaction commit failed: database or disk is full")),
             qPrintable(reports.first()));

    // With room again, everything arrives.
    QCOMPARE(roomy.first(),
             QStringLiteral("completed=1 fragments=%1 integrity=ok snapTime=%2 courses=%3 lessons=%4")
                 .arg(data.snapshotMessages(0).size())
                 .arg(data.snapshotTime)
                 .arg(data.courses.size())
                 .arg(data.lessons.size()));
}

void tst_SnapshotCrash::killedBeforeItsRecordingsArriveServesThemAfterTheRestart()
{
    std::vector<quint64> changed;
    SimulatedData data;
    QString error;
    QVERIFY(SimulatedData::fromJson(changedRecordingsData(&changed), &data, &error));
    QVERIFY(changed.size() > 2);
    SimulatedData before;
    QVERIFY(SimulatedData::fromJson(laterData(1), &before, &error));

    // Killed between the snapshot's last fragment and the end of its follow-ups: the changed
    // recordings are asked for and never answered.
    {
        QProcess child;
        startChild(child, kRecordingsMode);
        QByteArray output;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         output += child.readAllStandardOutput();
                         return output.contains("recordings asked\n") ||
                                child.state() == QProcess::NotRunning;
                     },
                     kChildTimeoutMs),
                 output.right(2000).constData());
        QVERIFY2(output.contains("recordings asked\n"), output.right(2000).constData());
        child.kill();
        QVERIFY2(child.waitForFinished(kChildTimeoutMs), "the child did not end");
    }
    // The time is the new snapshot's, the rows name the new recordings, the old ones are stored.
    {
        DataStore store;
        store.init(kUid);
        QCOMPARE(StoreTest::integrityCheck(), QStringLiteral("ok"));
        QCOMPARE(store.getSnapTime(), data.snapshotTime);
        for (quint64 lessonId : changed) {
            QCOMPARE(
                StoreTest::row(
                    QStringLiteral("select VodTimeTag from SnapshotClass where ClassID=%1").arg(lessonId)),
                QString::number(data.lesson(lessonId)->recording.TimeTag));
            QCOMPARE(
                StoreTest::row(QStringLiteral("select TimeTag from VodInfo where ClassID=%1").arg(lessonId)),
                QString::number(before.lesson(lessonId)->recording.TimeTag));
        }
    }

    QProcess restart;
    startChild(restart, kRestartMode);
    QVERIFY2(restart.waitForFinished(kChildTimeoutMs), "the child did not end");
    const QByteArray output = restart.readAllStandardOutput();
    QVERIFY2(restart.exitStatus() == QProcess::NormalExit && restart.exitCode() == 0,
             (output + restart.readAllStandardError()).right(3000).constData());
    // Each changed recording fetched, served new and announced.
    QStringList served;
    QStringList announced;
    for (quint64 lessonId : changed) {
        served << QStringLiteral("%1 %2 %3")
                      .arg(lessonId)
                      .arg(data.lesson(lessonId)->recording.TimeTag)
                      .arg(QString::fromLatin1(kChangedDownload));
        announced << QString::number(lessonId);
    }
    QCOMPARE(linesStartingWith(output, QStringLiteral("served ")), served);
    QCOMPARE(linesStartingWith(output, QStringLiteral("announced ")), announced);
    QVERIFY2(output.contains("completed\n"), output.right(2000).constData());
}

int main(int argc, char* argv[])
{
    // A child decides what it is before anything starts a thread: the full-disk child changes
    // its namespaces first.
    const QByteArray mode = qgetenv(kModeVariable);
    const QString folder = QString::fromLocal8Bit(qgetenv(kFolderVariable));
    if (mode == kFullDiskMode)
        return runFullDiskChild(folder, argc, argv);
    if (mode == kSyncMode || mode == kRecordingsMode || mode == kRestartMode) {
        QGuiApplication app(argc, argv);
        EngineTest::logWarningsOnly();
        if (mode == kRecordingsMode)
            return runRecordingsChild(folder);
        if (mode == kRestartMode)
            return runRestartChild(folder);
        return runSyncChild(folder);
    }

    QGuiApplication app(argc, argv);
    tst_SnapshotCrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_snapshotcrash.moc"
