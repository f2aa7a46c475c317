#pragma once

#include <ORVServerProxy/ServerProxy.h>

#include <QDebug>
#include <QString>

namespace OrvEngine {

// The test every answer and push passes first: a non-zero code is logged and nothing is written.
inline bool isResponseCodeOk(quint32 code)
{
    if (code == 0)
        return true;
    qWarning().noquote() << "response code:" << QString::number(code, 16).toUpper();
    return false;
}

inline bool isResponseOk(const MessageProcessor& message)
{
    return isResponseCodeOk(message.GetResponseCode());
}

// The gate of every handler: the message is there and its code is 0. Also for the messages the
// library makes itself that carry a code (course names).
template <typename Pointer>
bool isAccepted(const Pointer& response)
{
    return response && isResponseCodeOk(response->GetResponseCode());
}

} // namespace OrvEngine
