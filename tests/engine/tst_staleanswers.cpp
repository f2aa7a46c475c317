/*
 * Runs a table of deliveries against an engine fed by a simulated service, one test row per case
 * and version, and compares what each leaves behind. Before each row, init builds the same stored
 * state and attaches the signal spies last, so they hold only what the delivery caused. The test
 * function reads the state, delivers one answer or push with the chosen tag, lets the engine
 * settle and reads the state again. Rows, signals and schedule are compared as text, so the
 * helpers that build expected text must format exactly as those that read the actual text.
 */
#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "CourseEngineTestAccess.h"
#include "EngineFixture.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "SnapshotFragments.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/StateStore.h>

#include <QJsonArray>
#include <QtTest>

#include <functional>

using namespace OrvEngine;
using EngineTest::engine;
using EngineTest::invokeHandler;
using EngineTest::QueuedSignalSpy;

// Every answer and push that writes a record with a time tag, each delivered older than, as old
// as and newer than the stored record, and newer but refused by the file: only the newer one
// that the file took may change the rows, the client's signals, the scheduler and the brief.

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
// The user a student in the first course and its master in the second.
constexpr quint64 kCourse = 7001;
constexpr quint64 kMasterCourse = 7003;
// The server's time; the lessons start from it on.
constexpr qint64 kNow = 1700000000;
// Every stored record's version.
constexpr quint64 kTag = TestData::timeTag(kNow - 86400);
// The distance between two versions: the test adds it to kTag for a newer tag and subtracts it for
// an older one.
constexpr quint64 kSecond = quint64(1) << 24;

// Lessons of kCourse: the user a member, released, of no role.
constexpr quint64 kLesson = 900001;
constexpr quint64 kReleasedLesson = 900002;
constexpr quint64 kNoRole = 900003;
// Lessons of kMasterCourse, the second without its details stored.
constexpr quint64 kMasterLesson = 900020;
constexpr quint64 kMasterBare = 900021;

// Seconds from kNow each lesson starts at.
constexpr qint64 kLessonStart = 7200;
constexpr qint64 kNoRoleStart = 10800;
constexpr qint64 kMasterLessonStart = 7200;
constexpr qint64 kMasterBareStart = 12600;
// How far the answers move a lesson.
constexpr qint64 kMoved = 1800;

// Asked of the engine at each call rather than kept, because init starts the engine again for
// every row.
DataStore* store()
{
    return engine()->dataStore();
}

// Runs the event loop while waiting, so queued answers can arrive, for at most 10 seconds. A
// future that is still running by then or was cancelled gives false, which fails the QVERIFY
// around the call.
template <typename T>
bool settles(const QFuture<T>& future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 10000) && !future.isCanceled();
}

// Text of one scheduler entry, with the start as an absolute time: lesson 900001 with start 7200
// gives "900001@1700007200". It has to match the form that
// CourseEngineTestAccess::scheduledLessons returns.
QString scheduledAt(quint64 lessonId, qint64 start)
{
    return QStringLiteral("%1@%2").arg(lessonId).arg(kNow + start);
}

// The entries stand in text order, which here is the order of the lesson ids, because init
// compares this list with the scheduler's without sorting it. kReleasedLesson is left out, since
// the user is released from it; kNoRole is in it although the user has no role there.
QStringList storedSchedule()
{
    return {scheduledAt(kLesson, kLessonStart), scheduledAt(kNoRole, kNoRoleStart),
            scheduledAt(kMasterLesson, kMasterLessonStart), scheduledAt(kMasterBare, kMasterBareStart)};
}

// Works on its own copy of the list. An entry of gone that isn't in the list is passed over
// silently, so a wrongly built entry shows only later, when the schedules are compared.
QStringList without(QStringList lessons, const QStringList& gone)
{
    for (const QString& lesson : gone)
        lessons.removeAll(lesson);
    return lessons;
}

// The role has a time tag of its own, apart from the lesson's. Cases that deliver a role are
// measured against this identityTimeTag, not against the timeTag of the lesson record.
QJsonObject role(int identity, bool released = false)
{
    return QJsonObject{
        {"identity", identity}, {"identityTimeTag", QString::number(kTag)}, {"released", released}};
}

QJsonObject lessonJson(quint64 courseId, quint64 id, qint64 start, const QJsonObject& lessonRole)
{
    // Time tags go as text, so no digits can be lost in a JSON number read as a double. The
    // lesson, its recording and its role all start at kTag, so one delivered tag is older, equal
    // or newer for whichever of them a case writes.
    return QJsonObject{
        {"schoolId", qint64(kSchool)},
        {"courseId", qint64(courseId)},
        {"id", qint64(id)},
        {"timeTag", QString::number(kTag)},
        {"name", QStringLiteral("Lesson %1").arg(id)},
        {"teacherUid", 20002},
        {"startTime", kNow + start},
        {"length", 3600},
        {"prelectResult", int(Progress::Scheduled)},
        {"recording", QJsonObject{{"timeTag", QString::number(kTag)},
                                  {"download", QStringLiteral("https://vod.example/%1").arg(id)}}},
        {"role", lessonRole}};
}

QJsonObject courseJson(quint64 id, bool master, quint64 timeTag, const QString& name)
{
    // The flag sets both masterUid and the standing's isMaster, so the two agree. Without it the
    // master is 20002, another user than kUid.
    return QJsonObject{
        {"schoolId", qint64(kSchool)},
        {"id", qint64(id)},
        {"timeTag", QString::number(timeTag)},
        {"masterUid", master ? qint64(kUid) : 20002},
        {"status", 1},
        {"type", 1},
        {"name", name},
        {"standing", QJsonObject{{"identityTimeTag", QString::number(kTag)}, {"isMaster", master}}}};
}

