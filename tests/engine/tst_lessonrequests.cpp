/*
 * Drives the course engine against a simulated service and checks its requests for lesson details,
 * recordings, member lists and member counts: what is sent, which calls share a request and how
 * the futures settle. Each test first calls startEngine(), which loads the service's data, syncs a
 * snapshot and forgets what was sent, so later counts start at zero. Single-lesson detail requests
 * wait as buffered actions in StateStore, which init() puts in manual mode, until a test fires
 * them; the other requests go out by themselves. Tests that need a request in flight have the
 * service hold its answers and release them later.
 */
#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "CourseEngineTestAccess.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/StateStore.h>

#include <QJsonArray>
#include <QtTest>

#include <thread>
#include <vector>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using EngineTest::QueuedSignalSpy;
using StoreTest::LogRecorder;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint64 kCourse = 7001;
// The shift leaves the low 24 bits zero, so adding a lesson id such as 900001 (below 16777216)
// gives each lesson its own tag without touching the upper part. The sums exceed 2^53 and could
// lose low digits as doubles, so the JSON below carries the tags as strings.
constexpr quint64 kTag = 1700000000ull << 24;
// Outside the snapshot: their details are not stored until asked for.
constexpr quint64 kLessonA = 900001;
constexpr quint64 kLessonB = 900002;
constexpr quint64 kLessonC = 900003;
// A joint slave lesson the user teaches.
constexpr quint64 kTaughtSlave = 900009;
// In the snapshot.
constexpr quint64 kSnapshotLesson = 900004;
// The service knows no such lesson.
constexpr quint64 kUnknownLesson = 911111;

using Batch = QVector<std::tuple<quint64, quint64, quint64>>;

DataStore* store()
{
    return engine()->dataStore();
}

// Runs the event loop while it waits, so events queued for the test thread still arrive. True
// means finished, not successful: a canceled future settles too, so callers check isCanceled()
// before they read result().
template <typename T>
bool settles(const QFuture<T>& future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 10000);
}

// Identity 1 comes back as LessonRole::Student and 3 as LessonRole::Teacher, which memberList()
// relies on. The cast to qint64 is needed because QJsonValue has no constructor for quint64.
QJsonObject member(quint64 uid, int identity)
{
    return QJsonObject{
        {"uid", qint64(uid)}, {"identity", identity}, {"identityTimeTag", QString::number(kTag)}};
}

// Builds the service's JSON for one lesson. The defaults describe a lesson taught by somebody
// other than kUid, with a time tag and name derived from the id, so tests can work out the
// expected values.
QJsonObject lesson(quint64 id, bool inSnapshot, const QJsonObject& extra = {})
{
    QJsonObject json{{"schoolId", qint64(kSchool)},
                     {"courseId", qint64(kCourse)},
                     {"id", qint64(id)},
                     {"timeTag", QString::number(kTag + id)},
                     {"name", QStringLiteral("Lesson %1").arg(id)},
                     {"teacherUid", 20002},
                     {"startTime", 1700000000},
                     {"length", 3600},
                     {"role", QJsonObject{{"identity", 1}, {"identityTimeTag", QString::number(kTag)}}},
                     {"inSnapshot", inSnapshot}};
    // insert() replaces a key that is already there, so extra overrides the defaults: kTaughtSlave
    // passes teacherUid 10001 and that wins over 20002.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

// Uses the same tag rule as everyRecording(), kTag plus the lesson id, so a recording's expected
// tag doesn't depend on which of the two supplied it.
QJsonObject recordingOf(quint64 id)
{
    return QJsonObject{{"timeTag", QString::number(kTag + id)}, {"activity", 6}, {"download", "https://x/v"}};
}

// Answers a recording request with a recording of every lesson asked for and of the extra ones,
// in one part.
SimulatedService::Answerer everyRecording(const std::vector<quint64>& extra = {})
{
    // The extra ids are captured by value because the answerer runs later, when the caller's
    // vector may be gone.
    return [extra](const SimulatedService::SentRequest& sent, const SimulatedData&) {
        // The cast yields null for any other request type, so this answerer may only be set for
        // GetClassVODList.
        const auto request = std::dynamic_pointer_cast<GetClassVODList::Request>(sent.request);
        std::vector<quint64> lessonIds = request->lessonIds;
        // Extras are appended with no check for duplicates. Asked for {900001} with extra
        // {900002}, the answer holds two recordings, which is how the "two" row of
        // recordingRequest() gets one it did not ask for.
        lessonIds.insert(lessonIds.end(), extra.begin(), extra.end());
        std::vector<MessageProcessor::VOD_Info_s> list;
        for (quint64 lessonId : lessonIds) {
            MessageProcessor::VOD_Info_s vod;
            vod.ClassID = lessonId;
            vod.TimeTag = kTag + lessonId;
            list.push_back(vod);
        }
        // The list is captured by value again, since the part fills in the response after this
        // function has returned. classNum comes from the same list, so the count and the entries
        // agree.
        return std::vector<SimulatedService::AnswerPart>{SimulatedService::hubPart<GetClassVODListResponse>(
            &ServerProxySignals::responseGetClassVODList, [list](GetClassVODListResponse& response) {
                response.classNum = quint16(list.size());
                response.vodList = list;
            })};
    };
}

} // namespace

