#include "IRequest.h"

#include "Transport.h"

#include <atomic>

namespace {

std::atomic<quint32> s_lastSequence{0};

quint32 nextSequence()
{
    quint32 sequence = 0;
    // 0 means "no request": skip it when the counter wraps.
    do {
        sequence = s_lastSequence.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (sequence == 0);
    return sequence;
}

} // namespace

IRequest::IRequest()
    : m_sequence(nextSequence())
{}

IRequest::~IRequest() = default;

RequestMessage::RequestMessage(std::shared_ptr<IRequest> request)
    : m_request(std::move(request))
{}

RequestMessage::~RequestMessage() = default;

void RequestMessage::send() const
{
    ServerProxy::send(m_request);
}
