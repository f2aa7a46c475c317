/*
 * Tests what the course engine fetches after a snapshot or a push of relative information, and
 * what it announces once the answers are stored. A simulated service holds one set of JSON data,
 * answers the engine's requests and records them, so each test starts the engine, provokes a
 * follow-up and compares the requests sent, the rows in the store and the signals. Faults such as
 * dropped answers, a lost connection or a failing commit are switched on between those steps. The
 * engine works on its own thread, so results are waited for or the thread is drained before
 * anything is checked. Every test gets a fresh folder, core and service, and the engine is
 * released before they go.
 */
#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "CourseEngineTestAccess.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>

#include <QJsonArray>
#include <QtTest>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using EngineTest::invokeHandler;
using EngineTest::QueuedSignalSpy;
using StoreTest::LogRecorder;
using StoreTest::row;

using Triple = std::tuple<quint64, quint64, quint64>;
using TripleSet = std::set<Triple>;
using Lessons = std::vector<Triple>;

namespace {

// The uid the engine is started with. Data that names it as masterUid or teacherUid makes the user
// the master or the teacher; 20002 stands for somebody else throughout.
constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
// The user's course, and a course the snapshot announces without its details.
constexpr quint64 kCourse = 7001;
// Tests that write SQL or expected text spell these ids out, 7002 here and 900003 or 900004 among
// the lessons, so a changed value has to be changed there too.
constexpr quint64 kBareCourse = 7002;
// A course the user is master of.
constexpr quint64 kMasterCourse = 7003;
// Time tags carry seconds above the low 24 bits. The low bits are free to tell apart tags of the
// same second, which is how kTag + id gives each course and lesson a tag of its own.
constexpr quint64 kTag = 1700000000ull << 24;
// Same second as kTag with all low bits set. The largest id added to kTag is 900030, well below
// 16777215, so this is newer than every details tag in data() and newer than the role tags, which
// are kTag itself.
constexpr quint64 kNewer = kTag + 0xFFFFFF;

// Lessons of kCourse in the snapshot: a member, a released one, one the user has no role in.
constexpr quint64 kMember = 900001;
constexpr quint64 kReleasedLesson = 900002;
// Its role has identity 0 and it still gets a row from the snapshot, which lets a later answer
// raise the identity of a stored lesson.
constexpr quint64 kNoRole = 900003;
// Announced with its role only: its details are missing.
constexpr quint64 kBareLesson = 900004;
// A joint master lesson of kCourse and its slave lesson in kMasterCourse.
constexpr quint64 kJointMaster = 900005;
constexpr quint64 kJointSlave = 900006;
// Lessons the service knows and the snapshot does not announce.
constexpr quint64 kNewLesson = 900010;
// A slave lesson whose teacher is the user. Relative information about it must not create a row.
constexpr quint64 kNewTaughtSlave = 900011;
// Announced by the snapshot, so its row exists before the lesson list of kMasterCourse is fetched.
constexpr quint64 kMasterLesson = 900020;
// Reaches the store only through the lesson list of kMasterCourse, where the user is master and a
// row is therefore added.
constexpr quint64 kNewMasterLesson = 900021;
// The counterpart in a course the user is not master of: its details get stored but no row is
// added.
constexpr quint64 kBareCourseLesson = 900030;

// Bit 62 alone, that is 2 to the power of 62, written as text like the other 64-bit values in the
// JSON.
const char* const kJointBit = "4611686018427387904";

// Asks the engine each time instead of keeping the pointer, because tests release the engine and
// start another one.
DataStore* store()
{
    return engine()->dataStore();
}

// Waits with the event loop running, up to 10 seconds. A canceled future counts as settled as
// well, so callers check isCanceled() separately.
template <typename T>
bool settles(const QFuture<T>& future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 10000);
}

// Every role carries the tag kTag. An answer tagged kNewer therefore replaces it, while one tagged
// kTag is no newer and changes nothing.
QJsonObject role(int identity, bool released = false)
{
    // Tags go in as strings: a double holds whole numbers exactly only up to 2 to the power of 53,
    // about 9.0e15, and kTag is about 2.85e16.
    return QJsonObject{
        {"identity", identity}, {"identityTimeTag", QString::number(kTag)}, {"released", released}};
}

