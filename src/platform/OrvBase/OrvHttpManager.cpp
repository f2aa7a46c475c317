#include "OrvHttpManager.h"

#include <OrvBase/OrvBaseUtils.h>
#include <OrvBase/WebReplyEnvelope.h>

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QHttpMultiPart>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <atomic>

namespace {

std::atomic<quint64> s_nextId{0};
std::atomic<quint64> s_postsFinished{0};
std::atomic<quint64> s_callbacksRun{0};

QByteArray encodeForm(const QMap<QString, QVariant>& form)
{
    QByteArray encoded;
    for (auto it = form.cbegin(); it != form.cend(); ++it) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value().toString());
    }
    return encoded;
}

// What a post sends: url-encoded bytes, or the fields of a multipart form.
struct Payload
{
    bool multipart = false;
    QByteArray encoded;
    QMap<QString, QVariant> fields;
};

// A field name inside the quotes of a Content-Disposition, escaped as browsers do.
QByteArray dispositionName(const QString& name)
{
    QByteArray escaped = name.toUtf8();
    escaped.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return escaped;
}

// Carries one post's end from the network thread to the thread its callback runs in. The
// connections to it are made in the caller's thread while the context is known to be alive; Qt
// drops them, and any event already queued, when the context goes.
class PostRelay : public QObject
{
    Q_OBJECT

signals:
    void replied();
    void progressed(qint64 received, qint64 total);
};

struct Post
{
    quint64 id = 0;
    PostRelay* relay = nullptr;
    // Filled on the network thread before replied(), read by the callback after it.
    QSharedPointer<ResponsePod> response;
    QByteArray body;
    bool keepErrorBody = false;
    bool oversized = false;
    bool badRedirect = false;
};

// Lives in the network thread; everything it holds is touched there only.
class NetworkWorker : public QObject
{
public:
    void start(Post post, const QUrl& url, const Payload& payload, int timeoutMSecs, bool followRedirects);
    void abortPost(quint64 id);

private:
    void finish(Post& post, int networkError, const QString& errorString);
    void onMetaData(QNetworkReply* reply);
    void onRedirected(QNetworkReply* reply, const QUrl& target);
    void onReadyRead(QNetworkReply* reply);
    void onFinished(QNetworkReply* reply);

    QNetworkAccessManager* m_network = nullptr;
    QHash<QNetworkReply*, Post> m_posts;
    QHash<quint64, QNetworkReply*> m_replies;
};

void NetworkWorker::start(Post post, const QUrl& url, const Payload& payload, int timeoutMSecs,
                          bool followRedirects)
{
    post.relay->setParent(this);
    if (!OrvBaseUtils::isWebUrl(url)) {
        finish(post, QNetworkReply::ProtocolUnknownError,
               QStringLiteral("address refused: %1").arg(url.toDisplayString()));
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                         : QNetworkRequest::ManualRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(timeoutMSecs > 0 ? timeoutMSecs : OrvHttpManager::defaultTimeoutMSecs);

    QNetworkReply* reply = nullptr;
    if (payload.multipart) {
        // Qt writes the boundary into the request's content type.
        auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (auto it = payload.fields.cbegin(); it != payload.fields.cend(); ++it) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QByteArray("form-data; name=\"" + dispositionName(it.key()) + '"'));
            part.setBody(it.value().toString().toUtf8());
            multiPart->append(part);
        }
        reply = m_network->post(request, multiPart);
        multiPart->setParent(reply);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = m_network->post(request, payload.encoded);
    }
    m_replies.insert(post.id, reply);
    PostRelay* relay = post.relay;
    m_posts.insert(reply, std::move(post));
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onMetaData(reply); });
    connect(reply, &QNetworkReply::redirected, this,
            [this, reply](const QUrl& target) { onRedirected(reply, target); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::downloadProgress, relay, &PostRelay::progressed);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void NetworkWorker::abortPost(quint64 id)
{
    // abort() finishes the reply at once, which reports and forgets it.
    if (QNetworkReply* reply = m_replies.value(id))
        reply->abort();
}

void NetworkWorker::onMetaData(QNetworkReply* reply)
{
    auto it = m_posts.find(reply);
    if (it == m_posts.end())
        return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > OrvHttpManager::maxReplyBytes) {
        it->oversized = true;
        reply->abort();
    }
}

