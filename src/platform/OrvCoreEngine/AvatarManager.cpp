#include "AvatarManager.h"

#include <OrvBase/OrvBaseUtils.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QImageReader>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

namespace OrvEngine {

namespace {

QBasicMutex s_instanceMutex;
AvatarManager* s_instance = nullptr;

// Runs in ~QCoreApplication, while the application object and the main thread still exist.
void destroyInstance()
{
    AvatarManager* manager = nullptr;
    {
        QMutexLocker locker(&s_instanceMutex);
        std::swap(manager, s_instance);
    }
    delete manager;
}

constexpr int transferTimeoutMSecs = 30000;
constexpr int maxRedirects = 5;

} // namespace

AvatarManager::AvatarManager()
{
    // Queued connections to clusterAvatarChanged need the types by these names.
    qRegisterMetaType<OrvEngine::ClusterID>("OrvEngine::ClusterID");
    qRegisterMetaType<std::vector<OrvEngine::ClusterID>>("std::vector<OrvEngine::ClusterID>");
}

AvatarManager::~AvatarManager()
{
    // The replies die with the network manager; none may call back into a half-destroyed object.
    for (auto it = m_downloads.cbegin(); it != m_downloads.cend(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
    m_downloads.clear();
}

AvatarManager* AvatarManager::instance()
{
    QMutexLocker locker(&s_instanceMutex);
    if (!s_instance) {
        s_instance = new AvatarManager;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            if (s_instance->thread() != app->thread())
                s_instance->moveToThread(app->thread());
            qAddPostRoutine(destroyInstance);
        }
    }
    return s_instance;
}

QPixmap AvatarManager::getClusterAvatar(const ClusterID& cluster, bool altStyle) const
{
    Q_UNUSED(altStyle)
    const QImage image = clusterAvatarImage(cluster);
    if (image.isNull())
        return QPixmap();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        qWarning() << "cluster picture asked for outside the GUI thread" << cluster;
        return QPixmap();
    }
    return QPixmap::fromImage(image);
}

QImage AvatarManager::clusterAvatarImage(const ClusterID& cluster) const
{
    QMutexLocker locker(&m_mutex);
    return m_avatars.value(cluster).image;
}

QUrl AvatarManager::getClusterAvatarUrl(const ClusterID& cluster) const
{
    QMutexLocker locker(&m_mutex);
    return m_avatars.value(cluster).url;
}

QImage AvatarManager::headImage(const ClusterID& cluster) const
{
    QMutexLocker locker(&m_mutex);
    return m_headImages.value(cluster).image;
}

QUrl AvatarManager::headImageUrl(const ClusterID& cluster) const
{
    QMutexLocker locker(&m_mutex);
    return m_headImages.value(cluster).url;
}

QString AvatarManager::headImageTextColour(const ClusterID& cluster) const
{
    QMutexLocker locker(&m_mutex);
    return m_headImages.value(cluster).textColour;
}

void AvatarManager::clear()
{
    QMutexLocker locker(&m_mutex);
    m_avatars.clear();
    m_headImages.clear();
    m_askedAvatarDownloads.clear();
}

QVector<AvatarManager::AskedDownload> AvatarManager::askedAvatarDownloads() const
{
    QMutexLocker locker(&m_mutex);
    return m_askedAvatarDownloads;
}

void AvatarManager::downloadClusterAvatar(const ClusterID& cluster, const QUrl& url,
                                          std::function<void(bool ok)> completion)
{
    {
        QMutexLocker locker(&m_mutex);
        m_askedAvatarDownloads.append({cluster, url});
    }
    Download download;
    download.kind = Kind::Avatar;
    download.cluster = cluster;
    download.url = url;
    download.completion = std::move(completion);
    // Always queued, also from the manager's thread, so the completion never runs inside the call.
    QMetaObject::invokeMethod(
        this, [this, download = std::move(download)]() mutable { startDownload(std::move(download)); },
        Qt::QueuedConnection);
}

void AvatarManager::downloadHeadImage(const ClusterID& cluster, const QUrl& url, const QString& textColour)
{
    Download download;
    download.kind = Kind::HeadImage;
    download.cluster = cluster;
    download.url = url;
    download.textColour = textColour;
    QMetaObject::invokeMethod(
        this, [this, download = std::move(download)]() mutable { startDownload(std::move(download)); },
        Qt::QueuedConnection);
}

void AvatarManager::startDownload(Download download)
{
    if (!OrvBaseUtils::isWebUrl(download.url)) {
        fail(download, "address refused");
        return;
    }

    QList<QNetworkReply*> older;
    for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
        if (it->kind == download.kind && it->cluster == download.cluster) {
            it->superseded = true;
            older << it.key();
        }
    }
    // abort() finishes the reply at once; onFinished reports and forgets it.
    for (QNetworkReply* reply : qAsConst(older))
        reply->abort();