// QtTest runs init() before and cleanup() after every test function and every row of its _data()
// function, so no row sees the engine or data folder of another. Slots ending in _data only supply
// rows to the test of the same name.
class tst_LessonRequests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void callsWithin50msGoOutAsOneBatch_data();
    void callsWithin50msGoOutAsOneBatch();
    void earlyAnswers_data();
    void earlyAnswers();
    void concurrentCallersShareOneDeferred();
    void failedAndTaughtSlaveLessonsAreCanceled();
    void lessonsTheAnswerLeavesOutAreCanceled();
    void connectionLossSettlesEveryWaitingLesson();

    void recordingRequest_data();
    void recordingRequest();
    void recordingListSkipsWhatIsStoredOrAsked();
    void recordingLeftOutOfTheListIsAskedForAgain();

    void memberList_data();
    void memberList();
    void memberCounts();

private:
    void startEngine();
    // The lessons, by (school, course, lesson), of the lesson-details messages sent so far.
    Batch sentBatches() const;

    // Members are destroyed in reverse order of declaration: service, core, then folder. cleanup()
    // resets them in that same order, so keep the two in step when adding a member.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<SimulatedService> m_service;
};

void tst_LessonRequests::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    m_core->setMyUid(kUid);
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
    // In manual mode buffered actions wait for fireBufferedActions(), so a test can look at a
    // batch that is still waiting without racing the timer.
    StateStore::instance()->setManualMode(true);
}

// The engine is released first, while the service and the core it worked with still exist.
// StateStore is reached through a shared instance that outlives the test, so its actions and both
// modes are reset by hand; otherwise a row that turned merging off would change the rows after it.
void tst_LessonRequests::cleanup()
{
    CourseEngine::release();
    StateStore* state = StateStore::instance();
    state->clearBufferedActions();
    state->setManualMode(false);
    state->setMergeEqualIds(true);
    m_service.reset();
    m_core.reset();
    m_dir.reset();
}

// Brings the engine to a settled state with the snapshot loaded. The service needs its data before
// init() and the sync, because the snapshot is answered from it.
void tst_LessonRequests::startEngine()
{
    // Two students and one teacher: memberList() expects a size of 3, two students, and uid 3 as
    // the teacher.
    const QJsonArray members{member(1, 1), member(2, 1), member(3, 3)};
    const QJsonObject course{{"schoolId", qint64(kSchool)},
                             {"id", qint64(kCourse)},
                             {"timeTag", QString::number(kTag)},
                             {"status", 1},
                             {"type", 1},
                             {"name", "Course"},
                             {"standing", QJsonObject{{"identityTimeTag", QString::number(kTag)}}}};
    // Each lesson has its own part. A has a recording and members, B only a recording, and C
    // neither, so a recording answer built from this data leaves C out. The taught slave overrides
    // its type and teacher, and only the last lesson is in the snapshot.
    const QJsonArray lessons{
        lesson(kLessonA, false, {{"recording", recordingOf(kLessonA)}, {"members", members}}),
        lesson(kLessonB, false, {{"recording", recordingOf(kLessonB)}}),
        lesson(kLessonC, false),
        lesson(kTaughtSlave, false, {{"type", 9}, {"teacherUid", qint64(kUid)}}),
        lesson(kSnapshotLesson, true),
    };
    QVERIFY(m_service->loadJson(QJsonObject{{"uid", qint64(kUid)},
                                            {"schools", QJsonArray{QJsonObject{{"id", qint64(kSchool)}}}},
                                            {"courses", QJsonArray{course}},
                                            {"lessons", lessons}}));
    engine()->init(kUid);
    QVERIFY(EngineTest::syncSnapshot(1, 10000).completed);
    // What the engine sends as it settles after the snapshot is not the test's.
    QTRY_VERIFY_WITH_TIMEOUT(!CourseEngineTestAccess::isSettling(engine()), 10000);
    // The order matters: first the service's answers are delivered, then the engine thread
    // finishes handling them, and only then are buffered actions and sent requests cleared.
    // Clearing sooner would let late follow-up work show up in a test's counts.
    QVERIFY(m_service->waitUntilDelivered());
    drainEngineThread();
    // What the snapshot put off is not this test's.
    StateStore::instance()->clearBufferedActions();
    m_service->clearSentRequests();
}

