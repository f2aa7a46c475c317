#include "SimulatedService.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/ServerProxySignals.h>
#include <OrvUtils/Listeners.h>

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

using OrvEngine::ServerProxySignals;

namespace {

QString samplePath()
{
    return QStringLiteral(COURSEENGINE_TEST_DATA_DIR "/sample.json");
}

// Listens for class-ahead answers as the engine does, noting on which threads they travel.
struct AheadTimeProbe
{
    AheadTimeProbe()
        : listener(
              [this](std::shared_ptr<ClassAheadTime::Response> response) {
                  std::lock_guard<std::mutex> locker(mutex);
                  received = response;
                  calledOn = QThread::currentThread();
              },
              [this](std::shared_ptr<ClassAheadTime::Response> response) {
                  std::lock_guard<std::mutex> locker(mutex);
                  deliveredOn = QThread::currentThread();
                  return std::shared_ptr<ListenAble>(std::move(response));
              })
    {}

    std::shared_ptr<ClassAheadTime::Response> response()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return received;
    }

    std::mutex mutex;
    std::shared_ptr<ClassAheadTime::Response> received;
    QThread* calledOn = nullptr;
    QThread* deliveredOn = nullptr;
    SignalListener<ClassAheadTime::Response> listener;
};

// Waits until everything queued to the answer thread before it has run.
bool drain(SimulatedService& service)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    service.post([done] { *done = true; });
    return QTest::qWaitFor([done] { return done->load(); }, 10000);
}

} // namespace

class tst_SimulatedService : public QObject
{
    Q_OBJECT

private slots:
    void recordsEveryRequestAndLeavesUnknownOnesUnanswered();
    void answersBySequenceOnTheAnswerThread_data();
    void answersBySequenceOnTheAnswerThread();
    void faultsChangeTheAnswer_data();
    void faultsChangeTheAnswer();
    void loadingChecksTheData_data();
    void loadingChecksTheData();
    void pushEmitsOnTheServiceThread();
    void dropConnectionReportsBreakdownAndDeliversAccessLoss();
    void destroyingWhileAnotherThreadSendsIsSafe();
};

void tst_SimulatedService::recordsEveryRequestAndLeavesUnknownOnesUnanswered()
{
    SimulatedService service;
    service.install();
    QSignalSpy sent(&service, &SimulatedService::requestSent);

    const GetCourseInfo first(501, 7001);
    first.send();
    std::thread worker([] { GetCourseInfo(501, 7002).send(); });
    worker.join();

    QTRY_COMPARE(sent.count(), 2);
    QCOMPARE(service.sentCount(QStringLiteral("GetCourseInfo")), 2);
    QCOMPARE(sent.first().at(0).toString(), QStringLiteral("GetCourseInfo"));
    QCOMPARE(sent.first().at(1).value<quint32>(), first.GetSequence());
    const auto requests = service.sentRequestsOf<GetCourseInfo::Request>();
    QCOMPARE(int(requests.size()), 2);
    QCOMPARE(requests[0]->courseId, quint64(7001));
    QCOMPARE(requests[1]->courseId, quint64(7002));

    QVERIFY(drain(service));
    QCOMPARE(service.deliveredCount(), 0);
}

void tst_SimulatedService::answersBySequenceOnTheAnswerThread_data()
{
    QTest::addColumn<bool>("ownThread");
    QTest::newRow("service thread") << true;
    QTest::newRow("owner thread") << false;
}

void tst_SimulatedService::answersBySequenceOnTheAnswerThread()
{
    QFETCH(bool, ownThread);
    SimulatedService service;
    QVERIFY2(service.loadFile(samplePath()), qPrintable(service.lastError()));
    service.setAnswerThread(ownThread ? SimulatedService::AnswerThread::Service
                                      : SimulatedService::AnswerThread::Owner);
    service.install();
    AheadTimeProbe probe;

    const ClassAheadTime request;
    request.send();
    if (!ownThread) {
        // Queued to this very thread, which is still here: nothing was answered inside send.
        QCOMPARE(service.deliveredCount(), 0);
    }

    QTRY_VERIFY_WITH_TIMEOUT(probe.response() != nullptr, 10000);
    const auto response = probe.response();
    QCOMPARE(response->GetSequence(), request.GetSequence());
    QCOMPARE(response->GetResponseCode(), quint32(0));
    QCOMPARE(int(response->GetIdentityList().size()), 3);
    QCOMPARE(int(response->GetIdentityList()[0].Identity), 1);
    QCOMPARE(response->GetIdentityList()[0].AheadTime, quint32(600));
    QCOMPARE(int(response->GetIdentityList()[2].Identity), 1);
    QCOMPARE(response->GetIdentityList()[2].AheadTime, quint32(900));
    std::lock_guard<std::mutex> locker(probe.mutex);
    QCOMPARE(probe.deliveredOn, ownThread ? service.serviceThread() : QThread::currentThread());
    QCOMPARE(probe.calledOn, QThread::currentThread());
}

void tst_SimulatedService::faultsChangeTheAnswer_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<bool>("ownSequence");
    QTest::newRow("held until released") << "hold" << true << 0u << true;
    QTest::newRow("non-zero code") << "code" << true << 0x0404003Eu << true;
    QTest::newRow("dropped") << "drop" << false << 0u << true;
    QTest::newRow("unknown sequence") << "unknown" << true << 0u << false;
}

