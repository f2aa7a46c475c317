// Every operation of the public interface, called once as a client calls it (through the
// interface, on a synchronised engine), answers from the service's data rather than with an
// empty or default answer.
#include <CourseCodes.h>
#include <CourseEngine.h>

#include "CourseEngineTestAccess.h"
#include "EngineFixture.h"
#include "EngineTestSupport.h"
#include "LocalHttpServer.h"

#include <OrvCommonEngine/OpaqueCommonPod.h>

#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

using namespace OrvEngine;
using EngineTest::QueuedSignalSpy;
using Route = LocalHttpServer::Route;

namespace {

// Milliseconds, the upper bound for one wait. The waits poll and return as soon as their condition
// holds, so a large value costs time only in a row that fails.
constexpr int Patience = 10000;
// The size everyOperationHasOneRow holds the table to. A new operation needs this raised by one
// and a row carrying the new highest number, as the numbers must run from 1 to this value without
// a gap.
constexpr int InterfaceSize = 63;
// The user the fixture is set up and the engine started for. The init row passes it again, so that
// the new engine opens the same user's store.
constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
// The user's own normal course, a public one and a trial one.
constexpr quint64 kCourse = 7001;
// Its absence from kCourse's lists matters as much as its presence here: getPublicCourses must
// return this course alone, and getNoneGroupCourses this one and kTrialCourse but not kCourse.
constexpr quint64 kPublicCourse = 7002;
constexpr quint64 kTrialCourse = 7003;
// Under way, the user a student, with a recording, members and attendance.
constexpr quint64 kLesson = 900001;
// Over with progress 5, no recording, members the store has not asked for.
constexpr quint64 kEndedLesson = 900002;
// The two trial lessons differ in the course they hang on. This one must stay out of kCourse's
// lesson list, while 900004 must be in it.
constexpr quint64 kTrialOfTrialCourse = 900003;
constexpr quint64 kTrialOfNormalCourse = 900004;
// The public course's lecture, the user an auditor, reached by a serial number.
constexpr quint64 kLecture = 900005;
// Goes out with searchPublicCourse and must come back unchanged in the result, which ties the
// answer to the question.
const QString kSerialNumber = QStringLiteral("a2c4d6e8f");
// The student's lead before a lesson, from the data's class-ahead times.
constexpr qint64 kStudentLead = 600;

// The one route that answers with kReportUrl. Both study report operations and the evaluation
// report expect that same address, so a change here touches three rows.
const QByteArray kReportPath = "/api/kestrio.api.php";
const QString kReportUrl = QStringLiteral("https://reports.example/900001");

using Ids = QVector<quint64>;

// Sorting makes the comparisons independent of the order the engine returns. Duplicates are kept
// on purpose: a course listed twice gives one id too many and fails the comparison. Each record is
// dereferenced, so the lists must hold no null pointer.
template <typename Records, typename IdOf>
Ids sortedIds(const Records& records, IdOf idOf)
{
    Ids ids;
    for (const auto& record : records)
        ids.append(idOf(*record));
    std::sort(ids.begin(), ids.end());
    return ids;
}

Ids courseIds(const QVector<QSharedPointer<SnapshotCourse>>& courses)
{
    return sortedIds(courses, [](const SnapshotCourse& course) { return course.courseId; });
}

Ids lessonIds(const QVector<QSharedPointer<SnapshotLesson>>& lessons)
{
    return sortedIds(lessons, [](const SnapshotLesson& lesson) { return lesson.lessonId; });
}

// A future finished with a result, within the patience.
template <typename T>
bool answered(const QFuture<T>& future)
{
    // qWaitFor keeps the event loop running, so work posted to this thread can still complete the
    // future. A cancelled future counts as finished too, hence the second test, and the result
    // count is checked because the rows call result() next, which needs a result to return.
    return QTest::qWaitFor([&] { return future.isFinished(); }, Patience) && !future.isCanceled() &&
           future.resultCount() > 0;
}

// QFuture<void> carries no result to count, so finishing without being cancelled is all that can
// be asked. As a non-template overload it is preferred over the template above for such futures.
bool answered(const QFuture<void>& future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, Patience) && !future.isCanceled();
}