// Flattens the messages into one tuple per lesson, in sending order. One message with three
// lessons of a course and three messages with one lesson each give the same result, so a test that
// cares about the number of messages checks sentCount() as well.
Batch tst_LessonRequests::sentBatches() const
{
    Batch lessons;
    for (const auto& request : m_service->sentRequestsOf<GetBatchRedidOrfo::Request>()) {
        for (const GetBatchRedidOrfo::BatchCourseInfo& course : request->courses) {
            for (quint64 lessonId : course.lessonIds)
                lessons.append({request->schoolId, course.courseId, lessonId});
        }
    }
    return lessons;
}

void tst_LessonRequests::callsWithin50msGoOutAsOneBatch_data()
{
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("merge");
    QTest::newRow("fired, equal ids merged") << true << true;
    QTest::newRow("fired, every call runs") << true << false;
    QTest::newRow("on the timer") << false << true;
}

void tst_LessonRequests::callsWithin50msGoOutAsOneBatch()
{
    QFETCH(bool, manual);
    QFETCH(bool, merge);
    startEngine();
    StateStore* state = StateStore::instance();
    state->setManualMode(manual);
    state->setMergeEqualIds(merge);
    CourseEngineImpl* e = engine();

    const QVector<quint64> lessonIds{kLessonA, kLessonB, kLessonC};
    QVector<QFuture<QSharedPointer<LessonInfo>>> answers;
    for (quint64 lessonId : lessonIds)
        answers.append(e->requestLessonInfo(kSchool, kCourse, lessonId));
    // A repeat call shares the waiting request and adds nothing.
    QVERIFY(e->requestLessonInfo(kSchool, kCourse, kLessonB) == answers.at(1));
    // Four calls were made for three different lessons, so three deferreds are expected. No
    // message has gone out yet, because the calls only queue work.
    QCOMPARE(CourseEngineTestAccess::deferredCount(e), 3);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetBatchRedidOrfo")), 0);
    // With merging on, the three calls collapse into one buffered action; with it off, all three
    // run. The checks below still expect a single message, so an action that finds its lessons
    // already sent must not send them again.
    if (manual)
        QCOMPARE(state->fireBufferedActions(), merge ? 1 : 3);

    for (const auto& answer : answers)
        QVERIFY(settles(answer));
    for (int i = 0; i < lessonIds.size(); ++i) {
        QVERIFY(!answers.at(i).isCanceled());
        QCOMPARE(answers.at(i).result()->lessonId, lessonIds.at(i));
        QCOMPARE(answers.at(i).result()->className, QStringLiteral("Lesson %1").arg(lessonIds.at(i)));
    }
    // Lets the engine thread finish before counting, so that a surplus message still on its way
    // would be seen.
    drainEngineThread();
    QCOMPARE(m_service->sentCount(QStringLiteral("GetBatchRedidOrfo")), 1);
    // The parentheses around the expected value are needed: the preprocessor doesn't treat braces
    // as grouping and would split the macro's arguments at the commas.
    QCOMPARE(
        sentBatches(),
        (Batch{{kSchool, kCourse, kLessonA}, {kSchool, kCourse, kLessonB}, {kSchool, kCourse, kLessonC}}));
    // Polled rather than checked once, since the engine may drop its own records slightly after
    // the futures finish.
    QTRY_COMPARE(CourseEngineTestAccess::lessonsWaiting(e), 0);
    for (quint64 lessonId : lessonIds)
        QTRY_VERIFY(!CourseEngineTestAccess::lessonFiled(e, lessonId));
}

void tst_LessonRequests::earlyAnswers_data()
{
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<quint64>("lessonId");
    QTest::addColumn<bool>("brokenDown");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("warning");

    // The casts matter: QtTest requires a value's type to match its column, and a plain 0 would be
    // an int in a quint64 column.
    QTest::newRow("no school") << quint64(0) << kLessonA << false << false << "wrong id";
    QTest::newRow("no lesson") << kSchool << quint64(0) << false << false << "wrong id";
    QTest::newRow("connection down") << kSchool << kLessonA << true << false
                                     << "future canceled because of breakdown";
    QTest::newRow("stored") << kSchool << kSnapshotLesson << false << true << QString();
    // Stored details win over a lost connection: the same breakdown that cancels the request for
    // lesson A leaves this one completed.
    QTest::newRow("stored, connection down") << kSchool << kSnapshotLesson << true << true << QString();
}

