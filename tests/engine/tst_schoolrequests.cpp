/*
 * Exercises the engine's school requests and the school pushes against a simulated service, and
 * checks the futures, stored records, briefs, signals, log lines and requests sent. Each test
 * first calls startEngine(), which loads the service's data and leaves school 501 unstored; tests
 * that need it stored then call storeSchool(). After that a test either asks the engine or lets
 * the service push, and calls settle() before it checks that something did not happen. A school's
 * record is read back from the data store and its brief from the StateStore singleton, which
 * init() marks beforehand so that an unwanted write shows.
 */
#include <CourseEngineImpl.h>
#include <DataStore.h>
#include <SchoolInfoAbnormalManager.h>

#include "CourseEngineTestAccess.h"
#include "EngineFixture.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/StateStore.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QJsonArray>
#include <QtTest>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using EngineTest::QueuedSignalSpy;
using StoreTest::LogRecorder;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint64 kOtherSchool = 503;
// A school the service does not know.
constexpr quint64 kUnknownSchool = 502;
constexpr quint64 kCourse = 7001;
// The low 24 bits are zero, so kTag + 1 to kTag + 5 give the tests successive versions of a
// record. The ull suffix keeps the shift in 64 bits, since the result needs 55.
constexpr quint64 kTag = 1700000000ull << 24;
constexpr quint32 kAttribute = 0x102;

using SchoolFuture = QFuture<QSharedPointer<SchoolInfo>>;
using SchoolsFuture = QFuture<QSharedPointer<QVector<QSharedPointer<SchoolInfo>>>>;

// Looked up on each call instead of kept, because the fixture is set up and torn down around every
// data row.
DataStore* store()
{
    return engine()->dataStore();
}

// One school in the JSON form that the service loads. The brief is derived from the id, so 501
// gets "Brief 501", which the tests compare with after an answer.
QJsonObject schoolRecord(quint64 id, quint64 timeTag, quint32 attribute, const QString& name)
{
    // The tag travels as a string because it lies above 2^53, where a double can no longer tell
    // kTag + 1 from kTag. The ids are cast since QJsonValue has no unsigned 64-bit constructor and
    // the bare value would be ambiguous.
    return QJsonObject{{"id", qint64(id)},
                       {"timeTag", QString::number(timeTag)},
                       {"status", 1},
                       {"type", 2},
                       {"attribute", qint64(attribute)},
                       {"name", name},
                       {"brief", QStringLiteral("Brief %1").arg(id)},
                       {"ownerIdCard", "110101199003070000"}};
}

// The brief is held apart from the stored record, so a test has to check both. A result of "kept"
// means that nothing has been written since init().
QString brief(quint64 schoolId)
{
    return StateStore::instance()->schoolInfoBrief(schoolId);
}

// Reads the column by SQL instead of through getSchoolInfo(), so that statusPush() can compare the
// two. A failed query or a school without a row gives an invalid QVariant, whose toInt() is 0, a
// status that no row expects.
QVariant storedStatus(quint64 schoolId)
{
    OrvSQLite::OrvSqlQuery query(DataStore::getDatabase());
    if (!query.exec(QStringLiteral("select Status from SchoolInfo where SID=%1").arg(schoolId)) ||
        !query.hasRow())
        return {};
    return query.value(0);
}

// Keeps order and duplicates, so a comparison with the result checks the sequence too. The entries
// must not be null.
QVector<quint64> idsOf(const QVector<QSharedPointer<SchoolInfo>>& schools)
{
    QVector<quint64> ids;
    for (const QSharedPointer<SchoolInfo>& school : schools)
        ids.append(school->schoolId);
    return ids;
}

} // namespace

// Qt Test finds the tests by their private slots: a slot ending in _data fills the table of the
// slot named without the suffix, and init() and cleanup() run around each row of it. The helpers
// stay out of the slots section, or they would be run as tests.
class tst_SchoolRequests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestRoad_data();
    void requestRoad();
    void answerIsStoredOnceWithItsBrief();
    void failedAnswerNamesNoSchool_data();
    void failedAnswerNamesNoSchool();
    void connectionLossCancelsAndDropsTheEntry();

    void batchRequest_data();
    void batchRequest();
    void batchOfTheCourses_data();
    void batchOfTheCourses();

    void schoolChangedPush_data();
    void schoolChangedPush();
    void recordWithoutItsIdIsTheAnswersSchool();
    void statusPush_data();
    void statusPush();
    void assistantPushesOnlyPassTheGate_data();
    void assistantPushesOnlyPassTheGate();

    void warningManagerSeesNoSchoolInAFailedAnswer();

