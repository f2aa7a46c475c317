#include <CourseEngineReply.h>

#include "EngineTestSupport.h"
#include "RecordingTransport.h"
#include "StoreTestSupport.h"

#include <ORVServerProxy/ServerProxy.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/ServerProxySignals.h>
#include <OrvUtils/AsyncFuture.h>

#include <QtTest>

#include <atomic>
#include <thread>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;

namespace {

// The hub emits on the library's threads.
template <typename Response>
void emitFromLibraryThread(void (ServerProxySignals::*signal)(QSharedPointer<Response>),
                           QSharedPointer<Response> response)
{
    std::thread library([signal, response] { (ServerProxySignals::instance()->*signal)(response); });
    library.join();
}

QSharedPointer<GetCourseInfoResponse> courseAnswer(quint32 sequence, quint64 courseId, quint32 code = 0)
{
    auto response = QSharedPointer<GetCourseInfoResponse>::create();
    response->SetSequence(sequence);
    response->SetResponseCode(code);
    response->courseId = courseId;
    return response;
}

QSharedPointer<GetCourseClassListResponse> listPart(quint32 sequence, bool last)
{
    auto response = QSharedPointer<GetCourseClassListResponse>::create();
    response->SetSequence(sequence);
    response->continueFlag = last ? 0 : 1;
    return response;
}

// A handler in the engine's manner: a record from the answer, null for a failure code.
QSharedPointer<CourseInfo> toCourse(QSharedPointer<GetCourseInfoResponse> response)
{
    if (response->GetResponseCode() != 0)
        return {};
    auto course = QSharedPointer<CourseInfo>::create();
    course->courseId = response->GetCourseID();
    return course;
}

// The course answer to reply's request, counting the answers that reach the handler.
QFuture<QSharedPointer<CourseInfo>> waitCountingCourse(CourseEngineReply* reply, std::atomic<int>* handled)
{
    return reply->waitResponse(&ServerProxySignals::responseGetCourseInfo,
                               [handled](QSharedPointer<GetCourseInfoResponse> response) {
                                   ++*handled;
                                   return toCourse(response);
                               });
}

} // namespace

class tst_CourseReply : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersReachOnlyTheirOwnRequest();
    void multiPartAnswerCompletesAfterTheLastPart();
    void failingPartCancelsAtOnce();
    void connectionLossCancelsWaitingFuture();
    void connectionLossAfterCompletionChangesNothing();
    void canceledReplyIsReleased();
    void replyThatCannotBeAnsweredCancelsAtOnce_data();
    void replyThatCannotBeAnsweredCancelsAtOnce();
    void releaseLeavesNoReplyBehind();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
};

void tst_CourseReply::init()
{
    // A request waits only on an engine whose store is open and with a way to the service.
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    ServerProxy::setTransport(std::make_shared<RecordingTransport>());
    CourseEngine::instance()->init(StoreTest::kUid);
    drainEngineThread();
}

void tst_CourseReply::cleanup()
{
    CourseEngine::release();
    ServerProxy::setTransport(nullptr);
    m_core.reset();
    m_dir.reset();
}

void tst_CourseReply::answersReachOnlyTheirOwnRequest()
{
    auto* first = new CourseEngineReply(101, engine());
    auto* second = new CourseEngineReply(102, engine());
    QFuture<QSharedPointer<CourseInfo>> firstFuture =
        first->waitResponse(&ServerProxySignals::responseGetCourseInfo, &toCourse);
    QFuture<QSharedPointer<CourseInfo>> secondFuture =
        second->waitResponse(&ServerProxySignals::responseGetCourseInfo, &toCourse);

    emitFromLibraryThread(&ServerProxySignals::responseGetCourseInfo, courseAnswer(999, 9));
    emitFromLibraryThread(&ServerProxySignals::responseGetCourseInfo, courseAnswer(102, 2));
    emitFromLibraryThread(&ServerProxySignals::responseGetCourseInfo, courseAnswer(101, 1));

    QTRY_VERIFY_WITH_TIMEOUT(firstFuture.isFinished() && secondFuture.isFinished(), 10000);
    QVERIFY(!firstFuture.isCanceled());
    QVERIFY(!secondFuture.isCanceled());
    QCOMPARE(firstFuture.result()->courseId, 1ull);
    QCOMPARE(secondFuture.result()->courseId, 2ull);
}

void tst_CourseReply::multiPartAnswerCompletesAfterTheLastPart()
{
    std::atomic<int> handled{0};
    auto* reply = new CourseEngineReply(200, engine());
    QFuture<void> future = reply->waitResponse(
        &ServerProxySignals::responseGetCourseClassList,
        [&handled](QSharedPointer<GetCourseClassListResponse>) {
            ++handled;
            return true;
        },
        [](QSharedPointer<GetCourseClassListResponse> part) { return part->GetContinue() == 0; });

    emitFromLibraryThread(&ServerProxySignals::responseGetCourseClassList, listPart(200, false));
    emitFromLibraryThread(&ServerProxySignals::responseGetCourseClassList, listPart(200, false));
    drainEngineThread();
    QCOMPARE(handled.load(), 2);
    QVERIFY(!future.isFinished());

    emitFromLibraryThread(&ServerProxySignals::responseGetCourseClassList, listPart(200, true));
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
    QVERIFY(!future.isCanceled());
    QCOMPARE(handled.load(), 3);
}

