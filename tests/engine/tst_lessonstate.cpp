// The lesson-state rules on their own: a fake engine context, a store holding only class-ahead
// times, the core engine's clock stopped at a chosen second and the school settings set per case.

#include "DataStore.h"
#include "LessonContext.h"
#include "LessonStateRules.h"

#include "FakeLessonContext.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/SchoolSettingManager.h>
#include <OrvUtils/AsyncFuture.h>

#include <QHash>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace OrvEngine;

namespace {

// The three ids are shared by the builders below, so a lesson's courseId leads to the course
// record and the calls that take kLessonId find the lesson that hold() put in the fake context.
constexpr quint64 kSchoolId = 7;
constexpr quint64 kCourseId = 70;
constexpr quint64 kLessonId = 700;
// Start in seconds since the epoch. The cases give their clock as an offset from it, and with
// kLength (2700 s, 45 minutes) the planned end is 1700002700.
constexpr qint64 kStart = 1700000000;
constexpr qint64 kLength = 2700;

// Gives a lesson with status 1 and progress (prelectResult) 1, on which neither the progress rules
// nor the status rules cut in. Tests overwrite single fields afterwards, so each row differs from
// this baseline just where it says so.
QSharedPointer<SnapshotLesson> makeLesson(int identity, quint16 type = 1)
{
    auto lesson = QSharedPointer<SnapshotLesson>::create();
    lesson->schoolId = kSchoolId;
    lesson->courseId = kCourseId;
    lesson->lessonId = kLessonId;
    lesson->type = type;
    lesson->status = 1;
    lesson->prelectResult = 1;
    lesson->startTime = kStart;
    lesson->identity = identity;
    return lesson;
}

QSharedPointer<SnapshotCourse> makeCourse(quint16 type = 1)
{
    auto course = QSharedPointer<SnapshotCourse>::create();
    course->schoolId = kSchoolId;
    course->courseId = kCourseId;
    course->type = type;
    course->status = 1;
    return course;
}

// Carries the planned length, which the end-of-lesson rules need and the snapshot from
// makeLesson() is not given here. A state that depends on the end therefore needs these details to
// have arrived.
QSharedPointer<LessonInfo> makeDetails(int studyType)
{
    auto details = QSharedPointer<LessonInfo>::create();
    details->lessonId = kLessonId;
    details->studyType = studyType;
    details->startTime = kStart;
    details->prelectTimeLength = kLength;
    return details;
}

} // namespace

// Both enums travel through QVariant in addColumn() and QFETCH, which needs them registered as
// metatypes. The macro has to stand at global scope and ahead of its first use in the data
// functions.
Q_DECLARE_METATYPE(LessonState)
Q_DECLARE_METATYPE(Answer)

class tst_LessonState : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init() and cleanup() around each test function and, for the data-driven ones,
    // around each row, so no clock, store or context carries over from one row to the next.
    void init();
    void cleanup();

    void stateAtTheBoundaries_data();
    void stateAtTheBoundaries();
    void withoutCoreEngineEveryLessonHasEnded();
    void missingLessonHasNotStarted();
    void startedLessonAsksForItsDetailsWithoutWaiting();

    void enteringNeedsMembershipAndLessonTime_data();
    void enteringNeedsMembershipAndLessonTime();
    void lessonTimeByRole_data();
    void lessonTimeByRole();

    void secondsToPrepare_data();
    void secondsToPrepare();
    void secondsToPrepareOfNullLessonIsItsNow();
    void secondsToStart();
    void prepareSeconds_data();
    void prepareSeconds();

    void lateProgress_data();
    void lateProgress();
    void studentLessonWithoutAutoPay_data();
    void studentLessonWithoutAutoPay();
    void trialLessonOfSchoolService_data();
    void trialLessonOfSchoolService();
    void trialTestsAskNothingForMissingRecords();

    void attributeTexts_data();
    void attributeTexts();
    void attributeBit8_data();
    void attributeBit8();

private:
    // Needs a live m_core. Because init() sets the clock rate to 0, the second set here stays put
    // until the next call.
    void setNow(qint64 now) { m_core->setServerTime(now); }
    void hold(const QSharedPointer<SnapshotLesson>& lesson, const QSharedPointer<SnapshotCourse>& course);

    // Declaration order matters: members are destroyed in reverse, so the rules go before the
    // store and the context whose raw pointers they were given.
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<DataStore> m_store;
    std::unique_ptr<FakeLessonContext> m_context;
    std::unique_ptr<LessonStateRules> m_rules;
};

void tst_LessonState::init()
{
    m_core = std::make_unique<CoreEngine>();
    // The rules receive no engine pointer, so the tests depend on this object being the one
    // CoreEngine::instance() returns. A failure here keeps the test function from running.
    QCOMPARE(CoreEngine::instance(), m_core.get());
    // A running clock could slip from start-601 to start-600 between setNow() and the check and
    // turn an expected NotStarted into Preparing.
    m_core->setClockRate(0);
    setNow(kStart);
    m_store = std::make_unique<DataStore>();
    m_context = std::make_unique<FakeLessonContext>();
    // Takes raw pointers to the context and the store, so both must exist first and outlive it.
    m_rules = std::make_unique<LessonStateRules>(m_context.get(), m_store.get());
    // The setting manager is a process-wide singleton and is not rebuilt with the other objects.
    // Without clearing it, an overtime entry allowed by one row would still apply in the next,
    // where progress 3 is expected to end the lesson.
    Org::SchoolSettingManager::getInstance()->clear();
}

