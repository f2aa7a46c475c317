/*
 * Runs the engine's three report requests (a lesson's study report, its evaluation, and a study
 * report for another user) against a local HTTP server and checks the form posted, the record that
 * comes back and how often a post is made. Before each test row init() loads a small snapshot,
 * starts an engine and sets good replies; a test may then swap the replies with answer(), which
 * must happen before the request it is meant for. Asked makes the call and wraps the typed future,
 * so one test body can cover the different kinds. The server's handler and the tests share the
 * route table under a mutex, and the server's request list is what the post counts are read from.
 */
#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "CourseEngineTestAccess.h"
#include "EngineFixture.h"
#include "LocalHttpServer.h"

#include <OrvBase/OrvHttpManager.h>
#include <OrvBase/OrvSettings.h>
#include <OrvBase/WebProxyError.h>
#include <OrvCommonEngine/OpaqueCommonPod.h>

#include <QJsonArray>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using EngineTest::QueuedSignalSpy;
using Route = LocalHttpServer::Route;
using StoreTest::LogRecorder;

namespace {

// Upper limit in milliseconds for the waiting macros. They return as soon as their condition
// holds, so a large value costs time only when a test fails.
constexpr int Patience = 10000;
constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
// The user's own course (master) and one the user attends.
constexpr quint64 kOwnCourse = 7001;
constexpr quint64 kCourse = 7002;
// In the snapshot that init() loads, this lesson belongs to kCourse with the user as a student;
// kReleasedLesson belongs to kOwnCourse with the user as a released teacher.
constexpr quint64 kLesson = 900001;
constexpr quint64 kReleasedLesson = 900002;
constexpr quint64 kOtherUid = 20002;
const QByteArray kApiPath = "/api/kestrio.api.php";
const QByteArray kReportQuery = "action=getReportUrl";
const QByteArray kEvaluateQuery = "action=buildCourseCommentUrl";
const QString kLanguage = QStringLiteral("fr-fr");

// Selects the engine call and the record type in Asked. Report and Target give the same record
// type and post to the same query, so posts(kReportQuery) counts both.
enum class Kind
{
    Report,
    Evaluation,
    // A study report for another user.
    Target,
};

using Fields = QMap<QString, QString>;

// Builds a lesson by hand instead of taking it from the store, so a test can pass combinations the
// snapshot does not hold, such as a course id of 7999 or another identity for kLesson.
QSharedPointer<SnapshotLesson> lessonOf(quint64 courseId, quint64 lessonId, int identity, bool released)
{
    auto lesson = QSharedPointer<SnapshotLesson>::create();
    lesson->schoolId = kSchool;
    lesson->courseId = courseId;
    lesson->lessonId = lessonId;
    lesson->status = 1;
    lesson->identity = identity;
    lesson->released = released;
    return lesson;
}

// Agrees with the stored kLesson in ids, identity and released flag, but is a new object on each
// call.
QSharedPointer<SnapshotLesson> studentLesson()
{
    return lessonOf(kCourse, kLesson, LessonRole::Student, false);
}

// Gives a new object each time. Two calls with equal arguments therefore test that targets are
// matched by value and not by pointer.
QSharedPointer<OpaqueCommonPod> targetOf(quint64 uid, int identify)
{
    return QSharedPointer<OpaqueCommonPod>::create(uid, identify);
}

// One call of a request and its answer, whichever record it gives.
class Asked
{
public:
    // The request is made right here in the constructor, so routes, spies and log recorders must
    // be in place before an Asked is created. Default arguments are evaluated per call, so each
    // Asked gets its own lesson and target objects. The target is ignored unless the kind is
    // Target.
    Asked(Kind kind, const QSharedPointer<SnapshotLesson>& lesson = studentLesson(),
          const QSharedPointer<OpaqueCommonPod>& target = targetOf(kOtherUid, 1))
        : m_kind(kind)
    {
        switch (kind) {
        case Kind::Report:
            m_report = engine()->requestStudyReport(lesson);
            // The untyped future shares its state with the typed one, so finished and canceled can
            // be read without knowing the kind. The result itself has to come from the typed
            // member.
            m_any = m_report;
            break;
        case Kind::Target:
            m_report = engine()->requestStudyReport(lesson, target);
            m_any = m_report;
            break;
        case Kind::Evaluation:
            m_evaluation = engine()->requestEvaluateReport(lesson);
            m_any = m_evaluation;
            break;
        }
    }