// Builds a complete lesson that the user takes part in with identity 1, and lets extra override
// single fields. Start times are spread by the last two digits of the id: 900021 starts 21 hours
// after second 1700000000.
QJsonObject lesson(quint64 courseId, quint64 id, const QJsonObject& extra = {})
{
    QJsonObject json{{"schoolId", qint64(kSchool)},
                     {"courseId", qint64(courseId)},
                     {"id", qint64(id)},
                     {"timeTag", QString::number(kTag + id)},
                     {"name", QStringLiteral("Lesson %1").arg(id)},
                     {"teacherUid", 20002},
                     {"startTime", 1700000000 + int(id % 100) * 3600},
                     {"length", 3600},
                     {"role", role(1)}};
    // insert() replaces a value under an existing key, so extra wins over the defaults. The
    // replacement is whole, not merged: an extra role has to bring its tag and released flag
    // along, which role() does.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

// Builds a course whose masterUid and standing agree: both say the user is master, or neither
// does. A caller that overrides one through extra must keep the other in step.
QJsonObject course(quint64 id, bool master, const QJsonObject& extra = {})
{
    QJsonObject json{
        {"schoolId", qint64(kSchool)},
        {"id", qint64(id)},
        {"timeTag", QString::number(kTag + id)},
        {"masterUid", master ? qint64(kUid) : 20002},
        {"status", 1},
        {"type", 1},
        {"name", QStringLiteral("Course %1").arg(id)},
        {"standing", QJsonObject{{"identityTimeTag", QString::number(kTag)}, {"isMaster", master}}}};
    // As in lesson(), a key in extra replaces the default value entirely.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

// What the snapshot leaves missing: a course without name and details, a lesson without details,
// a joint lesson; and lessons the snapshot does not announce.
QJsonObject data()
{
    // Only the second course is incomplete; the other two arrive with name and details, so a gap
    // request for names or courses has exactly one id to ask for.
    const QJsonArray courses{course(kCourse, false), course(kBareCourse, false, {{"snapshotFlags", 2}}),
                             course(kMasterCourse, true)};
    // Each lesson covers one case, and tests count on there being just one of each: one recording,
    // one released lesson, one without details, one joint master and one joint slave. A second of
    // a kind would change the request counts and id lists they expect.
    const QJsonArray lessons{
        lesson(kCourse, kMember, {{"recording", QJsonObject{{"timeTag", QString::number(kTag)}}}}),
        lesson(kCourse, kReleasedLesson, {{"role", role(1, true)}}),
        lesson(kCourse, kNoRole, {{"role", role(0)}}),
        lesson(kCourse, kBareLesson, {{"snapshotFlags", 4}}),
        lesson(kCourse, kJointMaster, {{"classAttribute", kJointBit}}),
        lesson(kMasterCourse, kJointSlave, {{"type", 9}, {"jointMasterId", qint64(kJointMaster)}}),
        lesson(kCourse, kNewLesson, {{"inSnapshot", false}}),
        lesson(kCourse, kNewTaughtSlave,
               {{"type", 9}, {"teacherUid", qint64(kUid)}, {"role", role(3)}, {"inSnapshot", false}}),
        lesson(kMasterCourse, kMasterLesson),
        lesson(kMasterCourse, kNewMasterLesson, {{"inSnapshot", false}}),
        lesson(kBareCourse, kBareCourseLesson, {{"inSnapshot", false}}),
    };
    return QJsonObject{{"uid", qint64(kUid)},
                       {"schools", QJsonArray{QJsonObject{{"id", qint64(kSchool)}}}},
                       {"courses", courses},
                       {"lessons", lessons}};
}

// The data with kMember's recording at timeTag, served from download, and the snapshot time at
// snapshotTime.
QJsonObject withRecording(quint64 timeTag, const QString& download, quint64 snapshotTime)
{
    // Starts from the unchanged data, so kMember's recording and the snapshot time are the only
    // differences between two loads.
    QJsonObject json = data();
    QJsonArray lessons = json.value("lessons").toArray();
    // The array and its objects are copies, so the changed lesson is put back into the array and
    // the array back into the JSON; without both steps the edit would be lost.
    for (int i = 0; i < lessons.size(); ++i) {
        QJsonObject lesson = lessons.at(i).toObject();
        // Lesson ids are small enough for a double to hold exactly, so comparing them as doubles
        // is exact here.
        if (lesson.value("id").toDouble() != double(kMember))
            continue;
        lesson.insert("recording",
                      QJsonObject{{"timeTag", QString::number(timeTag)}, {"download", download}});
        lessons.replace(i, lesson);
    }
    json.insert("lessons", lessons);
    json.insert("snapshotTime", QString::number(snapshotTime));
    return json;
}

// A whole snapshot, however many fragments it takes.
bool syncs()
{
    return EngineTest::syncSnapshot(1000, 10000).completed;
}

// An answer of relative information that carries the user's standing alone: master now.
QSharedPointer<GetCourseRelativeInfoResponse> masterStanding(quint64 courseId)
{
    // The list of lessons stays empty and no course details are filled in. The tag is newer than
    // the stored standing, so the flag is taken over; tests that need an older standing lower the
    // tag afterwards.
    auto answer = QSharedPointer<GetCourseRelativeInfoResponse>::create();
    answer->sid = kSchool;
    answer->courseId = courseId;
    answer->courseFlags = 2;
    answer->courseUser.IdentityTimeTag = kNewer;
    answer->courseUser.IsMaster = 1;
    return answer;
}

// One lesson entry of a relative information answer. The role is always present and tagged newer
// than the stored one; details are filled in only when asked for, and Flags tells the engine which
// of the two cases it has.
GetCourseRelativeInfoResponse::ClassRelativeInfo_s
relativeLesson(quint64 lessonId, bool details, int identity, int released, quint16 type = 1)
{
    GetCourseRelativeInfoResponse::ClassRelativeInfo_s entry;
    entry.Flags = details ? 1 : 0;
    if (details) {
        // Details carry kNewer as well, newer than the stored kTag + id. No teacher is set here,
        // so a test about the teacher sets one on the returned entry.
        entry.ClassInfo.setCID(lessonId);
        entry.ClassInfo.setTimeTag(kNewer);
        entry.ClassInfo.setTypeValue(type);
        entry.ClassInfo.setStatus(1);
        entry.ClassInfo.setStartTime(1700000000);
    }
    // Set in both cases, because without details the lesson is identified by this field alone.
    entry.ClassID = lessonId;
    entry.ClassUser.IdentityTimeTag = kNewer;
    entry.ClassUser.Identity = quint8(identity);
    entry.ClassUser.Released = quint8(released);
    return entry;
}

// Every later commit on the engine's connection that changes a course row fails, as one on a full
// disk does: a deferred foreign key that such a change breaks.
bool failCourseCommitsOfTheEngine()
{
    bool ok = false;
    // Runs on the engine's thread because a database connection belongs to the thread that opened
    // it and the foreign key switch applies per connection. The blocking call keeps ok alive while
    // the lambda writes to it; called from the engine's thread itself it would deadlock.
    QMetaObject::invokeMethod(
        engine(),
        [&ok] {
            const auto db = DataStore::getDatabase();
            ok = StoreTest::run(db, "PRAGMA foreign_keys=ON") &&
                 StoreTest::run(db, "create table Parent(id INTEGER PRIMARY KEY)") &&
                 StoreTest::run(db, "create table Child(pid INTEGER REFERENCES Parent(id) DEFERRABLE "
                                    "INITIALLY DEFERRED)");
            // Parent stays empty, so the 7 that each trigger puts into Child refers to nothing. As
            // the key is deferred, the change to the course row itself succeeds and the error
            // comes up at the commit, which is the step under test.
            for (const char* verb : {"INSERT", "UPDATE"}) {
                ok = ok &&
                     StoreTest::run(db, QStringLiteral("create trigger break_%1 AFTER %1 ON SnapshotCourse "
                                                       "BEGIN insert into Child(pid) values(7); END;")
                                            .arg(QLatin1String(verb)));
            }
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

// Index of the first line with this beginning, or -1 when there is none. Comparing two indexes
// tells which of two events was logged first.
int lineIndex(const QStringList& lines, const QString& start)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(start))
            return i;
    }
    return -1;
}

} // namespace

// Each test slot runs between init() and cleanup(), once per row of its _data slot if it has one.
// No state passes from one row to the next, so rows may be added or reordered freely.
class tst_FollowUps : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void gapRequests_data();
    void gapRequests();
    void snapshotCompletesOnceItsGapsAreFilled();
    void changedRecordingsOfALaterSnapshotAreFetched();
    void recordingsOfAnUnfinishedSnapshotAreFetchedAtTheNextStart_data();
    void recordingsOfAnUnfinishedSnapshotAreFetchedAtTheNextStart();
    void canceledFollowUpTakesTheSnapshotTimeBack_data();
    void canceledFollowUpTakesTheSnapshotTimeBack();
    void jointLessonsWaitForTheirOwnAnswers();
    void jointLessonRequestsEndWithoutTheirAnswers_data();
    void jointLessonRequestsEndWithoutTheirAnswers();
    void snapshotWhoseJointAnswerIsLostEnds_data();
    void snapshotWhoseJointAnswerIsLostEnds();

    void relativeInfoLessons_data();
    void relativeInfoLessons();
    void relativeInfoOfAnUnknownCourse();
    void masterFlagChangeFetchesTheCourseLessons();
    void relativeInfoAnnouncesOnlyWhatItCommitted_data();
    void relativeInfoAnnouncesOnlyWhatItCommitted();
    void courseInfoPushFetchesTheRelativeInfo();
    void courseLessonList_data();
    void courseLessonList();
    void followUpRequestsRefuseWrongIds();

private:
    // Brings the engine to a known state: initialized, by default with one snapshot complete, and
    // with an empty record of requests, so that counts taken afterwards concern only the test's
    // own actions.
    void startEngine(bool sync = true);

    // Declared in the order of creation, so that even without cleanup() the service would go
    // first, then the core, and the folder with the database last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<SimulatedService> m_service;
};

