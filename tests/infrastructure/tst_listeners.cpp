/*
 * Checks how SignalListener objects receive messages that are delivered through ServerProxy. A
 * listener enters the Callbackers registry on construction and leaves it on destruction; a
 * delivery walks the listeners of the message's type and runs each callback on the listener's own
 * thread. The tests therefore deliver both from the listener's thread, where the callback has run
 * by the time the delivery returns, and from std::threads, where an event loop has to run first.
 * cleanup() requires an empty registry after every test, so a listener that outlives its test
 * fails it.
 */
#include <OrvUtils/Listeners.h>

#include "WorkerThread.h"

#include <ORVServerProxy/ServerProxy.h>

#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A message of the service of the tests' own, with an id of its own.
struct Probe : MessageProcessor
{
    static constexpr quint32 MessageId = 0x7E0000A1;
    int value = 0;
};

// Delivers a Probe as the library does: creator, decode, invoker.
bool deliverProbe(int value)
{
    // The lambda does the decode step on the message that was created for this id. The result
    // tells whether a message was built, not whether anyone listened: it is true with no listener
    // left as well.
    return ServerProxy::deliverMessage(Probe::MessageId, [value](MessageProcessor& message) {
        if (auto* probe = dynamic_cast<Probe*>(&message))
            probe->value = value;
    });
}

} // namespace

class tst_Listeners : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void listenersOfOneTypeRunInRegistrationOrder();
    void destroyedListenerGetsNothingAndLeavesNoEntry();
    void converterDropsForItsListenerOnly_data();
    void converterDropsForItsListenerOnly();
    void callbackMayCreateAndDestroyListenersOfItsType();
    void listenerReleasedInsideItsOwnCallback_data();
    void listenerReleasedInsideItsOwnCallback();
    void messageFromStdThreadRunsCallbackOnListenerThread_data();
    void messageFromStdThreadRunsCallbackOnListenerThread();
    void listenerDestroyedWhileAnotherThreadDeliversNeverRunsAgain();
    void courseNameListenerPassesOnlyItsSequences();
};

// Qt Test calls this after each test function and, for data-driven tests, after each row.
void tst_Listeners::cleanup()
{
    // Every listener of a test is gone with it, and so is its registry entry.
    QCOMPARE(Callbackers::callbackerCount<Probe>(), std::size_t(0));
    QCOMPARE(Callbackers::callbackerCount<KL::AccessDisconnected>(), std::size_t(0));
    QCOMPARE(Callbackers::callbackerCount<GetBatchCourseName::Response>(), std::size_t(0));
}

void tst_Listeners::listenersOfOneTypeRunInRegistrationOrder()
{
    std::vector<QString> calls;
    auto listen = [&calls](const char* name) {
        return std::make_unique<SignalListener<Probe>>(
            [&calls, name](std::shared_ptr<Probe> probe) {
                calls.push_back(QStringLiteral("%1:%2").arg(name).arg(probe->value));
            },
            Qt::DirectConnection);
    };
    auto first = listen("first");
    auto second = listen("second");
    auto third = listen("third");

    QVERIFY(deliverProbe(7));

    const std::vector<QString> expected{"first:7", "second:7", "third:7"};
    QCOMPARE(calls, expected);
}

void tst_Listeners::destroyedListenerGetsNothingAndLeavesNoEntry()
{
    int kept = 0;
    int destroyed = 0;
    auto keptListener = std::make_unique<SignalListener<Probe>>([&kept](std::shared_ptr<Probe>) { ++kept; });
    auto gone =
        std::make_unique<SignalListener<Probe>>([&destroyed](std::shared_ptr<Probe>) { ++destroyed; });
    QCOMPARE(Callbackers::callbackerCount<Probe>(), std::size_t(2));

    gone.reset();
    QCOMPARE(Callbackers::callbackerCount<Probe>(), std::size_t(1));
    // Only the remaining listener may count this one, so kept becomes 1 and destroyed stays 0.
    deliverProbe(1);
    QCOMPARE(kept, 1);
    QCOMPARE(destroyed, 0);

    keptListener.reset();
    QCOMPARE(Callbackers::callbackerCount<Probe>(), std::size_t(0));
    // The creator stays registered: the message is still built, and dropped.
    QVERIFY(deliverProbe(2));
    QCOMPARE(kept, 1);
}

void tst_Listeners::converterDropsForItsListenerOnly_data()
{
    QTest::addColumn<int>("converterKind");
    QTest::addColumn<bool>("filteredGetsIt");
    QTest::newRow("passes the message") << 0 << true;
    QTest::newRow("returns null") << 1 << false;
    QTest::newRow("returns a message of another type") << 2 << false;
}

