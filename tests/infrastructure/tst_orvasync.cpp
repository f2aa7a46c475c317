/*
 * Checks the orv_async promises and futures, above all on which thread a then() continuation runs
 * and where its failures go. A result set on the context's own thread reaches the continuation at
 * once; one from another thread is queued to the context's event loop, so the tests have to spin
 * that loop. Continuations record what they saw in a shared Seen, and thenCompleting() adds an
 * AsyncFuture deferred whose cancellation reveals that the continuation was destroyed. The
 * remaining tests pin down repeated results, dispatch(), SharedPromise and the states of Try.
 */
#include "WorkerThread.h"

#include <OrvUtils/AsyncFuture.h>
#include <OrvUtils/OrvAsync.h>

#include <QPointer>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>

using orv_async::Future;
using orv_async::Promise;
using orv_async::SharedPromise;
using orv_async::Try;

namespace {

// Upper limit in milliseconds for the polling macros; a wait ends as soon as its condition holds.
constexpr int Patience = 10000;

// What a continuation saw.
struct Seen
{
    std::atomic<int> runs{0};
    std::atomic<QThread*> thread{nullptr};
    std::atomic<int> value{0};
};

auto recordInto(const std::shared_ptr<Seen>& seen)
{
    return [seen](int value) {
        seen->value = value;
        seen->thread = QThread::currentThread();
        // Counted last, so a test that sees the run also sees its value and thread.
        ++seen->runs;
    };
}

// Runs work on a std::thread and returns once it has ended. Whatever work set is therefore in
// place afterwards, but calls queued to the caller's thread are still waiting for its event loop.
template <typename F>
void onPlainThread(F work)
{
    std::thread thread(std::move(work));
    thread.join();
}

// The text of the std::exception that call throws; empty when it throws none.
template <typename F>
QString thrownText(F call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("(not a std::exception)");
    }
    return {};
}

// The pointer must not be null, since std::rethrow_exception() requires an exception to throw.
QString exceptionText(const std::exception_ptr& exception)
{
    return thrownText([&] { std::rethrow_exception(exception); });
}

enum class Failure
{
    None,
    SourceException,
    ContinuationThrowsStd,
    ContinuationThrowsOther,
};

// A then() whose continuation completes an AsyncFuture deferred with the value, unless told to
// throw; waiting is the deferred's future, so it shows whether the continuation has let it go.
Future<void> thenCompleting(Future<int> source, QObject* context, const std::shared_ptr<Seen>& seen,
                            QFuture<int>* waiting, Failure failure = Failure::None)
{
    const auto deferred = AsyncFuture::deferred<int>();
    *waiting = deferred.future();
    // The continuation's copy of deferred is the only one left after the return, so destroying the
    // continuation without completing it cancels waiting.
    return source.then(context, [seen, deferred, failure](int value) {
        // Counted before the throws, so a throwing continuation still shows one run.
        ++seen->runs;
        if (failure == Failure::ContinuationThrowsStd)
            throw std::runtime_error("bad");
        if (failure == Failure::ContinuationThrowsOther)
            throw 5;
        deferred.complete(value);
    });
}

} // namespace

// Lets QFETCH and addColumn carry the enum; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Failure)

class tst_OrvAsync : public QObject
{
    Q_OBJECT

private slots:
    void thenOnSettledFuture_data();
    void thenOnSettledFuture();
    void resultSetFromPlainThreadRunsInContextThread();
    void failuresEndInTheResultFuture_data();
    void failuresEndInTheResultFuture();
    void goneContextRunsNothing_data();
    void goneContextRunsNothing();
    void secondGetFutureThrows();
    void firstResultWins();
    void dispatchedSourceIgnoresItsResult();
    void sharedPromiseSettlesEveryWaiter();
    void emptyTryThrowsUninitialized();
};

void tst_OrvAsync::thenOnSettledFuture_data()
{
    QTest::addColumn<bool>("contextOnWorker");
    QTest::newRow("in the context thread") << false;
    QTest::newRow("outside the context thread") << true;
}