// The store's folder is replaced before anything can open a database in it. The engine is not
// started here, because some tests install faults or settings first.
void tst_FollowUps::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    m_core->setMyUid(kUid);
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
    // Tests that need another state of the service load other JSON later; this is the first state
    // each of them sees.
    QVERIFY(m_service->loadJson(data()));
}

// Tears down in the order of use: the engine goes first, while the service, the core and the
// folder it works with still exist.
void tst_FollowUps::cleanup()
{
    CourseEngine::release();
    m_service.reset();
    m_core.reset();
    m_dir.reset();
}

void tst_FollowUps::startEngine(bool sync)
{
    // The drain lets the work that init() leaves to the engine's thread finish before a snapshot
    // is asked for or the store is read.
    engine()->init(kUid);
    drainEngineThread();
    if (sync)
        QVERIFY(syncs());
    m_service->clearSentRequests();
}

// Four kinds times four situations give 16 rows. The connection state is crossed with the gap
// because a broken connection must matter only when there is something to ask for.
void tst_FollowUps::gapRequests_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("gap");
    QTest::addColumn<bool>("brokenDown");

    for (const char* kind : {"names", "lessons", "courses", "recordings"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, none missing").arg(kind))) << kind << false << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, none missing, connection down").arg(kind)))
            << kind << false << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, missing").arg(kind))) << kind << true << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, missing, connection down").arg(kind)))
            << kind << true << true;
    }
}

void tst_FollowUps::gapRequests()
{
    QFETCH(QString, kind);
    QFETCH(bool, gap);
    QFETCH(bool, brokenDown);
    // Without a snapshot nothing is missing.
    startEngine(gap);
    const auto db = DataStore::getDatabase();
    // With a snapshot, its own follow-ups have already filled the gaps, so they are opened again
    // by hand: one course without name and details, one lesson without details. Without a snapshot
    // there are no rows and these updates change nothing.
    QVERIFY(StoreTest::run(
        db, "update SnapshotCourse set CourseName=null, InfoTimeTag=null where CourseID=7002"));
    QVERIFY(StoreTest::run(db, "update SnapshotClass set InfoTimeTag=null where ClassID=900004"));
    // A recording counts as missing when its tag is null, not when it is 0. Setting all to 0 and
    // then one to null leaves exactly kNoRole to be asked for.
    QVERIFY(StoreTest::run(db, "update SnapshotClass set VodTimeTag=0"));
    QVERIFY(StoreTest::run(db, "update SnapshotClass set VodTimeTag=null where ClassID=900003"));
    // Set only now, since the snapshot above needs a working connection.
    m_core->setBreakdown(brokenDown);

    LogRecorder log;
    const QFuture<void> filled = CourseEngineTestAccess::gap(engine(), kind);
    // Sums all four kinds of batch request, so a total of 1 also shows that filling one gap did
    // not set off a request for another.
    const auto sentCount = [this] {
        int sent = 0;
        for (const char* name :
             {"GetBatchCourseName", "GetBatchRedidOrfo", "GetBatchCourseInfo", "GetClassVODList"})
            sent += m_service->sentCount(QString::fromLatin1(name));
        return sent;
    };
    // Read without waiting: when nothing is missing or the connection is down, the future must be
    // finished as soon as the call returns.
    const int sent = sentCount();
    // Nothing missing is success, not cancellation, and that holds with the connection down too.
    if (!gap) {
        QVERIFY(filled.isFinished() && !filled.isCanceled());
        QCOMPARE(sent, 0);
        return;
    }
    // With a gap open the same broken connection cancels the future at once, so a caller can tell
    // an unfilled gap from one that never existed.
    if (brokenDown) {
        QVERIFY(filled.isFinished() && filled.isCanceled());
        QVERIFY(log.warned(QStringLiteral("future canceled because of breakdown")));
        QCOMPARE(sent, 0);
        return;
    }
    // Here the request really goes out, so its answer has to be waited for.
    QVERIFY(settles(filled));
    QVERIFY(!filled.isCanceled());
    QCOMPARE(sentCount(), 1);
    // The batch is given exactly what is missing.
    if (kind == "names") {
        QCOMPARE(m_service->sentRequestsOf<GetBatchCourseName::Request>().front()->courseIds,
                 std::vector<quint64>{kBareCourse});
    } else if (kind == "lessons") {
        const auto request = m_service->sentRequestsOf<GetBatchRedidOrfo::Request>().front();
        QCOMPARE(int(request->courses.size()), 1);
        QCOMPARE(request->courses.front().lessonIds, std::vector<quint64>{kBareLesson});
        QVERIFY(store()->getLessonInfo(kBareLesson, false));
    } else if (kind == "courses") {
        QCOMPARE(m_service->sentRequestsOf<GetBatchCourseInfo::Request>().front()->courseIds,
                 std::vector<quint64>{kBareCourse});
    } else {
        const auto request = m_service->sentRequestsOf<GetClassVODList::Request>().front();
        QCOMPARE(request->courseId, kCourse);
        QCOMPARE(request->lessonIds, std::vector<quint64>{kNoRole});
    }
}

