/*
 * Drives the engine's three web requests (unit list, class count, category list) against a local
 * HTTP server and checks both the posted form and what the returned future delivers. Constructing
 * an Asked starts one request and later reduces its typed result to a string list, so that one
 * table can serve three result types. The server and its routes live through the whole run, while
 * the folder and the CoreEngine are rebuilt for each data row and the engine is released before
 * either goes. Further tests cover answers given before the call returns, the thread that parses a
 * reply, and an engine released while its reply is held back.
 */
#include <CourseEngineImpl.h>

#include "EngineTestSupport.h"
#include "LocalHttpServer.h"
#include "StoreTestSupport.h"

#include <OrvBase/OrvHttpManager.h>
#include <OrvCoreEngine/CoreEngine.h>

#include <QFuture>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

using namespace OrvEngine;
using EngineTest::engine;
using Route = LocalHttpServer::Route;
using StoreTest::LogRecorder;

namespace {

// Milliseconds. The QTRY waits return as soon as their condition holds, so only a failing test
// spends the full ten seconds.
constexpr int Patience = 10000;
constexpr quint64 kSchool = 501;
constexpr quint64 kCourse = 7001;
const QString kClusterRole = QStringLiteral("2");
const QString kClassRole = QStringLiteral("3");
// The accented letter makes every form comparison also check that text beyond ASCII survives the
// multipart encoding.
const QString kCategory = QStringLiteral("Mathématiques");

using Fields = QMap<QString, QString>;

enum class Operation
{
    Units,
    ClassCount,
    Categories,
};

// The route, the check of the posted path and the request count all take the path from here, so
// they cannot drift apart.
QByteArray pathOf(Operation operation)
{
    switch (operation) {
    case Operation::Units:
        return "/lms/app/unit/list";
    case Operation::ClassCount:
        return "/lms/app/activity/class/getCount";
    case Operation::Categories:
        return "/lms/app/category/list";
    }
    // Reached only by a value outside the enumeration, as the switch names every enumerator.
    return {};
}

// A successful answer carrying the data as written.
QByteArray reply(const QByteArray& data)
{
    // Code 1 is taken as success. The failed envelope rows pass 0 or 2 instead and expect an empty
    // list or -1.
    return LocalHttpServer::serviceReplyText(1, data);
}

// One call of an operation, its answer read in one form: the records as "id name" in reply
// order, the class count as its number.
class Asked
{
public:
    // Sends the request at once, on the calling thread. Arguments that an operation does not take
    // are ignored: the category name plays no part for Categories, and the roles none for
    // ClassCount.
    Asked(Operation operation, quint64 schoolId = kSchool, quint64 courseId = kCourse,
          const QString& categoryName = kCategory)
        : m_operation(operation)
    {
        switch (operation) {
        case Operation::Units:
            m_units = engine()->requestUnitInfo(schoolId, courseId, kClusterRole, kClassRole, categoryName);
            // A QFuture<void> made from a typed future shares its state, so m_any reports
            // finishing and canceling for whichever operation was asked.
            m_any = m_units;
            break;
        case Operation::ClassCount:
            m_count = engine()->requestClassCount(schoolId, courseId, categoryName);
            m_any = m_count;
            break;
        case Operation::Categories:
            m_categories = engine()->requestCateGoryInfo(schoolId, courseId, kClusterRole, kClassRole);
            m_any = m_categories;
            break;
        }
    }

    bool isFinished() const { return m_any.isFinished(); }
    bool isCanceled() const { return m_any.isCanceled(); }

    // Only for a future that completed: a canceled one holds no result to read. On a pending
    // future result() would block this thread, so the tests wait for isFinished first.
    QStringList result() const
    {
        QStringList texts;
        switch (m_operation) {
        case Operation::Units:
            for (const auto& unit : m_units.result())
                texts.append(QStringLiteral("%1 %2").arg(unit->unitId).arg(unit->name));
            break;
        case Operation::ClassCount:
            texts.append(QString::number(m_count.result()));
            break;
        case Operation::Categories:
            for (const auto& category : m_categories.result())
                texts.append(QStringLiteral("%1 %2").arg(category->categoryId).arg(category->name));
            break;
        }
        return texts;
    }

private:
    Operation m_operation;
    QFuture<void> m_any;
    // Of the three typed futures only the one matching m_operation is assigned; the others stay
    // default constructed and have no result.
    QFuture<QVector<QSharedPointer<UnitInfo>>> m_units;
    QFuture<qint64> m_count;
    QFuture<QVector<QSharedPointer<CategoryInfo>>> m_categories;
};

} // namespace

