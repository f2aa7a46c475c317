/*
 * Runs the course engine against a simulated service and a real database file, and checks what a
 * course snapshot, sent in several fragments, leaves in the store. A test scripts the service's
 * answers, starts the engine with init and request, waits for the received and completed signals,
 * then reads the store and the diagnostic reports. The rule behind most checks is that the stored
 * snapshot time moves on only when the whole snapshot is in the file, because the next request
 * starts from that time. The engine works on its own thread, so tests wait with a timeout for what
 * should happen, and drain that thread before checking that something did not happen.
 */
#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "SnapshotFragments.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using EngineTest::missingRecords;
using TestData::ClassFragment;
using TestData::CourseFragment;
using TestData::timeTag;

namespace {

// The uid also picks the database file: the damage test opens Course10001S_3.0.db for it.
constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint16 kLessonFlags = FragmentFlag::LessonDetails | FragmentFlag::LessonRole;
constexpr quint16 kCourseFlags = FragmentFlag::CourseDetails | FragmentFlag::CourseStanding;
// A lesson the store is made to refuse.
constexpr quint64 kRefusedLesson = 666;

// Builds a lesson whose tag and last time value both grow with its id, so two lessons never carry
// the same ones. Lesson 900001 gets timeTag(1700000000) + 900001 and 1700900001, which still fits
// a 32-bit uint.
ClassFragment lessonFragment(quint64 lessonId)
{
    ClassFragment lesson = TestData::lessonFragment(lessonId, kLessonFlags, timeTag(1700000000) + lessonId,
                                                    1700000000 + uint(lessonId));
    // The identity tag is the same for each lesson built here; just the tag passed above differs
    // by id.
    lesson.IdentityTimeTag = timeTag(1700000000);
    return lesson;
}

// Builds a course of school kSchool with one lesson per id, in the order given. An empty id list
// gives a course without lessons. A test that needs another school has to overwrite SID
// afterwards.
CourseFragment courseFragment(quint64 courseId, std::vector<quint64> lessonIds)
{
    CourseFragment course =
        TestData::courseFragment(kSchool, courseId, kCourseFlags, timeTag(1700000000) + courseId);
    course.IdentityTimeTag = timeTag(1700000000);
    for (quint64 id : lessonIds)
        course.ClassList.push_back(lessonFragment(id));
    return course;
}

// Narrows the core's reports to one kind, keeping their order, so that a test can count one sort
// of failure while others may be reported beside it.
QVector<CoreEngine::DiagnosticReport> reportsOfKind(const CoreEngine& core, const QString& kind)
{
    QVector<CoreEngine::DiagnosticReport> found;
    for (const CoreEngine::DiagnosticReport& report : core.diagnosticReports()) {
        if (report.kind == kind)
            found.append(report);
    }
    return found;
}

// Several fragments of a few courses and lessons each.
QJsonObject fragmentedData(int courses, int lessons, int coursesPerFragment)
{
    // The generated data is changed before the service loads it, so the fragment count follows
    // from the arguments: 8 courses at 2 per fragment make 4 fragments.
    QJsonObject json = SimulatedData::generate(1, courses, lessons);
    json.insert(QStringLiteral("snapshotFragmentCourses"), coursesPerFragment);
    return json;
}

} // namespace

// Qt Test calls the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. The helpers below are declared outside the slots
// section so that they are not run as tests.
class tst_SnapshotSync : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and again before each data row, so no row sees the database,
    // the engine or the service faults of another.
    void init();
    void cleanup();

    void fragmentsAreStoredAndTheSnapshotCompletes();
    void perLessonLinesFollowTheirCategory_data();
    void perLessonLinesFollowTheirCategory();
    void failedFragmentRollsBackItAndEveryLaterOne_data();
    void failedFragmentRollsBackItAndEveryLaterOne();
    void fragmentWhoseBeginFailedWritesNothing();
    void anotherUsersInitEndsTheFirstUsersSnapshot();
    void answerForAnotherSnapshotTimeIsNotStored();
    void secondRequestSyncsFromTheStoredTime();
    void requestBeforeInitSyncsOnceInitialised();
    void serviceFaultsNeverSaveATimePastAMissingFragment_data();
    void serviceFaultsNeverSaveATimePastAMissingFragment();
    void recordWithoutIdsIsSkippedAndReported_data();
    void recordWithoutIdsIsSkippedAndReported();
    void damagedFileIsReportedAndSavesNoTime();
    void releaseMidSnapshotLeavesTheRestForTheNextStart();

