// Times whole snapshot synchronisations of generated data delivered by the simulated service, from
// the release of the service's messages, built and waiting, to signalSnapshotCompleted, beside what
// SQLite alone needs for the same rows in the same encrypted file, all in one run; each figure is
// the median of several runs. The engine's time is split where it committed its last fragment:
// the fragments, then the follow-ups (with the scene cases still queued then).
//
//   bench_snapshot [courses] [lessons] [runs] [first|second|resync|memory]
//                      (default 200 courses, 20000 lessons, 5 runs; a scenario named last runs
//                       alone, with the log lines on, as a profile wants it)
//
// - first start: a fresh file, against the raw prepared insert of the same rows in one
//   transaction, and against the floor of the engine's own way of working (one transaction per
//   fragment and a read of each row before its write);
// - second start: a file that has been through init once, with its indexes, and a snapshot of
//   lessons it does not hold yet;
// - re-sync: every row of a stored snapshot announced in a newer version;
// - the engine with its per-lesson log lines on (written to a sink) and off;
// - scaling over 2 000, 20 000 and 100 000 lessons, the peak memory the engine adds during the
//   largest, and its first start, second start and re-sync each beside its own floor and raw
//   write (the raw and floor runs on the engine's own schema of that moment, the updates as
//   one-row updates without a statement journal, as the engine writes them).

#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "BenchSetup.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/StateStore.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTimer>
#include <QVector>

#include <malloc.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>

using namespace OrvEngine;

