#pragma once

#include <OrvBase/OrvBaseGlobal.h>

#include <QString>

// The user texts of failed web-service replies.
class ORVBASE_EXPORT WebProxyError
{
public:
    // Why a report or evaluation address could not be had: the network error (0 = the post went
    // through), the reply's error number (1 = success) and the reader's own error text, in that
    // order of weight; the text names the codes.
    static QString convertLessonReportUrlError(int networkError, int errorNo, const QString& errorString);

    WebProxyError() = delete;
};
