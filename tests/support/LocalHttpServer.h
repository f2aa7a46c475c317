#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QVector>

#include <functional>
#include <utility>

class QImage;
class QTcpSocket;

// An HTTP/1.1 server on 127.0.0.1 for tests: fixed answers by path, one request per connection.
//
// Lives in the thread that made it, which must run an event loop (QTRY_* does). Routes match the
// path without its query; an unknown path gets 404. Every request is recorded with its method,
// path, query, headers and body. The recorded requests may be read from any thread.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Route
    {
        Route(int status = 200, QByteArray contentType = QByteArray(), QByteArray body = QByteArray(),
              bool declareLength = true)
            : status(status)
            , contentType(std::move(contentType))
            , body(std::move(body))
            , declareLength(declareLength)
        {}

        int status = 200;
        QByteArray contentType;
        QByteArray body;
        // Without a length the body ends when the connection closes.
        bool declareLength = true;
        // The answer goes out this long after the request has arrived.
        int delayMSecs = 0;
        // Kept back until releaseHeld() (or dropped by dropHeld()).
        bool hold = false;
        // More header lines, such as a Location.
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray query;
        // Names in lower case.
        QHash<QByteArray, QByteArray> headers;
        QByteArray body;

        // The body read as url-encoded form fields.
        QMap<QString, QString> form() const;
        // The body read as multipart/form-data fields, split at the boundary the content type
        // names. wellFormed tells whether the type, every part's form-data name and the closing
        // boundary were as the format asks; the fields are empty when not.
        QMap<QString, QString> multipartForm(bool* wellFormed = nullptr) const;
    };

    // Decides the answer from the request; runs in the server's thread.
    using Handler = std::function<Route(const Request& request)>;

    // The picture's bytes in the format ("PNG", "JPEG"), as a picture route serves them.
    static QByteArray encodedImage(const QImage& image, const char* format);
    // A web service's JSON answer: {"error_info": {"errno": errorNo[, "error": error]}[, "data": data]},
    // compact; the error text and the data only when given.
    static QByteArray serviceReply(int errorNo, const QJsonObject& data = QJsonObject(),
                                   const QString& error = QString());
    // The same with the data written as the JSON text given, so that integers above 2^53, which
    // a QJsonObject would round, keep every digit.
    static QByteArray serviceReplyText(int errorNo, const QByteArray& dataJson);

    explicit LocalHttpServer(QObject* parent = nullptr);
    ~LocalHttpServer() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>", without a slash at the end.
    QString baseUrl() const;
    QUrl url(const QString& path) const;

    void setRoute(const QByteArray& path, const Route& route);
    void setHandler(const QByteArray& path, Handler handler);
    void removeRoute(const QByteArray& path);

    QVector<Request> requests() const;
    int requestCount(const QByteArray& path) const;
    void clearRequests();

    // Answers that wait for releaseHeld().
    int heldCount() const { return m_held.size(); }
    void releaseHeld();
    // Closes the held connections without an answer.
    void dropHeld();

signals:
    // After the request has been recorded.
    void requestReceived(const QByteArray& path);

private:
    struct Held
    {
        QPointer<QTcpSocket> socket;
        Route route;
    };

    void onReadyRead(QTcpSocket* socket);
    static void answer(QTcpSocket* socket, const Route& route);

    QTcpServer m_server;
    QHash<QByteArray, Handler> m_handlers;
    QHash<QTcpSocket*, QByteArray> m_partial;
    QVector<Held> m_held;

    mutable QMutex m_requestsMutex;
    QVector<Request> m_requests;
};