void tst_LessonState::cleanup()
{
    // The rules go first because they were handed raw pointers to the context and the store.
    // withoutCoreEngineEveryLessonHasEnded() has already dropped m_core, and resetting an empty
    // unique_ptr does nothing.
    m_rules.reset();
    m_context.reset();
    m_store.reset();
    m_core.reset();
}

// A null pointer leaves that record out, which is how tests build a lesson without its course or a
// course without its lesson. The keys come from the records themselves.
void tst_LessonState::hold(const QSharedPointer<SnapshotLesson>& lesson,
                           const QSharedPointer<SnapshotCourse>& course)
{
    if (lesson)
        m_context->lessons.insert(lesson->lessonId, lesson);
    if (course)
        m_context->courses.insert(course->courseId, course);
}

// Rows come in pairs a second apart around each limit, so they fix on which side the limit itself
// falls. Groups follow the order prepare time, fixed trial lead, progress with overtime entry, and
// the 48-hour limit.
void tst_LessonState::stateAtTheBoundaries_data()
{
    QTest::addColumn<int>("identity");
    QTest::addColumn<bool>("released");
    QTest::addColumn<int>("lessonType");
    QTest::addColumn<int>("courseType");
    QTest::addColumn<int>("progress");
    QTest::addColumn<bool>("overtimeEntry");
    QTest::addColumn<qint64>("lead"); // class-ahead time of the identity; 0: none sent
    QTest::addColumn<Answer>("details");
    QTest::addColumn<int>("studyType");
    QTest::addColumn<qint64>("sinceStart"); // now minus the start
    QTest::addColumn<LessonState>("expected");

    // Canceled stands for a details request that ends without a result, Ready for details that are
    // at hand at once. The remaining case, Pending, is written out in its rows.
    const Answer none = Answer::Canceled;
    const Answer stored = Answer::Ready;

    // identity, released, lesson type, course type, progress, overtime, lead, details, study, now - start
    QTest::newRow("lead 600: at start-600 preparing")
        << 1 << false << 1 << 1 << 1 << false << qint64(600) << none << 1 << qint64(-600) << Preparing;
    // The prepare time includes its first second: with a lead of 600 it opens at 1699999400, so
    // 1699999399 is still NotStarted.
    QTest::newRow("lead 600: at start-601 not started")
        << 1 << false << 1 << 1 << 1 << false << qint64(600) << none << 1 << qint64(-601) << NotStarted;
    QTest::newRow("lead 600: a second before the start preparing")
        << 1 << false << 1 << 1 << 1 << false << qint64(600) << none << 1 << qint64(-1) << Preparing;
    // The start second already belongs to the lesson, so Preparing covers start-600 up to start-1.
    QTest::newRow("lead 600: at the start in progress")
        << 1 << false << 1 << 1 << 1 << false << qint64(600) << none << 1 << qint64(0) << InProgress;
    // For a member, having no class-ahead time means no limit on preparing, not a lead of zero:
    // 2592000 s before the start is still Preparing. isInLessonTime() treats a missing lead the
    // other way, see lessonTimeByRole_data().
    QTest::newRow("lead 0: thirty days ahead preparing")
        << 3 << false << 1 << 1 << 1 << false << qint64(0) << none << 1 << qint64(-30 * 86400) << Preparing;
    QTest::newRow("lead 0: at the start in progress")
        << 3 << false << 1 << 1 << 1 << false << qint64(0) << none << 1 << qint64(0) << InProgress;
    // Identity 0 is no member, so the unlimited prepare time of a missing lead does not apply to
    // it.
    QTest::newRow("identity 0 is never preparing")
        << 0 << false << 1 << 1 << 1 << false << qint64(0) << none << 1 << qint64(-60) << NotStarted;
    // Releasing a lesson takes away the prepare phase but not the running one: at start-60, well
    // inside the lead of 600, it is NotStarted, and the next row at start+60 is InProgress.
    QTest::newRow("released is never preparing")
        << 1 << true << 1 << 1 << 1 << false << qint64(600) << none << 1 << qint64(-60) << NotStarted;
    QTest::newRow("released started lesson in progress")
        << 1 << true << 1 << 1 << 1 << false << qint64(600) << none << 1 << qint64(60) << InProgress;

    // Lesson type 6 in a course of type 6 or 1 has a fixed lead of 300 s that replaces the
    // identity's own. The start-301 rows prove it, since a lead of 600 would still give Preparing
    // there.
    QTest::newRow("trial 6/6: lead 300 at start-300")
        << 1 << false << 6 << 6 << 1 << false << qint64(600) << none << 1 << qint64(-300) << Preparing;
    QTest::newRow("trial 6/6: lead 300 at start-301")
        << 1 << false << 6 << 6 << 1 << false << qint64(600) << none << 1 << qint64(-301) << NotStarted;
    QTest::newRow("trial 6/1: lead 300 at start-300")
        << 1 << false << 6 << 1 << 1 << false << qint64(600) << none << 1 << qint64(-300) << Preparing;
    QTest::newRow("trial 6/1: lead 300 at start-301")
        << 1 << false << 6 << 1 << 1 << false << qint64(600) << none << 1 << qint64(-301) << NotStarted;
    // The fixed 300 s also beats the unlimited prepare time that a member without a class-ahead
    // time would otherwise have.
    QTest::newRow("trial with no class-ahead time still leads 300")
        << 1 << false << 6 << 6 << 1 << false << qint64(0) << none << 1 << qint64(-301) << NotStarted;
    // Course type 3 switches the fixed lead off, so start-600 counts as Preparing by the
    // identity's 600 s.
    QTest::newRow("type 6 in a public course uses the identity's lead")
        << 1 << false << 6 << 3 << 1 << false << qint64(600) << none << 1 << qint64(-600) << Preparing;

    // With overtime entry off, progress 3 decides before any time is looked at: the lesson is
    // Ended a full hour ahead of its start.
    QTest::newRow("progress 3 without overtime entry ends ahead of the start")
        << 1 << false << 1 << 1 << 3 << false << qint64(600) << stored << 1 << qint64(-3600) << Ended;
    // Overtime entry keeps a lesson of progress 3 open for 1200 s after its planned end. The limit
    // itself is already over: 1700000000 + 2700 + 1200 = 1700003900 is Ended, 1700003899 is
    // InProgress.
    QTest::newRow("progress 3 with overtime entry: grace over")
        << 1 << false << 1 << 1 << 3 << true << qint64(600) << stored << 1 << qint64(kLength + 1200) << Ended;
    QTest::newRow("progress 3 with overtime entry: last second of grace")
        << 1 << false << 1 << 1 << 3 << true << qint64(600) << stored << 1 << qint64(kLength + 1199)
        << InProgress;
    // Without details there is no planned length to add the grace to, so the same second that
    // ended the lesson two rows above leaves it InProgress.
    QTest::newRow("progress 3 with overtime entry: no details yet")
        << 1 << false << 1 << 1 << 3 << true << qint64(600) << none << 1 << qint64(kLength + 1200)
        << InProgress;
    QTest::newRow("progress 3 with overtime entry: details still fetched")
        << 1 << false << 1 << 1 << 3 << true << qint64(600) << Answer::Pending << 1 << qint64(kLength + 1200)
        << InProgress;
    // The grace rule does not replace the time rules ahead of the start: the lesson can be
    // prepared although its progress is already 3.
    QTest::newRow("progress 3 with overtime entry: before the start preparing")
        << 1 << false << 1 << 1 << 3 << true << qint64(600) << stored << 1 << qint64(-600) << Preparing;
    // The 1200 s grace belongs to progress 3 alone. At the very second where progress 3 ends,
    // progress 4 is still InProgress.
    QTest::newRow("progress 4 with overtime entry follows the time rules")
        << 1 << false << 1 << 1 << 4 << true << qint64(600) << stored << 1 << qint64(kLength + 1200)
        << InProgress;
    QTest::newRow("progress 4 without overtime entry ends")
        << 1 << false << 1 << 1 << 4 << false << qint64(600) << stored << 1 << qint64(0) << Ended;
    QTest::newRow("progress 5 with overtime entry ahead of the start")
        << 1 << false << 1 << 1 << 5 << true << qint64(600) << none << 1 << qint64(-601) << NotStarted;

    // Without a closing progress the lesson runs until 172800 s after its planned end. Here the
    // edge is still inside, unlike the overtime grace: start+175500 is InProgress and start+175501
    // is Ended.
    QTest::newRow("48 h: at the edge still in progress")
        << 1 << false << 1 << 1 << 2 << false << qint64(600) << stored << 1 << qint64(kLength + 172800)
        << InProgress;
    QTest::newRow("48 h: a second past the edge ended") << 1 << false << 1 << 1 << 2 << false << qint64(600)
                                                        << stored << 1 << qint64(kLength + 172801) << Ended;
    // Study type 2 is exempt from the 48-hour limit, although the details have arrived and 8640000
    // s have passed since the start.
    QTest::newRow("48 h: open-ended study type never ends by time")
        << 1 << false << 1 << 1 << 2 << false << qint64(600) << stored << 2 << qint64(100 * 86400)
        << InProgress;
    // A missing planned end counts in the lesson's favour: this second would be Ended with details
    // at hand. The Pending row below expects the same while the request is still open.
    QTest::newRow("48 h: no details, in progress") << 1 << false << 1 << 1 << 2 << false << qint64(600)
                                                   << none << 1 << qint64(kLength + 172801) << InProgress;
    QTest::newRow("48 h: details still fetched, in progress")
        << 1 << false << 1 << 1 << 2 << false << qint64(600) << Answer::Pending << 1
        << qint64(kLength + 172801) << InProgress;
}

