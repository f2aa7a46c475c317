/*
 * Drives the engine's batch requests against a simulated service and checks how they are cut into
 * messages, when answers reach the store and how the returned futures end. Each test runs between
 * init and cleanup, which build and tear down a data folder, a core engine and a service;
 * startEngine then loads the service's data and syncs a snapshot before the batch under test goes
 * out. Message sizes are read from the requests the service recorded, stored results from the
 * engine's data store. Tests that depend on timing hold the answers back and release them one by
 * one.
 */
#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "CourseEngineTestAccess.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <QJsonArray>
#include <QMutex>
#include <QtTest>

#include <thread>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using StoreTest::LogRecorder;

using LessonMap = QMap<quint64, QMap<quint64, QVector<quint64>>>;
using CourseMap = QMap<quint64, QVector<quint64>>;
// QTest needs the map as a meta type to carry it in a data column. The macro takes one argument,
// so the commas of the template must be hidden behind the alias.
Q_DECLARE_METATYPE(LessonMap)

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint64 kCourse = 7001;
constexpr quint64 kOtherCourse = 7002;
// The low 24 bits are zero, so adding an id such as 900003, which is below 16777216, gives each
// record a tag of its own without touching the upper part.
constexpr quint64 kTag = 1700000000ull << 24;
const QVector<quint64> kLessons{900001, 900002, 900003};

// Asked of the engine at each call and not kept: cleanup releases the engine, so a pointer from
// one test must not be used in the next.
DataStore* store()
{
    return engine()->dataStore();
}

// Consecutive ids from first on; a count of 0 gives an empty list, which the row without courses
// relies on.
QVector<quint64> ids(quint64 first, int count)
{
    QVector<quint64> list;
    for (int i = 0; i < count; ++i)
        list.append(first + quint64(i));
    return list;
}

// Runs the test thread's event loop while it waits, for up to ten seconds. True says only that the
// future has finished; whether it was canceled is for the caller to ask.
bool settles(const QFuture<void>& future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 10000);
}

// How many lessons a part's handler committed, as a reader with a connection of its own sees.
int committedLessons()
{
    // Stays -1 when the query fails, so a failed read cannot pass for an empty table.
    int count = -1;
    std::thread reader([&count] {
        OrvSQLite::OrvSqlQuery query(DataStore::getDatabase());
        if (query.exec(QStringLiteral("select count(*) from RedidOrfo")) && query.hasRow())
            count = query.value(0).toInt();
    });
    // Joined before the return, as the thread writes to the local count by reference.
    reader.join();
    return count;
}

} // namespace

// QtTest calls init and cleanup around every data row, not just around every test function, so no
// row sees what another one stored or sent.
class tst_BatchRequests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lessonGroups_data();
    void lessonGroups();
    void courseGroups_data();
    void courseGroups();
    void manySchoolsLimitTheSendRate_data();
    void manySchoolsLimitTheSendRate();

    void partsAreCommittedBeforeTheCallbackSeesThem();
    void badPartCancelsAndKeepsWhatWasStored();
    void courseNamesOfEveryMessageAreWaitedFor();
    void courseNamesAfterAStorageFailureStillComplete();
    void connectionLossCancelsTheCourseNames();
    void courseDetailsAndRecordingsAreStored();

private:
    // Kept out of the slots, since QtTest would run a private slot as a test.
    void startEngine();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<SimulatedService> m_service;
};

void tst_BatchRequests::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    m_core->setMyUid(kUid);
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
    // The configuration is a singleton that outlives the test, and the row with 801 schools leaves
    // the limit on; without this line the rows after it would start limited.
    Configuration::instance()->disableLimitSendRate();
}

void tst_BatchRequests::cleanup()
{
    // The engine goes first, while the service, the core engine and the folder it was set up with
    // still exist; the rest follows in the reverse order of init.
    CourseEngine::release();
    m_service.reset();
    m_core.reset();
    m_dir.reset();
}

