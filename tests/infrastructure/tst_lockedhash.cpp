/*
 * Checks LockedHash, a hash guarded by a read-write lock, mostly as a table of pending requests
 * that maps an id to a QFuture. Lookups hand out copies of a future that share its state, so a
 * second caller gets the first request's answer, and equality of futures tells one request's entry
 * from another's. The last test runs one writer against several readers to check that the found
 * flag and the returned value belong to the same moment.
 */
#include <OrvUtils/AsyncFuture.h>
#include <OrvUtils/FutureHelpers.h>
#include <OrvUtils/LockedHash.h>

#include <QFuture>
#include <QSharedPointer>
#include <QThread>
#include <QWriteLocker>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

struct Record
{
    int id = 0;
};

using PendingTable = LockedHash<quint64, QFuture<QSharedPointer<Record>>>;

} // namespace

class tst_LockedHash : public QObject
{
    Q_OBJECT

private slots:
    void secondLookupGivesTheIdenticalFuture();
    void absentKeyGivesDefaultAndNotFound();
    void insertReplacesAndRemoveReportsPresence();
    void removeIfLeavesNewerEntryAlone();
    void insertWithoutLockUnderHeldWriteLock();
    void foundLookupNeverGivesDefaultWhileRacingRemover();
};

void tst_LockedHash::secondLookupGivesTheIdenticalFuture()
{
    PendingTable table;
    const auto request = AsyncFuture::deferred<QSharedPointer<Record>>();
    // With true, insert() takes the write lock itself; insertWithoutLockUnderHeldWriteLock()
    // covers false.
    QVERIFY(table.insert(7, request.future(), true));

    QVERIFY(table.contains(7));
    bool found = false;
    const QFuture<QSharedPointer<Record>> again = table.value(7, &found);
    QVERIFY(found);
    QVERIFY(again == request.future());
    QVERIFY(table.value(7) == request.future());
    // Futures compare by shared state, so a new deferred of the same type is unequal even though
    // neither has a result yet.
    QVERIFY(!(again == AsyncFuture::deferred<QSharedPointer<Record>>().future()));

    // Whoever got the table's copy sees the request's answer.
    const auto record = QSharedPointer<Record>::create();
    request.complete(record);
    QCOMPARE(again.result(), record);
}

void tst_LockedHash::absentKeyGivesDefaultAndNotFound()
{
    PendingTable pending;
    // Starts as true, so the check below proves that value() writes the flag on a miss too.
    bool found = true;
    const QFuture<QSharedPointer<Record>> future = pending.value(1, &found);
    QVERIFY(!found);
    // Qt's default future: a caller that waits on it does not hang.
    QVERIFY(future.isCanceled());
    QVERIFY(future.isFinished());
    QVERIFY(pending.value(1).isCanceled());
    QVERIFY(!pending.contains(1));
    // A caller that does not ask whether the key was there may pass no flag.
    QVERIFY(pending.value(1, nullptr).isCanceled());

    LockedHash<quint64, QSharedPointer<Record>> cache;
    found = true;
    QVERIFY(cache.value(1, &found).isNull());
    QVERIFY(!found);
    QVERIFY(cache.value(1).isNull());
}

void tst_LockedHash::insertReplacesAndRemoveReportsPresence()
{
    LockedHash<quint64, QString> table;
    QVERIFY(!table.remove(3));

    QVERIFY(table.insert(3, "first"));
    // Replacing returns true just like a first insert, so the result does not tell whether the key
    // was already there.
    QVERIFY(table.insert(3, "second"));
    QCOMPARE(table.value(3), QString("second"));

    QVERIFY(table.remove(3));
    QVERIFY(!table.contains(3));
    QVERIFY(!table.remove(3));

    table.insert(4, "four");
    table.insert(5, "five");
    table.clear();
    QVERIFY(!table.contains(4));
    QVERIFY(!table.contains(5));
}