void tst_LessonState::stateAtTheBoundaries()
{
    QFETCH(int, identity);
    QFETCH(bool, released);
    QFETCH(int, lessonType);
    QFETCH(int, courseType);
    QFETCH(int, progress);
    QFETCH(bool, overtimeEntry);
    QFETCH(qint64, lead);
    QFETCH(Answer, details);
    QFETCH(int, studyType);
    QFETCH(qint64, sinceStart);
    QFETCH(LessonState, expected);

    auto lesson = makeLesson(identity, quint16(lessonType));
    lesson->released = released;
    lesson->prelectResult = quint8(progress);
    hold(lesson, makeCourse(quint16(courseType)));
    // A lead of 0 sends no entry at all, so those rows test a missing class-ahead time and not one
    // that is stored as zero.
    if (lead != 0)
        m_store->setClassAheadTime({{quint32(identity), lead}});
    Org::SchoolSettingManager::getInstance()->setAllowOvertimeEntry(kSchoolId, overtimeEntry);
    // The details are filled in for each row, whatever the answer. What separates the rows is
    // detailsAnswer, which says whether the rules get to see them.
    m_context->details = makeDetails(studyType);
    m_context->detailsAnswer = details;
    setNow(kStart + sinceStart);

    // Both overloads must agree: the first judges the record passed in, the second has to look it
    // up by id in the fake context.
    QCOMPARE(m_rules->getLessonState(lesson), expected);
    QCOMPARE(m_rules->getLessonState(kLessonId), expected);
}

