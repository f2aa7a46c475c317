/*
 * Runs a small HTTP server on the loopback interface, with helpers that decode form bodies and
 * build service replies. Bytes from a socket gather in m_partial until a whole request is there;
 * it is then parsed, given to the handler registered for its path, recorded and announced. The
 * resulting route decides whether the answer goes out at once, after a delay, or only when
 * releaseHeld() is called. Each connection carries one request and is closed after its answer. The
 * mutex guards just the recorded requests; the handlers and held answers are used without a lock.
 */
#include "LocalHttpServer.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

// Decodes a URL-encoded body. A name given twice keeps its last value, and a pair without '=' gets
// a null string: "a=1&b" gives a = "1" and b null.
QMap<QString, QString> LocalHttpServer::Request::form() const
{
    QMap<QString, QString> fields;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const int equals = pair.indexOf('=');
        // The plus signs are replaced before the percent decoding, so that an encoded plus
        // survives: "1+2%2B3" becomes "1 2+3".
        auto decode = [](QByteArray part) {
            part.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
        };
        fields.insert(decode(pair.left(equals < 0 ? pair.size() : equals)),
                      equals < 0 ? QString() : decode(pair.mid(equals + 1)));
    }
    return fields;
}

namespace {

// The boundary of a multipart/form-data content type; empty for any other type.
QByteArray formBoundary(const QByteArray& contentType)
{
    const QList<QByteArray> parameters = contentType.split(';');
    if (parameters.value(0).trimmed().toLower() != "multipart/form-data")
        return {};
    for (int i = 1; i < parameters.size(); ++i) {
        const QByteArray parameter = parameters.at(i).trimmed();
        if (!parameter.toLower().startsWith("boundary="))
            continue;
        // Cut from the parameter as it was sent, since only the comparison above is lower-cased:
        // the boundary must match the body byte for byte.
        QByteArray boundary = parameter.mid(int(qstrlen("boundary=")));
        if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);
        return boundary;
    }
    return {};
}

// The field name of a part's head: its Content-Disposition "form-data; name=..." (quoted).
QByteArray formDataName(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "content-disposition")
            continue;
        const QList<QByteArray> parameters = line.mid(colon + 1).split(';');
        if (parameters.value(0).trimmed() != "form-data")
            return {};
        for (int i = 1; i < parameters.size(); ++i) {
            const QByteArray parameter = parameters.at(i).trimmed();
            // The prefix and the closing quote take 7 characters, so a longer parameter has a
            // non-empty name: name="a" is 8 long and yields the one character from index 6.
            if (parameter.startsWith("name=\"") && parameter.endsWith('"') && parameter.size() > 7)
                return parameter.mid(6, parameter.size() - 7);
        }
    }
    return {};
}

} // namespace

// Strict by intent of its checks: a missing boundary, a part without a name, a repeated name or a
// missing closing delimiter gives an empty map and leaves wellFormed false. It becomes true only
// after the closing delimiter was reached.
QMap<QString, QString> LocalHttpServer::Request::multipartForm(bool* wellFormed) const
{
    if (wellFormed)
        *wellFormed = false;
    const QByteArray boundary = formBoundary(headers.value("content-type"));
    const QByteArray delimiter = "--" + boundary;
    if (boundary.isEmpty() || !body.startsWith(delimiter + "\r\n"))
        return {};

    QMap<QString, QString> fields;
    // The line break before a delimiter belongs to the delimiter, so it is not part of the field's
    // value. With boundary "B" the first part starts at 5, past "--B" and its line break.
    const QByteArray separator = "\r\n" + delimiter;
    int position = delimiter.size() + 2;
    while (true) {
        const int end = body.indexOf(separator, position);
        if (end < 0)
            return {};
        const QByteArray part = body.mid(position, end - position);
        const int headEnd = part.indexOf("\r\n\r\n");
        const QByteArray name = headEnd < 0 ? QByteArray() : formDataName(part.left(headEnd));
        if (name.isEmpty() || fields.contains(QString::fromUtf8(name)))
            return {};
        fields.insert(QString::fromUtf8(name), QString::fromUtf8(part.mid(headEnd + 4)));

        // Two dashes after the delimiter end the form, and whatever follows them is ignored; a
        // line break starts another part.
        position = end + separator.size();
        if (body.mid(position, 2) == "--")
            break;
        if (body.mid(position, 2) != "\r\n")
            return {};
        position += 2;
    }
    if (wellFormed)
        *wellFormed = true;
    return fields;
}

// A failed encoding is only logged; the caller then gets whatever was written, possibly nothing.
QByteArray LocalHttpServer::encodedImage(const QImage& image, const char* format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qWarning() << "could not encode a picture as" << format;
    return data;
}