// The service's data as stored; with a version, the school and the first course are that version
// of their records, with other names and brief.
QJsonObject data(quint64 version = 0)
{
    // 0 stands for the stored data, so it can't be asked for as a version. Any other version
    // brings the changed texts, even when it is older than or equal to kTag; otherwise a stale
    // answer that was wrongly taken would leave the rows looking untouched.
    const bool changed = version != 0;
    const quint64 tag = changed ? version : kTag;
    const QJsonObject school{{"id", qint64(kSchool)},
                             {"timeTag", QString::number(tag)},
                             {"status", 1},
                             {"name", changed ? "Nord answered" : "Nord"},
                             {"brief", changed ? "Brief answered" : "Brief stored"}};
    // Only the first course takes the version. The master course stays at kTag and under its old
    // name, so reloading the service with this data brings nothing new for it.
    const QJsonArray courses{courseJson(kCourse, false, tag, changed ? "Course answered" : "Course"),
                             courseJson(kMasterCourse, true, kTag, "Master course")};
    // kReleasedLesson starts 1800 seconds after kLesson, at offset 9000. The case that takes the
    // user back builds its expected scheduler entry from the same sum, so the two must change
    // together.
    const QJsonArray lessons{lessonJson(kCourse, kLesson, kLessonStart, role(1)),
                             lessonJson(kCourse, kReleasedLesson, kLessonStart + 1800, role(1, true)),
                             lessonJson(kCourse, kNoRole, kNoRoleStart, role(0)),
                             lessonJson(kMasterCourse, kMasterLesson, kMasterLessonStart, role(1)),
                             lessonJson(kMasterCourse, kMasterBare, kMasterBareStart, role(1))};
    return QJsonObject{
        {"uid", qint64(kUid)}, {"schools", QJsonArray{school}}, {"courses", courses}, {"lessons", lessons}};
}

// The lesson's record as the service has it, in the given version.
ServerProxy::RedidOrfo lessonRecord(SimulatedService& service, quint64 lessonId, quint64 tag)
{
    // The lesson must be in the data loaded into the service, as the lookup is dereferenced
    // without a check. Everything but the tag stays as the service has it, so a case changes just
    // the fields it is about.
    ServerProxy::RedidOrfo info = service.data().lesson(lessonId)->info;
    info.setTimeTag(tag);
    return info;
}

// The lesson's record moved on by kMoved.
ServerProxy::RedidOrfo movedRecord(SimulatedService& service, quint64 lessonId, quint64 tag)
{
    ServerProxy::RedidOrfo info = lessonRecord(service, lessonId, tag);
    // The sum is made in signed 64 bits and then narrowed to the record's 32-bit seconds. For
    // kLesson that is 1700007200 + 1800 = 1700009000, which fits.
    info.setStartTime(quint32(qint64(info.getStartTime()) + kMoved));
    return info;
}

MessageProcessor::CourseInfo_s courseRecord(SimulatedService& service, quint64 tag)
{
    // Starts from the service's own record so that the status and the other fields stay valid; the
    // new name is what shows whether the record was taken.
    MessageProcessor::CourseInfo_s course = service.data().course(kCourse)->info;
    course.TimeTag = tag;
    course.CourseName = "Course answered";
    return course;
}

MessageProcessor::SchoolInfo_s schoolRecord(quint64 tag)
{
    // The texts and the status must equal those data() gives for a changed school, because the
    // push and both school answers share the expectations in storesTheSchool.
    MessageProcessor::SchoolInfo_s school;
    school.SID = kSchool;
    school.TimeTag = tag;
    school.Status = 1;
    school.Name = "Nord answered";
    school.Brief = "Brief answered";
    return school;
}

MessageProcessor::VOD_Info_s recording(quint64 tag)
{
    // Always for kLesson, whose first recording init has pushed with the tag kTag. The changed
    // download address tells the two versions apart.
    MessageProcessor::VOD_Info_s vod;
    vod.SID = kSchool;
    vod.CourseID = kCourse;
    vod.ClassID = kLesson;
    vod.TimeTag = tag;
    vod.Download = "https://vod.example/answered";
    return vod;
}

// An answer of relative information for kCourse with one lesson's role alone.
QSharedPointer<GetCourseRelativeInfoResponse> relativeRole(quint64 lessonId, quint64 tag, int identity,
                                                           int released)
{
    auto answer = QSharedPointer<GetCourseRelativeInfoResponse>::create();
    answer->sid = kSchool;
    answer->courseId = kCourse;
    GetCourseRelativeInfoResponse::ClassRelativeInfo_s entry;
    entry.ClassID = lessonId;
    // The entry must carry the signed-in user's id, and the tag goes to the role, not to a lesson
    // record.
    entry.ClassUser.UID = kUid;
    entry.ClassUser.IdentityTimeTag = tag;
    entry.ClassUser.Identity = quint8(identity);
    entry.ClassUser.Released = quint8(released);
    answer->classRelativeInfoList.push_back(entry);
    return answer;
}