void tst_FollowUps::snapshotCompletesOnceItsGapsAreFilled()
{
    engine()->init(kUid);
    // What the store holds when the snapshot says it is complete.
    QStringList atCompletion;
    // Context object of the connection: the lambda is disconnected when this goes out of scope,
    // before the list it writes to.
    QObject receiver;
    // The direct connection runs the lambda at the moment of emission, on the emitting thread. A
    // queued one would read the store later and could find gaps filled after the signal.
    connect(
        engine(), &CourseEngine::signalSnapshotCompleted, &receiver,
        [&] {
            atCompletion
                << row("select CourseName, InfoTimeTag is not null from SnapshotCourse where CourseID=7002")
                << row("select CourseName from CourseInfo where CourseID=7002")
                << row("select ClassName from RedidOrfo where ClassID=900004")
                << row("select InfoTimeTag is not null from SnapshotClass where ClassID=900004");
        },
        Qt::DirectConnection);
    QVERIFY(syncs());
    // Four rows, not eight, also shows that the signal came just once. Each names what a follow-up
    // had to fetch: the course name and details, then the lesson details and the tag that marks
    // them as present.
    QCOMPARE(atCompletion, (QStringList{"Course 7002,1", "Course 7002", "Lesson 900004", "1"}));
    QVERIFY(engine()->isCourseSnapshotCompleted());

    // The joint lessons were asked for, each once, and nothing waits for them.
    const auto slaves = m_service->sentRequestsOf<JointClass::GetSlaveClassListRequest>();
    const auto masters = m_service->sentRequestsOf<JointClass::GetMasterClassRequest>();
    // The master lesson leads to a question for its slaves and the slave lesson to one for its
    // master, so each of the two requests names the other end of the pair.
    QCOMPARE(int(slaves.size()), 1);
    QCOMPARE(slaves.front()->lessonId, kJointMaster);
    QCOMPARE(int(masters.size()), 1);
    QCOMPARE(masters.front()->lessonId, kJointSlave);
    QCOMPARE(CourseEngineTestAccess::jointListeners(engine()), std::size_t(0));
    // The first snapshot announces no recording as changed.
    QCOMPARE(m_service->sentCount(QStringLiteral("GetClassVODList")), 0);
}

void tst_FollowUps::changedRecordingsOfALaterSnapshotAreFetched()
{
    startEngine();
    QVERIFY(!store()->getLessonVod(kMember));
    QJsonObject later = data();
    // One minute later: 60 seconds moved above the low 24 bits. Everything else is the same data,
    // including the recording's tag.
    later.insert("snapshotTime", QString::number(m_service->data().snapshotTime + (quint64(60) << 24)));
    QVERIFY(m_service->loadJson(later));
    // The recording was announced by the first snapshot without being fetched; from the second
    // snapshot on, an announced recording is asked for.
    QVERIFY(syncs());
    const auto sent = m_service->sentRequestsOf<GetClassVODList::Request>();
    QCOMPARE(int(sent.size()), 1);
    QCOMPARE(sent.front()->lessonIds, std::vector<quint64>{kMember});
    QCOMPARE(store()->getLessonVod(kMember)->timeTag, kTag);
}

void tst_FollowUps::recordingsOfAnUnfinishedSnapshotAreFetchedAtTheNextStart_data()
{
    // How the changed recording's answer was lost: never answered before the engine went, or a
    // kill, whose state is written here; and whether the next snapshot announces it again.
    QTest::addColumn<bool>("killed");
    QTest::addColumn<bool>("announcedAgain");
    QTest::newRow("answer lost, engine released") << false << false;
    QTest::newRow("answer lost, engine released, announced again") << false << true;
    QTest::newRow("killed, the state it leaves written") << true << false;
}

// Leaves the store in a state where the lesson row knows a newer recording than the one stored,
// then checks that a new engine notices the difference by itself. If only fresh announcements
// counted, the old recording would be served for good.
void tst_FollowUps::recordingsOfAnUnfinishedSnapshotAreFetchedAtTheNextStart()
{
    QFETCH(bool, killed);
    QFETCH(bool, announcedAgain);
    constexpr quint64 minute = quint64(60) << 24;
    // Raised by a minute for each snapshot loaded. With S as the first time, the old recording
    // comes at S + 1 minute, the changed one at S + 2 and a repeated announcement at S + 3.
    quint64 snapshotTime = m_service->data().snapshotTime;
    startEngine();
    // A later snapshot stores the recording.
    QVERIFY(m_service->loadJson(withRecording(kTag, "https://old", snapshotTime += minute)));
    QVERIFY(syncs());
    QCOMPARE(store()->getLessonVod(kMember)->timeTag, kTag);

    // The recording changes; the snapshot that announces it is stored, its recording never.
    QVERIFY(m_service->loadJson(withRecording(kNewer, "https://new", snapshotTime += minute)));
    if (killed) {
        // Writes the row's new recording tag and the snapshot time S + 2 directly, and leaves the
        // stored recording at kTag. Together that is a snapshot recorded as done whose fetch never
        // happened.
        const auto db = DataStore::getDatabase();
        QVERIFY(StoreTest::run(db, QStringLiteral("update SnapshotClass set VodTimeTag=%1 where ClassID=%2")
                                       .arg(kNewer)
                                       .arg(kMember)));
        QVERIFY(
            StoreTest::run(db, QStringLiteral("update CourseSnaptime set LastSnap=%1").arg(snapshotTime)));
    } else {
        // The request goes out and is counted but gets no answer, so the follow-ups are still
        // running when the engine is released.
        m_service->setDropped(QStringLiteral("GetClassVODList"));
        // The snapshot before this one already asked for the old recording; without clearing, the
        // wait below would be met by that request.
        m_service->clearSentRequests();
        engine()->request();
        QTRY_COMPARE_WITH_TIMEOUT(m_service->sentCount(QStringLiteral("GetClassVODList")), 1, 10000);
        QVERIFY(engine()->snapshotFollowUpsRunning());
    }
    CourseEngine::release();
    // Must come after the release, so that the old engine cannot still get its answer, and before
    // the next start, whose request has to be answered.
    m_service->clearFaults();
    if (announcedAgain)
        QVERIFY(m_service->loadJson(withRecording(kNewer, "https://new", snapshotTime += minute)));

    // The next start finds the snapshot done and the old recording stored.
    QueuedSignalSpy vodChanged(engine(), &CourseEngine::signalLessonVodChanged);
    engine()->init(kUid);
    drainEngineThread();
    // Releasing the engine does not take the snapshot time back, unlike a canceled follow-up. The
    // store holds S + 2 in every row; when the change is announced again the variable has moved on
    // to S + 3, hence the subtraction.
    QCOMPARE(store()->getSnapTime(), announcedAgain ? snapshotTime - minute : snapshotTime);
    QCOMPARE(store()->getLessonVod(kMember)->timeTag, kTag);
    m_service->clearSentRequests();
    QVERIFY(syncs());

    // Asked for once, stored, served and announced.
    const auto sent = m_service->sentRequestsOf<GetClassVODList::Request>();
    // One request even when the snapshot announces the recording again: the leftover from the last
    // run and the new announcement must not each cause a fetch.
    QCOMPARE(int(sent.size()), 1);
    QCOMPARE(sent.front()->courseId, kCourse);
    QCOMPARE(sent.front()->lessonIds, std::vector<quint64>{kMember});
    QCOMPARE(store()->getLessonVod(kMember)->timeTag, kNewer);
    const QFuture<QSharedPointer<LessonVod>> served = engine()->requestLessonVod(kSchool, kCourse, kMember);
    QVERIFY(settles(served));
    QVERIFY(!served.isCanceled() && served.result());
    // The client's own request must now yield the new recording too, not only the store.
    QCOMPARE(served.result()->timeTag, kNewer);
    QCOMPARE(served.result()->download, QStringLiteral("https://new"));
    QTRY_COMPARE(vodChanged.count(), 1);
    QCOMPARE(vodChanged.first(), (QVariantList{kSchool, kCourse, kMember}));
}

