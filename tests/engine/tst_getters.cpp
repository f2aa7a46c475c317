/*
 * Checks what the engine's read methods answer, using rows written straight into the store's
 * database and a simulated service in place of a network. Every test starts the engine before it
 * touches the database, because the test thread's connection opens with the engine's init.
 * Readiness then either comes from a real snapshot request or is set by hand through the test
 * access, depending on whether the test is about readiness itself. Lists are compared as lesson
 * ids in order, and log lines show which rule dropped a lesson or refused an id.
 */
#include <CourseCodes.h>
#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "CourseEngineTestAccess.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>

#include <QDateTime>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using namespace OrvEngine;
using EngineTest::engine;
using StoreTest::id;
using StoreTest::insertRow;
using StoreTest::LogRecorder;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint64 kCourse = 7001;
constexpr quint64 kLesson = 900001;
// The server time that init() sets. Lesson starts are stored relative to it, so an offset of 3600
// becomes 1700003600.
constexpr qint64 kNow = 1700000000;
const QString kCourseName = QStringLiteral("Public course");

DataStore* store()
{
    return engine()->dataStore();
}

bool addCourse(quint64 courseId, int type)
{
    return insertRow(DataStore::getDatabase(), "SnapshotCourse",
                     {{"SID", id(kSchool)},
                      {"CourseID", id(courseId)},
                      {"Type", type},
                      {"Status", 1},
                      {"CourseName", kCourseName}});
}

// The last argument is in seconds and may be negative for a lesson that has already begun: -600
// stores a start of 1699999400. The lesson goes into kCourse, so that course's row should be added
// too. Returns false if the insert fails.
bool addLesson(quint64 lessonId, int type, int identity, int prelectResult, qint64 startFromNow)
{
    return insertRow(DataStore::getDatabase(), "SnapshotClass",
                     {{"SID", id(kSchool)},
                      {"CourseID", id(kCourse)},
                      {"ClassID", id(lessonId)},
                      {"InfoTimeTag", 0},
                      {"Type", type},
                      {"Status", 1},
                      {"PrelectResult", prelectResult},
                      {"StartTime", kNow + startFromNow},
                      {"VodTimeTag", 0},
                      {"Identity", identity}});
}

// A public course with one lesson in two hours, its details, a member and the course's details,
// as an earlier start left them in the file.
bool addStoredCourse()
{
    const auto db = DataStore::getDatabase();
    // The chain stops at the first insert that fails, and the caller's QVERIFY reports it. The
    // getters table depends on these exact rows: one course, one lesson, one listener and the
    // index 4 in the details.
    return addCourse(kCourse, Type::Public) &&
           addLesson(kLesson, Type::Normal, LessonRole::Student, 1, 7200) &&
           insertRow(db, "RedidOrfo",
                     {{"SID", id(kSchool)},
                      {"CourseID", id(kCourse)},
                      {"ClassID", id(kLesson)},
                      {"TimeTag", 0},
                      {"Status", 1},
                      {"Type", 1},
                      {"RedidOrdex", 4},
                      {"ClassAttribute", 0},
                      {"StartTime", kNow + 7200},
                      {"StudyType", 1},
                      {"PrelectTimeLength", 3600},
                      {"TeacherUID", 7}}) &&
           insertRow(db, "CourseInfo",
                     {{"SID", id(kSchool)},
                      {"CourseID", id(kCourse)},
                      {"TimeTag", 0},
                      {"MasterUID", 7},
                      {"Status", 1},
                      {"Type", 3},
                      {"AutoAppointTeacherUID", 0},
                      {"Courseware", "{}"}}) &&
           insertRow(db, "LessonListener",
                     {{"ClassID", id(kLesson)}, {"UID", id(kUid)}, {"Identity", 1}, {"Released", 0}});
}

