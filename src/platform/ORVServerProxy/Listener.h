#pragma once

// Listeners of the registry, below the Qt-facing SignalListener of the engine's utilities.

#include <ORVServerProxy/Callbackers.h>
#include <ORVServerProxy/CourseMessages.h>
#include <ORVServerProxy/MessageProcessor.h>

#include <functional>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>

// Whether T is a message of the service with an id, built by a creator registered for that id.
template <typename T, typename = void>
struct HasMessageId : std::false_type
{};

template <typename T>
struct HasMessageId<T, std::void_t<decltype(T::MessageId)>> : std::true_type
{};

// The invoker of a message of type T: hands it to every listener of T.
template <typename T>
void dispatchToCallbackers(const std::shared_ptr<ListenAble>& message)
{
    if (std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(message))
        Callbackers::invokeCallbackers<T>(typed);
}

// The creator of a message of type T.
template <typename T>
std::shared_ptr<MessageProcessor> createMessage()
{
    auto message = std::make_shared<T>();
    message->setCallbackInvoker(&dispatchToCallbackers<T>);
    return message;
}

// Replaces a creator registered before for the id; creators stay for the life of the process.
template <typename T>
void registerMessageCreator()
{
    MessageProcessor::getCreaterMap().assign(T::MessageId, &createMessage<T>);
}

namespace ServerProxyDetail {

template <typename T>
class ListenerBase
{
public:
    using Callback = Callbackers::Callback<T>;
    using Converter = Callbackers::Converter<T>;

    // The callback runs only while the owner exists.
    ListenerBase(Callback callback, Converter converter, std::weak_ptr<void> owner)
        : m_callback(std::move(callback))
        , m_owner(std::move(owner))
    {
        // The bound callback holds copies, never this: a delivery that has already locked it
        // may run on another thread while this listener is destroyed.
        m_boundCallback =
            std::make_shared<Callback>([callback = m_callback, owner = m_owner](std::shared_ptr<T> message) {
                onMessage(callback, owner, std::move(message));
            });
        Callbackers::registerCallbacker<T>(m_boundCallback, std::move(converter));
        if constexpr (HasMessageId<T>::value)
            registerMessageCreator<T>();
    }

    ListenerBase(const ListenerBase&) = delete;
    ListenerBase& operator=(const ListenerBase&) = delete;

    ~ListenerBase()
    {
        m_boundCallback.reset();
        Callbackers::purgeExpiredCallbackers<T>();
    }

    static void onMessage(const Callback& callback, const std::weak_ptr<void>& owner,
                          std::shared_ptr<T> message)
    {
        // Keeps the owner for the length of the call.
        const std::shared_ptr<void> alive = owner.lock();
        if (alive && callback)
            callback(std::move(message));
    }

private:
    Callback m_callback;
    std::weak_ptr<void> m_owner;
    std::shared_ptr<Callback> m_boundCallback;
};

} // namespace ServerProxyDetail

// Registers a callback for the messages of type T for as long as it lives; for a message of the
// service also registers its creator.
template <typename T>
class Listener : public ServerProxyDetail::ListenerBase<T>
{
public:
    using ServerProxyDetail::ListenerBase<T>::ListenerBase;
};

// The course-name answers of one GetBatchCourseName: passes only those whose sequence is one of
// the request's (GetBatchCourseName::getRequests).
template <>
class Listener<GetBatchCourseName::Response>
    : public ServerProxyDetail::ListenerBase<GetBatchCourseName::Response>
{
public:
    using ServerProxyDetail::ListenerBase<GetBatchCourseName::Response>::ListenerBase;

    Listener(Callback callback, std::set<quint32> sequences, std::weak_ptr<void> owner)
        : ListenerBase(std::move(callback), sequenceFilter(std::move(sequences)), std::move(owner))
    {}

private:
    static Converter sequenceFilter(std::set<quint32> sequences)
    {
        return [sequences = std::move(sequences)](std::shared_ptr<GetBatchCourseName::Response> response) {
            return sequences.count(response->GetSequence()) ? std::shared_ptr<ListenAble>(std::move(response))
                                                            : std::shared_ptr<ListenAble>();
        };
    }
};