// The macro specializes a template in the global namespace, so it has to stand outside the
// anonymous one. addColumn and QFETCH need it for these types.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Fields)

class tst_WebServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void postsTheForm_data();
    void postsTheForm();
    void replies_data();
    void replies();
    void earlyAnswers_data();
    void earlyAnswers();
    void continuationRunsOnTheEngineThread();
    void requestFromAThreadWithoutEventLoop();
    void engineGoneBeforeTheReplyCancels();

private:
    LocalHttpServer m_http;
    // Declared before m_core, so that on destruction the core goes first and its folder after it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
};

void tst_WebServices::initTestCase()
{
    // A proxy configured on the machine could otherwise take the requests meant for the local
    // server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_http.listen());
}

void tst_WebServices::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    m_core->setWebBaseUrl(m_http.baseUrl());
    // Puts a successful empty object on every path. A route set by a test stays on the server, so
    // without this the 500 or 404 of one row would answer the next.
    for (Operation operation : {Operation::Units, Operation::ClassCount, Operation::Categories})
        m_http.setRoute(pathOf(operation), Route(200, "application/json", reply("{}")));
}

void tst_WebServices::cleanup()
{
    // The engine goes first, while the core and the server it works with still exist.
    CourseEngine::release();
    // A test that stops at a failed check can leave a reply held. Dropping it and clearing the
    // recorded requests lets the next row count exactly one request.
    m_http.dropHeld();
    m_http.clearRequests();
    m_core.reset();
    m_dir.reset();
}

void tst_WebServices::postsTheForm_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<quint64>("courseId");
    QTest::addColumn<Fields>("fields");

    // The unit request sends its course as a bracketed list under courseIds; the other two send a
    // bare number under courseId.
    const auto units = [](const QString& school, const QString& courseIds) {
        return Fields{{"SID", school},
                      {"courseIds", courseIds},
                      {"categoryName", kCategory},
                      {"clusterRole", kClusterRole},
                      {"classRole", kClassRole}};
    };
    QTest::newRow("units") << Operation::Units << kSchool << kCourse << units("501", "[7001]");
    // 2147483653 is 2^31 + 5. Passed through a signed 32-bit integer it would be posted as
    // -2147483643.
    QTest::newRow("units, ids above 2^31")
        << Operation::Units << quint64(1) << 2147483653ull << units("1", "[2147483653]");
    // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold: it would be posted
    // with a final 2. The school id is the largest quint64 and would read -1 if treated as signed.
    QTest::newRow("units, ids of 64 bits")
        << Operation::Units << 18446744073709551615ull << 9007199254740993ull
        << units("18446744073709551615", "[9007199254740993]");

    QTest::newRow("class count") << Operation::ClassCount << kSchool << kCourse
                                 << Fields{{"SID", "501"}, {"categoryName", kCategory}, {"courseId", "7001"}};
    // 5000000001 does not fit 32 bits even unsigned; cut down it would be posted as 705032705.
    QTest::newRow("class count, ids above 2^31")
        << Operation::ClassCount << 5000000001ull << 2147483653ull
        << Fields{{"SID", "5000000001"}, {"categoryName", kCategory}, {"courseId", "2147483653"}};

    const auto categories = [](const QString& school, const QString& course) {
        return Fields{
            {"SID", school}, {"courseId", course}, {"clusterRole", kClusterRole}, {"classRole", kClassRole}};
    };
    QTest::newRow("categories") << Operation::Categories << kSchool << kCourse << categories("501", "7001");
    QTest::newRow("categories, ids above 2^31")
        << Operation::Categories << 5000000001ull << 18446744073709551615ull
        << categories("5000000001", "18446744073709551615");
}