private:
    // The service's data with school 501 as given.
    bool loadData(const QJsonObject& school);
    void startEngine();
    // School 501 stored as the service has it now.
    void storeSchool();
    // Makes a failure to settle a test failure. A signal or request count of zero means little
    // before this call, as the work that would raise it may still be under way.
    void settle() { QVERIFY(m_fixture.settle()); }

    EngineTest::ServiceFixture m_fixture;
    // This pointer and the next are not owned here; init() takes both from the fixture anew for
    // each row.
    SimulatedService* m_service = nullptr;
    CoreEngine* m_core = nullptr;
};

// Gives the service one user, two schools and one course. School 503 is the same in every call,
// with tag kTag + 3 and attribute 0, while 502 is left out, which is what makes it unknown.
// schoolChangedPush() calls this again with the engine running, to change the service's record
// while the store still holds the older one.
bool tst_SchoolRequests::loadData(const QJsonObject& school)
{
    const QJsonObject course{
        {"schoolId", qint64(kSchool)}, {"id", qint64(kCourse)}, {"timeTag", QString::number(kTag)}};
    return m_service->loadJson(
        QJsonObject{{"uid", qint64(kUid)},
                    {"schools", QJsonArray{school, schoolRecord(kOtherSchool, kTag + 3, 0, "Sud")}},
                    {"courses", QJsonArray{course}}});
}

// The fixture has to be set up first, since both pointers come from it.
void tst_SchoolRequests::init()
{
    QVERIFY(m_fixture.setUp(kUid));
    m_service = m_fixture.service.get();
    m_core = m_fixture.core.get();
    // A visible text tells "never written" from "written with an empty brief", and it replaces
    // whatever an earlier row left in the singleton. School 0 is marked too, because a failed
    // answer carries a record with that id.
    for (quint64 school : {quint64(0), kSchool, kUnknownSchool, kOtherSchool})
        StateStore::instance()->setSchoolInfoBrief(QStringLiteral("kept"), school);
}

// Qt Test calls this after a failed row as well, so the next row still starts from a new fixture.
void tst_SchoolRequests::cleanup()
{
    m_fixture.tearDown();
}

// The data is loaded before the engine starts. The record of 501 given here, with tag kTag + 1 and
// attribute kAttribute, is the baseline of the push tests: there kTag + 1 is "not newer" and kTag
// + 2 is "newer". The last check makes sure that a test's first unforced request cannot be
// answered from the store.
void tst_SchoolRequests::startEngine()
{
    QVERIFY(loadData(schoolRecord(kSchool, kTag + 1, kAttribute, QStringLiteral("\u00c9cole Nord"))));
    QVERIFY(m_fixture.startEngine(kUid));
    QVERIFY(!store()->getSchoolInfo(kSchool));
}

// Goes through a real forced request, so it needs a working connection and answers that are not
// held; otherwise the wait runs out after 10 seconds. It also writes "Brief 501" over "kept" and
// raises the change signal, so tests create their spies after it. Clearing the sent requests lets
// later counts start from zero.
void tst_SchoolRequests::storeSchool()
{
    const SchoolFuture answer = engine()->requestSchoolInfo(kSchool, true);
    QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 10000);
    QVERIFY(!answer.isCanceled());
    settle();
    QVERIFY(store()->getSchoolInfo(kSchool));
    m_service->clearSentRequests();
}

