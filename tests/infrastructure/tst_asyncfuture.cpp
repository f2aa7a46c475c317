/*
 * Pins down how deferred, observe and combine behave on top of QFuture, along with the helpers for
 * futures settled from the start. The tests settle a future by completing it, canceling it,
 * canceling it from outside or dropping its last Deferred, on the main thread or a worker, and
 * then count which callbacks ran and on which thread. Callbacks arrive through an event loop, so a
 * test typically waits with QTRY for the expected count and then drains the queue to show that
 * nothing more follows. Worker provides a thread with an event loop for context objects, while
 * runOnWorker runs one function on a thread without one.
 */
#include <OrvUtils/AsyncFuture.h>
#include <OrvUtils/FutureHelpers.h>

#include <QFutureWatcher>
#include <QSharedPointer>
#include <QThread>
#include <QVector>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

using AsyncFuture::Combinator;
using AsyncFuture::combine;
using AsyncFuture::Deferred;
using AsyncFuture::deferred;
using AsyncFuture::observe;

namespace {

// Milliseconds, as an upper bound: a wait ends as soon as its condition holds.
constexpr int Patience = 10000;

// Payload for futures of shared pointers. The tests compare the pointers and do not read id.
struct Record
{
    int id = 0;
};

// Delivers everything already posted to the main thread, deferred deletes included.
void drainEvents()
{
    // Handlers and destructors run here may post further events, hence several rounds. Deferred
    // deletes are asked for by type because the plain call can leave them for a running event
    // loop.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Returns after the work is done and its thread has ended, so the work may capture locals by
// reference. The thread runs no event loop, and the caller's own events stay undelivered
// meanwhile.
void runOnWorker(const std::function<void()>& work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    thread->wait();
}

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A running thread with an event loop and an object living in it.
class Worker
{
public:
    // Both objects are created on the constructing thread and then moved, since an object can be
    // pushed only from the thread it lives in. After that they may be deleted only on the worker's
    // thread.
    Worker()
        : m_object(new QObject)
        , m_anchor(new QObject)
    {
        m_thread.start();
        m_object->moveToThread(&m_thread);
        m_anchor->moveToThread(&m_thread);
    }
    ~Worker()
    {
        destroyObject();
        // The objects must go before quit: a blocking call needs the worker's event loop to answer
        // it, and would wait forever once the loop has ended.
        QMetaObject::invokeMethod(
            m_anchor, [anchor = m_anchor] { delete anchor; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        // Destroying a QThread that is still running aborts the program.
        m_thread.wait();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Null once destroyObject has run.
    QObject* object() const { return m_object; }
    QThread* thread() { return &m_thread; }

    // Deletes the object on its own thread and returns when it is gone, so a test can rely on that
    // in its next line. A second call, such as the destructor's, finds null and does nothing.
    // Calling it from the worker's own thread would deadlock.
    void destroyObject()
    {
        if (!m_object)
            return;
        QMetaObject::invokeMethod(
            m_object, [object = m_object] { delete object; }, Qt::BlockingQueuedConnection);
        m_object = nullptr;
    }

    // Returns once the thread has handled everything posted to it before.
    void flush()
    {
        // Posted calls are handled in order, so when this empty one has run, those queued before
        // it have too. It goes to m_anchor, which is still there after destroyObject.
        QMetaObject::invokeMethod(
            m_anchor, [] {}, Qt::BlockingQueuedConnection);
    }

    template <typename F>
    void run(F&& work)
    {
        QMetaObject::invokeMethod(m_anchor, std::forward<F>(work), Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject* m_object;
    // Lives as long as the thread's event loop, so there is a receiver for calls even after
    // m_object has been destroyed.
    QObject* m_anchor;
};

} // namespace

class tst_AsyncFuture : public QObject
{
    Q_OBJECT

private slots:
    void copiesShareOneStartedFuture();
    void firstSettleWins_data();
    void firstSettleWins();
    void outsideCancelFinishesAndCountsForEveryObserver();
    void droppedUnsettledEndsCanceled_data();
    void droppedUnsettledEndsCanceled();

    void subscribeRunsOneCallbackQueuedOnMainThread_data();
    void subscribeRunsOneCallbackQueuedOnMainThread();
    void subscribeAcceptsEveryCallbackShape();
    void mainThreadWatchersAreNoChildrenOfTheApplication();

    void contextRunsInObjectThreadAfterCompletion_data();
    void contextRunsInObjectThreadAfterCompletion();
    void contextNeverRunsForCanceledFuture_data();
    void contextNeverRunsForCanceledFuture();
    void contextNeverRunsOnceObjectGone_data();
    void contextNeverRunsOnceObjectGone();
    void contextWithCancelCallbackRunsOneOutcomeThere_data();
    void contextWithCancelCallbackRunsOneOutcomeThere();

    void capturesHeldUntilSettledThenReleased_data();
    void capturesHeldUntilSettledThenReleased();

    void combineCompletesWhenEveryInputCompletes();
    void combineCancelsAtFirstCanceledInputOnly_data();
    void combineCancelsAtFirstCanceledInputOnly();
    void combineCountsInputsAddedAfterOthersCompleted();
    void combinationOfNothingPendingCompletesAtOnce_data();
    void combinationOfNothingPendingCompletesAtOnce();
    void combineSubscribeAndContext_data();
    void combineSubscribeAndContext();

    void concurrentSettleCopyAndObserve();

    void settledFutureHelpers();
};

void tst_AsyncFuture::copiesShareOneStartedFuture()
{
    const auto original = deferred<int>();
    const Deferred<int> copy = original;
    const QFuture<int> future = original.future();

    QVERIFY(future == copy.future());
    QVERIFY(future == original.future());
    // A separate Deferred has a state of its own; without this check an equality that always held
    // would pass the two lines above.
    QVERIFY(!(future == deferred<int>().future()));
    // A default constructed QFuture counts as canceled and finished, so these four checks show
    // that a new Deferred hands out a pending one.
    QVERIFY(future.isStarted());
    QVERIFY(future.isRunning());
    QVERIFY(!future.isFinished());
    QVERIFY(!future.isCanceled());

    // Completing through the const copy settles the shared state, and the future sees it at once,
    // with no event loop involved.
    copy.complete(3);
    QVERIFY(future.isFinished());
    QVERIFY(!future.isCanceled());
    QCOMPARE(future.result(), 3);
}

void tst_AsyncFuture::firstSettleWins_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("canceled");
    QTest::addColumn<int>("result");

    // The -1 in the canceled rows is never compared, since a canceled future has no result.
    QTest::newRow("complete") << QStringList{"complete"} << false << 1;
    QTest::newRow("cancel") << QStringList{"cancel"} << true << -1;
    // Qt 5 alone would mark the finished future canceled.
    QTest::newRow("cancel after complete") << QStringList{"complete", "cancel"} << false << 1;
    QTest::newRow("complete after cancel") << QStringList{"cancel", "complete"} << true << -1;
    QTest::newRow("complete twice") << QStringList{"complete", "complete"} << false << 1;
    QTest::newRow("cancel twice") << QStringList{"cancel", "cancel"} << true << -1;
    QTest::newRow("complete after outside cancel") << QStringList{"outside cancel", "complete"} << true << -1;
    QTest::newRow("complete, then everything else")
        << QStringList{"complete", "cancel", "complete", "cancel"} << false << 1;
}

void tst_AsyncFuture::firstSettleWins()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, canceled);
    QFETCH(int, result);

    const auto d = deferred<int>();
    QFuture<int> future = d.future();
    // Each complete passes a new number. The row with two completions offers 1 and then 2, so a
    // result of 1 proves that the first one stayed.
    int nextValue = 1;
    for (const QString& step : steps) {
        if (step == "complete")
            d.complete(nextValue++);
        else if (step == "cancel")
            d.cancel();
        else
            future.cancel();
    }

    // The main thread's share of the work (finishing after an outside cancel) must not change
    // the outcome either.
    for (int round = 0; round < 2; ++round) {
        // The outside cancel in the table is followed by a complete, so every row must be finished
        // in the first round, before any event has been delivered.
        QVERIFY(future.isFinished());
        QCOMPARE(future.isCanceled(), canceled);
        QCOMPARE(future.resultCount(), canceled ? 0 : 1);
        if (!canceled)
            QCOMPARE(future.result(), result);
        drainEvents();
    }
}

void tst_AsyncFuture::outsideCancelFinishesAndCountsForEveryObserver()
{
    const auto d = deferred<int>();
    QFuture<int> future = d.future();
    int completed = 0;
    int canceled = 0;
    bool contextRan = false;
    QObject context;
    observe(future).subscribe([&] { ++completed; }, [&] { ++canceled; });
    const QFuture<void> contextDone = observe(future).context(&context, [&] { contextRan = true; });

    // As a reply's watcher does when the connection is lost.
    QFutureWatcher<int> watcher;
    // Canceling through a watcher cancels the shared future itself and bypasses the Deferred,
    // which only finds out afterwards.
    watcher.setFuture(future);
    watcher.cancel();
    QVERIFY(future.isCanceled());

    // QFuture::cancel marks the future canceled but does not finish it. Finishing needs the main
    // thread's event loop, so it is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), Patience);
    // Returns at once for a finished future; on one that was canceled but never finished, callers
    // would hang here.
    future.waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(canceled, 1, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(contextDone.isFinished(), Patience);
    QVERIFY(contextDone.isCanceled());

    // A reply that comes in after the cancel must neither add a result nor reach an observer.
    d.complete(5);
    drainEvents();
    QCOMPARE(canceled, 1);
    QCOMPARE(completed, 0);
    QVERIFY(!contextRan);
    QVERIFY(future.isCanceled());
    QCOMPARE(future.resultCount(), 0);
}

void tst_AsyncFuture::droppedUnsettledEndsCanceled_data()
{
    QTest::addColumn<bool>("lastCopyOnWorker");

    QTest::newRow("last copy dropped on main thread") << false;
    QTest::newRow("last copy dropped on worker thread") << true;
}

void tst_AsyncFuture::droppedUnsettledEndsCanceled()
{
    QFETCH(bool, lastCopyOnWorker);

    int completed = 0;
    int canceled = 0;
    bool canceledOnMain = false;
    // Kept on the heap so that the test decides when, and on which thread, each copy is destroyed.
    auto* first = new Deferred<QSharedPointer<Record>>();
    auto* last = new Deferred<QSharedPointer<Record>>(*first);
    const QFuture<QSharedPointer<Record>> future = first->future();
    observe(future).subscribe([&] { ++completed; },
                              [&] {
                                  ++canceled;
                                  canceledOnMain = onMainThread();
                              });

    // One copy remains, and a copy is enough to keep the future pending.
    delete first;
    QVERIFY(!future.isFinished());
    if (lastCopyOnWorker)
        runOnWorker([last] { delete last; });
    else
        delete last;

    // The last destructor settles the future itself, before any event is delivered; only the
    // callback has to travel through the main thread's queue.
    QVERIFY(future.isCanceled());
    QVERIFY(future.isFinished());
    QTRY_COMPARE_WITH_TIMEOUT(canceled, 1, Patience);
    drainEvents();
    QCOMPARE(canceled, 1);
    QCOMPARE(completed, 0);
    QVERIFY(canceledOnMain);
}

void tst_AsyncFuture::subscribeRunsOneCallbackQueuedOnMainThread_data()
{
    // settleFirst puts settling before subscribing, and the two worker flags choose the thread for
    // each of these steps.
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("settleFirst");
    QTest::addColumn<bool>("settleOnWorker");
    QTest::addColumn<bool>("subscribeOnWorker");

    QTest::newRow("completed after subscribing") << false << false << false << false;
    QTest::newRow("canceled after subscribing") << true << false << false << false;
    QTest::newRow("completed before subscribing") << false << true << false << false;
    QTest::newRow("canceled before subscribing") << true << true << false << false;
    QTest::newRow("completed on a worker") << false << false << true << false;
    QTest::newRow("canceled on a worker") << true << false << true << false;
    QTest::newRow("completed on a worker before subscribing") << false << true << true << false;
    QTest::newRow("subscribed on a worker, completed") << false << false << false << true;
    QTest::newRow("subscribed on a worker, canceled") << true << false << false << true;
}

void tst_AsyncFuture::subscribeRunsOneCallbackQueuedOnMainThread()
{
    QFETCH(bool, cancel);
    QFETCH(bool, settleFirst);
    QFETCH(bool, settleOnWorker);
    QFETCH(bool, subscribeOnWorker);

    const auto d = deferred<int>();
    const QFuture<int> future = d.future();
    int completed = 0;
    int canceled = 0;
    int value = -1;
    bool allOnMain = true;

    // With either thread the future is settled when this returns, because runOnWorker waits for
    // its thread.
    const auto settle = [&] {
        const auto work = [&] {
            if (cancel)
                d.cancel();
            else
                d.complete(42);
        };
        if (settleOnWorker)
            runOnWorker(work);
        else
            work();
    };
    const auto subscribe = [&] {
        const auto work = [&] {
            // The counters are plain variables because the callbacks are due on the main thread,
            // where the test reads them as well.
            observe(future).subscribe(
                [&](int v) {
                    ++completed;
                    value = v;
                    allOnMain = allOnMain && onMainThread();
                },
                [&] {
                    ++canceled;
                    allOnMain = allOnMain && onMainThread();
                });
        };
        if (subscribeOnWorker)
            runOnWorker(work);
        else
            work();
    };

    if (settleFirst)
        settle();
    subscribe();
    // Nothing may run from inside subscribe, even for a future that is already settled. The main
    // thread has not returned to its event loop yet, so a queued callback cannot have run.
    QCOMPARE(completed + canceled, 0);
    if (!settleFirst) {
        settle();
        QCOMPARE(completed + canceled, 0);
    }

    QTRY_COMPARE_WITH_TIMEOUT(completed + canceled, 1, Patience);
    drainEvents();
    QCOMPARE(completed + canceled, 1);
    QCOMPARE(canceled, cancel ? 1 : 0);
    QVERIFY(allOnMain);
    if (!cancel)
        QCOMPARE(value, 42);
}

void tst_AsyncFuture::mainThreadWatchersAreNoChildrenOfTheApplication()
{
    // Tens of thousands of requests in flight each hold such watchers; as the application's
    // children each would cost a search of its whole list when it goes.
    const int childrenBefore = [] {
        // One full round first, so that anything set up on first use is already among the
        // application's children when they are counted.
        const auto first = deferred<int>();
        observe(first.future()).subscribe([] {});
        first.complete(1);
        QCoreApplication::processEvents();
        return QCoreApplication::instance()->children().size();
    }();
    std::vector<Deferred<int>> pending;
    for (int i = 0; i < 200; ++i)
        pending.push_back(deferred<int>());
    int completed = 0;
    int canceled = 0;
    for (const Deferred<int>& d : pending)
        observe(d.future()).subscribe([&] { ++completed; }, [&] { ++canceled; });
    QCoreApplication::processEvents();
    QCOMPARE(QCoreApplication::instance()->children().size(), childrenBefore);

    for (std::size_t i = 0; i < pending.size(); ++i) {
        // Odd indexes complete and even ones cancel, so the 200 futures split into 100 and 100,
        // which the check of completed against size / 2 relies on.
        if (i % 2)
            pending[i].complete(int(i));
        else
            pending[i].cancel();
    }
    QTRY_COMPARE_WITH_TIMEOUT(completed + canceled, int(pending.size()), 10000);
    QCOMPARE(completed, int(pending.size() / 2));
    QCOMPARE(QCoreApplication::instance()->children().size(), childrenBefore);
}

void tst_AsyncFuture::subscribeAcceptsEveryCallbackShape()
{
    const auto withValue = deferred<int>();
    const auto withoutValue = deferred<int>();
    const auto cancelOnlyFunction = deferred<int>();
    const auto cancelOnlyNull = deferred<int>();
    const auto cancelOnlyCompleted = deferred<int>();
    const auto noValue = deferred<void>();

    int received = -1;
    int plainRuns = 0;
    int cancelRuns = 0;
    int voidRuns = 0;
    const QFuture<void> withValueDone =
        observe(withValue.future()).subscribe([&](const int& v) { received = v; });
    observe(withoutValue.future()).subscribe([&] { ++plainRuns; });
    // An empty std::function and a plain nullptr both stand for no completion callback; neither
    // may be called or keep the cancel callback from running.
    const QFuture<void> emptyCompletionDone =
        observe(cancelOnlyFunction.future()).subscribe(std::function<void(int)>(), [&] { ++cancelRuns; });
    observe(cancelOnlyNull.future()).subscribe(nullptr, [&] { ++cancelRuns; });
    const QFuture<void> nothingDone =
        observe(cancelOnlyCompleted.future()).subscribe(nullptr, std::function<void()>());
    // The 100 makes a wrong callback visible in the sum: a cancel alone would give 100, and both
    // together 101.
    observe(noValue.future()).subscribe([&] { ++voidRuns; }, [&] { voidRuns += 100; });

    withValue.complete(7);
    withoutValue.complete(8);
    cancelOnlyFunction.cancel();
    cancelOnlyNull.cancel();
    cancelOnlyCompleted.complete(9);
    noValue.complete();

    QTRY_VERIFY_WITH_TIMEOUT(
        withValueDone.isFinished() && emptyCompletionDone.isFinished() && nothingDone.isFinished(), Patience);
    QTRY_COMPARE_WITH_TIMEOUT(cancelRuns, 2, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(voidRuns, 1, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(plainRuns, 1, Patience);
    QCOMPARE(received, 7);
    // The returned future tells whether the completion side ran.
    QVERIFY(!withValueDone.isCanceled());
    // The source was canceled, so the returned future is canceled too, although the cancel
    // callback did run.
    QVERIFY(emptyCompletionDone.isCanceled());
    // No callback was given at all, yet the source completed, and the returned future follows
    // that.
    QVERIFY(!nothingDone.isCanceled());
}

void tst_AsyncFuture::contextRunsInObjectThreadAfterCompletion_data()
{
    QTest::addColumn<bool>("objectOnWorker");
    QTest::addColumn<bool>("completeFirst");
    QTest::addColumn<bool>("completeOnWorker");

    QTest::newRow("object on main thread") << false << false << false;
    QTest::newRow("object on main thread, completed before") << false << true << false;
    QTest::newRow("object on main thread, completed on a worker") << false << false << true;
    QTest::newRow("object on worker thread") << true << false << false;
    QTest::newRow("object on worker thread, completed before") << true << true << false;
}

void tst_AsyncFuture::contextRunsInObjectThreadAfterCompletion()
{
    QFETCH(bool, objectOnWorker);
    QFETCH(bool, completeFirst);
    QFETCH(bool, completeOnWorker);

    Worker worker;
    QObject mainObject;
    QObject* const target = objectOnWorker ? worker.object() : &mainObject;
    const auto d = deferred<QString>();
    const auto complete = [&] {
        // The literal is turned into the QString result here, so the callback receives a QString.
        if (completeOnWorker)
            runOnWorker([&] { d.complete("done"); });
        else
            d.complete("done");
    };

    // Only the counter is atomic. The callback writes received and ranOn before raising it, and
    // the test reads them after seeing 1, so both values are visible by then.
    std::atomic<int> runs{0};
    QString received;
    QThread* ranOn = nullptr;
    if (completeFirst)
        complete();
    const QFuture<void> done = observe(d.future()).context(target, [&](const QString& v) {
        received = v;
        ranOn = QThread::currentThread();
        ++runs;
    });
    // Checked only for an object on the main thread, whose queue is not being served here. On a
    // worker the callback may already be running in parallel.
    if (!objectOnWorker)
        QCOMPARE(runs.load(), 0);
    if (!completeFirst)
        complete();
    if (!objectOnWorker)
        QCOMPARE(runs.load(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(runs.load(), 1, Patience);
    // A wrong second run could be queued on either thread, so the worker is flushed and the main
    // thread drained before the count is checked again.
    worker.flush();
    drainEvents();
    QCOMPARE(runs.load(), 1);
    QCOMPARE(ranOn, target->thread());
    QCOMPARE(received, QString("done"));
    // Waited for separately, since runs goes up inside the callback and done may settle only after
    // the callback has returned.
    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), Patience);
    QVERIFY(!done.isCanceled());
}

void tst_AsyncFuture::contextNeverRunsForCanceledFuture_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("canceled") << "cancel";
    QTest::newRow("canceled before observing") << "cancel first";
    QTest::newRow("canceled from outside, then completed") << "outside";
    QTest::newRow("dropped unsettled") << "drop";
}

void tst_AsyncFuture::contextNeverRunsForCanceledFuture()
{
    QFETCH(QString, how);

    QObject context;
    bool ran = false;
    auto* d = new Deferred<int>();
    QFuture<int> future = d->future();
    if (how == "cancel first")
        d->cancel();
    const QFuture<void> done = observe(future).context(&context, [&](int) { ran = true; });
    // Two rows do nothing here: "cancel first" is already settled, and "drop" is settled by the
    // delete below.
    if (how == "cancel") {
        d->cancel();
    } else if (how == "outside") {
        future.cancel();
        d->complete(1);
    }
    // Destroys the last copy. Where the future has been settled already, this must leave the
    // outcome alone.
    delete d;

    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), Patience);
    QVERIFY(done.isCanceled());
    drainEvents();
    QVERIFY(!ran);
}

void tst_AsyncFuture::contextWithCancelCallbackRunsOneOutcomeThere_data()
{
    QTest::addColumn<bool>("objectOnWorker");
    QTest::addColumn<bool>("cancel");

    QTest::newRow("completed, object on main thread") << false << false;
    QTest::newRow("canceled, object on main thread") << false << true;
    QTest::newRow("completed, object on worker thread") << true << false;
    QTest::newRow("canceled, object on worker thread") << true << true;
}

void tst_AsyncFuture::contextWithCancelCallbackRunsOneOutcomeThere()
{
    QFETCH(bool, objectOnWorker);
    QFETCH(bool, cancel);

    Worker worker;
    QObject mainObject;
    QObject* const target = objectOnWorker ? worker.object() : &mainObject;
    const auto d = deferred<int>();
    std::atomic<int> completions{0};
    std::atomic<int> cancels{0};
    std::atomic<QThread*> ranOn{nullptr};
    const QFuture<void> done = observe(d.future())
                                   .context(
                                       target,
                                       [&](int) {
                                           // Stored before the counter goes up, as in the cancel
                                           // callback, so a count of 1 means that the thread is
                                           // already recorded.
                                           ranOn = QThread::currentThread();
                                           ++completions;
                                       },
                                       [&] {
                                           ranOn = QThread::currentThread();
                                           ++cancels;
                                       });
    if (cancel)
        d.cancel();
    else
        d.complete(3);

    QTRY_COMPARE_WITH_TIMEOUT(completions + cancels, 1, Patience);
    worker.flush();
    drainEvents();
    QCOMPARE(completions.load(), cancel ? 0 : 1);
    QCOMPARE(cancels.load(), cancel ? 1 : 0);
    QCOMPARE(ranOn.load(), target->thread());
    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), Patience);
    // Having a cancel callback does not turn a cancellation into a completion: done still ends
    // like the source.
    QCOMPARE(done.isCanceled(), cancel);
}

void tst_AsyncFuture::contextNeverRunsOnceObjectGone_data()
{
    QTest::addColumn<bool>("objectOnWorker");

    QTest::newRow("object on main thread") << false;
    QTest::newRow("object on worker thread") << true;
}

void tst_AsyncFuture::contextNeverRunsOnceObjectGone()
{
    QFETCH(bool, objectOnWorker);

    Worker worker;
    // Without the worker the test owns the object and deletes it itself below; otherwise it
    // belongs to the Worker.
    QObject* const target = objectOnWorker ? worker.object() : new QObject;
    const auto d = deferred<int>();
    std::atomic<bool> ran{false};
    // The use count shows whether the callback's captures are still held: 1 means only this local
    // is left.
    const auto token = std::make_shared<int>(0);
    const QFuture<void> done = observe(d.future()).context(target, [&ran, token] { ran = true; });
    QVERIFY(token.use_count() > 1);

    // Either way the object is gone when this step ends, so the completion that follows has no
    // thread or object to be delivered to.
    if (objectOnWorker)
        worker.destroyObject();
    else
        delete target;
    d.complete(1);
    worker.flush();
    drainEvents();

    QVERIFY(!ran);
    // The captures must be freed even though the callback holding them never ran.
    QTRY_COMPARE_WITH_TIMEOUT(token.use_count(), 1L, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), Patience);
    // Canceled although the source completed, because the callback was not run. Anyone waiting on
    // done still gets an end.
    QVERIFY(done.isCanceled());
}