void tst_BatchRequests::startEngine()
{
    // Ids are cast to qint64 because QJsonValue has no constructor for unsigned 64-bit numbers.
    // Time tags travel as strings: they are above 2^53, where a double no longer holds every
    // integer.
    const auto course = [](quint64 id) {
        return QJsonObject{{"schoolId", qint64(kSchool)},
                           {"id", qint64(id)},
                           {"timeTag", QString::number(kTag + id)},
                           {"status", 1},
                           {"type", 1},
                           {"name", QStringLiteral("Course %1").arg(id)},
                           {"standing", QJsonObject{{"identityTimeTag", QString::number(kTag)}}}};
    };
    QJsonArray lessons;
    for (quint64 id : kLessons) {
        lessons.append(
            QJsonObject{{"schoolId", qint64(kSchool)},
                        {"courseId", qint64(kCourse)},
                        {"id", qint64(id)},
                        {"timeTag", QString::number(kTag + id)},
                        {"startTime", 1700000000},
                        {"role", QJsonObject{{"identity", 1}, {"identityTimeTag", QString::number(kTag)}}},
                        {"recording", QJsonObject{{"timeTag", QString::number(kTag + id)}, {"activity", 6}}},
                        // Left out of the snapshot: only the batches bring their details.
                        {"inSnapshot", false}});
    }
    // With one entry to an answer part, the three lessons of kLessons come back as three parts,
    // which the tests on held and refused parts count on. School 502 and the courses from 80001 on
    // are left undeclared here.
    QVERIFY(m_service->loadJson(QJsonObject{{"uid", qint64(kUid)},
                                            {"answerPartEntries", 1},
                                            {"schools", QJsonArray{QJsonObject{{"id", qint64(kSchool)}}}},
                                            {"courses", QJsonArray{course(kCourse), course(kOtherCourse)}},
                                            {"lessons", lessons}}));
    engine()->init(kUid);
    QVERIFY(EngineTest::syncSnapshot(1, 10000).completed);
    // The sync has sent requests of its own; they are dropped so that later counts hold only those
    // of the batch under test.
    m_service->clearSentRequests();
}

void tst_BatchRequests::lessonGroups_data()
{
    // The second column has one number for each expected message: the lessons in it, summed over
    // its courses.
    QTest::addColumn<LessonMap>("lessons");
    QTest::addColumn<QVector<int>>("lessonsPerMessage");

    QTest::newRow("255 of one course") << LessonMap{{kSchool, {{kCourse, ids(1, 255)}}}} << QVector<int>{255};
    // The limit of 255 applies to a slice, not to the message: 256 lessons become slices of 255
    // and 1, and both still fit into one message.
    QTest::newRow("256 of one course") << LessonMap{{kSchool, {{kCourse, ids(1, 256)}}}} << QVector<int>{256};
    LessonMap manyCourses;
    for (quint64 courseId = 1; courseId <= 256; ++courseId)
        manyCourses[kSchool][courseId] = {courseId};
    // Here the number of courses is what splits the request: 255 entries fill the first message
    // and the last course goes alone into a second.
    QTest::newRow("256 courses of one lesson") << manyCourses << QVector<int>{255, 1};
    // Courses without lessons are dropped, so nothing is sent, and the future must still finish
    // without being canceled.
    QTest::newRow("empty lists only")
        << LessonMap{{kSchool, {{kCourse, {}}, {kOtherCourse, {}}}}} << QVector<int>{};
    // Schools are not mixed in a message, however few lessons they have.
    QTest::newRow("two schools") << LessonMap{{kSchool, {{kCourse, {1}}}}, {kSchool + 1, {{kCourse, {2, 3}}}}}
                                 << QVector<int>{1, 2};
}