// What one handler is given and what its newer version leaves behind.
struct Case
{
    // Entries of the table are filled by position, so a new field belongs at the end with a
    // default, or every entry has to be changed. The name is also the key caseNamed looks up, so
    // it must be unique.
    const char* name;
    // Called once per row, after the stored state was read. A QVERIFY inside it returns from the
    // lambda alone: the failure is recorded, but the test function goes on to settle and compare.
    std::function<void(SimulatedService&, quint64 tag)> deliver;
    // Selects of the rows the handler writes, each read as text.
    QStringList rows;
    // One text for each select in rows, in the same order, with the columns joined by commas.
    QStringList newerRows;
    // The watched client signals, sorted, that the newer version gives.
    QStringList newerSignals;
    // A case that names no schedule or brief thereby expects the newer version to leave them as
    // init stored them.
    QStringList newerSchedule = storedSchedule();
    QString newerBrief = QStringLiteral("Brief stored");
    // The table and the statement kinds (comma-separated) the file refuses for the refused row;
    // none: no such row.
    QString refusedTable = {};
    // Works together with refusedTable. "insert,update" is split at the comma and each kind is
    // refused by itself; a statement kind the handler uses but the case doesn't name would still
    // reach the table.
    QString refusedVerb = {};
    // What an older or as old a version still gives: the store's "read again" for details it
    // had none of.
    QStringList staleSignals = {};
};

const QString kLessonRole = QStringLiteral("select Identity, Released from SnapshotClass where ClassID=%1");
// %2 takes kNow, so the row shows the start as an offset: a stored 1700007200 reads as 7200,
// whatever kNow is set to.
const QString kLessonGroup =
    QStringLiteral("select StartTime - %2, Status, PrelectResult from SnapshotClass where ClassID=%1");
const QString kLessonDetails =
    QStringLiteral("select StartTime - %2, Status, ClassName from RedidOrfo where ClassID=%1");
// The inner select orders by ClassID, so the places in the joined text stand for kLesson,
// kReleasedLesson and kNoRole. With the roles from data() the stored text is "0,1,0".
const QString kCourseLessonsReleased =
    QStringLiteral("select group_concat(Released) from (select Released from SnapshotClass where "
                   "CourseID=%1 order by ClassID)")
        .arg(kCourse);
const QString kCourseStanding =
    QStringLiteral("select Released, AutoPayIdentity from SnapshotCourse where CourseID=%1").arg(kCourse);
// Reads the status from both tables that hold the course, so a handler that updates only one of
// them is noticed. The join gives no row at all if either record is missing.
const QString kCourseStatus =
    QStringLiteral("select s.Status, d.Status, s.Expired from SnapshotCourse s join CourseInfo d "
                   "using(CourseID) where CourseID=%1")
        .arg(kCourse);
const QString kCourseNames =
    QStringLiteral("select s.CourseName, d.CourseName from SnapshotCourse s join CourseInfo d "
                   "using(CourseID) where CourseID=%1")
        .arg(kCourse);
const QString kSchoolRow =
    QStringLiteral("select Name, Brief, Status from SchoolInfo where SID=%1").arg(kSchool);
const QString kRecording = QStringLiteral("select Download from VodInfo where ClassID=%1").arg(kLesson);
// One status per lesson, ordered by id as in kCourseLessonsReleased; it shows whether deleting the
// course reached its lessons, the released one included.
const QString kCourseLessonStatus =
    QStringLiteral("select group_concat(Status) from (select Status from SnapshotClass where CourseID=%1 "
                   "order by ClassID)")
        .arg(kCourse);

QString lessonGroup(quint64 lessonId)
{
    return kLessonGroup.arg(lessonId).arg(kNow);
}

QString lessonDetails(quint64 lessonId)
{
    return kLessonDetails.arg(lessonId).arg(kNow);
}

// Gives the text signalTexts builds from a caught signal, for example "RemoveLesson 501 7001
// 900001". The name must be the first column of a kWatched row, or the expectation can't be met.
QString lessonSignal(const char* name, quint64 courseId, quint64 lessonId)
{
    return QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(name)).arg(kSchool).arg(courseId).arg(lessonId);
}

// For CourseNameChanged the cases append a blank and the new name, because that signal has a third
// argument.
QString courseSignal(const char* name, quint64 courseId = kCourse)
{
    return QStringLiteral("%1 %2 %3").arg(QLatin1String(name)).arg(kSchool).arg(courseId);
}

QString masterLessonsChanged()
{
    // %1 and %2 are each replaced in both places, which gives "LessonsInfoChanged 501 7003
    // 900020,501 7003 900021". The lower lesson id comes first, as argumentText sorts the lessons
    // it reads.
    return QStringLiteral("LessonsInfoChanged %1 %2 %3,%1 %2 %4")
        .arg(kSchool)
        .arg(kMasterCourse)
        .arg(kMasterLesson)
        .arg(kMasterBare);
}

// What the first course's lessons go through when the course is taken away: every lesson the
// user still had is removed, the course too.
QStringList courseRemovedSignals()
{
    // No RemoveLesson is expected for kReleasedLesson or kNoRole, as the user was already released
    // from the one and had no role in the other.
    return {courseSignal("RemoveCourse"), lessonSignal("RemoveLesson", kCourse, kLesson)};
}

// The lesson of no role only ticks in the scheduler and stays.
QStringList withoutCourseLessons()
{
    return without(storedSchedule(), {scheduledAt(kLesson, kLessonStart)});
}

