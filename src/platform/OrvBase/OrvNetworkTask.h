#pragma once

#include <OrvBase/OrvBaseGlobal.h>
#include <OrvBase/OrvHttpManager.h>
#include <OrvUtils/OrvAsync.h>

#include <QJsonObject>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

// A finished post as the network tasks hand it out.
class ORVBASE_EXPORT OrvNetworkResult
{
public:
    // The service's envelope reports success with this "errno".
    static constexpr int successErrorNo = WebReplyEnvelope::successErrorNo;

    explicit OrvNetworkResult(QSharedPointer<ResponsePod> response);
    // True when the exchange worked and the envelope reports success.
    virtual bool isSuccess() const;
    virtual ~OrvNetworkResult();

    // "data" of the reply; empty when it is absent or not an object.
    QJsonObject getDataJsonObject() const;
    const ResponsePod& response() const { return *m_response; }

private:
    QSharedPointer<ResponsePod> m_response;
};

// A post made on every run().
class ORVBASE_EXPORT OrvNetworkTask
{
public:
    OrvNetworkTask(QUrl url, QMap<QString, QVariant> form);
    virtual ~OrvNetworkTask();

    // Settles on the network thread with the result, a failed post included. A post that never
    // ends (the application quits first) leaves the future unsettled and drops its continuation.
    orv_async::Future<std::shared_ptr<OrvNetworkResult>> run();

    QUrl url() const { return m_url; }

private:
    QUrl m_url;
    QMap<QString, QVariant> m_form;
};

class ORVBASE_EXPORT OrvNetworkUtil
{
public:
    static OrvNetworkUtil* instance();

    // A multipart form post to the address as given.
    std::shared_ptr<OrvNetworkTask> getPostByMultiPartTask(const QString& url,
                                                           const QMap<QString, QVariant>& form);
};