private:
    // Answers the snapshot request with one fragment per entry, each listing the given courses.
    void answerWith(QVector<std::vector<CourseFragment>> fragments, quint64 nextTag);
    void startEngine();
    bool waitForSnapshotRequests(int count);

    // These three are made anew by init() and reset by cleanup() in the reverse order of their
    // declaration.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<SimulatedService> m_service;
};

void tst_SnapshotSync::init()
{
    // A failed check here makes Qt Test skip the test function, so no test runs without its own
    // folder.
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    // The core is given the same uid that startEngine() later passes to the engine.
    m_core->setMyUid(kUid);
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
}

void tst_SnapshotSync::cleanup()
{
    // The engine goes first, while the service, the core and the folder holding its database still
    // exist. Removing the folder earlier would pull the file from under an open connection.
    CourseEngine::release();
    m_service.reset();
    m_core.reset();
    m_dir.reset();
}

// Scripts the service for later requests; nothing is sent by this call. Calling it again sets the
// answer for the requests that follow, as the test with two users does.
void tst_SnapshotSync::answerWith(QVector<std::vector<CourseFragment>> fragments, quint64 nextTag)
{
    // The fragments and the tag are captured by value because the answerer runs after this
    // function has returned.
    m_service->setAnswerer(
        QStringLiteral("GetDataSnapshotNew"),
        [fragments, nextTag](const SimulatedService::SentRequest& sent, const SimulatedData&) {
            // The request's own start time is echoed in each fragment. The engine does not store
            // an answer for another time, so a fixed value here would work for a first request,
            // which sends 0, and fail for the second.
            const quint64 last = static_cast<const GetDataSnapshotNew::Request&>(*sent.request).lastSnapTime;
            std::vector<SimulatedService::AnswerPart> parts;
            for (int i = 0; i < fragments.size(); ++i) {
                // One part is made per entry, with index and total filled in from the list: three
                // entries give 0 of 3, 1 of 3 and 2 of 3. An entry without courses still becomes a
                // fragment and counts towards the total.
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

// The usual order is init, which opens the user's store, then request. A test that must change the
// database or hold answers between the two calls them itself.
void tst_SnapshotSync::startEngine()
{
    CourseEngine* e = CourseEngine::instance();
    e->init(kUid);
    e->request();
}

// Waits up to ten seconds while events keep running and returns false on timeout, so the result
// has to be checked. It accepts more requests than asked for; tests that need an exact number
// compare it themselves.
bool tst_SnapshotSync::waitForSnapshotRequests(int count)
{
    return QTest::qWaitFor(
        [&] { return m_service->sentCount(QStringLiteral("GetDataSnapshotNew")) >= count; }, 10000);
}

void tst_SnapshotSync::fragmentsAreStoredAndTheSnapshotCompletes()
{
    const quint64 next = timeTag(1700001000);
    // The third fragment is empty. It must still be announced and counted, or the snapshot would
    // stay incomplete at two of three.
    answerWith({{courseFragment(7001, {900001, 900002})}, {courseFragment(7002, {900003})}, {}}, next);

    CourseEngine* e = CourseEngine::instance();
    // The spies are connected before the engine starts, so that no early signal is missed.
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
    // The stored time is the nextSnapTime of the answer, not the time the request was sent with.
    QCOMPARE(store->getSnapTime(), next);
    QVERIFY(store->getSnapshotCourse(7001, DataStore::getDatabase()));
    QVERIFY(store->getSnapshotCourse(7002, DataStore::getDatabase()));
    for (quint64 lesson : {900001ull, 900002ull, 900003ull})
        QVERIFY2(store->getSnapshotLesson(lesson, DataStore::getDatabase()),
                 qPrintable(QString::number(lesson)));
    // A snapshot that went through leaves no diagnostic report, which the failure tests rely on
    // when they expect exactly one.
    QVERIFY(m_core->diagnosticReports().isEmpty());

    // The getters answer from what the snapshot stored.
    QCOMPARE(e->getSchoolId(7002), kSchool);
    QVERIFY(e->getSnapshotLesson(900003));
    QCOMPARE(e->getSnapshotCourse(7001)->courseId, 7001ull);
}

void tst_SnapshotSync::perLessonLinesFollowTheirCategory_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<int>("lessonLines");

    QTest::newRow("on by default") << QString() << 2;
    // The rule switches off only the info level of this one category, so the other info lines
    // checked below must still appear.
    QTest::newRow("turned off") << QStringLiteral("courseengine.snapshot.info=false") << 0;
}

void tst_SnapshotSync::perLessonLinesFollowTheirCategory()
{
    QFETCH(QString, rules);
    QFETCH(int, lessonLines);

    answerWith({{courseFragment(7001, {900001, 900002})}}, timeTag(1700001000));
    // Filter rules hold for the whole process. They are set just before the recorder starts and
    // cleared again before the comparisons, because a failed comparison returns from the function
    // at once.
    QLoggingCategory::setFilterRules(rules);
    StoreTest::LogRecorder log;
    EngineTest::QueuedSignalSpy completed(CourseEngine::instance(), &CourseEngine::signalSnapshotCompleted);
    startEngine();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QLoggingCategory::setFilterRules(QString());

    // The recorder is asked for info messages only, so a warning with the same beginning would not
    // be counted.
    const QStringList lines = log.lines({QtInfoMsg});
    const auto count = [&lines](const char* phrase) {
        return int(std::count_if(lines.cbegin(), lines.cend(), [phrase](const QString& line) {
            return line.startsWith(QLatin1String(phrase));
        }));
    };
    // The prefix stops before the last digit of the lesson id, so it matches both 900001 and
    // 900002 and gives the expected 2.
    QCOMPARE(count("Sync SnapLesson:  501 7001 90000"), lessonLines);
    // The lines of the fragment as a whole stay (the follow-ups' answers write some too).
    QVERIFY(count("Start Transaction") >= 1);
    QVERIFY(count("Commit Transaction true") >= 1);
}

void tst_SnapshotSync::failedFragmentRollsBackItAndEveryLaterOne_data()
{
    QTest::addColumn<QVector<int>>("arrival");
    QTest::addColumn<bool>("firstStored");

    // Each list holds fragment indexes in the order they reach the engine. Fragment 1 carries the
    // refused lesson, so with 0, 1, 2 the first fragment is already committed when the failure
    // comes, while with 1, 0, 2 nothing is kept.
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
    // Only init is called here, not startEngine(), because the user's tables must exist before the
    // trigger is added, and the trigger must be in place before the first fragment arrives.
    e->init(kUid);
    // The store refuses one lesson, as a full disk or a broken file would.
    QMetaObject::invokeMethod(
        e,
        [] {
            // The trigger runs on the engine's thread, and the blocking call returns once it
            // exists. The 666 in the SQL has to match kRefusedLesson. RAISE(ABORT) undoes just the
            // failing statement and leaves the transaction open, so rolling back the rest of the
            // fragment is left to the engine.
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
    // The class-ahead answer is at position 0; once it is gone, the fragments move up to positions
    // 0 to 2.
    QVERIFY(m_service->releaseHeldPart(0));
    // Released one by one, each handled before the next goes.
    for (int sent = 0; sent < arrival.size(); ++sent) {
        // Positions shift as parts leave, so the index is lowered by the number of smaller indexes
        // already released. For the order 1, 0, 2 the positions are 1, then 0, then 2 - 2 = 0.
        const int index = arrival.at(sent);
        int held = 0;
        for (int earlier = 0; earlier < sent; ++earlier)
            held += arrival.at(earlier) < index ? 1 : 0;
        QVERIFY(m_service->releaseHeldPart(index - held));
        // The received signal comes for a rolled back fragment too, so it shows that a fragment
        // was handled, not that it was stored.
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), sent + 1, 10000);
    }

    // One report is expected for the whole snapshot, although more than one fragment is rolled
    // back.
    QTRY_COMPARE_WITH_TIMEOUT(m_core->diagnosticReports().size(), 1, 10000);
    const CoreEngine::DiagnosticReport report = m_core->diagnosticReports().first();
    QCOMPARE(report.module, QStringLiteral("CourseEngine"));
    QCOMPARE(report.kind, QStringLiteral("snapshot"));
    QVERIFY2(report.text.contains(QLatin1String("setSnapLesson error")), qPrintable(report.text));

    DataStore* store = engine()->dataStore();
    // The time stays 0 even where the first fragment was stored, so the next request would ask for
    // everything again.
    QCOMPARE(store->getSnapTime(), 0ull);
    QCOMPARE(bool(store->getSnapshotCourse(7001, DataStore::getDatabase())), firstStored);
    QCOMPARE(bool(store->getSnapshotLesson(900001, DataStore::getDatabase())), firstStored);
    QVERIFY(!store->getSnapshotCourse(7002, DataStore::getDatabase()));
    QVERIFY(!store->getSnapshotCourse(7003, DataStore::getDatabase()));
    // Lesson 900003 is valid in itself and is missing only because its fragment came after the
    // failed one.
    QVERIFY(!store->getSnapshotLesson(900003, DataStore::getDatabase()));
    QCOMPARE(completed.count(), 0);
    QVERIFY(!e->isCourseSnapshotCompleted());
}

void tst_SnapshotSync::fragmentWhoseBeginFailedWritesNothing()
{
    answerWith({{courseFragment(7001, {900001})}}, timeTag(1700002000));
    CourseEngine* e = CourseEngine::instance();
    e->init(kUid);
    // With a busy timeout of 20 ms the begin gives up soon after it meets the lock. The call runs
    // on the engine's thread, where the fragments are stored, and blocks until the setting is
    // made.
    QMetaObject::invokeMethod(
        e, [] { DataStore::getDatabase()->setBusyTimeout(20); }, Qt::BlockingQueuedConnection);

    EngineTest::QueuedSignalSpy received(e, &CourseEngine::signalSnapshotReceived);
    m_service->setHoldAnswers(true);
    e->request();
    // The class-ahead answer, then the fragment.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->heldCount(), 2, 10000);
    QVERIFY(m_service->releaseHeldPart(0));
    {
        // Another writer keeps the file while the fragment begins, and is done right after.
        StoreTest::WriteLockHeldForOneBegin lock(DataStore::getDatabase());
        QVERIFY(lock.held());
        QVERIFY(m_service->releaseHeldPart(0));
        // The lock must outlive the handling of the fragment, so the signal is awaited inside this
        // scope. beginFailed() then confirms that the begin really met the lock, without which the
        // checks below would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
        QVERIFY(lock.beginFailed());
    }

    QTRY_COMPARE_WITH_TIMEOUT(m_core->diagnosticReports().size(), 1, 10000);
    const QString report = m_core->diagnosticReports().first().text;
    QVERIFY2(report.contains(QLatin1String("transaction begin failed")), qPrintable(report));
    DataStore* store = engine()->dataStore();
    QCOMPARE(store->getSnapTime(), 0ull);
    // If the engine went on writing after the failed begin, each insert would commit by itself
    // once the lock was gone, and these records would be found.
    QVERIFY(!store->getSnapshotCourse(7001, DataStore::getDatabase()));
    QVERIFY(!store->getSnapshotLesson(900001, DataStore::getDatabase()));
    QVERIFY(!e->isCourseSnapshotCompleted());
}

void tst_SnapshotSync::anotherUsersInitEndsTheFirstUsersSnapshot()
{
    constexpr quint64 kOtherUid = 10002;
    const quint64 first = timeTag(1700001000);
    answerWith({{courseFragment(7001, {900001})}}, first);
    CourseEngine* e = CourseEngine::instance();
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    startEngine();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);

    // The first user's next snapshot is held back while another user signs in.
    answerWith({{courseFragment(7002, {900002})}}, timeTag(1700002000));
    m_service->setHoldAnswers(true);
    e->request();
    // The first request was sent by startEngine(), so a count of 2 means the held-back one is out
    // before the user changes.
    QVERIFY(waitForSnapshotRequests(2));
    QVERIFY(m_service->waitUntilDelivered());
    e->init(kOtherUid);
    // Draining lets the engine finish the change of user, so the flags below are those of the new
    // user, for whom nothing has been synced yet.
    drainEngineThread();
    QVERIFY(!e->isDataReady());
    QVERIFY(!e->isCourseSnapshotCompleted());
    m_service->setHoldAnswers(false);
    // The first user's fragment is let through only now, with the other user's store open.
    // Delivery and the engine's queue are both waited for, as no signal is expected that could
    // mark the end.
    m_service->releaseHeld();
    QVERIFY(m_service->waitUntilDelivered());
    drainEngineThread();

    // Nothing of the first user's reaches the other's file or signals.
    DataStore* store = engine()->dataStore();
    // Course 7001 was stored before the change of user, so its absence shows that the other uid
    // has a file of its own; 7002 would show that the late fragment had been written there.
    QCOMPARE(store->getSnapTime(), 0ull);
    for (quint64 course : {7001ull, 7002ull})
        QVERIFY2(!store->getSnapshotCourse(course, DataStore::getDatabase()),
                 qPrintable(QString::number(course)));
    QVERIFY(!store->getSnapshotLesson(900002, DataStore::getDatabase()));
    QVERIFY(!e->isDataReady());
    QVERIFY(!e->isCourseSnapshotCompleted());
    QCOMPARE(completed.count(), 1);

    // The first user's file is as that user left it.
    e->init(kUid);
    drainEngineThread();
    // The time is still that of the first snapshot, so this user's next request will fetch course
    // 7002 again.
    QCOMPARE(store->getSnapTime(), first);
    QVERIFY(store->getSnapshotCourse(7001, DataStore::getDatabase()));
    QVERIFY(!store->getSnapshotCourse(7002, DataStore::getDatabase()));
}

void tst_SnapshotSync::answerForAnotherSnapshotTimeIsNotStored()
{
    m_service->setAnswerer(
        QStringLiteral("GetDataSnapshotNew"), [](const SimulatedService::SentRequest&, const SimulatedData&) {
            std::vector<SimulatedService::AnswerPart> parts;
            parts.push_back(SimulatedService::hubPart<GetDataSnapshotNewResponse>(
                &ServerProxySignals::responseGetDataSnapshot, [](GetDataSnapshotNewResponse& fragment) {
                    // The request asks from time 0, as the folder is new, while this answer claims
                    // another start. Apart from that it is a complete snapshot of one fragment.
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
    // Two deliveries are the class-ahead answer and the fragment. Since the engine drops the
    // fragment without a signal, the test counts deliveries and then drains the thread before it
    // checks that nothing happened.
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
    // The second request starts from the nextSnapTime that the first snapshot stored.
    QCOMPARE(requests.at(1)->lastSnapTime, next);
    // answerWith() echoes the start time of each request, so the same script completes the second
    // snapshot as well.
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, 10000);
}

void tst_SnapshotSync::requestBeforeInitSyncsOnceInitialised()
{
    answerWith({{courseFragment(7001, {900001})}}, timeTag(1700005000));
    CourseEngine* e = CourseEngine::instance();
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    // Qt Test fails the test if an expected message never appears, so this also checks that the
    // warning is written.
    QTest::ignoreMessage(QtWarningMsg, "snapshot requested before init, deferred");
    e->request();
    // The class-ahead request goes out without init. Waiting for it shows that request() has been
    // handled, so the zero count after the drain means deferred and not merely late.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->sentCount(QStringLiteral("ClassAheadTime")), 1, 10000);
    drainEngineThread();
    QCOMPARE(m_service->sentCount(QStringLiteral("GetDataSnapshotNew")), 0);

    // There is no second request() here: init alone has to send the deferred one, and exactly
    // once.
    e->init(kUid);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetDataSnapshotNew")), 1);
}

void tst_SnapshotSync::serviceFaultsNeverSaveATimePastAMissingFragment_data()
{
    QTest::addColumn<QString>("fault");
    // The fragment the fault hits; for a lost connection, how many fragments come before it.
    QTest::addColumn<int>("part");
    // The order the fragments are let through in, one by one; empty: as the service sends them.
    QTest::addColumn<QVector<int>>("order");
    QTest::addColumn<bool>("saved");

    QTest::newRow("none") << QString() << -1 << QVector<int>() << true;
    QTest::newRow("first fragment dropped") << "drop" << 0 << QVector<int>() << false;
    QTest::newRow("middle fragment dropped") << "drop" << 1 << QVector<int>() << false;
    QTest::newRow("error code on one") << "code" << 2 << QVector<int>() << false;
    QTest::newRow("unknown sequence on one") << "unknown" << 1 << QVector<int>() << false;
    // Fragments 0 and 1 arrive, then the connection drops before 2 and 3. The order is spelled out
    // so that answers are held and the loss falls at a known point.
    QTest::newRow("connection lost midway") << "loss" << 2 << QVector<int>{0, 1, 2, 3} << false;
    QTest::newRow("last fragment first") << QString() << -1 << QVector<int>{3, 0, 1, 2} << true;
    // Order alone must not matter: with the last fragment first, the time may be saved only after
    // the other three have been stored.
    QTest::newRow("reversed order") << QString() << -1 << QVector<int>{3, 2, 1, 0} << true;
}

void tst_SnapshotSync::serviceFaultsNeverSaveATimePastAMissingFragment()
{
    QFETCH(QString, fault);
    QFETCH(int, part);
    QFETCH(QVector<int>, order);
    QFETCH(bool, saved);

    QVERIFY(m_service->loadJson(fragmentedData(8, 40, 2)));
    const SimulatedData data = m_service->data();
    const int fragments = int(data.snapshotMessages(0).size());
    // The rows name fragments 0 to 3, so the generated data must split into exactly four.
    QCOMPARE(fragments, 4);
    const QString name = QStringLiteral("GetDataSnapshotNew");
    if (fault == "drop")
        m_service->setDropped(name, part);
    else if (fault == "code")
        m_service->setResponseCode(name, 0x0BAD0001u, part);
    else if (fault == "unknown")
        m_service->setUnknownSequence(name, part);
    m_service->setHoldAnswers(!order.isEmpty());

    CourseEngine* e = CourseEngine::instance();
    EngineTest::QueuedSignalSpy received(e, &CourseEngine::signalSnapshotReceived);
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    startEngine();
    if (!order.isEmpty()) {
        // The class-ahead answer first, then the fragments, each handled before the next goes.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->heldCount(), 1 + fragments, 10000);
        QVERIFY(m_service->releaseHeldPart(0));
        // This list mirrors the fragments still held, and the place of an index in it is its
        // current position. For the order 3, 0, 1, 2 the released positions are 3, 0, 0, 0.
        QVector<int> held{0, 1, 2, 3};
        for (int i = 0; i < order.size(); ++i) {
            // From the loss on, no received signal is awaited, since those fragments do not reach
            // the engine. The parts are still released, so that none stays held.
            const bool lost = fault == "loss" && i >= part;
            if (fault == "loss" && i == part)
                m_service->dropConnection();
            QVERIFY(m_service->releaseHeldPart(held.indexOf(order.at(i))));
            held.removeOne(order.at(i));
            if (!lost)
                QTRY_COMPARE_WITH_TIMEOUT(received.count(), i + 1, 10000);
        }
    }
    // The answers to the follow-ups of a stored snapshot come on top.
    m_service->setHoldAnswers(false);
    m_service->releaseHeld();
    // Normally at least 5 deliveries are due, the class-ahead answer and four fragments; a dropped
    // fragment is never delivered, which leaves 4.
    QTRY_VERIFY_WITH_TIMEOUT(m_service->deliveredCount() >= 1 + fragments - (fault == "drop" ? 1 : 0), 10000);
    drainEngineThread();

    // The time moves on exactly when the whole snapshot is stored.
    DataStore* store = engine()->dataStore();
    const QStringList missing = missingRecords(data);
    QCOMPARE(store->getSnapTime() == data.snapshotTime, saved);
    QVERIFY2(missing.isEmpty() == saved, qPrintable(missing.join(',')));
    // The follow-ups of a stored snapshot go out before it completes.
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), saved ? 1 : 0, 10000);
    // Faults of the service are not reported as diagnostics; the other tests expect reports for
    // failures of the store and for bad records.
    QVERIFY(m_core->diagnosticReports().isEmpty());

    // With the faults gone, a plain new request has to repair the sync without a restart of the
    // engine.
    m_service->clearFaults();
    m_service->setHoldAnswers(false);
    m_service->discardHeld();
    m_service->restoreConnection();
    e->request();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), saved ? 2 : 1, 10000);
    // After a fault the repeat starts from 0 and brings every record again, including the missing
    // ones. A time saved too early would have asked only for later changes and lost them for good.
    QCOMPARE(m_service->sentRequestsOf<GetDataSnapshotNew::Request>().back()->lastSnapTime,
             saved ? data.snapshotTime : 0ull);
    QCOMPARE(store->getSnapTime(), data.snapshotTime);
    QCOMPARE(missingRecords(data), QStringList());
}

void tst_SnapshotSync::recordWithoutIdsIsSkippedAndReported_data()
{
    QTest::addColumn<quint64>("badSchool");
    QTest::addColumn<quint64>("badCourse");
    QTest::addColumn<quint64>("badLesson");
    QTest::addColumn<QString>("named");

    // The bad record sits among good ones of the first fragment.
    QTest::newRow("lesson without id")
        << kSchool << 7001ull << 0ull << "lesson 0 at 1 of course 7001 of school 501";
    QTest::newRow("course without id")
        << kSchool << 0ull << 900009ull << "course 0 of school 501 with 1 lessons";
    QTest::newRow("course without school")
        << 0ull << 7009ull << 900009ull << "course 7009 of school 0 with 1 lessons";
}

void tst_SnapshotSync::recordWithoutIdsIsSkippedAndReported()
{
    QFETCH(quint64, badSchool);
    QFETCH(quint64, badCourse);
    QFETCH(quint64, badLesson);
    QFETCH(QString, named);

    std::vector<CourseFragment> first{courseFragment(7001, {900001, 900002})};
    // Only the row with the bad lesson uses course 7001. The other two rows add a separate course
    // that is bad as a whole.
    if (badCourse == 7001) {
        first.front().ClassList.insert(first.front().ClassList.begin() + 1, lessonFragment(badLesson));
    } else {
        first.push_back(courseFragment(badCourse, {badLesson}));
        // courseFragment() fills in kSchool, so the school is set here; this makes a difference
        // only in the row with school 0.
        first.back().SID = badSchool;
    }
    // A good course follows the bad record in the same fragment, so stopping at the bad one would
    // show up as a missing 7003.
    first.push_back(courseFragment(7003, {900004}));
    const quint64 next = timeTag(1700006000);
    answerWith({first, {courseFragment(7002, {900003})}}, next);

    CourseEngine* e = CourseEngine::instance();
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    // The path from the start of the text is matched, but no closing quote is, because the message
    // may go on after the named record.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^snapshot record without ids skipped: \"" +
                                                          QRegularExpression::escape(named)));
    startEngine();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);

    DataStore* store = engine()->dataStore();
    // A skipped record does not hold back the time, unlike a fragment the store failed to write.
    QCOMPARE(store->getSnapTime(), next);
    for (quint64 course : {7001ull, 7002ull, 7003ull})
        QVERIFY2(store->getSnapshotCourse(course, DataStore::getDatabase()),
                 qPrintable(QString::number(course)));
    for (quint64 lesson : {900001ull, 900002ull, 900003ull, 900004ull})
        QVERIFY2(store->getSnapshotLesson(lesson, DataStore::getDatabase()),
                 qPrintable(QString::number(lesson)));
    // For a bad course this checks lesson 900009, which has a valid id but must be skipped along
    // with its course.
    QVERIFY(!store->getSnapshotLesson(badLesson, DataStore::getDatabase()));

    const auto reports = m_core->diagnosticReports();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().module, QStringLiteral("CourseEngine"));
    QCOMPARE(reports.first().kind, QStringLiteral("snapshot record"));
    QVERIFY2(reports.first().text.startsWith(named), qPrintable(reports.first().text));
}

