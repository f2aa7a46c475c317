/*
 * Exercises the HTTP helpers OrvHttpManager, WebReplyEnvelope and FileDownloader against a
 * LocalHttpServer owned by the test class. The routes are set up once; before each data row the
 * web address, the held answers and the request log are reset. Post tests pass a callback that
 * fills an Outcome, wait until its done flag turns true and then compare what it saw, while
 * download tests watch the finished and error signals. A route marked hold keeps its answer back,
 * so a test can abort, delete or time out while the request is under way. The parsing tests feed
 * bodies straight to ResponsePod and WebReplyEnvelope without a request.
 */
#include "LocalHttpServer.h"
#include "WorkerThread.h"

#include <OrvBase/OrvHttpManager.h>
#include <OrvBase/WebReplyEnvelope.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvUtils/FileDownloader.h>

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

using OrvEngine::CoreEngine;

namespace {

using Route = LocalHttpServer::Route;

// What one callback saw.
struct Outcome
{
    std::atomic<bool> done{false};
    std::atomic<QThread*> thread{nullptr};
    std::atomic<int> progressCalls{0};
    // Kept apart from thread, because progress and the final answer are separate callbacks and
    // each has its own thread to check.
    std::atomic<QThread*> progressThread{nullptr};
    // Not atomic, so another thread may read it only after it has seen done as true.
    QSharedPointer<ResponsePod> response;
};

// The returned callback holds the bare pointer, so the Outcome has to live until the callback has
// run. That is why tests wait for done before they leave.
OrvHttpManager::ResponseCallback recordInto(Outcome* outcome)
{
    return [outcome](QSharedPointer<ResponsePod> response) {
        outcome->response = response;
        outcome->thread = QThread::currentThread();
        // Has to come last: the waiting test reads response and thread without a lock as soon as
        // it sees true here.
        outcome->done = true;
    };
}

// A port on which nobody listens.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The listener closes when server goes out of scope,
    // so a connection to the returned number is refused as long as no other process takes the port
    // in between.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The kinds of thread a post is made from. They matter because the thread that runs the callback
// depends on whether the caller has an event loop.
enum class Caller
{
    MainThread,
    WorkerThread,
    // A bare std::thread that ends right after the call, so nothing can be queued to it.
    ThreadWithoutEventLoop,
};

} // namespace

// Both types are used as QtTest data columns, which need a metatype. The macro must stand at
// global scope, hence after the anonymous namespace is closed.
Q_DECLARE_METATYPE(Caller)
Q_DECLARE_METATYPE(WebReplyEnvelope::Part)

class tst_HttpStandIns : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds these slots by name: initTestCase runs once at the start, init before each data
    // row, and a slot ending in _data fills the table for the slot with the same stem.
    void initTestCase();
    void init();

    void postSendsFormToTheWebAddress_data();
    void postSendsFormToTheWebAddress();
    void callbackRunsLaterInItsThread_data();
    void callbackRunsLaterInItsThread();
    void callbackOfGoneContextNeverRuns();
    void failedPosts_data();
    void failedPosts();
    void abortedPostReportsCancel();
    void replyFields_data();
    void replyFields();
    void envelopeTellsEachPart_data();
    void envelopeTellsEachPart();

    void downloadGivesTheBody_data();
    void downloadGivesTheBody();
    void failedDownloads_data();
    void failedDownloads();
    void deletedDownloaderStaysSilent();

private:
    void postAndWait(const QString& path, QSharedPointer<CommonPostParamPod> param, Outcome* outcome);

    // One server for the whole run. Routes added by a test stay, while logged requests and held
    // answers are cleared in init.
    LocalHttpServer m_http;
    // The address set on this object is the one that the source installed in initTestCase reads
    // through CoreEngine::instance().
    CoreEngine m_core;
};