// Details that move kLesson on by kMoved, whichever handler brings them: both tables and the
// scheduler follow.
Case movesTheLesson(const char* name, std::function<void(SimulatedService&, quint64 tag)> deliver)
{
    // 7200 + 1800 = 9000, so the expected rows are "9000,1,Lesson 900001" from the details and
    // "9000,1,1" from the snapshot.
    const QString moved = QString::number(kLessonStart + kMoved);
    // The file refuses just the insert into RedidOrfo, but the refused row reads SnapshotClass
    // too: when the details can't be stored, the snapshot and the scheduler must not move on
    // without them. The new scheduler entry is appended last, which is fine because the test sorts
    // the expected schedule.
    return {name,
            std::move(deliver),
            {lessonDetails(kLesson), lessonGroup(kLesson)},
            {moved + ",1,Lesson 900001", moved + ",1,1"},
            {lessonSignal("LessonTimeChanged", kCourse, kLesson)},
            without(storedSchedule(), {scheduledAt(kLesson, kLessonStart)})
                << scheduledAt(kLesson, kLessonStart + kMoved),
            "Brief stored",
            "RedidOrfo",
            "insert"};
}

// A school record with another name and brief, whichever handler brings it: its brief goes to the
// state store.
Case storesTheSchool(const char* name, std::function<void(SimulatedService&, quint64 tag)> deliver)
{
    // Besides the row, the brief in the state store is compared. In the refused row it must still
    // read "Brief stored", so it may not run ahead of the file.
    return {name,
            std::move(deliver),
            {kSchoolRow},
            {"Nord answered,Brief answered,1"},
            {QStringLiteral("SchoolInfoChanged %1").arg(kSchool)},
            storedSchedule(),
            "Brief answered",
            "SchoolInfo",
            "insert"};
}