    bool isFinished() const { return m_any.isFinished(); }
    bool isCanceled() const { return m_any.isCanceled(); }
    QFuture<void> future() const { return m_any; }
    // The record behind the answer, to tell whether two answers are one.
    const void* record() const
    {
        // This and the getters below need a finished future that was not canceled: result() blocks
        // while the answer is pending, and a canceled future may hold no record. The future keeps
        // its own shared pointer, so the raw address stays valid, and cannot be reused by another
        // record, while this Asked lives.
        return m_kind == Kind::Evaluation ? static_cast<const void*>(m_evaluation.result().data())
                                          : static_cast<const void*>(m_report.result().data());
    }
    bool valid() const
    {
        return m_kind == Kind::Evaluation ? m_evaluation.result()->evaluateValid()
                                          : m_report.result()->reportValid();
    }
    QString url() const
    {
        return m_kind == Kind::Evaluation ? m_evaluation.result()->evaluateUrl()
                                          : m_report.result()->studyReportUrl();
    }
    QString errorString() const
    {
        return m_kind == Kind::Evaluation ? m_evaluation.result()->errorString()
                                          : m_report.result()->errorString();
    }

private:
    Kind m_kind;
    QFuture<void> m_any;
    QFuture<QSharedPointer<LessonStudyReport>> m_report;
    QFuture<QSharedPointer<LessonEvaluateInfo>> m_evaluation;
};

// Builds the expected error text through the converter instead of spelling it out, so the rows do
// not depend on wording or on the loaded translation. Leaving out the id means that no detail text
// is expected.
QString conversion(int networkError, int errorNo, const char* id = nullptr)
{
    return WebProxyError::convertLessonReportUrlError(networkError, errorNo, id ? qtTrId(id) : QString());
}

} // namespace

// Needed because Kind is a test data column and travels through QVariant. The macro has to stand
// at global scope, outside the unnamed namespace that holds the type.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Fields)

class tst_StudyReports : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, and init() and cleanup() around every data row, so each
    // row has its own engine and starts with an empty request list.
    void initTestCase();
    void init();
    void cleanup();

    void postsTheForm_data();
    void postsTheForm();
    void replies_data();
    void replies();
    void callsBeforeTheAnswerShareOnePost_data();
    void callsBeforeTheAnswerShareOnePost();
    void targetAnswerIsKeptPerTarget();
    void earlyAnswersPostNothing_data();
    void earlyAnswersPostNothing();
    void engineGoneBeforeTheReplyCancels();
    void studyReportPush_data();
    void studyReportPush();

private:
    // Answers the report and the evaluation paths with these routes.
    void answer(const Route& report, const Route& evaluation);
    int posts(const QByteArray& query) const;

    LocalHttpServer m_http;
    EngineTest::ServiceFixture m_fixture;
    // Maps a request's query to its reply. It is read by the request handler and replaced by
    // answer(), both under m_routesLock.
    QMap<QByteArray, Route> m_routes;
    mutable QMutex m_routesLock;
};

void tst_StudyReports::initTestCase()
{
    // Keeps a proxy configured on the machine from taking the requests meant for the local server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_http.listen());
    // Both actions share one path and differ in the query.
    m_http.setHandler(kApiPath, [this](const LocalHttpServer::Request& request) {
        QMutexLocker locker(&m_routesLock);
        // A query without a route is answered with 404, so a request with an unexpected action
        // ends as an HTTP error and does not wait for a reply.
        return m_routes.value(request.query, Route(404));
    });
}

