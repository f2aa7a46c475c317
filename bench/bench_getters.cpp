// Times the engine's cached getters (getSnapshotLesson, getSnapshotCourse, getCourseName) once
// every record is cached, beside a bare QHash lookup of the same records under a read lock, from
// one thread and from eight at once, in one run; each figure is the median of several runs.
//
//   bench_getters [courses] [lessons] [runs]      (default 200 courses, 20000 lessons, 5 runs)

#include <CourseEngineImpl.h>

#include "BenchSetup.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace OrvEngine;

namespace {

constexpr quint64 kUid = 10001;
constexpr int kTimeoutMs = 600000;
constexpr int kLookupsPerThread = 1000000;

// Threads that stay for the whole run, so that each opens its connection to the store once.
class Threads
{
public:
    explicit Threads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, i] { work(i); });
    }

    ~Threads()
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    int count() const { return int(m_threads.size()); }

    // Runs job(index) on every thread, all let go at the same moment; returns the longest time a
    // thread took, in nanoseconds.
    qint64 run(const std::function<void(int)>& job)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        m_job = job;
        m_ready = 0;
        m_done = 0;
        m_longest = 0;
        m_go = false;
        ++m_generation;
        m_wake.notify_all();
        m_wake.wait(locker, [this] { return m_ready == count(); });
        m_go = true;
        m_wake.notify_all();
        m_wake.wait(locker, [this] { return m_done == count(); });
        return m_longest;
    }

private:
    void work(int index)
    {
        quint64 seen = 0;
        for (;;) {
            std::function<void(int)> job;
            {
                std::unique_lock<std::mutex> locker(m_mutex);
                m_wake.wait(locker, [&] { return m_stopping || m_generation != seen; });
                if (m_stopping)
                    return;
                seen = m_generation;
                job = m_job;
                ++m_ready;
                m_wake.notify_all();
                m_wake.wait(locker, [this] { return m_go; });
            }
            QElapsedTimer clock;
            clock.start();
            job(index);
            const qint64 elapsed = clock.nsecsElapsed();
            std::lock_guard<std::mutex> locker(m_mutex);
            m_longest = std::max(m_longest, elapsed);
            ++m_done;
            m_wake.notify_all();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<void(int)> m_job;
    quint64 m_generation = 0;
    int m_ready = 0;
    int m_done = 0;
    bool m_go = false;
    bool m_stopping = false;
    qint64 m_longest = 0;
};

// The same records in a bare hash under a read lock, the floor of any cached lookup.
template <typename V>
struct BareCache
{
    QReadWriteLock lock;
    QHash<quint64, V> hash;

    V value(quint64 key)
    {
        QReadLocker locker(&lock);
        return hash.value(key);
    }
};

std::atomic<quint64> g_sink{0};

bool found(const QString& value)
{
    return !value.isEmpty();
}

template <typename V>
bool found(const QSharedPointer<V>& value)
{
    return !value.isNull();
}

// The time of one run of lookups on every thread at once, each thread walking the keys from its
// own place; nanoseconds a lookup.
template <typename Lookup>
double timeLookups(Threads& threads, const QVector<quint64>& keys, Lookup lookup)
{
    const qint64 time = threads.run([&](int index) {
        quint64 hits = 0;
        int position = (index * 7919) % keys.size();
        for (int i = 0; i < kLookupsPerThread; ++i) {
            hits += found(lookup(keys.at(position))) ? 1 : 0;
            if (++position == keys.size())
                position = 0;
        }
        g_sink += hits;
    });
    return double(time) / kLookupsPerThread;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The getter's figure beside the bare hash's, from one and from eight threads: runs of the two
// taken in turn, so that both meet the same load of the machine, the first of each not counted.
template <typename V, typename Getter>
void compare(const char* name, QVector<Threads*> threadSets, const QVector<quint64>& keys, int runs,
             Getter getter)
{
    BareCache<V> bare;
    for (quint64 key : keys)
        bare.hash.insert(key, getter(key));
    const auto fromHash = [&bare](quint64 key) { return bare.value(key); };
    for (Threads* threads : threadSets) {
        // Each thread's first call opens its connection; that is not a lookup.
        threads->run([&](int) { getter(keys.first()); });
        QVector<double> engine;
        QVector<double> hash;
        for (int run = 0; run <= runs; ++run) {
            const double e = timeLookups(*threads, keys, getter);
            const double h = timeLookups(*threads, keys, fromHash);
            if (run > 0) {
                engine.append(e);
                hash.append(h);
            }
        }
        const double e = median(engine);
        const double h = median(hash);
        std::printf("%-18s %d thread%s  getter %7.1f ns   bare hash %7.1f ns   getter/hash %.2f\n", name,
                    threads->count(), threads->count() == 1 ? " " : "s", e, h, h > 0 ? e / h : 0.0);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    BenchSetup setup;
    SimulatedService service;
    if (!setup.start(argc, argv, kUid) || !service.loadJson(setup.json)) {
        std::fprintf(stderr, "cannot load the data: %s\n", qPrintable(service.lastError()));
        return 1;
    }
    const int runs = setup.runs;
    service.install();
    CourseEngine* engine = CourseEngine::instance();
    engine->init(kUid);
    EngineTest::drainEngineThread();
    const int fragments = int(service.data().snapshotMessages(0).size());
    if (!EngineTest::syncSnapshot(fragments, kTimeoutMs).completed) {
        std::fprintf(stderr, "the snapshot did not complete\n");
        return 1;
    }
    // The names come with the batch of course names, which the snapshot leaves to its follow-ups;
    // nothing has read them yet, so no cache holds them.
    if (!StoreTest::run(DataStore::getDatabase(),
                        QStringLiteral("update SnapshotCourse set CourseName='Course ' || CourseID"))) {
        return 1;
    }

    QVector<quint64> lessonIds;
    for (const SimulatedData::Lesson& lesson : service.data().lessons)
        lessonIds.append(lesson.info.getCID());
    QVector<quint64> courseIds;
    for (const SimulatedData::Course& course : service.data().courses)
        courseIds.append(course.info.CourseID);

    Threads one(1);
    Threads eight(8);
    std::printf("cached getters over %d courses and %d lessons, %d lookups a thread, median of %d runs\n",
                int(courseIds.size()), int(lessonIds.size()), kLookupsPerThread, runs);
    compare<QSharedPointer<SnapshotLesson>>("getSnapshotLesson", {&one, &eight}, lessonIds, runs,
                                            [engine](quint64 id) { return engine->getSnapshotLesson(id); });
    compare<QSharedPointer<SnapshotCourse>>("getSnapshotCourse", {&one, &eight}, courseIds, runs,
                                            [engine](quint64 id) { return engine->getSnapshotCourse(id); });
    compare<QString>("getCourseName", {&one, &eight}, courseIds, runs,
                     [engine](quint64 id) { return engine->getCourseName(id); });

    CourseEngine::release();
    service.uninstall();
    return g_sink.load() > 0 ? 0 : 1;
}