void tst_HttpStandIns::initTestCase()
{
    // Keeps a proxy from standing between the tests and the local server, where it could change
    // the error codes that the tests compare.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // The data functions build addresses from this server, so it has to be listening before they
    // run.
    QVERIFY(m_http.listen());
    // As the client's core engine does: posts go to its web address.
    OrvHttpManager::setWebBaseUrlSource([] {
        // Looks the address up when called instead of capturing it, because tests change it
        // between posts. Without a core the address is empty, the case that the row "no web
        // address" covers.
        CoreEngine* core = CoreEngine::instance();
        return core ? core->webBaseUrl() : QString();
    });

    m_http.setRoute("/json",
                    Route(200, "application/json",
                          LocalHttpServer::serviceReply(1, {{QStringLiteral("url"), "https://x/r"}})));
    // Answers a base address that has a path of its own: base "/prefix" and path "/json" have to
    // join to "/prefix/json".
    m_http.setRoute("/prefix/json", Route(200, "application/json", LocalHttpServer::serviceReply(1, {})));
    // Registered without a query string, since the server reports path and query of a request
    // separately.
    m_http.setRoute("/api/kestrio.api.php",
                    Route(200, "application/json", LocalHttpServer::serviceReply(2, {})));
    m_http.setRoute("/missing", Route(404, "text/plain", "nothing here"));
    // A complete JSON reply under status 500, so that a kept error body can be told from a dropped
    // one.
    m_http.setRoute("/broken", Route(500, "application/json", LocalHttpServer::serviceReply(7, {})));
    // One byte over the limit is the smallest body that has to be refused, so a limit check that
    // is off by one would show.
    const QByteArray huge(int(OrvHttpManager::maxReplyBytes) + 1, 'x');
    // The last argument says whether the length is announced. This body can be refused from its
    // header, the next one only by counting the bytes as they arrive.
    m_http.setRoute("/huge-declared", Route(200, "text/plain", huge, true));
    m_http.setRoute("/huge-streamed", Route(200, "text/plain", huge, false));
    Route held(200, "application/json", LocalHttpServer::serviceReply(1, {}));
    // The server keeps this answer until releaseHeld or dropHeld is called, and heldCount tells
    // how many are waiting.
    held.hold = true;
    m_http.setRoute("/held", held);
    Route redirect(302, "text/plain", "moved");
    // A relative Location, which the client has to resolve against the address it asked.
    redirect.headers = {{"Location", "/json"}};
    m_http.setRoute("/redirect", redirect);
    Route badRedirect(302, "text/plain", "moved");
    // Leads from a web address to a local file. Posts and downloads are both expected to refuse
    // this step.
    badRedirect.headers = {{"Location", "file:///etc/passwd"}};
    m_http.setRoute("/bad-redirect", badRedirect);

    m_http.setRoute("/file.bin", Route(200, "application/octet-stream", QByteArray(3000, 'b')));
    // Filled with another byte than /file.bin, so comparing the data also shows which route
    // answered.
    m_http.setRoute("/streamed.bin", Route(200, "application/octet-stream", QByteArray(3000, 's'), false));
    Route toFile(302, "text/plain", "moved");
    toFile.headers = {{"Location", "/file.bin"}};
    m_http.setRoute("/to-file", toFile);
    m_http.setRoute("/empty", Route(200, "application/octet-stream", QByteArray()));
}

// Undoes what an earlier row may leave behind, so rows do not depend on their order.
void tst_HttpStandIns::init()
{
    m_core.setWebBaseUrl(m_http.baseUrl());
    // The time-out row of failedPosts leaves an answer held. It would be counted by the tests that
    // wait for heldCount() to become 1.
    m_http.dropHeld();
    m_http.clearRequests();
}

void tst_HttpStandIns::postAndWait(const QString& path, QSharedPointer<CommonPostParamPod> param,
                                   Outcome* outcome)
{
    OrvHttpManager::noSetHeaderCommonPost(path, {{QStringLiteral("SID"), 1}}, param, recordInto(outcome));
    // Runs this thread's event loop while waiting, without which a callback queued to this thread
    // could not arrive. The 20 seconds are an upper bound, and the wait ends soon after done turns
    // true.
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done.load(), 20000);
}