// One row of the table that the readiness test runs through in each state of the engine.
struct Getter
{
    const char* name;
    // True for a getter that answers only while the engine's data is ready, false for one that
    // reads the stored rows at any time.
    bool guarded;
    // Whether it answers with what the file holds rather than its empty answer.
    std::function<bool(CourseEngine&)> answers;
};

// Both answering() and getterNames() walk this table from front to back, so their lists can be
// compared without sorting. A getter added here is checked in all states of the readiness test,
// and its lambda has to return false for the empty answer.
const std::vector<Getter>& getters()
{
    // The local date of the stored lesson's start. It uses the same kNow + 7200 as
    // addStoredCourse(), so the two have to change together.
    static const QDate day = QDateTime::fromSecsSinceEpoch(kNow + 7200).date();
    static const std::vector<Getter> table = {
        {"getDateLessons", true, [](CourseEngine& e) { return !e.getDateLessons(day).isEmpty(); }},
        {"getSchoolId", true, [](CourseEngine& e) { return e.getSchoolId(kCourse) == kSchool; }},
        {"getPublicCourses", true, [](CourseEngine& e) { return e.getPublicCourses().size() == 1; }},
        {"getRecentCourses", true, [](CourseEngine& e) { return e.getRecentCourses().size() == 1; }},
        {"getNoneGroupCourses", true, [](CourseEngine& e) { return e.getNoneGroupCourses().size() == 1; }},
        {"getCourseRecentLessons", true,
         [](CourseEngine& e) { return e.getCourseRecentLessons(kSchool, kCourse).size() == 1; }},
        {"unfinishedLessonCount", true,
         [](CourseEngine& e) { return e.unfinishedLessonCount(kCourse) == 1; }},
        {"getCourseName", true, [](CourseEngine& e) { return e.getCourseName(kCourse) == kCourseName; }},
        {"getAllCourses", true, [](CourseEngine& e) { return e.getAllCourses().size() == 1; }},
        {"getAllCoursesbyType", true, [](CourseEngine& e) { return e.getAllCoursesbyType(3).size() == 1; }},

        {"getLessonList", false,
         [](CourseEngine& e) { return e.getLessonList(kSchool, kCourse, false).size() == 1; }},
        {"getSnapshotCourse", false, [](CourseEngine& e) { return bool(e.getSnapshotCourse(kCourse)); }},
        {"getSnapshotLesson", false, [](CourseEngine& e) { return bool(e.getSnapshotLesson(kLesson)); }},
        {"getCourseInfos", false, [](CourseEngine& e) { return e.getCourseInfos({kCourse}).size() == 1; }},
        {"getCourseware", false,
         [](CourseEngine& e) { return std::get<0>(e.getCourseware(kSchool, kCourse)->value()); }},
        {"getLessonInfo", false,
         [](CourseEngine& e) {
             // The details are looked up through the snapshot record, so this row needs both reads
             // to work. The 4 is the value addStoredCourse() wrote, which tells stored details
             // from a default object.
             const QSharedPointer<LessonInfo> info = e.getLessonInfo(e.getSnapshotLesson(kLesson));
             return info && info->redidOrdex == 4;
         }},
        {"getLessonIdsByDb", false,
         [](CourseEngine& e) { return e.getLessonIdsByDb(kSchool, kCourse) == QSet<quint64>{kLesson}; }},
        {"getLessonListeners", false,
         [](CourseEngine& e) { return e.getLessonListeners(kLesson)->size() == 1; }},
    };
    return table;
}

// Names the getters that give the stored answer at this moment. Comparing names rather than a
// count lets a failure show which getter differs.
QStringList answering(CourseEngine& e)
{
    QStringList names;
    for (const Getter& getter : getters()) {
        if (getter.answers(e))
            names.append(getter.name);
    }
    return names;
}

// With true, the getters expected to answer without readiness; with false, the whole table.
QStringList getterNames(bool unguardedOnly)
{
    QStringList names;
    for (const Getter& getter : getters()) {
        if (!unguardedOnly || !getter.guarded)
            names.append(getter.name);
    }
    return names;
}

