/*
 * Drives the engine's pair of counts for a lesson, people inside and people in total, through a
 * simulated service. Member messages, count answers and attendance statistics arrive as service
 * responses; a test lets the engine settle and then compares the stored pair, the change signal,
 * the log and the requests sent. init() builds the fixture, records the signals and stops the
 * batch timer, so queued count requests move when a test invokes processBatch. countRequests()
 * pushes a sentinel through the delay pool before it reads what went out, since requests leave the
 * engine later than the call that asked for them.
 */
#include <CourseEngineImpl.h>

#include "CourseEngineTestAccess.h"
#include "EngineFixture.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <OrvBase/OrvSettings.h>
#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>

#include <QtTest>

#include <algorithm>
#include <functional>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using StoreTest::LogRecorder;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint64 kCourse = 7001;
// Its classroom: a student who came and went, a teacher still inside, an auditor inside.
constexpr quint64 kLesson = 900001;
// Asked for last: once its request is out, everything the delay pool held before it is out too.
constexpr quint64 kSentinel = 900099;
// Base for the enter and leave times below. The student leaves at kEntered + 600, while a leave
// time of 0 marks somebody still inside.
constexpr quint32 kEntered = 1700000000;

// One emission of the count signal as its receiver saw it.
struct Announcement
{
    // School, course and lesson, in that order.
    QVector<quint64> ids;
    // The pair carried by the signal: inside first, then total.
    QPair<uint, uint> announced;
    // What getInClassroomCount gave inside the receiver.
    QPair<uint, uint> read;
};

} // namespace

// QtTest calls init() before and cleanup() after each data row, so a row starts from its own
// fixture and cannot lean on counts set by an earlier one.
class tst_ClassroomPresence : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void memberMessages_data();
    void memberMessages();
    void failedUpdateAsksOnceWhileInFlight();
    void countRequestEndsWithoutItsAnswer_data();
    void countRequestEndsWithoutItsAnswer();
    void countAnswer_data();
    void countAnswer();
    void batchSendsTenPerTickInQueueOrder();
    void breakdownLeavesBatchEntriesForTheNextTick();
    void countRequestWithZeroIdSendsNothing();
    void attendance_data();
    void attendance();

private:
    // QVERIFY returns from this helper alone: a failure to settle is recorded, but the calling
    // test carries on with its next line.
    void settle() { QVERIFY(m_fixture.settle()); }
    // The lessons of the count requests sent so far, in order, once every request the delay pool
    // held has gone out; the sentinel's own is left out.
    QVector<quint64> countRequests();
    QVector<Announcement> announcements() const;
    void deliverMember(const QString& message, quint64 lessonId, quint8 identity, bool applies);

    // Owns the service and the core; the two raw pointers below are borrowed from it by init() and
    // must not be used after cleanup().
    EngineTest::ServiceFixture m_fixture;
    SimulatedService* m_service = nullptr;
    CoreEngine* m_core = nullptr;
    // Guards m_announcements, which the engine's thread appends to while the test's thread reads.
    // Mutable so that the const reader can lock it.
    mutable QMutex m_mutex;
    QVector<Announcement> m_announcements;
};

