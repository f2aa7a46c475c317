#pragma once

#include <ORVServerProxy/ListenAble.h>
#include <ORVServerProxy/MessageProcessor.h>

#include <QObject>

#include <functional>
#include <memory>

class SignalTemplateReceiver;

// Carries a delivered message into a listener's thread as a Qt signal. Owned through a shared
// pointer by the listener it serves, so it takes no QObject parent.
class ORVSERVERPROXY_EXPORT SignalTemplateHelper : public QObject
{
    Q_OBJECT

public:
    explicit SignalTemplateHelper(QObject* parent = nullptr);
    ~SignalTemplateHelper() override;

    // Connects a signal of this relay to the receiver's slot of the same argument, with the
    // connection type given (Qt::UniqueConnection included).
    bool connectResponse(SignalTemplateReceiver* receiver, Qt::ConnectionType type);
    bool connectClientMessage(SignalTemplateReceiver* receiver, Qt::ConnectionType type);

signals:
    void response(std::shared_ptr<MessageProcessor> message);
    void responseClientMessage(std::shared_ptr<ClientMessage> message);
};

// The end of a relay's connection in the listener's thread: runs the listener's handler.
//
// Connected by signature rather than by a functor: Qt 5 loses a reference to a functor's slot
// object when the receiver disconnects while another thread is queueing a call to it, and the
// listener may be destroyed at any moment while the library delivers.
class ORVSERVERPROXY_EXPORT SignalTemplateReceiver : public QObject
{
    Q_OBJECT

public:
    explicit SignalTemplateReceiver(QObject* parent = nullptr);
    ~SignalTemplateReceiver() override;

    std::function<void(std::shared_ptr<MessageProcessor>)> onResponse;
    std::function<void(std::shared_ptr<ClientMessage>)> onClientMessage;

public slots:
    void receiveResponse(std::shared_ptr<MessageProcessor> message);
    void receiveClientMessage(std::shared_ptr<ClientMessage> message);
};
