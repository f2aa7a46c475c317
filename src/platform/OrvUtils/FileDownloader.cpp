#include "FileDownloader.h"

#include <OrvBase/OrvBaseUtils.h>

#include <QDebug>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {} // namespace

FileDownloader::FileDownloader(const QUrl& url, QObject* parent)
    : QObject(parent)
    , m_url(url)
{}

FileDownloader::~FileDownloader()
{
    // The reply dies with the network manager, a child; it must not call back into this half
    // destroyed object on its way.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
}

void FileDownloader::startDownload()
{
    if (m_started)
        return;
    m_started = true;

    if (!OrvBaseUtils::isWebUrl(m_url)) {
        // Queued, so that the caller hears of it after this call, as of every other end.
        QMetaObject::invokeMethod(
            this,
            [this] {
                fail(QNetworkReply::ProtocolUnknownError,
                     QStringLiteral("address refused: %1").arg(m_url.toDisplayString()));
            },
            Qt::QueuedConnection);
        return;
    }

    m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(transferTimeoutMSecs);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &FileDownloader::onMetaData);
    connect(m_reply, &QNetworkReply::redirected, this, &FileDownloader::onRedirected);
    connect(m_reply, &QNetworkReply::readyRead, this, &FileDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &FileDownloader::onFinished);
}

void FileDownloader::onMetaData()
{
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_maxBytes) {
        m_oversized = true;
        m_reply->abort();
    }
}

void FileDownloader::onRedirected(const QUrl& target)
{
    if (!OrvBaseUtils::isWebUrl(target)) {
        m_badRedirect = true;
        m_reply->abort();
    }
}

void FileDownloader::onReadyRead()
{
    m_body += m_reply->read(m_maxBytes + 1 - m_body.size());
    if (m_body.size() > m_maxBytes) {
        m_oversized = true;
        m_reply->abort();
    }
}

void FileDownloader::onFinished()
{
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();

    if (!m_oversized && !m_badRedirect && reply->isOpen()) {
        m_body += reply->read(m_maxBytes + 1 - m_body.size());
        m_oversized = m_body.size() > m_maxBytes;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_oversized) {
        fail(QNetworkReply::UnknownContentError, QStringLiteral("body over %1 bytes").arg(m_maxBytes));
    } else if (m_badRedirect) {
        fail(QNetworkReply::ProtocolUnknownError, QStringLiteral("redirect refused"));
    } else if (reply->error() != QNetworkReply::NoError) {
        fail(reply->error(), reply->errorString());
    } else if (status < 200 || status > 299) {
        fail(QNetworkReply::UnknownServerError, QStringLiteral("http status %1").arg(status));
    } else {
        m_data = std::move(m_body);
        m_body.clear();
        emit finished();
    }
}

void FileDownloader::fail(int code, const QString& text)
{
    m_body.clear();
    qInfo().noquote() << "download failed:" << m_url.toDisplayString() << code << text;
    emit error(code, text);
}