void tst_LessonState::withoutCoreEngineEveryLessonHasEnded()
{
    auto lesson = makeLesson(1);
    hold(lesson, makeCourse());
    // Dropping the engine takes the server clock away while the lesson and its course are still
    // held, so the missing engine is what decides here.
    m_core.reset();
    QVERIFY(!CoreEngine::instance());

    // The start lies a day ahead by the system clock. A fallback to that clock would find a lesson
    // yet to begin, so Ended can't come from comparing times.
    lesson->startTime = QDateTime::currentDateTime().toSecsSinceEpoch() + 86400;
    QCOMPARE(m_rules->getLessonState(lesson), Ended);
    QVERIFY(!m_rules->canEnterLesson(kLessonId));
}

void tst_LessonState::missingLessonHasNotStarted()
{
    // Nothing is held in this test, so a null pointer and an unknown id are both covered. Neither
    // may be reported as Ended or crash.
    QCOMPARE(m_rules->getLessonState(QSharedPointer<SnapshotLesson>()), NotStarted);
    QCOMPARE(m_rules->getLessonState(kLessonId), NotStarted);
}

void tst_LessonState::startedLessonAsksForItsDetailsWithoutWaiting()
{
    auto lesson = makeLesson(1);
    hold(lesson, makeCourse());
    m_context->detailsAnswer = Answer::Pending;
    // One second past the 48-hour limit, where details would turn the state to Ended. The state is
    // thus sure to depend on them, and InProgress shows that the call returned without them.
    setNow(kStart + kLength + 172801);

    QCOMPARE(m_rules->getLessonState(lesson), InProgress);
    // The open request still has to be made, and exactly once for one state query, or the details
    // would not be on their way for a later call.
    QCOMPARE(m_context->detailRequests, 1);
}

// Entering needs three things at once: a lesson that is found, an identity that may enter and a
// state of Preparing or InProgress. Each refused row breaks one of them.
void tst_LessonState::enteringNeedsMembershipAndLessonTime_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("identity");
    QTest::addColumn<bool>("released");
    QTest::addColumn<int>("progress");
    QTest::addColumn<qint64>("sinceStart");
    QTest::addColumn<bool>("expected");

    QTest::newRow("student in progress") << true << 1 << false << 2 << qint64(60) << true;
    QTest::newRow("teacher preparing") << true << 3 << false << 1 << qint64(-600) << true;
    QTest::newRow("teacher before the prepare time") << true << 3 << false << 1 << qint64(-601) << false;
    // Progress 3 ends the lesson because init() cleared the settings, which leaves overtime entry
    // off.
    QTest::newRow("ended lesson") << true << 1 << false << 3 << qint64(60) << false;
    // Identities 193, 194 and 255 are refused at a time when the student of the first row gets in,
    // so it is the identity that keeps them out and not the clock.
    QTest::newRow("school head inside the lesson time") << true << 193 << false << 2 << qint64(60) << false;
    QTest::newRow("head assistant inside the lesson time")
        << true << 194 << false << 2 << qint64(60) << false;
    QTest::newRow("inspector inside the lesson time") << true << 255 << false << 2 << qint64(60) << false;
    QTest::newRow("no member") << true << 0 << false << 2 << qint64(60) << false;
    // The state alone would allow this one, since a released lesson past its start is InProgress.
    // The release has to be checked on its own.
    QTest::newRow("released") << true << 1 << true << 2 << qint64(60) << false;
    QTest::newRow("not in the store") << false << 1 << false << 2 << qint64(60) << false;
}

void tst_LessonState::enteringNeedsMembershipAndLessonTime()
{
    QFETCH(bool, held);
    QFETCH(int, identity);
    QFETCH(bool, released);
    QFETCH(int, progress);
    QFETCH(qint64, sinceStart);
    QFETCH(bool, expected);

    auto lesson = makeLesson(identity);
    lesson->released = released;
    lesson->prelectResult = quint8(progress);
    if (held)
        hold(lesson, makeCourse());
    // The refused identities get a lead as well, so a missing class-ahead time can't be the reason
    // for their false.
    m_store->setClassAheadTime({{1, 600}, {3, 600}, {193, 600}, {194, 600}, {255, 600}});
    setNow(kStart + sinceStart);

    QCOMPARE(m_rules->canEnterLesson(kLessonId), expected);
}