// The table is built at the first call and kept until the program ends, so the pointers caseNamed
// hands out stay valid.
const std::vector<Case>& cases()
{
    const QString start = QString::number(kLessonStart);
    const QString moved = QString::number(kLessonStart + kMoved);
    static const std::vector<Case> table{
        // Snapshot follow-ups.
        {"relative info releases the user",
         [](SimulatedService&, quint64 tag) {
             // The identity stays 1 and only Released turns to 1. The lesson therefore keeps its
             // row, but leaves the scheduler and is announced as removed.
             QVERIFY(invokeHandler(CourseEngineTestAccess::responseGetCourseRelativeInfo,
                                   relativeRole(kLesson, tag, 1, 1)));
         },
         {kLessonRole.arg(kLesson)},
         {"1,1"},
         {lessonSignal("RemoveLesson", kCourse, kLesson)},
         without(storedSchedule(), {scheduledAt(kLesson, kLessonStart)}),
         "Brief stored",
         "SnapshotClass",
         "update"},
        {"relative info takes the user back",
         [](SimulatedService&, quint64 tag) {
             // The reverse of the case before: kReleasedLesson goes from "1,1" to "1,0", is
             // announced as added and joins the scheduler at its stored start, offset 9000.
             QVERIFY(invokeHandler(CourseEngineTestAccess::responseGetCourseRelativeInfo,
                                   relativeRole(kReleasedLesson, tag, 1, 0)));
         },
         {kLessonRole.arg(kReleasedLesson)},
         {"1,0"},
         {lessonSignal("LessonAdded", kCourse, kReleasedLesson)},
         storedSchedule() << scheduledAt(kReleasedLesson, kLessonStart + 1800),
         "Brief stored",
         "SnapshotClass",
         "update"},
        {"relative info gives the user a role",
         [](SimulatedService&, quint64 tag) {
             // kNoRole was in the scheduler before it had a role, so the newer version changes its
             // row and announces it but leaves the schedule as it was.
             QVERIFY(invokeHandler(CourseEngineTestAccess::responseGetCourseRelativeInfo,
                                   relativeRole(kNoRole, tag, 1, 0)));
         },
         {kLessonRole.arg(kNoRole)},
         {"1,0"},
         {lessonSignal("LessonAdded", kCourse, kNoRole)},
         storedSchedule(),
         "Brief stored",
         "SnapshotClass",
         "update"},
        {"course lesson list moves and closes its lessons",
         [](SimulatedService& service, quint64 tag) {
             // Both lessons move and close in one answer: the starts become 7200 + 1800 = 9000 and
             // 12600 + 1800 = 14400, and the closed progress reads as 4 in the row. Closed lessons
             // leave the scheduler instead of moving in it. Inserts and updates of SnapshotClass
             // are both refused in the refused row.
             auto answer = QSharedPointer<GetCourseClassListResponse>::create();
             answer->sid = kSchool;
             answer->courseId = kMasterCourse;
             for (quint64 lessonId : {kMasterLesson, kMasterBare}) {
                 ServerProxy::RedidOrfo info = movedRecord(service, lessonId, tag);
                 info.setPrelectResult(Progress::Closed);
                 answer->redidOrfoList.push_back(info);
             }
             QVERIFY(invokeHandler(CourseEngineTestAccess::responseGetCourseClassList, answer));
         },
         {lessonGroup(kMasterLesson), lessonGroup(kMasterBare)},
         {QStringLiteral("%1,1,4").arg(kMasterLessonStart + kMoved),
          QStringLiteral("%1,1,4").arg(kMasterBareStart + kMoved)},
         // Each announced by the store's commit and by the answer; the lesson whose details
         // were stored moves in them too.
         {lessonSignal("LessonEnd", kMasterCourse, kMasterBare),
          lessonSignal("LessonEnd", kMasterCourse, kMasterLesson),
          lessonSignal("LessonTimeChanged", kMasterCourse, kMasterLesson), masterLessonsChanged(),
          masterLessonsChanged()},
         without(storedSchedule(), {scheduledAt(kMasterLesson, kMasterLessonStart),
                                    scheduledAt(kMasterBare, kMasterBareStart)}),
         "Brief stored",
         "SnapshotClass",
         "insert,update",
         {lessonSignal("LessonsInfoChanged", kMasterCourse, kMasterBare)}},

        // Batch answers.
        movesTheLesson(
            "batch of lesson details moves the lesson",
            [](SimulatedService& service, quint64 tag) {
                auto answer = QSharedPointer<GetBatchRedidOrfoResponse>::create();
                answer->sid = kSchool;
                answer->successClassList.push_back({kSchool, kCourse, movedRecord(service, kLesson, tag)});
                QVERIFY(invokeHandler(CourseEngineTestAccess::responseGetBatchRedidOrfo, answer));
            }),
        {"batch of course details renames the course",
         [](SimulatedService& service, quint64 tag) {
             // The name is held in two tables and both must follow. The refused row blocks only
             // the update of SnapshotCourse, and the name in CourseInfo must then stay old as
             // well.
             auto answer = QSharedPointer<GetBatchCourseInfoResponse>::create();
             answer->sid = kSchool;
             answer->successCourseList.push_back(courseRecord(service, tag));
             QVERIFY(invokeHandler(CourseEngineTestAccess::responseGetBatchCourseInfo, answer));
         },
         {kCourseNames},
         {"Course answered,Course answered"},
         {courseSignal("SnapshotCourseChanged"), courseSignal("CourseNameChanged") + " Course answered"},
         storedSchedule(),
         "Brief stored",
         "SnapshotCourse",
         "update"},
        {"batch of recordings",
         [](SimulatedService&, quint64 tag) {
             // Names no refused table, so this case runs as older, equal and newer only; the
             // schedule and brief keep their defaults.
             auto answer = QSharedPointer<GetClassVODListResponse>::create();
             answer->sid = kSchool;
             answer->courseId = kCourse;
             answer->classNum = 1;
             answer->vodList.push_back(recording(tag));
             QVERIFY(invokeHandler(CourseEngineTestAccess::responseGetClassVODList, answer));
         },
         {kRecording},
         {"https://vod.example/answered"},
         {lessonSignal("LessonVodChanged", kCourse, kLesson)}},

        // Schools.
        storesTheSchool("school push",
                        [](SimulatedService& service, quint64 tag) {
                            // Sent through the service's signal, so it takes the engine's own
                            // connection to the handler, while invokeHandler calls the handler
                            // directly.
                            auto push = QSharedPointer<SchoolInfoChangedInformResponse>::create();
                            push->sid = kSchool;
                            push->schoolInfo = schoolRecord(tag);
                            service.push(&ServerProxySignals::responseSchoolInfoChangedInform, push);
                        }),
        storesTheSchool("school answer",
                        [](SimulatedService& service, quint64 tag) {
                            // The service's data is replaced first, so the engine's own request is
                            // answered with the delivered version. Waiting for the future ensures
                            // the answer is there before anything is compared.
                            QVERIFY(service.loadJson(data(tag)));
                            QVERIFY(settles(engine()->requestSchoolInfo(kSchool, true)));
                        }),
        storesTheSchool("batch school answer",
                        [](SimulatedService& service, quint64 tag) {
                            // The same data as for the single request, but fetched through the
                            // batch request; the outcome has to be the same.
                            QVERIFY(service.loadJson(data(tag)));
                            QVERIFY(settles(engine()->requestBatchSchoolInfos({kSchool}, false)));
                        }),
        {"school status push",
         [](SimulatedService& service, quint64 tag) {
             // The push brings a status and no texts, so name and brief must survive it:
             // "Nord,Brief stored,1" becomes "Nord,Brief stored,2". None of the watched signals is
             // expected.
             QVERIFY(service.pushSchoolStatusChanged(kSchool, tag, 2));
         },
         {kSchoolRow},
         {"Nord,Brief stored,2"},
         {}},

        // Courses.
        {"course answer renames the course",
         [](SimulatedService& service, quint64 tag) {
             QVERIFY(service.loadJson(data(tag)));
             QVERIFY(settles(engine()->requestCourseInfo(kSchool, kCourse, true)));
         },
         {kCourseNames},
         {"Course answered,Course answered"},
         {courseSignal("SnapshotCourseChanged"), courseSignal("CourseNameChanged") + " Course answered"},
         storedSchedule(),
         "Brief stored",
         "SnapshotCourse",
         "update"},
        {"modified course push deletes the course",
         [](SimulatedService& service, quint64 tag) {
             // The record brings a new name along with the deleted status, so the rename is
             // announced on top of the removals. The deleted status reads as 255 in both course
             // tables and in each of the course's lessons.
             auto push = QSharedPointer<CourseInfoModifiedResponse>::create();
             push->sid = kSchool;
             push->courseId = kCourse;
             push->courseInfo = courseRecord(service, tag);
             push->courseInfo.Status = Status::Deleted;
             service.push(&ServerProxySignals::responseCourseInfoModified, push);
         },
         {kCourseStatus, kCourseLessonStatus},
         {"255,255,0", "255,255,255"},
         courseRemovedSignals() << courseSignal("SnapshotCourseChanged")
                                << courseSignal("CourseNameChanged") + " Course answered",
         withoutCourseLessons(),
         "Brief stored",
         "SnapshotCourse",
         "update"},
        {"course status push deletes the course",
         [](SimulatedService& service, quint64 tag) {
             // The same deletion without a course record: rows and removals match the case above,
             // but nothing is renamed and no SnapshotCourseChanged is expected.
             QVERIFY(service.pushCourseStatusChanged(kCourse, tag, Status::Deleted));
         },
         {kCourseStatus, kCourseLessonStatus},
         {"255,255,0", "255,255,255"},
         courseRemovedSignals(),
         withoutCourseLessons()},
        {"course expiry push",
         [](SimulatedService& service, quint64 tag) {
             // Expiry sets only the last column, from "1,1,0" to "1,1,1". The course keeps its
             // status, and its lessons stay in the scheduler.
             QVERIFY(service.pushCourseExpiredInform(kCourse, tag, quint32(kNow)));
         },
         {kCourseStatus},
         {"1,1,1"},
         {courseSignal("SnapshotCourseChanged")}},
        {"buy-unsubscribe push releases the course's lessons",
         [](SimulatedService&, quint64 tag) {
             // The push speaks of the course alone, yet its lessons are released with it: "0,1,0"
             // becomes "1,1,1". In the refused row the update of SnapshotCourse fails, and the
             // lessons must then keep their old state too.
             auto push = QSharedPointer<CourseBuyUnsubscribeNoticeResponse>::create();
             push->sid = kSchool;
             push->courseId = kCourse;
             push->operation = 1;
             push->relation.UID = kUid;
             push->relation.IdentityTimeTag = tag;
             push->relation.Released = 1;
             QVERIFY(invokeHandler(CourseEngineTestAccess::responseCourseBuyUnsubscribeNotice, push));
         },
         {kCourseStanding, kCourseLessonsReleased},
         {"1,0", "1,1,1"},
         courseRemovedSignals() << courseSignal("SnapshotCourseChanged"),
         withoutCourseLessons(),
         "Brief stored",
         "SnapshotCourse",
         "update"},
        {"auto-buy push",
         [](SimulatedService&, quint64 tag) {
             // The relation's Released is not set here, and the expected "0,2" shows that the
             // course stays unreleased while AutoPayIdentity becomes 2.
             auto push = QSharedPointer<CourseAutoBuyNoticeResponse>::create();
             push->sid = kSchool;
             push->courseId = kCourse;
             push->relation.UID = kUid;
             push->relation.IdentityTimeTag = tag;
             push->relation.AutoPayIdentity = 2;
             QVERIFY(invokeHandler(CourseEngineTestAccess::responseCourseAutoBuyNotice, push));
         },
         {kCourseStanding},
         {"0,2"},
         {courseSignal("SnapshotCourseChanged")}},

        // Lessons.
        {"modified lesson push cancels the lesson",
         [](SimulatedService& service, quint64 tag) {
             // The start and name are those already stored, so the status is the only difference:
             // "7200,1,..." becomes "7200,255,...". The refused insert into RedidOrfo must hold
             // back the snapshot row and the removal as well.
             auto push = QSharedPointer<RedidOrfoModifiedResponse>::create();
             push->sid = kSchool;
             push->courseId = kCourse;
             push->redidOrfo = lessonRecord(service, kLesson, tag);
             push->redidOrfo.setStatus(Status::Deleted);
             service.push(&ServerProxySignals::responseRedidOrfoModified, push);
         },
         {lessonDetails(kLesson), lessonGroup(kLesson)},
         {start + ",255,Lesson 900001", start + ",255,1"},
         {lessonSignal("RemoveLesson", kCourse, kLesson)},
         without(storedSchedule(), {scheduledAt(kLesson, kLessonStart)}),
         "Brief stored",
         "RedidOrfo",
         "insert"},
        movesTheLesson("lesson details answer moves the lesson",
                       [](SimulatedService& service, quint64 tag) {
                           auto push = QSharedPointer<GetRedidOrfoResponse>::create();
                           push->sid = kSchool;
                           push->courseId = kCourse;
                           push->redidOrfo = movedRecord(service, kLesson, tag);
                           service.push(&ServerProxySignals::responseGetRedidOrfo, push);
                       }),
        {"added push of a known lesson renames it",
         [](SimulatedService& service, quint64 tag) {
             // The lesson is already stored, so the push must act as an update: the name changes,
             // the role stays "1,0", and no LessonAdded may come for a lesson the client already
             // has.
             auto push = QSharedPointer<ClassAddedInformResponse>::create();
             push->sid = kSchool;
             push->courseId = kCourse;
             push->cid = kLesson;
             push->redidOrfo = lessonRecord(service, kLesson, tag);
             push->redidOrfo.setClassName("Lesson answered");
             push->classUser.UID = kUid;
             // The push holds two tagged records, the lesson and the user's role, and both get the
             // delivered version.
             push->classUser.IdentityTimeTag = tag;
             push->classUser.Identity = 1;
             service.push(&ServerProxySignals::responseClassAddedInform, push);
         },
         {lessonDetails(kLesson), kLessonRole.arg(kLesson)},
         {start + ",1,Lesson answered", "1,0"},
         {}},
        {"lesson status push cancels the lesson",
         [](SimulatedService& service, quint64 tag) {
             QVERIFY(service.pushLessonStatus(kLesson, tag, Status::Deleted));
         },
         {lessonDetails(kLesson), lessonGroup(kLesson)},
         {start + ",255,Lesson 900001", start + ",255,1"},
         {lessonSignal("RemoveLesson", kCourse, kLesson)},
         without(storedSchedule(), {scheduledAt(kLesson, kLessonStart)})},
        {"lesson time push moves the lesson",
         [](SimulatedService&, quint64 tag) {
             // Only the details row is read, and the schedule keeps its default, so this case
             // expects the scheduler still to hold kLesson at its stored start.
             auto push = QSharedPointer<ClassTimeChangedInformResponse>::create();
             push->sid = kSchool;
             push->courseId = kCourse;
             push->cid = kLesson;
             push->timeTag = tag;
             // An absolute time, unlike the offsets in the expected rows: 1700000000 + 7200 + 1800
             // = 1700009000, which reads back as 9000.
             push->startTime = quint32(kNow + kLessonStart + kMoved);
             push->prelectTimeLength = 3600;
             QVERIFY(invokeHandler(CourseEngineTestAccess::responseClassTimeChangedInform, push));
         },
         {lessonDetails(kLesson)},
         {moved + ",1,Lesson 900001"},
         {lessonSignal("LessonTimeChanged", kCourse, kLesson)}},
        {"recordings push",
         [](SimulatedService& service, quint64 tag) {
             auto push = QSharedPointer<ClassVODChangedInformResponse>::create();
             push->sid = kSchool;
             push->courseId = kCourse;
             push->vodList.push_back(recording(tag));
             service.push(&ServerProxySignals::responseClassVODChangedInform, push);
         },
         {kRecording},
         {"https://vod.example/answered"},
         {lessonSignal("LessonVodChanged", kCourse, kLesson)}},
    };
    return table;
}