void tst_AsyncFuture::capturesHeldUntilSettledThenReleased_data()
{
    QTest::addColumn<bool>("useContext");
    QTest::addColumn<bool>("cancel");

    QTest::newRow("subscribe, completed") << false << false;
    QTest::newRow("subscribe, canceled") << false << true;
    QTest::newRow("context, completed") << true << false;
    QTest::newRow("context, canceled") << true << true;
}

void tst_AsyncFuture::capturesHeldUntilSettledThenReleased()
{
    QFETCH(bool, useContext);
    QFETCH(bool, cancel);

    QObject context;
    const auto d = deferred<int>();
    const auto token = std::make_shared<int>(0);
    if (useContext)
        observe(d.future()).context(&context, [token] {});
    else
        observe(d.future()).subscribe([token] {}, [token] {});

    // Pending: the engine keeps listeners alive through exactly such captures.
    drainEvents();
    // Above 1 means that a callback still holds its copy of the token.
    QVERIFY(token.use_count() > 1);

    if (cancel)
        d.cancel();
    else
        d.complete(1);
    // Released even though the deferred itself lives on.
    QTRY_COMPARE_WITH_TIMEOUT(token.use_count(), 1L, Patience);
}

void tst_AsyncFuture::combineCompletesWhenEveryInputCompletes()
{
    // Four different result types, void among them, since a combination uses only the outcome of
    // its inputs and not their values.
    const auto a = deferred<void>();
    const auto b = deferred<int>();
    const auto c = deferred<QString>();
    const auto e = deferred<QSharedPointer<Record>>();
    // The Combinator is a temporary that is gone after this statement, so the future has to work
    // without it.
    const QFuture<void> all = (combine() << a.future() << b.future() << c.future() << e.future()).future();
    QVERIFY(all.isStarted());
    QVERIFY(!all.isFinished());

    a.complete();
    b.complete(1);
    runOnWorker([&] { c.complete("c"); });
    // Three of the four inputs have completed. The drain delivers their notifications, so a
    // combination that finished too early would show in the next check.
    drainEvents();
    QVERIFY(!all.isFinished());

    e.complete(QSharedPointer<Record>::create());
    QTRY_VERIFY_WITH_TIMEOUT(all.isFinished(), Patience);
    QVERIFY(!all.isCanceled());
}