// Loads the service before the engine starts, so the lesson is there for whatever the engine asks,
// and connects the recorder before a test can cause a count change.
void tst_ClassroomPresence::init()
{
    QVERIFY(m_fixture.setUp(kUid));
    m_service = m_fixture.service.get();
    m_core = m_fixture.core.get();
    // The times are cast to qint64 because QJsonValue has no constructor for a quint32 and the
    // call would be ambiguous.
    const auto member = [](int uid, int identity, quint32 enter, quint32 leave) {
        return QJsonObject{
            {"uid", uid}, {"identity", identity}, {"enterTime", qint64(enter)}, {"leaveTime", qint64(leave)}};
    };
    // Identities are 1 student, 3 teacher and 2 auditor. The same list gives two different pairs:
    // a count request is answered with 2 of 3, while the attendance statistics leave out the
    // auditor and the departed student and give 1 inside of 2.
    const QJsonObject lesson{
        {"schoolId", qint64(kSchool)},
        {"courseId", qint64(kCourse)},
        {"id", qint64(kLesson)},
        {"attendance", QJsonArray{member(21, 1, kEntered, kEntered + 600), member(22, 3, kEntered, 0),
                                  member(23, 2, kEntered, 0)}}};
    QVERIFY(m_service->loadJson(QJsonObject{
        {"uid", qint64(kUid)},
        {"schools", QJsonArray{QJsonObject{{"id", qint64(kSchool)}}}},
        {"courses", QJsonArray{QJsonObject{{"schoolId", qint64(kSchool)}, {"id", qint64(kCourse)}}}},
        {"lessons", QJsonArray{lesson}}}));
    m_fixture.initEngine(kUid);
    CourseEngineImpl* e = engine();
    // The batch ticks when a test says so.
    CourseEngineTestAccess::stopClassroomBatchTimer(e);
    // Directly, on the engine's thread: a signal sent under the counts' lock would never return.
    m_announcements.clear();
    connect(
        e, &CourseEngine::signalInClassroomCountChanged, this,
        [this](qulonglong schoolId, qulonglong courseId, qulonglong lessonId, uint in, uint total) {
            // Reading back inside the signal shows that the new pair is stored before it is
            // announced. It is read before m_mutex is locked, so the receiver does not wait for
            // the engine's lock while holding its own.
            const QPair<uint, uint> read = engine()->getInClassroomCount(lessonId);
            QMutexLocker locker(&m_mutex);
            m_announcements.append({{schoolId, courseId, lessonId}, qMakePair(in, total), read});
        },
        Qt::DirectConnection);
}

void tst_ClassroomPresence::cleanup()
{
    m_fixture.tearDown();
}

// Each call sends one more sentinel request and waits for it. Code that reads the service's sent
// requests directly after this call therefore finds sentinels among them.
QVector<quint64> tst_ClassroomPresence::countRequests()
{
    // Rebuilt from the service on each poll, so that requests sent during the wait are seen.
    const auto lessonsSent = [this] {
        QVector<quint64> lessons;
        for (const auto& request : m_service->sentRequestsOf<GetUserNumberInClassroom::Request>())
            lessons.append(request->lessonId);
        return lessons;
    };
    // Earlier calls in the same test have left sentinels behind. A third call starts with 2 and
    // must wait for the third; testing for mere presence would return at once, too early.
    const int before = lessonsSent().count(kSentinel);
    CourseEngineTestAccess::requestGetUserNumberInClassroom(engine(), kSchool, kCourse, kSentinel);
    // Without the sentinel the lists a test compares miss what is still on its way.
    if (!QTest::qWaitFor([&] { return lessonsSent().count(kSentinel) > before; }, 20000))
        qWarning() << "the delay pool sent nothing more";
    // After a timeout the list is still returned as it stands, and it is the caller's comparison
    // that fails.
    QVector<quint64> lessons = lessonsSent();
    lessons.removeAll(kSentinel);
    return lessons;
}

// Returns a copy made under the lock, so a test can index it while the engine goes on appending.
QVector<Announcement> tst_ClassroomPresence::announcements() const
{
    QMutexLocker locker(&m_mutex);
    return m_announcements;
}

// Delivers a message about user 31, who is not in the lesson's attendance list. Any message other
// than "enter" is sent as a quit. With applies false the engine cannot use the message to adjust
// its count and asks the service for it instead.
void tst_ClassroomPresence::deliverMember(const QString& message, quint64 lessonId, quint8 identity,
                                          bool applies)
{
    if (message == "enter") {
        // The arguments are captured by value, so filling the response does not depend on this
        // call still being on the stack. The cast is to a reference: a processor of another type
        // throws std::bad_cast rather than being filled wrongly.
        m_service->deliver(EnterClassroomInform::Response::MessageId, [=](MessageProcessor& received) {
            auto& enter = dynamic_cast<EnterClassroomInform::Response&>(received);
            enter.schoolId = kSchool;
            enter.courseId = kCourse;
            enter.classId = lessonId;
            enter.userInfo.UID = 31;
            enter.userInfo.Identity = identity;
            enter.updateApplicable = applies;
        });
    } else {
        // The quit response carries the same ids as the enter response under other field names.
        m_service->deliver(QuitRedidOrformResponse::MessageId, [=](MessageProcessor& received) {
            auto& quit = dynamic_cast<QuitRedidOrformResponse&>(received);
            quit.sid = kSchool;
            quit.courseId = kCourse;
            quit.cid = lessonId;
            quit.uid = 31;
            quit.identity = identity;
            quit.updateApplicable = applies;
        });
    }
}