void tst_WebServices::postsTheForm()
{
    QFETCH(Operation, operation);
    QFETCH(quint64, schoolId);
    QFETCH(quint64, courseId);
    QFETCH(Fields, fields);

    const Asked asked(operation, schoolId, courseId);
    // The wait keeps this thread's event loop running, which a blocking waitForFinished would not.
    QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), Patience);
    QVERIFY(!asked.isCanceled());

    const QVector<LocalHttpServer::Request> requests = m_http.requests();
    QCOMPARE(requests.size(), 1);
    const LocalHttpServer::Request& request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, pathOf(operation));
    // Only the beginning is compared, since the header continues with the boundary chosen for this
    // request.
    QVERIFY2(request.headers.value("content-type").startsWith("multipart/form-data"),
             request.headers.value("content-type").constData());
    bool wellFormed = false;
    // Whole maps are compared, so an unexpected field fails just like a missing one. The call
    // fills wellFormed, which is why that is checked afterwards.
    QCOMPARE(request.multipartForm(&wellFormed), fields);
    QVERIFY(wellFormed);
}

void tst_WebServices::replies_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expected");

    const auto units = Operation::Units;
    QTest::newRow("units")
        << units << 200
        << reply(R"({"units":[{"unitId":11,"name":"Fractions"},{"unitId":12,"name":"Décimaux"}]})")
        << QStringList{"11 Fractions", "12 Décimaux"};
    // A missing list, or one that is no array, gives a completed future with no records, the same
    // answer as for a failed request.
    QTest::newRow("units: no units in the data")
        << units << 200 << reply(R"({"list":[{"unitId":11,"name":"x"}]})") << QStringList{};
    QTest::newRow("units: not an array")
        << units << 200 << reply(R"({"units":{"unitId":11,"name":"x"}})") << QStringList{};
    // Each array element gives a record, whatever it holds. A missing id, the text "4" and the
    // fraction 1.5 all become 0, a missing or numeric name becomes empty, and the bare 7 becomes
    // "0 ".
    QTest::newRow("units: fields missing or of another type")
        << units << 200
        << reply(R"({"units":[{"unitId":3},{"name":"y"},{"unitId":"4","name":5},{"unitId":1.5},7]})")
        << QStringList{"3 ", "0 y", "0 ", "0 ", "0 "};
    // Ids are read as signed 64-bit integers, so 2^53 + 1 stays exact and 2^63 - 1 still fits.
    // 2^64 - 1 does not fit and comes out as 0.
    QTest::newRow("units: ids above 2^31")
        << units << 200
        << reply(R"({"units":[{"unitId":5000000000,"name":"a"},{"unitId":9007199254740993,"name":"b"},)"
                 R"({"unitId":9223372036854775807,"name":"c"},{"unitId":18446744073709551615,"name":"d"}]})")
        << QStringList{"5000000000 a", "9007199254740993 b", "9223372036854775807 c", "0 d"};
    // A negative id wraps modulo 2^64 in the unsigned field: -5 becomes 18446744073709551611, and
    // -2^63 becomes 2^63.
    QTest::newRow("units: negative ids")
        << units << 200
        << reply(R"({"units":[{"unitId":-5,"name":"a"},{"unitId":-9223372036854775808,"name":"b"}]})")
        << QStringList{"18446744073709551611 a", "9223372036854775808 b"};
    // The data is valid here and in the HTTP error row, so only the envelope's code or the status
    // can be the reason for the empty list.
    QTest::newRow("units: failed envelope")
        << units << 200 << LocalHttpServer::serviceReplyText(0, R"({"units":[{"unitId":11,"name":"x"}]})")
        << QStringList{};
    QTest::newRow("units: HTTP error")
        << units << 500 << reply(R"({"units":[{"unitId":11,"name":"x"}]})") << QStringList{};
    QTest::newRow("units: not JSON") << units << 200 << QByteArray("<html></html>") << QStringList{};

    const auto categories = Operation::Categories;
    // Ids 2 and 1 arrive in descending order to show that the reply's order is kept.
    QTest::newRow("categories")
        << categories << 200
        << reply(R"({"list":[{"categoryId":2,"name":"Lecture"},{"categoryId":1,"name":"Jeux"}]})")
        << QStringList{"2 Lecture", "1 Jeux"};
    QTest::newRow("categories: no list in the data")
        << categories << 200 << reply(R"({"units":[{"categoryId":2,"name":"x"}]})") << QStringList{};
    QTest::newRow("categories: not an array")
        << categories << 200 << reply(R"({"list":"2"})") << QStringList{};
    QTest::newRow("categories: ids above 2^31 and negative")
        << categories << 200
        << reply(R"({"list":[{"categoryId":5000000000,"name":"a"},{"categoryId":-5,"name":"b"}]})")
        << QStringList{"5000000000 a", "18446744073709551611 b"};
    // Code 2 must fail like 0 does, so success is not just any nonzero code.
    QTest::newRow("categories: failed envelope")
        << categories << 200
        << LocalHttpServer::serviceReplyText(2, R"({"list":[{"categoryId":2,"name":"x"}]})") << QStringList{};

    const auto count = Operation::ClassCount;
    QTest::newRow("class count") << count << 200 << reply(R"({"classCount":42})") << QStringList{"42"};
    // A successful reply without the field counts as 0, while -1 is kept for requests that got no
    // usable answer.
    QTest::newRow("class count: absent") << count << 200 << reply(R"({"count":42})") << QStringList{"0"};
    // A count is also accepted as text, unlike a unit id, where the text "4" gives 0.
    QTest::newRow("class count: as text")
        << count << 200 << reply(R"({"classCount":"17"})") << QStringList{"17"};
    QTest::newRow("class count: above 2^31")
        << count << 200 << reply(R"({"classCount":5000000000})") << QStringList{"5000000000"};
    QTest::newRow("class count: failed envelope")
        << count << 200 << LocalHttpServer::serviceReplyText(0, R"({"classCount":42})") << QStringList{"-1"};
    QTest::newRow("class count: HTTP error")
        << count << 404 << reply(R"({"classCount":42})") << QStringList{"-1"};
}