void tst_SnapshotSync::damagedFileIsReportedAndSavesNoTime()
{
    // 20 courses at 5 per fragment again give 4 fragments, with many more lessons than elsewhere,
    // hence the longer timeouts below.
    QJsonObject json = fragmentedData(20, 3000, 5);
    QVERIFY(m_service->loadJson(json));
    const quint64 firstTime = m_service->data().snapshotTime;
    {
        CourseEngine* e = CourseEngine::instance();
        EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
        startEngine();
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 60000);
        QCOMPARE(engine()->dataStore()->getSnapTime(), firstTime);
    }
    // Closing the last connection writes everything into the file itself.
    CourseEngine::release();

    const QDir history(m_dir->filePath(QStringLiteral("history")));
    const QString path = history.filePath(QStringLiteral("Course%1S_3.0.db").arg(kUid));
    QFile file(path);
    // ReadWrite keeps the existing content; opening with WriteOnly alone would empty the file.
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 third = file.size() / 3;
    const QByteArray damage(int(third), 'X');
    // The middle third is overwritten: in a file of 3,000,000 bytes, those from 1,000,000 to
    // 1,999,999. The size does not change, and the start of the file, where SQLCipher keeps its
    // salt, stays as it was.
    QVERIFY(file.seek(third));
    QCOMPARE(file.write(damage), third);
    file.close();
    // Listed after the release and before the second run, as the base for the comparison at the
    // end. QDir sorts by name, and the marker's name is expected last, so it can simply be
    // appended there.
    const QStringList files = history.entryList(QDir::Files);

    // A later snapshot time, so that the service sends everything again.
    json.insert(QStringLiteral("snapshotTime"), QString::number(firstTime + timeTag(60)));
    QVERIFY(m_service->loadJson(json));
    // The log puts the path in quotes and adds a quoted detail, while the report checked below has
    // the path without quotes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database file is damaged: \"" +
                                                          QRegularExpression::escape(path) + "\" \"."));
    CourseEngine* e = CourseEngine::instance();
    EngineTest::QueuedSignalSpy received(e, &CourseEngine::signalSnapshotReceived);
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    startEngine();
    // Each fragment is announced even when the damage keeps it from being stored, so this count
    // marks the end of the snapshot.
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), int(m_service->data().snapshotMessages(0).size()), 60000);
    drainEngineThread();

    const auto damaged = reportsOfKind(*m_core, QStringLiteral("damaged"));
    // Several statements may run into the damage, but the file is reported once.
    QCOMPARE(damaged.size(), 1);
    QCOMPARE(damaged.first().module, QStringLiteral("CourseDataStore"));
    QVERIFY2(damaged.first().text.startsWith("database file is damaged: " + path + ' '),
             qPrintable(damaged.first().text));
    // The report names the file and the error, and must not give away the key the database is
    // opened with.
    QVERIFY(!damaged.first().text.contains(DataStore::kDefaultPassphrase));
    QCOMPARE(completed.count(), 0);
    QVERIFY(!e->isCourseSnapshotCompleted());
    // The test does not fix which time is read from the damaged file, only that it is not the new
    // one.
    QVERIFY(engine()->dataStore()->getSnapTime() != m_service->data().snapshotTime);

    CourseEngine::release();
    // Left where it was during the run, the damage still in place, and marked for the next init.
    QCOMPARE(history.entryList(QDir::Files),
             QStringList(files) << QFileInfo(path).fileName() + QStringLiteral(".damage-found"));
    // Reading the same bytes back shows that the engine neither repaired nor replaced the file
    // while it was in use.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.seek(third));
    QCOMPARE(file.read(third), damage);
}