// Only the number inside moves: a counted enter takes 2 of 5 to 3 of 5, a counted quit takes it to
// 1 of 5. The last column is the number of count requests the message must cause.
void tst_ClassroomPresence::memberMessages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<int>("identity");
    QTest::addColumn<bool>("applies");
    QTest::addColumn<uint>("in");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<int>("requests");

    // The lesson's count, when counted, is 2 of 5 before the message.
    QTest::newRow("enter, student") << "enter" << true << 1 << true << 3u << true << 0;
    QTest::newRow("enter, assistant") << "enter" << true << 4 << true << 3u << true << 0;
    // With no count to start from, a message does not create one: the pair stays 0 of 0, nothing
    // is announced and nothing is asked.
    QTest::newRow("enter, not counted") << "enter" << false << 1 << true << 0u << false << 0;
    // Identities 193 and 130 change neither number, although the message itself is applicable.
    // They are logged instead.
    QTest::newRow("enter, school head") << "enter" << true << 193 << true << 2u << false << 0;
    QTest::newRow("enter, second auditor") << "enter" << true << 130 << true << 2u << false << 0;
    // An enter that cannot be applied leaves 2 of 5 unannounced and sends one request. The
    // matching quit row below differs in that it does announce.
    QTest::newRow("enter, not applicable") << "enter" << true << 1 << false << 2u << false << 1;
    QTest::newRow("quit, teacher") << "quit" << true << 3 << true << 1u << true << 0;
    QTest::newRow("quit, auditor") << "quit" << true << 2 << true << 1u << true << 0;
    QTest::newRow("quit, not counted") << "quit" << false << 3 << true << 0u << false << 0;
    QTest::newRow("quit, school head") << "quit" << true << 193 << true << 2u << false << 0;
    // The count as it stands is still announced.
    QTest::newRow("quit, not applicable") << "quit" << true << 3 << false << 2u << true << 1;
}

// Sets the starting count if the row has one, delivers a single message and compares pair, signal,
// log and requests in turn.
void tst_ClassroomPresence::memberMessages()
{
    QFETCH(QString, message);
    QFETCH(bool, counted);
    QFETCH(int, identity);
    QFETCH(bool, applies);
    QFETCH(uint, in);
    QFETCH(bool, announced);
    QFETCH(int, requests);
    CourseEngineImpl* e = engine();
    if (counted)
        CourseEngineTestAccess::setClassroomCount(e, kLesson, 2, 5);
    // A lesson without a count reads as 0 of 0, so the expected total follows the starting state
    // and not the message.
    const uint total = counted ? 5 : 0;

    // Created before the delivery, so that what the engine logs while handling the message is
    // recorded.
    LogRecorder log;
    deliverMember(message, kLesson, quint8(identity), applies);
    settle();
    QCOMPARE(e->getInClassroomCount(kLesson), qMakePair(in, total));
    const QVector<Announcement> told = announcements();
    // The size is compared first because a failing QCOMPARE leaves the test, which keeps at(0)
    // below from being reached on an empty list.
    QCOMPARE(told.size(), announced ? 1 : 0);
    if (announced) {
        QCOMPARE(told.at(0).ids, (QVector<quint64>{kSchool, kCourse, kLesson}));
        QCOMPARE(told.at(0).announced, qMakePair(in, total));
        QCOMPARE(told.at(0).read, qMakePair(in, total));
    }
    // The same log line covers both reasons for leaving the numbers alone: no stored count, or an
    // identity that is not counted.
    if (!counted || identity == 193 || identity == 130)
        QVERIFY2(log.text().contains("missed class snap info"), qPrintable(log.text()));
    if (!applies)
        QVERIFY2(
            log.text().contains("updateOnlineUserNum failed, lessonId: 900001 current online user num: 2"),
            qPrintable(log.text()));
    // Checked last, because waiting for the delay pool lets the lesson's own request go out, and
    // its answer could replace the pair compared above.
    QCOMPARE(countRequests().count(kLesson), requests);
}

