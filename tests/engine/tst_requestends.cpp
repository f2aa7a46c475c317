// Every request the engine sends to the service ends, whatever becomes of its answer: the
// connection lost before it, a refused code, an answer that never comes, no transport, or the
// engine released while it waits. Its future is finished soon after, and nothing of it stays
// registered.
#include <CourseEngineImpl.h>

#include "CourseEngineTestAccess.h"
#include "EngineFixture.h"
#include "EngineTestSupport.h"

#include <OrvBase/OrvSettings.h>

#include <QtTest>

#include <functional>

using namespace OrvEngine;
using EngineTest::engine;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint64 kCourse = 7001;
// Under way, with a recording and members.
constexpr quint64 kLesson = 900001;
// How long a request here waits for its answer.
constexpr int kTimeLimitMs = 300;
// How soon after the event a future must have ended.
constexpr int kPromptly = 1000;

using Request = std::function<QFuture<void>(CourseEngineImpl*)>;

} // namespace

// Lets a QVariant carry the std::function, which addColumn() and QFETCH need to pass a request
// from a data row to the test.
Q_DECLARE_METATYPE(Request)

class tst_RequestEnds : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyRequestEnds_data();
    void everyRequestEnds();

private:
    EngineTest::ServiceFixture m_fixture;
};

void tst_RequestEnds::init()
{
    // The service data and the time limit are put in place before startEngine(), so the engine
    // finds both when it sends its first request.
    QVERIFY(m_fixture.setUp(kUid));
    QVERIFY2(m_fixture.service->loadFile(QStringLiteral(COURSEENGINE_TEST_DATA_DIR "/operations.json")),
             qPrintable(m_fixture.service->lastError()));
    OrvSettings::instance(QString())->setSetting(QStringLiteral("CourseRequestTimeLimit"), kTimeLimitMs);
    QVERIFY(m_fixture.startEngine(kUid));
}

void tst_RequestEnds::cleanup()
{
    m_fixture.tearDown();
}

void tst_RequestEnds::everyRequestEnds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("end");

    const auto triple = std::make_tuple(kSchool, kCourse, kLesson);
    // Each name is the service's name for the operation that the call beside it sends. The test
    // counts, refuses and drops by that name, so a wrong one would leave the fault without effect.
    const QList<QPair<const char*, Request>> requests{
        {"GetCourseRelativeInfo",
         [](CourseEngineImpl* e) { return e->requestCourseRelativeInfo(kSchool, kCourse); }},
        {"GetCourseClassList",
         [](CourseEngineImpl* e) { return CourseEngineTestAccess::courseLessons(e, kSchool, kCourse); }},
        {"GetSlaveClassList",
         [triple](CourseEngineImpl* e) { return CourseEngineTestAccess::jointLessons(e, {}, {triple}); }},
        {"GetMasterClass",
         [triple](CourseEngineImpl* e) { return CourseEngineTestAccess::jointLessons(e, {triple}, {}); }},
        {"GetBatchRedidOrfo",
         [](CourseEngineImpl* e) {
             // QFuture<void> drops the result type but shares the state of the typed future, so
             // finished and canceled can still be read from it.
             return QFuture<void>(e->requestBatchLessonInfo({{kSchool, {{kCourse, {kLesson}}}}}));
         }},
        {"GetSchoolInfo",
         [](CourseEngineImpl* e) { return QFuture<void>(e->requestSchoolInfo(kSchool, true)); }},
        {"GetBatchSchoolInfo",
         [](CourseEngineImpl* e) { return QFuture<void>(e->requestBatchSchoolInfos({kSchool}, true)); }},
        {"GetCourseInfo",
         [](CourseEngineImpl* e) { return QFuture<void>(e->requestCourseInfo(kSchool, kCourse, true)); }},
        {"GetClassVODList",
         [](CourseEngineImpl* e) { return QFuture<void>(e->requestLessonVod(kSchool, kCourse, kLesson)); }},
        {"GetClassUserList",
         [](CourseEngineImpl* e) {
             return QFuture<void>(e->requestLessonUserList(kSchool, kCourse, kLesson, false));
         }},
    };
    // Ten requests with five ends each make 50 rows.
    for (const auto& request : requests) {
        for (const char* end : {"connection lost", "refused", "never answered", "no transport", "release"}) {
            QTest::addRow("%s, %s", request.first, end)
                << QString::fromLatin1(request.first) << request.second << QString::fromLatin1(end);
        }
    }
}

void tst_RequestEnds::everyRequestEnds()
{
    QFETCH(QString, name);
    QFETCH(Request, request);
    QFETCH(QString, end);
    SimulatedService& service = *m_fixture.service;
    CourseEngineImpl* e = engine();

    // The fault is set before the request goes out, so that no ordinary answer can come first. A
    // lost connection and a release both need the answers held back, to strike while the request
    // waits.
    if (end == "connection lost" || end == "release")
        service.setHoldAnswers(true);
    else if (end == "refused")
        service.setResponseCode(name, 0x5A);
    else if (end == "never answered")
        service.setDropped(name);
    else
        ServerProxy::setTransport(nullptr);

    // The request must have reached the service before the connection drops or the engine goes, or
    // no waiting request would be tested. Without a transport nothing gets there, so that case
    // skips the check.
    const QFuture<void> future = request(e);
    if (end != "no transport")
        QTRY_VERIFY(service.sentCount(name) > 0);
    if (end == "connection lost") {
        service.dropConnection();
    } else if (end == "release") {
        // After the release e must be taken as gone, so this case ends here and leaves out the
        // checks below that read the engine through it.
        CourseEngine::release();
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kPromptly);
        QVERIFY(future.isCanceled());
        return;
    }

    // Only the unanswered request has to run out its own limit first: 300 + 1000 = 1300 ms,
    // against 1000 ms for the others.
    const int patience = end == "never answered" ? kTimeLimitMs + kPromptly : kPromptly;
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), patience);
    // A refusal is an answer, so how its future ends is left open here. The other ends must show
    // as canceled.
    if (end != "refused")
        QVERIFY(future.isCanceled());
    // Nothing of it is left waiting.
    QTRY_COMPARE(CourseEngineTestAccess::liveReplies(e), 0);
    // Compared without waiting: once the replies are gone, the listeners must be gone with them.
    QCOMPARE(CourseEngineTestAccess::jointListeners(e), std::size_t(0));
    QTRY_VERIFY(!CourseEngineTestAccess::hasPendingCourse(e, kCourse));
    QTRY_VERIFY(!CourseEngineTestAccess::hasPendingSchool(e, kSchool));
}

QTEST_MAIN(tst_RequestEnds)
#include "tst_requestends.moc"