namespace {

constexpr quint64 kUid = 10001;
constexpr int kTimeoutMs = 600000;
// Lessons per course in the scaling runs, as in the default data.
constexpr int kLessonsPerCourse = 100;

using Fragments = std::vector<std::vector<GetDataSnapshotNewResponse::CourseFragment>>;
using DatabasePtr = std::shared_ptr<SQLite::Database>;

qint64 median(QVector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

double ratio(qint64 a, qint64 b)
{
    return b > 0 ? double(a) / double(b) : 0.0;
}

// Each run in a fresh folder: its own files and settings.
class Folder
{
public:
    bool make() { return StoreTest::useFreshFolder(m_dir); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// An engine with its store open, as the client has it before it asks for a snapshot.
CourseEngine* startedEngine()
{
    // The actions a released engine left buffered would otherwise be merged with and swept by
    // this one's, which a client starting once never meets.
    StateStore::instance()->clearBufferedActions();
    CourseEngine* engine = CourseEngine::instance();
    engine->init(kUid);
    EngineTest::drainEngineThread();
    return engine;
}

// request() to signalSnapshotCompleted on the store of the current folder; -1 when it did not
// complete.
// The processor time the engine's thread has used so far, in microseconds; -1 when unknown.
qint64 engineThreadCpuUs(CourseEngine* engine)
{
    pthread_t thread{};
    QMetaObject::invokeMethod(
        engine, [&thread] { thread = pthread_self(); }, Qt::BlockingQueuedConnection);
    clockid_t clock{};
    timespec now{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0)
        return -1;
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// What one engine sync took: on the clock, and on the engine's thread alone, which does not wait
// for the disk.
struct EngineRun
{
    qint64 elapsedMs = -1;
    // Until the engine committed its last fragment, before its follow-ups begin.
    qint64 fragmentsMs = -1;
    qint64 threadCpuMs = -1;
};

// When the engine committed the last of a sync's fragments, told by its "Commit Transaction" line
// on its own thread: the first thing it does once a fragment is stored, before anything of the
// follow-ups, which the last fragment starts before it announces itself received.
class CommitWatch
{
public:
    explicit CommitWatch(int fragments)
    {
        s_remaining.store(fragments);
        s_lastCommitNs.store(-1);
        s_clock.start();
        s_previous = qInstallMessageHandler(&CommitWatch::handle);
    }
    ~CommitWatch() { qInstallMessageHandler(s_previous); }
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

    // From the start of the clock; -1 before the last commit.
    static qint64 lastCommitMs(qint64 clockStartNs)
    {
        const qint64 at = s_lastCommitNs.load();
        return at < 0 ? -1 : (at - clockStartNs) / 1000000;
    }
    static qint64 nowNs() { return s_clock.nsecsElapsed(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (qstrcmp(context.category, "courseengine.sync") == 0 &&
            message == QLatin1String("Commit Transaction true") && s_remaining.fetch_sub(1) == 1)
            s_lastCommitNs.store(s_clock.nsecsElapsed());
        if (s_previous)
            s_previous(type, context, message);
    }

    static inline std::atomic<int> s_remaining{0};
    static inline std::atomic<qint64> s_lastCommitNs{-1};
    static inline QElapsedTimer s_clock;
    static inline QtMessageHandler s_previous = nullptr;
};

// Asks for the snapshot and returns once the service has built its messages and holds them all,
// ready to go out together.
void requestWithMessagesHeld(SimulatedService& service, CourseEngine* engine, int messages)
{
    service.waitUntilDelivered();
    service.setHoldAnswers(true);
    engine->request();
    QElapsedTimer waited;
    waited.start();
    while (service.heldCount() < messages && waited.elapsed() < kTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A whole sync of the data, whose snapshot the service sends in that many messages.
qint64 timeEngineSync(const QJsonObject& data, int messages, EngineRun* details = nullptr)
{
    SimulatedService service;
    if (!service.loadJson(data)) {
        std::fprintf(stderr, "cannot load the data: %s\n", qPrintable(service.lastError()));
        return -1;
    }
    service.install();
    CourseEngine* engine = startedEngine();
    // The service's messages are built and waiting before the clock starts, as the raw and floor
    // runs start with their fragments at hand: the engine's time is the engine's alone.
    requestWithMessagesHeld(service, engine, messages);

    QEventLoop loop;
    QObject::connect(engine, &CourseEngine::signalSnapshotCompleted, &loop, &QEventLoop::quit);
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    const CommitWatch commits(messages);
    QElapsedTimer clock;
    const qint64 cpuBefore = engineThreadCpuUs(engine);
    const qint64 startNs = CommitWatch::nowNs();
    clock.start();
    service.setHoldAnswers(false);
    service.releaseHeld();
    loop.exec();
    const qint64 elapsed = clock.elapsed();
    const qint64 cpuAfter = engineThreadCpuUs(engine);
    if (details) {
        details->elapsedMs = elapsed;
        details->fragmentsMs = CommitWatch::lastCommitMs(startNs);
        details->threadCpuMs = cpuBefore >= 0 && cpuAfter >= 0 ? (cpuAfter - cpuBefore) / 1000 : -1;
    }
    const bool completed = engine->isCourseSnapshotCompleted();
    CourseEngine::release();
    service.uninstall();
    return completed ? elapsed : -1;
}

// A store opened once and let go, as a first start that stored nothing leaves the file.
void startOnce()
{
    DataStore store;
    store.init(kUid);
}

// The statements SQLite alone needs, prepared once, bound by position.
struct RawStatements
{
    explicit RawStatements(const DatabasePtr& db)
        : readCourse(db)
        , readLesson(db)
        , course(db)
        , lesson(db)
    {
        readCourse.prepare(QStringLiteral(
            "SELECT CourseID, InfoTimeTag, IdentityTimeTag FROM SnapshotCourse WHERE CourseID=?"));
        readLesson.prepare(QStringLiteral("SELECT ClassID, InfoTimeTag, VodTimeTag, IdentityTimeTag FROM "
                                          "SnapshotClass WHERE ClassID=?"));
    }

    void prepareInserts()
    {
        course.prepare(QStringLiteral("INSERT INTO SnapshotCourse (SID, CourseID, InfoTimeTag, Type, Status, "
                                      "Expired, IdentityTimeTag, AutoPayIdentity, IsMaster, Released) VALUES "
                                      "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        lesson.prepare(QStringLiteral(
            "INSERT INTO SnapshotClass (SID, CourseID, ClassID, InfoTimeTag, Type, Status, PrelectResult, "
            "StartTime, VodTimeTag, IdentityTimeTag, Identity, Released, IdentityConfirmed) VALUES (?, ?, ?, "
            "?, "
            "?, ?, ?, ?, ?, ?, ?, ?, 1)"));
    }

    void prepareUpdates()
    {
        // One row by its key, without a statement journal, as the engine writes it.
        course.prepare(
            QStringLiteral("UPDATE OR FAIL SnapshotCourse SET InfoTimeTag=?, Type=?, Status=?, Expired=?, "
                           "IdentityTimeTag=?, AutoPayIdentity=?, IsMaster=?, Released=? WHERE "
                           "CourseID=?"));
        lesson.prepare(QStringLiteral(
            "UPDATE OR FAIL SnapshotClass SET InfoTimeTag=?, Type=?, Status=?, PrelectResult=?, "
            "StartTime=?, VodTimeTag=?, IdentityTimeTag=?, Identity=?, Released=?, "
            "IdentityConfirmed=1 WHERE ClassID=?"));
    }

    // The stored row, read as the engine reads it before a write.
    static bool read(OrvSQLite::OrvSqlQuery& query, quint64 id)
    {
        query.bindAt(0, id);
        const bool ok = query.exec();
        quint64 sum = 0;
        for (int i = 0; query.hasRow() && i < query.columnCount(); ++i)
            sum += query.uint64Value(i);
        query.finish();
        return ok && sum != 1; // keeps the read
    }

    // Binds the values in order and runs the statement.
    static bool run(OrvSQLite::OrvSqlQuery& query, std::initializer_list<quint64> values)
    {
        int position = 0;
        for (quint64 value : values)
            query.bindAt(position++, value);
        return query.exec();
    }

    static quint64 bit(quint16 flags, int n) { return (flags >> n) & 1; }

    bool insertCourse(const GetDataSnapshotNewResponse::CourseFragment& c)
    {
        return run(course, {c.SID, c.CourseID, c.InfoTimeTag, c.Type, c.Status, bit(c.Flags, 13),
                            c.IdentityTimeTag, c.AutoPayIdentity, bit(c.Flags, 14), bit(c.Flags, 15)});
    }

    bool updateCourse(const GetDataSnapshotNewResponse::CourseFragment& c)
    {
        return run(course, {c.InfoTimeTag, c.Type, c.Status, bit(c.Flags, 13), c.IdentityTimeTag,
                            c.AutoPayIdentity, bit(c.Flags, 14), bit(c.Flags, 15), c.CourseID});
    }

    bool insertLesson(quint64 schoolId, quint64 courseId, const GetDataSnapshotNewResponse::ClassFragment& l)
    {
        return run(lesson, {schoolId, courseId, l.ClassID, l.InfoTimeTag, l.Type, l.Status, l.PrelectResult,
                            l.StartTime, l.VodTimeTag, l.IdentityTimeTag, l.Identity, bit(l.Flags, 15)});
    }

    bool updateLesson(const GetDataSnapshotNewResponse::ClassFragment& l)
    {
        return run(lesson, {l.InfoTimeTag, l.Type, l.Status, l.PrelectResult, l.StartTime, l.VodTimeTag,
                            l.IdentityTimeTag, l.Identity, bit(l.Flags, 15), l.ClassID});
    }

    OrvSQLite::OrvSqlQuery readCourse;
    OrvSQLite::OrvSqlQuery readLesson;
    OrvSQLite::OrvSqlQuery course;
    OrvSQLite::OrvSqlQuery lesson;
};

enum class RawWay
{
    // One transaction for everything, no reads.
    Raw,
    // One transaction per fragment and a read of each row before its write.
    Floor,
};

enum class RawWrite
{
    Insert,
    Update,
};

// The same rows written by SQLite alone into the store of the current folder; -1 on a failure.
qint64 timeRaw(const Fragments& fragments, RawWay way, RawWrite write)
{
    DataStore store;
    store.init(kUid);
    const DatabasePtr db = DataStore::getDatabase();
    RawStatements statements(db);
    if (write == RawWrite::Insert)
        statements.prepareInserts();
    else
        statements.prepareUpdates();
    OrvSQLite::OrvSqlQuery transaction(db);
    bool ok = true;

    QElapsedTimer clock;
    clock.start();
    if (way == RawWay::Raw)
        ok = transaction.transaction();
    for (const auto& fragment : fragments) {
        if (way == RawWay::Floor)
            ok = transaction.transaction() && ok;
        for (const auto& c : fragment) {
            if (way == RawWay::Floor)
                ok = RawStatements::read(statements.readCourse, c.CourseID) && ok;
            ok = (write == RawWrite::Insert ? statements.insertCourse(c) : statements.updateCourse(c)) && ok;
            for (const auto& l : c.ClassList) {
                if (way == RawWay::Floor)
                    ok = RawStatements::read(statements.readLesson, l.ClassID) && ok;
                ok = (write == RawWrite::Insert ? statements.insertLesson(c.SID, c.CourseID, l)
                                                : statements.updateLesson(l)) &&
                     ok;
            }
        }
        if (way == RawWay::Floor)
            ok = transaction.commit() && ok;
    }
    if (way == RawWay::Raw)
        ok = transaction.commit() && ok;
    const qint64 elapsed = clock.elapsed();
    if (!ok) {
        std::fprintf(stderr, "raw write failed: %s %s %s\n", qPrintable(statements.course.lastError()),
                     qPrintable(statements.lesson.lastError()), qPrintable(transaction.lastError()));
        return -1;
    }
    return elapsed;
}

int lessonRows()
{
    DataStore store;
    store.init(kUid);
    return StoreTest::row(QStringLiteral("select count(*) from SnapshotClass")).toInt();
}

// The same courses and lessons in a newer version: every time tag moved on, and a later
// snapshot time.
QJsonObject newerVersion(QJsonObject json)
{
    constexpr quint64 step = quint64(86400) << 24;
    const auto later = [](QJsonObject object, const char* key) {
        const QString name = QString::fromLatin1(key);
        if (object.contains(name))
            object.insert(name, QString::number(object.value(name).toString().toULongLong() + step));
        return object;
    };
    const auto laterIn = [&later](QJsonObject object, const char* group, const char* key) {
        const QString name = QString::fromLatin1(group);
        if (object.contains(name))
            object.insert(name, later(object.value(name).toObject(), key));
        return object;
    };
    QJsonArray courses;
    for (const QJsonValue& value : json.value(QStringLiteral("courses")).toArray())
        courses.append(laterIn(later(value.toObject(), "timeTag"), "standing", "identityTimeTag"));
    QJsonArray lessons;
    for (const QJsonValue& value : json.value(QStringLiteral("lessons")).toArray()) {
        lessons.append(laterIn(laterIn(later(value.toObject(), "timeTag"), "role", "identityTimeTag"),
                               "recording", "timeTag"));
    }
    json.insert(QStringLiteral("courses"), courses);
    json.insert(QStringLiteral("lessons"), lessons);
    return later(json, "snapshotTime");
}

Fragments fragmentsOf(const QJsonObject& json)
{
    SimulatedData data;
    QString error;
    if (!SimulatedData::fromJson(json, &data, &error))
        std::fprintf(stderr, "cannot build the data: %s\n", qPrintable(error));
    return data.snapshotMessages(0);
}

QJsonObject generated(int courses, int lessons)
{
    QJsonObject json = SimulatedData::generate(1, courses, lessons);
    json.insert(QStringLiteral("snapshotFragmentCourses"), 20);
    return json;
}

// The per-lesson lines of the snapshot: on by default, as a client has them, or turned off as
// QT_LOGGING_RULES would.
void perLessonLines(bool on)
{
    QLoggingCategory::setFilterRules(on ? QString() : QStringLiteral("courseengine.snapshot.info=false"));
}

struct Figures
{
    qint64 engine = -1;
    qint64 fragments = -1;
    qint64 followUps = -1;
    qint64 engineCpu = -1;
    qint64 raw = -1;
    qint64 floor = -1;
};

struct Scenario
{
    // Prepares the folder's file before the timed engine run; returns the data to sync.
    std::function<QJsonObject()> engineSetUp;
    // Prepares the folder's file before the timed raw runs.
    std::function<void()> rawSetUp;
    RawWrite write = RawWrite::Insert;
};

Figures measure(const Scenario& scenario, const Fragments& fragments, int runs, bool withFloor = true)
{
    QVector<qint64> engine, fragmentsStored, followUps, engineCpu, raw, floor;
    for (int run = 0; run < runs; ++run) {
        Folder folder;
        if (!folder.make())
            return {};
        EngineRun details;
        engine.append(timeEngineSync(scenario.engineSetUp(), int(fragments.size()), &details));
        fragmentsStored.append(details.fragmentsMs);
        followUps.append(details.fragmentsMs < 0 ? -1 : details.elapsedMs - details.fragmentsMs);
        engineCpu.append(details.threadCpuMs);
        for (RawWay way : {RawWay::Raw, RawWay::Floor}) {
            if (way == RawWay::Floor && !withFloor)
                continue;
            Folder rawFolder;
            if (!rawFolder.make())
                return {};
            if (scenario.rawSetUp)
                scenario.rawSetUp();
            (way == RawWay::Raw ? raw : floor).append(timeRaw(fragments, way, scenario.write));
        }
    }
    if (engine.contains(-1) || raw.contains(-1) || floor.contains(-1))
        return {};
    return {median(engine), median(fragmentsStored), median(followUps), median(engineCpu), median(raw),
            median(floor)};
}

void printFigures(const char* name, const Figures& f)
{
    std::printf(
        "%-34s engine %6lld ms (fragments %lld ms, follow-ups %lld ms, its thread %lld ms)   raw %6lld ms   "
        "floor %6lld ms   engine/raw %.2f   engine/floor %.2f   fragments/floor %.2f\n",
        name, static_cast<long long>(f.engine), static_cast<long long>(f.fragments),
        static_cast<long long>(f.followUps), static_cast<long long>(f.engineCpu),
        static_cast<long long>(f.raw), static_cast<long long>(f.floor), ratio(f.engine, f.raw),
        ratio(f.engine, f.floor), ratio(f.fragments, f.floor));
}

// Resident memory in kB: now (VmRSS) or the peak since the last reset (VmHWM).
long residentKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

enum class Delivery
{
    // Each message handed to the engine once it has stored the one before, as a connection
    // slower than the engine delivers them.
    OneAtATime,
    // Every message queued to the engine at once.
    AllAtOnce,
};

struct Memory
{
    // Added to the peak by the whole sync.
    long peakKb = -1;
    // Of it, what the core engine's state store holds at the end for the actions the engine
    // buffered (one for each new lesson), and how many.
    long bufferedKb = -1;
    int buffered = 0;
};

// What the engine adds to the process's peak resident memory during a whole sync: measured from
// the moment every fragment has been built and is held by the service, so that the messages
// themselves count as input, not as the engine's. Delivered all at once, every message is
// copied into its answer while the engine still works on the first.
Memory engineMemory(const QJsonObject& json, int fragments, Delivery delivery)
{
    Folder folder;
    if (!folder.make())
        return {};
    SimulatedService service;
    if (!service.loadJson(json))
        return {};
    // Nothing but the snapshot's messages is held back.
    service.removeAnswerer(QStringLiteral("ClassAheadTime"));
    service.install();
    CourseEngine* engine = startedEngine();
    requestWithMessagesHeld(service, engine, fragments);

    QEventLoop loop;
    QObject::connect(engine, &CourseEngine::signalSnapshotCompleted, &loop, &QEventLoop::quit);
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    malloc_trim(0);
    const long before = residentKb("VmRSS:");
    if (!resetPeak())
        return {};
    int released = 0;
    QObject context;
    if (delivery == Delivery::OneAtATime) {
        QObject::connect(
            engine, &CourseEngine::signalSnapshotReceived, &context,
            [&] {
                if (++released < fragments) {
                    service.releaseHeldPart(0);
                } else if (released == fragments) {
                    // The follow-ups the last fragment asks for are answered as they come.
                    service.setHoldAnswers(false);
                    service.releaseHeld();
                }
            },
            Qt::QueuedConnection);
        service.releaseHeldPart(0);
    } else {
        service.setHoldAnswers(false);
        service.releaseHeld();
    }
    loop.exec();
    const long peak = residentKb("VmHWM:");
    // What the buffered actions hold comes back once they go.
    StateStore* store = StateStore::instance();
    Memory memory;
    memory.buffered = store->pendingActionCount();
    malloc_trim(0);
    const long withActions = residentKb("VmRSS:");
    store->clearBufferedActions();
    malloc_trim(0);
    memory.bufferedKb = withActions - residentKb("VmRSS:");
    const bool completed = engine->isCourseSnapshotCompleted();
    CourseEngine::release();
    service.uninstall();
    memory.peakKb = completed ? peak - before : -1;
    return memory;
}

double megabytes(long kb)
{
    return double(kb) / 1024.0;
}

// The three starts of one data set: a fresh file, a file through init once, and every row stored
// and announced again newer. The data and its fragments must outlive them.
struct Starts
{
    Scenario first;
    Scenario second;
    Scenario resync;
};

Starts startsOf(const QJsonObject& json, const QJsonObject& newer, const Fragments& fragments)
{
    Starts starts;
    starts.first = {[&json] { return json; }, {}, RawWrite::Insert};
    starts.second = {[&json] {
                         startOnce();
                         return json;
                     },
                     [] {
                         startOnce();
                         startOnce();
                     },
                     RawWrite::Insert};
    starts.resync = {[&json, &newer, &fragments] {
                         timeEngineSync(json, int(fragments.size()));
                         return newer;
                     },
                     [&fragments] {
                         startOnce();
                         startOnce();
                         timeRaw(fragments, RawWay::Raw, RawWrite::Insert);
                     },
                     RawWrite::Update};
    return starts;
}

// The three starts of a larger data set, each beside its floor and its raw write, in the lines'
// shape of the others; false when a run failed.
bool printStartsAt(const QJsonObject& json, int runs, int lessons)
{
    const Fragments fragments = fragmentsOf(json);
    const QJsonObject newer = newerVersion(json);
    const Fragments newerFragments = fragmentsOf(newer);
    const Starts starts = startsOf(json, newer, fragments);
    const Figures first = measure(starts.first, fragments, runs);
    const Figures second = measure(starts.second, fragments, runs);
    const Figures resync = measure(starts.resync, newerFragments, runs);
    if (first.engine < 0 || second.engine < 0 || resync.engine < 0)
        return false;
    const QByteArray size = QByteArray::number(lessons);
    printFigures(QByteArray("first start, " + size + " lessons:").constData(), first);
    printFigures(QByteArray("second start, " + size + " lessons:").constData(), second);
    printFigures(QByteArray("re-sync, " + size + " lessons:").constData(), resync);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    BenchSetup setup;
    if (!setup.start(argc, argv, kUid))
        return 1;
    setup.logInfoToSink();
    const int runs = setup.runs;
    const QJsonObject& json = setup.json;
    const Fragments fragments = fragmentsOf(json);
    const QJsonObject newer = newerVersion(json);
    const Fragments newerFragments = fragmentsOf(newer);

    std::printf("snapshot of %d courses and %d lessons in %d fragments, median of %d runs\n", setup.courses,
                setup.lessons, int(fragments.size()), runs);

    // Checked once: the figures below mean nothing if the engine stores less.
    {
        Folder folder;
        if (!folder.make() || timeEngineSync(json, int(fragments.size())) < 0 ||
            lessonRows() != setup.lessons) {
            std::fprintf(stderr, "the engine did not store the snapshot\n");
            return 1;
        }
    }

    const Starts starts = startsOf(json, newer, fragments);
    const Scenario& first = starts.first;
    const Scenario& second = starts.second;
    const Scenario& resync = starts.resync;

    perLessonLines(true);
    if (argc > 4 && qstrcmp(argv[4], "memory") == 0) {
        const Memory oneAtATime = engineMemory(json, int(fragments.size()), Delivery::OneAtATime);
        const Memory allAtOnce = engineMemory(json, int(fragments.size()), Delivery::AllAtOnce);
        std::printf(
            "peak resident memory added, messages one at a time: %.1f MB, all queued at once: %.1f MB, "
            "of which the %d actions buffered in the state store %.1f MB\n",
            megabytes(oneAtATime.peakKb), megabytes(allAtOnce.peakKb), allAtOnce.buffered,
            megabytes(allAtOnce.bufferedKb));
        return oneAtATime.peakKb < 0 || allAtOnce.peakKb < 0 ? 1 : 0;
    }
    if (argc > 4) {
        const QByteArray only(argv[4]);
        const bool isResync = only == "resync";
        const Scenario* scenario = only == "first"    ? &first
                                   : only == "second" ? &second
                                   : isResync         ? &resync
                                                      : nullptr;
        if (!scenario) {
            std::fprintf(stderr, "no such scenario: %s\n", argv[4]);
            return 1;
        }
        const Figures f = measure(*scenario, isResync ? newerFragments : fragments, runs);
        printFigures(argv[4], f);
        return f.engine < 0 ? 1 : 0;
    }
    const Figures firstOn = measure(first, fragments, runs);
    const Figures secondOn = measure(second, fragments, runs);
    const Figures resyncOn = measure(resync, newerFragments, runs);
    perLessonLines(false);
    const Figures firstOff = measure(first, fragments, runs);
    perLessonLines(true);
    if (firstOn.engine < 0 || secondOn.engine < 0 || resyncOn.engine < 0 || firstOff.engine < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }

    std::printf("\nscaling (first start, %d lessons a course)\n", kLessonsPerCourse);
    std::printf("%9s %8s %10s %12s %10s %11s\n", "lessons", "courses", "engine ms", "us a lesson", "raw ms",
                "engine/raw");
    struct Scale
    {
        int lessons;
        double perLesson;
    };
    QVector<Scale> scales;
    QJsonObject largest;
    for (int lessons : {2000, 20000, 100000}) {
        const int courses = lessons / kLessonsPerCourse;
        const QJsonObject data = generated(courses, lessons);
        const Figures f =
            measure({[&] { return data; }, {}, RawWrite::Insert}, fragmentsOf(data), runs, false);
        if (f.engine < 0)
            return 1;
        const double perLesson = 1000.0 * double(f.engine) / lessons;
        scales.append({lessons, perLesson});
        std::printf("%9d %8d %10lld %12.1f %10lld %11.2f\n", lessons, courses,
                    static_cast<long long>(f.engine), perLesson, static_cast<long long>(f.raw),
                    ratio(f.engine, f.raw));
        largest = data;
    }
    const Fragments largestFragments = fragmentsOf(largest);
    const Memory memory = engineMemory(largest, int(largestFragments.size()), Delivery::OneAtATime);
    const Memory queuedMemory = engineMemory(largest, int(largestFragments.size()), Delivery::AllAtOnce);
    std::size_t messageBytes = 0;
    for (const auto& fragment : largestFragments) {
        for (const auto& c : fragment)
            messageBytes +=
                sizeof(c) + c.ClassList.size() * sizeof(GetDataSnapshotNewResponse::ClassFragment);
    }

    std::printf("\n");
    printFigures("first start, log lines on:", firstOn);
    printFigures("first start, per-lesson lines off:", firstOff);
    printFigures("second start, log lines on:", secondOn);
    std::printf("%-34s engine %6lld ms (fragments %lld ms, follow-ups %lld ms, its thread %lld ms)   raw "
                "update %lld ms   floor update %lld ms   engine/raw insert %.2f   engine/raw update %.2f   "
                "engine/floor %.2f   fragments/floor %.2f\n",
                "re-sync, every row newer:", static_cast<long long>(resyncOn.engine),
                static_cast<long long>(resyncOn.fragments), static_cast<long long>(resyncOn.followUps),
                static_cast<long long>(resyncOn.engineCpu), static_cast<long long>(resyncOn.raw),
                static_cast<long long>(resyncOn.floor), ratio(resyncOn.engine, firstOn.raw),
                ratio(resyncOn.engine, resyncOn.raw), ratio(resyncOn.engine, resyncOn.floor),
                ratio(resyncOn.fragments, resyncOn.floor));
    std::printf("time a lesson at 100000 / at 20000 lessons: %.2f\n",
                scales.size() == 3 ? scales.at(2).perLesson / scales.at(1).perLesson : 0.0);
    std::printf(
        "peak resident memory added during the 100000-lesson snapshot, messages one at a time: %.1f MB\n",
        megabytes(memory.peakKb));
    std::printf(
        "the same with every message queued at once: %.1f MB, of which the copies of the messages %.1f "
        "MB and the %d actions buffered in the state store %.1f MB\n",
        megabytes(queuedMemory.peakKb), double(messageBytes) / (1024.0 * 1024.0), queuedMemory.buffered,
        megabytes(queuedMemory.bufferedKb));
    std::printf("ratio engine / raw (first start): %.2f\n", ratio(firstOn.engine, firstOn.raw));
    // The same starts at the largest size, each against its own floor.
    return printStartsAt(largest, runs, 100000) ? 0 : 1;
}