void tst_LockedHash::removeIfLeavesNewerEntryAlone()
{
    PendingTable table;
    const auto older = AsyncFuture::deferred<QSharedPointer<Record>>();
    const auto newer = AsyncFuture::deferred<QSharedPointer<Record>>();
    table.insert(9, older.future());
    // A forced request replaces the entry while the first one is still in flight.
    table.insert(9, newer.future());

    // The first request's late cleanup.
    QVERIFY(!table.removeIf(9, older.future()));
    QVERIFY(table.value(9) == newer.future());

    QVERIFY(table.removeIf(9, newer.future()));
    QVERIFY(!table.contains(9));
    // An absent key gives false as well, so a cleanup that runs twice does no harm.
    QVERIFY(!table.removeIf(9, newer.future()));
}

void tst_LockedHash::insertWithoutLockUnderHeldWriteLock()
{
    LockedHash<quint64, QString> cache;
    {
        // A whole read-and-fill under one write lock.
        QWriteLocker locker(cache.lock());
        // With false, insert() leaves the locking to the caller. A non-recursive QReadWriteLock
        // would block forever if its holder locked it again.
        QVERIFY(cache.insert(1, "one", false));
        QVERIFY(cache.insert(2, "two", false));
    }
    // value() locks for itself, which is why the write lock had to end with the scope above.
    QCOMPARE(cache.value(1), QString("one"));
    QCOMPARE(cache.value(2), QString("two"));
}

// One writer keeps adding and removing a single key while three readers look it up. A lookup that
// checked for the key and fetched the value under separate locks could report found and yet return
// a default future.
void tst_LockedHash::foundLookupNeverGivesDefaultWhileRacingRemover()
{
    constexpr quint64 Key = 42;
    constexpr int Iterations = 20000;
    constexpr int Readers = 3;

    PendingTable table;
    // Each answer is finished and holds one result, so a reader can tell it from a default future,
    // which is canceled and has none.
    std::vector<QFuture<QSharedPointer<Record>>> answers;
    for (int i = 0; i < 4; ++i)
        answers.push_back(makeCompletedFuture(QSharedPointer<Record>::create()));

    std::atomic<int> foundDefault{0};
    std::atomic<int> missedWithValue{0};
    std::atomic<bool> go{false};
    // Threads spin here until all have been started, so that their loops overlap.
    const auto waitForGo = [&go] {
        while (!go)
            QThread::yieldCurrentThread();
    };
    std::vector<std::unique_ptr<QThread>> threads;
    // As a handler removes its entry just before completing, and a new request files another.
    threads.emplace_back(QThread::create([&] {
        waitForGo();
        for (int i = 0; i < Iterations; ++i) {
            // With four answers, i = 5 inserts answers[1] and removes it by key, while i = 6
            // inserts answers[2] and removes it by comparison. Either way the key is absent when
            // an iteration ends.
            table.insert(Key, answers[i % answers.size()]);
            if (i % 2)
                table.remove(Key);
            else
                table.removeIf(Key, answers[i % answers.size()]);
        }
    }));
    for (int r = 0; r < Readers; ++r) {
        threads.emplace_back(QThread::create([&] {
            waitForGo();
            for (int i = 0; i < Iterations; ++i) {
                bool found = false;
                const QFuture<QSharedPointer<Record>> future = table.value(Key, &found);
                if (found) {
                    if (future.isCanceled() || future.resultCount() != 1)
                        ++foundDefault;
                } else if (!future.isCanceled()) {
                    // The opposite mismatch: the key was reported missing, yet a real answer came
                    // back.
                    ++missedWithValue;
                }
            }
        }));
    }
    for (const auto& thread : threads)
        thread->start();
    go = true;
    for (const auto& thread : threads)
        thread->wait();

    QCOMPARE(foundDefault.load(), 0);
    QCOMPARE(missedWithValue.load(), 0);
    // Holds because the only writer ends each iteration with a removal that matches.
    QVERIFY(!table.contains(Key));
}

QTEST_MAIN(tst_LockedHash)
#include "tst_lockedhash.moc"