void tst_StudyReports::init()
{
    QVERIFY(m_fixture.setUp(kUid));
    // Sends the engine's posts to the local server. The relative address row in replies_data()
    // also expects this base in front of the path.
    m_fixture.core->setWebBaseUrl(m_http.baseUrl());
    // postsTheForm() expects this value back in the "language" field.
    OrvSettings::instance(QString())->setSetting(QStringLiteral("WebUseLang"), kLanguage);
    // The ids are cast to qint64 here and below because QJsonValue has no constructor for quint64
    // and the conversion would be ambiguous.
    const auto course = [](quint64 id, bool isMaster) {
        return QJsonObject{{"schoolId", qint64(kSchool)},
                           {"id", qint64(id)},
                           {"status", 1},
                           {"standing", QJsonObject{{"isMaster", isMaster}}}};
    };
    const auto lesson = [](quint64 courseId, quint64 id, int identity, bool released) {
        return QJsonObject{{"schoolId", qint64(kSchool)},
                           {"courseId", qint64(courseId)},
                           {"id", qint64(id)},
                           {"startIn", -7200},
                           {"prelectResult", 3},
                           {"role", QJsonObject{{"identity", identity}, {"released", released}}}};
    };
    // Only kOwnCourse has the user as its master. The form rows rely on this: the same auditor is
    // expected to post identify 5 there and 0 in kCourse.
    const QJsonObject data{
        {"uid", qint64(kUid)},
        {"schools", QJsonArray{QJsonObject{{"id", qint64(kSchool)}}}},
        {"courses", QJsonArray{course(kOwnCourse, true), course(kCourse, false)}},
        {"lessons", QJsonArray{lesson(kCourse, kLesson, LessonRole::Student, false),
                               lesson(kOwnCourse, kReleasedLesson, LessonRole::Teacher, true)}}};
    QVERIFY2(m_fixture.service->loadJson(data), qPrintable(m_fixture.service->lastError()));
    QVERIFY(m_fixture.startEngine(kUid));
    // The default for tests that never call answer(), such as the form and push tests: both
    // actions succeed with the same address.
    const QByteArray good = LocalHttpServer::serviceReply(1, {{"url", "https://reports.example/r/1"}});
    answer(Route(200, "application/json", good), Route(200, "application/json", good));
}

// A test that stops early can leave replies held, so they are dropped here. The request list has
// to be emptied as well, because several tests compare its whole size and not just the posts to
// one query.
void tst_StudyReports::cleanup()
{
    m_fixture.tearDown();
    m_http.dropHeld();
    m_http.clearRequests();
}

// Replaces the whole table, so both routes must be given every time. A reply already being held is
// not affected by a later call, which only changes what the next request finds.
void tst_StudyReports::answer(const Route& report, const Route& evaluation)
{
    QMutexLocker locker(&m_routesLock);
    m_routes = {{kReportQuery, report}, {kEvaluateQuery, evaluation}};
}

// Counts what has arrived at the server since the last cleanup(). A post that was started but has
// not arrived is not included; tests that need that read OrvHttpManager::postsStarted().
int tst_StudyReports::posts(const QByteArray& query) const
{
    int count = 0;
    for (const LocalHttpServer::Request& request : m_http.requests())
        count += request.path == kApiPath && request.query == query ? 1 : 0;
    return count;
}

void tst_StudyReports::postsTheForm_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QSharedPointer<SnapshotLesson>>("lesson");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("identify");

    const QString me = QString::number(kUid);
    // Adds a report row and an evaluation row for the same lesson, since both requests are
    // expected to work out "identify" by the same rule.
    const auto rows = [&](const char* name, quint64 courseId, int identity, bool released,
                          const char* identify) {
        const auto lesson = lessonOf(courseId, kLesson, identity, released);
        QTest::addRow("report, %s", name) << Kind::Report << lesson << kReportQuery << me << identify;
        QTest::addRow("evaluation, %s", name)
            << Kind::Evaluation << lesson << kEvaluateQuery << me << identify;
    };
    // A plain student, teacher or assistant posts 1, 3 or 4. For an auditor or a released user the
    // course decides: 5 if the user is its master, otherwise 0. A released teacher in the own
    // course thus posts 5 and not 3, and a released student elsewhere posts 0 and not 1.
    rows("student", kCourse, LessonRole::Student, false, "1");
    rows("teacher", kCourse, LessonRole::Teacher, false, "3");
    rows("assistant", kCourse, LessonRole::Assistant, false, "4");
    rows("auditor in the own course", kOwnCourse, LessonRole::Auditor, false, "5");
    rows("auditor elsewhere", kCourse, LessonRole::Auditor, false, "0");
    rows("released teacher in the own course", kOwnCourse, LessonRole::Teacher, true, "5");
    rows("released student elsewhere", kCourse, LessonRole::Student, true, "0");
    // Course 7999 is not among the two loaded courses, so the store has no master flag for it, and
    // 0 is expected.
    rows("course not stored", 7999, LessonRole::Inspector, false, "0");
    // The target's own values, whatever the lesson says.
    QTest::newRow("target") << Kind::Target << lessonOf(kOwnCourse, kLesson, LessonRole::Teacher, false)
                            << kReportQuery << QString::number(kOtherUid) << "1";
}