void tst_SnapshotSync::releaseMidSnapshotLeavesTheRestForTheNextStart()
{
    QVERIFY(m_service->loadJson(fragmentedData(8, 400, 2)));
    const SimulatedData data = m_service->data();
    {
        m_service->setHoldAnswers(true);
        CourseEngine* e = CourseEngine::instance();
        EngineTest::QueuedSignalSpy received(e, &CourseEngine::signalSnapshotReceived);
        startEngine();
        // Five held parts are the class-ahead answer and four fragments of two courses each.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->heldCount(), 5, 10000);
        QVERIFY(m_service->releaseHeldPart(0));
        // Position 0 is now the first fragment, so exactly one fragment is handled before the rest
        // is let go.
        QVERIFY(m_service->releaseHeldPart(0));
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
        // The rest is queued to the engine's thread while it goes.
        m_service->setHoldAnswers(false);
        m_service->releaseHeld();
        // The fragments, and perhaps answers to the follow-ups.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->deliveredCount() >= 5, 10000);
        // Deliveries have been counted, but the engine may not have handled them yet, so the
        // release can fall at any point between the remaining fragments.
        CourseEngine::release();
    }
    // Reads the time through a store of its own, without an engine. The store is destroyed when
    // the lambda returns, before the next engine opens the file.
    const quint64 stored = [] {
        DataStore store;
        store.init(kUid);
        return store.getSnapTime();
    }();
    // Saved only if the engine stored every fragment before it went.
    QVERIFY(stored == 0 || stored == data.snapshotTime);

    CourseEngine* e = CourseEngine::instance();
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    startEngine();
    // Completion is expected whichever time was stored: from 0 everything is sent again, and from
    // the saved time the request completes as a second one does. Either way no record may be
    // missing at the end.
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 30000);
    QCOMPARE(engine()->dataStore()->getSnapTime(), data.snapshotTime);
    QCOMPARE(missingRecords(data), QStringList());
}

// The moc output is included below because the Q_OBJECT class is declared in a source file and not
// in a header; without it the class would not link.
QTEST_MAIN(tst_SnapshotSync)
#include "tst_snapshotsync.moc"