void tst_FollowUps::canceledFollowUpTakesTheSnapshotTimeBack_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("refused course details") << "code";
    QTest::newRow("connection lost") << "loss";
}

// A follow-up fails by a refused answer or by a lost connection. Either way the snapshot must not
// count as done, and its time returns to what it was, because the next request asks only for what
// came after the stored time.
void tst_FollowUps::canceledFollowUpTakesTheSnapshotTimeBack()
{
    QFETCH(QString, fault);
    engine()->init(kUid);
    drainEngineThread();
    // The refusal is an answer and ends the follow-up by itself; in the other case the answer
    // stays out until the connection is dropped below.
    if (fault == "code")
        m_service->setResponseCode(QStringLiteral("GetBatchCourseInfo"), 0x66);
    else
        m_service->setDropped(QStringLiteral("GetBatchCourseInfo"));
    QueuedSignalSpy completed(engine(), &CourseEngine::signalSnapshotCompleted);
    QueuedSignalSpy received(engine(), &CourseEngine::signalSnapshotReceived);
    LogRecorder log;
    engine()->request();
    // Waits for every fragment of a snapshot from time 0. The failure then clearly concerns the
    // follow-ups and not a snapshot that was cut short.
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), int(m_service->data().snapshotMessages(0).size()), 10000);
    if (fault == "loss") {
        // The request has to be on its way before the connection goes, otherwise it would be
        // refused up front and not lost.
        QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetBatchCourseInfo")), 1);
        m_service->dropConnection();
    }
    // The drain after this wait lets the engine's thread finish its work, so that a completion
    // signal would have been seen before its count is compared with 0.
    QTRY_VERIFY_WITH_TIMEOUT(!engine()->snapshotFollowUpsRunning(), 10000);
    drainEngineThread();
    QCOMPARE(completed.count(), 0);
    QVERIFY(!engine()->isCourseSnapshotCompleted());
    QCOMPARE(store()->getSnapTime(), quint64(0));
    QVERIFY(log.warned(QStringLiteral("snapshot follow-ups canceled, snapshot time taken back to 0")));

    // The next snapshot asks from the start again and completes.
    m_service->clearFaults();
    m_service->restoreConnection();
    QVERIFY(syncs());
    // Had the time stayed, this request would carry it and the service would leave out what the
    // failed follow-up was about.
    QCOMPARE(m_service->sentRequestsOf<GetDataSnapshotNew::Request>().back()->lastSnapTime, quint64(0));
    QCOMPARE(store()->getSnapTime(), m_service->data().snapshotTime);
}

void tst_FollowUps::jointLessonsWaitForTheirOwnAnswers()
{
    startEngine();
    CourseEngineImpl* e = engine();
    // With no lessons to ask about, the future is finished at once and no request is sent.
    QVERIFY(CourseEngineTestAccess::jointLessons(e, {}, {}).isFinished());
    QCOMPARE(m_service->sentRequests().size(), 0);

    m_service->setHoldAnswers(true);
    const Triple both{kSchool, kCourse, kJointMaster};
    // The same lesson is in both lists, so one request of each kind goes out, with a listener for
    // each. The future ends only when both are answered.
    const QFuture<void> joint = CourseEngineTestAccess::jointLessons(e, {both}, {both});
    QTRY_COMPARE(m_service->heldCount(), 2);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetSlaveClassList")), 1);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetMasterClass")), 1);
    QCOMPARE(CourseEngineTestAccess::jointListeners(e), std::size_t(2));

    // Answers of the wrong kind, or to another request, are not theirs.
    const quint32 slaveSequence =
        m_service->sentRequestsOf<JointClass::GetSlaveClassListRequest>().front()->GetSequence();
    // The right sequence number in an answer of the other kind: matching by number alone would end
    // the slave request too early.
    auto wrongKind = std::make_shared<JointClass>();
    wrongKind->responseType = JointClass::MasterClass;
    wrongKind->masterClassResponse->SetSequence(slaveSequence);
    // The right kind with a number 1000 higher, which belongs to no request here: matching by kind
    // alone would take it.
    auto wrongSequence = std::make_shared<JointClass>();
    wrongSequence->responseType = JointClass::SlaveClassList;
    wrongSequence->slaveClassListResponse->SetSequence(slaveSequence + 1000);
    ServerProxy::deliverClientMessage(wrongKind);
    ServerProxy::deliverClientMessage(wrongSequence);
    drainEngineThread();
    QVERIFY(!joint.isFinished());
    QCOMPARE(CourseEngineTestAccess::jointListeners(e), std::size_t(2));

    m_service->releaseHeld();
    QVERIFY(settles(joint));
    QVERIFY(!joint.isCanceled());
    // Waited for separately, as the future may be finished a moment before the last listener is
    // gone.
    QTRY_COMPARE(CourseEngineTestAccess::jointListeners(e), std::size_t(0));
}

