#pragma once

#include <OrvCoreEngine/OrvCoreEngineGlobal.h>

#include <OrvCommonEngine/ClusterID.h>

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QUrl>
#include <QVector>

#include <functional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace OrvEngine {

// Pictures of clusters (course avatars and head images), downloaded from the addresses the
// service gives.
//
// Lives in the application's main thread; downloads run there, and calls from other threads are
// queued to it. Only http and https addresses are fetched, bodies over maxDownloadBytes are
// aborted, and only PNG and JPEG data, recognised by content, is decoded. A failed download
// stores nothing and logs an info line.
class ORVCOREENGINE_EXPORT AvatarManager : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxDownloadBytes = 8 * 1024 * 1024;
    static constexpr qint64 maxImagePixels = 4096 * 4096;

    static AvatarManager* instance();

    // The stored picture, or a null pixmap; altStyle selects the client's other placeholder,
    // and no placeholder is drawn here. Pixmaps exist only on the GUI thread: elsewhere the
    // result is null.
    QPixmap getClusterAvatar(const OrvEngine::ClusterID& cluster, bool altStyle) const;
    QImage clusterAvatarImage(const OrvEngine::ClusterID& cluster) const;
    // The address the stored picture came from; empty when none is stored.
    QUrl getClusterAvatarUrl(const OrvEngine::ClusterID& cluster) const;

    // Downloads the picture and, when it decodes, stores it and emits clusterAvatarChanged.
    // completion runs in the manager's thread, never within this call. A newer download for the
    // same cluster aborts an older one still running.
    void downloadClusterAvatar(const OrvEngine::ClusterID& cluster, const QUrl& url,
                               std::function<void(bool ok)> completion = {});
    void downloadHeadImage(const OrvEngine::ClusterID& cluster, const QUrl& url, const QString& textColour);

    QImage headImage(const OrvEngine::ClusterID& cluster) const;
    QUrl headImageUrl(const OrvEngine::ClusterID& cluster) const;
    QString headImageTextColour(const OrvEngine::ClusterID& cluster) const;

    // Drops every stored picture and the record of downloads asked for; running downloads go on.
    void clear();

    // The avatar downloads asked for since the last clear(), in the order of the calls, refused
    // addresses included; recorded within the call, so a caller's later signal finds it complete.
    struct AskedDownload
    {
        OrvEngine::ClusterID cluster;
        QUrl url;
    };
    QVector<AskedDownload> askedAvatarDownloads() const;

    ~AvatarManager() override;

signals:
    void clusterAvatarChanged(const std::vector<OrvEngine::ClusterID>& clusters);
    void headImageChanged(const OrvEngine::ClusterID& cluster);

private:
    enum class Kind
    {
        Avatar,
        HeadImage
    };

    struct Picture
    {
        QImage image;
        QUrl url;
        QString textColour;
    };

    struct Download
    {
        Kind kind = Kind::Avatar;
        OrvEngine::ClusterID cluster;
        QUrl url;
        QString textColour;
        std::function<void(bool)> completion;
        QByteArray body;
        bool oversized = false;
        bool superseded = false;
        bool badRedirect = false;
    };

    AvatarManager();

    void startDownload(Download download);
    void checkDeclaredSize(QNetworkReply* reply);
    void checkRedirect(QNetworkReply* reply, const QUrl& target);
    void onReadyRead(QNetworkReply* reply);
    void onFinished(QNetworkReply* reply);
    void store(Download& download, const QImage& image);
    static void fail(Download& download, const char* reason, const QString& detail = QString());

    // Guards the stored pictures and the record; downloads are touched in the manager's thread
    // alone.
    mutable QMutex m_mutex;
    QHash<OrvEngine::ClusterID, Picture> m_avatars;
    QHash<OrvEngine::ClusterID, Picture> m_headImages;
    QVector<AskedDownload> m_askedAvatarDownloads;

    QNetworkAccessManager* m_network = nullptr;
    QHash<QNetworkReply*, Download> m_downloads;
};

} // namespace OrvEngine
