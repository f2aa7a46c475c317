#pragma once

// Listeners of the server-proxy library's registry that hand each message to a callback in the
// listener's own thread.

#include <ORVServerProxy/Listener.h>
#include <ORVServerProxy/MetaTypes.h>
#include <ORVServerProxy/SignalTemplateHelper.h>

#include <QMetaType>
#include <QObject>

#include <functional>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>

// Emits the message on the relay, if the relay still exists: a server message on response, a
// message the library makes itself on responseClientMessage.
template <typename T>
void forwardToSignalHelper(const std::weak_ptr<SignalTemplateHelper>& relay, std::shared_ptr<T> message)
{
    // Held for the emission: a callback reached directly may release the listener, and with it
    // the relay.
    const std::shared_ptr<SignalTemplateHelper> helper = relay.lock();
    if (!helper)
        return;
    if constexpr (std::is_base_of<MessageProcessor, T>::value)
        emit helper->response(std::shared_ptr<MessageProcessor>(std::move(message)));
    else
        emit helper->responseClientMessage(std::shared_ptr<ClientMessage>(std::move(message)));
}

// Registers for the messages of type T while it lives and runs the callback with each in the
// thread this object belongs to (queued when the library delivers on another thread, as the
// connection type decides).
//
// Destroy it on its own thread. A delivery already under way on another thread then reaches
// nothing: the registry and the relay hold only weak references to it, and Qt drops the queued
// calls of a destroyed receiver. The callback may release the listener itself; the listener stays
// alive until the callback has returned, provided it is owned by a std::shared_ptr.
//
// Held in a std::shared_ptr and also given a QObject parent, it must be released before the
// parent deletes its children.
template <typename T>
class SignalListener : public std::enable_shared_from_this<SignalListener<T>>, public QObject
{
    static constexpr bool IsServerMessage = std::is_base_of<MessageProcessor, T>::value;
    using Message = std::conditional_t<IsServerMessage, MessageProcessor, ClientMessage>;

public:
    using Callback = std::function<void(std::shared_ptr<T>)>;
    // Filters (and may replace) a message before the callback; a null result drops it.
    using Converter = Callbackers::Converter<T>;

    SignalListener(Callback callback, Converter converter, Qt::ConnectionType type, QObject* parent = nullptr)
        : QObject(parent)
        , m_relay(std::make_shared<SignalTemplateHelper>())
        , m_callback(std::move(callback))
    {
        connectRelay(type);
        m_listener =
            std::make_unique<Listener<T>>(forwarder(), std::move(converter), std::weak_ptr<void>(m_relay));
    }

    SignalListener(Callback callback, Converter converter, QObject* parent = nullptr)
        : SignalListener(std::move(callback), std::move(converter), Qt::AutoConnection, parent)
    {}

    SignalListener(Callback callback, Qt::ConnectionType type, QObject* parent = nullptr)
        : SignalListener(std::move(callback), Converter(), type, parent)
    {}

    explicit SignalListener(Callback callback, QObject* parent = nullptr)
        : SignalListener(std::move(callback), Converter(), Qt::AutoConnection, parent)
    {}

    // For the course-name answers of one GetBatchCourseName only: passes the answers whose
    // sequence is one of GetBatchCourseName::getRequests.
    SignalListener(Callback callback, std::set<quint32> sequences, QObject* parent = nullptr)
        : QObject(parent)
        , m_relay(std::make_shared<SignalTemplateHelper>())
        , m_callback(std::move(callback))
    {
        static_assert(std::is_same<T, GetBatchCourseName::Response>::value,
                      "only the course-name answers are filtered by request sequences");
        connectRelay(Qt::AutoConnection);
        m_listener =
            std::make_unique<Listener<T>>(forwarder(), std::move(sequences), std::weak_ptr<void>(m_relay));
    }

    SignalListener(const SignalListener&) = delete;
    SignalListener& operator=(const SignalListener&) = delete;

    ~SignalListener() override
    {
        // The registry entry goes first, so that no new delivery starts, then the relay's
        // connection; the callback and the relay follow as the members are destroyed.
        m_listener.reset();
        delete m_receiver;
    }

    // Runs the callback, in this object's thread unless the connection is direct.
    void onResponse(std::shared_ptr<Message> message)
    {
        // Both copies outlive a callback that releases this listener.
        const std::shared_ptr<SignalListener> self = this->weak_from_this().lock();
        const Callback callback = m_callback;
        std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(std::move(message));
        if (typed && callback)
            callback(std::move(typed));
    }

private:
    void connectRelay(Qt::ConnectionType type)
    {
        // Queued deliveries need the relay's argument types registered.
        ServerProxy::registerMetaTypes();
        // A child, so it shares this listener's thread; it runs only while this listener exists.
        m_receiver = new SignalTemplateReceiver(this);
        if constexpr (IsServerMessage) {
            m_receiver->onResponse = [this](std::shared_ptr<MessageProcessor> message) {
                onResponse(std::move(message));
            };
            m_relay->connectResponse(m_receiver, type);
        } else {
            m_receiver->onClientMessage = [this](std::shared_ptr<ClientMessage> message) {
                onResponse(std::move(message));
            };
            m_relay->connectClientMessage(m_receiver, type);
        }
    }

    Callback forwarder() const
    {
        return [relay = std::weak_ptr<SignalTemplateHelper>(m_relay)](std::shared_ptr<T> message) {
            forwardToSignalHelper<T>(relay, std::move(message));
        };
    }

    std::shared_ptr<SignalTemplateHelper> m_relay;
    SignalTemplateReceiver* m_receiver = nullptr;
    Callback m_callback;
    std::unique_ptr<Listener<T>> m_listener;
};