// isInLessonTime() takes the role as an argument and a LessonInfo instead of a snapshot, so no
// membership, course or held record is involved.
void tst_LessonState::lessonTimeByRole_data()
{
    QTest::addColumn<uint>("role");
    QTest::addColumn<int>("lessonType");
    QTest::addColumn<int>("progress");
    QTest::addColumn<qint64>("sinceStart");
    QTest::addColumn<bool>("expected");

    // Role 1 leads 600 s, role 3 1800 s, roles 2 and 4 have no class-ahead time.
    QTest::newRow("role 0 takes role 1's lead: at start-600") << 0u << 1 << 1 << qint64(-600) << true;
    QTest::newRow("role 0 takes role 1's lead: at start-601") << 0u << 1 << 1 << qint64(-601) << false;
    QTest::newRow("teacher at start-1800") << 3u << 1 << 1 << qint64(-1800) << true;
    QTest::newRow("teacher at start-1801") << 3u << 1 << 1 << qint64(-1801) << false;
    // A missing lead counts as 0 s here, so the time opens at the start itself. getLessonState()
    // gives a member without a lead an unlimited prepare time instead.
    QTest::newRow("no lead: a second before the start") << 2u << 1 << 1 << qint64(-1) << false;
    QTest::newRow("no lead: at the start") << 4u << 1 << 1 << qint64(0) << true;
    // Lesson type 6 is enough for the fixed 300 s, since no course type is known here. It replaces
    // the teacher's 1800 s.
    QTest::newRow("type 6 leads 300: at start-300") << 3u << 6 << 1 << qint64(-300) << true;
    QTest::newRow("type 6 leads 300: at start-301") << 3u << 6 << 1 << qint64(-301) << false;
    QTest::newRow("ended") << 1u << 1 << 3 << qint64(60) << false;
    // The 48-hour limit is not applied here: 864000 s after the start is far beyond 2700 + 172800
    // = 175500, and the role is still inside.
    QTest::newRow("under way long after the start") << 1u << 1 << 2 << qint64(10 * 86400) << true;
    // Roles 5 and 193 have a lead stored in the test and the lesson is running, so the role by
    // itself is refused.
    QTest::newRow("role 5") << 5u << 1 << 2 << qint64(60) << false;
    QTest::newRow("role 193") << 193u << 1 << 2 << qint64(60) << false;
}

void tst_LessonState::lessonTimeByRole()
{
    QFETCH(uint, role);
    QFETCH(int, lessonType);
    QFETCH(int, progress);
    QFETCH(qint64, sinceStart);
    QFETCH(bool, expected);

    m_store->setClassAheadTime({{1, 600}, {3, 1800}, {5, 600}, {193, 600}});
    LessonInfo info;
    info.type = quint16(lessonType);
    info.prelectResult = quint8(progress);
    info.startTime = kStart;
    info.prelectTimeLength = kLength;
    setNow(kStart + sinceStart);

    QCOMPARE(m_rules->isInLessonTime(info, role), expected);
}

// The result is start - lead - now. With the clock at start-1000 and a lead of 600 that is 1000 -
// 600 = 400.
void tst_LessonState::secondsToPrepare_data()
{
    QTest::addColumn<int>("identity");
    QTest::addColumn<bool>("released");
    QTest::addColumn<int>("lessonType");
    QTest::addColumn<int>("courseType");
    QTest::addColumn<qint64>("now"); // the argument; 0 reads the clock, which stands at start-1000
    QTest::addColumn<qint64>("expected");

    QTest::newRow("member: start-lead-now") << 1 << false << 1 << 1 << kStart - 1000 << qint64(400);
    QTest::newRow("member, now from the clock") << 1 << false << 1 << 1 << qint64(0) << qint64(400);
    // A non-zero argument takes precedence over the clock, and a prepare time that has passed
    // gives a negative count: 100 - 600 = -500, not 0.
    QTest::newRow("member, now past the prepare time")
        << 1 << false << 1 << 1 << kStart - 100 << qint64(-500);
    // A release does not matter here, although getLessonState() no longer reports Preparing for
    // such a lesson and getLessonPrepareSecs() gives 0 for it.
    QTest::newRow("released member keeps the lead") << 1 << true << 1 << 1 << qint64(0) << qint64(400);
    QTest::newRow("identity without a lead") << 2 << false << 1 << 1 << qint64(0) << qint64(1000);
    QTest::newRow("no member counts to the start") << 0 << false << 1 << 1 << qint64(0) << qint64(1000);
    QTest::newRow("trial member leads 300") << 1 << false << 6 << 6 << qint64(0) << qint64(700);
    // The fixed trial lead applies even to identity 0, giving 1000 - 300 = 700, whereas outside a
    // trial identity 0 counts to the start.
    QTest::newRow("trial no member leads 300") << 0 << false << 6 << 1 << qint64(0) << qint64(700);
    QTest::newRow("type 6 in a public course") << 1 << false << 6 << 3 << qint64(0) << qint64(400);
}

void tst_LessonState::secondsToPrepare()
{
    QFETCH(int, identity);
    QFETCH(bool, released);
    QFETCH(int, lessonType);
    QFETCH(int, courseType);
    QFETCH(qint64, now);
    QFETCH(qint64, expected);

    auto lesson = makeLesson(identity, quint16(lessonType));
    lesson->released = released;
    hold(lesson, makeCourse(quint16(courseType)));
    m_store->setClassAheadTime({{1, 600}});
    setNow(kStart - 1000);

    QCOMPARE(m_rules->secsToLessonPrepare(lesson, now), expected);
}