// Joins the lesson ids in list order, so that one comparison such as "14 11 13" checks both which
// lessons are there and how they are sorted. The list must hold no null pointers.
QString ids(const QVector<QSharedPointer<SnapshotLesson>>& lessons)
{
    QStringList texts;
    for (const auto& lesson : lessons)
        texts.append(QString::number(lesson->lessonId));
    return texts.join(' ');
}

// Records every signal the store emits, by name.
class StoreSignals
{
public:
    explicit StoreSignals(DataStore* store)
    {
        const QMetaObject& meta = DataStore::staticMetaObject;
        // Starts at the methods DataStore declares itself, which leaves out inherited signals such
        // as destroyed().
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            // The "2" is the prefix that the SIGNAL() macro puts before a signature; QSignalSpy's
            // constructor for signatures given as text expects it.
            if (method.methodType() == QMetaMethod::Signal)
                m_spies.push_back(
                    std::make_unique<QSignalSpy>(store, QByteArray("2") + method.methodSignature()));
        }
    }
    // The sum over all spies, so zero means that none of the store's own signals was emitted since
    // construction.
    int count() const
    {
        int total = 0;
        for (const auto& spy : m_spies)
            total += spy->count();
        return total;
    }
    // Has to be checked before a count of zero means anything: it is false if no signal was found
    // or if a spy could not connect.
    bool allValid() const
    {
        return !m_spies.empty() &&
               std::all_of(m_spies.cbegin(), m_spies.cend(), [](const auto& spy) { return spy->isValid(); });
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

} // namespace

// Qt Test calls init() before and cleanup() after each test slot, so every test gets its own
// folder, core, service and engine.
class tst_Getters : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void guardedGettersAnswerOnlyWhileTheDataIsReady();
    void listsHideTheTeachersJointSlaves();
    void recentLessonsDropEndedOnes();
    void wrongIdsGiveEmptyAnswers();
    void addedLessonKeepsItsStandingAndSharesNoRecord();
    void addedNewLessonStartsWithoutStanding();
    void maxLessonIndex();
    void coursePictureAsksForMissingDetails();

private:
    void startEngine();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<SimulatedService> m_service;
};

void tst_Getters::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    m_core->setMyUid(kUid);
    // The clock rate is zero and the time is kNow because the expected answers are worked out for
    // that one moment: a lesson at +3600 has to stay an hour away however long the test takes.
    m_core->setClockRate(0);
    m_core->setServerTime(kNow);
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
}

// Takes things down in the reverse of the order in which they were set up. The engine, which
// startEngine() created last, goes first, and the folder with the database file goes last.
void tst_Getters::cleanup()
{
    CourseEngine::release();
    m_service.reset();
    m_core.reset();
    m_dir.reset();
}

void tst_Getters::startEngine()
{
    CourseEngine::instance()->init(kUid);
    // Waits for init: this thread's connection opens with it.
    QVERIFY(DataStore::getDatabase());
}

// Takes the same stored rows through three states: before a snapshot, after one, and after the
// connection is lost. Guarded getters have to switch on and off with readiness, while the others
// answer throughout, which shows that losing the connection does not empty the store.
void tst_Getters::guardedGettersAnswerOnlyWhileTheDataIsReady()
{
    startEngine();
    QVERIFY(addStoredCourse());
    CourseEngine& e = *CourseEngine::instance();

    // Before the first fragment: the file's data is there, but the snapshot has not vouched for it.
    QVERIFY(!e.isDataReady());
    QCOMPARE(answering(e), getterNames(true));

    // Created before request(), since a signal emitted before the spy exists would not be counted.
    EngineTest::QueuedSignalSpy received(&e, &CourseEngine::signalSnapshotReceived);
    e.request();
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
    QVERIFY(e.isDataReady());
    QCOMPARE(answering(e), getterNames(false));

    m_service->dropConnection();
    // The engine learns of the loss in its own time, so readiness is polled instead of checked
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(!e.isDataReady(), 10000);
    QCOMPARE(answering(e), getterNames(true));

    // Without counts the caller's map stays as it was.
    QMap<int, int> numbers{{1, 5}};
    // The map starts with an entry of its own, so both clearing it and adding to it would show.
    QVERIFY(!e.getLessonIdentityNumber(kSchool, kCourse, kLesson, numbers));
    QCOMPARE(numbers, (QMap<int, int>{{1, 5}}));
    QVERIFY(!e.getLessonInfo({}));
}