void NetworkWorker::onRedirected(QNetworkReply* reply, const QUrl& target)
{
    auto it = m_posts.find(reply);
    if (it != m_posts.end() && !OrvBaseUtils::isWebUrl(target)) {
        it->badRedirect = true;
        reply->abort();
    }
}

void NetworkWorker::onReadyRead(QNetworkReply* reply)
{
    auto it = m_posts.find(reply);
    if (it == m_posts.end())
        return;
    it->body += reply->read(OrvHttpManager::maxReplyBytes + 1 - it->body.size());
    if (it->body.size() > OrvHttpManager::maxReplyBytes) {
        it->oversized = true;
        reply->abort();
    }
}

void NetworkWorker::onFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    auto it = m_posts.find(reply);
    if (it == m_posts.end())
        return;
    Post post = std::move(*it);
    m_posts.erase(it);
    m_replies.remove(post.id);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    post.response->httpStatus = status;
    if (!post.oversized && !post.badRedirect && reply->isOpen()) {
        post.body += reply->read(OrvHttpManager::maxReplyBytes + 1 - post.body.size());
        post.oversized = post.body.size() > OrvHttpManager::maxReplyBytes;
    }

    if (post.oversized) {
        finish(post, QNetworkReply::UnknownContentError, QStringLiteral("reply too large"));
    } else if (post.badRedirect) {
        finish(post, QNetworkReply::ProtocolUnknownError, QStringLiteral("redirect refused"));
    } else if (reply->error() != QNetworkReply::NoError) {
        if (post.keepErrorBody && status >= 400)
            post.response->body = post.body;
        finish(post, reply->error(), reply->errorString());
    } else {
        post.response->body = post.body;
        finish(post, QNetworkReply::NoError, QString());
    }
}

void NetworkWorker::finish(Post& post, int networkError, const QString& errorString)
{
    post.response->networkError = networkError;
    post.response->errorString = errorString;
    if (networkError != QNetworkReply::NoError)
        qInfo().noquote() << "post failed:" << networkError << errorString;
    emit post.relay->replied();
    post.relay->deleteLater();
    ++s_postsFinished;
}

struct Network
{
    QThread thread;
    NetworkWorker* worker = nullptr;
};

QBasicMutex s_networkMutex;
Network* s_network = nullptr;
QBasicMutex s_sourceMutex;
std::function<QString()> s_webBaseUrlSource;

// Runs in ~QCoreApplication: the worker, its replies and the relays of unfinished posts go with
// the thread.
void stopNetwork()
{
    Network* network = nullptr;
    {
        QMutexLocker locker(&s_networkMutex);
        std::swap(network, s_network);
    }
    if (!network)
        return;
    network->thread.quit();
    network->thread.wait();
    delete network;
}

NetworkWorker* networkWorker()
{
    QMutexLocker locker(&s_networkMutex);
    if (!s_network) {
        s_network = new Network;
        s_network->thread.setObjectName(QStringLiteral("OrvHttpManager"));
        s_network->worker = new NetworkWorker;
        s_network->worker->moveToThread(&s_network->thread);
        QObject::connect(&s_network->thread, &QThread::finished, s_network->worker, &QObject::deleteLater);
        s_network->thread.start();
        if (QCoreApplication::instance())
            qAddPostRoutine(stopNetwork);
    }
    return s_network->worker;
}

} // namespace

int ResponsePod::pareseErrorNo() const
{
    return WebReplyEnvelope(body).errorNo();
}

QJsonObject ResponsePod::getDataJsonObject() const
{
    return WebReplyEnvelope(body).data();
}