// Read together, the rows show what decides. A stored school answers an unforced request even with
// the connection down; a request in flight is shared, forced or not, and also after a breakdown;
// otherwise a breakdown cancels at once, and what remains is sent.
void tst_SchoolRequests::requestRoad_data()
{
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("inFlight");
    QTest::addColumn<bool>("brokenDown");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("outcome");
    // Empty where no warning is looked for; such a row says nothing about the rest of the log.
    QTest::addColumn<QString>("warning");

    // outcome: "canceled" or "completed" at once, "shared" (the future in flight), "sent".
    QTest::newRow("not stored") << kSchool << false << false << false << false << "sent" << QString();
    QTest::newRow("stored") << kSchool << true << false << false << false << "completed" << QString();
    QTest::newRow("stored, forced") << kSchool << true << false << false << true << "sent" << QString();
    QTest::newRow("in flight") << kSchool << false << true << false << false << "shared" << QString();
    // Unlike a course's, the request in flight is shared even when forced.
    QTest::newRow("in flight, forced") << kSchool << false << true << false << true << "shared" << QString();
    QTest::newRow("stored, in flight, forced")
        << kSchool << true << true << false << true << "shared" << QString();
    QTest::newRow("in flight, connection down")
        << kSchool << false << true << true << false << "shared" << QString();
    QTest::newRow("connection down") << kSchool << false << false << true << false << "canceled"
                                     << "future canceled because of breakdown";
    QTest::newRow("stored, connection down")
        << kSchool << true << false << true << false << "completed" << QString();
    QTest::newRow("stored, forced, connection down") << kSchool << true << false << true << true << "canceled"
                                                     << "future canceled because of breakdown";
    // No id is refused.
    QTest::newRow("school 0") << quint64(0) << false << false << false << false << "sent" << QString();
}

void tst_SchoolRequests::requestRoad()
{
    QFETCH(quint64, schoolId);
    QFETCH(bool, stored);
    QFETCH(bool, inFlight);
    QFETCH(bool, brokenDown);
    QFETCH(bool, force);
    QFETCH(QString, outcome);
    QFETCH(QString, warning);
    startEngine();
    CourseEngineImpl* e = engine();
    // Must come before the answers are held, because storeSchool() waits for an answer of its own.
    if (stored)
        storeSchool();
    // Answers wait, so that what the table holds is seen before any answer.
    m_service->setHoldAnswers(true);
    // Stays a default-constructed future when no request is put in flight, and the "sent" branch
    // then compares with that.
    SchoolFuture pending;
    if (inFlight) {
        // Forced, so that it is sent even if the school is already stored. The wait makes sure it
        // has reached the service before the count is cleared; a later arrival would be counted
        // with the request under test.
        pending = e->requestSchoolInfo(schoolId, true);
        QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetSchoolInfo")), 1);
        m_service->clearSentRequests();
    }
    // Only now, since a breakdown set earlier would cancel the request that has to be in flight.
    m_core->setBreakdown(brokenDown);

    LogRecorder log;
    const SchoolFuture answer = e->requestSchoolInfo(schoolId, force);
    if (!warning.isEmpty())
        QVERIFY2(log.warned(warning), qPrintable(log.text()));
    // Neither this branch nor the next waits: the future must already be finished when
    // requestSchoolInfo() returns.
    if (outcome == "canceled") {
        QVERIFY(answer.isCanceled() && answer.isFinished());
    } else if (outcome == "completed") {
        QVERIFY(answer.isFinished() && !answer.isCanceled());
        QCOMPARE(answer.result()->schoolId, kSchool);
        QCOMPARE(answer.result()->name, QStringLiteral("\u00c9cole Nord"));
    } else if (outcome == "shared") {
        // QFutures are equal when they share one state, so this tells the same request from a
        // second one that merely has an equal result.
        QVERIFY(answer == pending);
    } else {
        QVERIFY(!(answer == pending));
        // The held answer keeps the entry in the table. A forced request made meanwhile must
        // return the same future, and the count of 1 below then shows that it sent nothing of its
        // own.
        QVERIFY(CourseEngineTestAccess::hasPendingSchool(e, schoolId));
        QVERIFY(e->requestSchoolInfo(schoolId, true) == answer);
        QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetSchoolInfo")), 1);
        QCOMPARE(m_service->sentRequestsOf<GetSchoolInfo::Request>().front()->schoolId, schoolId);
        m_service->setHoldAnswers(false);
        m_service->releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 10000);
        QVERIFY(!answer.isCanceled());
        // School 0 is unknown to the service.
        QCOMPARE(answer.result()->schoolId, schoolId);
    }
    settle();
    if (outcome != "shared" && outcome != "sent")
        QCOMPARE(m_service->sentCount(QStringLiteral("GetSchoolInfo")), 0);
    // The entry seen above while the answer was held must be gone once the answer has arrived.
    if (outcome == "sent")
        QVERIFY(!CourseEngineTestAccess::hasPendingSchool(e, schoolId));
}

