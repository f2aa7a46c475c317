#pragma once

#include <ORVServerProxy/ServerProxy.h>

#include <QDebug>
#include <QString>

namespace OrvEngine {

// The test every answer and push passes first: a non-zero code is logged and nothing is written.
inline bool isResponseOk(const MessageProcessor& message)
{
    const quint32 code = message.GetResponseCode();
    if (code == 0)
        return true;
    qWarning().noquote() << "response code:" << QString::number(code, 16).toUpper();
    return false;
}

} // namespace OrvEngine
