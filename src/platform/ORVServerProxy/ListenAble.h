#pragma once

#include <ORVServerProxy/ServerProxyGlobal.h>

#include <functional>
#include <memory>

// Base of every message the library delivers. The library creates each message in a shared
// pointer, decodes it and then runs its invoker, which hands it to whoever listens.
class ORVSERVERPROXY_EXPORT ListenAble : public std::enable_shared_from_this<ListenAble>
{
public:
    using CallbackInvoker = std::function<void(const std::shared_ptr<ListenAble>&)>;

    ListenAble() = default;
    ListenAble(const ListenAble&) = default;
    ListenAble& operator=(const ListenAble&) = default;
    virtual ~ListenAble();

    // May run on a library thread.
    void setCallbackInvoker(CallbackInvoker invoker);

    // Library side: runs the invoker with this message. False when there is no invoker or the
    // message is not owned by a shared pointer.
    bool invokeCallback();

private:
    CallbackInvoker m_invoker;
};

// A message the library makes itself rather than decodes from the service (the loss of the
// connection, the answers it assembles from several messages).
class ORVSERVERPROXY_EXPORT ClientMessage : public ListenAble
{
public:
    ~ClientMessage() override;
};