// What a row works with, built on the stack for a single call. Both members are references and own
// nothing, so they hold only while the engine and the service of the current row exist. The init
// row leaves its parameter unnamed because it releases that engine.
struct Walk
{
    CourseEngine& engine;
    SimulatedService& service;

    QSharedPointer<SnapshotLesson> lesson(quint64 lessonId) const
    {
        // Rows dereference the result straight away, so the id has to be one that the loaded data
        // puts into the snapshot.
        return engine.getSnapshotLesson(lessonId);
    }
    // Once the request went out: what the engine sends goes through its own thread.
    bool sent(const char* name) const
    {
        // One or more sendings are enough here. Rows that insist on a single request compare
        // sentCount with 1 themselves.
        return QTest::qWaitFor([&] { return service.sentCount(QString::fromLatin1(name)) > 0; }, Patience);
    }
};

using Call = std::function<void(Walk&)>;

// The number serves the completeness check and the row's name, not the order of execution, which
// follows the table. Overloads share a method name, so their rows add the argument in brackets, as
// in "getLessonState(lesson)" and "getLessonState(lessonId)".
struct Operation
{
    int number;
    const char* name;
    Call call;
};

// The interface's operations by number, grouped by what an answer is: getters, requests answered
// through a future, and operations answered by a request sent or a signal raised.
const std::vector<Operation>& operations()
{
    // Built on the first call and shared afterwards, so the completeness check and the data
    // function are certain to read the same rows.
    static const std::vector<Operation> table = {
        // Getters: what the store holds after the snapshot, or once the client asked for it.
        {2, "getDateLessons",
         [](Walk& w) {
             // The day is taken from the lesson's own start, in local time, and not from today's
             // date. A lesson that began before midnight and is still under way is then looked up
             // under the day it began.
             const QDate day = QDateTime::fromSecsSinceEpoch(w.lesson(kLesson)->startTime).date();
             QVERIFY(lessonIds(w.engine.getDateLessons(day).value(LessonRole::Student)).contains(kLesson));
         }},
        {9, "getLessonList",
         [](Walk& w) {
             // The ended lesson 900002 belongs in this list, and 900003 does not because it hangs
             // on another course. Compare getCourseRecentLessons, which drops 900002 for the same
             // course.
             QCOMPARE(lessonIds(w.engine.getLessonList(kSchool, kCourse, false)),
                      (Ids{kLesson, kEndedLesson, kTrialOfNormalCourse}));
         }},
        {14, "isDataReady", [](Walk& w) { QVERIFY(w.engine.isDataReady()); }},
        {15, "getSchoolId", [](Walk& w) { QCOMPARE(w.engine.getSchoolId(kCourse), kSchool); }},
        {16, "getInClassroomCount",
         [](Walk& w) {
             // Counted since the lesson started: two of the three listed are still inside.
             QTRY_COMPARE_WITH_TIMEOUT(w.engine.getInClassroomCount(kLesson), qMakePair(2u, 3u), Patience);
         }},
        {17, "getPublicCourses",
         [](Walk& w) { QCOMPARE(courseIds(w.engine.getPublicCourses()), Ids{kPublicCourse}); }},
        {18, "getRecentCourses",
         [](Walk& w) {
             // The recent list takes courses of all three kinds.
             QCOMPARE(courseIds(w.engine.getRecentCourses()), (Ids{kCourse, kPublicCourse, kTrialCourse}));
         }},
        {19, "getNoneGroupCourses",
         [](Walk& w) {
             // kCourse is the one of the three courses that must be missing here.
             QCOMPARE(courseIds(w.engine.getNoneGroupCourses()), (Ids{kPublicCourse, kTrialCourse}));
         }},
        {20, "getCourseRecentLessons",
         [](Walk& w) {
             // The full list of the course is 900001, 900002 and 900004. The ended 900002 falls
             // out, which also agrees with the unfinished count of 2 in the next row.
             QCOMPARE(lessonIds(w.engine.getCourseRecentLessons(kSchool, kCourse)),
                      (Ids{kLesson, kTrialOfNormalCourse}));
         }},
        {21, "unfinishedLessonCount", [](Walk& w) { QCOMPARE(w.engine.unfinishedLessonCount(kCourse), 2); }},
        {25, "getCourseInfos",
         [](Walk& w) {
             // Details are stored once asked for.
             QVERIFY(answered(w.engine.requestCourseInfo(kSchool, kCourse, false)));
             // The getter takes a list of course ids and returns a list, so the size is checked
             // before first(), which must not be called on an empty vector.
             const QVector<QSharedPointer<CourseInfo>> courses = w.engine.getCourseInfos({kCourse});
             QCOMPARE(courses.size(), 1);
             QCOMPARE(courses.first()->courseName, QStringLiteral("Algebra"));
         }},
        {26, "getCourseware",
         [](Walk& w) {
             // The courseware is read after the course details have arrived, so the request has to
             // finish before the getter is asked.
             QVERIFY(answered(w.engine.requestCourseInfo(kSchool, kCourse, false)));
             // The value is a tuple: a flag first, then the text. The flag is verified first so
             // that a missing answer is told apart from a wrong text.
             const auto courseware = w.engine.getCourseware(kSchool, kCourse)->value();
             QVERIFY(std::get<0>(courseware));
             // Compared as text, not as parsed JSON, so even a change of spacing or key order
             // would fail the row.
             QCOMPARE(std::get<1>(courseware), QStringLiteral("{\"Attr\":\"1A\"}"));
         }},
        {28, "getCourseName",
         [](Walk& w) { QCOMPARE(w.engine.getCourseName(kCourse), QStringLiteral("Algebra")); }},
        {29, "getSnapshotCourse",
         [](Walk& w) {
             const QSharedPointer<SnapshotCourse> course = w.engine.getSnapshotCourse(kPublicCourse);
             QVERIFY(course);
             QCOMPARE(course->courseName, QStringLiteral("Open lectures"));
             // QCOMPARE wants the same type on both sides, hence the cast to the 16-bit type of
             // the record's field.
             QCOMPARE(course->type, quint16(Type::Public));
         }},
        {30, "getSnapshotLesson",
         [](Walk& w) {
             const QSharedPointer<SnapshotLesson> lesson = w.engine.getSnapshotLesson(kLecture);
             QVERIFY(lesson);
             // The lesson must lead back to its course, and its identity must be the user's role
             // in this lesson: auditor here, though the same user is a student in 900001.
             QCOMPARE(lesson->courseId, kPublicCourse);
             QCOMPARE(lesson->identity, int(LessonRole::Auditor));
         }},
        {31, "getCoursePicture",
         [](Walk& w) { QTRY_VERIFY_WITH_TIMEOUT(!w.engine.getCoursePicture(kCourse).isNull(), Patience); }},
        {32, "getAllCourses",
         [](Walk& w) {
             QCOMPARE(courseIds(w.engine.getAllCourses()), (Ids{kCourse, kPublicCourse, kTrialCourse}));
         }},
        {33, "getAllCoursesbyType",
         [](Walk& w) { QCOMPARE(courseIds(w.engine.getAllCoursesbyType(Type::Trial)), Ids{kTrialCourse}); }},
        {35, "canEnterLesson", [](Walk& w) { QVERIFY(w.engine.canEnterLesson(kLesson)); }},
        {36, "isInLessonTime",
         [](Walk& w) {
             // isInLessonTime wants the detailed record and not the snapshot one, so the snapshot
             // lesson is first turned into its LessonInfo.
             const QSharedPointer<LessonInfo> info = w.engine.getLessonInfo(w.lesson(kLesson));
             QVERIFY(info);
             QVERIFY(w.engine.isInLessonTime(*info, LessonRole::Student));
         }},
        {37, "getLessonState(lesson)",
         [](Walk& w) { QCOMPARE(w.engine.getLessonState(w.lesson(kLesson)), LessonState::InProgress); }},
        {38, "getLessonState(lessonId)",
         [](Walk& w) { QCOMPARE(w.engine.getLessonState(kLesson), LessonState::InProgress); }},
        {39, "checkPrelectResult5", [](Walk& w) { QVERIFY(w.engine.checkPrelectResult5(kEndedLesson)); }},
        {40, "checkPrelectResult4or5",
         [](Walk& w) { QVERIFY(w.engine.checkPrelectResult4or5(kEndedLesson)); }},
        {41, "secsToLessonPrepare",
         [](Walk& w) {
             const QSharedPointer<SnapshotLesson> lesson = w.lesson(kLesson);
             // The moment is passed in, so the result does not depend on the clock. At 1000
             // seconds before the start, with a student's lead of 600, the preparation begins in
             // 1000 - 600 = 400 seconds.
             QCOMPARE(w.engine.secsToLessonPrepare(lesson, lesson->startTime - 1000), 1000 - kStudentLead);
         }},
        {42, "secsToLessonStart",
         [](Walk& w) {
             const QSharedPointer<SnapshotLesson> lesson = w.lesson(kLesson);
             // The same moment as in the row above but without the lead, so the full 1000 seconds
             // remain.
             QCOMPARE(w.engine.secsToLessonStart(lesson, lesson->startTime - 1000), qint64(1000));
         }},
        {43, "isStudentLessonWithoutAutoPay",
         [](Walk& w) { QVERIFY(w.engine.isStudentLessonWithoutAutoPay(kLesson)); }},
        {44, "isTrialLessonOfTrialCourse",
         [](Walk& w) { QVERIFY(w.engine.isTrialLessonOfTrialCourse(kTrialOfTrialCourse)); }},
        {45, "isTrialLessonOfNormalCourse",
         [](Walk& w) { QVERIFY(w.engine.isTrialLessonOfNormalCourse(kTrialOfNormalCourse)); }},
        {46, "parseTeachMode",
         [](Walk& w) { QCOMPARE(w.engine.parseTeachMode(QStringLiteral("{\"teachMode\":\"2\"}")), 2); }},
        {47, "isAttributeBit8Set", [](Walk& w) { QVERIFY(w.engine.isAttributeBit8Set(0x100)); }},
        {48, "parseSubjectId",
         [](Walk& w) { QCOMPARE(w.engine.parseSubjectId(QStringLiteral("{\"subjectId\":\"7\"}")), 7); }},
        {49, "hasClassSource",
         [](Walk& w) { QVERIFY(w.engine.hasClassSource(QStringLiteral("{\"classSource\":\"1\"}"))); }},
        {50, "getLessonImage",
         [](Walk& w) {
             // The macro repeats the whole call until a picture comes back, so the flag checked
             // below is the one left by the last repeat and not by the first ask.
             bool failed = false;
             // The first ask fetches the lesson's board picture.
             QTRY_VERIFY_WITH_TIMEOUT(!w.engine.getLessonImage(kSchool, kLesson, &failed, true).isNull(),
                                      Patience);
             // Read from the stored row: final.
             QVERIFY(failed);
         }},
        {53, "addSnapshotLesson",
         [](Walk& w) {
             // Built by hand with an id that none of the constants above uses. It starts 86400
             // seconds, one day, after kLesson.
             auto info = QSharedPointer<LessonInfo>::create();
             info->lessonId = 900099;
             info->type = Type::Normal;
             info->status = 1;
             info->prelectResult = 1;
             info->startTime = w.lesson(kLesson)->startTime + 86400;
             const QSharedPointer<SnapshotLesson> added = w.engine.addSnapshotLesson(kSchool, kCourse, info);
             QVERIFY(added);
             QCOMPARE(added->lessonId, quint64(900099));
             // Reading the lesson back through the getter shows that it went into the store and
             // was not merely returned to the caller.
             QCOMPARE(w.engine.getSnapshotLesson(900099)->startTime, info->startTime);
         }},
        {54, "getLessonInfo",
         [](Walk& w) {
             const QSharedPointer<LessonInfo> info = w.engine.getLessonInfo(w.lesson(kLesson));
             QVERIFY(info);
             QCOMPARE(info->className, QStringLiteral("Lesson one"));
         }},
        {55, "getLessonIdsByDb",
         [](Walk& w) {
             // The lessons whose details are stored, once asked for.
             const Ids lessons{kLesson, kEndedLesson, kTrialOfNormalCourse};
             // The nested braces read from the outside in: a school, its courses, and for each
             // course the lesson ids.
             QVERIFY(answered(w.engine.requestBatchLessonInfo({{kSchool, {{kCourse, lessons}}}})));
             QCOMPARE(w.engine.getLessonIdsByDb(kSchool, kCourse),
                      (QSet<quint64>{kLesson, kEndedLesson, kTrialOfNormalCourse}));
         }},
        {56, "getLessonListeners",
         [](Walk& w) {
             // The members are stored once asked for.
             QVERIFY(answered(w.engine.requestLessonUserList(kSchool, kCourse, kLesson, false)));
             const QSharedPointer<LessonListenerMap> members = w.engine.getLessonListeners(kLesson);
             QVERIFY(members);
             QCOMPARE(members->size(), 2);
             // The members are keyed by role, so value() with a role finds the single teacher. The
             // pointer is verified beforehand because the getter's answer may be null.
             QCOMPARE(members->value(LessonRole::Teacher)->uid, quint64(20002));
         }},
        {57, "getLessonIdentityNumber",
         [](Walk& w) {
             // Counted once asked for.
             w.engine.requestLessonIdentityNumber(kSchool, kCourse, {kEndedLesson});
             // Filled by the getter, whose return value tells whether a count is there yet. The
             // request above returns nothing to wait for, so the getter itself is polled.
             QMap<int, int> numbers;
             QTRY_VERIFY_WITH_TIMEOUT(
                 w.engine.getLessonIdentityNumber(kSchool, kCourse, kEndedLesson, numbers), Patience);
             // Two students and one teacher, the same three people whom requestLessonUserList
             // reports for this lesson.
             QCOMPARE(numbers, (QMap<int, int>{{LessonRole::Student, 2}, {LessonRole::Teacher, 1}}));
         }},
        {58, "getLessonPrepareSecs",
         [](Walk& w) { QCOMPARE(w.engine.getLessonPrepareSecs(kLesson), kStudentLead); }},
        {59, "isCourseSnapshotCompleted", [](Walk& w) { QVERIFY(w.engine.isCourseSnapshotCompleted()); }},

        // Requests: a future that finishes with the service's answer.
        {1, "requestCourseRelativeInfo",
         [](Walk& w) {
             QVERIFY(answered(w.engine.requestCourseRelativeInfo(kSchool, kCourse)));
             // Exactly one. If the start of the engine or a retry sent the request as well, the
             // count would be 2 and the row would fail.
             QCOMPARE(w.service.sentCount(QStringLiteral("GetCourseRelativeInfo")), 1);
         }},
        {3, "requestLessonInfo(lesson)",
         [](Walk& w) {
             // Takes the public course's lecture, while the overload with separate ids is tried on
             // a lesson of the normal course. Together they cover both kinds of course.
             const QFuture<QSharedPointer<LessonInfo>> info = w.engine.requestLessonInfo(w.lesson(kLecture));
             QVERIFY(answered(info));
             QCOMPARE(info.result()->className, QStringLiteral("Open lecture"));
         }},
        {4, "requestLessonInfo(ids)",
         [](Walk& w) {
             const QFuture<QSharedPointer<LessonInfo>> info =
                 w.engine.requestLessonInfo(kSchool, kCourse, kEndedLesson);
             QVERIFY(answered(info));
             QCOMPARE(info.result()->className, QStringLiteral("Lesson two"));
         }},
        {5, "requestLessonVod",
         [](Walk& w) {
             const QFuture<QSharedPointer<LessonVod>> vod =
                 w.engine.requestLessonVod(kSchool, kCourse, kLesson);
             QVERIFY(answered(vod));
             // A finished future may still carry a null pointer, so the result is verified before
             // it is dereferenced.
             QVERIFY(vod.result());
             QCOMPARE(vod.result()->download, QStringLiteral("https://vod.example/900001"));
         }},
        {6, "requestUnitInfo",
         [](Walk& w) {
             // Goes over HTTP to the unit route registered in initTestCase, which holds exactly
             // one unit. The size of 1 and the name below come from there.
             const auto units = w.engine.requestUnitInfo(kSchool, kCourse, "2", "3", QStringLiteral("Maths"));
             QVERIFY(answered(units));
             QCOMPARE(units.result().size(), 1);
             QCOMPARE(units.result().first()->name, QStringLiteral("Fractions"));
         }},
        {7, "requestClassCount",
         [](Walk& w) {
             const QFuture<qint64> count =
                 w.engine.requestClassCount(kSchool, kCourse, QStringLiteral("Maths"));
             QVERIFY(answered(count));
             // The 12 is the classCount of the route registered in initTestCase.
             QCOMPARE(count.result(), qint64(12));
         }},
        {8, "requestCateGoryInfo",
         [](Walk& w) {
             const auto categories = w.engine.requestCateGoryInfo(kSchool, kCourse, "2", "3");
             QVERIFY(answered(categories));
             QCOMPARE(categories.result().size(), 1);
             QCOMPARE(categories.result().first()->name, QStringLiteral("Maths"));
         }},
        {10, "getMaxLessonIndex",
         [](Walk& w) {
             // The index of the lesson with the largest id.
             const QFuture<int> index = w.engine.getMaxLessonIndex(kSchool, kCourse);
             QVERIFY(answered(index));
             // Of the course's lessons 900001, 900002 and 900004 the last has the largest id. The
             // expected 4 is that lesson's index and not the number of lessons, which would be 3.
             QCOMPARE(index.result(), 4);
         }},
        {11, "requestStudyReport(lesson, target)",
         [](Walk& w) {
             // The second argument names whose report is wanted, here another user in the student
             // role. The row after this one uses the overload without it.
             const auto report = w.engine.requestStudyReport(
                 w.lesson(kLesson), QSharedPointer<OpaqueCommonPod>::create(30003, LessonRole::Student));
             QVERIFY(answered(report));
             // Validity comes first because the record can keep a text even when it is not valid.
             QVERIFY(report.result()->reportValid());
             QCOMPARE(report.result()->studyReportUrl(), kReportUrl);
         }},
        {12, "requestStudyReport(lesson)",
         [](Walk& w) {
             const auto report = w.engine.requestStudyReport(w.lesson(kLesson));
             QVERIFY(answered(report));
             QVERIFY(report.result()->reportValid());
             QCOMPARE(report.result()->studyReportUrl(), kReportUrl);
         }},
        {13, "requestEvaluateReport",
         [](Walk& w) {
             const auto evaluation = w.engine.requestEvaluateReport(w.lesson(kLesson));
             QVERIFY(answered(evaluation));
             QVERIFY(evaluation.result()->evaluateValid());
             QCOMPARE(evaluation.result()->evaluateUrl(), kReportUrl);
         }},
        {22, "requestSchoolInfo",
         [](Walk& w) {
             const QFuture<QSharedPointer<SchoolInfo>> school = w.engine.requestSchoolInfo(kSchool, true);
             QVERIFY(answered(school));
             QCOMPARE(school.result()->schoolId, kSchool);
             // The accented letter makes the row check too that non-ASCII text survives the way
             // from the data to the record.
             QCOMPARE(school.result()->name, QStringLiteral("Lycée Pasteur"));
         }},
        {23, "requestBatchSchoolInfos",
         [](Walk& w) {
             const auto schools = w.engine.requestBatchSchoolInfos({kSchool}, true);
             QVERIFY(answered(schools));
             QCOMPARE(schools.result()->size(), 1);
             QCOMPARE(schools.result()->first()->name, QStringLiteral("Lycée Pasteur"));
         }},
        {24, "requestCourseInfo",
         [](Walk& w) {
             // Earlier rows make this call only to fill the store and then read the getter. Here
             // the future's own result is what counts.
             const QFuture<QSharedPointer<CourseInfo>> course =
                 w.engine.requestCourseInfo(kSchool, kCourse, true);
             QVERIFY(answered(course));
             QCOMPARE(course.result()->courseName, QStringLiteral("Algebra"));
         }},
        {27, "requestLessonUserList",
         [](Walk& w) {
             const auto members = w.engine.requestLessonUserList(kSchool, kCourse, kEndedLesson, false);
             QVERIFY(answered(members));
             QCOMPARE(members.result()->size(), 3);
             // One role can have several members, so values() is used in place of value(). Two
             // students and the teacher make up the 3 above.
             QCOMPARE(members.result()->values(LessonRole::Student).size(), 2);
         }},
        {62, "requestBatchLessonInfo",
         [](Walk& w) {
             QVERIFY(answered(w.engine.requestBatchLessonInfo({{kSchool, {{kCourse, {kEndedLesson}}}}})));
             QCOMPARE(w.service.sentCount(QStringLiteral("GetBatchRedidOrfo")), 1);
         }},

        // Operations answered by a request sent or a signal raised.
        {34, "searchPublicCourse",
         [](Walk& w) {
             // The spy has to be connected before the call, or a quick answer could be raised
             // before anyone listens.
             QueuedSignalSpy found(&w.engine, &CourseEngine::signalSearchPublicCourseOK);
             w.engine.searchPublicCourse(kSerialNumber);
             QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, Patience);
             // The signal's first argument carries the whole result: the serial number asked for,
             // with the course and lesson found under it.
             const auto result = found.first().first().value<PublicCourseSearchResult>();
             QCOMPARE(result.serialNumber, kSerialNumber);
             QCOMPARE(result.lesson.lessonId, kLecture);
             QCOMPARE(result.course.courseName, QStringLiteral("Open lectures"));
         }},
        {51, "requestLessonVodInfos",
         [](Walk& w) {
             // Only the sending is checked, as the call returns no future. The lesson is the ended
             // one, which has no recording in the data.
             w.engine.requestLessonVodInfos(kSchool, kCourse, {kEndedLesson});
             QVERIFY(w.sent("GetClassVODList"));
         }},
        {52, "requestLessonIdentityNumber",
         [](Walk& w) {
             // Stops at the request that went out. The getLessonIdentityNumber row makes the same
             // call and waits for the numbers.
             w.engine.requestLessonIdentityNumber(kSchool, kCourse, {kEndedLesson});
             QVERIFY(w.sent("GetBatchClassIdentityNum"));
         }},
        {60, "init",
         [](Walk&) {
             // A new engine opens what the first one stored for the user.
             CourseEngine::release();
             // After release, instance() gives a new engine, which is initialised for the same
             // user. The row never calls request(), so that the course found below is the one
             // stored earlier.
             CourseEngine::instance()->init(kUid);
             // init leaves work to the engine's thread. Without waiting for it the getter could be
             // asked before the store is open.
             EngineTest::drainEngineThread();
             const QSharedPointer<SnapshotCourse> course =
                 CourseEngine::instance()->getSnapshotCourse(kCourse);
             QVERIFY(course);
             QCOMPARE(course->courseName, QStringLiteral("Algebra"));
         }},
        {61, "request",
         [](Walk& w) {
             // Created before request() so that the signal caused by this call cannot be missed.
             QueuedSignalSpy received(&w.engine, &CourseEngine::signalSnapshotReceived);
             w.engine.request();
             QVERIFY(w.sent("ClassAheadTime"));
             QVERIFY(w.sent("GetDataSnapshotNew"));
             QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), Patience);
         }},
        {63, "requestClassSNList",
         [](Walk& w) {
             // Uses the public course's lecture, the lesson that the serial number above leads to.
             w.engine.requestClassSNList(kSchool, kPublicCourse, kLecture);
             QVERIFY(w.sent("GetClassSNList"));
         }},
    };
    return table;
}

} // namespace

