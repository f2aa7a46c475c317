/*
 * Runs the engine on its own thread against a simulated service and checks what happens to work
 * that reaches it before init. A test fetches the engine with instance(), asks for a snapshot or
 * raises an event, and calls init afterwards; a snapshot must then complete for each request made.
 * Spies and polling carry results back to the test thread, because the engine answers
 * asynchronously. init() and cleanup() build and take down folder, core and service around every
 * test, so no engine state passes from one to the next.
 */
#include <CourseEngineImpl.h>

#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/AvatarManager.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/ServerProxySignals.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace OrvEngine;
using EngineTest::QueuedSignalSpy;
using EngineTest::responseCodeWarnings;
using StoreTest::LogRecorder;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kCourse = 7001;

// What reaches the engine's thread between instance() and init.
enum class EarlyEvent
{
    Nothing,
    ServerClockJump,
    AvatarChange,
    CoursePush,
    SchoolPush,
};

// Whether the engine's thread runs a call queued to it now.
bool engineAnswers(CourseEngine* engine)
{
    // Shared ownership, because the wait below can give up while the call is still queued; the
    // flag must then outlive this function. It is atomic since the engine's thread writes it and
    // this one reads it.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        engine, [answered] { *answered = true; }, Qt::QueuedConnection);
    // Gives false when the call has not run after 10 s, which is how a blocked engine thread shows
    // up.
    return QTest::qWaitFor([&] { return answered->load(); }, 10000);
}

} // namespace

Q_DECLARE_METATYPE(EarlyEvent)

class tst_EngineStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eventBeforeInitWaitsForTheStore_data();
    void eventBeforeInitWaitsForTheStore();
    void everySnapshotRequestBeforeInitRuns();
    void lessonDetailsBeforeTheFirstRequestAreStored();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<SimulatedService> m_service;
};

void tst_EngineStart::init()
{
    // The folder comes first, so that whatever is written later in the test lands in a fresh
    // place.
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    m_core->setMyUid(kUid);
    m_service = std::make_unique<SimulatedService>();
    QVERIFY(m_service->loadFile(QStringLiteral(COURSEENGINE_TEST_DATA_DIR "/sample.json")));
    m_service->install();
}

void tst_EngineStart::cleanup()
{
    // The engine goes before the service, core and folder it worked with, in the reverse of the
    // order init() set them up.
    CourseEngine::release();
    m_service.reset();
    m_core.reset();
    m_dir.reset();
}

void tst_EngineStart::eventBeforeInitWaitsForTheStore_data()
{
    QTest::addColumn<EarlyEvent>("event");
    QTest::newRow("nothing") << EarlyEvent::Nothing;
    // The usual start of a client: the clock is corrected at sign-in, init comes later.
    QTest::newRow("server clock jump") << EarlyEvent::ServerClockJump;
    QTest::newRow("avatar change") << EarlyEvent::AvatarChange;
    QTest::newRow("course push") << EarlyEvent::CoursePush;
    QTest::newRow("school push") << EarlyEvent::SchoolPush;
}

void tst_EngineStart::eventBeforeInitWaitsForTheStore()
{
    QFETCH(EarlyEvent, event);
    LogRecorder log;
    CourseEngine* engine = CourseEngine::instance();
    // Connected before request(), so a completion cannot slip past uncounted.
    QueuedSignalSpy completed(engine, &CourseEngine::signalSnapshotCompleted);
    // Wires the pushes and puts the snapshot off.
    engine->request();
    // Seeing this request at the service proves that request() has been handled on the engine's
    // thread, so the event below really falls between it and init.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->sentCount(QStringLiteral("ClassAheadTime")), 1, 10000);

    switch (event) {
    case EarlyEvent::Nothing:
        break;
    case EarlyEvent::ServerClockJump:
        // One day ahead, so the clock makes a large jump while the engine has not been
        // initialised.
        m_core->setServerTime(QDateTime::currentSecsSinceEpoch() + 86400);
        break;
    case EarlyEvent::AvatarChange:
        emit AvatarManager::instance()->clusterAvatarChanged({ClusterID(kCourse, CourseCluster)});
        break;
    case EarlyEvent::CoursePush: {
        auto push = QSharedPointer<CourseInfoModifiedResponse>::create();
        // The nonzero code ends up in a logged warning, which the test looks for at the end as a
        // trace of the push.
        push->SetResponseCode(0x1F);
        emit ServerProxySignals::instance()->responseCourseInfoModified(push);
        break;
    }
    case EarlyEvent::SchoolPush:
        emit ServerProxySignals::instance()->responseSchoolStatusChanged(
            QSharedPointer<SchoolStatusChangedResponse>::create());
        break;
    }

    engine->init(kUid);
    QVERIFY(engineAnswers(engine));
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    // Put off, not dropped.
    if (event == EarlyEvent::CoursePush)
        QTRY_COMPARE_WITH_TIMEOUT(responseCodeWarnings(log, QStringLiteral("1F")), 1, 10000);
    CourseEngine::release();
}

void tst_EngineStart::everySnapshotRequestBeforeInitRuns()
{
    CourseEngine* engine = CourseEngine::instance();
    QueuedSignalSpy completed(engine, &CourseEngine::signalSnapshotCompleted);
    engine->request();
    engine->request();
    // Both requests have been handled by now, so the zero on the next line means the snapshots
    // were held back, not that the engine was slow.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->sentCount(QStringLiteral("ClassAheadTime")), 2, 10000);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetDataSnapshotNew")), 0);

    engine->init(kUid);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, 10000);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetDataSnapshotNew")), 2);
}

void tst_EngineStart::lessonDetailsBeforeTheFirstRequestAreStored()
{
    constexpr quint64 kLesson = 900001;
    CourseEngine* engine = CourseEngine::instance();
    engine->init(kUid);
    QVERIFY(engineAnswers(engine));
    // Details asked for by another part of the client, before this one ever asked for a snapshot.
    QVERIFY(m_service->pushLessonDetails(kLesson));
    QVERIFY(m_service->waitUntilDelivered());
    QTRY_VERIFY_WITH_TIMEOUT(EngineTest::engine()->dataStore()->getLessonInfo(kLesson, false), 10000);
}

QTEST_MAIN(tst_EngineStart)
#include "tst_enginestart.moc"