const Case* caseNamed(const QString& name)
{
    // The first match wins, so a second case of the same name would never run its own delivery. An
    // unknown name gives null, which the test function checks.
    for (const Case& c : cases()) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

// The client's signals that remove, release, add, move or announce something.
const char* const kWatched[][2] = {
    {"RemoveLesson", SIGNAL(signalRemoveLesson(qulonglong, qulonglong, qulonglong))},
    {"RemoveCourse", SIGNAL(signalRemoveCourse(qulonglong, qulonglong))},
    {"LessonAdded", SIGNAL(signalLessonAdded(qulonglong, qulonglong, qulonglong))},
    {"CourseAdded", SIGNAL(signalCourseAdded(qulonglong, qulonglong))},
    {"LessonsInfoChanged",
     SIGNAL(signalLessonsInfoChanged(std::vector<std::tuple<quint64, quint64, quint64>>))},
    {"LessonRoleInvalid", SIGNAL(signalLessonRoleInvalid(qulonglong, qulonglong, qulonglong))},
    {"LessonTimeChanged", SIGNAL(signalLessonTimeChanged(qulonglong, qulonglong, qulonglong))},
    {"LessonEnd", SIGNAL(signalLessonEnd(qulonglong, qulonglong, qulonglong))},
    {"LessonVodChanged", SIGNAL(signalLessonVodChanged(qulonglong, qulonglong, qulonglong))},
    {"SchoolInfoChanged", SIGNAL(signalSchoolInfoChanged(qulonglong))},
    {"SnapshotCourseChanged", SIGNAL(signalSnapshotCourseChanged(qulonglong, qulonglong))},
    {"CourseNameChanged", SIGNAL(signalCourseNameChanged(qulonglong, qulonglong, QString))},
    {"CourseMasterChanged", SIGNAL(signalCourseMasterChanged(qulonglong, qulonglong))},
    {"LessonTeacherChanged", SIGNAL(signalLessonTeacherChanged(OrvEngine::TeacherChangedInfo))},
};

using Lessons = std::vector<std::tuple<quint64, quint64, quint64>>;

QString argumentText(const QVariant& argument)
{
    // Only the list of lessons needs its own text; QVariant turns ids and names into text itself.
    if (argument.userType() != qMetaTypeId<Lessons>())
        return argument.toString();
    Lessons lessons = argument.value<Lessons>();
    // Sorts by school, course and lesson, so the order in which the engine collected the lessons
    // doesn't matter to the comparison.
    std::sort(lessons.begin(), lessons.end());
    QStringList texts;
    for (const auto& lesson : lessons)
        texts.append(QStringLiteral("%1 %2 %3")
                         .arg(std::get<0>(lesson))
                         .arg(std::get<1>(lesson))
                         .arg(std::get<2>(lesson)));
    return texts.join(',');
}

} // namespace