void tst_LessonRequests::earlyAnswers()
{
    QFETCH(quint64, schoolId);
    QFETCH(quint64, lessonId);
    QFETCH(bool, brokenDown);
    QFETCH(bool, completed);
    QFETCH(QString, warning);
    startEngine();
    // The snapshot lesson's details, fetched in a batch of their own.
    const QFuture<void> fetched =
        engine()->requestBatchLessonInfo({{kSchool, {{kCourse, {kSnapshotLesson}}}}});
    // The fetch settles although nothing is fired, so batch requests don't wait in StateStore. It
    // must finish before the breakdown below is set, as it needs the service's answer.
    QVERIFY(settles(fetched));
    m_core->setBreakdown(brokenDown);

    // Recording starts after the setup, so a matching warning can only have been logged from the
    // tested call onwards.
    LogRecorder log;
    const QFuture<QSharedPointer<LessonInfo>> answer =
        engine()->requestLessonInfo(schoolId, kCourse, lessonId);
    // Uses isFinished() and not settles(): the future must already be finished when the call
    // returns, without the event loop running.
    QVERIFY(answer.isFinished());
    QCOMPARE(!answer.isCanceled(), completed);
    if (completed)
        QCOMPARE(answer.result()->lessonId, lessonId);
    if (!warning.isEmpty())
        QVERIFY2(log.warned(warning), qPrintable(log.text()));
    // An early answer must leave nothing behind, neither a waiting lesson nor a buffered action
    // that would send a request later.
    QCOMPARE(CourseEngineTestAccess::lessonsWaiting(engine()), 0);
    QCOMPARE(StateStore::instance()->pendingActionCount(), 0);
}

void tst_LessonRequests::concurrentCallersShareOneDeferred()
{
    startEngine();
    // Sized up front, so each thread writes to its own element and the references stay valid. The
    // joins below make the results visible to this thread before they are compared.
    std::vector<QFuture<QSharedPointer<LessonInfo>>> answers(8);
    std::vector<std::thread> callers;
    for (auto& answer : answers)
        callers.emplace_back([&answer] { answer = engine()->requestLessonInfo(kSchool, kCourse, kLessonA); });
    for (std::thread& caller : callers)
        caller.join();
    for (const auto& answer : answers)
        QVERIFY(answer == answers.front());
    // Eight simultaneous calls must leave one deferred, so looking for a waiting request and
    // adding one has to be a single guarded step in the engine. Two deferreds would mean that two
    // callers both found nothing.
    QCOMPARE(CourseEngineTestAccess::deferredCount(engine()), 1);

    StateStore::instance()->fireBufferedActions();
    QVERIFY(settles(answers.front()));
    QCOMPARE(answers.front().result()->lessonId, kLessonA);
    QCOMPARE(sentBatches(), (Batch{{kSchool, kCourse, kLessonA}}));
}

// Puts three outcomes into one batch to show that lessons settle separately: the unknown lesson
// and the taught slave are canceled, while lesson A still completes.
void tst_LessonRequests::failedAndTaughtSlaveLessonsAreCanceled()
{
    startEngine();
    CourseEngineImpl* e = engine();
    const auto unknown = e->requestLessonInfo(kSchool, kCourse, kUnknownLesson);
    const auto slave = e->requestLessonInfo(kSchool, kCourse, kTaughtSlave);
    const auto known = e->requestLessonInfo(kSchool, kCourse, kLessonA);
    LogRecorder log;
    StateStore::instance()->fireBufferedActions();
    QVERIFY(settles(unknown) && settles(slave) && settles(known));
    QVERIFY(unknown.isCanceled());
    QVERIFY(slave.isCanceled());
    QVERIFY(!known.isCanceled());
    // contains() compares whole lines, so the text must match the engine's log exactly, spelling
    // included. Only the unknown lesson is listed as failed; the taught slave is canceled without
    // appearing there.
    QTRY_VERIFY(log.lines().contains(
        QStringLiteral("oops batch request lesson info faled (\"%1\")").arg(kUnknownLesson)));
    QTRY_COMPARE(CourseEngineTestAccess::lessonsWaiting(e), 0);
    QTRY_VERIFY(!CourseEngineTestAccess::lessonFiled(e, kUnknownLesson));
    QTRY_VERIFY(!CourseEngineTestAccess::lessonFiled(e, kTaughtSlave));
}

