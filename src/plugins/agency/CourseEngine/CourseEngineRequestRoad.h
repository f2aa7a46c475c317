#pragma once

// The gate every request passes first, the shared road of the requests for one record (a course, a
// school, a lesson's details ...), and the wait for an answer in parts.

#include "CourseEngineImpl.h"
#include "CourseEngineReply.h"
#include "CourseLogging.h"
#include "DataStore.h"
#include "ResponseGate.h"

#include <ORVServerProxy/Transport.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvUtils/FutureHelpers.h>
#include <OrvUtils/LockedHash.h>
#include <OrvUtils/PendingRequests.h>

#include <QDebug>
#include <QFuture>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace OrvEngine {

// A stream of the requests' category, for the lines folded together from a check's words (the
// category macros cannot stand in a fold); writes nothing while the category is off.
inline QDebug requestLog(QtMsgType type)
{
    const QMessageLogger logger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC);
    return type == QtWarningMsg ? logger.warning(lcRequests()) : logger.info(lcRequests());
}

// What a check of the request gate says as it closes the gate: the words as a warning or as
// information, the breakdown warning only while told is false (the caller clears it once the gate
// opens again), or nothing (quietly).
template <typename... Words>
auto warns(Words... words)
{
    return [=] { (requestLog(QtWarningMsg) << ... << words); };
}

template <typename... Words>
auto informs(Words... words)
{
    return [=] { (requestLog(QtInfoMsg) << ... << words); };
}

struct BreakdownWarning
{
    void operator()() const { qCWarning(lcRequests) << "future canceled because of breakdown"; }
};

inline auto warnsOnce(bool& told)
{
    return [&told] {
        if (!std::exchange(told, true))
            BreakdownWarning{}();
    };
}

// An id the gate logs with the others but does not require.
struct UncheckedId
{
    quint64 id;
};

inline UncheckedId unchecked(quint64 id)
{
    return {id};
}

inline QDebug operator<<(QDebug debug, UncheckedId id)
{
    return debug << id.id;
}

// The early answers of a request, checked in the order the call site names them. The first check
// that fails closes the gate and says what that place says; the checks after it look at nothing.
// A closed gate answers with the request in flight, the stored record or, for a refusal, a
// canceled future; the places that answer otherwise (an empty list, false) ask only open().
template <typename Answer = void>
class RequestGate
{
public:
    // Every id is given: a number other than 0, a list or a name that is not empty. Said: the
    // warning "wrong id" with the ids.
    template <typename... Ids>
    RequestGate& ids(const Ids&... ids)
    {
        if (m_open && !(isGiven(ids) && ...)) {
            ((requestLog(QtWarningMsg) << "wrong id") << ... << ids);
            close();
        }
        return *this;
    }

    // The request for key already in flight answers this one too.
    template <typename Key, typename Say = Quietly>
    RequestGate& unlessPending(const PendingRequests<Key, Answer>& pending, const Key& key, Say say = {})
    {
        QFuture<Answer> inFlight;
        if (m_open && pending.find(key, &inFlight)) {
            say();
            close(inFlight);
        }
        return *this;
    }

    // A stored record answers at once: what read gives (read only while the gate is open), or the
    // record itself when it was read before; a null one is no answer.
    template <typename Read>
    RequestGate& unlessStored(Read read)
    {
        if (!m_open)
            return *this;
        Answer stored;
        if constexpr (std::is_invocable_v<Read>)
            stored = read();
        else
            stored = read;
        if (stored)
            close(makeCompletedFuture(std::move(stored)));
        return *this;
    }

    // A record saved under key answers at once, a null one too.
    template <typename Key>
    RequestGate& unlessStored(const LockedHash<Key, Answer>& saved, const Key& key)
    {
        if (!m_open)
            return *this;
        bool found = false;
        const Answer record = saved.value(key, &found);
        if (found)
            close(makeCompletedFuture(record));
        return *this;
    }

    // The service connection is not broken down. Said by default: the breakdown warning.
    template <typename Say = BreakdownWarning>
    RequestGate& connected(Say say = {})
    {
        if (!m_open)
            return *this;
        CoreEngine* core = CoreEngine::instance();
        if (core && core->isBreakdown()) {
            say();
            close();
        }
        return *this;
    }

    // There is a transport to send on; quietly.
    RequestGate& withTransport()
    {
        if (m_open && !ServerProxy::transport())
            close();
        return *this;
    }

    // The store is open, or opening, for the answer; quietly.
    RequestGate& withStore()
    {
        if (m_open && !DataStore::isOpenOrOpening())
            close();
        return *this;
    }

    bool open() const { return m_open; }

    // The answer of a closed gate.
    QFuture<Answer> answer() const { return m_answer ? *m_answer : makeCanceledFuture<Answer>(); }

private:
    static bool isGiven(quint64 id) { return id != 0; }
    static bool isGiven(UncheckedId) { return true; }
    static bool isGiven(const QString& name) { return !name.isEmpty(); }
    template <typename T>
    static bool isGiven(const QVector<T>& list)
    {
        return !list.isEmpty();
    }

    void close(std::optional<QFuture<Answer>> answer = std::nullopt)
    {
        m_open = false;
        m_answer = std::move(answer);
    }

    bool m_open = true;
    std::optional<QFuture<Answer>> m_answer;
};

template <typename Key, typename Record, typename Message, typename Response, typename Handler>
QFuture<QSharedPointer<Record>> CourseEngineImpl::sendSharedRequest(
    PendingRequests<Key, QSharedPointer<Record>>& pending, const Key& key, Message& request,
    void (ServerProxySignals::*answer)(QSharedPointer<Response>), Handler handler)
{
    using Future = QFuture<QSharedPointer<Record>>;
    auto* reply = new CourseEngineReply(request, this);
    // The handler runs on the engine's thread after the send, by when the future is filed; the
    // reply never outlives the engine, so the table is still there.
    const auto filed = std::make_shared<Future>();
    PendingRequests<Key, QSharedPointer<Record>>* table = &pending;
    const Future future = reply->waitResponse(
        answer, [table, key, filed, handler](const QSharedPointer<Response>& response) mutable {
            QSharedPointer<Record> record = handler(response);
            table->release(key, *filed);
            return record;
        });
    *filed = future;
    pending.insert(key, future);
    request.send();
    return future;
}

// The last part of an answer in parts is the one without a continuation.
inline constexpr auto isLastPart = [](const auto& part) { return part->GetContinue() == 0; };

template <typename Response, typename Handler, typename IsLast>
QFuture<void> CourseEngineImpl::waitForParts(const RequestMessage& request,
                                             void (ServerProxySignals::*answer)(QSharedPointer<Response>),
                                             Handler handler, IsLast isLast)
{
    // Released with its future, either way; one left when the engine goes is deleted with it.
    auto* reply = new CourseEngineReply(request, this);
    return reply->waitResponse(answer, handler, isLast);
}

} // namespace OrvEngine
