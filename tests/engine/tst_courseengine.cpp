/*
 * Checks the course engine's single instance, the thread its parts live on and the way pushes and
 * signals cross threads, with a recording transport in place of the service. init() builds a fresh
 * CoreEngine and transport for each test, and cleanup() releases the engine before it takes those
 * two away. Calls into the engine return before their effect shows, so the tests poll with the
 * QTRY macros, or drain the engine thread before they assert a count. The data folder is made once
 * and shared by the tests.
 */
#include <CourseEngineImpl.h>
#include <DataStore.h>
#include <eventmanager.h>

#include "CourseEngineTestAccess.h"
#include "EngineTestSupport.h"
#include "RecordingTransport.h"
#include "StoreTestSupport.h"

#include <ORVServerProxy/ServerProxy.h>
#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/ServerProxySignals.h>

#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <thread>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::responseCodeWarnings;
using StoreTest::LogRecorder;

namespace {

// Emits one course push with a nonzero response code from a plain thread. Each connection the
// engine holds to this signal logs one response code warning, so the number of warnings tells how
// often the engine is connected.
void emitFailingCoursePushFromAnotherThread()
{
    std::thread library([] {
        auto push = QSharedPointer<CourseInfoModifiedResponse>::create();
        push->SetResponseCode(0x1F);
        emit ServerProxySignals::instance()->responseCourseInfoModified(push);
    });
    // After the join the emission is over and its queued deliveries are posted, so a drain of the
    // engine thread that follows finds them waiting.
    library.join();
}

} // namespace

class tst_CourseEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void concurrentInstanceCallsBuildOneEngineOnItsThread();
    void releaseIsHarmlessWhenRepeated();
    void releasesAndInstancesAtOnceLeaveOneLiveEngine();
    void requestWiresPushesOncePerEngine();
    void newEngineAfterReleaseWiresPushesAgain();
    void requestWithoutCoreEngineOnlyAsksForClassAheadTimes();
    void breakdownClearsReadinessAndCounts();
    void timersRunOnTheEngineThread();
    void batchSchoolInfoInterval_data();
    void batchSchoolInfoInterval();
    void everySignalArgumentTypeIsRegistered();
    void storeSignalsReachTheClientQueued_data();
    void storeSignalsReachTheClientQueued();
    void initRunsOnTheEngineThread();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Held here as well as by ServerProxy, so that a test can count the messages sent.
    std::shared_ptr<RecordingTransport> m_transport;
    // Resetting it makes CoreEngine::instance() null, which one test relies on.
    std::unique_ptr<CoreEngine> m_core;
};

void tst_CourseEngine::initTestCase()
{
    // A failure here keeps Qt Test from running any of the test functions.
    QVERIFY(StoreTest::useFreshFolder(m_dir));
}

void tst_CourseEngine::init()
{
    m_core = std::make_unique<CoreEngine>();
    m_transport = std::make_shared<RecordingTransport>();
    ServerProxy::setTransport(m_transport);
}

void tst_CourseEngine::cleanup()
{
    // Released while the transport and the core engine still stand, since the engine's thread may
    // use both until it is gone.
    CourseEngine::release();
    ServerProxy::setTransport(nullptr);
    m_transport.reset();
    m_core.reset();
    // Settings outlive the objects of one test. A value left by one data row would reach the next,
    // and the "absent" row needs the key to be missing.
    OrvSettings::instance(QString())->removeSetting(QStringLiteral("BatchGetSchoolInfoInterval"));
}