void tst_BatchRequests::lessonGroups()
{
    QFETCH(LessonMap, lessons);
    QFETCH(QVector<int>, lessonsPerMessage);
    startEngine();

    LogRecorder log;
    const QFuture<void> batch = engine()->requestBatchLessonInfo(lessons);
    QVERIFY(settles(batch));
    QVERIFY(!batch.isCanceled());
    const auto sent = m_service->sentRequestsOf<GetBatchRedidOrfo::Request>();
    QVector<int> counted;
    for (const auto& request : sent) {
        int lessonCount = 0;
        for (const GetBatchRedidOrfo::BatchCourseInfo& course : request->courses) {
            // A slice holds at most 255 lessons of one course.
            QVERIFY(course.lessonIds.size() <= 255);
            lessonCount += int(course.lessonIds.size());
        }
        QVERIFY(request->courses.size() <= 255);
        counted.append(lessonCount);
    }
    QCOMPARE(counted, lessonsPerMessage);
    // Only for maps whose first school has a single course, where the entries of the message are
    // slices of that course: 255 lessons give (255 + 254) / 255 = 1 and 256 give 510 / 255 = 2.
    // The check for an empty list comes before first() and at(0) are evaluated.
    if (lessons.firstKey() == kSchool && lessons.first().size() == 1 && !lessonsPerMessage.isEmpty()) {
        // Cut at 255 into two slices of the course, sent together.
        QCOMPARE(int(sent.at(0)->courses.size()), (lessonsPerMessage.first() + 254) / 255);
    }
    QCOMPARE(log.lines().filter(QStringLiteral("batch get class info ")).size(), lessonsPerMessage.size());
}

void tst_BatchRequests::courseGroups_data()
{
    // Chooses the call under test: "lessons" asks for all lessons of whole courses, "details" for
    // the courses' own records. Both are cut at 255 courses.
    QTest::addColumn<QString>("batch");
    QTest::addColumn<int>("courses");
    QTest::addColumn<QVector<int>>("coursesPerMessage");

    QTest::newRow("lessons of 255 courses") << "lessons" << 255 << QVector<int>{255};
    QTest::newRow("lessons of 300 courses") << "lessons" << 300 << QVector<int>{255, 45};
    QTest::newRow("lessons of no course") << "lessons" << 0 << QVector<int>{};
    QTest::newRow("details of 255 courses") << "details" << 255 << QVector<int>{255};
    QTest::newRow("details of 256 courses") << "details" << 256 << QVector<int>{255, 1};
}

void tst_BatchRequests::courseGroups()
{
    QFETCH(QString, batch);
    QFETCH(int, courses);
    QFETCH(QVector<int>, coursesPerMessage);
    startEngine();

    // These ids are unknown to the simulated service, and the batch must still end uncanceled.
    // With a count of 0 the school stays in the map with an empty list.
    const CourseMap map{{kSchool, ids(80001, courses)}};
    LogRecorder log;
    const QFuture<void> future = batch == "lessons"
                                     ? CourseEngineTestAccess::courseLessonDetails(engine(), map)
                                     : engine()->requestBatchCourseInfo(map);
    QVERIFY(settles(future));
    QVERIFY(!future.isCanceled());
    QVector<int> counted;
    if (batch == "lessons") {
        for (const auto& request : m_service->sentRequestsOf<GetBatchRedidOrfo::Request>()) {
            // A whole course is asked for by an empty lesson list.
            for (const GetBatchRedidOrfo::BatchCourseInfo& course : request->courses)
                QVERIFY(course.lessonIds.empty());
            counted.append(int(request->courses.size()));
        }
        // Whole courses are asked for without the log line of the lesson batches.
        QVERIFY(log.lines().filter(QStringLiteral("batch get class info")).isEmpty());
    } else {
        for (const auto& request : m_service->sentRequestsOf<GetBatchCourseInfo::Request>())
            counted.append(int(request->courseIds.size()));
    }
    QCOMPARE(counted, coursesPerMessage);
}

void tst_BatchRequests::manySchoolsLimitTheSendRate_data()
{
    QTest::addColumn<int>("schools");
    QTest::addColumn<bool>("limited");
    // The bound is exclusive: 800 leaves the send rate alone, 801 limits it.
    QTest::newRow("800") << 800 << false;
    QTest::newRow("801") << 801 << true;
}