// base is appended to the server's address; servedPath and query are what the server must have
// received. In the second row the address ends in "/" and the path starts with "/json", and the
// request still has to arrive as "/json" and not as "//json".
void tst_HttpStandIns::postSendsFormToTheWebAddress_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("servedPath");
    QTest::addColumn<QByteArray>("query");

    QTest::newRow("plain") << QString() << QStringLiteral("/json") << QByteArray("/json") << QByteArray();
    QTest::newRow("base ends in a slash")
        << QStringLiteral("/") << QStringLiteral("/json") << QByteArray("/json") << QByteArray();
    QTest::newRow("base with a path")
        << QStringLiteral("/prefix") << QStringLiteral("/json") << QByteArray("/prefix/json") << QByteArray();
    // The question mark has to survive the joining: action=getReportUrl must reach the server as
    // the query, not as an escaped piece of the path.
    QTest::newRow("query kept") << QString() << QStringLiteral("/api/kestrio.api.php?action=getReportUrl")
                                << QByteArray("/api/kestrio.api.php") << QByteArray("action=getReportUrl");
}

void tst_HttpStandIns::postSendsFormToTheWebAddress()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QByteArray, servedPath);
    QFETCH(QByteArray, query);
    m_core.setWebBaseUrl(m_http.baseUrl() + base);

    // Values that a careless encoding would damage: the largest quint64; 9007199254740993, which
    // is 2^53 + 1 and would turn into 9007199254740992 as a double; text with a space, separators,
    // a plus sign and a non-ASCII letter; and an empty value, whose key still has to be sent.
    const QMap<QString, QVariant> form{
        {QStringLiteral("SID"), QString::number(18446744073709551615ull)},
        {QStringLiteral("clientClassId"), quint64(9007199254740993ull)},
        {QStringLiteral("text"), QStringLiteral("a b&c=d+e/é")},
        {QStringLiteral("empty"), QString()},
    };
    Outcome outcome;
    // The parameters are, in order, time-out, context object, follow redirects and keep error
    // body, as failedPosts passes them.
    OrvHttpManager::noSetHeaderCommonPost(
        path, form, QSharedPointer<CommonPostParamPod>::create(0, nullptr, false, false),
        recordInto(&outcome), [&outcome](qint64, qint64) {
            ++outcome.progressCalls;
            outcome.progressThread = QThread::currentThread();
        });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.done.load(), 20000);

    const QVector<LocalHttpServer::Request> requests = m_http.requests();
    // Exactly one request per post: a hidden retry or a second send would show here.
    QCOMPARE(requests.size(), 1);
    const LocalHttpServer::Request& request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, servedPath);
    QCOMPARE(request.query, query);
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    // The server gives form values back as text, so each QVariant is compared through toString().
    // The quint64 must match digit for digit.
    QMap<QString, QString> expected;
    for (auto it = form.cbegin(); it != form.cend(); ++it)
        expected.insert(it.key(), it.value().toString());
    QCOMPARE(request.form(), expected);

    const QSharedPointer<ResponsePod> response = outcome.response;
    QVERIFY(response);
    QCOMPARE(response->networkError, 0);
    QCOMPARE(response->httpStatus, 200);
    QVERIFY(!response->body.isEmpty());
    // How often progress is reported depends on the transfer, so one report is enough. It has to
    // come in the thread that made the post.
    QVERIFY(outcome.progressCalls.load() >= 1);
    QCOMPARE(outcome.progressThread.load(), QThread::currentThread());
}

// withContext puts an object that lives in a worker thread into the parameters. The callback then
// has to run in that object's thread, whichever thread made the post.
void tst_HttpStandIns::callbackRunsLaterInItsThread_data()
{
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<bool>("withContext");

    QTest::newRow("main thread") << Caller::MainThread << false;
    QTest::newRow("worker thread") << Caller::WorkerThread << false;
    QTest::newRow("context's thread") << Caller::MainThread << true;
    QTest::newRow("context's thread, from a plain thread") << Caller::ThreadWithoutEventLoop << true;
    QTest::newRow("plain thread") << Caller::ThreadWithoutEventLoop << false;
}