void tst_CourseEngine::concurrentInstanceCallsBuildOneEngineOnItsThread()
{
    // The constructor runs on the calling thread, which needs an event loop for the engine's
    // queued work: the threads here are QThreads.
    constexpr int kThreads = 8;
    // Sized before the threads start: each writes its own slot without a lock, and no slot moves
    // meanwhile. The slots are read once all threads are done.
    QVector<CourseEngine*> seen(kThreads, nullptr);
    QVector<QThread*> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.append(QThread::create([&seen, i] { seen[i] = CourseEngine::instance(); }));
    for (QThread* thread : threads)
        thread->start();
    for (QThread* thread : threads) {
        // The limit of 30 seconds turns a deadlock in instance() into a failure instead of a hang.
        QVERIFY(thread->wait(30000));
        delete thread;
    }

    CourseEngine* engine = CourseEngine::instance();
    for (CourseEngine* e : seen)
        QCOMPARE(e, engine);
    QThread* engineThread = engine->thread();
    QVERIFY(engineThread != QThread::currentThread());
    QCOMPARE(engineThread->objectName(), QStringLiteral("QThread-CourseEngineImpl"));
    QTRY_VERIFY(engineThread->isRunning());
    // A queued call runs on the thread its receiver lives on, so the store and the event manager
    // have to live on the engine's thread, not on the one that happened to build them.
    QCOMPARE(EngineTest::engine()->dataStore()->thread(), engineThread);
    QCOMPARE(EngineTest::engine()->eventManager()->thread(), engineThread);
}

void tst_CourseEngine::releaseIsHarmlessWhenRepeated()
{
    // There is no engine at this point, so this covers a release with nothing to delete. The
    // second of the two releases in a row below covers the same after an engine has existed.
    CourseEngine::release();
    CourseEngine* first = CourseEngine::instance();
    QVERIFY(first);
    CourseEngine::release();
    CourseEngine::release();
    CourseEngine* second = CourseEngine::instance();
    QVERIFY(second);
    QTRY_VERIFY(second->thread()->isRunning());
}

void tst_CourseEngine::releasesAndInstancesAtOnceLeaveOneLiveEngine()
{
    constexpr int kRounds = 20;
    constexpr int kThreads = 6;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts with an engine, so that the releases have something to compete for.
        CourseEngine::instance();
        // Half release, half ask for the engine, all at once: no engine is deleted twice, and
        // none handed out by the slow path is one being deleted.
        QVector<QThread*> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.append(i % 2 == 0 ? QThread::create([] { CourseEngine::release(); })
                                      : QThread::create([] { CourseEngine::instance(); }));
        }
        for (QThread* thread : threads)
            thread->start();
        for (QThread* thread : threads) {
            QVERIFY(thread->wait(30000));
            delete thread;
        }
        // The race may end with or without an engine, depending on which call came last. Either
        // way this call has to give one whose thread runs.
        CourseEngine* engine = CourseEngine::instance();
        QTRY_VERIFY(engine->thread()->isRunning());
        QCOMPARE(EngineTest::engine()->dataStore()->thread(), engine->thread());
    }
}

void tst_CourseEngine::requestWiresPushesOncePerEngine()
{
    LogRecorder log;
    CourseEngine* engine = CourseEngine::instance();
    engine->init(StoreTest::kUid);
    engine->request();
    // The second request sends its message again but must not connect the pushes again.
    engine->request();
    // Two messages show that both requests were carried out. A push emitted earlier could arrive
    // before the connections exist.
    QTRY_COMPARE_WITH_TIMEOUT(m_transport->count(QStringLiteral("ClassAheadTime")), 2, 10000);

    emitFailingCoursePushFromAnotherThread();
    drainEngineThread();
    // Two warnings would mean that the second request connected again, none that the push never
    // reached the engine.
    QCOMPARE(responseCodeWarnings(log), 1);
}

void tst_CourseEngine::newEngineAfterReleaseWiresPushesAgain()
{
    LogRecorder log;
    CourseEngine::instance()->init(StoreTest::kUid);
    CourseEngine::instance()->request();
    QTRY_COMPARE_WITH_TIMEOUT(m_transport->count(QStringLiteral("ClassAheadTime")), 1, 10000);
    CourseEngine::release();

    CourseEngine* engine = CourseEngine::instance();
    // The new engine has not had a request yet. No warning shows both that the released engine's
    // connections are gone and that building an engine makes none.
    emitFailingCoursePushFromAnotherThread();
    drainEngineThread();
    QCOMPARE(responseCodeWarnings(log), 0);

    engine->init(StoreTest::kUid);
    engine->request();
    // The transport is the same for both engines, so the count adds up: one message from the
    // first, one from the second.
    QTRY_COMPARE_WITH_TIMEOUT(m_transport->count(QStringLiteral("ClassAheadTime")), 2, 10000);
    emitFailingCoursePushFromAnotherThread();
    drainEngineThread();
    QCOMPARE(responseCodeWarnings(log), 1);
}