void tst_BatchRequests::manySchoolsLimitTheSendRate()
{
    QFETCH(int, schools);
    QFETCH(bool, limited);
    startEngine();

    CourseMap map;
    // One course to a school, so the number of courses, of schools and of messages is the same.
    for (int school = 1; school <= schools; ++school)
        map.insert(quint64(school), {kCourse});
    LogRecorder log;
    const QFuture<void> names = engine()->requestBatchCourseName(map);
    QVERIFY(settles(names));
    QVERIFY(!names.isCanceled());
    QCOMPARE(Configuration::instance()->isLimitSendRateEnabled(), limited);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetBatchCourseName")), schools);
    QCOMPARE(log.lines().contains(
                 QStringLiteral("since courseIds size > 800, enableLimitSendRate. size: %1").arg(schools)),
             limited);
}

void tst_BatchRequests::partsAreCommittedBeforeTheCallbackSeesThem()
{
    startEngine();
    m_service->setHoldAnswers(true);
    QMutex mutex;
    QVector<int> seen;
    const QFuture<void> batch = CourseEngineTestAccess::lessonDetails(
        engine(), {{kSchool, {{kCourse, kLessons}}}}, [&](QSharedPointer<GetBatchRedidOrfoResponse> part) {
            // Packs two facts into one number: 102 means two lessons committed and one lesson in
            // this part. A failed count would show as 99.
            const int committed = committedLessons();
            QMutexLocker locker(&mutex);
            seen.append(committed + 100 * int(part->GetSuccessClassList().size()));
        });
    // One lesson a part.
    QTRY_COMPARE(m_service->heldCount(), 3);

    const int delivered = m_service->deliveredCount();
    QVERIFY(m_service->releaseHeldPart(0));
    // Index 0 again: the deliveries must rise by two, so this call has to release the next part
    // still held.
    QVERIFY(m_service->releaseHeldPart(0));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->deliveredCount(), delivered + 2, 10000);
    // Delivery alone does not mean the engine has handled the part; draining its thread first
    // keeps the check below from passing merely because it came too early.
    drainEngineThread();
    QVERIFY(!batch.isFinished());
    m_service->releaseHeld();
    QVERIFY(settles(batch));
    QVERIFY(!batch.isCanceled());
    QMutexLocker locker(&mutex);
    // Each part's lesson was in the file, for every connection, when its callback ran.
    QCOMPARE(seen, (QVector<int>{101, 102, 103}));
    QVERIFY(store()->getLessonInfo(kLessons.last(), false));
}

void tst_BatchRequests::badPartCancelsAndKeepsWhatWasStored()
{
    startEngine();
    // The code goes on the part with index 1: lesson 900001 arrives before it and stays stored,
    // while 900002 is in the refused part itself.
    m_service->setResponseCode(QStringLiteral("GetBatchRedidOrfo"), 0x77, 1);
    LogRecorder log;
    const QFuture<void> batch =
        engine()->requestBatchLessonInfo({{kSchool, {{kCourse, kLessons}}}, {kSchool + 1, {{kCourse, {1}}}}});
    QVERIFY(settles(batch));
    QVERIFY(batch.isCanceled());
    // Lets handlers still queued run first, so that the checks for missing lessons would notice
    // one stored late.
    drainEngineThread();
    QVERIFY(store()->getLessonInfo(kLessons.at(0), false));
    QVERIFY(!store()->getLessonInfo(kLessons.at(1), false));
    // The part after the refused one reaches no handler.
    QVERIFY(!store()->getLessonInfo(kLessons.at(2), false));
    QCOMPARE(EngineTest::responseCodeWarnings(log, QStringLiteral("77")), 1);
}

