#include "SignalTemplateHelper.h"

#include "MetaTypes.h"

SignalTemplateHelper::SignalTemplateHelper(QObject* parent)
    : QObject(parent)
{
    // The signals cross threads queued, which needs their argument types registered.
    ServerProxy::registerMetaTypes();
}

SignalTemplateHelper::~SignalTemplateHelper() = default;