void tst_CourseEngine::requestWithoutCoreEngineOnlyAsksForClassAheadTimes()
{
    m_core.reset();
    QVERIFY(!CoreEngine::instance());
    CourseEngine::instance()->request();
    QTRY_COMPARE_WITH_TIMEOUT(m_transport->count(QStringLiteral("ClassAheadTime")), 1, 10000);
    // Looked at after the other message was seen, so that zero is not merely a count taken before
    // request() ran.
    QCOMPARE(m_transport->count(QStringLiteral("GetDataSnapshotNew")), 0);
}

void tst_CourseEngine::breakdownClearsReadinessAndCounts()
{
    CourseEngineImpl* engine = EngineTest::engine();
    CourseEngineTestAccess::setDataReady(engine, true);
    CourseEngineTestAccess::setSnapshotCompleted(engine, true);
    CourseEngineTestAccess::setClassroomCount(engine, 42, 3, 10);
    QCOMPARE(engine->getInClassroomCount(42), qMakePair(3u, 10u));

    // Has to be announced before the message is logged. Qt Test fails the test if the message
    // never comes, so this also checks that the counts are cleared by this path.
    QTest::ignoreMessage(QtInfoMsg, "memberInClassroom.clear()");
    std::thread library(
        [] { ServerProxy::deliverClientMessage(std::make_shared<KL::AccessDisconnected>()); });
    library.join();

    QTRY_VERIFY_WITH_TIMEOUT(!engine->isDataReady(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(engine->getInClassroomCount(42), qMakePair(0u, 0u), 10000);
    // The completed snapshot survives the breakdown; readiness and the classroom counts do not.
    QVERIFY(engine->isCourseSnapshotCompleted());
}

void tst_CourseEngine::timersRunOnTheEngineThread()
{
    CourseEngineImpl* engine = EngineTest::engine();
    // A QTimer can be started and stopped only from the thread it lives on, so a timer left on the
    // building thread would not work for the engine.
    for (QTimer* timer : CourseEngineTestAccess::timers(engine)) {
        QCOMPARE(timer->thread(), engine->thread());
        QTRY_VERIFY_WITH_TIMEOUT(timer->isActive(), 10000);
    }
    QCOMPARE(CourseEngineTestAccess::timers(engine).at(1)->interval(), 1000);
}

void tst_CourseEngine::batchSchoolInfoInterval_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<int>("interval");
    // An invalid QVariant means that the setting is not written at all, unlike the zero row, which
    // stores a 0. Both end at 300000.
    QTest::newRow("absent") << QVariant() << 300000;
    QTest::newRow("set") << QVariant(QStringLiteral("1000")) << 1000;
    QTest::newRow("zero") << QVariant(0) << 300000;
    QTest::newRow("negative") << QVariant(-5) << 300000;
    QTest::newRow("not a number") << QVariant(QStringLiteral("soon")) << 300000;
}

void tst_CourseEngine::batchSchoolInfoInterval()
{
    QFETCH(QVariant, setting);
    QFETCH(int, interval);
    if (setting.isValid())
        OrvSettings::instance(QString())->setSetting(QStringLiteral("BatchGetSchoolInfoInterval"), setting);
    // The engine is first asked for here, after the setting is written, so the result does not
    // depend on when the engine reads it.
    QCOMPARE(EngineTest::engine()->batchSchoolInfoInterval(), interval);
}

void tst_CourseEngine::everySignalArgumentTypeIsRegistered()
{
    // Creating the engine first lets any type registration that comes with it happen before the
    // names are looked up.
    CourseEngine::instance();
    for (const QMetaObject* meta : {&CourseEngine::staticMetaObject, &DataStore::staticMetaObject,
                                    &EventManager::staticMetaObject, &ServerProxySignals::staticMetaObject}) {
        // Starting at methodOffset() leaves out inherited methods, such as QObject's own signals.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            for (const QByteArray& type : method.parameterTypes()) {
                // A widget pointer travels only within the client's own thread.
                if (type == "QWidget*")
                    continue;
                // Qt can't copy an argument of an unregistered type into a queued event: it prints
                // a warning at run time and the signal is lost. A new signal with a new type fails
                // here instead.
                QVERIFY2(
                    QMetaType::type(type.constData()) != QMetaType::UnknownType,
                    qPrintable(QStringLiteral("%1 in %2::%3")
                                   .arg(QString::fromLatin1(type), QString::fromLatin1(meta->className()),
                                        QString::fromLatin1(method.methodSignature()))));
            }
        }
    }
}