void tst_BatchRequests::courseNamesOfEveryMessageAreWaitedFor()
{
    startEngine();
    m_service->setHoldAnswers(true);
    // Two messages: 255 courses and 45.
    QVector<quint64> courses = ids(80001, 299);
    // The one course here that the service knows, put in front of 299 it does not, which makes
    // 300.
    courses.prepend(kCourse);
    LogRecorder log;
    const QFuture<void> names = engine()->requestBatchCourseName({{kSchool, courses}});
    QTRY_COMPARE(m_service->heldCount(), 2);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetBatchCourseName")), 2);

    const int delivered = m_service->deliveredCount();
    // The second message is answered first, so a future that followed only the last message would
    // finish here and fail the test.
    QVERIFY(m_service->releaseHeldPart(1));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->deliveredCount(), delivered + 1, 10000);
    drainEngineThread();
    QVERIFY(!names.isFinished());
    m_service->releaseHeld();
    QVERIFY(settles(names));
    QVERIFY(!names.isCanceled());
    QCOMPARE(store()->getCourseName(kCourse), QStringLiteral("Course 7001"));
    // Courses the service could not name end in a warning; they do not cancel the request.
    QVERIFY(log.warned(QStringLiteral("failed courses as below, schoolId: 501")));
}

void tst_BatchRequests::courseNamesAfterAStorageFailureStillComplete()
{
    startEngine();
    // The snapshot's follow-ups have stored the names: one is taken out again.
    QVERIFY(StoreTest::run(
        DataStore::getDatabase(),
        QStringLiteral("update SnapshotCourse set CourseName=null where CourseID=%1").arg(kCourse)));
    // Comes after the name was cleared, because from here on updates of the table are refused,
    // that one included. Had the old name been left in place, the failed write could not be told
    // from a successful one.
    QVERIFY(StoreTest::refuse(QStringLiteral("SnapshotCourse"), QStringLiteral("update")));
    LogRecorder log;
    const QFuture<void> names = engine()->requestBatchCourseName({{kSchool, {kCourse, kOtherCourse}}});
    QVERIFY(settles(names));
    QVERIFY(!names.isCanceled());
    QVERIFY(StoreTest::row(
                QStringLiteral("select CourseName from SnapshotCourse where CourseID=%1").arg(kCourse)) ==
            QStringLiteral("null"));
}

void tst_BatchRequests::connectionLossCancelsTheCourseNames()
{
    startEngine();
    m_service->setHoldAnswers(true);
    const QFuture<void> names = engine()->requestBatchCourseName({{kSchool, {kCourse}}});
    // Waits until the request has reached the service, so that the connection is lost with an
    // answer outstanding.
    QTRY_COMPARE(m_service->heldCount(), 1);
    m_service->dropConnection();
    QVERIFY(settles(names));
    QVERIFY(names.isCanceled());

    // Asked while the connection is gone: canceled at once, as nothing would answer.
    const QFuture<void> again = engine()->requestBatchCourseName({{kSchool, {kCourse}}});
    QVERIFY(settles(again));
    QVERIFY(again.isCanceled());
}

void tst_BatchRequests::courseDetailsAndRecordingsAreStored()
{
    startEngine();
    // Set up before the requests, so that no signal can go out unseen.
    EngineTest::QueuedSignalSpy recordings(engine(), &CourseEngine::signalLessonVodChanged);
    const QFuture<void> details =
        engine()->requestBatchCourseInfo({{kSchool, {kCourse, kOtherCourse, 80001}}});
    const QFuture<void> vods = engine()->requestBatchVodInfo({{kSchool, {{kCourse, kLessons}}}});
    QVERIFY(settles(details) && settles(vods));
    QVERIFY(!details.isCanceled() && !vods.isCanceled());
    QCOMPARE(store()->getCourseInfo(kOtherCourse, true)->courseName, QStringLiteral("Course 7002"));
    // Waited for, since the queued signals may arrive after the future has finished; one is due
    // for each of the three lessons.
    QTRY_COMPARE(recordings.count(), 3);
    QCOMPARE(store()->getLessonVod(kLessons.at(1))->timeTag, kTag + kLessons.at(1));
    QCOMPARE(m_service->sentCount(QStringLiteral("GetClassVODList")), 1);
}

QTEST_MAIN(tst_BatchRequests)
#include "tst_batchrequests.moc"
