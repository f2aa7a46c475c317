#include "CourseEngine.h"

#include "CourseEngineImpl.h"

#include <QWriteLocker>

namespace OrvEngine {

std::atomic<CourseEngineImpl*> CourseEngine::m_pInstance{nullptr};
QThread* CourseEngine::m_pThread = nullptr;
QReadWriteLock CourseEngine::m_instanceLock(QReadWriteLock::NonRecursive);

CourseEngine::CourseEngine(QObject* parent)
    : QObject(parent)
{}

CourseEngine::~CourseEngine() = default;

CourseEngine* CourseEngine::instance()
{
    if (CourseEngineImpl* engine = m_pInstance.load(std::memory_order_acquire))
        return engine;

    QWriteLocker locker(&m_instanceLock);
    if (CourseEngineImpl* engine = m_pInstance.load(std::memory_order_relaxed))
        return engine;

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("QThread-CourseEngineImpl"));
    // Constructed on the calling thread, then handed to its own.
    auto* engine = new CourseEngineImpl(nullptr);
    engine->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, engine, &CourseEngineImpl::threadFinished);
    thread->start(QThread::InheritPriority);
    m_pThread = thread;
    // Published last: a caller that skips the lock sees a fully built, started engine.
    m_pInstance.store(engine, std::memory_order_release);
    return engine;
}

void CourseEngine::release()
{
    // Held throughout: a second release finds nothing to delete, and instance() builds a new
    // engine only once this one is gone.
    QWriteLocker locker(&m_instanceLock);
    CourseEngineImpl* engine = m_pInstance.load(std::memory_order_acquire);
    if (!engine)
        return;
    // The answers still queued to the engine's thread would keep it from quitting until they
    // were all handled. Until the thread is stopped the engine stays published: its own code
    // asks instance() for it.
    engine->beginRelease();
    m_pThread->quit();
    m_pThread->wait();
    m_pInstance.store(nullptr, std::memory_order_release);
    delete m_pThread;
    m_pThread = nullptr;
    delete engine;
}

} // namespace OrvEngine