// Lets the std::function travel through QVariant, which the test table needs for its column and
// QFETCH. The macro specialises a Qt template and so has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Call)

class tst_PublicOperations : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase once, and init and cleanup around every row. Each row therefore
    // starts with its own engine, while the HTTP routes are set up a single time and stay.
    void initTestCase();
    void init();
    void cleanup();

    void everyOperationHasOneRow();
    void answersFromTheData_data();
    void answersFromTheData();

private:
    // Declared before the fixture, so it is destroyed after it: the server is still there while
    // the fixture goes.
    LocalHttpServer m_http;
    EngineTest::ServiceFixture m_fixture;
};

void tst_PublicOperations::initTestCase()
{
    // Requests to the local server must reach it directly and not be sent to a proxy set on the
    // machine.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Listening comes before the routes because one reply below embeds the server's own address.
    QVERIFY(m_http.listen());
    // Any picture that decodes will do, as the rows only check that the image they get is not
    // null.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const Route png(200, "image/png", LocalHttpServer::encodedImage(picture, "PNG"));
    m_http.setRoute("/pictures/course7001.png", png);
    m_http.setRoute("/pictures/board900001.png", png);
    // Fetching a board picture takes two steps: this reply names the address in imgUrl, and the
    // picture itself comes from the route above. The lesson id is cast to double because that is
    // how QJsonValue holds it, and 900001 is represented exactly.
    m_http.setRoute(
        "/mix/app/getBlackboardImg",
        Route(200, "application/json",
              LocalHttpServer::serviceReply(
                  1, {{"clientClassId", double(kLesson)},
                      {"imgUrl", m_http.url(QStringLiteral("/pictures/board900001.png")).toString()},
                      {"addTime", 1700000000}})));
    m_http.setRoute(kReportPath,
                    Route(200, "application/json", LocalHttpServer::serviceReply(1, {{"url", kReportUrl}})));
    m_http.setRoute("/lms/app/unit/list", Route(200, "application/json",
                                                LocalHttpServer::serviceReplyText(
                                                    1, R"({"units":[{"unitId":11,"name":"Fractions"}]})")));
    m_http.setRoute(
        "/lms/app/activity/class/getCount",
        Route(200, "application/json", LocalHttpServer::serviceReplyText(1, R"({"classCount":12})")));
    m_http.setRoute("/lms/app/category/list", Route(200, "application/json",
                                                    LocalHttpServer::serviceReplyText(
                                                        1, R"({"list":[{"categoryId":2,"name":"Maths"}]})")));
}

