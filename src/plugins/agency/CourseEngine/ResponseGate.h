#pragma once

#include <ORVServerProxy/ServerProxy.h>

#include <QDebug>
#include <QString>

namespace OrvEngine {

// The test every answer and push passes first: a non-zero code is logged and nothing is written.
// A few handlers log the code under a phrase of their own.
inline bool isResponseOk(const MessageProcessor& message, const char* phrase = "response code:")
{
    const quint32 code = message.GetResponseCode();
    if (code == 0)
        return true;
    qWarning().noquote() << phrase << QString::number(code, 16).toUpper();
    return false;
}

// The gate of every handler: the message is there and its code is 0.
template <typename Pointer>
bool isAccepted(const Pointer& response, const char* phrase = "response code:")
{
    return response && isResponseOk(*response, phrase);
}

} // namespace OrvEngine
