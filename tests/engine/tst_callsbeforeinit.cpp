// The public getters and requests that read the store, called before any init on a thread of
// their own: each answers at once as an empty store would, and once the engine is initialised and
// synchronised the same call answers from the store.
#include <CourseEngine.h>

#include "EngineFixture.h"
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include <QImage>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

using namespace OrvEngine;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint64 kCourse = 7001;
// Under way, the user a student, with a recording and members.
constexpr quint64 kLesson = 900001;
// Over with progress 5.
constexpr quint64 kEndedLesson = 900002;
constexpr quint64 kTrialOfTrialCourse = 900003;
constexpr quint64 kTrialOfNormalCourse = 900004;

// How long a request's future may take to settle when a test waits for its answer.
constexpr int Patience = 10000;

// What a call gave: something from the store; nothing (null, empty, false, 0, a canceled future);
// or a future still pending once its patience is over.
enum class Answer
{
    Something,
    Nothing,
    Pending,
};

// Settled results use this overload. Smart pointers go through bool() and numbers through a
// comparison with 0 in the rows, so null and 0 both end as Nothing.
Answer answer(bool something)
{
    return something ? Answer::Something : Answer::Nothing;
}

// Waits for the future by spinning this thread's event loop, then judges how it ended. The
// finished state is tested before cancellation, so a future that is canceled but never finishes is
// Pending, not Nothing. With patience 0 an already finished future is still judged normally,
// because the condition is tested before any waiting.
template <typename T>
Answer answer(const QFuture<T>& future, int patience)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, patience))
        return Answer::Pending;
    // A void future carries no result to count, so finishing without cancellation is what makes it
    // Something. For other types a finished future with no result is Nothing.
    if constexpr (std::is_void<T>::value)
        return answer(!future.isCanceled());
    else
        return answer(!future.isCanceled() && future.resultCount() > 0);
}

// A call of the interface; patience is how long a future it gives may take to settle.
using Call = std::function<Answer(CourseEngine&, int patience)>;

// Builds the record by hand, since before init there is no store to take one from. Just the three
// ids are set; the remaining fields keep the defaults of SnapshotLesson.
QSharedPointer<SnapshotLesson> lessonRecord(quint64 lessonId)
{
    auto lesson = QSharedPointer<SnapshotLesson>::create();
    lesson->schoolId = kSchool;
    lesson->courseId = kCourse;
    lesson->lessonId = lessonId;
    return lesson;
}

} // namespace

// Needed so that a std::function can be a test data column and be read back by QFETCH. It has to
// stand outside the unnamed namespace, because the macro specialises a Qt template.
Q_DECLARE_METATYPE(Call)

class tst_CallsBeforeInit : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each data row, so every row meets a newly set up
    // fixture and an engine that has not been started for it.
    void init();
    void cleanup();

    void answersAtOnceAsAnEmptyStore_data();
    void answersAtOnceAsAnEmptyStore();

private:
    EngineTest::ServiceFixture m_fixture;
    // A member rather than a local, because a failing check returns from the test function early
    // and cleanup must still reach the thread.
    std::unique_ptr<QThread> m_caller;
};

void tst_CallsBeforeInit::init()
{
    QVERIFY(m_fixture.setUp(kUid));
    QVERIFY2(m_fixture.service->loadFile(QStringLiteral(COURSEENGINE_TEST_DATA_DIR "/operations.json")),
             qPrintable(m_fixture.service->lastError()));
}

void tst_CallsBeforeInit::cleanup()
{
    // The pointer is null when the row ended before the thread was created. Destroying a QThread
    // that still runs is fatal, so a hanging caller has to be released and waited for before the
    // reset below.
    if (m_caller && !m_caller->isFinished()) {
        // A call that hangs waits for a store: the init lets it go, so the run goes on.
        CourseEngine::instance()->init(kUid);
        m_caller->wait();
    }
    m_caller.reset();
    m_fixture.tearDown();
}