void tst_CourseReply::failingPartCancelsAtOnce()
{
    std::atomic<int> handled{0};
    auto* reply = new CourseEngineReply(300, engine());
    QFuture<void> future = reply->waitResponse(
        &ServerProxySignals::responseGetCourseClassList,
        [&handled](QSharedPointer<GetCourseClassListResponse>) { return ++handled < 2; },
        [](QSharedPointer<GetCourseClassListResponse> part) { return part->GetContinue() == 0; });

    emitFromLibraryThread(&ServerProxySignals::responseGetCourseClassList, listPart(300, false));
    emitFromLibraryThread(&ServerProxySignals::responseGetCourseClassList, listPart(300, false));
    QTRY_VERIFY_WITH_TIMEOUT(future.isCanceled() && future.isFinished(), 10000);

    // The wait has ended: the third part reaches no handler.
    emitFromLibraryThread(&ServerProxySignals::responseGetCourseClassList, listPart(300, true));
    drainEngineThread();
    QCOMPARE(handled.load(), 2);
}

void tst_CourseReply::connectionLossCancelsWaitingFuture()
{
    auto* reply = new CourseEngineReply(400, engine());
    QFuture<QSharedPointer<CourseInfo>> future =
        reply->waitResponse(&ServerProxySignals::responseGetCourseInfo, &toCourse);

    std::atomic<int> canceled{0};
    std::atomic<int> completed{0};
    std::atomic<bool> canceledOnMainThread{false};
    QThread* mainThread = QThread::currentThread();
    AsyncFuture::observe(future).subscribe([&] { ++completed; },
                                           [&] {
                                               ++canceled;
                                               canceledOnMainThread = QThread::currentThread() == mainThread;
                                           });

    std::thread library(
        [] { ServerProxy::deliverClientMessage(std::make_shared<KL::AccessDisconnected>()); });
    library.join();

    QTRY_COMPARE_WITH_TIMEOUT(canceled.load(), 1, 10000);
    QVERIFY(future.isCanceled());
    QVERIFY(future.isFinished());
    QVERIFY(canceledOnMainThread);

    // An answer that comes after all the same reaches no handler and changes nothing.
    emitFromLibraryThread(&ServerProxySignals::responseGetCourseInfo, courseAnswer(400, 4));
    drainEngineThread();
    QCoreApplication::processEvents();
    QCOMPARE(completed.load(), 0);
    QCOMPARE(canceled.load(), 1);
}

void tst_CourseReply::connectionLossAfterCompletionChangesNothing()
{
    auto* reply = new CourseEngineReply(500, engine());
    QPointer<CourseEngineReply> guard(reply);
    QFuture<QSharedPointer<CourseInfo>> future =
        reply->waitResponse(&ServerProxySignals::responseGetCourseInfo, &toCourse);
    emitFromLibraryThread(&ServerProxySignals::responseGetCourseInfo, courseAnswer(500, 5));
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);

    ServerProxy::deliverClientMessage(std::make_shared<KL::AccessDisconnected>());
    drainEngineThread();
    QCoreApplication::processEvents();
    QVERIFY(!future.isCanceled());
    QCOMPARE(future.result()->courseId, 5ull);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
}

void tst_CourseReply::canceledReplyIsReleased()
{
    std::atomic<int> handled{0};
    auto* reply = new CourseEngineReply(600, engine());
    QPointer<CourseEngineReply> guard(reply);
    QFuture<QSharedPointer<CourseInfo>> future = waitCountingCourse(reply, &handled);

    emitFromLibraryThread(&ServerProxySignals::responseGetCourseInfo, courseAnswer(600, 6, 0x10));
    QTRY_VERIFY_WITH_TIMEOUT(future.isCanceled(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);

    emitFromLibraryThread(&ServerProxySignals::responseGetCourseInfo, courseAnswer(600, 6));
    drainEngineThread();
    QCOMPARE(handled.load(), 1);
}

void tst_CourseReply::replyThatCannotBeAnsweredCancelsAtOnce_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("connection broken down") << "breakdown";
    QTest::newRow("no transport") << "transport";
    QTest::newRow("engine without a store") << "store";
}

void tst_CourseReply::replyThatCannotBeAnsweredCancelsAtOnce()
{
    QFETCH(QString, cause);
    if (cause == "breakdown")
        m_core->setBreakdown(true);
    else if (cause == "transport")
        ServerProxy::setTransport(nullptr);
    if (cause == "store") {
        // A new engine that no init was asked of.
        CourseEngine::release();
        CourseEngine::instance();
    }
    auto* reply = new CourseEngineReply(700, engine());
    QPointer<CourseEngineReply> guard(reply);
    QFuture<QSharedPointer<CourseInfo>> future =
        reply->waitResponse(&ServerProxySignals::responseGetCourseInfo, &toCourse);
    QVERIFY(future.isCanceled());
    QVERIFY(future.isFinished());
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
}

void tst_CourseReply::releaseLeavesNoReplyBehind()
{
    std::atomic<int> handled{0};
    auto* reply = new CourseEngineReply(800, engine());
    QPointer<CourseEngineReply> guard(reply);
    QFuture<QSharedPointer<CourseInfo>> future = waitCountingCourse(reply, &handled);

    CourseEngine::release();
    QVERIFY(guard.isNull());
    // The deferred went with its reply: nothing waits for ever.
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
    QVERIFY(future.isCanceled());

    CourseEngine::instance();
    emitFromLibraryThread(&ServerProxySignals::responseGetCourseInfo, courseAnswer(800, 8));
    drainEngineThread();
    QCOMPARE(handled.load(), 0);
}

QTEST_MAIN(tst_CourseReply)
#include "tst_coursereply.moc"