void tst_AsyncFuture::combineCancelsAtFirstCanceledInputOnly_data()
{
    QTest::addColumn<int>("canceledInput");
    QTest::addColumn<QString>("how");

    QTest::newRow("first, canceled before adding") << 0 << "before adding";
    QTest::newRow("first, canceled from outside before adding") << 0 << "outside before adding";
    QTest::newRow("middle, canceled after adding") << 1 << "cancel";
    QTest::newRow("last, canceled from outside") << 2 << "outside";
    QTest::newRow("middle, dropped on a worker") << 1 << "drop on worker";
}

void tst_AsyncFuture::combineCancelsAtFirstCanceledInputOnly()
{
    QFETCH(int, canceledInput);
    QFETCH(QString, how);

    // Held one by one through pointers so that a single input can be dropped while the others stay
    // alive.
    std::vector<std::unique_ptr<Deferred<int>>> inputs;
    std::vector<QFuture<int>> futures;
    for (int i = 0; i < 3; ++i) {
        inputs.push_back(std::make_unique<Deferred<int>>());
        futures.push_back(inputs.back()->future());
    }
    if (how == "before adding")
        inputs[canceledInput]->cancel();
    else if (how == "outside before adding")
        futures[canceledInput].cancel();

    Combinator combination = combine();
    for (const QFuture<int>& future : futures)
        combination << future;
    const QFuture<void> all = combination.future();

    // Matches both rows that cancel ahead of adding, whether through the Deferred or from outside.
    if (how.endsWith("before adding")) {
        // Known at once, no event needed.
        QVERIFY(all.isCanceled());
        QVERIFY(all.isFinished());
    } else {
        QVERIFY(!all.isFinished());
        // In the remaining case the input's only Deferred is taken out of the vector and deleted
        // on a worker, which cancels its future and leaves a null pointer behind.
        if (how == "cancel")
            inputs[canceledInput]->cancel();
        else if (how == "outside")
            futures[canceledInput].cancel();
        else
            runOnWorker([input = inputs[canceledInput].release()] { delete input; });
        QTRY_VERIFY_WITH_TIMEOUT(all.isCanceled(), Patience);
        QVERIFY(all.isFinished());
    }

    for (int i = 0; i < 3; ++i) {
        // This slot has nothing left to complete, and in the dropped row its pointer is null.
        if (i == canceledInput)
            continue;
        // The cancellation must not spread back to the other inputs: they stay pending, can still
        // complete normally, and do not revive the combination afterwards.
        QVERIFY(!futures[i].isCanceled());
        QVERIFY(!futures[i].isFinished());
        inputs[i]->complete(i);
        QVERIFY(!futures[i].isCanceled());
    }
    drainEvents();
    QVERIFY(all.isCanceled());
}

