#pragma once

#include <OrvBase/OrvBaseGlobal.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The JSON envelope a web service answers in: {"error_info": {"errno": n, "error": text}, "data": {...}}.
// Each part tells how it stood, so a caller may tell a missing part from a malformed one; a value
// reads 0 or empty where its part is missing or of another type.
class ORVBASE_EXPORT WebReplyEnvelope
{
public:
    // The "errno" of an answer that succeeded.
    static constexpr int successErrorNo = 1;

    // How a member of the body stood in it; null counts as not an object.
    enum class Part
    {
        Absent,
        NotObject,
        Object
    };

    explicit WebReplyEnvelope(const QByteArray& body);

    // False for a body that is no JSON object, no JSON at all included; every part is then absent.
    bool bodyIsObject() const { return m_bodyIsObject; }
    Part errorInfoPart() const { return m_errorInfoPart; }
    // "error_info" is an object with an "errno" member, whatever its type.
    bool hasErrorNo() const { return m_hasErrorNo; }
    // "errno" when it is a whole number, else 0.
    int errorNo() const { return m_errorNo; }
    // "error" of "error_info" when it is a string, else empty.
    QString errorText() const { return m_errorText; }
    bool isSuccess() const { return m_errorNo == successErrorNo; }
    Part dataPart() const { return m_dataPart; }
    // "data" when it is an object, else empty.
    QJsonObject data() const { return m_data; }

private:
    bool m_bodyIsObject = false;
    Part m_errorInfoPart = Part::Absent;
    bool m_hasErrorNo = false;
    int m_errorNo = 0;
    QString m_errorText;
    Part m_dataPart = Part::Absent;
    QJsonObject m_data;
};
