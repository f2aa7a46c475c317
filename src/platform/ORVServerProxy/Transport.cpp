#include "Transport.h"

#include <QDebug>
#include <QString>

#include <mutex>
#include <utility>

namespace ServerProxy {

namespace {

std::mutex s_transportMutex;
std::shared_ptr<Transport> s_transport;

} // namespace

Transport::~Transport() = default;

void setTransport(std::shared_ptr<Transport> transport)
{
    std::shared_ptr<Transport> previous;
    {
        std::lock_guard<std::mutex> locker(s_transportMutex);
        previous = std::exchange(s_transport, std::move(transport));
    }
    // The previous transport may be destroyed here, outside the lock.
}

std::shared_ptr<Transport> transport()
{
    std::lock_guard<std::mutex> locker(s_transportMutex);
    return s_transport;
}

void send(const std::shared_ptr<IRequest>& request)
{
    if (!request)
        return;
    // A copy, so the transport runs without the lock and may be replaced meanwhile.
    const std::shared_ptr<Transport> current = transport();
    if (!current) {
        qInfo().noquote() << "request dropped, no transport:" << request->name() << request->GetSequence();
        return;
    }
    current->send(request);
}

bool deliverMessage(quint32 messageId, const std::function<void(MessageProcessor&)>& decode)
{
    const MessageProcessor::Creator creator = MessageProcessor::getCreaterMap().find(messageId);
    const std::shared_ptr<MessageProcessor> message = creator ? creator() : nullptr;
    if (!message) {
        qInfo().noquote() << "message dropped, no creator for id:"
                          << QStringLiteral("0x") + QString::number(messageId, 16).toUpper();
        return false;
    }
    if (decode)
        decode(*message);
    message->invokeCallback();
    return true;
}

} // namespace ServerProxy