void tst_AsyncFuture::combineCountsInputsAddedAfterOthersCompleted()
{
    const auto first = deferred<int>();
    const auto second = deferred<void>();
    Combinator combination = combine();
    // For a moment every input added so far has completed and been delivered. The combination must
    // not take that as its end, since another input is still to come.
    combination << first.future();
    first.complete(1);
    drainEvents();

    // A Deferred can be added directly, in place of its future.
    combination << second;
    const QFuture<void> all = combination.future();
    drainEvents();
    QVERIFY(!all.isFinished());

    second.complete();
    QTRY_VERIFY_WITH_TIMEOUT(all.isFinished(), Patience);
    QVERIFY(!all.isCanceled());
}

void tst_AsyncFuture::combinationOfNothingPendingCompletesAtOnce_data()
{
    QTest::addColumn<bool>("withSettledInputs");

    QTest::newRow("no inputs") << false;
    QTest::newRow("only completed inputs") << true;
}

void tst_AsyncFuture::combinationOfNothingPendingCompletesAtOnce()
{
    QFETCH(bool, withSettledInputs);

    Combinator combination = combine();
    if (withSettledInputs)
        combination << makeCompletedFuture<void>() << makeCompletedFuture(3);
    const QFuture<void> all = combination.future();
    // Checked without delivering any event: with nothing pending, no notification would ever come
    // to finish the combination later.
    QVERIFY(all.isFinished());
    QVERIFY(!all.isCanceled());
}