void tst_WebServices::replies()
{
    QFETCH(Operation, operation);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);

    m_http.setRoute(pathOf(operation), Route(status, "application/json", body));
    const Asked asked(operation);
    QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), Patience);
    // Failed replies complete the future as well, so a caller gets an empty list or -1 instead of
    // a cancellation.
    QVERIFY(!asked.isCanceled());
    QCOMPARE(asked.result(), expected);
    QCOMPARE(m_http.requestCount(pathOf(operation)), 1);
}

void tst_WebServices::earlyAnswers_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<quint64>("courseId");
    QTest::addColumn<QString>("categoryName");
    QTest::addColumn<bool>("brokenDown");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("warning");

    // Both kinds of early answer give the same result, so only the logged text tells which check
    // stopped the request.
    const QString wrongId = QStringLiteral("wrong id");
    const QString breakdown = QStringLiteral("future canceled because of breakdown");
    QTest::newRow("units: no school")
        << Operation::Units << quint64(0) << kCourse << kCategory << false << QStringList{} << wrongId;
    QTest::newRow("units: no course")
        << Operation::Units << kSchool << quint64(0) << kCategory << false << QStringList{} << wrongId;
    QTest::newRow("units: breakdown")
        << Operation::Units << kSchool << kCourse << kCategory << true << QStringList{} << breakdown;
    QTest::newRow("class count: no school") << Operation::ClassCount << quint64(0) << kCourse << kCategory
                                            << false << QStringList{"-1"} << wrongId;
    QTest::newRow("class count: no category name")
        << Operation::ClassCount << kSchool << kCourse << QString() << false << QStringList{"-1"} << wrongId;
    QTest::newRow("class count: breakdown")
        << Operation::ClassCount << kSchool << kCourse << kCategory << true << QStringList{"-1"} << breakdown;
    QTest::newRow("categories: no course")
        << Operation::Categories << kSchool << quint64(0) << kCategory << false << QStringList{} << wrongId;
    QTest::newRow("categories: breakdown")
        << Operation::Categories << kSchool << kCourse << kCategory << true << QStringList{} << breakdown;
}

