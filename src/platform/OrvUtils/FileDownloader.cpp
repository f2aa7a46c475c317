#include "FileDownloader.h"

#include <OrvBase/OrvBaseUtils.h>

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

namespace {

// One network manager per thread, shared by its downloads: a manager runs a thread of its own and
// keeps the connections, which a manager per download would start and tear down every time. It
// goes with its thread, or in the application's thread with the application.
QNetworkAccessManager* threadNetwork()
{
    thread_local QPointer<QNetworkAccessManager> network;
    if (network)
        return network;
    auto* manager = new QNetworkAccessManager;
    QThread* thread = QThread::currentThread();
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == thread)
        manager->setParent(app);
    else
        QObject::connect(
            thread, &QThread::finished, manager, [manager] { delete manager; }, Qt::DirectConnection);
    network = manager;
    return manager;
}

} // namespace

FileDownloader::FileDownloader(const QUrl& url, QObject* parent)
    : QObject(parent)
    , m_url(url)
{}

FileDownloader::~FileDownloader()
{
    // The reply belongs to the thread's network manager; it must not call back into this half
    // destroyed object on its way out.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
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

    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(transferTimeoutMSecs);
    m_reply = threadNetwork()->get(request);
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
