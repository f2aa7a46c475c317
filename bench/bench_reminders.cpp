// Times the scheduler's reload of every lesson of its window (initLessons, on the engine's thread,
// with the engine as its lesson context and its receivers), beside the store's read of the same
// lessons, with the per-lesson lines of the reminders off and on, and with the lines off and a
// client's queued receivers on the engine's reminder signals, in one run; each figure is the
// median of several runs.
//
//   bench_reminders [lessons] [runs] [off|on|client]
//                      (default 10000 lessons, 5 runs; a case named last runs alone, as a
//                       profile wants it)
//
// The lessons come from a whole snapshot of generated data moved into the window: one in ten
// under way, the others scheduled and spread from a minute ahead to the window's end. The server
// clock stands still, so every run reloads the same lessons and none of their events comes due.

#include <CourseEngineImpl.h>
#include <DataStore.h>
#include <eventmanager.h>

#include "BenchSetup.h"
#include "CourseEngineTestAccess.h"
#include "EngineTestSupport.h"
#include "EventManagerTestAccess.h"
#include "SimulatedService.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace OrvEngine;

namespace {

constexpr quint64 kUid = 10001;
constexpr int kTimeoutMs = 600000;
constexpr int kLessonsPerCourse = 50;
// The scheduler's window: the lessons of the next two days.
constexpr qint64 kWindow = 172800;

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1.0 : values.at(values.size() / 2);
}

// The generated lessons moved into the window of now: every tenth under way, since up to two
// hours, the others scheduled, a later id later.
QJsonObject inTheWindow(QJsonObject json, qint64 now)
{
    QJsonArray lessons = json.value(QStringLiteral("lessons")).toArray();
    const qint64 count = lessons.size();
    const qint64 span = kWindow - 120;
    for (int l = 0; l < count; ++l) {
        QJsonObject lesson = lessons.at(l).toObject();
        const bool underWay = l % 10 == 0;
        lesson.insert(QStringLiteral("prelectResult"), underWay ? 2 : 1);
        lesson.insert(QStringLiteral("startTime"),
                      underWay ? now - 60 - (l * 7) % 7200 : now + 60 + qint64(l) * span / count);
        lessons.replace(l, lesson);
    }
    json.insert(QStringLiteral("lessons"), lessons);
    return json;
}

// Runs work on the engine's thread and gives the time it took there, in milliseconds.
template <typename Work>
double onEngineThread(CourseEngineImpl* engine, Work work)
{
    qint64 nsecs = 0;
    QMetaObject::invokeMethod(
        engine,
        [&] {
            QElapsedTimer clock;
            clock.start();
            work();
            nsecs = clock.nsecsElapsed();
        },
        Qt::BlockingQueuedConnection);
    return double(nsecs) / 1e6;
}

int storedWindowLessons(CourseEngineImpl* engine)
{
    int count = 0;
    onEngineThread(engine, [&] { count = engine->dataStore()->getEventLessons(kWindow).size(); });
    return count;
}

// What the client receives, queued to its thread as its own connections to the engine are.
struct ClientReceiver : QObject
{
    int received = 0;

    explicit ClientReceiver(CourseEngine* engine)
    {
        for (auto signal : {&CourseEngine::signalLessonTicTac, &CourseEngine::signalLessonBeforeRemind,
                            &CourseEngine::signalLessonOneHour, &CourseEngine::signalLessonPrepare,
                            &CourseEngine::signalLessonStart}) {
            connect(engine, signal, this, [this](qulonglong, qulonglong, qulonglong) { ++received; });
        }
    }
};

// Everything queued back to this thread and every answer the reload's requests got, handled
// before the next run.
void settle(SimulatedService& service)
{
    QCoreApplication::processEvents();
    service.waitUntilDelivered();
    EngineTest::drainEngineThread();
    QCoreApplication::processEvents();
}

// One reload's reminders in their order and the events it left, as a digest, so that runs of two
// builds can be compared: the same digest, the same reload.
void printWhatAReloadDoes(CourseEngineImpl* engine, qint64 now)
{
    EventManager* manager = engine->eventManager();
    QByteArray reminders;
    QObject recorder;
    const auto record = [&](const char* name) {
        return [&reminders, name](qulonglong schoolId, qulonglong courseId, qulonglong lessonId) {
            reminders += QByteArray(name) + ' ' + QByteArray::number(schoolId) + ' ' +
                         QByteArray::number(courseId) + ' ' + QByteArray::number(lessonId) + '\n';
        };
    };
    // Direct: the reminders are read once the blocking call below has returned.
    QObject::connect(manager, &EventManager::signalLessonTicTac, &recorder, record("TicTac"),
                     Qt::DirectConnection);
    QObject::connect(manager, &EventManager::signalLessonBeforeRemind, &recorder, record("BeforeRemind"),
                     Qt::DirectConnection);
    QObject::connect(manager, &EventManager::signalLessonOneHour, &recorder, record("OneHour"),
                     Qt::DirectConnection);
    QObject::connect(manager, &EventManager::signalLessonPrepare, &recorder, record("Prepare"),
                     Qt::DirectConnection);
    QObject::connect(manager, &EventManager::signalLessonStart, &recorder, record("Start"),
                     Qt::DirectConnection);
    onEngineThread(engine, [manager] { manager->initLessons(); });

    const QByteArray events = EventManagerTestAccess::readEvents(manager, [now](const auto& all) {
        QByteArray text;
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            text += QByteArray::number(it->type) + '@' + QByteArray::number(it.key() - now) + ':' +
                    QByteArray::number(it->lesson->lessonId) + '\n';
        }
        return text;
    });
    const auto digest = [](const QByteArray& text) {
        return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().left(12);
    };
    std::printf("one reload: %d reminders (%d BeforeRemind, %d OneHour, %d Prepare, %d Start), %d events; "
                "digest of the reminders %s, of the events %s\n",
                int(reminders.count('\n')), int(reminders.count("BeforeRemind ")),
                int(reminders.count("OneHour ")), int(reminders.count("Prepare ")),
                int(reminders.count("Start ")), int(events.count('\n')), digest(reminders).constData(),
                digest(events).constData());
}