void tst_SimulatedService::faultsChangeTheAnswer()
{
    QFETCH(QString, fault);
    QFETCH(bool, answered);
    QFETCH(quint32, code);
    QFETCH(bool, ownSequence);
    const QString name = QStringLiteral("ClassAheadTime");
    SimulatedService service;
    QVERIFY(service.loadFile(samplePath()));
    service.install();
    if (fault == QLatin1String("hold"))
        service.setHoldAnswers(true);
    else if (fault == QLatin1String("code"))
        service.setResponseCode(name, code);
    else if (fault == QLatin1String("drop"))
        service.setDropped(name);
    else
        service.setUnknownSequence(name);
    AheadTimeProbe probe;

    const ClassAheadTime request;
    request.send();
    QVERIFY(drain(service));
    if (fault == QLatin1String("hold")) {
        QCoreApplication::processEvents();
        QVERIFY(!probe.response());
        QCOMPARE(service.heldCount(), 1);
        service.releaseHeld();
    }

    if (!answered) {
        QCoreApplication::processEvents();
        QVERIFY(!probe.response());
        QCOMPARE(service.deliveredCount(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(probe.response() != nullptr, 10000);
    QCOMPARE(probe.response()->GetResponseCode(), code);
    QCOMPARE(probe.response()->GetSequence(),
             ownSequence ? request.GetSequence() : SimulatedService::UnknownSequence);
}

void tst_SimulatedService::loadingChecksTheData_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("unknown keys are ignored")
        << QByteArray(R"({"uid": 5, "later": {"x": 1}, "lessons": []})") << true << QString();
    QTest::newRow("time tag beyond a double, as text")
        << QByteArray(R"({"courses": [{"id": 1, "timeTag": "18446744073709551615"}]})") << true << QString();
    QTest::newRow("negative id") << QByteArray(R"({"schools": [{"id": -1}]})") << false
                                 << QStringLiteral("data.schools[0].id");
    QTest::newRow("identity out of range")
        << QByteArray(R"({"classAheadTimes": [{"identity": 256, "lead": 1}]})") << false
        << QStringLiteral("data.classAheadTimes[0].identity");
    QTest::newRow("text where a number is expected")
        << QByteArray(R"({"lessons": [{"id": 3, "role": {"identity": "teacher"}}]})") << false
        << QStringLiteral("data.lessons[0].role.identity");
}

void tst_SimulatedService::loadingChecksTheData()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QString, errorPart);
    SimulatedService service;
    QVERIFY(service.loadFile(samplePath()));

    QCOMPARE(service.loadJson(QJsonDocument::fromJson(json).object()), ok);
    if (ok) {
        QVERIFY(service.lastError().isEmpty());
        return;
    }
    QVERIFY2(service.lastError().contains(errorPart), qPrintable(service.lastError()));
    // A failed load keeps the data loaded before.
    QCOMPARE(service.data().uid, quint64(10001));
    QVERIFY(service.data().lesson(900001));
}

void tst_SimulatedService::pushEmitsOnTheServiceThread()
{
    SimulatedService service;
    std::mutex mutex;
    QThread* emittedOn = nullptr;
    quint64 courseId = 0;
    QObject receiver;
    connect(
        ServerProxySignals::instance(), &ServerProxySignals::responseCourseInfoModified, &receiver,
        [&](QSharedPointer<CourseInfoModifiedResponse> response) {
            std::lock_guard<std::mutex> locker(mutex);
            emittedOn = QThread::currentThread();
            courseId = response->GetCourseID();
        },
        Qt::DirectConnection);

    auto push = QSharedPointer<CourseInfoModifiedResponse>::create();
    push->courseId = 7001;
    service.push(&ServerProxySignals::responseCourseInfoModified, push);

    QVERIFY(drain(service));
    std::lock_guard<std::mutex> locker(mutex);
    QCOMPARE(emittedOn, service.serviceThread());
    QCOMPARE(courseId, quint64(7001));
}

void tst_SimulatedService::dropConnectionReportsBreakdownAndDeliversAccessLoss()
{
    OrvEngine::CoreEngine core;
    SimulatedService service;
    int losses = 0;
    SignalListener<KL::AccessDisconnected> listener(
        [&losses](std::shared_ptr<KL::AccessDisconnected>) { ++losses; });

    service.dropConnection();
    QVERIFY(core.isBreakdown());
    QTRY_COMPARE(losses, 1);

    service.restoreConnection();
    QVERIFY(!core.isBreakdown());
}

void tst_SimulatedService::destroyingWhileAnotherThreadSendsIsSafe()
{
    // Requests sent while no service is installed are dropped with a line each.
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    std::atomic<bool> stop{false};
    std::thread sender([&stop] {
        while (!stop)
            GetUserNumberInClassroom(1, 2, 3).send();
    });
    for (int round = 0; round < 20; ++round) {
        SimulatedService service;
        service.install();
        QTRY_VERIFY_WITH_TIMEOUT(service.sentCount(QStringLiteral("GetUserNumberInClassroom")) > 0, 10000);
    }
    stop = true;
    sender.join();
    QLoggingCategory::setFilterRules(QString());
}

QTEST_MAIN(tst_SimulatedService)
#include "tst_simulatedservice.moc"