void tst_LessonRequests::lessonsTheAnswerLeavesOutAreCanceled()
{
    startEngine();
    // An answer that names one lesson of the two asked for.
    m_service->setAnswerer(QStringLiteral("GetBatchRedidOrfo"), [](const SimulatedService::SentRequest&,
                                                                   const SimulatedData& data) {
        const ServerProxy::RedidOrfo info = data.lesson(kLessonA)->info;
        return std::vector<SimulatedService::AnswerPart>{SimulatedService::hubPart<GetBatchRedidOrfoResponse>(
            &ServerProxySignals::responseGetBatchRedidOrfo, [info](GetBatchRedidOrfoResponse& response) {
                response.sid = kSchool;
                // Only lesson A is reported, as a success. Lesson B is named neither as a success
                // nor as a failure, so the engine has to notice its absence and cancel it, or its
                // caller would wait forever.
                response.successClassList.push_back({kSchool, kCourse, info});
            })};
    });
    CourseEngineImpl* e = engine();
    const auto answered = e->requestLessonInfo(kSchool, kCourse, kLessonA);
    const auto leftOut = e->requestLessonInfo(kSchool, kCourse, kLessonB);
    StateStore::instance()->fireBufferedActions();
    QVERIFY(settles(answered) && settles(leftOut));
    QVERIFY(!answered.isCanceled());
    QVERIFY(leftOut.isCanceled());
    QTRY_COMPARE(CourseEngineTestAccess::lessonsWaiting(e), 0);
    QTRY_VERIFY(!CourseEngineTestAccess::lessonFiled(e, kLessonB));

    // Asked again, the lesson goes out again instead of sharing the canceled request.
    m_service->removeAnswerer(QStringLiteral("GetBatchRedidOrfo"));
    // Nothing is fired after this call, so a fresh request stays unfinished with one deferred. Had
    // the canceled one been shared, the future would already be finished.
    const auto again = e->requestLessonInfo(kSchool, kCourse, kLessonB);
    QVERIFY(!again.isFinished());
    QCOMPARE(CourseEngineTestAccess::deferredCount(e), 1);
}

void tst_LessonRequests::connectionLossSettlesEveryWaitingLesson()
{
    startEngine();
    CourseEngineImpl* e = engine();
    m_service->setHoldAnswers(true);
    QVector<QFuture<QSharedPointer<LessonInfo>>> answers;
    for (quint64 lessonId : {kLessonA, kLessonB, kLessonC})
        answers.append(e->requestLessonInfo(kSchool, kCourse, lessonId));
    StateStore::instance()->fireBufferedActions();
    // Waits until the request is really in flight, so the drop hits a sent message and not a
    // buffered action. One held answer stands for all three lessons.
    QTRY_COMPARE(m_service->heldCount(), 1);

    m_service->dropConnection();
    for (const auto& answer : answers) {
        QVERIFY(settles(answer));
        QVERIFY(answer.isCanceled());
    }
    QTRY_COMPARE(CourseEngineTestAccess::lessonsWaiting(e), 0);
    for (quint64 lessonId : {kLessonA, kLessonB, kLessonC})
        QTRY_VERIFY(!CourseEngineTestAccess::lessonFiled(e, lessonId));
}

void tst_LessonRequests::recordingRequest_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("completed");
    // Counts how many recordings, of lessons A and B together, the store holds once the answer has
    // been handled.
    QTest::addColumn<int>("stored");

    QTest::newRow("one recording") << "one" << true << 1;
    // Stored all the same, but no one recording to answer with.
    QTest::newRow("two recordings") << "two" << false << 2;
    QTest::newRow("refused") << "refused" << false << 0;
}