void tst_OrvAsync::thenOnSettledFuture()
{
    QFETCH(bool, contextOnWorker);
    Worker worker;
    QObject local;
    QObject* context = contextOnWorker ? worker.object.get() : &local;
    // Keeps the worker busy, so that a continuation queued to it cannot have run yet.
    QSemaphore gate;
    QMetaObject::invokeMethod(
        worker.object.get(), [&gate] { gate.acquire(); }, Qt::QueuedConnection);

    Promise<int> promise;
    Future<int> source = promise.getFuture();
    promise.setValue(7);
    const auto seen = std::make_shared<Seen>();
    // The result is already there, so with the local context the continuation runs inside then(),
    // before it returns.
    const Future<void> result = source.then(context, recordInto(seen));

    if (contextOnWorker) {
        QCOMPARE(seen->runs.load(), 0);
        QVERIFY(!result.isReady());
    } else {
        QCOMPARE(seen->runs.load(), 1);
        QVERIFY(result.isReady());
    }
    // Needed in both rows: the worker's thread sits in acquire() even when the context is the
    // local object.
    gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(seen->runs.load(), 1, Patience);
    // Compared with the context's thread, so one check serves both rows.
    QCOMPARE(seen->thread.load(), context->thread());
    QCOMPARE(seen->value.load(), 7);
    QTRY_VERIFY_WITH_TIMEOUT(result.isReady(), Patience);
    QVERIFY(result.result().hasValue());
    // The source keeps its result for a later then().
    QVERIFY(source.result().hasValue());
}

void tst_OrvAsync::resultSetFromPlainThreadRunsInContextThread()
{
    QObject context;
    Promise<int> promise;
    const auto seen = std::make_shared<Seen>();
    const Future<void> result = promise.getFuture().then(&context, recordInto(seen));

    // The lambda sets the result through its own copy of the promise, which shares its state with
    // the original.
    onPlainThread([promise]() mutable { promise.setValue(42); });
    // Queued to this thread, which has not run its loop since.
    QCOMPARE(seen->runs.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(seen->runs.load(), 1, Patience);
    QCOMPARE(seen->thread.load(), QThread::currentThread());
    QCOMPARE(seen->value.load(), 42);
    QTRY_VERIFY_WITH_TIMEOUT(result.isReady(), Patience);
    QVERIFY(result.result().hasValue());
}

void tst_OrvAsync::failuresEndInTheResultFuture_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("text");

    // Here the continuation is skipped, hence zero runs, and the source's exception passes to the
    // result future unchanged.
    QTest::newRow("source holds an exception") << Failure::SourceException << 0 << "lost";
    QTest::newRow("continuation throws a std::exception") << Failure::ContinuationThrowsStd << 1 << "bad";
    QTest::newRow("continuation throws something else")
        << Failure::ContinuationThrowsOther << 1 << "(not a std::exception)";
}

void tst_OrvAsync::failuresEndInTheResultFuture()
{
    QFETCH(Failure, failure);
    QFETCH(int, runs);
    QFETCH(QString, text);

    QObject context;
    Promise<int> promise;
    const auto seen = std::make_shared<Seen>();
    QFuture<int> waiting;
    Future<void> result = thenCompleting(promise.getFuture(), &context, seen, &waiting, failure);

    onPlainThread([promise, failure]() mutable {
        if (failure == Failure::SourceException)
            promise.setException(std::make_exception_ptr(std::runtime_error("lost")));
        else
            promise.setValue(1);
    });
    // Delivered by this thread's loop, which would end the process if anything reached it.
    QTRY_VERIFY_WITH_TIMEOUT(result.isReady(), Patience);
    QCOMPARE(seen->runs.load(), runs);
    // All three rows end alike: the result future becomes ready and holds the exception instead of
    // a value.
    QVERIFY(result.result().hasException());
    QCOMPARE(exceptionText(result.result().exception()), text);
    // A continuation that did not complete its deferred has let it go.
    QTRY_VERIFY_WITH_TIMEOUT(waiting.isCanceled(), Patience);
}

void tst_OrvAsync::goneContextRunsNothing_data()
{
    QTest::addColumn<bool>("goneBeforeResult");
    QTest::newRow("gone before the result") << true;
    QTest::newRow("gone after the result was queued to it") << false;
}

void tst_OrvAsync::goneContextRunsNothing()
{
    QFETCH(bool, goneBeforeResult);

    // A raw pointer, because each row deletes the context at a different point.
    auto* context = new QObject;
    Promise<int> promise;
    const auto seen = std::make_shared<Seen>();
    QFuture<int> waiting;
    Future<void> result = thenCompleting(promise.getFuture(), context, seen, &waiting);

    if (goneBeforeResult)
        delete context;
    onPlainThread([promise]() mutable { promise.setValue(3); });
    // The result has been queued to the context by now but not delivered, since this thread has
    // not run its loop; deleting the context discards it.
    if (!goneBeforeResult)
        delete context;

    QTRY_VERIFY_WITH_TIMEOUT(waiting.isCanceled(), Patience);
    // Gives a wrongly surviving call the chance to run before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(seen->runs.load(), 0);
    // With the context gone the result future stays unsettled, neither value nor exception, so
    // code that waits on it gets no answer.
    QVERIFY(!result.isReady());
}