void tst_CallsBeforeInit::answersAtOnceAsAnEmptyStore_data()
{
    QTest::addColumn<Call>("call");
    // Runs after the engine has started and before the second call, for getters that need a
    // request to have filled the store first.
    QTest::addColumn<Call>("prepare");
    // An empty std::function, which tests as false, so the row has no preparation step.
    const Call none;

    // The lambda is wrapped in Call because the << of a data row takes the type of its operand,
    // and a bare lambda would not match the column type.
    QTest::newRow("getDateLessons") << Call([](CourseEngine& e, int) {
        const QSharedPointer<SnapshotLesson> lesson = e.getSnapshotLesson(kLesson);
        // Before init the lesson is null and today's date stands in, so the getter is still called
        // with a valid day. Afterwards the lesson's own start day is asked for, whatever day the
        // test runs on.
        const QDate day =
            lesson ? QDateTime::fromSecsSinceEpoch(lesson->startTime).date() : QDate::currentDate();
        return answer(!e.getDateLessons(day).isEmpty());
    }) << none;
    QTest::newRow("getLessonList") << Call([](CourseEngine& e, int) {
        return answer(!e.getLessonList(kSchool, kCourse, false).isEmpty());
    }) << none;
    QTest::newRow("getSchoolId") << Call([](CourseEngine& e, int) {
        return answer(e.getSchoolId(kCourse) != 0);
    }) << none;
    QTest::newRow("getRecentCourses")
        << Call([](CourseEngine& e, int) { return answer(!e.getRecentCourses().isEmpty()); }) << none;
    QTest::newRow("getCourseRecentLessons") << Call([](CourseEngine& e, int) {
        return answer(!e.getCourseRecentLessons(kSchool, kCourse).isEmpty());
    }) << none;
    QTest::newRow("unfinishedLessonCount")
        << Call([](CourseEngine& e, int) { return answer(e.unfinishedLessonCount(kCourse) != 0); }) << none;
    QTest::newRow("getCourseName") << Call([](CourseEngine& e, int) {
        return answer(!e.getCourseName(kCourse).isEmpty());
    }) << none;
    QTest::newRow("getSnapshotCourse")
        << Call([](CourseEngine& e, int) { return answer(bool(e.getSnapshotCourse(kCourse))); }) << none;
    QTest::newRow("getSnapshotLesson")
        << Call([](CourseEngine& e, int) { return answer(bool(e.getSnapshotLesson(kLesson))); }) << none;
    QTest::newRow("getAllCourses") << Call([](CourseEngine& e, int) {
        return answer(!e.getAllCourses().isEmpty());
    }) << none;
    QTest::newRow("canEnterLesson") << Call([](CourseEngine& e, int) {
        return answer(e.canEnterLesson(kLesson));
    }) << none;
    // Any state other than InProgress counts as Nothing, so this row passes only while the test
    // data has the lesson under way.
    QTest::newRow("getLessonState") << Call([](CourseEngine& e, int) {
        return answer(e.getLessonState(kLesson) == LessonState::InProgress);
    }) << none;
    QTest::newRow("checkPrelectResult5")
        << Call([](CourseEngine& e, int) { return answer(e.checkPrelectResult5(kEndedLesson)); }) << none;
    QTest::newRow("isStudentLessonWithoutAutoPay")
        << Call([](CourseEngine& e, int) { return answer(e.isStudentLessonWithoutAutoPay(kLesson)); })
        << none;
    QTest::newRow("isTrialLessonOfTrialCourse") << Call([](CourseEngine& e, int) {
        return answer(e.isTrialLessonOfTrialCourse(kTrialOfTrialCourse));
    }) << none;
    QTest::newRow("isTrialLessonOfNormalCourse") << Call([](CourseEngine& e, int) {
        return answer(e.isTrialLessonOfNormalCourse(kTrialOfNormalCourse));
    }) << none;
    QTest::newRow("getLessonPrepareSecs")
        << Call([](CourseEngine& e, int) { return answer(e.getLessonPrepareSecs(kLesson) != 0); }) << none;

    // Answered from what a request stored.
    const Call courseDetails = [](CourseEngine& e, int patience) {
        return answer(e.requestCourseInfo(kSchool, kCourse, false), patience);
    };
    const Call lessonDetails = [](CourseEngine& e, int patience) {
        return answer(e.requestLessonInfo(kSchool, kCourse, kLesson), patience);
    };
    const Call members = [](CourseEngine& e, int patience) {
        return answer(e.requestLessonUserList(kSchool, kCourse, kLesson, false), patience);
    };
    QTest::newRow("getCourseInfos") << Call([](CourseEngine& e, int) {
        return answer(!e.getCourseInfos({kCourse}).isEmpty());
    }) << courseDetails;
    // The returned object is dereferenced without a null check, so even before init the getter has
    // to give an object, with a false first element in its value. The listeners row below relies
    // on the same.
    QTest::newRow("getCourseware") << Call([](CourseEngine& e, int) {
        return answer(std::get<0>(e.getCourseware(kSchool, kCourse)->value()));
    }) << courseDetails;
    // Before init the inner getter gives null, so this row also covers a null lesson as argument.
    QTest::newRow("getLessonInfo") << Call([](CourseEngine& e, int) {
        return answer(bool(e.getLessonInfo(e.getSnapshotLesson(kLesson))));
    }) << lessonDetails;
    QTest::newRow("getLessonIdsByDb")
        << Call([](CourseEngine& e, int) { return answer(!e.getLessonIdsByDb(kSchool, kCourse).isEmpty()); })
        << lessonDetails;
    QTest::newRow("getLessonListeners")
        << Call([](CourseEngine& e, int) { return answer(!e.getLessonListeners(kLesson)->isEmpty()); })
        << members;

    // Requests: before init a canceled future, at once.
    QTest::newRow("requestCourseInfo") << courseDetails << none;
    QTest::newRow("requestLessonInfo") << lessonDetails << none;
    QTest::newRow("requestLessonInfo(lesson)") << Call([](CourseEngine& e, int patience) {
        return answer(e.requestLessonInfo(lessonRecord(kLesson)), patience);
    }) << none;
    QTest::newRow("requestLessonUserList") << members << none;
    QTest::newRow("requestLessonVod") << Call([](CourseEngine& e, int patience) {
        return answer(e.requestLessonVod(kSchool, kCourse, kLesson), patience);
    }) << none;
    QTest::newRow("requestSchoolInfo") << Call([](CourseEngine& e, int patience) {
        return answer(e.requestSchoolInfo(kSchool, false), patience);
    }) << none;
    QTest::newRow("requestBatchSchoolInfos") << Call([](CourseEngine& e, int patience) {
        return answer(e.requestBatchSchoolInfos({kSchool}, false), patience);
    }) << none;
    QTest::newRow("requestCourseRelativeInfo") << Call([](CourseEngine& e, int patience) {
        return answer(e.requestCourseRelativeInfo(kSchool, kCourse), patience);
    }) << none;
    // The argument nests lessons in courses and courses in schools: here school 501, course 7001,
    // lesson 900001.
    QTest::newRow("requestBatchLessonInfo") << Call([](CourseEngine& e, int patience) {
        return answer(e.requestBatchLessonInfo({{kSchool, {{kCourse, {kLesson}}}}}), patience);
    }) << none;
}

