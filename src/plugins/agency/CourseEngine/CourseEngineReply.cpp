#include "CourseEngineReply.h"
#include "CourseEngineRequestRoad.h"
#include "CourseLogging.h"

namespace OrvEngine {

CourseEngineReply::CourseEngineReply(quint32 sequence, CourseEngineImpl* engine, const char* requestName)
    : m_sequence(sequence)
    , m_engine(engine)
    , m_requestName(requestName)
    , m_timeLimit(this)
    , m_link(std::make_shared<Link>())
{
    m_link->reply = this;
    m_timeLimit.setSingleShot(true);
    connect(&m_timeLimit, &QTimer::timeout, this, &CourseEngineReply::onTimeLimit);
    m_accessLossListener = std::make_shared<SignalListener<KL::AccessDisconnected>>(
        [link = m_link](std::shared_ptr<KL::AccessDisconnected>) {
            if (!link->released)
                link->reply->onAccessDisconnected();
        },
        this);
    m_engine->trackReply(this);
}

CourseEngineReply::~CourseEngineReply()
{
    m_link->released = true;
    QObject::disconnect(m_link->connection);
    // The listener goes before the QObject base would delete it as a child.
    m_accessLossListener.reset();
    m_engine->untrackReply(this);
}

void CourseEngineReply::release()
{
    releaseLink(m_link);
}

void CourseEngineReply::releaseLink(const std::shared_ptr<Link>& link)
{
    // The first release wins; later ones never touch a reply that may already be gone.
    if (link->released.exchange(true))
        return;
    QObject::disconnect(link->connection);
    link->reply->deleteLater();
}

void CourseEngineReply::onAccessDisconnected()
{
    emit accessDisconneced();
    cancel();
}

void CourseEngineReply::onTimeLimit()
{
    qCWarning(lcRequests).noquote() << "request timed out, canceled:" << m_requestName << m_sequence;
    cancel();
}

void CourseEngineReply::restartTimeLimit()
{
    m_timeLimit.start(m_engine->requestTimeLimitMs());
}

void CourseEngineReply::cancel()
{
    // Through the deferred, whose first settle wins: a future that has just completed stays
    // completed.
    if (const std::function<void()> cancelFuture = m_link->cancel)
        cancelFuture();
    release();
}

void CourseEngineReply::startWaiting()
{
    // A request that cannot reach the service, or whose answer could not be stored, never ends
    // otherwise.
    if (!RequestGate<>().connected(quietly).withTransport().withStore().open()) {
        onAccessDisconnected();
    } else {
        // Posted before the move, so that it moves with the reply: the timer runs on the engine's
        // thread, which may not be this one.
        QMetaObject::invokeMethod(
            this, [this] { restartTimeLimit(); }, Qt::QueuedConnection);
    }
    // The events already posted to the reply (a lost connection, its deletion, the time limit)
    // move with it. Once it is on the engine's thread, that thread may delete it at any time.
    if (thread() != m_engine->thread())
        moveToThread(m_engine->thread());
}

} // namespace OrvEngine
