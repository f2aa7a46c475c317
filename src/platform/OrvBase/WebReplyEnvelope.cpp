#include "WebReplyEnvelope.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

WebReplyEnvelope::Part partOf(const QJsonValue& value)
{
    if (value.isUndefined())
        return WebReplyEnvelope::Part::Absent;
    return value.isObject() ? WebReplyEnvelope::Part::Object : WebReplyEnvelope::Part::NotObject;
}

} // namespace

WebReplyEnvelope::WebReplyEnvelope(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    m_bodyIsObject = document.isObject();
    const QJsonObject object = document.object();

    const QJsonValue errorInfo = object.value(QStringLiteral("error_info"));
    m_errorInfoPart = partOf(errorInfo);
    const QJsonObject errorInfoObject = errorInfo.toObject();
    m_hasErrorNo = errorInfoObject.contains(QStringLiteral("errno"));
    m_errorNo = errorInfoObject.value(QStringLiteral("errno")).toInt(0);
    m_errorText = errorInfoObject.value(QStringLiteral("error")).toString();

    const QJsonValue data = object.value(QStringLiteral("data"));
    m_dataPart = partOf(data);
    m_data = data.toObject();
}