void tst_Listeners::converterDropsForItsListenerOnly()
{
    QFETCH(int, converterKind);
    QFETCH(bool, filteredGetsIt);
    // The return type is spelled out because the branches return three different types, which a
    // lambda cannot deduce to one.
    auto converter = [converterKind](std::shared_ptr<Probe> probe) -> std::shared_ptr<ListenAble> {
        switch (converterKind) {
        case 0:
            return probe;
        case 1:
            return nullptr;
        default:
            return std::make_shared<KL::AccessDisconnected>();
        }
    };
    std::shared_ptr<Probe> filteredGot;
    int plainCalls = 0;
    SignalListener<Probe> filtered([&filteredGot](std::shared_ptr<Probe> probe) { filteredGot = probe; },
                                   converter);
    SignalListener<Probe> plain([&plainCalls](std::shared_ptr<Probe>) { ++plainCalls; });

    // For kind 2 the converter returns a live object that is no Probe, so the filtered listener
    // must drop it just as it drops null.
    deliverProbe(3);

    QCOMPARE(bool(filteredGot), filteredGetsIt);
    if (filteredGot)
        QCOMPARE(filteredGot->value, 3);
    // The plain listener was registered after the filtered one, so a drop must not end the
    // delivery for those that follow.
    QCOMPARE(plainCalls, 1);
}

void tst_Listeners::callbackMayCreateAndDestroyListenersOfItsType()
{
    int secondCalls = 0;
    int createdCalls = 0;
    std::unique_ptr<SignalListener<Probe>> second;
    std::unique_ptr<SignalListener<Probe>> created;
    // Runs before the second listener: destroys it before the delivery reaches it, and adds a
    // listener the delivery must not reach.
    SignalListener<Probe> first([&](std::shared_ptr<Probe>) {
        // On the second delivery the callback must leave things alone; replacing created here
        // would destroy the very listener whose call is counted.
        if (created)
            return;
        second.reset();
        created = std::make_unique<SignalListener<Probe>>(
            [&createdCalls](std::shared_ptr<Probe>) { ++createdCalls; });
    });
    // Constructed after first, and so placed behind it in registration order, which the scenario
    // depends on.
    second =
        std::make_unique<SignalListener<Probe>>([&secondCalls](std::shared_ptr<Probe>) { ++secondCalls; });

    deliverProbe(1);
    QCOMPARE(secondCalls, 0);
    QCOMPARE(createdCalls, 0);
    QVERIFY(created);
    // The two entries are first and created; second left the registry during the delivery.
    QCOMPARE(Callbackers::callbackerCount<Probe>(), std::size_t(2));

    deliverProbe(2);
    QCOMPARE(createdCalls, 1);
    created.reset();
}

void tst_Listeners::listenerReleasedInsideItsOwnCallback_data()
{
    QTest::addColumn<bool>("fromOtherThread");
    QTest::newRow("delivered on the listener's thread") << false;
    QTest::newRow("delivered from a library thread") << true;
}

void tst_Listeners::listenerReleasedInsideItsOwnCallback()
{
    QFETCH(bool, fromOtherThread);
    // As the engine keeps its per-request listeners: the map holds the only reference, and the
    // callback erases the entry.
    std::map<int, std::shared_ptr<SignalListener<Probe>>> listeners;
    // Shared and captured by value, so the vector outlives the callback. The push after the erase
    // still goes through the callback's own copy of the pointer, which is what has to stay intact.
    auto seen = std::make_shared<std::vector<int>>();
    listeners[1] = std::make_shared<SignalListener<Probe>>([&listeners, seen](std::shared_ptr<Probe> probe) {
        listeners.erase(1);
        // Still running in the released listener's callback: its captures must be intact.
        seen->push_back(probe->value);
    });

    if (fromOtherThread) {
        std::thread library([] { deliverProbe(5); });
        // Joining does not run the callback, which is queued to this thread; the wait below spins
        // the event loop that delivers it.
        library.join();
        QTRY_VERIFY_WITH_TIMEOUT(listeners.empty(), 10000);
    } else {
        deliverProbe(5);
    }

    QVERIFY(listeners.empty());
    // Exactly one entry: the callback ran once and read the right value after its listener had
    // been released.
    QCOMPARE(*seen, std::vector<int>{5});
    QCOMPARE(Callbackers::callbackerCount<Probe>(), std::size_t(0));
}

void tst_Listeners::messageFromStdThreadRunsCallbackOnListenerThread_data()
{
    QTest::addColumn<bool>("clientMessage");
    QTest::newRow("message of the service") << false;
    QTest::newRow("connection loss, unique connection") << true;
}

