#pragma once

#include <ORVServerProxy/Callbackers.h>
#include <ORVServerProxy/IRequest.h>
#include <ORVServerProxy/MessageProcessor.h>

#include <functional>
#include <memory>

namespace ServerProxy {

// Where sent requests go: the connection to the service, or a simulation of it.
class ORVSERVERPROXY_EXPORT Transport
{
public:
    virtual ~Transport();
    // Called on the sender's thread, which may be any thread.
    virtual void send(const std::shared_ptr<IRequest>& request) = 0;
};

// Replaces the transport; null removes it. Safe on any thread.
ORVSERVERPROXY_EXPORT void setTransport(std::shared_ptr<Transport> transport);
ORVSERVERPROXY_EXPORT std::shared_ptr<Transport> transport();

// Hands the request to the transport; without one the request is dropped with a log line.
ORVSERVERPROXY_EXPORT void send(const std::shared_ptr<IRequest>& request);

// Delivers a message as the library does after receiving it: the creator registered for the id
// builds it, decode fills it, then its invoker passes it on. False, and nothing decoded, when no
// creator is registered for the id.
ORVSERVERPROXY_EXPORT bool deliverMessage(quint32 messageId,
                                          const std::function<void(MessageProcessor&)>& decode);

// Delivers a message the library makes itself to every listener of its type.
template <typename T>
void deliverClientMessage(std::shared_ptr<T> message)
{
    Callbackers::invokeCallbackers<T>(message);
}

} // namespace ServerProxy