void tst_FollowUps::jointLessonRequestsEndWithoutTheirAnswers_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("connection lost") << "connection lost";
    QTest::newRow("release") << "release";
    QTest::newRow("no transport") << "no transport";
}

// Whoever waits for joint lessons must get an end, and it must be a cancellation, since nothing
// was learned. Three ways of never getting an answer are covered.
void tst_FollowUps::jointLessonRequestsEndWithoutTheirAnswers()
{
    QFETCH(QString, end);
    startEngine();
    CourseEngineImpl* e = engine();
    m_service->setHoldAnswers(true);
    // Removed before the call, so the requests cannot be sent at all and there is nothing held to
    // wait for.
    if (end == "no transport")
        ServerProxy::setTransport(nullptr);
    const Triple both{kSchool, kCourse, kJointMaster};
    const QFuture<void> joint = CourseEngineTestAccess::jointLessons(e, {both}, {both});
    if (end == "connection lost") {
        // Both requests must be open when the connection goes; dropped earlier, the test would
        // cover a refused request instead.
        QTRY_COMPARE(m_service->heldCount(), 2);
        m_service->dropConnection();
    } else if (end == "release") {
        QTRY_COMPARE(m_service->heldCount(), 2);
        CourseEngine::release();
    }
    QVERIFY(settles(joint));
    QVERIFY(joint.isCanceled());
    // After the release the pointer e no longer refers to a running engine, so the listeners are
    // looked at only in the other two cases.
    if (end != "release")
        QTRY_COMPARE(CourseEngineTestAccess::jointListeners(e), std::size_t(0));
}

void tst_FollowUps::snapshotWhoseJointAnswerIsLostEnds_data()
{
    QTest::addColumn<bool>("timeLimit");
    QTest::newRow("connection lost") << false;
    QTest::newRow("time limit") << true;
}

// A slave list that never comes must not keep the snapshot's follow-ups running forever. Either
// the lost connection or the time limit has to end them.
void tst_FollowUps::snapshotWhoseJointAnswerIsLostEnds()
{
    QFETCH(bool, timeLimit);
    // The joint lesson's slave list is never answered.
    m_service->setAnswerer(QStringLiteral("GetSlaveClassList"),
                           [](const SimulatedService::SentRequest&, const SimulatedData&) {
                               return std::vector<SimulatedService::AnswerPart>();
                           });
    // Read when the engine is made.
    if (timeLimit)
        OrvSettings::instance(QString())->setSetting(QStringLiteral("CourseRequestTimeLimit"), 500);
    // This call to engine() is the first in the test and makes the engine, so the time limit must
    // already be set above it.
    QueuedSignalSpy completed(engine(), &CourseEngine::signalSnapshotCompleted);
    startEngine(false);
    engine()->request();
    QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetSlaveClassList")), 1);
    QVERIFY(engine()->snapshotFollowUpsRunning());
    // The snapshot time is stored while follow-ups are still open, which is why a failure has to
    // take it back.
    QVERIFY(store()->getSnapTime() != 0);

    if (!timeLimit)
        m_service->dropConnection();
    // It ends as a snapshot whose follow-up failed: not completed, its time taken back.
    QTRY_VERIFY(!engine()->snapshotFollowUpsRunning());
    // Checked directly after the follow-ups end: the listeners must already be gone by then.
    QCOMPARE(CourseEngineTestAccess::jointListeners(engine()), std::size_t(0));
    QCOMPARE(store()->getSnapTime(), quint64(0));
    drainEngineThread();
    QCOMPARE(completed.count(), 0);
}

// Each row sends one lesson entry and names the expected reaction. The reaction follows from
// comparing the entry with the stored row, so the choice of lesson fixes the starting state:
// kMember unreleased, kReleasedLesson released, kNoRole with identity 0, the new ones without a
// row.
void tst_FollowUps::relativeInfoLessons_data()
{
    QTest::addColumn<quint64>("lessonId");
    QTest::addColumn<bool>("details");
    QTest::addColumn<int>("identity");
    QTest::addColumn<int>("released");
    QTest::addColumn<int>("type");
    // "added", "removed", "role updated" or "none"; and whether the lesson has a row afterwards.
    QTest::addColumn<QString>("reaction");
    QTest::addColumn<bool>("stored");

    QTest::newRow("new, with details") << kNewLesson << true << 1 << 0 << 1 << "added" << true;
    // A role alone is not enough to add an unknown lesson; without details no row is made.
    QTest::newRow("new, without details") << kNewLesson << false << 1 << 0 << 1 << "none" << false;
    // Removal is a matter of the released flag: the row stays and holds released = 1, which lets a
    // later answer bring the lesson back.
    QTest::newRow("released 0 to 1") << kMember << true << 1 << 1 << 1 << "removed" << true;
    QTest::newRow("released 1 to 0") << kReleasedLesson << true << 1 << 0 << 1 << "added" << true;
    QTest::newRow("identity 0 to 3") << kNoRole << true << 3 << 0 << 1 << "role updated" << true;
    // For a lesson that has a row, the role is updated even without details, unlike for a new
    // lesson.
    QTest::newRow("identity 0 to 3, without details")
        << kNoRole << false << 3 << 0 << 1 << "role updated" << true;
    QTest::newRow("unchanged") << kMember << false << 1 << 0 << 1 << "none" << true;
    // Identity 3 together with type 9 on a lesson without a row: nothing is stored or announced.
    QTest::newRow("joint slave taught, new") << kNewTaughtSlave << true << 3 << 0 << 9 << "none" << false;
}