void tst_OrvAsync::secondGetFutureThrows()
{
    Promise<int> promise;
    // Retrieving counts even though the returned future is thrown away.
    promise.getFuture();
    QCOMPARE(thrownText([&] { promise.getFuture(); }), QStringLiteral("Future already retrieved"));
}

void tst_OrvAsync::firstResultWins()
{
    Promise<int> promise;
    Future<int> source = promise.getFuture();
    promise.setValue(1);
    // Later results are ignored silently here, whereas SharedPromise throws on a second
    // setValue().
    promise.setValue(2);
    promise.setException(std::make_exception_ptr(std::runtime_error("late")));

    QObject context;
    const auto seen = std::make_shared<Seen>();
    source.then(&context, recordInto(seen));
    QCOMPARE(seen->runs.load(), 1);
    QCOMPARE(seen->value.load(), 1);
}

void tst_OrvAsync::dispatchedSourceIgnoresItsResult()
{
    QObject context;
    Promise<int> promise;
    Future<int> source = promise.getFuture();
    const auto seen = std::make_shared<Seen>();
    const Future<void> result = source.then(&context, recordInto(seen));

    int dispatched = 0;
    // Called on the future that then() returned, yet it settles the source: the function runs at
    // once, and the source gives up waiting for its promise.
    result.dispatch([&dispatched] { ++dispatched; });
    QCOMPARE(dispatched, 1);
    // Once only: the source is no longer pending.
    result.dispatch([&dispatched] { ++dispatched; });
    QCOMPARE(dispatched, 1);

    promise.setValue(9);
    QCoreApplication::processEvents();
    QCOMPARE(seen->runs.load(), 0);
    // The 9 was not stored, and a further then() on this source throws at once instead of waiting.
    QVERIFY(!source.result().hasValue());
    QCOMPARE(thrownText([&] { source.then(&context, recordInto(seen)); }),
             QStringLiteral("Wrong state : Timeout"));
}

void tst_OrvAsync::sharedPromiseSettlesEveryWaiter()
{
    using Courseware = std::tuple<bool, QString>;
    SharedPromise<Courseware> shared;
    QObject context;
    std::atomic<int> runs{0};
    // Counts only the exact value, so a waiter that got a moved-from or default tuple would leave
    // the total short.
    const auto expectCourseware = [&runs](const Courseware& value) {
        if (value == std::make_tuple(true, QStringLiteral("{}")))
            ++runs;
    };
    // Unlike Promise, each getFuture() call gives another future, and all of them settle from one
    // setValue().
    shared.getFuture().then(&context, expectCourseware);
    shared.getFuture().then(&context, expectCourseware);
    QVERIFY(!shared.isSet());

    onPlainThread([&shared] { shared.setValue(std::make_tuple(true, QStringLiteral("{}"))); });
    QTRY_COMPARE_WITH_TIMEOUT(runs.load(), 2, Patience);
    // A future taken afterwards is settled already.
    shared.getFuture().then(&context, expectCourseware);
    // Two waiters ran through the event loop and the third ran inside then(), so no wait is
    // needed.
    QCOMPARE(runs.load(), 3);

    QCOMPARE(thrownText([&] { shared.setValue(std::make_tuple(false, QString())); }),
             QStringLiteral("Future already retrieved"));
    QVERIFY(shared.isSet());
    // The rejected second call must leave the first value in place.
    QCOMPARE(shared.value(), std::make_tuple(true, QStringLiteral("{}")));
}

void tst_OrvAsync::emptyTryThrowsUninitialized()
{
    Try<int> empty;
    // For Try<int>, kind 0 is empty, 1 an exception and 2 a value.
    QCOMPARE(empty.kind(), 0u);
    bool caught = false;
    try {
        empty.value();
    } catch (const Try<int>::UninitializedTry&) {
        caught = true;
    }
    QVERIFY(caught);
    // One type for every Try, caught as a std::exception as well.
    QVERIFY(!thrownText([] { Try<QString>().value(); }).isEmpty());

    QCOMPARE(Try<int>(std::make_exception_ptr(std::runtime_error("x"))).kind(), 1u);
    QCOMPARE(Try<int>(4).kind(), 2u);
    // Try<void> numbers its states differently: 1 is success and 0 an exception. A kind can be
    // read only together with the type of its Try.
    QCOMPARE(Try<void>().kind(), 1u);
    QCOMPARE(Try<void>(std::make_exception_ptr(std::runtime_error("x"))).kind(), 0u);
}

QTEST_MAIN(tst_OrvAsync)

#include "tst_orvasync.moc"