// Only lesson 12 is both a joint slave and taught by the user, so only it is hidden. Lessons 13
// and 14 are joint slaves as well, but the user is a student or an assistant there. The rest are
// sorted by start and not by insertion: 14 at +60, 11 at +3600, 13 at +7200.
void tst_Getters::listsHideTheTeachersJointSlaves()
{
    startEngine();
    QVERIFY(addCourse(kCourse, Type::Normal));
    QVERIFY(addLesson(11, Type::Normal, LessonRole::Student, 1, 3600));
    QVERIFY(addLesson(12, Type::JointSlave, LessonRole::Teacher, 1, 600));
    QVERIFY(addLesson(13, Type::JointSlave, LessonRole::Student, 1, 7200));
    QVERIFY(addLesson(14, Type::JointSlave, LessonRole::Assistant, 1, 60));
    // Readiness is forced because no snapshot is requested here, and getCourseRecentLessons()
    // answers with an empty list without it.
    CourseEngineTestAccess::setDataReady(engine(), true);

    LogRecorder log;
    QCOMPARE(ids(engine()->getLessonList(kSchool, kCourse, false)), QStringLiteral("14 11 13"));
    QCOMPARE(log.lines({QtInfoMsg}).filter("Filter Lesson"), QStringList{"Filter Lesson 12"});
    // Without this the next check would also find the line that getLessonList() logged, and would
    // see two.
    log.clear();
    QCOMPARE(ids(engine()->getCourseRecentLessons(kSchool, kCourse)), QStringLiteral("14 11 13"));
    QCOMPARE(log.lines({QtInfoMsg}).filter("Filter Lesson"), QStringList{"Filter Lesson 12"});
}

// Lessons 22 and 23 began at the same time and differ only in PrelectResult. The value 3 makes 22
// an ended lesson for the engine, while 23 with 2 stays.
void tst_Getters::recentLessonsDropEndedOnes()
{
    startEngine();
    QVERIFY(addCourse(kCourse, Type::Normal));
    QVERIFY(addLesson(21, Type::Normal, LessonRole::Student, 1, 3600));
    // Still listed by the store as under way, but over by the lesson rules.
    QVERIFY(addLesson(22, Type::Normal, LessonRole::Student, 3, -600));
    QVERIFY(addLesson(23, Type::Normal, LessonRole::Student, 2, -600));
    CourseEngineTestAccess::setDataReady(engine(), true);

    // The store's own list still holds all three, so the shorter list below is the engine's doing.
    QCOMPARE(ids(store()->getCourseRecentLessons(kSchool, kCourse)), QStringLiteral("22 23 21"));
    LogRecorder log;
    QCOMPARE(ids(engine()->getCourseRecentLessons(kSchool, kCourse)), QStringLiteral("23 21"));
    QCOMPARE(log.lines({QtInfoMsg}).filter("Filter Lesson"), QStringList{"Filter Lesson 22"});
    // The list as it goes to the client.
    QVERIFY2(log.lines({QtInfoMsg}).filter(QRegularExpression("2 501 7001 .*23.*21")).size() == 1,
             qPrintable(log.text()));
}