// An empty error or data object is left out altogether, so the client finds no such key.
QByteArray LocalHttpServer::serviceReply(int errorNo, const QJsonObject& data, const QString& error)
{
    QJsonObject errorInfo{{QStringLiteral("errno"), errorNo}};
    if (!error.isEmpty())
        errorInfo.insert(QStringLiteral("error"), error);
    QJsonObject body{{QStringLiteral("error_info"), errorInfo}};
    if (!data.isEmpty())
        body.insert(QStringLiteral("data"), data);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// For data given as ready JSON text, which is inserted unparsed. The closing brace is cut off and
// added again after it: with 0 and [1], {"error_info":{"errno":0}} becomes
// {"error_info":{"errno":0},"data":[1]}.
QByteArray LocalHttpServer::serviceReplyText(int errorNo, const QByteArray& dataJson)
{
    QByteArray body = serviceReply(errorNo);
    body.chop(1);
    return body + ",\"data\":" + dataJson + '}';
}

LocalHttpServer::LocalHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The pointer serves only as a key here. Removing it keeps a later socket at the same
            // address from inheriting the bytes of an unfinished request.
            connect(socket, &QObject::destroyed, this, [this, socket] { m_partial.remove(socket); });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        }
    });
}

LocalHttpServer::~LocalHttpServer()
{
    dropHeld();
    // The sockets are the server's children, which outlives the members they report to.
    const QList<QTcpSocket*> sockets = m_server.findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets) {
        // Without this, deleting the socket would run the destroyed handler, which uses m_partial.
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
}

// Port 0 lets the system choose a free one, so baseUrl() and url() are usable only after this has
// succeeded.
bool LocalHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

QUrl LocalHttpServer::url(const QString& path) const
{
    return QUrl(baseUrl() + path);
}

// Stored as a handler that ignores the request, so a route and a handler for the same path replace
// each other.
void LocalHttpServer::setRoute(const QByteArray& path, const Route& route)
{
    m_handlers.insert(path, [route](const Request&) { return route; });
}

void LocalHttpServer::setHandler(const QByteArray& path, Handler handler)
{
    m_handlers.insert(path, std::move(handler));
}

void LocalHttpServer::removeRoute(const QByteArray& path)
{
    m_handlers.remove(path);
}

// Returns a copy made under the lock, so the caller can go through it while further requests are
// recorded.
QVector<LocalHttpServer::Request> LocalHttpServer::requests() const
{
    QMutexLocker locker(&m_requestsMutex);
    return m_requests;
}

int LocalHttpServer::requestCount(const QByteArray& path) const
{
    QMutexLocker locker(&m_requestsMutex);
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(),
                             [&path](const Request& request) { return request.path == path; }));
}

void LocalHttpServer::clearRequests()
{
    QMutexLocker locker(&m_requestsMutex);
    m_requests.clear();
}

// The list is emptied before answering, so an entry held meanwhile waits for the next call.
// Entries whose socket is gone are skipped.
void LocalHttpServer::releaseHeld()
{
    const QVector<Held> held = std::move(m_held);
    m_held.clear();
    for (const Held& entry : held) {
        if (entry.socket)
            answer(entry.socket, entry.route);
    }
}

// Closes the held connections without any reply, so their clients see the connection fail.
void LocalHttpServer::dropHeld()
{
    const QVector<Held> held = std::move(m_held);
    m_held.clear();
    for (const Held& entry : held) {
        if (entry.socket)
            entry.socket->abort();
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& data = m_partial[socket];
    data += socket->readAll();
    const int headEnd = data.indexOf("\r\n\r\n");
    // Incomplete data stays in m_partial, and the next readyRead parses the whole of it again from
    // the start.
    if (headEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const int question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                   lines.at(i).mid(colon + 1).trimmed());
    }
    // Without the header the length is 0 and the request ends with its head. With the head's end
    // at 40 and a length of 10, it is complete from 54 bytes on.
    const int length = request.headers.value("content-length").toInt();
    if (data.size() - (headEnd + 4) < length)
        return;
    request.body = data.mid(headEnd + 4, length);
    // The body was copied out first, because data refers to the entry removed here. With readyRead
    // disconnected, anything the client sends afterwards is ignored.
    m_partial.remove(socket);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    // Works on a copy, so a handler may replace or remove its own route while it runs.
    const Handler handler = m_handlers.value(request.path);
    const Route route = handler ? handler(request) : Route{404, "text/plain", "not found", true};
    {
        // Recorded after the handler ran, so a handler that counts requests does not find its own
        // yet. The lock is released before the signal, so a directly connected slot can call
        // requests().
        QMutexLocker locker(&m_requestsMutex);
        m_requests.append(request);
    }
    emit requestReceived(request.path);

    // Holding takes precedence over a delay. The socket is the timer's context, so a delayed
    // answer is dropped if the socket is destroyed first.
    if (route.hold)
        m_held.append(Held{socket, route});
    else if (route.delayMSecs > 0)
        QTimer::singleShot(route.delayMSecs, socket, [socket, route] { answer(socket, route); });
    else
        answer(socket, route);
}

void LocalHttpServer::answer(QTcpSocket* socket, const Route& route)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nConnection: close\r\n";
    if (!route.contentType.isEmpty())
        head += "Content-Type: " + route.contentType + "\r\n";
    // When no length is declared, the client can tell the end of the body only by the connection
    // closing.
    if (route.declareLength)
        head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    for (const auto& header : route.headers)
        head += header.first + ": " + header.second + "\r\n";
    socket->write(head + "\r\n");
    socket->write(route.body);
    // Closes once the written bytes have been sent, and the disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
}