void tst_SchoolRequests::answerIsStoredOnceWithItsBrief()
{
    startEngine();
    CourseEngineImpl* e = engine();
    QueuedSignalSpy changed(e, &CourseEngine::signalSchoolInfoChanged);
    const SchoolFuture answer = e->requestSchoolInfo(kSchool, false);
    QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 10000);
    const QSharedPointer<SchoolInfo> school = answer.result();
    QCOMPARE(school->schoolId, kSchool);
    QCOMPARE(school->timeTag, kTag + 1);
    QCOMPARE(school->attribute, kAttribute);
    QCOMPARE(school->brief, QStringLiteral("Brief 501"));
    // Checked ahead of settle(): the brief is already there when the finished future is seen.
    QCOMPARE(brief(kSchool), QStringLiteral("Brief 501"));

    // The answer reaches the store twice, through the reply and the hub; the second write is
    // refused as not newer.
    settle();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0), QVariantList{kSchool});
    QCOMPARE(store()->getSchoolInfo(kSchool)->name, QStringLiteral("\u00c9cole Nord"));
    // Unforced and now stored, the school is returned within the call itself, so the service has
    // still seen a single request.
    const SchoolFuture again = e->requestSchoolInfo(kSchool, false);
    QVERIFY(again.isFinished() && !again.isCanceled());
    QCOMPARE(m_service->sentCount(QStringLiteral("GetSchoolInfo")), 1);
}

void tst_SchoolRequests::failedAnswerNamesNoSchool_data()
{
    QTest::addColumn<quint64>("schoolId");
    // 0 sets no response code, so the service answers on its own terms, here with its code for an
    // unknown school.
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("warning");

    // The log gives the code in upper-case hexadecimal, 0x1A2B as "1A2B"; the next row formats the
    // service's own code the same way.
    QTest::newRow("refused") << kSchool << 0x1A2Bu << "response code: 1A2B";
    QTest::newRow("unknown school") << kUnknownSchool << 0u
                                    << "response code: " +
                                           QString::number(SimulatedService::NotFoundCode, 16).toUpper();
}

void tst_SchoolRequests::failedAnswerNamesNoSchool()
{
    QFETCH(quint64, schoolId);
    QFETCH(quint32, code);
    QFETCH(QString, warning);
    startEngine();
    CourseEngineImpl* e = engine();
    QueuedSignalSpy changed(e, &CourseEngine::signalSchoolInfoChanged);
    if (code)
        m_service->setResponseCode(QStringLiteral("GetSchoolInfo"), code);

    LogRecorder log;
    const SchoolFuture answer = e->requestSchoolInfo(schoolId, false);
    QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 10000);
    // Completed, with a record that names no school: what the school warnings take for "no
    // answer" (FakeSchoolInfoSource's failed record).
    QVERIFY(!answer.isCanceled());
    QCOMPARE(answer.result()->schoolId, quint64(0));
    QVERIFY(answer.result()->name.isEmpty());
    settle();
    QVERIFY2(log.warned(warning), qPrintable(log.text()));
    // Both ids matter: the failed record must not leave a brief under the school that was asked
    // for, nor under 0, the id it carries itself.
    QCOMPARE(brief(schoolId), QStringLiteral("kept"));
    QCOMPARE(brief(0), QStringLiteral("kept"));
    QVERIFY(!store()->getSchoolInfo(schoolId));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!CourseEngineTestAccess::hasPendingSchool(e, schoolId));
}

void tst_SchoolRequests::connectionLossCancelsAndDropsTheEntry()
{
    startEngine();
    m_service->setHoldAnswers(true);
    const SchoolFuture answer = engine()->requestSchoolInfo(kSchool, false);
    // The answer has to be waiting at the service before the connection goes, or there would be no
    // late answer to release further down.
    QTRY_COMPARE(m_service->heldCount(), 1);

    m_service->dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(answer.isCanceled(), 10000);
    QVERIFY(answer.isFinished());
    // Polled on its own, because a cancelled future does not prove that its entry has already left
    // the table.
    QTRY_VERIFY(!CourseEngineTestAccess::hasPendingSchool(engine(), kSchool));

    // A late answer is stored through the hub alone; the next request is a new one.
    m_service->restoreConnection();
    // Holding ends before the release so that the request made below gets its answer too.
    m_service->setHoldAnswers(false);
    m_service->releaseHeld();
    settle();
    // The late answer must not revive the cancelled future, even though its record reaches the
    // store.
    QVERIFY(answer.isCanceled());
    QVERIFY(store()->getSchoolInfo(kSchool));
    // Forced, because the late answer has just stored the school and an unforced request would be
    // met from the store without reaching the service.
    const SchoolFuture again = engine()->requestSchoolInfo(kSchool, true);
    QVERIFY(!(again == answer));
    QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), 10000);
    QVERIFY(!again.isCanceled());
}