// Three messages that cannot be applied cause one request while its answer is outstanding. Once
// the answer has come, the next such message may ask again.
void tst_ClassroomPresence::failedUpdateAsksOnceWhileInFlight()
{
    CourseEngineImpl* e = engine();
    CourseEngineTestAccess::setClassroomCount(e, kLesson, 2, 5);
    // Without the hold the first request could be answered between two messages, and a second
    // request would then be legitimate.
    m_service->setHoldAnswers(true);

    deliverMember("enter", kLesson, 1, false);
    deliverMember("quit", kLesson, 3, false);
    deliverMember("enter", kLesson, 1, false);
    settle();
    QCOMPARE(countRequests(), QVector<quint64>{kLesson});
    QVERIFY(CourseEngineTestAccess::isClassroomCountInFlight(e, kLesson));

    // The count answers it: 2 of the 3 listed are inside.
    m_service->setHoldAnswers(false);
    m_service->releaseHeld();
    // The answer replaces both numbers instead of adjusting them: the total drops from 5 to 3
    // along with the new number inside.
    QTRY_COMPARE_WITH_TIMEOUT(e->getInClassroomCount(kLesson), qMakePair(2u, 3u), 10000);
    // The pair is polled from this thread and may show before the engine has finished with the
    // answer, so the engine settles once more before the mark and the signal are checked.
    settle();
    QVERIFY(!CourseEngineTestAccess::isClassroomCountInFlight(e, kLesson));
    // The last one, because the quit that could not be applied has already announced the old pair.
    QCOMPARE(announcements().last().announced, qMakePair(2u, 3u));

    deliverMember("enter", kLesson, 1, false);
    settle();
    // The list is cumulative: the first entry is the request answered above, the second the new
    // one.
    QCOMPARE(countRequests(), (QVector<quint64>{kLesson, kLesson}));
}

void tst_ClassroomPresence::countRequestEndsWithoutItsAnswer_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("refused") << "refused";
    QTest::newRow("connection lost") << "connection lost";
    QTest::newRow("never answered") << "never answered";
}

// However a request ends, its in-flight mark has to go. A mark left behind would keep the lesson
// from being asked about again.
void tst_ClassroomPresence::countRequestEndsWithoutItsAnswer()
{
    QFETCH(QString, end);
    if (end == "never answered") {
        // An engine of its own, which reads the limit when it is made.
        CourseEngine::release();
        // Must be written between the release and initEngine(). The signal connection and the
        // stopped batch timer from init() belonged to the released engine, so this test looks at
        // no announcements.
        OrvSettings::instance(QString())->setSetting(QStringLiteral("CourseRequestTimeLimit"), 300);
        m_fixture.initEngine(kUid);
    }
    // Fetched after the possible swap above; a pointer taken earlier would refer to the released
    // engine.
    CourseEngineImpl* e = engine();
    CourseEngineTestAccess::setClassroomCount(e, kLesson, 2, 5);
    m_service->setHoldAnswers(true);
    deliverMember("enter", kLesson, 1, false);
    settle();
    QCOMPARE(countRequests(), QVector<quint64>{kLesson});
    // Confirms that there is a mark to clear, without which the check further down would pass for
    // nothing.
    QVERIFY(CourseEngineTestAccess::isClassroomCountInFlight(e, kLesson));

    if (end == "refused") {
        // The refusal is delivered by hand, since the service's own answer is still held.
        m_service->deliver(GetUserNumberInClassroom::Response::MessageId, [](MessageProcessor& received) {
            auto& count = dynamic_cast<GetUserNumberInClassroom::Response&>(received);
            count.schoolId = kSchool;
            count.courseId = kCourse;
            count.classroomId = kLesson;
            count.SetResponseCode(0x5A);
        });
    } else if (end == "connection lost") {
        m_service->dropConnection();
    }
    settle();
    // In the "never answered" row nothing has been delivered or dropped, so this wait lasts until
    // the engine's time limit runs out.
    QTRY_VERIFY(!CourseEngineTestAccess::isClassroomCountInFlight(e, kLesson));
    m_service->restoreConnection();

    // The next member message that cannot be applied asks again.
    CourseEngineTestAccess::setClassroomCount(e, kLesson, 2, 5);
    deliverMember("enter", kLesson, 1, false);
    settle();
    QCOMPARE(countRequests(), (QVector<quint64>{kLesson, kLesson}));
}