void tst_FollowUps::relativeInfoLessons()
{
    QFETCH(quint64, lessonId);
    QFETCH(bool, details);
    QFETCH(int, identity);
    QFETCH(int, released);
    QFETCH(int, type);
    QFETCH(QString, reaction);
    QFETCH(bool, stored);
    startEngine();
    QueuedSignalSpy lessonAdded(engine(), &CourseEngine::signalLessonAdded);

    auto answer = QSharedPointer<GetCourseRelativeInfoResponse>::create();
    answer->sid = kSchool;
    answer->courseId = kCourse;
    answer->classRelativeInfoList.push_back(
        relativeLesson(lessonId, details, identity, released, quint16(type)));
    LogRecorder log;
    // Hands the answer straight to the engine's handler, without a request, so the entry is
    // exactly the one built above.
    QVERIFY(invokeHandler(CourseEngineTestAccess::responseGetCourseRelativeInfo, answer));
    drainEngineThread();

    const QSharedPointer<SnapshotLesson> snap =
        store()->getSnapshotLesson(lessonId, DataStore::getDatabase());
    QCOMPARE(bool(snap), stored);
    // Where nothing was to happen, the entry's values are not compared; the row's presence is all
    // that is checked.
    if (stored && reaction != "none") {
        QCOMPARE(snap->identity, identity);
        QCOMPARE(snap->released, released != 0);
    }
    const QStringList lines = log.lines();
    // A commit is expected in every row, also where nothing is announced, and it serves as the
    // mark that the announcements must follow.
    const int commit = lineIndex(lines, QStringLiteral("Commit Transaction"));
    const int add = lineIndex(lines, QStringLiteral("onLessonAdd"));
    const int remove = lineIndex(lines, QStringLiteral("onLessonRemove"));
    QVERIFY(commit >= 0);
    QCOMPARE(add >= 0, reaction == "added");
    QCOMPARE(remove >= 0, reaction == "removed");
    // Announced only once the rows are in.
    QVERIFY(add < 0 || add > commit);
    QVERIFY(remove < 0 || remove > commit);
    if (add >= 0)
        QCOMPARE(lines.at(add),
                 QStringLiteral("onLessonAdd %1 %2 %3").arg(kSchool).arg(kCourse).arg(lessonId));
    // Both reactions announce the lesson to the client.
    QCOMPARE(lessonAdded.count(), reaction == "role updated" || reaction == "added" ? 1 : 0);
}

// A standing for a course the store has never seen still makes a row, with school and master flag.
// Its details tag is 0, so the course counts as one without details, and no details row is
// written.
void tst_FollowUps::relativeInfoOfAnUnknownCourse()
{
    startEngine();
    constexpr quint64 unknown = 7099;
    LogRecorder log;
    QVERIFY(invokeHandler(CourseEngineTestAccess::responseGetCourseRelativeInfo, masterStanding(unknown)));
    QVERIFY(log.warned(QStringLiteral("data not complete, Id: %1 %2").arg(kSchool).arg(unknown)));
    // Without details to store, nothing is refused for want of ids.
    QVERIFY(m_core->diagnosticReports().isEmpty());
    const QSharedPointer<SnapshotCourse> course =
        store()->getSnapshotCourse(unknown, DataStore::getDatabase());
    QVERIFY(course);
    QCOMPARE(course->schoolId, kSchool);
    QVERIFY(course->isMaster);
    QCOMPARE(course->infoTimeTag, quint64(0));
    QCOMPARE(row("select count(*) from CourseInfo where CourseID=7099"), QStringLiteral("0"));
}

void tst_FollowUps::masterFlagChangeFetchesTheCourseLessons()
{
    startEngine();
    // The details are stored, so the flag is compared.
    const QFuture<QSharedPointer<CourseInfo>> details = engine()->requestCourseInfo(kSchool, kCourse, true);
    QVERIFY(settles(details));
    QueuedSignalSpy masterChanged(engine(), &CourseEngine::signalCourseMasterChanged);
    m_service->clearSentRequests();

    // The course starts with the user not being master, tagged kTag; the answer says master,
    // tagged kNewer, so the flag changes. A new master may see lessons that were not announced
    // before, hence the request for the whole list.
    QVERIFY(invokeHandler(CourseEngineTestAccess::responseGetCourseRelativeInfo, masterStanding(kCourse)));
    QTRY_COMPARE(masterChanged.count(), 1);
    QCOMPARE(masterChanged.first(), (QVariantList{kSchool, kCourse}));
    QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetCourseClassList")), 1);
    QVERIFY(store()->getSnapshotCourse(kCourse, DataStore::getDatabase())->isMaster);
}

void tst_FollowUps::relativeInfoAnnouncesOnlyWhatItCommitted_data()
{
    QTest::addColumn<bool>("commitFails");
    QTest::addColumn<quint64>("standingTag");
    QTest::addColumn<quint64>("detailsTag");
    QTest::addColumn<bool>("masterAnnounced");
    QTest::addColumn<bool>("teacherAnnounced");

    // Newer details than the stored kTag + 900001 and a newer standing than the stored kTag: both
    // changes count.
    QTest::newRow("committed") << false << kNewer << kNewer << true << true;
    // Same answer, but nothing reaches the database, so neither signal may be sent.
    QTest::newRow("commit failed") << true << kNewer << kNewer << false << false;
    // Older details name another teacher too, an older standing another master: no change.
    QTest::newRow("older details") << false << kNewer << kTag << true << false;
    QTest::newRow("standing as old as the stored one") << false << kTag << kNewer << false << true;
}

