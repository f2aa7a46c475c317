#pragma once

#include <ORVServerProxy/ListenAble.h>
#include <ORVServerProxy/MessageProcessor.h>

#include <QObject>

#include <memory>

// Carries a delivered message into a listener's thread as a Qt signal. Owned through a shared
// pointer by the listener it serves, so it takes no QObject parent.
class ORVSERVERPROXY_EXPORT SignalTemplateHelper : public QObject
{
    Q_OBJECT

public:
    explicit SignalTemplateHelper(QObject* parent = nullptr);
    ~SignalTemplateHelper() override;

signals:
    void response(std::shared_ptr<MessageProcessor> message);
    void responseClientMessage(std::shared_ptr<ClientMessage> message);
};
