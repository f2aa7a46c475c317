#pragma once

// The shared road of the requests for one record (a course, a school, a lesson's details ...), and
// the wait for an answer in parts.

#include "CourseEngineImpl.h"
#include "CourseEngineReply.h"

#include <memory>

namespace OrvEngine {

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
