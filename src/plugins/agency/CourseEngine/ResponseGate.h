#pragma once

#include "CourseLogging.h"

#include <ORVServerProxy/ServerProxy.h>

#include <QDebug>
#include <QString>

namespace OrvEngine {

// The test every answer and push passes first: a non-zero code is logged and nothing is written.
// A few handlers log the code under a phrase of their own.
inline bool isResponseCodeOk(quint32 code, const char* phrase = "response code:")
{
    if (code == 0)
        return true;
    qCWarning(lcRequests).noquote() << phrase << QString::number(code, 16).toUpper();
    return false;
}

inline bool isResponseOk(const MessageProcessor& message, const char* phrase = "response code:")
{
    return isResponseCodeOk(message.GetResponseCode(), phrase);
}

// Said instead of a phrase by the places that log nothing of a refused answer (and by the request
// gate's checks that close it without a word).
struct Quietly
{
    void operator()() const {}
};
inline constexpr Quietly quietly{};

inline bool isResponseCodeOk(quint32 code, Quietly)
{
    return code == 0;
}

// The gate of every handler: the message is there and its code is 0. Also for the messages the
// library makes itself that carry a code (course names).
template <typename Pointer>
bool isAccepted(const Pointer& response, const char* phrase = "response code:")
{
    return response && isResponseCodeOk(response->GetResponseCode(), phrase);
}

// The same gate for the places that log nothing of a refused answer.
template <typename Pointer>
bool isAccepted(const Pointer& response, Quietly)
{
    return response && isResponseCodeOk(response->GetResponseCode(), quietly);
}

} // namespace OrvEngine