void tst_LessonState::secondsToPrepareOfNullLessonIsItsNow()
{
    // Each ignoreMessage() covers one message and fails the test if it does not come, so it has to
    // be repeated ahead of each call.
    QTest::ignoreMessage(QtInfoMsg, "oops null snap lesson");
    // For a null lesson the argument comes back unchanged. The 0 is not replaced by the clock,
    // which stands at kStart, so the result is 0 and not 1700000000.
    QCOMPARE(m_rules->secsToLessonPrepare({}, 0), qint64(0));
    QTest::ignoreMessage(QtInfoMsg, "oops null snap lesson");
    QCOMPARE(m_rules->secsToLessonPrepare({}, 12345), qint64(12345));
}

void tst_LessonState::secondsToStart()
{
    const auto lesson = makeLesson(1);
    setNow(kStart - 90);
    // The count is start minus now, with 0 again meaning the clock: 90 s ahead gives 90, and an
    // argument 30 s past the start gives -30. No lead enters into it, and a null lesson yields 0.
    QCOMPARE(m_rules->secsToLessonStart(lesson, 0), qint64(90));
    QCOMPARE(m_rules->secsToLessonStart(lesson, kStart + 30), qint64(-30));
    QCOMPARE(m_rules->secsToLessonStart({}, 0), qint64(0));
}

// Here the lead itself is asked for, not a countdown. A lesson that isn't found, a released one,
// identity 0 and a missing lead all give 0, so callers can't tell these cases apart by the result.
void tst_LessonState::prepareSeconds_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("identity");
    QTest::addColumn<bool>("released");
    QTest::addColumn<int>("lessonType");
    QTest::addColumn<int>("courseType");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("not in the store") << false << 1 << false << 1 << 1 << qint64(0);
    QTest::newRow("released") << true << 1 << true << 1 << 1 << qint64(0);
    QTest::newRow("no member") << true << 0 << false << 1 << 1 << qint64(0);
    QTest::newRow("member's lead") << true << 1 << false << 1 << 1 << qint64(600);
    QTest::newRow("identity without a lead") << true << 4 << false << 1 << 1 << qint64(0);
    QTest::newRow("trial") << true << 1 << false << 6 << 6 << qint64(300);
    QTest::newRow("type 6 in a public course") << true << 1 << false << 6 << 3 << qint64(600);
}

void tst_LessonState::prepareSeconds()
{
    QFETCH(bool, held);
    QFETCH(int, identity);
    QFETCH(bool, released);
    QFETCH(int, lessonType);
    QFETCH(int, courseType);
    QFETCH(qint64, expected);

    auto lesson = makeLesson(identity, quint16(lessonType));
    lesson->released = released;
    if (held)
        hold(lesson, makeCourse(quint16(courseType)));
    m_store->setClassAheadTime({{1, 600}});

    QCOMPARE(m_rules->getLessonPrepareSecs(kLessonId), expected);
}

// Both checks share the same test of who is asking and differ in the progress they accept: 5
// alone, or 4 and 5. Identities 1, 3 and 4 pass by themselves, while 2 and 193 need the course's
// isMaster flag.
void tst_LessonState::lateProgress_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("identity");
    QTest::addColumn<bool>("courseHeld");
    QTest::addColumn<bool>("master");
    QTest::addColumn<bool>("expected5");
    QTest::addColumn<bool>("expected4or5");

    QTest::newRow("5, student") << true << 5 << 1 << true << false << true << true;
    QTest::newRow("5, teacher") << true << 5 << 3 << true << false << true << true;
    QTest::newRow("5, assistant") << true << 5 << 4 << true << false << true << true;
    QTest::newRow("5, auditor") << true << 5 << 2 << true << false << false << false;
    QTest::newRow("5, auditor mastering the course") << true << 5 << 2 << true << true << true << true;
    // The flag sits on the course record, so without that record identity 2 can't pass.
    QTest::newRow("5, auditor, course not held") << true << 5 << 2 << false << false << false << false;
    QTest::newRow("4, student") << true << 4 << 1 << true << false << false << true;
    QTest::newRow("4, school head mastering") << true << 4 << 193 << true << true << false << true;
    // The master flag is set in this row and the two below, so their false comes from the progress
    // or the missing lesson and not from the identity.
    QTest::newRow("3, student") << true << 3 << 1 << true << true << false << false;
    QTest::newRow("6, student") << true << 6 << 1 << true << true << false << false;
    QTest::newRow("lesson not held") << false << 5 << 1 << true << true << false << false;
}

void tst_LessonState::lateProgress()
{
    QFETCH(bool, held);
    QFETCH(int, progress);
    QFETCH(int, identity);
    QFETCH(bool, courseHeld);
    QFETCH(bool, master);
    QFETCH(bool, expected5);
    QFETCH(bool, expected4or5);

    auto lesson = makeLesson(identity);
    lesson->prelectResult = quint8(progress);
    auto course = makeCourse();
    course->isMaster = master;
    hold(held ? lesson : QSharedPointer<SnapshotLesson>(),
         courseHeld ? course : QSharedPointer<SnapshotCourse>());

    QCOMPARE(m_rules->checkPrelectResult5(kLessonId), expected5);
    QCOMPARE(m_rules->checkPrelectResult4or5(kLessonId), expected4or5);
}