void tst_ClassroomPresence::countAnswer_data()
{
    QTest::addColumn<bool>("counted");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<bool>("stored");

    QTest::newRow("not counted yet") << false << 0u << true;
    QTest::newRow("counted") << true << 0u << true;
    QTest::newRow("refused") << true << 0x5Au << false;
}

// Delivers an answer that no request asked for. Code 0 stores 4 of 9 over whatever was there, 0 of
// 0 or 2 of 5; any other code in the table keeps the old pair and announces nothing.
void tst_ClassroomPresence::countAnswer()
{
    QFETCH(bool, counted);
    QFETCH(quint32, code);
    QFETCH(bool, stored);
    CourseEngineImpl* e = engine();
    if (counted)
        CourseEngineTestAccess::setClassroomCount(e, kLesson, 2, 5);
    const QPair<uint, uint> before = e->getInClassroomCount(kLesson);

    LogRecorder log;
    m_service->deliver(GetUserNumberInClassroom::Response::MessageId, [code](MessageProcessor& received) {
        auto& count = dynamic_cast<GetUserNumberInClassroom::Response&>(received);
        count.schoolId = kSchool;
        count.courseId = kCourse;
        count.classroomId = kLesson;
        // Filled in for the refused row too, which shows that the engine goes by the response code
        // and not by the presence of numbers.
        count.onlineUserNumber = 4;
        count.totalUserNumber = 9;
        count.SetResponseCode(code);
    });
    settle();
    QCOMPARE(e->getInClassroomCount(kLesson), stored ? qMakePair(4u, 9u) : before);
    QCOMPARE(announcements().size(), stored ? 1 : 0);
    if (stored)
        QCOMPARE(announcements().at(0).read, qMakePair(4u, 9u));
    else
        QVERIFY2(log.warned("response code: 5A"), qPrintable(log.text()));
}

// Twelve lessons are queued, 900101 to 900112. The first tick takes ten, the second the remaining
// two and the third none.
void tst_ClassroomPresence::batchSendsTenPerTickInQueueOrder()
{
    CourseEngineImpl* e = engine();
    QVector<quint64> queued;
    for (quint64 lesson = 900101; lesson <= 900112; ++lesson) {
        CourseEngineTestAccess::enqueueClassroomCountRequest(e, kSchool, kCourse, lesson);
        queued.append(lesson);
    }
    // Queued once, for the engine's life.
    CourseEngineTestAccess::enqueueClassroomCountRequest(e, kSchool, kCourse, 900103);
    // Still twelve entries, with 900103 in its first place. The flag selects what is listed: true,
    // used below, gives the entries a tick has already taken.
    QCOMPARE(CourseEngineTestAccess::classroomBatch(e, false), queued);

    // Runs on the engine's thread and returns when the tick is done, so the next line sees its
    // result. This would deadlock if the engine lived on the test's own thread.
    QVERIFY(QMetaObject::invokeMethod(e, "processBatch", Qt::BlockingQueuedConnection));
    QCOMPARE(CourseEngineTestAccess::classroomBatch(e, true), queued.mid(0, 10));
    // Sent by the delay pool in the order queued, one delay apart.
    QCOMPARE(countRequests(), queued.mid(0, 10));

    QVERIFY(QMetaObject::invokeMethod(e, "processBatch", Qt::BlockingQueuedConnection));
    QCOMPARE(CourseEngineTestAccess::classroomBatch(e, true), queued);
    QCOMPARE(countRequests(), queued);

    // Entries taken by a tick stay in the list and are not sent twice.
    QVERIFY(QMetaObject::invokeMethod(e, "processBatch", Qt::BlockingQueuedConnection));
    QCOMPARE(countRequests(), queued);
}

// A tick during a breakdown must not mark entries as taken, or their requests would be lost when
// the connection comes back.
void tst_ClassroomPresence::breakdownLeavesBatchEntriesForTheNextTick()
{
    CourseEngineImpl* e = engine();
    const QVector<quint64> queued{900101, 900102, 900103};
    for (quint64 lesson : queued)
        CourseEngineTestAccess::enqueueClassroomCountRequest(e, kSchool, kCourse, lesson);

    m_core->setBreakdown(true);
    LogRecorder log;
    // Said once for the breakdown, however many ticks it lasts.
    for (int tick = 0; tick < 3; ++tick)
        QVERIFY(QMetaObject::invokeMethod(e, "processBatch", Qt::BlockingQueuedConnection));
    QCOMPARE(log.lines({QtWarningMsg}).filter("future canceled because of breakdown").size(), 1);
    QVERIFY(CourseEngineTestAccess::classroomBatch(e, true).isEmpty());

    // One tick is enough afterwards: the three entries are below the ten a tick can take, and they
    // go out in their queued order.
    m_core->setBreakdown(false);
    QVERIFY(QMetaObject::invokeMethod(e, "processBatch", Qt::BlockingQueuedConnection));
    QCOMPARE(CourseEngineTestAccess::classroomBatch(e, true), queued);
    QCOMPARE(countRequests(), queued);
}

