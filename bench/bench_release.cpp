// Times CourseEngine::release() while a large snapshot is being stored, with the rest of its
// fragments queued to the engine's thread, beside release() of an idle engine and a whole sync of
// the same data, in one run; then checks that a later start completes the snapshot.
//
//   bench_release [courses] [lessons]      (default 200 courses, 20000 lessons)

#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "BenchSetup.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

using namespace OrvEngine;

namespace {

constexpr quint64 kUid = 10001;
constexpr int kTimeoutMs = 600000;
constexpr qint64 kBudgetMs = 200;

qint64 timeRelease()
{
    QElapsedTimer clock;
    clock.start();
    CourseEngine::release();
    return clock.elapsed();
}

// An engine whose store is open, as the client has it before it asks for a snapshot.
CourseEngine* startedEngine()
{
    CourseEngine* engine = CourseEngine::instance();
    engine->init(kUid);
    EngineTest::drainEngineThread();
    return engine;
}

// Released as soon as the first fragment is stored, the others waiting in the engine's queue;
// -1 when none arrived.
qint64 releaseUnderLoad()
{
    CourseEngine* engine = startedEngine();
    qint64 releaseMs = -1;
    QEventLoop loop;
    QObject context;
    QObject::connect(
        engine, &CourseEngine::signalSnapshotReceived, &context,
        [&] {
            if (releaseMs < 0) {
                releaseMs = timeRelease();
                loop.quit();
            }
        },
        Qt::QueuedConnection);
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    engine->request();
    loop.exec();
    return releaseMs;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    BenchSetup setup;
    if (!setup.start(argc, argv, kUid))
        return 1;
    const int courses = setup.courses;
    const int lessons = setup.lessons;

    SimulatedService service;
    if (!service.loadJson(setup.json)) {
        std::fprintf(stderr, "cannot load the data: %s\n", qPrintable(service.lastError()));
        return 1;
    }
    service.install();
    const SimulatedData data = service.data();
    const int fragments = int(data.snapshotMessages(0).size());

    startedEngine();
    const qint64 idleMs = timeRelease();

    const qint64 loadedMs = releaseUnderLoad();
    if (loadedMs < 0) {
        std::fprintf(stderr, "no fragment arrived\n");
        return 1;
    }
    const quint64 leftTime = [] {
        DataStore store;
        store.init(kUid);
        return store.getSnapTime();
    }();

    // The later start asks from the old time and stores everything.
    startedEngine();
    QElapsedTimer clock;
    clock.start();
    const EngineTest::SyncOutcome later = EngineTest::syncSnapshot(fragments, kTimeoutMs);
    const qint64 syncMs = clock.elapsed();
    CourseEngine::release();
    const QString lessonRows = [] {
        DataStore store;
        store.init(kUid);
        return StoreTest::row(QStringLiteral("select count(*) from SnapshotClass"));
    }();

    std::printf("snapshot of %d courses and %d lessons in %d fragments\n", courses, lessons, fragments);
    std::printf("release() with %d fragments queued:      %lld ms (budget %lld ms)\n", fragments - 1,
                static_cast<long long>(loadedMs), static_cast<long long>(kBudgetMs));
    std::printf("release() of an idle engine:             %lld ms\n", static_cast<long long>(idleMs));
    std::printf("whole sync, request() to completion:     %lld ms\n", static_cast<long long>(syncMs));
    std::printf("ratio release under load / whole sync:   %.2f\n",
                syncMs > 0 ? double(loadedMs) / double(syncMs) : 0.0);
    std::printf("snapshot time left by the released engine: %s\n",
                leftTime == 0 ? "none (asked again)" : "saved");
    std::printf("later start: %s, %s of %d lessons stored\n", later.completed ? "completed" : "NOT completed",
                qPrintable(lessonRows), lessons);
    const bool ok = later.completed && lessonRows.toInt() == lessons && loadedMs <= kBudgetMs;
    return ok ? 0 : 1;
}
