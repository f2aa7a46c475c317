// The classroom counts' batch in one run: how long one tick of the batch holds the engine's
// thread while it hands its count requests to the delay pool, and how far apart the pool sends
// them, each as a ratio to the pool's delay of 100 ms.
//
//   bench_classroomcounts [ticks]      (default 3 ticks of 10 lessons each)

#include <CourseEngineImpl.h>

#include "CourseEngineTestAccess.h"
#include "EngineTestSupport.h"
#include "RecordingTransport.h"
#include "StoreTestSupport.h"

#include <ORVServerProxy/ServerProxy.h>
#include <OrvCoreEngine/CoreEngine.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace OrvEngine;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint64 kCourse = 7001;
constexpr int kPerTick = 10;
constexpr double kDelayMs = 100.0;
constexpr int kTimeoutMs = 60000;

// Runs this thread's events until count requests were sent, or the timeout.
bool waitForRequests(const RecordingTransport& transport, int count)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (int(transport.sendTimes().size()) >= count || clock.hasExpired(kTimeoutMs))
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    return int(transport.sendTimes().size()) >= count;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    std::unique_ptr<QTemporaryDir> dir;
    if (!StoreTest::useFreshFolder(dir)) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    EngineTest::logWarningsOnly();
    CoreEngine core;
    core.setMyUid(kUid);
    const auto transport = std::make_shared<RecordingTransport>();
    ServerProxy::setTransport(transport);

    CourseEngineImpl* engine = EngineTest::engine();
    engine->init(kUid);
    EngineTest::drainEngineThread();
    CourseEngineTestAccess::stopClassroomBatchTimer(engine);
    for (int i = 0; i < ticks * kPerTick; ++i)
        CourseEngineTestAccess::enqueueClassroomCountRequest(engine, kSchool, kCourse, 900001 + quint64(i));

    // The ticks follow each other at once, so the pool still sleeps on earlier requests while a
    // later tick hands it more: a tick that waited for the pool would show here.
    std::vector<qint64> tickNs;
    for (int tick = 0; tick < ticks; ++tick) {
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(engine, "processBatch", Qt::BlockingQueuedConnection);
        tickNs.push_back(clock.nsecsElapsed());
    }
    const bool sent = waitForRequests(*transport, ticks * kPerTick);
    CourseEngine::release();
    ServerProxy::setTransport(nullptr);
    if (!sent) {
        std::fprintf(stderr, "only %d of %d requests were sent\n", int(transport->sendTimes().size()),
                     ticks * kPerTick);
        return 1;
    }

    const std::vector<qint64> times = transport->sendTimes();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(double(times[i] - times[i - 1]) / 1e6 / kDelayMs);
    const double longestTick = double(*std::max_element(tickNs.cbegin(), tickNs.cend())) / 1e6 / kDelayMs;
    double mean = 0;
    for (double gap : gaps)
        mean += gap;
    mean /= double(gaps.size());

    std::printf("%d ticks of %d count requests, delay %.0f ms\n", ticks, kPerTick, kDelayMs);
    std::printf("longest tick on the engine's thread / delay: %.3f\n", longestTick);
    std::printf("gap between sends / delay: min %.2f, mean %.2f, max %.2f\n",
                *std::min_element(gaps.cbegin(), gaps.cend()), mean,
                *std::max_element(gaps.cbegin(), gaps.cend()));
    // Each request leaves one delay after the one before it, and a tick never waits for the pool.
    const bool ok = *std::min_element(gaps.cbegin(), gaps.cend()) >= 0.95 && longestTick < 0.5;
    return ok ? 0 : 1;
}
