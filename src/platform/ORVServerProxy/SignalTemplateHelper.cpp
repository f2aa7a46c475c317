/*
 * Carries messages from a helper's signals to a receiver's slots, and from there to the handlers
 * set on the receiver. The helper's constructor registers the meta-types first, so connections
 * made later can be queued. A message that arrives while no handler is set is dropped.
 */
#include "SignalTemplateHelper.h"

#include "MetaTypes.h"

SignalTemplateHelper::SignalTemplateHelper(QObject* parent)
    : QObject(parent)
{
    // The signals cross threads queued, which needs their argument types registered.
    ServerProxy::registerMetaTypes();
}

SignalTemplateHelper::~SignalTemplateHelper() = default;

bool SignalTemplateHelper::connectResponse(SignalTemplateReceiver* receiver, Qt::ConnectionType type)
{
    // The signatures are matched as text at run time, so a misspelt one compiles and shows up only
    // as a false result, which the caller should check.
    return bool(connect(this, SIGNAL(response(std::shared_ptr<MessageProcessor>)), receiver,
                        SLOT(receiveResponse(std::shared_ptr<MessageProcessor>)), type));
}

bool SignalTemplateHelper::connectClientMessage(SignalTemplateReceiver* receiver, Qt::ConnectionType type)
{
    return bool(connect(this, SIGNAL(responseClientMessage(std::shared_ptr<ClientMessage>)), receiver,
                        SLOT(receiveClientMessage(std::shared_ptr<ClientMessage>)), type));
}

SignalTemplateReceiver::SignalTemplateReceiver(QObject* parent)
    : QObject(parent)
{}

SignalTemplateReceiver::~SignalTemplateReceiver() = default;

// The handlers are copied before they run: they may delete this receiver.

void SignalTemplateReceiver::receiveResponse(std::shared_ptr<MessageProcessor> message)
{
    // The copy also lets a handler replace onResponse while it runs.
    const auto handler = onResponse;
    if (handler)
        handler(std::move(message));
}

void SignalTemplateReceiver::receiveClientMessage(std::shared_ptr<ClientMessage> message)
{
    const auto handler = onClientMessage;
    if (handler)
        handler(std::move(message));
}
