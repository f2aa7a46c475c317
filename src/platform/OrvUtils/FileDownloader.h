#pragma once

#include <OrvUtils/OrvUtilsGlobal.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkReply;

// Downloads one address into memory.
//
// Runs in the thread the downloader lives in, which must run an event loop; finished() or
// error() is emitted once, never within startDownload(). Only http and https addresses are
// fetched (redirects likewise, never from https to http); an HTTP status outside 200-299, a
// transfer error or a body over maxBytes() is an error. The error code is a
// QNetworkReply::NetworkError value.
class ORVUTILS_EXPORT FileDownloader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultMaxBytes = 32 * 1024 * 1024;
    static constexpr int transferTimeoutMSecs = 30000;

    explicit FileDownloader(const QUrl& url, QObject* parent = nullptr);
    // A download still running is given up without a signal.
    ~FileDownloader() override;

    QUrl url() const { return m_url; }

    // Takes effect for a download not yet started.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    qint64 maxBytes() const { return m_maxBytes; }

    // Starts once; later calls do nothing.
    void startDownload();
    // The whole body after finished(); empty before and after an error.
    QByteArray downloadedData() const { return m_data; }

signals:
    void finished();
    void error(int code, const QString& text);

private:
    void onMetaData();
    void onRedirected(const QUrl& target);
    void onReadyRead();
    void onFinished();
    void fail(int code, const QString& text);

    const QUrl m_url;
    qint64 m_maxBytes = defaultMaxBytes;
    bool m_started = false;
    bool m_oversized = false;
    bool m_badRedirect = false;
    // Null once finished, or when the thread's network manager went first.
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    QByteArray m_data;
};