void tst_Listeners::messageFromStdThreadRunsCallbackOnListenerThread()
{
    QFETCH(bool, clientMessage);
    // The listeners live in a thread of their own with an event loop.
    Worker engine;
    // Guards calledOn and value, which the engine's thread writes and this thread polls.
    std::mutex mutex;
    QThread* calledOn = nullptr;
    int value = 0;
    // Holds either listener type through their common QObject base; the shared_ptr remembers how
    // to delete the real one.
    std::shared_ptr<QObject> listener;
    engine.run([&] {
        if (clientMessage) {
            listener = std::make_shared<SignalListener<KL::AccessDisconnected>>(
                [&](std::shared_ptr<KL::AccessDisconnected>) {
                    std::lock_guard<std::mutex> locker(mutex);
                    calledOn = QThread::currentThread();
                },
                Qt::UniqueConnection);
        } else {
            listener = std::make_shared<SignalListener<Probe>>([&](std::shared_ptr<Probe> probe) {
                std::lock_guard<std::mutex> locker(mutex);
                calledOn = QThread::currentThread();
                value = probe->value;
            });
        }
    });

    std::thread library([clientMessage] {
        if (clientMessage)
            ServerProxy::deliverClientMessage(std::make_shared<KL::AccessDisconnected>());
        else
            deliverProbe(9);
    });
    library.join();

    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::lock_guard<std::mutex> locker(mutex);
            return calledOn != nullptr;
        }(),
        10000);
    {
        std::lock_guard<std::mutex> locker(mutex);
        // The message came from the std::thread, so this fails if the callback ran directly inside
        // the delivery.
        QCOMPARE(calledOn, &engine.thread);
        if (!clientMessage)
            QCOMPARE(value, 9);
    }
    // Released through engine.run(), just as it was created, and not on the test's thread.
    engine.run([&] { listener.reset(); });
}

void tst_Listeners::listenerDestroyedWhileAnotherThreadDeliversNeverRunsAgain()
{
    std::atomic<bool> stop{false};
    std::thread library([&stop] {
        while (!stop) {
            deliverProbe(1);
            std::this_thread::yield();
        }
    });

    // Plain integers suffice, since the callbacks run on this thread and the library thread only
    // delivers.
    int violations = 0;
    int delivered = 0;
    for (int round = 0; round < 100; ++round) {
        // Fresh flags for each round, captured by value, so a callback that came too late could
        // still read them after the listener is gone.
        auto destroyed = std::make_shared<bool>(false);
        auto calls = std::make_shared<int>(0);
        auto listener =
            std::make_shared<SignalListener<Probe>>([destroyed, calls, &violations](std::shared_ptr<Probe>) {
                if (*destroyed)
                    ++violations;
                ++*calls;
            });
        QDeadlineTimer deadline(10000);
        // Waits for a first call, so that the listener is destroyed while deliveries are really
        // coming in. The deadline keeps a lost delivery from hanging the test.
        while (*calls == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QVERIFY(*calls > 0);
        delivered += *calls;
        listener.reset();
        // Set on the listener's own thread, the only one its callback runs on.
        *destroyed = true;
        // Runs whatever is still queued to this thread; a call reaching the released listener
        // would now find the flag set and count as a violation.
        QCoreApplication::processEvents();
    }
    stop = true;
    library.join();
    QCoreApplication::processEvents();

    QCOMPARE(violations, 0);
    // Each of the 100 rounds contributes at least one call.
    QVERIFY(delivered >= 100);
}

void tst_Listeners::courseNameListenerPassesOnlyItsSequences()
{
    std::vector<quint64> courseIds(300);
    for (std::size_t i = 0; i < courseIds.size(); ++i)
        courseIds[i] = 100 + i;
    const GetBatchCourseName batch(4, courseIds);
    const std::set<quint32> sequences = batch.getRequests();
    // The 300 ids, 100 to 399, are split over two requests, and each has a sequence of its own.
    QCOMPARE(int(sequences.size()), 2);

    std::vector<quint32> answered;
    SignalListener<GetBatchCourseName::Response> listener(
        [&answered](std::shared_ptr<GetBatchCourseName::Response> response) {
            answered.push_back(response->GetSequence());
        },
        sequences);
    // Qt needs the type registered under this name to carry it as an argument of a queued call.
    QVERIFY(QMetaType::type("std::shared_ptr<GetBatchCourseName::Response>") != QMetaType::UnknownType);

    const quint32 foreign = GetCourseInfo(1, 2).GetSequence();
    // The foreign sequence goes between the two accepted ones, so the listener must skip it and
    // still take the next response.
    for (quint32 sequence : {*sequences.begin(), foreign, *sequences.rbegin()}) {
        auto response = std::make_shared<GetBatchCourseName::Response>();
        response->sequence = sequence;
        ServerProxy::deliverClientMessage(response);
    }

    // The set is ordered and holds two elements, so begin() and rbegin() are two different
    // sequences.
    const std::vector<quint32> expected{*sequences.begin(), *sequences.rbegin()};
    QCOMPARE(answered, expected);
}

QTEST_MAIN(tst_Listeners)
#include "tst_listeners.moc"