void tst_SchoolRequests::batchRequest_data()
{
    QTest::addColumn<QVector<quint64>>("asked");
    QTest::addColumn<bool>("brokenDown");
    QTest::addColumn<bool>("lostWhileWaiting");
    // The ids the request must carry; the next column holds the ids of the records the caller must
    // get back.
    QTest::addColumn<QVector<quint64>>("sent");
    QTest::addColumn<QVector<quint64>>("answered");

    const QVector<quint64> none;
    // The ids go out sorted and without duplicates: 503, 501, 503 becomes 501, 503, and the
    // records come back in that order.
    QTest::newRow("duplicates, out of order")
        << QVector<quint64>{kOtherSchool, kSchool, kOtherSchool} << false << false
        << QVector<quint64>{kSchool, kOtherSchool} << QVector<quint64>{kSchool, kOtherSchool};
    // The unknown school's entry carries a failure code: left out.
    QTest::newRow("one unknown") << QVector<quint64>{kSchool, kUnknownSchool, kOtherSchool} << false << false
                                 << QVector<quint64>{kSchool, kUnknownSchool, kOtherSchool}
                                 << QVector<quint64>{kSchool, kOtherSchool};
    // An empty list is no special case: one request without ids is still sent, and the future
    // completes with an empty result.
    QTest::newRow("empty") << none << false << false << none << none;
    QTest::newRow("connection down") << QVector<quint64>{kSchool} << true << false << none << none;
    QTest::newRow("connection lost") << QVector<quint64>{kSchool} << false << true
                                     << QVector<quint64>{kSchool} << none;
}

void tst_SchoolRequests::batchRequest()
{
    QFETCH(QVector<quint64>, asked);
    QFETCH(bool, brokenDown);
    QFETCH(bool, lostWhileWaiting);
    QFETCH(QVector<quint64>, sent);
    QFETCH(QVector<quint64>, answered);
    startEngine();
    CourseEngineImpl* e = engine();
    QueuedSignalSpy changed(e, &CourseEngine::signalSchoolInfoChanged);
    m_core->setBreakdown(brokenDown);
    // Answers are held only in the row that loses its connection, so that the loss finds the
    // request unanswered.
    m_service->setHoldAnswers(lostWhileWaiting);

    LogRecorder log;
    const SchoolsFuture answer = e->requestBatchSchoolInfos(asked, true);
    // Refused within the call: the future is already cancelled on return, and no request may
    // follow later.
    if (brokenDown) {
        QVERIFY(answer.isCanceled() && answer.isFinished());
        QVERIFY2(log.warned("future canceled because of breakdown"), qPrintable(log.text()));
        settle();
        QCOMPARE(m_service->sentCount(QStringLiteral("GetBatchSchoolInfo")), 0);
        return;
    }
    QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetBatchSchoolInfo")), 1);
    // front() is valid here because the line above has waited for exactly one such request.
    const auto request = m_service->sentRequestsOf<GetBatchSchoolInfo::Request>().front();
    QCOMPARE(QVector<quint64>(request->schoolIds.cbegin(), request->schoolIds.cend()), sent);
    QCOMPARE(request->option, quint16(8));
    QCOMPARE(request->flag, false);
    if (lostWhileWaiting) {
        m_service->dropConnection();
        QTRY_VERIFY_WITH_TIMEOUT(answer.isCanceled(), 10000);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 10000);
    QVERIFY(!answer.isCanceled());
    // Failed entries do not cancel the batch. With 501, 502 and 503 sent, the future completes
    // with the records of 501 and 503.
    QCOMPARE(idsOf(*answer.result()), answered);
    settle();
    // Stored once each, though the answer also reaches the engine through the hub.
    QCOMPARE(changed.count(), answered.size());
    for (quint64 school : answered) {
        QVERIFY(store()->getSchoolInfo(school));
        QCOMPARE(brief(school), QStringLiteral("Brief %1").arg(school));
    }
    // Holds in every row that gets this far: 502 was either not asked for or answered with a
    // failure, which must write neither brief nor record.
    QCOMPARE(brief(kUnknownSchool), QStringLiteral("kept"));
    QVERIFY(!store()->getSchoolInfo(kUnknownSchool));
}

