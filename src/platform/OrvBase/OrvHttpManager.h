#pragma once

#include <OrvBase/OrvBaseGlobal.h>
#include <OrvBase/WebReplyEnvelope.h>

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

// The reply to a post as its callback receives it.
class ORVBASE_EXPORT ResponsePod
{
public:
    // A QNetworkReply::NetworkError value; 0 when the exchange worked (a reply with an HTTP
    // status of 400 or more did not).
    int networkError = 0;
    QString errorString;
    // 0 when no reply came.
    int httpStatus = 0;
    QByteArray body;

    // "error_info"."errno" of a JSON body; 0 when the body has none.
    int pareseErrorNo() const;
    // "data" of a JSON body; empty when it is absent or not an object.
    QJsonObject getDataJsonObject() const;
};

// How one post is made.
class ORVBASE_EXPORT CommonPostParamPod
{
public:
    explicit CommonPostParamPod(int timeoutMSecs = 0, QObject* context = nullptr,
                                bool followRedirects = false, bool keepErrorBody = false)
        : timeoutMSecs(timeoutMSecs)
        , context(context)
        , followRedirects(followRedirects)
        , keepErrorBody(keepErrorBody)
    {}

    // Longest pause in the transfer before it is given up; 0 gives defaultTimeoutMSecs.
    int timeoutMSecs;
    // When set, the callback runs in this object's thread, and never once it is gone.
    QObject* context;
    // Follow http and https redirects (never from https to http); otherwise a redirect is the reply.
    bool followRedirects;
    // Keep the body of a reply whose HTTP status is 400 or more; otherwise it is dropped.
    bool keepErrorBody;
};

// Form posts to the service's web address.
//
// The exchange runs on a network thread of its own, so a post may be made from any thread. The
// callback always runs after the post call has returned: in the context object's thread when the
// parameters name one, otherwise in the calling thread, which must then run an event loop (a
// thread without an event dispatcher gets it on the network thread). Only http and https
// addresses are posted to; replies over maxReplyBytes are cut off and fail.
class ORVBASE_EXPORT OrvHttpManager
{
public:
    using ResponseCallback = std::function<void(QSharedPointer<ResponsePod>)>;
    // Bytes of the reply received so far and in all (-1 while unknown); runs where the callback runs.
    using ProgressCallback = std::function<void(qint64 received, qint64 total)>;

    static constexpr qint64 maxReplyBytes = 4 * 1024 * 1024;
    static constexpr int defaultTimeoutMSecs = 30000;

    // Where the web address comes from, read at every post (the client's core engine installs
    // its own). Without a source, or when it gives nothing, posts fail with an address error.
    static void setWebBaseUrlSource(std::function<QString()> source);
    // The web address followed by the path, its query string kept as it stands.
    static QUrl resolve(const QString& path);

    // Posts the form, url-encoded, to the path on the web address. Returns the post's id (never 0).
    static quint64 noSetHeaderCommonPost(const QString& path, const QMap<QString, QVariant>& form,
                                         QSharedPointer<CommonPostParamPod> param, ResponseCallback callback,
                                         ProgressCallback progress = {});
    // Posts the form as multipart/form-data to the address itself, not to a path on the web
    // address. The callback runs on the network thread once the post has ended, so it may be
    // called from any thread, with or without an event loop; it must not block.
    static quint64 multiPartPost(const QUrl& url, const QMap<QString, QVariant>& form, int timeoutMSecs,
                                 ResponseCallback callback);
    // Gives up a running post; its callback reports OperationCanceledError. Unknown or ended
    // posts are ignored.
    static void abort(quint64 id);

    // Posts made so far in this process, counted as the post call is made.
    static quint64 postsStarted();
    // Posts whose end the network thread has handed on, and callbacks that have run, so far in
    // this process; they let a test know a reply was dealt with.
    static quint64 postsFinished();
    static quint64 callbacksRun();

    OrvHttpManager() = delete;
};