void tst_LessonRequests::recordingRequest()
{
    QFETCH(QString, answer);
    QFETCH(bool, completed);
    QFETCH(int, stored);
    startEngine();
    if (answer == "two")
        m_service->setAnswerer(QStringLiteral("GetClassVODList"), everyRecording({kLessonB}));
    else if (answer == "refused")
        m_service->setResponseCode(QStringLiteral("GetClassVODList"), 0x55);
    CourseEngineImpl* e = engine();
    LogRecorder log;
    // Holding the answer keeps the first request in flight, so the repeat call has something to
    // share. The held count of 1 then shows that two calls made one message.
    m_service->setHoldAnswers(true);
    const auto vod = e->requestLessonVod(kSchool, kCourse, kLessonA);
    QVERIFY(e->requestLessonVod(kSchool, kCourse, kLessonA) == vod);
    QTRY_COMPARE(m_service->heldCount(), 1);
    m_service->setHoldAnswers(false);
    m_service->releaseHeld();
    QVERIFY(settles(vod));
    QCOMPARE(!vod.isCanceled(), completed);
    // Only the "one" row completes. It is answered from the loaded data, which has a download
    // address; the recordings from everyRecording() leave that field unset.
    if (completed) {
        QCOMPARE(vod.result()->timeTag, kTag + kLessonA);
        QCOMPARE(vod.result()->download, QStringLiteral("https://x/v"));
    }
    drainEngineThread();
    // Each lookup counts as 1 if a recording is stored. In the "two" row lesson B was never asked
    // for, yet its recording is kept, giving 1 + 1 = 2.
    QCOMPARE(int(bool(store()->getLessonVod(kLessonA))) + int(bool(store()->getLessonVod(kLessonB))), stored);
    QTRY_VERIFY(!CourseEngineTestAccess::recordingFiled(e, kLessonA));

    // Stored: answered at once, nothing sent.
    if (stored > 0) {
        m_service->clearSentRequests();
        const auto again = e->requestLessonVod(kSchool, kCourse, kLessonA);
        QVERIFY(again.isFinished() && !again.isCanceled());
        QCOMPARE(m_service->sentCount(QStringLiteral("GetClassVODList")), 0);
    }
}

// Sets up three states side by side: A's recording is stored, B's is in flight and C's is unknown.
// A list request should send only what remains after the first two are dropped.
void tst_LessonRequests::recordingListSkipsWhatIsStoredOrAsked()
{
    startEngine();
    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy changed(e, &CourseEngine::signalLessonVodChanged);
    const auto stored = e->requestLessonVod(kSchool, kCourse, kLessonA);
    QVERIFY(settles(stored) && !stored.isCanceled());
    m_service->setHoldAnswers(true);
    const auto asked = e->requestLessonVod(kSchool, kCourse, kLessonB);
    QTRY_COMPARE(m_service->heldCount(), 1);
    m_service->clearSentRequests();

    // A is stored and B is already asked for, so nothing remains and no message goes out. Adding C
    // below leaves a list of just C.
    e->requestLessonVodInfos(kSchool, kCourse, {kLessonA, kLessonB});
    QCOMPARE(m_service->sentCount(QStringLiteral("GetClassVODList")), 0);
    e->requestLessonVodInfos(kSchool, kCourse, {kLessonA, kLessonB, kLessonC});
    QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetClassVODList")), 1);
    QCOMPARE(m_service->sentRequestsOf<GetClassVODList::Request>().front()->lessonIds,
             std::vector<quint64>{kLessonC});
    // While the list is out its lesson waits on the list.
    const auto placeholder = e->requestLessonVod(kSchool, kCourse, kLessonC);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetClassVODList")), 1);

    // The two held answers are B's own request and the list for C.
    QTRY_COMPARE(m_service->heldCount(), 2);
    m_service->setHoldAnswers(false);
    m_service->releaseHeld();
    QVERIFY(settles(asked) && settles(placeholder));
    // The loaded data has no recording for C, so the list's answer can't complete the call that
    // waited on it.
    QVERIFY(placeholder.isCanceled());
    // Two recordings arrived, A's and B's, and two signals are expected. The answer without a
    // recording for C adds none.
    QTRY_COMPARE(changed.count(), 2);
    {
        // The recorder lives only in this block, so the two warnings belong to these two calls: a
        // course id of 0 and an empty lesson list are both refused.
        LogRecorder log;
        e->requestLessonVodInfos(kSchool, 0, {kLessonC});
        e->requestLessonVodInfos(kSchool, kCourse, {});
        QCOMPARE(log.lines({QtWarningMsg}).filter(QStringLiteral("wrong id")).size(), 2);
    }
}

void tst_LessonRequests::recordingLeftOutOfTheListIsAskedForAgain()
{
    startEngine();
    CourseEngineImpl* e = engine();
    // Lesson C has no recording: the answer leaves it out.
    e->requestLessonVodInfos(kSchool, kCourse, {kLessonB, kLessonC});
    QTRY_VERIFY(store()->getLessonVod(kLessonB));
    QTRY_VERIFY(!CourseEngineTestAccess::recordingFiled(e, kLessonC));
    // Checked once, without polling: by the time the record for the missing C is gone, B's must be
    // gone as well.
    QVERIFY(!CourseEngineTestAccess::recordingFiled(e, kLessonB));

    // From here on the service has a recording for C too. If C were still filed as asked for, the
    // call would share the old request and no message would go out.
    m_service->setAnswerer(QStringLiteral("GetClassVODList"), everyRecording());
    m_service->clearSentRequests();
    const auto again = e->requestLessonVod(kSchool, kCourse, kLessonC);
    QVERIFY(settles(again));
    QVERIFY(!again.isCanceled());
    QCOMPARE(m_service->sentCount(QStringLiteral("GetClassVODList")), 1);
}