void tst_WebServices::earlyAnswers()
{
    QFETCH(Operation, operation);
    QFETCH(quint64, schoolId);
    QFETCH(quint64, courseId);
    QFETCH(QString, categoryName);
    QFETCH(bool, brokenDown);
    QFETCH(QStringList, expected);
    QFETCH(QString, warning);

    m_core->setBreakdown(brokenDown);
    LogRecorder log;
    // Compared by difference, because earlier tests have already posted.
    const quint64 posts = OrvHttpManager::postsStarted();
    const Asked asked(operation, schoolId, courseId, categoryName);
    // Completed, never canceled, before the call returns, and nothing was posted.
    QVERIFY(asked.isFinished());
    QVERIFY(!asked.isCanceled());
    QCOMPARE(asked.result(), expected);
    QCOMPARE(OrvHttpManager::postsStarted(), posts);
    QVERIFY2(log.warned(warning), qPrintable(log.text()));
}

void tst_WebServices::continuationRunsOnTheEngineThread()
{
    m_http.setRoute(pathOf(Operation::ClassCount),
                    Route(200, "application/json", reply(R"({"classCount":3})")));
    QSemaphore gate;
    // Queued ahead of the request, so the engine's thread is parked in acquire by the time the
    // reply's continuation is queued behind it.
    QMetaObject::invokeMethod(
        engine(), [&gate] { gate.acquire(); }, Qt::QueuedConnection);
    // A failing check returns from the test early. The guard then frees the engine's thread, which
    // would otherwise stay blocked while cleanup releases the engine. It is declared after gate
    // and so runs before gate is destroyed.
    auto unblock = qScopeGuard([&gate] { gate.release(); });

    const quint64 callbacks = OrvHttpManager::callbacksRun();
    const Asked asked(Operation::ClassCount);
    // The reply has been handed on, but its parsing waits for the engine's thread.
    QTRY_VERIFY_WITH_TIMEOUT(OrvHttpManager::callbacksRun() > callbacks, Patience);
    QVERIFY(!asked.isFinished());

    unblock.dismiss();
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), Patience);
    QCOMPARE(asked.result(), QStringList{"3"});
}

void tst_WebServices::requestFromAThreadWithoutEventLoop()
{
    m_http.setRoute(pathOf(Operation::Units),
                    Route(200, "application/json", reply(R"({"units":[{"unitId":1,"name":"a"}]})")));
    std::unique_ptr<Asked> asked;
    // Called here first, so that the short-lived thread uses an engine that already exists.
    engine();
    std::thread caller([&asked] { asked = std::make_unique<Asked>(Operation::Units); });
    // The calling thread has ended before the reply is awaited, so the answer cannot depend on it.
    // The join also orders the write of asked before the reads below.
    caller.join();
    QTRY_VERIFY_WITH_TIMEOUT(asked->isFinished(), Patience);
    QVERIFY(!asked->isCanceled());
    QCOMPARE(asked->result(), QStringList{"1 a"});
}

void tst_WebServices::engineGoneBeforeTheReplyCancels()
{
    Route held(200, "application/json", reply(R"({"units":[{"unitId":1,"name":"a"}]})"));
    held.hold = true;
    m_http.setRoute(pathOf(Operation::Units), held);
    const Asked asked(Operation::Units);
    // The server holding the request proves that the post is under way; releasing the engine
    // earlier could come before anything was sent.
    QTRY_COMPARE_WITH_TIMEOUT(m_http.heldCount(), 1, Patience);

    CourseEngine::release();
    // The reply is let go only after the engine is gone, so its continuation has no engine left to
    // run on and the future must end canceled rather than stay pending.
    m_http.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(asked.isCanceled(), Patience);
    QVERIFY(asked.isFinished());
}

QTEST_MAIN(tst_WebServices)

#include "tst_webservices.moc"