void tst_AsyncFuture::combineSubscribeAndContext_data()
{
    QTest::addColumn<bool>("cancel");

    QTest::newRow("completed") << false;
    QTest::newRow("canceled") << true;
}

void tst_AsyncFuture::combineSubscribeAndContext()
{
    QFETCH(bool, cancel);

    QObject context;
    const auto a = deferred<int>();
    const auto b = deferred<void>();
    int completed = 0;
    int canceled = 0;
    int contextRuns = 0;
    (combine() << a.future() << b.future()).subscribe([&] { ++completed; }, [&] { ++canceled; });
    // A second combination over the same inputs; each must reach its own outcome independently of
    // the other.
    const QFuture<void> contextDone =
        (combine() << a.future() << b.future()).context(&context, [&] { ++contextRuns; });

    // Completes in both rows, so b alone decides the outcome, and a completed input must not
    // outweigh a canceled one.
    a.complete(1);
    if (cancel)
        b.cancel();
    else
        b.complete();

    QTRY_COMPARE_WITH_TIMEOUT(completed + canceled, 1, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(contextDone.isFinished(), Patience);
    drainEvents();
    QCOMPARE(canceled, cancel ? 1 : 0);
    QCOMPARE(completed, cancel ? 0 : 1);
    QCOMPARE(contextRuns, cancel ? 0 : 1);
}

void tst_AsyncFuture::concurrentSettleCopyAndObserve()
{
    constexpr int Count = 300;
    constexpr int Observers = 2;
    // Every element is constructed on its own, which gives 300 separate states. The vector is
    // const and complete before any thread starts, so the threads share it without moving an
    // element.
    const std::vector<Deferred<int>> deferreds(Count);
    // No lock is needed as long as the callbacks run on the main thread, where the totals are read
    // too; a callback elsewhere is counted in wrong.
    QVector<int> completions(Count, 0);
    QVector<int> cancellations(Count, 0);
    int wrong = 0;

    // Run by two threads, each subscribing to all 300 futures, while others settle them. A
    // subscription may therefore meet a future that is pending, being settled or already settled.
    const auto observer = [&] {
        for (int i = 0; i < Count; ++i) {
            observe(deferreds[i].future())
                .subscribe(
                    [&, i](int v) {
                        // Each future completes with its own index, so a value delivered to the
                        // wrong observer is noticed.
                        if (v != i || !onMainThread())
                            ++wrong;
                        ++completions[i];
                    },
                    [&, i] {
                        if (!onMainThread())
                            ++wrong;
                        ++cancellations[i];
                    });
        }
    };
    std::vector<std::unique_ptr<QThread>> threads;
    threads.emplace_back(QThread::create(observer));
    threads.emplace_back(QThread::create(observer));
    threads.emplace_back(QThread::create([&] {
        for (int i = 0; i < Count; ++i)
            deferreds[i].complete(i);
    }));
    // From the other end, so that the two meet somewhere in the middle.
    threads.emplace_back(QThread::create([&] {
        for (int i = Count - 1; i >= 0; --i)
            deferreds[i].cancel();
    }));
    std::atomic<int> unequalCopies{0};
    threads.emplace_back(QThread::create([&] {
        for (int i = 0; i < Count; ++i) {
            // Copies are taken and destroyed while other threads settle the same state; this must
            // neither cancel it nor yield a different future.
            const Deferred<int> copy = deferreds[i];
            if (!(copy.future() == deferreds[i].future()))
                ++unequalCopies;
        }
    }));
    for (const auto& thread : threads)
        thread->start();
    // The main thread delivers no events while it waits, so the callbacks pile up in its queue and
    // run in the waits below.
    for (const auto& thread : threads)
        thread->wait();

    const auto delivered = [&] {
        int sum = 0;
        for (int i = 0; i < Count; ++i)
            sum += completions[i] + cancellations[i];
        return sum;
    };
    // 300 futures with two observers each make 600 deliveries. The drain and the repeated check
    // then rule out a 601st.
    QTRY_COMPARE_WITH_TIMEOUT(delivered(), Count * Observers, 30000);
    drainEvents();
    QCOMPARE(delivered(), Count * Observers);
    QCOMPARE(wrong, 0);
    QCOMPARE(unequalCopies.load(), 0);
    for (int i = 0; i < Count; ++i) {
        const QFuture<int> future = deferreds[i].future();
        QVERIFY(future.isFinished());
        // Which side won each index depends on timing, so no fixed split is expected. What must
        // agree is the future's own state, its result and the outcome that both observers were
        // told.
        const bool canceled = future.isCanceled();
        QCOMPARE(future.resultCount(), canceled ? 0 : 1);
        if (!canceled)
            QCOMPARE(future.result(), i);
        QCOMPARE(completions[i], canceled ? 0 : Observers);
        QCOMPARE(cancellations[i], canceled ? Observers : 0);
    }
}

void tst_AsyncFuture::settledFutureHelpers()
{
    const QFuture<void> canceledVoid = makeCanceledFuture<void>();
    QVERIFY(canceledVoid.isCanceled());
    QVERIFY(canceledVoid.isFinished());

    // For a type with a result, canceled also means that no value is stored, not even a null
    // pointer.
    const auto canceledRecord = makeCanceledFuture<QSharedPointer<Record>>();
    QVERIFY(canceledRecord.isCanceled());
    QVERIFY(canceledRecord.isFinished());
    QCOMPARE(canceledRecord.resultCount(), 0);

    const QFuture<void> completedVoid = makeCompletedFuture<void>();
    QVERIFY(completedVoid.isFinished());
    QVERIFY(!completedVoid.isCanceled());

    const auto record = QSharedPointer<Record>::create();
    const QFuture<QSharedPointer<Record>> completedRecord = makeCompletedFuture(record);
    QVERIFY(completedRecord.isFinished());
    QVERIFY(!completedRecord.isCanceled());
    QCOMPARE(completedRecord.result(), record);

    // The type is spelled out because -1 alone would be deduced as int and give a QFuture<int>.
    const QFuture<qint64> noCount = makeCompletedFuture<qint64>(-1);
    QCOMPARE(noCount.result(), qint64(-1));

    // An empty list is a result like any other: the future is completed, not canceled.
    const auto empty = makeCompletedFuture(QVector<QSharedPointer<Record>>());
    QVERIFY(!empty.isCanceled());
    QVERIFY(empty.result().isEmpty());

    // The main thread's watchers change nothing of a settled future.
    drainEvents();
    QVERIFY(!completedVoid.isCanceled());
    QVERIFY(!completedRecord.isCanceled());
}

QTEST_MAIN(tst_AsyncFuture)
#include "tst_asyncfuture.moc"