void tst_LessonRequests::memberList_data()
{
    QTest::addColumn<bool>("cached");
    QTest::addColumn<bool>("inFlight");
    QTest::addColumn<bool>("useCache");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("messages");

    // outcome: "completed" at once, "shared" (the request in flight), "members", "canceled".
    QTest::newRow("cached") << true << false << true << 0u << "completed" << 0;
    QTest::newRow("cached, not used") << true << false << false << 0u << "members" << 1;
    QTest::newRow("in flight") << false << true << true << 0u << "shared" << 0;
    // Refusing the cache also refuses the request in flight: a second message goes out while the
    // first is still unanswered.
    QTest::newRow("in flight, cache not used") << false << true << false << 0u << "members" << 1;
    QTest::newRow("asked") << false << false << true << 0u << "members" << 1;
    QTest::newRow("refused") << false << false << true << 0x31u << "canceled" << 1;
}

void tst_LessonRequests::memberList()
{
    QFETCH(bool, cached);
    QFETCH(bool, inFlight);
    QFETCH(bool, useCache);
    QFETCH(quint32, code);
    QFETCH(QString, outcome);
    QFETCH(int, messages);
    startEngine();
    CourseEngineImpl* e = engine();
    if (cached) {
        // Passing false forces a real fetch, which fills the store for the "cached" rows.
        const auto members = e->requestLessonUserList(kSchool, kCourse, kLessonA, false);
        QVERIFY(settles(members) && !members.isCanceled());
    }
    QFuture<QSharedPointer<LessonListenerMap>> pending;
    if (inFlight) {
        m_service->setHoldAnswers(true);
        pending = e->requestLessonUserList(kSchool, kCourse, kLessonA, false);
        QTRY_COMPARE(m_service->heldCount(), 1);
    }
    // Set after the setup requests, so that the cached members were fetched without a refusal. A
    // code of 0 means the service answers normally.
    if (code)
        m_service->setResponseCode(QStringLiteral("GetClassUserList"), code);
    m_service->clearSentRequests();
    // Connected after the setup fetch, whose signal must not count: the "cached, not used" row
    // expects one signal, from the tested call alone.
    QueuedSignalSpy changed(e, &CourseEngine::signalLessonUserChanged);

    LogRecorder log;
    const auto answer = e->requestLessonUserList(kSchool, kCourse, kLessonA, useCache);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetClassUserList")), messages);
    if (messages) {
        const auto sent = m_service->sentRequestsOf<GetClassUserList::Request>().front();
        QCOMPARE(sent->lessonId, kLessonA);
        QCOMPARE(sent->courseId, kCourse);
        QCOMPARE(sent->schoolId, kSchool);
        QCOMPARE(int(sent->option), 1);
    }
    if (outcome == "shared") {
        QVERIFY(answer == pending);
        return;
    }
    if (inFlight)
        QVERIFY(!(answer == pending));
    m_service->setHoldAnswers(false);
    m_service->releaseHeld();
    QVERIFY(settles(answer));
    if (outcome == "canceled") {
        QVERIFY(answer.isCanceled());
        // The code is logged in hexadecimal without a prefix, so 0x31 appears as 31 and not as 49.
        QVERIFY(log.warned(QStringLiteral("response code: 31")));
        QTRY_VERIFY(!CourseEngineTestAccess::membersFiled(e, kLessonA));
        QVERIFY(store()->getLessonListeners(kLessonA)->isEmpty());
        return;
    }
    QVERIFY(!answer.isCanceled());
    const QSharedPointer<LessonListenerMap> members = answer.result();
    QCOMPARE(members->size(), 3);
    // The map is keyed by role and holds several entries per key: both students sit under one key,
    // so three members make a size of 3 with only two keys.
    QCOMPARE(members->count(LessonRole::Student), 2);
    QCOMPARE(members->value(LessonRole::Teacher)->uid, quint64(3));
    QCOMPARE(store()->getLessonListeners(kLessonA)->size(), 3);
    if (outcome == "members") {
        // One for each answer.
        QTRY_COMPARE(changed.count(), inFlight ? 2 : 1);
        QCOMPARE(changed.first(), (QVariantList{kSchool, kCourse, kLessonA}));
    }
    QTRY_VERIFY(!CourseEngineTestAccess::membersFiled(e, kLessonA));
}