void tst_ClassroomPresence::countRequestWithZeroIdSendsNothing()
{
    CourseEngineImpl* e = engine();
    LogRecorder log;
    // The refusal happens within the call: the warning and the finished, canceled future are
    // checked without settling first.
    const QFuture<void> refused =
        CourseEngineTestAccess::requestGetUserNumberInClassroom(e, 0, kCourse, kLesson);
    QVERIFY2(log.warned("wrong id"), qPrintable(log.text()));
    QVERIFY(refused.isCanceled() && refused.isFinished());
    // The count comes through the listener: the future of a request sent is canceled as well.
    const QFuture<void> sent =
        CourseEngineTestAccess::requestGetUserNumberInClassroom(e, kSchool, kCourse, kLesson);
    QVERIFY(sent.isCanceled() && sent.isFinished());
    QCOMPARE(countRequests(), QVector<quint64>{kLesson});
    // Only valid after countRequests() has waited for the pool. The lesson's request is at the
    // front because the sentinel was asked for later.
    const auto request = m_service->sentRequestsOf<GetUserNumberInClassroom::Request>().front();
    QCOMPARE(request->schoolId, kSchool);
    QCOMPARE(request->courseId, kCourse);
}

// A row is answered only when the id is non-zero, the connection is up and the service returns
// code 0. The code appears in the log as hex, so 0x33 is matched as "33".
void tst_ClassroomPresence::attendance_data()
{
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<bool>("brokenDown");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("answered");

    QTest::newRow("in and out") << kSchool << false << 0u << QString() << true;
    QTest::newRow("refused") << kSchool << false << 0x33u << "response code: 33" << false;
    QTest::newRow("zero id") << quint64(0) << false << 0u << "wrong id" << false;
    QTest::newRow("connection down") << kSchool << true << 0u << "future canceled because of breakdown"
                                     << false;
}

// Unlike a count request, this one returns a future that tells the outcome: finished and not
// canceled when the statistics arrived, canceled otherwise.
void tst_ClassroomPresence::attendance()
{
    QFETCH(quint64, schoolId);
    QFETCH(bool, brokenDown);
    QFETCH(quint32, code);
    QFETCH(QString, warning);
    QFETCH(bool, answered);
    CourseEngineImpl* e = engine();
    if (code)
        m_service->setResponseCode(QStringLiteral("GetClassTimeStatistics"), code);
    m_core->setBreakdown(brokenDown);

    LogRecorder log;
    const QFuture<void> done =
        CourseEngineTestAccess::requestClassTimeStatistics(e, schoolId, kCourse, kLesson);
    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 10000);
    QCOMPARE(done.isCanceled(), !answered);
    settle();
    if (!warning.isEmpty())
        QVERIFY2(log.warned(warning), qPrintable(log.text()));
    // A refused request still counts as sent, because the refusal comes from the service. A zero
    // id or a breakdown stops the request before it leaves.
    QCOMPARE(m_service->sentCount(QStringLiteral("GetClassTimeStatistics")), schoolId && !brokenDown ? 1 : 0);
    // The student has left, the teacher is inside, the auditor is not counted.
    QCOMPARE(e->getInClassroomCount(kLesson), answered ? qMakePair(1u, 2u) : qMakePair(0u, 0u));
    QCOMPARE(announcements().size(), answered ? 1 : 0);
    if (answered) {
        QCOMPARE(announcements().at(0).ids, (QVector<quint64>{kSchool, kCourse, kLesson}));
        QCOMPARE(announcements().at(0).read, qMakePair(1u, 2u));
    }
}

// The moc file is included after this because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_MAIN(tst_ClassroomPresence)
#include "tst_classroompresence.moc"