// The standing and the details are judged apart, each by its own tag: with detailsTag = kTag the
// stored kTag + 900001 is newer and the teacher stays, while the master flag in the same answer
// still changes.
void tst_FollowUps::relativeInfoAnnouncesOnlyWhatItCommitted()
{
    QFETCH(bool, commitFails);
    QFETCH(quint64, standingTag);
    QFETCH(quint64, detailsTag);
    QFETCH(bool, masterAnnounced);
    QFETCH(bool, teacherAnnounced);
    startEngine();
    // Stored details, so that the master flag and the teacher are compared.
    QVERIFY(settles(engine()->requestCourseInfo(kSchool, kCourse, true)));
    QVERIFY(settles(engine()->requestLessonInfo(kSchool, kCourse, kMember)));
    QVERIFY(store()->getLessonInfo(kMember, true));
    if (commitFails)
        QVERIFY(failCourseCommitsOfTheEngine());

    QueuedSignalSpy masterChanged(engine(), &CourseEngine::signalCourseMasterChanged);
    QueuedSignalSpy teacherChanged(engine(), &CourseEngine::signalLessonTeacherChanged);
    // Receivers on the engine's thread, connected direct as the engine's own are, read only what
    // is committed.
    QAtomicInt readInsideTheTransaction = 0;
    // Runs on the engine's thread, so it looks at the connection the engine commits on. The
    // counter is atomic because the test thread reads it.
    const auto noteTransaction = [&readInsideTheTransaction] {
        if (DataStore::getDatabase()->inTransaction())
            readInsideTheTransaction.ref();
    };
    QObject receiver;
    receiver.moveToThread(engine()->thread());
    connect(engine(), &CourseEngine::signalCourseMasterChanged, &receiver, noteTransaction,
            Qt::DirectConnection);
    connect(engine(), &CourseEngine::signalLessonTeacherChanged, &receiver, noteTransaction,
            Qt::DirectConnection);

    const QSharedPointer<GetCourseRelativeInfoResponse> answer = masterStanding(kCourse);
    answer->courseUser.IdentityTimeTag = standingTag;
    GetCourseRelativeInfoResponse::ClassRelativeInfo_s entry = relativeLesson(kMember, true, 1, 0);
    // The teacher 30003 differs from the stored 20002, so the tag alone decides whether the change
    // is taken over.
    entry.ClassInfo.setTimeTag(detailsTag);
    entry.ClassInfo.setTeacherUID(30003);
    answer->classRelativeInfoList = {entry};
    // The handler reports the failed commit to its caller instead of claiming success.
    QCOMPARE(invokeHandler(CourseEngineTestAccess::responseGetCourseRelativeInfo, answer), !commitFails);
    drainEngineThread();

    QCOMPARE(masterChanged.count(), masterAnnounced ? 1 : 0);
    QCOMPARE(teacherChanged.count(), teacherAnnounced ? 1 : 0);
    QCOMPARE(readInsideTheTransaction.loadAcquire(), 0);
    // Reads the row as well as the signal: after a failed commit the stored flag must still be
    // false, not only unannounced.
    QCOMPARE(store()->getSnapshotCourse(kCourse, DataStore::getDatabase())->isMaster, masterAnnounced);
    // The new master's lessons are asked for only about a course whose standing is stored.
    QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetCourseClassList")), masterAnnounced ? 1 : 0);
}

void tst_FollowUps::courseInfoPushFetchesTheRelativeInfo()
{
    startEngine();
    QVERIFY(!store()->getSnapshotLesson(kNewLesson, DataStore::getDatabase()));
    // Only a notice that the course changed; the engine has to ask for the content itself.
    QVERIFY(m_service->pushCourseInfoChangedInform(kSchool, kCourse));
    QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetCourseRelativeInfo")), 1);
    // Asks only for roles from the newest stored tag on, which is kTag because all roles in the
    // data carry it.
    QCOMPARE(m_service->sentRequestsOf<GetCourseRelativeInfo::Request>().front()->minIdentityTimeTag, kTag);
    QTRY_VERIFY(store()->getSnapshotLesson(kNewLesson, DataStore::getDatabase()));
    QCOMPARE(store()->getLessonInfo(kNewLesson, true)->className, QStringLiteral("Lesson 900010"));
    // The taught slave side of a joint lesson is not the user's.
    QVERIFY(!store()->getSnapshotLesson(kNewTaughtSlave, DataStore::getDatabase()));
}

void tst_FollowUps::courseLessonList_data()
{
    QTest::addColumn<quint64>("courseId");
    QTest::addColumn<bool>("master");
    QTest::newRow("a course the user is master of") << kMasterCourse << true;
    QTest::newRow("another course") << kBareCourse << false;
}

// Fetches the whole lesson list of one course. The details are of use to anybody, while a row
// makes a lesson one of the user's, and through this list only a master gains rows.
void tst_FollowUps::courseLessonList()
{
    QFETCH(quint64, courseId);
    QFETCH(bool, master);
    startEngine();
    QueuedSignalSpy changed(engine(), &CourseEngine::signalLessonsInfoChanged);
    const QFuture<void> lessons = CourseEngineTestAccess::courseLessons(engine(), kSchool, courseId);
    QVERIFY(settles(lessons));
    QVERIFY(!lessons.isCanceled());
    drainEngineThread();

    const auto db = DataStore::getDatabase();
    const quint64 newLesson = master ? kNewMasterLesson : kBareCourseLesson;
    // The details are stored either way; the rows only for the master.
    QVERIFY(store()->getLessonInfo(newLesson, false));
    QCOMPARE(bool(store()->getSnapshotLesson(newLesson, db)), master);
    if (!master) {
        QCOMPARE(changed.count(), 0);
        return;
    }
    const QSharedPointer<SnapshotLesson> added = store()->getSnapshotLesson(newLesson, db);
    // The list gives no role, so a lesson added through it has identity 0. Its details tag is kTag
    // + 900021, the one the service sent, which marks the details as present.
    QCOMPARE(added->identity, 0);
    QCOMPARE(added->infoTimeTag, kTag + newLesson);
    // The lessons already there, announced at the store's commit for their new details; their
    // rows are as new as the answer, so the answer itself announces none.
    QTRY_COMPARE(changed.count(), 1);
    const Lessons expected{{kSchool, kMasterCourse, kJointSlave}, {kSchool, kMasterCourse, kMasterLesson}};
    // The order within the announcement is not fixed, so it is sorted before the comparison;
    // expected is already in order, 900006 before 900020. The newly added lesson must not be among
    // them.
    for (const QVariantList& signal : qAsConst(changed)) {
        Lessons announced = signal.at(0).value<Lessons>();
        std::sort(announced.begin(), announced.end());
        QCOMPARE(announced, expected);
    }
}

// Requests that cannot succeed are canceled on return, with a warning and without sending
// anything. Zero is not a valid id, and each of the two calls has one zero, for the school and for
// the course.
void tst_FollowUps::followUpRequestsRefuseWrongIds()
{
    startEngine();
    LogRecorder log;
    QVERIFY(engine()->requestCourseRelativeInfo(0, kCourse).isCanceled());
    QVERIFY(CourseEngineTestAccess::courseLessons(engine(), kSchool, 0).isCanceled());
    // Exactly one warning for each of the two calls.
    QCOMPARE(log.lines({QtWarningMsg}).filter(QStringLiteral("wrong id")).size(), 2);
    // Now the ids are valid, so the broken connection is the only reason left for the
    // cancellation.
    m_core->setBreakdown(true);
    QVERIFY(CourseEngineTestAccess::courseLessons(engine(), kSchool, kCourse).isCanceled());
    QVERIFY(log.warned(QStringLiteral("breakdown, %1 %2").arg(kSchool).arg(kCourse)));
    QCOMPARE(m_service->sentRequests().size(), 0);
}

// The moc output is included after this because the test class with its Q_OBJECT is defined in a
// source file and not in a header.
QTEST_MAIN(tst_FollowUps)
#include "tst_followups.moc"
