#include "OrvNetworkTask.h"

OrvNetworkResult::OrvNetworkResult(QSharedPointer<ResponsePod> response)
    : m_response(response ? std::move(response) : QSharedPointer<ResponsePod>::create())
{}

OrvNetworkResult::~OrvNetworkResult() = default;

bool OrvNetworkResult::isSuccess() const
{
    return m_response->networkError == 0 && m_response->pareseErrorNo() == successErrorNo;
}

QJsonObject OrvNetworkResult::getDataJsonObject() const
{
    return m_response->getDataJsonObject();
}

OrvNetworkTask::OrvNetworkTask(QUrl url, QMap<QString, QVariant> form)
    : m_url(std::move(url))
    , m_form(std::move(form))
{}

OrvNetworkTask::~OrvNetworkTask() = default;

orv_async::Future<std::shared_ptr<OrvNetworkResult>> OrvNetworkTask::run()
{
    orv_async::Promise<std::shared_ptr<OrvNetworkResult>> promise;
    auto future = promise.getFuture();
    OrvHttpManager::multiPartPost(m_url, m_form, 0, [promise](QSharedPointer<ResponsePod> response) mutable {
        promise.setValue(std::make_shared<OrvNetworkResult>(std::move(response)));
    });
    return future;
}

OrvNetworkUtil* OrvNetworkUtil::instance()
{
    static OrvNetworkUtil util;
    return &util;
}

std::shared_ptr<OrvNetworkTask> OrvNetworkUtil::getPostByMultiPartTask(const QString& url,
                                                                       const QMap<QString, QVariant>& form)
{
    return std::make_shared<OrvNetworkTask>(QUrl(url), form);
}
