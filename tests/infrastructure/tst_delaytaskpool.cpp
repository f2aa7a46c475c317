/*
 * Runs TP::DelayTaskPool with one worker thread, or with a thread count of zero, and checks it
 * through the futures that commit() returns and the values that the tasks leave behind. Tasks run
 * on the pool's side while the test waits, so shared results are atomics or sit behind a mutex.
 * The shutdown tests rely on a task that is dropped unrun ending its future with
 * std::future_error.
 */
#include <OrvUtils/TaskPool.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

class tst_DelayTaskPool : public QObject
{
    Q_OBJECT

private slots:
    void tasksQueuedTogetherRunOneDelayApartInOrder();
    void zeroThreadsStillRunsTasksOneAtATime();
    void commitAfterShutdownRunsNothing();
    void throwingTaskKeepsWorkerServing();
    void shutdownFinishesTheRunningTaskAndDropsTheQueued();
};

void tst_DelayTaskPool::tasksQueuedTogetherRunOneDelayApartInOrder()
{
    TP::DelayTaskPool pool(1);
    QMutex mutex;
    QVector<QPair<int, qint64>> starts;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i) {
        pool.commit(100, [&, i] {
            QMutexLocker locker(&mutex);
            starts.append({i, clock.elapsed()});
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            // The lambda is evaluated afresh on each poll, and the lock is released in between so
            // that the worker can append.
            QMutexLocker l(&mutex);
            return starts.size();
        }(),
        3, 10000);
    QMutexLocker locker(&mutex);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(starts.at(i).first, i);
        // At least the accumulated delays: each counts from when the worker takes the task.
        QVERIFY2(starts.at(i).second >= 100 * (i + 1) - 5, qPrintable(QString::number(starts.at(i).second)));
    }
}

void tst_DelayTaskPool::zeroThreadsStillRunsTasksOneAtATime()
{
    TP::DelayTaskPool pool(0);
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) {
        pool.commit(0, [&] {
            // fetch_add() returns the count before the increment, so anything but 0 means that
            // another task is still inside its sleep.
            if (running.fetch_add(1) != 0)
                ++overlaps;
            QThread::msleep(20);
            running.fetch_sub(1);
            ++done;
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(done.load(), 4, 10000);
    QCOMPARE(overlaps.load(), 0);
}

void tst_DelayTaskPool::commitAfterShutdownRunsNothing()
{
    TP::DelayTaskPool pool(1);
    pool.shutdown();
    std::atomic<bool> ran{false};
    QTest::ignoreMessage(QtInfoMsg, "task pool is stoped");
    // The future is valid although the task is refused, so get() below throws instead of blocking.
    auto future = pool.commit(0, [&] { ran = true; });
    QVERIFY(!ran);
    QVERIFY_EXCEPTION_THROWN(future.get(), std::future_error);
}

void tst_DelayTaskPool::throwingTaskKeepsWorkerServing()
{
    TP::DelayTaskPool pool(1);
    // The exception ends up in this task's future. The next commit needs the same single worker,
    // so its result shows that the worker survived.
    auto failing = pool.commit(0, [] { throw std::runtime_error("task failed"); });
    auto value = pool.commit(
        0, [](int a, int b) { return a + b; }, 2, 3);
    QVERIFY_EXCEPTION_THROWN(failing.get(), std::runtime_error);
    QCOMPARE(value.get(), 5);
}

void tst_DelayTaskPool::shutdownFinishesTheRunningTaskAndDropsTheQueued()
{
    auto pool = std::make_unique<TP::DelayTaskPool>(1);
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto running = pool->commit(0, [&started, released] {
        started.set_value();
        released.wait();
    });
    std::atomic<bool> queuedRan{false};
    auto queued = pool->commit(0, [&queuedRan] { queuedRan = true; });
    // Shutdown may start only once the worker has taken the first task; otherwise that task could
    // be dropped as well and its promise never set.
    started.get_future().wait();

    // Stopped while the task runs; the join waits for it.
    std::thread stopper([&pool] { pool->shutdown(); });
    // A commit is refused, and its future settled at once, only once the stop flag is set; those
    // accepted before queue behind the running task and never run either.
    QTest::ignoreMessage(QtInfoMsg, "task pool is stoped");
    QTRY_VERIFY_WITH_TIMEOUT(
        pool->commit(0, [] {}).wait_for(std::chrono::seconds(0)) == std::future_status::ready, 10000);
    // Released only after the stop flag is known to be set, or the worker could go on to the
    // queued task. It must also precede the join, because shutdown() waits for this task.
    release.set_value();
    stopper.join();
    running.get();
    QVERIFY(!queuedRan);
    pool.reset();
    QVERIFY_EXCEPTION_THROWN(queued.get(), std::future_error);
}

QTEST_MAIN(tst_DelayTaskPool)
#include "tst_delaytaskpool.moc"