void tst_SchoolRequests::batchOfTheCourses_data()
{
    QTest::addColumn<QVector<quint64>>("courseSchools");
    // What the engine's call returns: -1 if there are no courses to take schools from, 0 once the
    // request has been made.
    QTest::addColumn<int>("result");
    QTest::addColumn<QVector<quint64>>("schools");

    QTest::newRow("no course") << QVector<quint64>() << -1 << QVector<quint64>();
    QTest::newRow("three courses, two schools") << QVector<quint64>{kOtherSchool, kSchool, kOtherSchool} << 0
                                                << QVector<quint64>{kSchool, kOtherSchool};
}

void tst_SchoolRequests::batchOfTheCourses()
{
    QFETCH(QVector<quint64>, courseSchools);
    QFETCH(int, result);
    QFETCH(QVector<quint64>, schools);
    startEngine();
    CourseEngineImpl* e = engine();
    QueuedSignalSpy settings(e, &CourseEngine::signalBatchRequestGetSchoolSetting);
    // A spy that failed to connect would also count 0, which is just what the "no course" row
    // expects.
    QVERIFY(settings.isValid());
    QVector<QSharedPointer<SnapshotCourse>> courses;
    for (int i = 0; i < courseSchools.size(); ++i) {
        auto course = QSharedPointer<SnapshotCourse>::create();
        course->schoolId = courseSchools.at(i);
        // Gives the courses the ids 7001, 7002 and 7003, which the log line below must list.
        course->courseId = kCourse + quint64(i);
        courses.append(course);
    }

    LogRecorder log;
    QCOMPARE(CourseEngineTestAccess::requestBatchSchoolInfoOf(e, courses), result);
    settle();
    // Without a course there is neither an announcement nor a request, unlike
    // requestBatchSchoolInfos(), which sends even an empty list.
    if (result != 0) {
        QCOMPARE(settings.count(), 0);
        QCOMPARE(m_service->sentCount(QStringLiteral("GetBatchSchoolInfo")), 0);
        return;
    }
    QCOMPARE(settings.count(), 1);
    // A signal argument of another type would come out as an empty vector here and fail the
    // comparison. The announced ids are sorted and unique, just like those of the request.
    const auto announced = settings.at(0).at(0).value<std::vector<uint64_t>>();
    QCOMPARE(QVector<quint64>(announced.cbegin(), announced.cend()), schools);
    // Courses are counted before duplicates are dropped and schools after, hence 3 and 2. The text
    // is matched exactly, including the double space.
    QVERIFY2(log.text().contains("get batch school infos course count 3 7001,7002,7003  school count 2"),
             qPrintable(log.text()));
    QCOMPARE(m_service->sentCount(QStringLiteral("GetBatchSchoolInfo")), 1);
    const auto request = m_service->sentRequestsOf<GetBatchSchoolInfo::Request>().front();
    QCOMPARE(QVector<quint64>(request->schoolIds.cbegin(), request->schoolIds.cend()), schools);
    QCOMPARE(request->option, quint16(8));
    QCOMPARE(request->flag, false);
    // Nobody waits for the answer: the hub brings it to the store.
    QTRY_VERIFY_WITH_TIMEOUT(store()->getSchoolInfo(kSchool) && store()->getSchoolInfo(kOtherSchool), 10000);
}