void tst_StudyReports::postsTheForm()
{
    QFETCH(Kind, kind);
    QFETCH(QSharedPointer<SnapshotLesson>, lesson);
    QFETCH(QByteArray, query);
    QFETCH(QString, uid);
    QFETCH(QString, identify);

    // The default target (kOtherUid, 1) applies here, and it is what the "target" row expects in
    // UID and identify.
    const Asked asked(kind, lesson);
    QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), Patience);
    const QVector<LocalHttpServer::Request> requests = m_http.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("POST"));
    QCOMPARE(requests.first().path, kApiPath);
    QCOMPARE(requests.first().query, query);
    // The whole map is compared, so an additional field fails the test just as a missing one does.
    // The parentheses around the map keep the macro from splitting it at its commas.
    QCOMPARE(requests.first().form(), (Fields{{"SID", QString::number(kSchool)},
                                              {"UID", uid},
                                              {"clientClassId", QString::number(kLesson)},
                                              {"identify", identify},
                                              {"language", kLanguage}}));
}

void tst_StudyReports::replies_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("errorString");

    // Takes the data as raw JSON text, which lets a row send something other than an object, such
    // as a bare string. Error number 1 is the successful one in these replies.
    const auto reply = [](int errorNo, const QByteArray& data) {
        return LocalHttpServer::serviceReplyText(errorNo, data);
    };
    const QString invalid = qtTrId("ID_CourseEngineImpl_StudyReportUrlIsInvalid");
    const int httpError = QNetworkReply::InternalServerError;

    // The report and the evaluation read the reply alike; the evaluation counts it as good
    // until its "errno" says otherwise, the report takes the reply's error number.
    for (const Kind kind : {Kind::Report, Kind::Evaluation}) {
        const char* k = kind == Kind::Report ? "report" : "evaluation";
        // Used where no error number can be read from the reply. Without "error_info", for
        // example, the report expects conversion(0, 0, ...) and the evaluation conversion(0, 1,
        // ...).
        const int assumed = kind == Kind::Report ? 0 : 1;
        QTest::addRow("%s: normal", k) << kind << 200 << reply(1, R"({"url":"https://reports.example/r/1"})")
                                       << "https://reports.example/r/1" << QString();
        QTest::addRow("%s: relative address", k) << kind << 200 << reply(1, R"({"url":"/r/2?lesson=900001"})")
                                                 << m_http.baseUrl() + "/r/2?lesson=900001" << QString();
        QTest::addRow("%s: missing address", k) << kind << 200 << reply(1, R"({"page":"x"})") << QString()
                                                << conversion(0, 1, "ID_WebProxyEngine_CannotFindFieldUrl");
        QTest::addRow("%s: data not an object", k)
            << kind << 200 << reply(1, R"("https://reports.example/r/1")") << QString()
            << conversion(0, 1, "ID_WebProxyEngine_CannotParseFieldDataToJsonObject");
        QTest::addRow("%s: no data", k) << kind << 200 << LocalHttpServer::serviceReply(1) << QString()
                                        << conversion(0, 1, "ID_WebProxyEngine_CanNotFindFieldData");
        // The raw string needs its own delimiter j, because alert(0)" contains the sequence that
        // would end a plain raw literal.
        QTest::addRow("%s: javascript scheme", k)
            << kind << 200 << reply(1, R"j({"url":"javascript:alert(0)"})j") << QString() << invalid;
        QTest::addRow("%s: file scheme", k)
            << kind << 200 << reply(1, R"({"url":"file:///etc/passwd"})") << QString() << invalid;
        QTest::addRow("%s: ftp scheme", k)
            << kind << 200 << reply(1, R"({"url":"ftp://reports.example/r/1"})") << QString() << invalid;
        QTest::addRow("%s: no host", k)
            << kind << 200 << reply(1, R"({"url":"https://"})") << QString() << invalid;
        QTest::addRow("%s: empty address", k)
            << kind << 200 << reply(1, R"({"url":""})") << QString() << invalid;
        // The address is good but the error number is 2, so the address must not be handed out.
        QTest::addRow("%s: failed envelope", k)
            << kind << 200 << reply(2, R"({"url":"https://reports.example/r/1"})") << QString()
            << conversion(0, 2);
        QTest::addRow("%s: failed envelope without data", k)
            << kind << 200 << LocalHttpServer::serviceReply(2) << QString() << conversion(0, 2);
        QTest::addRow("%s: no error_info", k)
            << kind << 200 << QByteArray(R"({"data":{"url":"https://reports.example/r/1"}})") << QString()
            << conversion(0, assumed, "ID_WebProxyEngine_CanNotFindFieldErrorInfo");
        QTest::addRow("%s: error_info not an object", k)
            << kind << 200 << QByteArray(R"({"error_info":1,"data":{"url":"https://reports.example/r/1"}})")
            << QString() << conversion(0, assumed, "ID_WebProxyEngine_CanNotParseFieldErrorInfo");
        QTest::addRow("%s: no errno", k)
            << kind << 200 << QByteArray(R"({"error_info":{},"data":{"url":"https://reports.example/r/1"}})")
            << QString() << conversion(0, assumed, "ID_WebProxyEngine_CanNotGetErrorCode");
        QTest::addRow("%s: not JSON", k)
            << kind << 200 << QByteArray("<html>busy</html>") << QString()
            << conversion(0, assumed, "ID_WebProxyEngine_ParseStudyReportReplyError");
        // The body would be a success by itself. With status 500 its error number 1 is not used:
        // the report still expects the assumed 0, together with the network error.
        QTest::addRow("%s: HTTP error", k)
            << kind << 500 << reply(1, R"({"url":"https://reports.example/r/1"})") << QString()
            << conversion(httpError, assumed);
    }

    // A target's reply: only the address in its data, and the reply's error number.
    const Kind target = Kind::Target;
    QTest::newRow("target: normal") << target << 200 << reply(1, R"({"url":"https://reports.example/r/1"})")
                                    << "https://reports.example/r/1" << QString();
    QTest::newRow("target: missing address") << target << 200 << reply(1, R"({"page":"x"})") << QString()
                                             << conversion(0, 1, "ID_WebProxyEngine_CannotFindFieldUrl");
    QTest::newRow("target: bad scheme")
        << target << 200 << reply(1, R"({"url":"file:///etc/passwd"})") << QString() << invalid;
    QTest::newRow("target: failed envelope")
        << target << 200 << reply(2, R"({"url":"https://reports.example/r/1"})") << QString()
        << conversion(0, 2);
    // Unlike the two kinds above, a target's reply that is not JSON is expected to show up as a
    // missing address, not as a parse error.
    QTest::newRow("target: not JSON") << target << 200 << QByteArray("<html>busy</html>") << QString()
                                      << conversion(0, 0, "ID_WebProxyEngine_CannotFindFieldUrl");
    // The expected text has error number 0 and the detail for a missing "error_info", although the
    // body sent along does contain one.
    QTest::newRow("target: HTTP error")
        << target << 500 << reply(1, R"({"url":"https://reports.example/r/1"})") << QString()
        << conversion(httpError, 0, "ID_WebProxyEngine_CanNotFindFieldErrorInfo");
}

void tst_StudyReports::replies()
{
    QFETCH(Kind, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, url);
    QFETCH(QString, errorString);

    // Both actions get the same reply, so the answer alone cannot tell which one was called; the
    // post count for the query does.
    const Route route(status, "application/json", body);
    answer(route, route);
    const QByteArray query = kind == Kind::Evaluation ? kEvaluateQuery : kReportQuery;
    DataStore* store = engine()->dataStore();
    // The spies must exist before the request, or an announcement made with the answer would be
    // missed.
    QSignalSpy reports(store, &DataStore::signalLessonReportReceived);
    QSignalSpy evaluations(store, &DataStore::signalLessonEvaluateReceived);

    const Asked first(kind);
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), Patience);
    QVERIFY(!first.isCanceled());
    // An empty expected error marks a row as good, here and in the branches below.
    QCOMPARE(first.valid(), errorString.isEmpty());
    QCOMPARE(first.url(), url);
    QCOMPARE(first.errorString(), errorString);
    QCOMPARE(posts(query), 1);

    // The store announces a good answer of the lesson's own; a target's stays with the engine.
    const bool good = errorString.isEmpty();
    QCOMPARE(reports.count(), good && kind == Kind::Report ? 1 : 0);
    QCOMPARE(evaluations.count(), good && kind == Kind::Evaluation ? 1 : 0);
    if (!reports.isEmpty())
        QCOMPARE(reports.first().at(0).toULongLong(), kLesson);
    if (!evaluations.isEmpty())
        QCOMPARE(evaluations.first().at(0).toULongLong(), kLesson);

    // A good answer is kept, a failed one is not: the next call asks again.
    const Asked second(kind);
    if (good) {
        // There is no waiting here on purpose: a kept answer has to be finished when the call
        // returns. The same record address and an unchanged post count show that it was not
        // fetched again.
        QVERIFY(second.isFinished());
        QCOMPARE(second.record(), first.record());
        QCOMPARE(posts(query), 1);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), Patience);
        QCOMPARE(posts(query), 2);
        QCOMPARE(second.errorString(), errorString);
    }
}

void tst_StudyReports::callsBeforeTheAnswerShareOnePost_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("report") << Kind::Report;
    QTest::newRow("evaluation") << Kind::Evaluation;
    QTest::newRow("target") << Kind::Target;
}

void tst_StudyReports::callsBeforeTheAnswerShareOnePost()
{
    QFETCH(Kind, kind);
    // A failed answer, held until both calls are made.
    Route held(200, "application/json", LocalHttpServer::serviceReply(2));
    held.hold = true;
    answer(held, held);

    const Asked first(kind);
    // Waiting until the server holds the request places the second call between the post and its
    // answer.
    QTRY_COMPARE_WITH_TIMEOUT(m_http.heldCount(), 1, Patience);
    const Asked second(kind);
    // Futures compare equal only if they share one state, so this shows that the second caller was
    // given the pending request itself.
    QCOMPARE(second.future(), first.future());
    m_http.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), Patience);
    QVERIFY(!first.valid());
    QCOMPARE(m_http.requests().size(), 1);

    // Answered and failed: out of the table as soon as it is out.
    answer(Route(200, "application/json", LocalHttpServer::serviceReply(2)),
           Route(200, "application/json", LocalHttpServer::serviceReply(2)));
    // The routes set above do not hold, so this request can finish. That first is still alive
    // makes the comparison of the two futures meaningful.
    const Asked third(kind);
    QVERIFY(third.future() != first.future());
    QTRY_VERIFY_WITH_TIMEOUT(third.isFinished(), Patience);
    QCOMPARE(m_http.requests().size(), 2);
}

void tst_StudyReports::targetAnswerIsKeptPerTarget()
{
    const auto lesson = studentLesson();
    const Asked first(Kind::Target, lesson, targetOf(kOtherUid, 1));
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), Patience);
    QVERIFY(first.valid());
    QCOMPARE(posts(kReportQuery), 1);

    // The same target and lesson, even as another object: answered at once.
    const Asked again(Kind::Target, lesson, targetOf(kOtherUid, 1));
    QVERIFY(again.isFinished());
    QCOMPARE(again.record(), first.record());
    QCOMPARE(posts(kReportQuery), 1);

    // Another user, another identify value, another lesson, or the lesson's own report: asked.
    int expected = 1;
    // Each call must add exactly one post. The count starts at 1 for the first request and reaches
    // 5 after the four calls below.
    const auto askedAfresh = [&](const Asked& asked) {
        QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), Patience);
        QVERIFY(asked.record() != first.record());
        QCOMPARE(posts(kReportQuery), ++expected);
    };
    askedAfresh(Asked(Kind::Target, lesson, targetOf(kOtherUid + 1, 1)));
    askedAfresh(Asked(Kind::Target, lesson, targetOf(kOtherUid, 3)));
    // Lesson 900011 is not in the snapshot; a target's report is asked for all the same.
    askedAfresh(Asked(Kind::Target, lessonOf(kCourse, kLesson + 10, LessonRole::Student, false),
                      targetOf(kOtherUid, 1)));
    // Same lesson id and same query as the target requests, but the user's own report: the answer
    // kept for a target must not be returned for it.
    askedAfresh(Asked(Kind::Report, lesson));
    QCOMPARE(engine()->dataStore()->getStudyReport(kLesson)->studyReportUrl(), first.url());
}

void tst_StudyReports::earlyAnswersPostNothing_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("nullLesson");
    QTest::addColumn<bool>("nullTarget");
    QTest::addColumn<bool>("brokenDown");
    QTest::addColumn<QString>("warning");

    // Part of the warning expected in the log for the rows where the core is set to breakdown.
    const QString breakdown = QStringLiteral("future canceled because of breakdown");
    QTest::newRow("report: null lesson") << Kind::Report << true << false << false << "null lesson";
    QTest::newRow("evaluation: null lesson") << Kind::Evaluation << true << false << false << "null lesson";
    QTest::newRow("target: null lesson") << Kind::Target << true << false << false << "null lesson";
    QTest::newRow("target: null target") << Kind::Target << false << true << false << "null lesson or target";
    QTest::newRow("report: breakdown") << Kind::Report << false << false << true << breakdown;
    QTest::newRow("evaluation: breakdown") << Kind::Evaluation << false << false << true << breakdown;
    QTest::newRow("target: breakdown") << Kind::Target << false << false << true << breakdown;
}

void tst_StudyReports::earlyAnswersPostNothing()
{
    QFETCH(Kind, kind);
    QFETCH(bool, nullLesson);
    QFETCH(bool, nullTarget);
    QFETCH(bool, brokenDown);
    QFETCH(QString, warning);

    m_fixture.core->setBreakdown(brokenDown);
    LogRecorder log;
    // Counted on the client side and compared right after the call, because a post that was
    // wrongly started might not have reached the server yet.
    const quint64 started = OrvHttpManager::postsStarted();
    const Asked asked(kind, nullLesson ? QSharedPointer<SnapshotLesson>() : studentLesson(),
                      nullTarget ? QSharedPointer<OpaqueCommonPod>() : targetOf(kOtherUid, 1));
    // Checked without waiting: the future must come back already finished and canceled.
    QVERIFY(asked.isFinished());
    QVERIFY(asked.isCanceled());
    QCOMPARE(OrvHttpManager::postsStarted(), started);
    QVERIFY2(log.warned(warning), qPrintable(log.text()));

    // Nothing was filed: once the connection is back the request is made.
    m_fixture.core->setBreakdown(false);
    if (brokenDown) {
        // Uses the same lesson and target values as the canceled call. Had that call left its
        // future in a table, it would be returned here, still canceled.
        const Asked later(kind);
        QTRY_VERIFY_WITH_TIMEOUT(later.isFinished(), Patience);
        QVERIFY(!later.isCanceled());
        QVERIFY(later.valid());
    }
}

void tst_StudyReports::engineGoneBeforeTheReplyCancels()
{
    Route held(200, "application/json",
               LocalHttpServer::serviceReply(1, {{"url", "https://reports.example/r"}}));
    held.hold = true;
    answer(held, held);
    const Asked report(Kind::Report);
    const Asked evaluation(Kind::Evaluation);
    const Asked target(Kind::Target);
    // All three posts must be open at once. The report and the target report go to the same query
    // for the same lesson, yet they are not merged into one.
    QTRY_COMPARE_WITH_TIMEOUT(m_http.heldCount(), 3, Patience);

    // The engine goes away while its replies are outstanding, and only then are they let through.
    // Callers still holding a future must see it canceled and finished, not pending for good.
    CourseEngine::release();
    m_http.releaseHeld();
    for (const Asked* asked : {&report, &evaluation, &target}) {
        QTRY_VERIFY_WITH_TIMEOUT(asked->isCanceled(), Patience);
        QVERIFY(asked->isFinished());
    }
}

void tst_StudyReports::studyReportPush_data()
{
    QTest::addColumn<QByteArray>("appendix");
    QTest::addColumn<bool>("dataReady");
    QTest::addColumn<quint32>("responseCode");
    QTest::addColumn<bool>("asked");

    // The payload is the lesson id as decimal text. In the rows that follow, one condition at a
    // time is broken, and no request may be made.
    QTest::newRow("a lesson of the user") << QByteArray::number(kLesson) << true << 0u << true;
    QTest::newRow("not a number") << QByteArray("report-900001") << true << 0u << false;
    QTest::newRow("a lesson not stored") << QByteArray("900099") << true << 0u << false;
    QTest::newRow("a released lesson") << QByteArray::number(kReleasedLesson) << true << 0u << false;
    QTest::newRow("before the snapshot") << QByteArray::number(kLesson) << false << 0u << false;
    // A number of 100000 digits overflows quint64, so no lesson id can come from it. The row also
    // checks that the logged line stays short.
    QTest::newRow("a long payload") << QByteArray(100000, '7') << true << 0u << false;
    // Any response code other than 0 counts as refused here, even though the payload names a valid
    // lesson.
    QTest::newRow("a refused push") << QByteArray::number(kLesson) << true << 0x0404001Fu << false;
}

void tst_StudyReports::studyReportPush()
{
    QFETCH(QByteArray, appendix);
    QFETCH(bool, dataReady);
    QFETCH(quint32, responseCode);
    QFETCH(bool, asked);

    // Has to be set before the push, since the handler's decision depends on it.
    CourseEngineTestAccess::setDataReady(engine(), dataReady);
    QueuedSignalSpy generated(engine(), &CourseEngine::signalStudyReportGenerated);
    LogRecorder log;
    const quint64 started = OrvHttpManager::postsStarted();
    CustomMessageInformResponse push;
    push.tag = 7;
    push.appendixData = appendix.toStdString();
    push.SetResponseCode(responseCode);
    m_fixture.service->push(&ServerProxySignals::responsePopupStudyReportInform, push);
    QVERIFY(m_fixture.settle());

    if (!asked) {
        // A post would have been started by now: the handler has run.
        QCOMPARE(OrvHttpManager::postsStarted(), started);
        drainEngineThread();
        QCOMPARE(generated.count(), 0);
        // A push that was not refused is expected to log its payload in exactly one info line,
        // shorter than 200 characters even for the long payload. The failure message is cut as
        // well, so it cannot flood the output.
        if (responseCode == 0) {
            const QStringList lines = log.lines({QtInfoMsg}).filter(QStringLiteral("appendixData: "));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().size() < 200, qPrintable(lines.first().left(300)));
        }
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(generated.count(), 1, Patience);
    // The signal carries the lesson itself, so the pointer is checked before its id is read.
    const auto lesson = generated.first().at(0).value<QSharedPointer<SnapshotLesson>>();
    QVERIFY(lesson);
    QCOMPARE(lesson->lessonId, kLesson);
    QCOMPARE(posts(kReportQuery), 1);
    // Once the signal has arrived, the report must be in the store and valid, so a receiver can
    // read it from there without asking again.
    QVERIFY(engine()->dataStore()->getStudyReport(kLesson)->reportValid());
}

// Supplies main() for this one test class. The moc file is included below because a class with
// Q_OBJECT is defined in a source file here, not in a header.
QTEST_MAIN(tst_StudyReports)

#include "tst_studyreports.moc"
