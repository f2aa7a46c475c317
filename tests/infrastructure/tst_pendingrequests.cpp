/*
 * Checks a table that files futures under a key: lookup, release, replacement under the same key,
 * and removal once a filed future is cancelled. Each test has its own table and drives the futures
 * through AsyncFuture deferreds. Observers of a future are called from the event loop, so the
 * cancellation tests wait with QTRY_VERIFY where a direct check would come too early.
 */
#include <OrvUtils/AsyncFuture.h>
#include <OrvUtils/PendingRequests.h>

#include <QtTest>

#include <memory>

namespace {

using Table = PendingRequests<quint64, int>;

} // namespace

class tst_PendingRequests : public QObject
{
    Q_OBJECT

private slots:
    void findGivesTheFiledFuture();
    void releaseTakesOnlyTheSameFuture();
    void cancellationRemovesTheEntry();
    void cancellationOfAReplacedFutureKeepsTheNewEntry();
    void cancellationAfterTheTableIsGone();
};

void tst_PendingRequests::findGivesTheFiledFuture()
{
    Table table;
    const auto request = AsyncFuture::deferred<int>();
    QFuture<int> found;
    QVERIFY(!table.find(1, &found));
    table.insert(1, request.future());
    QVERIFY(table.find(1, &found));
    QVERIFY(found == request.future());
    // A failed lookup leaves the output argument alone: found still holds the future of key 1
    // after key 2 was asked for.
    QVERIFY(!table.find(2, &found));
    QVERIFY(found == request.future());
}

void tst_PendingRequests::releaseTakesOnlyTheSameFuture()
{
    Table table;
    const auto first = AsyncFuture::deferred<int>();
    const auto second = AsyncFuture::deferred<int>();
    table.insert(1, first.future());
    table.insert(1, second.future());

    // The first request's answer must not drop the request that replaced it.
    QVERIFY(!table.release(1, first.future()));
    QVERIFY(table.contains(1));
    QVERIFY(table.release(1, second.future()));
    QVERIFY(!table.contains(1));
}

void tst_PendingRequests::cancellationRemovesTheEntry()
{
    Table table;
    const auto request = AsyncFuture::deferred<int>();
    table.insert(1, request.future());
    request.cancel();
    QTRY_VERIFY(!table.contains(1));
}

void tst_PendingRequests::cancellationOfAReplacedFutureKeepsTheNewEntry()
{
    Table table;
    const auto first = AsyncFuture::deferred<int>();
    const auto second = AsyncFuture::deferred<int>();
    table.insert(1, first.future());
    table.insert(1, second.future());
    first.cancel();
    // Observed after the table's own observation, so seen after it.
    bool markerSeen = false;
    AsyncFuture::observe(first.future()).subscribe(nullptr, [&markerSeen] { markerSeen = true; });
    // Waiting for the marker lets the table's own handler run first. Without it the checks below
    // could pass just because no event had been processed yet.
    QTRY_VERIFY(markerSeen);
    QVERIFY(table.contains(1));
    QFuture<int> found;
    QVERIFY(table.find(1, &found));
    QVERIFY(found == second.future());
}

void tst_PendingRequests::cancellationAfterTheTableIsGone()
{
    const auto request = AsyncFuture::deferred<int>();
    {
        Table table;
        table.insert(1, request.future());
    }
    // The request was still pending when its table was destroyed, so this cancellation reaches an
    // observation whose table no longer exists.
    request.cancel();
    bool seen = false;
    AsyncFuture::observe(request.future()).subscribe(nullptr, [&seen] { seen = true; });
    QTRY_VERIFY(seen);
}

QTEST_MAIN(tst_PendingRequests)
#include "tst_pendingrequests.moc"