void tst_HttpStandIns::callbackRunsLaterInItsThread()
{
    QFETCH(Caller, caller);
    QFETCH(bool, withContext);
    // Its object serves as the callback's context, and its thread is where the callback is
    // expected when withContext is set.
    Worker context;
    Worker callerWorker;
    Outcome outcome;
    std::atomic<bool> returned{false};
    std::atomic<bool> ranBeforeReturn{false};
    std::atomic<QThread*> callingThread{nullptr};

    const auto post = [&] {
        // Noted inside the lambda, because the row decides which thread executes it.
        callingThread = QThread::currentThread();
        auto param =
            QSharedPointer<CommonPostParamPod>::create(0, withContext ? context.object.get() : nullptr);
        OrvHttpManager::noSetHeaderCommonPost(QStringLiteral("/json"), {}, param,
                                              [&](QSharedPointer<ResponsePod> response) {
                                                  // returned is set right after the call, so a
                                                  // callback run from inside the call would still find
                                                  // false here.
                                                  ranBeforeReturn = !returned.load();
                                                  // Comes after ranBeforeReturn is stored, since
                                                  // recordInto sets done and the test reads both once
                                                  // done is true.
                                                  recordInto (&outcome)(response);
                                              });
        returned = true;
    };
    switch (caller) {
    case Caller::MainThread:
        post();
        break;
    case Caller::WorkerThread:
        callerWorker.run(post);
        break;
    case Caller::ThreadWithoutEventLoop:
        // join waits until the post is made, not until it is answered, so the calling thread is
        // already gone when the test starts to wait for the callback.
        std::thread(post).join();
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(outcome.done.load(), 20000);
    QVERIFY(!ranBeforeReturn.load());
    QCOMPARE(outcome.response->networkError, 0);

    if (withContext) {
        // The context decides over the caller, also when the caller is a plain thread.
        QCOMPARE(outcome.thread.load(), &context.thread);
    } else if (caller == Caller::ThreadWithoutEventLoop) {
        // Nobody there to run it: the network thread does.
        QVERIFY(outcome.thread.load() != callingThread.load());
        QVERIFY(outcome.thread.load() != QThread::currentThread());
        // The test has no pointer to the network thread and recognises it by its object name.
        QCOMPARE(outcome.thread.load()->objectName(), QStringLiteral("OrvHttpManager"));
    } else {
        QCOMPARE(outcome.thread.load(), callingThread.load());
    }
}

// Destroys the context while the server still holds the answer, then lets the post end and checks
// that the callback was skipped.
void tst_HttpStandIns::callbackOfGoneContextNeverRuns()
{
    auto context = std::make_unique<QObject>();
    bool ran = false;
    OrvHttpManager::noSetHeaderCommonPost(QStringLiteral("/held"), {},
                                          QSharedPointer<CommonPostParamPod>::create(0, context.get()),
                                          [&ran](QSharedPointer<ResponsePod>) { ran = true; });
    // The request must have reached the server before the context goes, so that the deletion falls
    // into a running post.
    QTRY_COMPARE_WITH_TIMEOUT(m_http.heldCount(), 1, 20000);
    context.reset();

    // Read before the answer is released, because the post may end right afterwards and would then
    // already be counted.
    const quint64 finished = OrvHttpManager::postsFinished();
    m_http.releaseHeld();
    // With no callback to wait for, this counter is the sign that the post has ended. The
    // processEvents call after it would deliver a callback wrongly queued to this thread.
    QTRY_COMPARE_WITH_TIMEOUT(OrvHttpManager::postsFinished(), finished + 1, 20000);
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

// Here base is the whole web address, not a suffix. A networkError of 0 means success, and body is
// what the callback must find, which is empty for a failure unless keepErrorBody is set.
void tst_HttpStandIns::failedPosts_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("followRedirects");
    QTest::addColumn<bool>("keepErrorBody");
    QTest::addColumn<int>("networkError");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");

    const QString local = m_http.baseUrl();
    // Expected for an address that is empty or whose scheme is not a web one. Stored as int, like
    // the casts below, because QtTest requires the value's type to match the column's.
    const int refused = QNetworkReply::ProtocolUnknownError;
    const int tooLarge = QNetworkReply::UnknownContentError;
    // -1: any error.
    QTest::newRow("404") << local << "/missing" << 0 << false << false
                         << int(QNetworkReply::ContentNotFoundError) << 404 << QByteArray();
    QTest::newRow("500, body dropped") << local << "/broken" << 0 << false << false
                                       << int(QNetworkReply::InternalServerError) << 500 << QByteArray();
    // Differs from the row above just in keepErrorBody: the same reply gives an empty body there
    // and the full JSON here.
    QTest::newRow("500, body kept") << local << "/broken" << 0 << false << true
                                    << int(QNetworkReply::InternalServerError) << 500
                                    << LocalHttpServer::serviceReply(7, {});
    // No HTTP answer arrives, so there is no status and httpStatus stays 0.
    QTest::newRow("nobody listening")
        << QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) << "/json" << 0 << false << false
        << int(QNetworkReply::ConnectionRefusedError) << 0 << QByteArray();
    // Uses the port of the running server, so the failure has to come from the scheme and not from
    // a closed port.
    QTest::newRow("ftp address") << QStringLiteral("ftp://127.0.0.1:%1").arg(m_http.port()) << "/json" << 0
                                 << false << false << refused << 0 << QByteArray();
    QTest::newRow("file address") << QStringLiteral("file:///tmp") << "/json" << 0 << false << false
                                  << refused << 0 << QByteArray();
    QTest::newRow("no web address") << QString() << "/json" << 0 << false << false << refused << 0
                                    << QByteArray();
    // The status arrives before the limit is hit, so 200 is still reported, but no part of the
    // body is handed over.
    QTest::newRow("declared oversize")
        << local << "/huge-declared" << 0 << false << false << tooLarge << 200 << QByteArray();
    QTest::newRow("streamed oversize")
        << local << "/huge-streamed" << 0 << false << false << tooLarge << 200 << QByteArray();
    // The route stays silent until it is released, so the time-out of 300 has to end this post.
    QTest::newRow("time-out") << local << "/held" << 300 << false << false << -1 << 0 << QByteArray();
    // The 302 is still reported as the status although the step to the new address fails.
    QTest::newRow("redirect refused")
        << local << "/bad-redirect" << 0 << true << false << -1 << 302 << QByteArray();
    // Not failures: what the flags make of a redirect.
    QTest::newRow("redirect not followed")
        << local << "/redirect" << 0 << false << false << 0 << 302 << QByteArray("moved");
    // Same route as the row above, now followed: status and body are those of /json instead of 302
    // and "moved".
    QTest::newRow("redirect followed")
        << local << "/redirect" << 0 << true << false << 0 << 200
        << LocalHttpServer::serviceReply(1, {{QStringLiteral("url"), "https://x/r"}});
}

