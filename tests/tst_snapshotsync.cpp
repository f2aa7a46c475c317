#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using CourseFragment = GetDataSnapshotNewResponse::CourseFragment;
using ClassFragment = GetDataSnapshotNewResponse::ClassFragment;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint16 kDetails = 1u << 0;
constexpr quint16 kStanding = 1u << 1;
constexpr quint16 kRole = 1u << 2;
// A lesson the store is made to refuse.
constexpr quint64 kRefusedLesson = 666;

quint64 timeTag(qint64 secs)
{
    return quint64(secs) << 24;
}

ClassFragment lessonFragment(quint64 lessonId)
{
    ClassFragment lesson;
    lesson.ClassID = lessonId;
    lesson.Flags = kDetails | kRole;
    lesson.InfoTimeTag = timeTag(1700000000) + lessonId;
    lesson.Type = 1;
    lesson.Status = 1;
    lesson.StartTime = 1700000000 + uint(lessonId);
    lesson.IdentityTimeTag = timeTag(1700000000);
    lesson.Identity = 1;
    return lesson;
}

CourseFragment courseFragment(quint64 courseId, std::vector<quint64> lessonIds)
{
    CourseFragment course;
    course.CourseID = courseId;
    course.SID = kSchool;
    course.Flags = kDetails | kStanding;
    course.InfoTimeTag = timeTag(1700000000) + courseId;
    course.Type = 1;
    course.Status = 1;
    course.IdentityTimeTag = timeTag(1700000000);
    for (quint64 id : lessonIds)
        course.ClassList.push_back(lessonFragment(id));
    return course;
}

} // namespace

class tst_SnapshotSync : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fragmentsAreStoredAndTheSnapshotCompletes();
    void failedFragmentRollsBackItAndEveryLaterOne_data();
    void failedFragmentRollsBackItAndEveryLaterOne();
    void answerForAnotherSnapshotTimeIsNotStored();
    void secondRequestSyncsFromTheStoredTime();
    void requestBeforeInitSyncsOnceInitialised();

private:
    // Answers the snapshot request with one fragment per entry, each listing the given courses.
    void answerWith(QVector<std::vector<CourseFragment>> fragments, quint64 nextTag);
    void startEngine();
    bool waitForSnapshotRequests(int count);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<SimulatedService> m_service;
};

void tst_SnapshotSync::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    m_core->setMyUid(kUid);
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
}

void tst_SnapshotSync::cleanup()
{
    CourseEngine::release();
    m_service.reset();
    m_core.reset();
    m_dir.reset();
}

void tst_SnapshotSync::answerWith(QVector<std::vector<CourseFragment>> fragments, quint64 nextTag)
{
    m_service->setAnswerer(
        QStringLiteral("GetDataSnapshotNew"),
        [fragments, nextTag](const SimulatedService::SentRequest& sent, const SimulatedData&) {
            const quint64 last = static_cast<const GetDataSnapshotNew::Request&>(*sent.request).lastSnapTime;
            std::vector<SimulatedService::AnswerPart> parts;
            for (int i = 0; i < fragments.size(); ++i) {
                parts.push_back(SimulatedService::hubPart<GetDataSnapshotNewResponse>(
                    &ServerProxySignals::responseGetDataSnapshot, [=](GetDataSnapshotNewResponse& fragment) {
                        fragment.lastSnapTime = last;
                        fragment.nextSnapTime = nextTag;
                        fragment.fragmentIndex = quint16(i);
                        fragment.fragmentNum = quint16(fragments.size());
                        fragment.courseFragmentList = fragments.at(i);
                    }));
            }
            return parts;
        });
}

void tst_SnapshotSync::startEngine()
{
    CourseEngine* e = CourseEngine::instance();
    e->init(kUid);
    e->request();
}

bool tst_SnapshotSync::waitForSnapshotRequests(int count)
{
    return QTest::qWaitFor(
        [&] { return m_service->sentCount(QStringLiteral("GetDataSnapshotNew")) >= count; }, 10000);
}