void tst_Getters::wrongIdsGiveEmptyAnswers()
{
    startEngine();
    QVERIFY(addStoredCourse());
    CourseEngineImpl* e = engine();
    LogRecorder log;

    // Zero ids are refused before the readiness is asked, except by the course's recent lessons.
    QCOMPARE(e->getSchoolId(0), quint64(0));
    // The data is not ready yet, so this call ends before it looks at the ids and logs nothing.
    // The only warning is the one from getSchoolId().
    QVERIFY(e->getCourseRecentLessons(0, kCourse).isEmpty());
    QCOMPARE(log.lines({QtWarningMsg}), QStringList{"wrong id 0"});

    // Once the data is ready, the same method gets as far as its id check. The warnings give
    // school and course in that order: "0 7001" for the missing school and "501 0" for the missing
    // course.
    CourseEngineTestAccess::setDataReady(e, true);
    log.clear();
    QVERIFY(e->getLessonList(0, kCourse, true).isEmpty());
    QVERIFY(e->getCourseRecentLessons(kSchool, 0).isEmpty());
    QCOMPARE(log.lines({QtWarningMsg}), (QStringList{"wrong id 0 7001", "wrong id 501 0"}));
}

// Adding details for a lesson that already has a row must build a new record. It takes type,
// result, start and info tag from the details, and keeps identity, recording tag and identity tag
// from the row.
void tst_Getters::addedLessonKeepsItsStandingAndSharesNoRecord()
{
    startEngine();
    QVERIFY(addCourse(kCourse, Type::Normal));
    QVERIFY(addLesson(kLesson, Type::Normal, LessonRole::Teacher, 1, 3600));
    // Three different values, so that each one found later shows its origin: 77 and 88 have to
    // survive, while 5 has to give way to the 99 of the details.
    QVERIFY(StoreTest::run(DataStore::getDatabase(),
                           "update SnapshotClass set VodTimeTag=77, IdentityTimeTag=88, "
                           "InfoTimeTag=5"));
    // A record another thread holds, as the cache handed it out.
    const QSharedPointer<SnapshotLesson> before = engine()->getSnapshotLesson(kLesson);
    QVERIFY(before);
    // A copy by value. The pointer alone would show a change made in place on both sides of the
    // comparison.
    const SnapshotLesson untouched = *before;
    // Created after the rows are in place, so the count covers only the add.
    StoreSignals announced(store());
    QVERIFY(announced.allValid());

    auto info = QSharedPointer<LessonInfo>::create();
    info->lessonId = kLesson;
    info->timeTag = 99;
    info->type = Type::Public;
    info->status = 1;
    info->prelectResult = 2;
    info->startTime = kNow + 60;
    const QSharedPointer<SnapshotLesson> added = engine()->addSnapshotLesson(kSchool, kCourse, info);

    QVERIFY(added);
    // A different address means the record was replaced, so a thread that still reads the old one
    // does not see it change.
    QVERIFY(added.data() != before.data());
    QCOMPARE(before->prelectResult, untouched.prelectResult);
    QCOMPARE(before->infoTimeTag, untouched.infoTimeTag);
    QCOMPARE(added->infoTimeTag, quint64(99));
    QCOMPARE(added->identity, int(LessonRole::Teacher));
    QCOMPARE(added->vodTimeTag, quint64(77));
    QCOMPARE(added->identityTimeTag, quint64(88));
    QCOMPARE(added->type, quint16(Type::Public));
    QCOMPARE(added->prelectResult, quint8(2));
    QCOMPARE(added->startTime, kNow + 60);
    // What the next read gives, and what the file holds.
    QCOMPARE(engine()->getSnapshotLesson(kLesson).data(), added.data());
    // A separate store object reads the row through the test thread's connection, apart from the
    // record that the engine's store hands out.
    const DataStore fresh;
    const QSharedPointer<SnapshotLesson> stored = fresh.getSnapshotLesson(kLesson, DataStore::getDatabase());
    QVERIFY(stored);
    QCOMPARE(stored->prelectResult, quint8(2));
    QCOMPARE(stored->infoTimeTag, quint64(99));
    QCOMPARE(stored->identityTimeTag, quint64(88));
    // Lets work queued on the engine's thread finish first, so that a late signal would still be
    // counted.
    EngineTest::drainEngineThread();
    QCOMPARE(announced.count(), 0);
}