void tst_HttpStandIns::failedPosts()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(int, timeout);
    QFETCH(bool, followRedirects);
    QFETCH(bool, keepErrorBody);
    QFETCH(int, networkError);
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    m_core.setWebBaseUrl(base);

    Outcome outcome;
    postAndWait(path,
                QSharedPointer<CommonPostParamPod>::create(timeout, nullptr, followRedirects, keepErrorBody),
                &outcome);
    const QSharedPointer<ResponsePod> response = outcome.response;
    if (networkError == -1)
        QVERIFY(response->networkError != 0);
    else
        QCOMPARE(response->networkError, networkError);
    // Each failure must bring a text for the user or the log. An unfollowed redirect counts as
    // success and is not asked for one.
    if (response->networkError != 0)
        QVERIFY(!response->errorString.isEmpty());
    QCOMPARE(response->httpStatus, httpStatus);
    QCOMPARE(response->body, body);
}

// Aborts a post while its answer is held. The callback still has to run, with
// OperationCanceledError, so a caller that waits for it is not left hanging.
void tst_HttpStandIns::abortedPostReportsCancel()
{
    Outcome outcome;
    // The parameter pointer is null here, so the post also has to work without any parameters.
    const quint64 id =
        OrvHttpManager::noSetHeaderCommonPost(QStringLiteral("/held"), {}, {}, recordInto(&outcome));
    // 0 stands for no post, as in the abort(0) below, so a started post must not get it as its id.
    QVERIFY(id != 0);
    // Makes sure the abort meets a request that is already at the server, not one still waiting to
    // be sent.
    QTRY_COMPARE_WITH_TIMEOUT(m_http.heldCount(), 1, 20000);
    OrvHttpManager::abort(id);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.done.load(), 20000);
    QCOMPARE(outcome.response->networkError, int(QNetworkReply::OperationCanceledError));
    // An ended post is not touched again.
    OrvHttpManager::abort(id);
    OrvHttpManager::abort(0);
}