struct Figures
{
    double scheduler = -1.0;
    double read = -1.0;
};

// The read and the reload taken in turn, so that both meet the same load of the machine. The read
// is timed at its best: the one before it, not timed, gathered the memory the reload left free
// and filled what a first read fills.
Figures measure(CourseEngineImpl* engine, SimulatedService& service, int runs)
{
    EventManager* manager = engine->eventManager();
    DataStore* store = engine->dataStore();
    QVector<double> scheduler;
    QVector<double> read;
    for (int run = 0; run < runs; ++run) {
        int lessons = 0;
        const auto readLessons = [&] { lessons = store->getEventLessons(kWindow).size(); };
        onEngineThread(engine, readLessons);
        read.append(onEngineThread(engine, readLessons));
        settle(service);
        scheduler.append(onEngineThread(engine, [manager] { manager->initLessons(); }));
        settle(service);
        if (lessons == 0)
            return {};
    }
    return {median(scheduler), median(read)};
}

void printFigures(int lessons, const char* lines, const Figures& f)
{
    std::printf(
        "reload of %d lessons, lines %s: scheduler %.1f ms   store read %.1f ms   scheduler/read %.2f\n",
        lessons, lines, f.scheduler, f.read, f.read > 0 ? f.scheduler / f.read : 0.0);
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QByteArray lessons = argc > 1 ? QByteArray(argv[1]) : QByteArray("10000");
    QByteArray runs = argc > 2 ? QByteArray(argv[2]) : QByteArray("5");
    QByteArray courses = QByteArray::number(std::max(1, lessons.toInt() / kLessonsPerCourse));
    char* setupArguments[] = {argv[0], courses.data(), lessons.data(), runs.data()};
    BenchSetup setup;
    if (!setup.start(4, setupArguments, kUid))
        return 1;
    setup.logInfoToSink();

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    setup.core.setServerTime(now);
    setup.core.setClockRate(0);
    SimulatedService service;
    if (!service.loadJson(inTheWindow(setup.json, now))) {
        std::fprintf(stderr, "cannot load the data: %s\n", qPrintable(service.lastError()));
        return 1;
    }
    service.install();
    auto* engine = EngineTest::engine();
    engine->init(kUid);
    EngineTest::drainEngineThread();
    // The sync's own lines are not what is timed here.
    QLoggingCategory::setFilterRules(QStringLiteral("courseengine.*.info=false"));
    const int fragments = int(service.data().snapshotMessages(0).size());
    if (!EngineTest::syncSnapshot(fragments, kTimeoutMs).completed) {
        std::fprintf(stderr, "the snapshot did not complete\n");
        return 1;
    }
    QElapsedTimer waited;
    waited.start();
    while (CourseEngineTestAccess::isSettling(engine) && !waited.hasExpired(kTimeoutMs))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    settle(service);
    const int stored = storedWindowLessons(engine);
    if (stored != setup.lessons) {
        std::fprintf(stderr, "the store holds %d lessons of the window, not %d\n", stored, setup.lessons);
        return 1;
    }

    std::printf("the scheduler's reload of %d lessons (%d courses), median of %d runs\n", setup.lessons,
                setup.courses, setup.runs);
    printWhatAReloadDoes(engine, now);
    settle(service);

    struct Case
    {
        const char* name;
        const char* lines;
        const char* rules;
        bool client;
    };
    const Case cases[] = {
        {"off", "off", "courseengine.reminders.info=false", false},
        {"on", "on", "", false},
        {"client", "off, a client's queued receivers", "courseengine.reminders.info=false", true},
    };
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    for (const Case& c : cases) {
        if (!only.isEmpty() && only != c.name)
            continue;
        std::unique_ptr<ClientReceiver> client;
        if (c.client)
            client = std::make_unique<ClientReceiver>(engine);
        QLoggingCategory::setFilterRules(QString::fromLatin1(c.rules));
        const Figures f = measure(engine, service, setup.runs);
        if (f.scheduler < 0 || (client && client->received == 0)) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        printFigures(setup.lessons, c.lines, f);
    }

    CourseEngine::release();
    service.uninstall();
    return 0;
}
