#include "WebProxyError.h"

#include <QCoreApplication>

QString WebProxyError::convertLessonReportUrlError(int networkError, int errorNo, const QString& errorString)
{
    QString text;
    if (networkError != 0)
        text = qtTrId("ID_WebProxyError_NetworkError") + QStringLiteral(" (%1)").arg(networkError);
    else if (errorNo != 1)
        text = qtTrId("ID_WebProxyError_ServiceError") + QStringLiteral(" (%1)").arg(errorNo);
    if (!errorString.isEmpty())
        text = text.isEmpty() ? errorString : text + QStringLiteral(": ") + errorString;
    return text.isEmpty() ? qtTrId("ID_WebProxyError_UnknownError") : text;
}