// The first row meets all conditions and each further row breaks one, so a single false points to
// the condition that was missed.
void tst_LessonState::studentLessonWithoutAutoPay_data()
{
    QTest::addColumn<bool>("courseHeld");
    QTest::addColumn<int>("lessonStatus");
    QTest::addColumn<int>("courseStatus");
    QTest::addColumn<int>("identity");
    QTest::addColumn<int>("autoPayIdentity");
    QTest::addColumn<bool>("expected");

    QTest::newRow("student, no auto-pay") << true << 1 << 1 << 1 << 0 << true;
    // autoPayIdentity is a field of the course, so a lesson is ruled out by its course's setting.
    QTest::newRow("student with auto-pay") << true << 1 << 1 << 1 << 1 << false;
    QTest::newRow("teacher") << true << 1 << 1 << 3 << 0 << false;
    QTest::newRow("lesson not normal") << true << 2 << 1 << 1 << 0 << false;
    QTest::newRow("course not normal") << true << 1 << 2 << 1 << 0 << false;
    QTest::newRow("course not held") << false << 1 << 1 << 1 << 0 << false;
}

void tst_LessonState::studentLessonWithoutAutoPay()
{
    QFETCH(bool, courseHeld);
    QFETCH(int, lessonStatus);
    QFETCH(int, courseStatus);
    QFETCH(int, identity);
    QFETCH(int, autoPayIdentity);
    QFETCH(bool, expected);

    auto lesson = makeLesson(identity);
    lesson->status = lessonStatus;
    auto course = makeCourse();
    course->status = courseStatus;
    course->autoPayIdentity = autoPayIdentity;
    hold(lesson, courseHeld ? course : QSharedPointer<SnapshotCourse>());

    QCOMPARE(m_rules->isStudentLessonWithoutAutoPay(kLessonId), expected);
}

// Lesson type 6 and a school of service type 2 are needed for both answers. The course type then
// picks one: 6 for the trial course, 1 for the normal course, and 3 for neither.
void tst_LessonState::trialLessonOfSchoolService_data()
{
    QTest::addColumn<int>("lessonType");
    QTest::addColumn<int>("courseType");
    QTest::addColumn<int>("serviceType");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("ofTrialCourse");
    QTest::addColumn<bool>("ofNormalCourse");

    QTest::newRow("trial course, stored school") << 6 << 6 << 2 << Answer::Ready << true << false;
    QTest::newRow("trial course, school answered later") << 6 << 6 << 2 << Answer::Later << true << false;
    QTest::newRow("trial course, school answered on another thread")
        << 6 << 6 << 2 << Answer::OtherThread << true << false;
    QTest::newRow("normal course, school answered later") << 6 << 1 << 2 << Answer::Later << false << true;
    QTest::newRow("school of another service") << 6 << 6 << 0 << Answer::Ready << false << false;
    QTest::newRow("public course") << 6 << 3 << 2 << Answer::Ready << false << false;
    QTest::newRow("normal lesson") << 1 << 6 << 2 << Answer::Ready << false << false;
    // A canceled request and an answer without a record both count as no, although the lesson and
    // course types would fit.
    QTest::newRow("request canceled") << 6 << 6 << 2 << Answer::Canceled << false << false;
    QTest::newRow("no school record") << 6 << 6 << 2 << Answer::Null << false << false;
}

void tst_LessonState::trialLessonOfSchoolService()
{
    QFETCH(int, lessonType);
    QFETCH(int, courseType);
    QFETCH(int, serviceType);
    QFETCH(Answer, answer);
    QFETCH(bool, ofTrialCourse);
    QFETCH(bool, ofNormalCourse);

    hold(makeLesson(1, quint16(lessonType)), makeCourse(quint16(courseType)));
    auto school = QSharedPointer<SchoolInfo>::create();
    school->schoolId = kSchoolId;
    // For service type 2 this gives 0x102, so comparing the whole attribute with 2 would fail. The
    // type has to be read from its own bits.
    school->attribute = quint32(serviceType) | 0x100; // the trial-version flag must not disturb the type
    m_context->school = school;
    m_context->schoolAnswer = answer;

    QThread thread;
    QObject threadContext;
    // Declared after the thread and the context object, so it runs before either is destroyed,
    // also when a failed QCOMPARE returns early. Destroying a QThread that is still running aborts
    // the program. In rows that never start the thread, quit() and wait() have nothing to do.
    const auto stopThread = qScopeGuard([&thread] {
        thread.quit();
        thread.wait();
    });
    if (answer == Answer::OtherThread) {
        // The object has to be moved from the thread it lives in, which is this one, and may not
        // have a parent. Answers tied to it then arrive on the worker thread.
        threadContext.moveToThread(&thread);
        thread.start();
        m_context->answerThreadContext = &threadContext;
    } else {
        m_context->answerThreadContext = this;
    }

    QCOMPARE(m_rules->isTrialLessonOfTrialCourse(kLessonId), ofTrialCourse);
    QCOMPARE(m_rules->isTrialLessonOfNormalCourse(kLessonId), ofNormalCourse);
    // One request for each of the two calls, in every row. Even for a public course or a normal
    // lesson the school is asked once lesson and course are found, so the types don't cut the
    // request short.
    QCOMPARE(m_context->schoolRequests, 2);
}