// The readers do not fail on a bad body: the error number falls back to 0 and data to an empty
// object when the part is missing, has the wrong type or the body is not JSON.
void tst_HttpStandIns::replyFields_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("errorNo");
    QTest::addColumn<QJsonObject>("data");

    QTest::newRow("success") << QByteArray(R"({"error_info":{"errno":1},"data":{"url":"https://x/r"}})") << 1
                             << QJsonObject{{QStringLiteral("url"), "https://x/r"}};
    QTest::newRow("failure without data")
        << QByteArray(R"({"error_info":{"errno":2,"error":"no"}})") << 2 << QJsonObject();
    QTest::newRow("no errno") << QByteArray(R"({"error_info":{},"data":{"a":1}})") << 0
                              << QJsonObject{{QStringLiteral("a"), 1}};
    // The array [1] is not wrapped or converted but read as an empty object, while errno next to
    // it is still read.
    QTest::newRow("data not an object")
        << QByteArray(R"({"error_info":{"errno":1},"data":[1]})") << 1 << QJsonObject();
    QTest::newRow("not JSON") << QByteArray("<html>") << 0 << QJsonObject();
    QTest::newRow("empty") << QByteArray() << 0 << QJsonObject();
}

void tst_HttpStandIns::replyFields()
{
    QFETCH(QByteArray, body);
    QFETCH(int, errorNo);
    QFETCH(QJsonObject, data);
    ResponsePod response;
    response.body = body;
    QCOMPARE(response.pareseErrorNo(), errorNo);
    QCOMPARE(response.getDataJsonObject(), data);
}