void OrvHttpManager::setWebBaseUrlSource(std::function<QString()> source)
{
    QMutexLocker locker(&s_sourceMutex);
    s_webBaseUrlSource = std::move(source);
}

QUrl OrvHttpManager::resolve(const QString& path)
{
    std::function<QString()> source;
    {
        QMutexLocker locker(&s_sourceMutex);
        source = s_webBaseUrlSource;
    }
    QString base = source ? source() : QString();
    if (base.isEmpty())
        return QUrl();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(path.startsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path);
}

namespace {

// Where the callback runs: in the caller's thread (or the context's), or on the network thread.
enum class Delivery
{
    Caller,
    NetworkThread,
};

quint64 startPost(const QUrl& url, Payload payload, const CommonPostParamPod& options, Delivery delivery,
                  OrvHttpManager::ResponseCallback callback, OrvHttpManager::ProgressCallback progress)
{
    Post post;
    post.id = ++s_nextId;
    post.response = QSharedPointer<ResponsePod>::create();
    post.keepErrorBody = options.keepErrorBody;
    post.relay = new PostRelay;

    QObject* receiver = delivery == Delivery::Caller ? options.context : post.relay;
    Qt::ConnectionType connection =
        delivery == Delivery::Caller ? Qt::QueuedConnection : Qt::DirectConnection;
    if (!receiver) {
        if (QThread::currentThread()->eventDispatcher()) {
            // Anchors the callback in this thread; goes once the relay has gone.
            auto* anchor = new QObject;
            QObject::connect(post.relay, &QObject::destroyed, anchor, &QObject::deleteLater,
                             Qt::QueuedConnection);
            receiver = anchor;
        } else {
            receiver = post.relay;
            connection = Qt::DirectConnection;
        }
    }
    QObject::connect(
        post.relay, &PostRelay::replied, receiver,
        [callback = std::move(callback), response = post.response] {
            if (callback)
                callback(response);
            ++s_callbacksRun;
        },
        connection);
    if (progress) {
        QObject::connect(
            post.relay, &PostRelay::progressed, receiver,
            [progress = std::move(progress)](qint64 received, qint64 total) { progress(received, total); },
            connection);
    }

    NetworkWorker* worker = networkWorker();
    post.relay->moveToThread(worker->thread());
    const quint64 id = post.id;
    QMetaObject::invokeMethod(
        worker,
        [worker, post = std::move(post), url, payload = std::move(payload), options]() mutable {
            worker->start(std::move(post), url, payload, options.timeoutMSecs, options.followRedirects);
        },
        Qt::QueuedConnection);
    return id;
}

} // namespace

quint64 OrvHttpManager::noSetHeaderCommonPost(const QString& path, const QMap<QString, QVariant>& form,
                                              QSharedPointer<CommonPostParamPod> param,
                                              ResponseCallback callback, ProgressCallback progress)
{
    Payload payload;
    payload.encoded = encodeForm(form);
    return startPost(resolve(path), std::move(payload), param ? *param : CommonPostParamPod(),
                     Delivery::Caller, std::move(callback), std::move(progress));
}

quint64 OrvHttpManager::multiPartPost(const QUrl& url, const QMap<QString, QVariant>& form, int timeoutMSecs,
                                      ResponseCallback callback)
{
    Payload payload;
    payload.multipart = true;
    payload.fields = form;
    return startPost(url, std::move(payload), CommonPostParamPod(timeoutMSecs), Delivery::NetworkThread,
                     std::move(callback), {});
}

void OrvHttpManager::abort(quint64 id)
{
    NetworkWorker* worker = networkWorker();
    QMetaObject::invokeMethod(
        worker, [worker, id] { worker->abortPost(id); }, Qt::QueuedConnection);
}

quint64 OrvHttpManager::postsStarted()
{
    return s_nextId.load();
}

quint64 OrvHttpManager::postsFinished()
{
    return s_postsFinished.load();
}

quint64 OrvHttpManager::callbacksRun()
{
    return s_callbacksRun.load();
}

#include "OrvHttpManager.moc"