void tst_SnapshotSync::fragmentsAreStoredAndTheSnapshotCompletes()
{
    const quint64 next = timeTag(1700001000);
    answerWith({{courseFragment(7001, {900001, 900002})}, {courseFragment(7002, {900003})}, {}}, next);

    CourseEngine* e = CourseEngine::instance();
    EngineTest::QueuedSignalSpy received(e, &CourseEngine::signalSnapshotReceived);
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    startEngine();

    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QCOMPARE(received.count(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(received.at(i), (QVariantList{i, 3}));
    QVERIFY(e->isDataReady());
    QVERIFY(e->isCourseSnapshotCompleted());

    DataStore* store = engine()->dataStore();
    QCOMPARE(store->getSnapTime(), next);
    QVERIFY(store->getSnapshotCourse(7001, DataStore::getDatabase()));
    QVERIFY(store->getSnapshotCourse(7002, DataStore::getDatabase()));
    for (quint64 lesson : {900001ull, 900002ull, 900003ull})
        QVERIFY2(store->getSnapshotLesson(lesson, DataStore::getDatabase()),
                 qPrintable(QString::number(lesson)));
    QVERIFY(m_core->diagnosticReports().isEmpty());

    // The getters answer from what the snapshot stored.
    QCOMPARE(e->getSchoolId(7002), kSchool);
    QVERIFY(e->getSnapshotLesson(900003));
    QCOMPARE(e->getSnapshotCourse(7001)->courseId, 7001ull);
}

void tst_SnapshotSync::failedFragmentRollsBackItAndEveryLaterOne_data()
{
    QTest::addColumn<QVector<int>>("arrival");
    QTest::addColumn<bool>("firstStored");

    QTest::newRow("in order") << QVector<int>{0, 1, 2} << true;
    // A fragment arriving after the failed one is rolled back as well, whatever its index.
    QTest::newRow("failed fragment first") << QVector<int>{1, 0, 2} << false;
}

void tst_SnapshotSync::failedFragmentRollsBackItAndEveryLaterOne()
{
    QFETCH(QVector<int>, arrival);
    QFETCH(bool, firstStored);
    const quint64 next = timeTag(1700002000);
    answerWith({{courseFragment(7001, {900001})},
                {courseFragment(7002, {kRefusedLesson})},
                {courseFragment(7003, {900003})}},
               next);

    CourseEngine* e = CourseEngine::instance();
    e->init(kUid);
    // The store refuses one lesson, as a full disk or a broken file would.
    QMetaObject::invokeMethod(
        e,
        [] {
            DataStore::getDatabase()->exec(
                "CREATE TRIGGER refuse_lesson BEFORE INSERT ON SnapshotClass WHEN NEW.ClassID = 666 "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        },
        Qt::BlockingQueuedConnection);

    EngineTest::QueuedSignalSpy received(e, &CourseEngine::signalSnapshotReceived);
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    m_service->setHoldAnswers(true);
    e->request();
    // The class-ahead answer, then the three fragments.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->heldCount(), 4, 10000);
    QVERIFY(m_service->releaseHeldPart(0));
    // Released one by one, each handled before the next goes.
    for (int sent = 0; sent < arrival.size(); ++sent) {
        const int index = arrival.at(sent);
        int held = 0;
        for (int earlier = 0; earlier < sent; ++earlier)
            held += arrival.at(earlier) < index ? 1 : 0;
        QVERIFY(m_service->releaseHeldPart(index - held));
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), sent + 1, 10000);
    }

    QTRY_COMPARE_WITH_TIMEOUT(m_core->diagnosticReports().size(), 1, 10000);
    const CoreEngine::DiagnosticReport report = m_core->diagnosticReports().first();
    QCOMPARE(report.module, QStringLiteral("CourseEngine"));
    QCOMPARE(report.kind, QStringLiteral("snapshot"));
    QVERIFY2(report.text.contains(QLatin1String("setSnapLesson error")), qPrintable(report.text));

    DataStore* store = engine()->dataStore();
    QCOMPARE(store->getSnapTime(), 0ull);
    QCOMPARE(bool(store->getSnapshotCourse(7001, DataStore::getDatabase())), firstStored);
    QCOMPARE(bool(store->getSnapshotLesson(900001, DataStore::getDatabase())), firstStored);
    QVERIFY(!store->getSnapshotCourse(7002, DataStore::getDatabase()));
    QVERIFY(!store->getSnapshotCourse(7003, DataStore::getDatabase()));
    QVERIFY(!store->getSnapshotLesson(900003, DataStore::getDatabase()));
    QCOMPARE(completed.count(), 0);
    QVERIFY(!e->isCourseSnapshotCompleted());
}

void tst_SnapshotSync::answerForAnotherSnapshotTimeIsNotStored()
{
    m_service->setAnswerer(
        QStringLiteral("GetDataSnapshotNew"), [](const SimulatedService::SentRequest&, const SimulatedData&) {
            std::vector<SimulatedService::AnswerPart> parts;
            parts.push_back(SimulatedService::hubPart<GetDataSnapshotNewResponse>(
                &ServerProxySignals::responseGetDataSnapshot, [](GetDataSnapshotNewResponse& fragment) {
                    fragment.lastSnapTime = timeTag(1600000000);
                    fragment.nextSnapTime = timeTag(1700003000);
                    fragment.fragmentNum = 1;
                    fragment.courseFragmentList = {courseFragment(7001, {900001})};
                }));
            return parts;
        });
    CourseEngine* e = CourseEngine::instance();
    EngineTest::QueuedSignalSpy received(e, &CourseEngine::signalSnapshotReceived);
    startEngine();
    QVERIFY(waitForSnapshotRequests(1));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->deliveredCount(), 2, 10000);
    drainEngineThread();

    QCOMPARE(received.count(), 0);
    QVERIFY(!e->isDataReady());
    QVERIFY(!engine()->dataStore()->getSnapshotCourse(7001, DataStore::getDatabase()));
}

void tst_SnapshotSync::secondRequestSyncsFromTheStoredTime()
{
    const quint64 next = timeTag(1700004000);
    answerWith({{courseFragment(7001, {900001})}}, next);
    CourseEngine* e = CourseEngine::instance();
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    startEngine();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);

    e->request();
    QVERIFY(waitForSnapshotRequests(2));
    const auto requests = m_service->sentRequestsOf<GetDataSnapshotNew::Request>();
    QCOMPARE(requests.size(), size_t(2));
    QCOMPARE(requests.at(0)->lastSnapTime, 0ull);
    QCOMPARE(requests.at(1)->lastSnapTime, next);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, 10000);
}

void tst_SnapshotSync::requestBeforeInitSyncsOnceInitialised()
{
    answerWith({{courseFragment(7001, {900001})}}, timeTag(1700005000));
    CourseEngine* e = CourseEngine::instance();
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    QTest::ignoreMessage(QtWarningMsg, "snapshot requested before init, deferred");
    e->request();
    QTRY_COMPARE_WITH_TIMEOUT(m_service->sentCount(QStringLiteral("ClassAheadTime")), 1, 10000);
    drainEngineThread();
    QCOMPARE(m_service->sentCount(QStringLiteral("GetDataSnapshotNew")), 0);

    e->init(kUid);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetDataSnapshotNew")), 1);
}

QTEST_MAIN(tst_SnapshotSync)
#include "tst_snapshotsync.moc"