// Part separates cases that the plain readers blur: a key that is not there is Absent, while a key
// holding null, a number or an array is NotObject. Both give an empty data object.
void tst_HttpStandIns::envelopeTellsEachPart_data()
{
    using Part = WebReplyEnvelope::Part;
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("bodyIsObject");
    QTest::addColumn<Part>("errorInfo");
    QTest::addColumn<bool>("hasErrorNo");
    QTest::addColumn<int>("errorNo");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<Part>("dataPart");
    QTest::addColumn<QJsonObject>("data");

    const QJsonObject url{{QStringLiteral("url"), "https://x/r"}};
    QTest::newRow("success") << QByteArray(
                                    R"({"error_info":{"errno":1,"error":"ok"},"data":{"url":"https://x/r"}})")
                             << true << Part::Object << true << 1 << "ok" << Part::Object << url;
    QTest::newRow("refused without data")
        << QByteArray(R"({"error_info":{"errno":2,"error":"no"}})") << true << Part::Object << true << 2
        << "no" << Part::Absent << QJsonObject();
    QTest::newRow("no error_info") << QByteArray(R"({"data":{"url":"https://x/r"}})") << true << Part::Absent
                                   << false << 0 << QString() << Part::Object << url;
    QTest::newRow("error_info a number")
        << QByteArray(R"({"error_info":1,"data":{}})") << true << Part::NotObject << false << 0 << QString()
        << Part::Object << QJsonObject();
    QTest::newRow("error_info null") << QByteArray(R"({"error_info":null})") << true << Part::NotObject
                                     << false << 0 << QString() << Part::Absent << QJsonObject();
    QTest::newRow("no errno") << QByteArray(R"({"error_info":{"error":"why"}})") << true << Part::Object
                              << false << 0 << "why" << Part::Absent << QJsonObject();
    // The key exists, so hasErrorNo is true, but its value is no whole number and reads as 0. The
    // next two rows show the same for the string "1" and for 1.5.
    QTest::newRow("errno null") << QByteArray(R"({"error_info":{"errno":null}})") << true << Part::Object
                                << true << 0 << QString() << Part::Absent << QJsonObject();
    QTest::newRow("errno a string") << QByteArray(R"({"error_info":{"errno":"1"}})") << true << Part::Object
                                    << true << 0 << QString() << Part::Absent << QJsonObject();
    QTest::newRow("errno not whole") << QByteArray(R"({"error_info":{"errno":1.5}})") << true << Part::Object
                                     << true << 0 << QString() << Part::Absent << QJsonObject();
    // The fields are read one by one: the number 7 gives no error text, yet errno 3 beside it is
    // kept.
    QTest::newRow("error not a string")
        << QByteArray(R"({"error_info":{"errno":3,"error":7}})") << true << Part::Object << true << 3
        << QString() << Part::Absent << QJsonObject();
    QTest::newRow("data null") << QByteArray(R"({"error_info":{"errno":1},"data":null})") << true
                               << Part::Object << true << 1 << QString() << Part::NotObject << QJsonObject();
    QTest::newRow("data an array") << QByteArray(R"({"error_info":{"errno":1},"data":[1]})") << true
                                   << Part::Object << true << 1 << QString() << Part::NotObject
                                   << QJsonObject();
    // The array contains a valid error_info, but just a top-level object is looked into, so both
    // parts count as Absent.
    QTest::newRow("body an array") << QByteArray(R"([{"error_info":{"errno":1}}])") << false << Part::Absent
                                   << false << 0 << QString() << Part::Absent << QJsonObject();
    QTest::newRow("not JSON") << QByteArray("<html>") << false << Part::Absent << false << 0 << QString()
                              << Part::Absent << QJsonObject();
    QTest::newRow("empty") << QByteArray() << false << Part::Absent << false << 0 << QString() << Part::Absent
                           << QJsonObject();
}

void tst_HttpStandIns::envelopeTellsEachPart()
{
    using Part = WebReplyEnvelope::Part;
    QFETCH(QByteArray, body);
    QFETCH(bool, bodyIsObject);
    QFETCH(Part, errorInfo);
    QFETCH(bool, hasErrorNo);
    QFETCH(int, errorNo);
    QFETCH(QString, errorText);
    QFETCH(Part, dataPart);
    QFETCH(QJsonObject, data);

    const WebReplyEnvelope envelope(body);
    QCOMPARE(envelope.bodyIsObject(), bodyIsObject);
    QVERIFY(envelope.errorInfoPart() == errorInfo);
    QCOMPARE(envelope.hasErrorNo(), hasErrorNo);
    QCOMPARE(envelope.errorNo(), errorNo);
    // The error number alone decides about success; a missing text or data of the wrong type does
    // not change it.
    QCOMPARE(envelope.isSuccess(), errorNo == WebReplyEnvelope::successErrorNo);
    QCOMPARE(envelope.errorText(), errorText);
    QVERIFY(envelope.dataPart() == dataPart);
    QCOMPARE(envelope.data(), data);
    // The reply's own readers give what the envelope gives.
    ResponsePod response;
    response.body = body;
    QCOMPARE(response.pareseErrorNo(), errorNo);
    QCOMPARE(response.getDataJsonObject(), data);
}

void tst_HttpStandIns::downloadGivesTheBody_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("with length") << "/file.bin" << QByteArray(3000, 'b');
    QTest::newRow("until the connection closes") << "/streamed.bin" << QByteArray(3000, 's');
    // Downloads follow a redirect without being told to, unlike posts, which need the
    // followRedirects flag.
    QTest::newRow("redirected") << "/to-file" << QByteArray(3000, 'b');
    // An empty body is a successful download: finished has to come, with no data and no error.
    QTest::newRow("empty") << "/empty" << QByteArray();
}

void tst_HttpStandIns::downloadGivesTheBody()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, data);

    FileDownloader downloader(m_http.url(path));
    QCOMPARE(downloader.maxBytes(), FileDownloader::defaultMaxBytes);
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    QSignalSpy failed(&downloader, &FileDownloader::error);
    downloader.startDownload();
    // Repeated on purpose. A second download would raise the sum of request counts below to 2;
    // that sum leaves out /to-file, which merely redirects.
    downloader.startDownload();
    // The answer has to come later through the event loop, not from within startDownload.
    QCOMPARE(finished.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(downloader.downloadedData(), data);
    // Started once, however often asked.
    QCOMPARE(m_http.requestCount("/file.bin") + m_http.requestCount("/streamed.bin") +
                 m_http.requestCount("/empty"),
             1);
    QCOMPARE(m_http.requests().first().method, QByteArray("GET"));
}