class tst_StaleAnswers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // The test function runs once for each row added here, with init before and cleanup after it,
    // so what one row writes can't reach the next.
    void onlyTheNewerVersionActs_data();
    void onlyTheNewerVersionActs();

private:
    QStringList readRows(const QStringList& selects) const;
    QStringList signalTexts() const;

    EngineTest::ServiceFixture m_fixture;
    // The spy at index i belongs to kWatched[i]; signalTexts relies on this to name the signals.
    std::vector<std::unique_ptr<QueuedSignalSpy>> m_spies;
};

void tst_StaleAnswers::init()
{
    QVERIFY(m_fixture.setUp(kUid));
    // The details refresh each new lesson buffers would come in the middle of a later row.
    StateStore::instance()->setManualMode(true);
    // The server time is set before the engine starts, as the lessons' starts are counted from
    // kNow and have to lie ahead of it.
    m_fixture.core->setServerTime(kNow);
    SimulatedService& service = *m_fixture.service;
    QVERIFY(service.loadJson(data()));
    QVERIFY(m_fixture.startEngine(kUid));

    // Every record stored in its first version, the details of one lesson left to come.
    CourseEngineImpl* e = engine();
    // kMasterBare is left out on purpose: the lesson list case needs one lesson whose details
    // aren't stored.
    for (quint64 lessonId : {kLesson, kReleasedLesson, kNoRole, kMasterLesson})
        QVERIFY(service.pushLessonDetails(lessonId));
    QVERIFY(service.pushRecordings({kLesson}));
    QVERIFY(settles(e->requestCourseInfo(kSchool, kCourse, true)));
    QVERIFY(settles(e->requestCourseInfo(kSchool, kMasterCourse, true)));
    QVERIFY(settles(e->requestSchoolInfo(kSchool, true)));
    // Lets the pushes above be worked off before the checks below; they return without waiting for
    // their records to be stored, unlike the requests, whose futures are awaited.
    QVERIFY(m_fixture.settle());
    // These checks prove the starting state. Without them a row for an older or equal version
    // could pass simply because the record it should be compared with was never stored.
    QVERIFY(store()->getLessonInfo(kLesson, true));
    QVERIFY(!store()->getLessonInfo(kMasterBare, false));
    QCOMPARE(StateStore::instance()->schoolInfoBrief(kSchool), QStringLiteral("Brief stored"));
    QCOMPARE(CourseEngineTestAccess::scheduledLessons(e), storedSchedule());

    // The spies come after everything above, or the signals of the setup would be counted as the
    // delivery's.
    m_spies.clear();
    for (const auto& watched : kWatched) {
        m_spies.push_back(std::make_unique<QueuedSignalSpy>(e, watched[1]));
        // A signature in kWatched that doesn't match a signal of the engine gives an invalid spy.
        // Without this check the signal would just seem never to be sent.
        QVERIFY2(m_spies.back()->isValid(), watched[0]);
    }
}