void tst_LessonRequests::memberCounts()
{
    startEngine();
    CourseEngineImpl* e = engine();
    QueuedSignalSpy changed(e, &CourseEngine::signalLessonIdentityNumberChanged);
    // Lesson A's members are stored: it is not counted by the service.
    const auto members = e->requestLessonUserList(kSchool, kCourse, kLessonA, false);
    QVERIFY(settles(members));
    // Counts arrive with a duplicate identity: the later one counts.
    m_service->setAnswerer(QStringLiteral("GetBatchClassIdentityNum"),
                           [](const SimulatedService::SentRequest& sent, const SimulatedData&) {
                               const auto request =
                                   std::dynamic_pointer_cast<GetBatchClassIdentityNum::Request>(sent.request);
                               std::vector<GetBatchClassIdentityNumResponse::IdentityInfo_s> lessons;
                               for (const GetBatchClassIdentityNum::IdentityInfo& asked : request->lessons) {
                                   GetBatchClassIdentityNumResponse::IdentityInfo_s entry;
                                   entry.ClassID = asked.lessonId;
                                   // The second number is the identity and the fourth its count.
                                   // Identity 1 comes twice, with 5 and then 7, so the map read
                                   // back below must be {1: 7, 3: 1}.
                                   entry.IdentityNumList = {{0, 1, 0, 5}, {0, 3, 0, 1}, {0, 1, 0, 7}};
                                   lessons.push_back(entry);
                               }
                               return std::vector<SimulatedService::AnswerPart>{
                                   SimulatedService::hubPart<GetBatchClassIdentityNumResponse>(
                                       &ServerProxySignals::responseGetBatchClassIdentityNum,
                                       [lessons](GetBatchClassIdentityNumResponse& response) {
                                           response.identityInfo = lessons;
                                       })};
                           });
    m_service->setHoldAnswers(true);
    m_service->clearSentRequests();

    e->requestLessonIdentityNumber(kSchool, kCourse, {kLessonA, kLessonB, kLessonC});
    QTRY_COMPARE(m_service->heldCount(), 1);
    const auto sent = m_service->sentRequestsOf<GetBatchClassIdentityNum::Request>().front();
    // Three lessons were passed in, but A is dropped because its members are stored. The other two
    // keep their order.
    QCOMPARE(int(sent->lessons.size()), 2);
    QCOMPARE(sent->lessons.at(0).lessonId, kLessonB);
    QCOMPARE(sent->lessons.at(1).lessonId, kLessonC);
    // A course asked for already sends nothing more.
    e->requestLessonIdentityNumber(kSchool, kCourse, {kLessonB});
    QCOMPARE(m_service->sentCount(QStringLiteral("GetBatchClassIdentityNum")), 1);
    QVERIFY(CourseEngineTestAccess::countsAskedFor(e, kCourse));

    m_service->releaseHeld();
    // One signal for each counted lesson, in the order of the answer, so B's comes first.
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0), (QVariantList{kSchool, kCourse, kLessonB}));
    QMap<int, int> counts;
    QVERIFY(e->getLessonIdentityNumber(kSchool, kCourse, kLessonC, counts));
    QCOMPARE(counts, (QMap<int, int>{{1, 7}, {3, 1}}));
    // Not polled: the course must already be released once both signals have arrived.
    QVERIFY(!CourseEngineTestAccess::countsAskedFor(e, kCourse));

    // Counted lessons are not asked for again; a refused answer lets the course go.
    m_service->setHoldAnswers(false);
    m_service->clearSentRequests();
    e->requestLessonIdentityNumber(kSchool, kCourse, {kLessonB, kLessonC});
    QCOMPARE(m_service->sentCount(QStringLiteral("GetBatchClassIdentityNum")), 0);
    QVERIFY(!CourseEngineTestAccess::countsAskedFor(e, kCourse));
    m_service->setResponseCode(QStringLiteral("GetBatchClassIdentityNum"), 0x9);
    // This lesson has neither stored members nor counts, so a request does go out and meets the
    // refusal. The signal count stays at 2 because a refused answer changes no counts.
    e->requestLessonIdentityNumber(kSchool, kCourse, {kSnapshotLesson});
    QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetBatchClassIdentityNum")), 1);
    QTRY_VERIFY(!CourseEngineTestAccess::countsAskedFor(e, kCourse));
    QCOMPARE(changed.count(), 2);
}

// Supplies main() with the application object that the waits above need for their event loop. The
// .moc include has to follow because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(tst_LessonRequests)
#include "tst_lessonrequests.moc"