void tst_SchoolRequests::schoolChangedPush_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<quint64>("timeTag");
    QTest::addColumn<quint32>("attribute");
    QTest::addColumn<quint32>("code");
    // This and the next column are decided separately. Settings are asked for when the school was
    // not stored or its attribute differs from the stored one; the record is written when it was
    // not stored or the tag is greater. A response code stops both.
    QTest::addColumn<bool>("settingsAsked");
    QTest::addColumn<bool>("written");

    // Stored, the school is the service's first record: tag kTag + 1, attribute kAttribute.
    QTest::newRow("not stored") << false << kTag + 1 << kAttribute << 0u << true << true;
    QTest::newRow("newer, same attribute") << true << kTag + 2 << kAttribute << 0u << false << true;
    QTest::newRow("newer, other attribute") << true << kTag + 2 << 0x101u << 0u << true << true;
    // The settings follow the attribute even when the record itself is not newer.
    QTest::newRow("not newer, other attribute") << true << kTag + 1 << 0x101u << 0u << true << false;
    QTest::newRow("not newer") << true << kTag + 1 << kAttribute << 0u << false << false;
    // Not stored, this school would otherwise be both written and asked about, so the code alone
    // accounts for the two false values.
    QTest::newRow("refused") << false << kTag + 2 << kAttribute << 0x21u << false << false;
}

void tst_SchoolRequests::schoolChangedPush()
{
    QFETCH(bool, stored);
    QFETCH(quint64, timeTag);
    QFETCH(quint32, attribute);
    QFETCH(quint32, code);
    QFETCH(bool, settingsAsked);
    QFETCH(bool, written);
    startEngine();
    CourseEngineImpl* e = engine();
    if (stored)
        storeSchool();
    // The push below is given just the school and a code; the tag, attribute and name it delivers
    // are the ones loaded here. This has to follow storeSchool(), or the new record would become
    // the stored baseline.
    QVERIFY(loadData(schoolRecord(kSchool, timeTag, attribute, QStringLiteral("\u00c9cole Nord-Est"))));
    QueuedSignalSpy changed(e, &CourseEngine::signalSchoolInfoChanged);
    QueuedSignalSpy settings(e, &CourseEngine::signalRequestGetSchoolSetting);

    LogRecorder log;
    QVERIFY(m_service->pushSchoolInfoChanged(kSchool, code));
    settle();
    QCOMPARE(settings.count(), settingsAsked ? 1 : 0);
    if (settingsAsked)
        QCOMPARE(settings.at(0), QVariantList{kSchool});
    QCOMPARE(changed.count(), written ? 1 : 0);
    const QSharedPointer<SchoolInfo> school = store()->getSchoolInfo(kSchool);
    // The school is in the store if it was there before or has been written now; only the refused
    // row has neither.
    QCOMPARE(!school.isNull(), stored || written);
    if (written) {
        QCOMPARE(school->name, QStringLiteral("\u00c9cole Nord-Est"));
        QCOMPARE(school->attribute, attribute);
    }
    // The one row with a code starts without a stored school, so nothing has replaced "kept". In
    // the others storeSchool() or the push has written the brief.
    QCOMPARE(brief(kSchool), code ? QStringLiteral("kept") : QStringLiteral("Brief 501"));
    if (code)
        QVERIFY2(log.warned("response code: 21"), qPrintable(log.text()));
}

// The push is built by hand so that the record's own id can stay unset while sid names the school.
// The engine has to fall back on sid for the store, the signal and the brief alike.
void tst_SchoolRequests::recordWithoutItsIdIsTheAnswersSchool()
{
    startEngine();
    QueuedSignalSpy changed(engine(), &CourseEngine::signalSchoolInfoChanged);
    auto push = QSharedPointer<SchoolInfoChangedInformResponse>::create();
    push->sid = kSchool;
    push->schoolInfo.TimeTag = kTag + 5;
    push->schoolInfo.Name = "Sans id";
    push->schoolInfo.Brief = "Brief sans id";
    m_service->push(&ServerProxySignals::responseSchoolInfoChangedInform, push);
    settle();
    // Stored, announced and briefed under the push's own id.
    const QSharedPointer<SchoolInfo> school = store()->getSchoolInfo(kSchool);
    QVERIFY(school);
    QCOMPARE(school->schoolId, kSchool);
    QCOMPARE(school->name, QStringLiteral("Sans id"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0), QVariantList{kSchool});
    QCOMPARE(brief(kSchool), QStringLiteral("Brief sans id"));
    // A record filed under the id it lacks would turn up here.
    QVERIFY(!store()->getSchoolInfo(0));
}

void tst_SchoolRequests::statusPush_data()
{
    QTest::addColumn<quint64>("timeTag");
    QTest::addColumn<quint32>("code");
    // The status expected in the store afterwards. storeSchool() leaves status 1 with tag kTag +
    // 1, so the pushed 255 is taken with kTag + 2, while an equal tag or a response code leaves
    // the 1.
    QTest::addColumn<int>("status");

    QTest::newRow("newer") << kTag + 2 << 0u << 255;
    QTest::newRow("not newer") << kTag + 1 << 0u << 1;
    QTest::newRow("refused") << kTag + 2 << 0x22u << 1;
}