using StoreEmitter = std::function<void(DataStore*)>;
// Lets a QVariant carry the function, which the data column and QFETCH need.
Q_DECLARE_METATYPE(StoreEmitter)

void tst_CourseEngine::storeSignalsReachTheClientQueued_data()
{
    QTest::addColumn<StoreEmitter>("emitter");
    QTest::addColumn<QByteArray>("clientSignal");
    // An empty list means that only the arrival of the signal is checked, not what it carries.
    QTest::addColumn<QVariantList>("arguments");

    QTest::newRow("school changed") << StoreEmitter([](DataStore* s) { emit s->signalSchoolInfoChanged(7); })
                                    << QByteArray(SIGNAL(signalSchoolInfoChanged(qulonglong)))
                                    << QVariantList{7ull};
    QTest::newRow("course name") << StoreEmitter([](DataStore* s) {
        emit s->signalCourseNameChanged(1, 2, QStringLiteral("数学"));
    }) << QByteArray(SIGNAL(signalCourseNameChanged(qulonglong, qulonglong, QString)))
                                 << QVariantList{1ull, 2ull, QStringLiteral("数学")};
    QTest::newRow("lessons batch") << StoreEmitter([](DataStore* s) {
        emit s->signalLessonsInfoChanged(
            {std::make_tuple(1ull, 2ull, 3ull), std::make_tuple(1ull, 2ull, 4ull)});
    }) << QByteArray(SIGNAL(signalLessonsInfoChanged(std::vector<std::tuple<quint64, quint64, quint64>>)))
                                   << QVariantList{};
    QTest::newRow("date lessons") << StoreEmitter([](DataStore* s) {
        emit s->signalDateLessonChanged(QDate(2026, 12, 26));
    }) << QByteArray(SIGNAL(signalDateLessonChanged(QDate)))
                                  << QVariantList{QDate(2026, 12, 26)};
    QTest::newRow("lesson image") << StoreEmitter([](DataStore* s) { emit s->updatedLessonImage(9); })
                                  << QByteArray(SIGNAL(updatedLessonImage(qulonglong))) << QVariantList{9ull};
}

void tst_CourseEngine::storeSignalsReachTheClientQueued()
{
    QFETCH(StoreEmitter, emitter);
    QFETCH(QByteArray, clientSignal);
    QFETCH(QVariantList, arguments);

    CourseEngineImpl* engine = EngineTest::engine();
    EngineTest::QueuedSignalSpy spy(engine, clientSignal.constData());
    // Invalid when the signature text matches no signal of the engine, which would otherwise look
    // like a signal that never came.
    QVERIFY(spy.isValid());
    // Emitted on a foreign thread, as a writer on a worker would.
    std::thread writer([&] { emitter(engine->dataStore()); });
    writer.join();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    if (!arguments.isEmpty())
        QCOMPARE(spy.takeFirst(), arguments);
}

void tst_CourseEngine::initRunsOnTheEngineThread()
{
    CourseEngineImpl* engine = EngineTest::engine();
    engine->init(12345);
    // Polled, because init() may return before the engine's thread has taken the user id.
    QTRY_COMPARE_WITH_TIMEOUT(engine->myUid(), 12345ull, 10000);
}

QTEST_MAIN(tst_CourseEngine)
#include "tst_courseengine.moc"