void tst_LessonState::trialTestsAskNothingForMissingRecords()
{
    // A fitting school is ready to be delivered, so the answers below can be false only because
    // the lesson or its course is missing.
    m_context->schoolAnswer = Answer::Ready;
    m_context->school = QSharedPointer<SchoolInfo>::create();
    m_context->school->attribute = TrialLessonService;

    QVERIFY(!m_rules->isTrialLessonOfTrialCourse(kLessonId));
    QVERIFY(!m_rules->isTrialLessonOfNormalCourse(kLessonId));
    // The lesson is now found and has the trial type, but its course is still absent. That too
    // must stop the check before the school is asked, so the count stays 0.
    hold(makeLesson(1, 6), nullptr);
    QVERIFY(!m_rules->isTrialLessonOfTrialCourse(kLessonId));
    QVERIFY(!m_rules->isTrialLessonOfNormalCourse(kLessonId));
    QCOMPARE(m_context->schoolRequests, 0);
}

// Texts that aren't a JSON object, or lack the key, give teach mode 0, subject -1 and no class
// source. The rows check all three parsers on the same text, so one key can't influence another's
// result.
void tst_LessonState::attributeTexts_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("teachMode");
    QTest::addColumn<int>("subjectId");
    QTest::addColumn<bool>("classSource");

    QTest::newRow("empty object") << QStringLiteral("{}") << 0 << -1 << false;
    QTest::newRow("not JSON") << QStringLiteral("teachMode=2") << 0 << -1 << false;
    QTest::newRow("empty text") << QString() << 0 << -1 << false;
    QTest::newRow("array") << QStringLiteral("[\"subjectId\"]") << 0 << -1 << false;
    QTest::newRow("subject as a string") << QStringLiteral("{\"subjectId\":\"12\"}") << 0 << 12 << false;
    // Numbers are expected as strings. A subject key that is present without a usable string gives
    // 0, while an absent key gives -1, so the two cases stay distinct.
    QTest::newRow("subject as a number") << QStringLiteral("{\"subjectId\":12}") << 0 << 0 << false;
    QTest::newRow("subject not a number") << QStringLiteral("{\"subjectId\":\"maths\"}") << 0 << 0 << false;
    QTest::newRow("subject null") << QStringLiteral("{\"subjectId\":null}") << 0 << 0 << false;
    QTest::newRow("teach mode as a string") << QStringLiteral("{\"teachMode\":\"2\"}") << 2 << -1 << false;
    QTest::newRow("teach mode as a number") << QStringLiteral("{\"teachMode\":2}") << 0 << -1 << false;
    // The string is read as decimal, so a hex prefix makes it invalid and the mode falls back to
    // 0.
    QTest::newRow("teach mode in hex") << QStringLiteral("{\"teachMode\":\"0x2\"}") << 0 << -1 << false;
    // Presence of the key is what counts, not its value: null here and 0 in the next row both give
    // true.
    QTest::newRow("class source null") << QStringLiteral("{\"classSource\":null}") << 0 << -1 << true;
    QTest::newRow("all three") << QStringLiteral(
                                      "{\"classSource\":0,\"teachMode\":\"3\",\"subjectId\":\"-4\"}")
                               << 3 << -4 << true;
    QTest::newRow("non-ASCII text around")
        << QStringLiteral("{\"name\":\"数学 — α\",\"subjectId\":\"7\"}") << 0 << 7 << false;
    // The closing brace is missing, so the whole text is rejected. The subject comes out as -1 and
    // not as the 7 that could be read from it.
    QTest::newRow("truncated") << QStringLiteral("{\"subjectId\":\"7\"") << 0 << -1 << false;
}

void tst_LessonState::attributeTexts()
{
    QFETCH(QString, json);
    QFETCH(int, teachMode);
    QFETCH(int, subjectId);
    QFETCH(bool, classSource);

    QCOMPARE(LessonStateRules::parseTeachMode(json), teachMode);
    QCOMPARE(LessonStateRules::parseSubjectId(json), subjectId);
    QCOMPARE(LessonStateRules::hasClassSource(json), classSource);
}

void tst_LessonState::attributeBit8_data()
{
    QTest::addColumn<quint64>("attribute");
    QTest::addColumn<bool>("expected");

    QTest::newRow("bit 8 alone") << quint64(0x100) << true;
    // 0xFF is 255, one less than the 256 of bit 8, and together with the 0x200 row it catches a
    // mask that is off to either side.
    QTest::newRow("low byte full") << quint64(0xFF) << false;
    QTest::newRow("bit 9") << quint64(0x200) << false;
    QTest::newRow("all but bit 8") << ~quint64(0x100) << false;
    // The shift binds tighter than the |, so this sets bits 63 and 8. The 1 must be a quint64,
    // since shifting a plain int by 63 is undefined.
    QTest::newRow("bit 8 with the top bit") << (quint64(1) << 63 | 0x100) << true;
}

void tst_LessonState::attributeBit8()
{
    QFETCH(quint64, attribute);
    QFETCH(bool, expected);
    QCOMPARE(LessonStateRules::isAttributeBit8Set(attribute), expected);
}

// Creates the application object that event delivery in the tests relies on. As the Q_OBJECT class
// is defined in a .cpp file, its moc output has to be included below it.
QTEST_MAIN(tst_LessonState)
#include "tst_lessonstate.moc"