void tst_PublicOperations::init()
{
    // The order matters. setUp comes first because core and service are used right after it, and
    // the base address and the data must be in place before the engine starts, since starting it
    // already takes the snapshot from them.
    QVERIFY(m_fixture.setUp(kUid));
    m_fixture.core->setWebBaseUrl(m_http.baseUrl());
    // The directory macro is a string literal joined to the file name by the compiler. On failure
    // the service's own error text is printed.
    QVERIFY2(m_fixture.service->loadFile(QStringLiteral(COURSEENGINE_TEST_DATA_DIR "/operations.json")),
             qPrintable(m_fixture.service->lastError()));
    QVERIFY(m_fixture.startEngine(kUid));
}

void tst_PublicOperations::cleanup()
{
    // The fixture goes first, so nothing of this row is still using the server when its held and
    // recorded requests are dropped. The routes are kept for the next row.
    m_fixture.tearDown();
    m_http.dropHeld();
    m_http.clearRequests();
}

// Sorts the table's numbers and compares them with 1 to InterfaceSize, which catches gaps and
// duplicates alike: 5, 5, 7 in place of 5, 6, 7 has the right size and still fails.
void tst_PublicOperations::everyOperationHasOneRow()
{
    std::vector<int> numbers;
    for (const Operation& operation : operations())
        numbers.push_back(operation.number);
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> expected(InterfaceSize);
    std::iota(expected.begin(), expected.end(), 1);
    QCOMPARE(int(operations().size()), InterfaceSize);
    QVERIFY(numbers == expected);
}

void tst_PublicOperations::answersFromTheData_data()
{
    QTest::addColumn<Call>("call");
    for (const Operation& operation : operations())
        QTest::addRow("%02d %s", operation.number, operation.name) << operation.call;
}

void tst_PublicOperations::answersFromTheData()
{
    QFETCH(Call, call);
    // The instance is looked up for each row because init has just started it.
    Walk walk{*CourseEngine::instance(), *m_fixture.service};
    call(walk);
}

QTEST_MAIN(tst_PublicOperations)
#include "tst_publicoperations.moc"