void tst_CallsBeforeInit::answersAtOnceAsAnEmptyStore()
{
    QFETCH(Call, call);
    QFETCH(Call, prepare);
    CourseEngine* engine = CourseEngine::instance();

    std::atomic<bool> returned{false};
    // Starts as Pending, so a call that never returns cannot be mistaken for one that answered
    // Nothing.
    std::atomic<Answer> gave{Answer::Pending};
    m_caller.reset(QThread::create([&] {
        // Settled at once or not at all: a pending future fails the row.
        gave = call(*engine, 0);
        // Set after the answer, so once the test thread sees true the answer is already there.
        returned = true;
    }));
    m_caller->start();
    // One second is the bound for "at once". The macro keeps this thread's event loop running
    // meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 1000);
    // The flag is set inside the thread function, so the thread may still be ending. Its lambda
    // refers to locals of this function, which must outlive it.
    QVERIFY(m_caller->wait(1000));
    QVERIFY(gave.load() == Answer::Nothing);

    QVERIFY(m_fixture.startEngine(kUid));
    if (prepare)
        QVERIFY(prepare(*engine, Patience) == Answer::Something);
    // The same call as before, now on the test thread and with up to ten seconds for a future to
    // settle. It has to follow the preparation, whose stored data some getters answer from.
    QVERIFY(call(*engine, Patience) == Answer::Something);
}

QTEST_MAIN(tst_CallsBeforeInit)
#include "tst_callsbeforeinit.moc"
