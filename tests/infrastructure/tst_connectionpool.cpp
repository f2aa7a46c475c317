#include <OrvUtils/ConnectionPool.h>

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Connection
{
    int index = 0;
    std::thread::id openedOn;
};

// Counts what the pool opens and closes, and where it closes it.
class CountingFactory : public CP::ConnectionFactory<Connection>
{
public:
    std::shared_ptr<Connection> create(int index) override
    {
        std::lock_guard<std::mutex> locker(mutex);
        ++created;
        if (failNext) {
            failNext = false;
            return nullptr;
        }
        return std::make_shared<Connection>(Connection{index, std::this_thread::get_id()});
    }
    void destroy(std::shared_ptr<Connection> connection) override
    {
        std::lock_guard<std::mutex> locker(mutex);
        ++destroyed;
        if (connection->openedOn != std::this_thread::get_id())
            ++destroyedElsewhere;
    }

    std::mutex mutex;
    int created = 0;
    int destroyed = 0;
    int destroyedElsewhere = 0;
    bool failNext = false;
};

// Holds a thread until released, so that several threads hold connections at once.
class Gate
{
public:
    void wait()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        m_open.wait(locker, [this] { return m_isOpen; });
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_isOpen = true;
        }
        m_open.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_open;
    bool m_isOpen = false;
};

} // namespace

class tst_ConnectionPool : public QObject
{
    Q_OBJECT

private slots:
    void eachThreadKeepsItsOwnConnection();
    void finishedThreadClosesItsConnectionOnItsOwnThread();
    void newThreadNeverTakesOverAFinishedOne();
    void failedOpenIsNotRetriedOnThatThread();
    void poolGoingClosesEveryConnection();
    void threadClosesItsConnectionEarly();
};

void tst_ConnectionPool::eachThreadKeepsItsOwnConnection()
{
    auto factory = std::make_shared<CountingFactory>();
    CP::ConnectionPool<Connection> pool(factory);
    const std::shared_ptr<Connection> mine = pool.get();
    QVERIFY(mine);
    QCOMPARE(pool.get(), mine);

    std::shared_ptr<Connection> theirs;
    std::thread other([&] { theirs = pool.get(); });
    other.join();
    QVERIFY(theirs);
    QVERIFY(theirs != mine);
    QCOMPARE(factory->created, 2);
}

void tst_ConnectionPool::finishedThreadClosesItsConnectionOnItsOwnThread()
{
    auto factory = std::make_shared<CountingFactory>();
    CP::ConnectionPool<Connection> pool(factory);
    pool.get();
    std::thread other([&] { pool.get(); });
    other.join();

    QCOMPARE(pool.size(), std::size_t(1));
    QCOMPARE(factory->destroyed, 1);
    QCOMPARE(factory->destroyedElsewhere, 0);
}

void tst_ConnectionPool::newThreadNeverTakesOverAFinishedOne()
{
    auto factory = std::make_shared<CountingFactory>();
    CP::ConnectionPool<Connection> pool(factory);
    // One after another, so that the system may hand the second thread the first one's id.
    int takenOver = 0;
    for (int i = 0; i < 20; ++i) {
        std::thread worker([&] { takenOver += pool.get()->openedOn != std::this_thread::get_id(); });
        worker.join();
    }
    QCOMPARE(takenOver, 0);
    QCOMPARE(factory->created, 20);
    QCOMPARE(factory->destroyed, 20);
    QCOMPARE(pool.size(), std::size_t(0));
}

void tst_ConnectionPool::failedOpenIsNotRetriedOnThatThread()
{
    auto factory = std::make_shared<CountingFactory>();
    CP::ConnectionPool<Connection> pool(factory);
    factory->failNext = true;
    QVERIFY(!pool.get());
    QVERIFY(!pool.get());
    QCOMPARE(factory->created, 1);

    std::shared_ptr<Connection> theirs;
    std::thread other([&] { theirs = pool.get(); });
    other.join();
    QVERIFY(theirs);
}

void tst_ConnectionPool::poolGoingClosesEveryConnection()
{
    auto factory = std::make_shared<CountingFactory>();
    auto pool = std::make_unique<CP::ConnectionPool<Connection>>(factory);
    constexpr int kThreads = 8;
    Gate opened;
    Gate poolGone;
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            pool->get();
            if (++holding == kThreads)
                opened.open();
            // The thread ends after its pool: its end finds nothing left to close.
            poolGone.wait();
        });
    }
    opened.wait();
    QCOMPARE(pool->size(), std::size_t(kThreads));
    pool.reset();
    QCOMPARE(factory->destroyed, kThreads);

    poolGone.open();
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(factory->destroyed, kThreads);
}

void tst_ConnectionPool::threadClosesItsConnectionEarly()
{
    auto factory = std::make_shared<CountingFactory>();
    CP::ConnectionPool<Connection> pool(factory);
    const std::shared_ptr<Connection> first = pool.get();
    pool.closeCurrentThread();
    QCOMPARE(factory->destroyed, 1);
    QCOMPARE(pool.size(), std::size_t(0));
    // The next one is opened afresh.
    QVERIFY(pool.get() != first);
    QCOMPARE(factory->created, 2);
}

QTEST_APPLESS_MAIN(tst_ConnectionPool)
#include "tst_connectionpool.moc"