    if (!m_network)
        m_network = new QNetworkAccessManager(this);

    QNetworkRequest request(download.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setTransferTimeout(transferTimeoutMSecs);
    QNetworkReply* reply = m_network->get(request);
    m_downloads.insert(reply, std::move(download));

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { checkDeclaredSize(reply); });
    connect(reply, &QNetworkReply::redirected, this,
            [this, reply](const QUrl& target) { checkRedirect(reply, target); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void AvatarManager::checkDeclaredSize(QNetworkReply* reply)
{
    auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxDownloadBytes) {
        it->oversized = true;
        reply->abort();
    }
}

void AvatarManager::checkRedirect(QNetworkReply* reply, const QUrl& target)
{
    auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    if (!OrvBaseUtils::isWebUrl(target)) {
        it->badRedirect = true;
        reply->abort();
    }
}

void AvatarManager::onReadyRead(QNetworkReply* reply)
{
    auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    it->body += reply->read(maxDownloadBytes + 1 - it->body.size());
    if (it->body.size() > maxDownloadBytes) {
        it->oversized = true;
        // Finishes the reply at once, which forgets the entry: nothing here touches it after.
        reply->abort();
    }
}

void AvatarManager::onFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Download download = std::move(*it);
    m_downloads.erase(it);

    if (download.superseded) {
        fail(download, "superseded by a newer download");
        return;
    }
    if (download.oversized) {
        fail(download, "body too large");
        return;
    }
    if (download.badRedirect) {
        fail(download, "redirect refused");
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(download, "network error", reply->errorString());
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        fail(download, "http status", QString::number(status));
        return;
    }
    download.body += reply->read(maxDownloadBytes + 1 - download.body.size());
    if (download.body.size() > maxDownloadBytes) {
        fail(download, "body too large");
        return;
    }

    const QByteArray format = OrvBaseUtils::imageFormatOf(download.body);
    if (format.isEmpty()) {
        fail(download, "not a PNG or JPEG picture");
        return;
    }
    QBuffer buffer(&download.body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maxImagePixels) {
        fail(download, "picture dimensions refused",
             QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
        return;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        fail(download, "picture does not decode", reader.errorString());
        return;
    }
    store(download, image);
}

void AvatarManager::store(Download& download, const QImage& image)
{
    {
        QMutexLocker locker(&m_mutex);
        auto& pictures = download.kind == Kind::Avatar ? m_avatars : m_headImages;
        pictures.insert(download.cluster, Picture{image, download.url, download.textColour});
    }
    if (download.kind == Kind::Avatar)
        emit clusterAvatarChanged({download.cluster});
    else
        emit headImageChanged(download.cluster);
    if (download.completion)
        download.completion(true);
}

void AvatarManager::fail(Download& download, const char* reason, const QString& detail)
{
    qInfo().noquote() << "cluster picture not stored:" << reason << download.url.toDisplayString() << detail;
    if (download.completion)
        download.completion(false);
}

} // namespace OrvEngine