void tst_StaleAnswers::cleanup()
{
    // The spies watch the engine, so they go before the fixture takes it down.
    m_spies.clear();
    m_fixture.tearDown();
    // The state store is shared by all rows, so it is reset by hand. The buffer is emptied before
    // manual mode ends, so no action of this row is left for the next.
    StateStore::instance()->clearBufferedActions();
    StateStore::instance()->setManualMode(false);
}

QStringList tst_StaleAnswers::readRows(const QStringList& selects) const
{
    QStringList rows;
    for (const QString& select : selects)
        rows.append(StoreTest::row(select));
    return rows;
}

QStringList tst_StaleAnswers::signalTexts() const
{
    QStringList texts;
    for (std::size_t i = 0; i < m_spies.size(); ++i) {
        // Each emission gives its own text, so a signal sent twice has to be expected twice, as
        // masterLessonsChanged is in the lesson list case.
        for (const QList<QVariant>& arguments : qAsConst(*m_spies[i])) {
            QStringList parts{QLatin1String(kWatched[i][0])};
            for (const QVariant& argument : arguments)
                parts.append(argumentText(argument));
            texts.append(parts.join(' '));
        }
    }
    // Sorting drops the order in which the signals came, so the test checks which signals were
    // sent and how often, but not their sequence.
    texts.sort();
    return texts;
}

void tst_StaleAnswers::onlyTheNewerVersionActs_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QString>("version");
    for (const Case& c : cases()) {
        QStringList versions{"older", "equal", "newer"};
        // Cases without a refused table get three rows, the others four.
        if (!c.refusedTable.isEmpty())
            versions << "refused";
        for (const QString& version : versions)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(c.name), version)))
                << QString::fromLatin1(c.name) << version;
    }
}

void tst_StaleAnswers::onlyTheNewerVersionActs()
{
    QFETCH(QString, handler);
    QFETCH(QString, version);
    const Case* c = caseNamed(handler);
    QVERIFY(c);
    // Read before the delivery, because these values are what a stale or refused version has to
    // leave in place.
    const QStringList storedRows = readRows(c->rows);
    // Hides the function of the same name for the rest of the test: from here on the word means
    // the schedule as read, not the expected constant.
    const QStringList storedSchedule = CourseEngineTestAccess::scheduledLessons(engine());
    const QString storedBrief = StateStore::instance()->schoolInfoBrief(kSchool);

    // The newer tag is the starting value and also serves the refused row, so there the file's
    // refusal is all that can stop the record.
    quint64 tag = kTag + kSecond;
    if (version == "older")
        tag = kTag - kSecond;
    else if (version == "equal")
        tag = kTag;
    else if (version == "refused") {
        // Set up only now, after init has stored its records, and before the delivery that it must
        // hit.
        for (const QString& verb : c->refusedVerb.split(','))
            QVERIFY(StoreTest::refuse(c->refusedTable, verb));
    }
    c->deliver(*m_fixture.service, tag);
    QVERIFY(m_fixture.settle());

    const QString brief = StateStore::instance()->schoolInfoBrief(kSchool);
    const QStringList schedule = CourseEngineTestAccess::scheduledLessons(engine());
    if (version == "newer") {
        QCOMPARE(readRows(c->rows), c->newerRows);
        // Sorted here because the cases list their signals in reading order, while signalTexts
        // returns them sorted; the schedule below is treated the same way.
        QStringList expected = c->newerSignals;
        expected.sort();
        QCOMPARE(signalTexts(), expected);
        QStringList expectedSchedule = c->newerSchedule;
        expectedSchedule.sort();
        QCOMPARE(schedule, expectedSchedule);
        QCOMPARE(brief, c->newerBrief);
        return;
    }
    // Nothing of the stored version is removed, released or moved back, and nobody hears of it.
    QCOMPARE(readRows(c->rows), storedRows);
    // A refused version may not give even the signals a stale one gives, so the refused row
    // expects none at all.
    QCOMPARE(signalTexts(), version == "refused" ? QStringList() : c->staleSignals);
    QCOMPARE(schedule, storedSchedule);
    QCOMPARE(brief, storedBrief);
}

QTEST_MAIN(tst_StaleAnswers)
#include "tst_staleanswers.moc"