// For a lesson without a row, the record takes its start from the details, but the info tag stays
// 0 although the details carry 99. An existing row does take the 99. Identity and the released
// flag start empty, too.
void tst_Getters::addedNewLessonStartsWithoutStanding()
{
    startEngine();
    auto info = QSharedPointer<LessonInfo>::create();
    info->lessonId = kLesson;
    info->timeTag = 99;
    info->prelectResult = 1;
    info->startTime = kNow + 3600;
    const QSharedPointer<SnapshotLesson> added = engine()->addSnapshotLesson(kSchool, kCourse, info);

    QVERIFY(added);
    QCOMPARE(added->schoolId, kSchool);
    QCOMPARE(added->courseId, kCourse);
    QCOMPARE(added->infoTimeTag, quint64(0));
    QCOMPARE(added->identity, 0);
    QCOMPARE(added->released, false);
    QCOMPARE(StoreTest::row("select InfoTimeTag,Identity,StartTime from SnapshotClass where ClassID=900001"),
             QStringLiteral("0,0,%1").arg(kNow + 3600));
    // Null details give a null record.
    QVERIFY(!engine()->addSnapshotLesson(kSchool, kCourse, {}));
}

// Covers three endings of the future: 0 with a warning for a zero school id, 0 for a course
// without lessons, and a cancelled future when the details cannot be fetched. A caller has to ask
// isCanceled() before it takes the result, since a cancelled future has none.
void tst_Getters::maxLessonIndex()
{
    startEngine();
    QVERIFY(addCourse(kCourse, Type::Normal));

    // qWaitFor() keeps the event loop running while it waits, so work queued for the test thread
    // is not held up. Gives false if the future has not finished after ten seconds.
    const auto settled = [](const QFuture<int>& future) {
        return QTest::qWaitFor([&] { return future.isFinished(); }, 10000);
    };
    LogRecorder log;
    QFuture<int> index = engine()->getMaxLessonIndex(0, kCourse);
    QVERIFY(settled(index));
    QCOMPARE(index.result(), 0);
    QVERIFY(log.warned("wrong id"));

    // A course without lessons has no index to ask for.
    index = engine()->getMaxLessonIndex(kSchool, kCourse);
    QVERIFY(settled(index));
    QVERIFY(!index.isCanceled());
    QCOMPARE(index.result(), 0);

    // The details of its last lesson cannot come over a broken connection.
    QVERIFY(addLesson(kLesson, Type::Normal, LessonRole::Student, 1, 3600));
    // The lesson with the higher id starts first, at +60 against +3600, so the last lesson by id
    // is not the last by start.
    QVERIFY(addLesson(kLesson + 1, Type::Normal, LessonRole::Student, 1, 60));
    m_service->dropConnection();
    index = engine()->getMaxLessonIndex(kSchool, kCourse);
    QVERIFY(settled(index));
    QVERIFY(index.isCanceled());
}

void tst_Getters::coursePictureAsksForMissingDetails()
{
    startEngine();
    QVERIFY(addCourse(kCourse, Type::Public));
    LogRecorder log;

    // No snapshot course, no request.
    QVERIFY(engine()->getCoursePicture(kCourse + 1).isNull());
    QCOMPARE(m_service->sentCount(QStringLiteral("GetCourseInfo")), 0);

    // The picture returned here is not checked. What counts is the side effect: the course has a
    // row but no stored details, so asking for its picture sends one request for them.
    engine()->getCoursePicture(kCourse);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->sentCount(QStringLiteral("GetCourseInfo")), 1, 10000);
    QVERIFY(log.lines({QtInfoMsg}).contains(QStringLiteral(" GetCourseInfoRequest request ")));
}

QTEST_MAIN(tst_Getters)
#include "tst_getters.moc"
