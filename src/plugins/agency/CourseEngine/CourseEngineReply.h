#pragma once

#include "CourseEngineImpl.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/ServerProxySignals.h>
#include <OrvUtils/AsyncFuture.h>
#include <OrvUtils/Listeners.h>

#include <QObject>
#include <QSharedPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace OrvEngine {

// The wait for the service's answer to one request: picks the answers that carry the request's
// sequence number off the hub, hands each to the request's handler on the engine's thread and
// settles the request's future. Losing the connection cancels the future. The reply releases
// itself (disconnects and deletes itself) as soon as the future has settled, either way, so a late
// answer reaches no handler.
class CourseEngineReply : public QObject
{
    Q_OBJECT

public:
    // requestName names the request in the warning of its time limit.
    CourseEngineReply(quint32 sequence, CourseEngineImpl* engine, const char* requestName = "request");
    CourseEngineReply(const RequestMessage& request, CourseEngineImpl* engine)
        : CourseEngineReply(request.GetSequence(), engine, request.getRequest()->name())
    {}
    ~CourseEngineReply() override;

    bool isReplySequence(quint32 sequence) const { return sequence == m_sequence; }

    // A single answer: the handler's result completes the future; a null pointer or false
    // cancels it.
    template <typename Response, typename Handler>
    auto waitResponse(void (ServerProxySignals::*signal)(QSharedPointer<Response>), Handler handler);

    // An answer in parts: every part goes through the handler; false cancels the future, and the
    // part for which isLast is true completes it.
    template <typename Response, typename Handler, typename Predicate>
    QFuture<void> waitResponse(void (ServerProxySignals::*signal)(QSharedPointer<Response>), Handler handler,
                               Predicate isLast);

    // Deletes the reply unless it has already been released; safe from any thread.
    void release();
    // Ends the wait as a lost connection does: the future canceled, the reply released. On the
    // engine's thread.
    void cancel();
    // On the engine's thread before it stops: the reply may then be deleted from another.
    void stopTimeLimit() { m_timeLimit.stop(); }

signals:
    void accessDisconneced();

private:
    // What the matching closure needs once the reply itself may be gone.
    struct Link
    {
        std::atomic<bool> released{false};
        QMetaObject::Connection connection;
        std::function<void()> cancel;
        CourseEngineReply* reply = nullptr;
    };

    template <typename Response, typename Handler>
    static auto invokeHandler(CourseEngineImpl* engine, Handler& handler,
                              const QSharedPointer<Response>& response);

    static void releaseLink(const std::shared_ptr<Link>& link);

    // Runs onAnswer on the engine's thread for every answer that carries this request's sequence,
    // until the reply is released.
    template <typename Response, typename OnAnswer>
    void connectOwnAnswers(void (ServerProxySignals::*signal)(QSharedPointer<Response>), OnAnswer onAnswer);

    void onAccessDisconnected();
    // No answer, or no further part, within the engine's time limit: ended as on a lost
    // connection, since nothing else would end it.
    void onTimeLimit();
    // On the engine's thread: the time limit runs from the send, and again from each part.
    void restartTimeLimit();
    // Cancels at once when the connection is already gone (it never answers), then hands the
    // reply to the engine's thread: a request made on a thread without an event loop must still
    // hear of a lost connection, and be deleted. Nothing may touch the reply after this.
    void startWaiting();

    const quint32 m_sequence;
    CourseEngineImpl* const m_engine;
    const char* const m_requestName;
    QTimer m_timeLimit;
    std::shared_ptr<Link> m_link;
    std::shared_ptr<SignalListener<KL::AccessDisconnected>> m_accessLossListener;
};

template <typename Response, typename Handler>
auto CourseEngineReply::invokeHandler(CourseEngineImpl* engine, Handler& handler,
                                      const QSharedPointer<Response>& response)
{
    if constexpr (std::is_member_function_pointer<Handler>::value)
        return (engine->*handler)(response);
    else
        return handler(response);
}

template <typename Response, typename Handler>
auto CourseEngineReply::waitResponse(void (ServerProxySignals::*signal)(QSharedPointer<Response>),
                                     Handler handler)
{
    using Result = std::decay_t<decltype(invokeHandler(m_engine, handler, QSharedPointer<Response>()))>;
    auto deferred = AsyncFuture::deferred<Result>();
    m_link->cancel = [deferred] { deferred.cancel(); };

    const std::shared_ptr<Link> link = m_link;
    CourseEngineImpl* engine = m_engine;
    connectOwnAnswers(signal,
                      [link, engine, handler, deferred](const QSharedPointer<Response>& response) mutable {
                          const Result result = invokeHandler(engine, handler, response);
                          bool ok = false;
                          if constexpr (std::is_same<Result, bool>::value)
                              ok = result;
                          else
                              ok = !result.isNull();
                          if (ok)
                              deferred.complete(result);
                          else
                              deferred.cancel();
                          releaseLink(link);
                      });
    startWaiting();
    return deferred.future();
}

template <typename Response, typename Handler, typename Predicate>
QFuture<void> CourseEngineReply::waitResponse(void (ServerProxySignals::*signal)(QSharedPointer<Response>),
                                              Handler handler, Predicate isLast)
{
    auto deferred = AsyncFuture::deferred<void>();
    m_link->cancel = [deferred] { deferred.cancel(); };

    const std::shared_ptr<Link> link = m_link;
    CourseEngineImpl* engine = m_engine;
    connectOwnAnswers(
        signal, [link, engine, handler, isLast, deferred](const QSharedPointer<Response>& response) mutable {
            if (!invokeHandler(engine, handler, response)) {
                deferred.cancel();
                releaseLink(link);
                return;
            }
            if (isLast(response)) {
                deferred.complete();
                releaseLink(link);
            }
        });
    startWaiting();
    return deferred.future();
}

template <typename Response, typename OnAnswer>
void CourseEngineReply::connectOwnAnswers(void (ServerProxySignals::*signal)(QSharedPointer<Response>),
                                          OnAnswer onAnswer)
{
    const std::shared_ptr<Link> link = m_link;
    const quint32 sequence = m_sequence;
    CourseEngineImpl* engine = m_engine;
    // The engine is the context: answers are handled on its thread, and never after it is gone.
    m_link->connection = QObject::connect(
        ServerProxySignals::instance(), signal, m_engine,
        [link, sequence, engine, onAnswer](QSharedPointer<Response> response) mutable {
            if (link->released || engine->isReleasing() || !response || response->GetSequence() != sequence)
                return;
            link->reply->restartTimeLimit();
            onAnswer(response);
        },
        Qt::AutoConnection);
}

} // namespace OrvEngine