void tst_SchoolRequests::statusPush()
{
    QFETCH(quint64, timeTag);
    QFETCH(quint32, code);
    QFETCH(int, status);
    startEngine();
    storeSchool();
    QueuedSignalSpy changed(engine(), &CourseEngine::signalSchoolInfoChanged);

    LogRecorder log;
    QVERIFY(m_service->pushSchoolStatusChanged(kSchool, timeTag, 255, code));
    settle();
    // Checked in the table itself and again through the store's record, so that the two cannot
    // drift apart unnoticed.
    QCOMPARE(storedStatus(kSchool).toInt(), status);
    QCOMPARE(store()->getSchoolInfo(kSchool)->status, status);
    // The status alone: the client hears nothing of it.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(EngineTest::responseCodeWarnings(log), code ? 1 : 0);
}

void tst_SchoolRequests::assistantPushesOnlyPassTheGate_data()
{
    // Selects the kind of push by the test's if chain: 0 appointed, 1 cancelled, 2 the list. The
    // loop gives each kind one accepted and one refused row, six in all.
    QTest::addColumn<int>("push");
    QTest::addColumn<quint32>("code");

    for (int push = 0; push < 3; ++push) {
        QTest::addRow("push %d", push) << push << 0u;
        QTest::addRow("push %d, refused", push) << push << 0x44u;
    }
}

void tst_SchoolRequests::assistantPushesOnlyPassTheGate()
{
    QFETCH(int, push);
    QFETCH(quint32, code);
    startEngine();
    storeSchool();
    QueuedSignalSpy changed(engine(), &CourseEngine::signalSchoolInfoChanged);
    QueuedSignalSpy settings(engine(), &CourseEngine::signalRequestGetSchoolSetting);

    LogRecorder log;
    if (push == 0)
        QVERIFY(m_service->pushSchoolAssistantAppointed(kSchool, code));
    else if (push == 1)
        QVERIFY(m_service->pushSchoolAssistantCancelled(kSchool, code));
    else
        QVERIFY(m_service->pushSchoolAssistantList(kSchool, code));
    settle();
    // The code 0x44 is logged as "44", and exactly one warning is wanted for a refused push.
    QCOMPARE(EngineTest::responseCodeWarnings(log, code ? QStringLiteral("44") : QString()), code ? 1 : 0);
    // Counts cannot be negative, so a sum of 0 means that neither signal was raised.
    QCOMPARE(changed.count() + settings.count(), 0);
    // storeSchool() has cleared the earlier requests, so this covers requests of every kind made
    // since then.
    QCOMPARE(m_service->sentRequests().size(), 0);
}

void tst_SchoolRequests::warningManagerSeesNoSchoolInAFailedAnswer()
{
    startEngine();
    SchoolInfoAbnormalManager& manager = SchoolInfoAbnormalManager::instance();
    QSignalSpy hidden(&manager, &SchoolInfoAbnormalManager::hideSchoolInfoAbnormalPopup);
    QSignalSpy shown(&manager, &SchoolInfoAbnormalManager::showSchoolInfoAbnormalPopup);

    // The unknown school's answer comes first and completes without a school: the manager
    // decides nothing for it. The known school is in service: its strip is hidden.
    manager.updateSchoolAbnormalInfo(kUnknownSchool, 1, false);
    manager.updateSchoolAbnormalInfo(kSchool, 1, false);
    QTRY_COMPARE_WITH_TIMEOUT(hidden.count(), 1, 10000);
    QCOMPARE(hidden.at(0), QVariantList{kSchool});
    settle();
    // Counted again after settling, since a late signal for the unknown school would make it 2.
    QCOMPARE(hidden.count(), 1);
    QCOMPARE(shown.count(), 0);
    // Both schools were really asked for, so the silence about 502 comes from its failed answer
    // and not from a request that was never sent.
    QCOMPARE(m_service->sentCount(QStringLiteral("GetSchoolInfo")), 2);
}

// Supplies main() with an application object, whose event loop the waits run on. The moc output is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_SchoolRequests)
#include "tst_schoolrequests.moc"