void tst_HttpStandIns::failedDownloads_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("code");

    // Not the absence of a limit but the default one, which the rows using it do not reach.
    const qint64 unlimited = FileDownloader::defaultMaxBytes;
    const int refused = QNetworkReply::ProtocolUnknownError;
    const int tooLarge = QNetworkReply::UnknownContentError;
    QTest::newRow("404") << m_http.url("/missing") << unlimited << int(QNetworkReply::ContentNotFoundError);
    QTest::newRow("500") << m_http.url("/broken") << unlimited << int(QNetworkReply::InternalServerError);
    QTest::newRow("nobody listening") << QUrl(QStringLiteral("http://127.0.0.1:%1/a").arg(closedPort()))
                                      << unlimited << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("file address") << QUrl(QStringLiteral("file:///etc/hostname")) << unlimited << refused;
    QTest::newRow("ftp address") << QUrl(QStringLiteral("ftp://127.0.0.1/a.png")) << unlimited << refused;
    QTest::newRow("empty address") << QUrl() << unlimited << refused;
    // The redirect ends with the same code as asking for a file address directly.
    QTest::newRow("redirect to a file") << m_http.url("/bad-redirect") << unlimited << refused;
    // The file has 3000 bytes, so 2999 is exceeded by a single byte. The same file passes in
    // downloadGivesTheBody under the default limit.
    QTest::newRow("declared oversize") << m_http.url("/file.bin") << qint64(2999) << tooLarge;
    QTest::newRow("streamed oversize") << m_http.url("/streamed.bin") << qint64(2999) << tooLarge;
}

void tst_HttpStandIns::failedDownloads()
{
    QFETCH(QUrl, url);
    QFETCH(qint64, maxBytes);
    QFETCH(int, code);

    FileDownloader downloader(url);
    downloader.setMaxBytes(maxBytes);
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    QSignalSpy failed(&downloader, &FileDownloader::error);
    downloader.startDownload();
    // Even an address that can be refused at once, such as an empty one, must not report its error
    // from within startDownload.
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
    // The signal carries the code as its first argument and the text as its second.
    QCOMPARE(failed.at(0).at(0).toInt(), code);
    QVERIFY(!failed.at(0).at(1).toString().isEmpty());
    QCOMPARE(finished.count(), 0);
    // Bytes that came in before the failure, as with the streamed oversize, must not stay readable
    // as if they were a file.
    QVERIFY(downloader.downloadedData().isEmpty());
}

// Deletes a downloader whose request is still unanswered and checks that neither signal comes
// afterwards.
void tst_HttpStandIns::deletedDownloaderStaysSilent()
{
    Route held(200, "application/octet-stream", QByteArray(100, 'h'));
    held.hold = true;
    m_http.setRoute("/held.bin", held);
    int emitted = 0;
    auto downloader = std::make_unique<FileDownloader>(m_http.url("/held.bin"));
    // Both signals feed one counter, so a single comparison with 0 covers success and failure.
    connect(downloader.get(), &FileDownloader::finished, this, [&emitted] { ++emitted; });
    connect(downloader.get(), &FileDownloader::error, this, [&emitted] { ++emitted; });
    downloader->startDownload();
    // Waits until the request is at the server, so that the deletion meets a running transfer.
    QTRY_COMPARE_WITH_TIMEOUT(m_http.heldCount(), 1, 20000);
    downloader.reset();
    m_http.releaseHeld();

    // A later download on the same server shows the released answer has gone by.
    FileDownloader next(m_http.url("/file.bin"));
    QSignalSpy finished(&next, &FileDownloader::finished);
    next.startDownload();
    // The wait also runs the event loop, giving a stray signal the chance to arrive before emitted
    // is read.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QCOMPARE(emitted, 0);
}

// Supplies main() with an application object, whose event loop the waits above need. The moc
// output is included after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_HttpStandIns)
#include "tst_httpstandins.moc"
