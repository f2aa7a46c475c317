#include "ListenAble.h"

ListenAble::~ListenAble() = default;

void ListenAble::setCallbackInvoker(CallbackInvoker invoker)
{
    m_invoker = std::move(invoker);
}

bool ListenAble::invokeCallback()
{
    const std::shared_ptr<ListenAble> self = weak_from_this().lock();
    if (!self || !m_invoker)
        return false;
    // A copy: the invoker may drop the last reference to this message.
    const CallbackInvoker invoker = m_invoker;
    invoker(self);
    return true;
}

ClientMessage::~ClientMessage() = default;
