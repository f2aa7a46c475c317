#pragma once

// What the engine's tests share: the engine behind the singleton, and a way to wait for the work
// already queued to its thread.

#include <CourseEngineImpl.h>

#include <QMetaObject>

namespace EngineTest {

inline OrvEngine::CourseEngineImpl* engine()
{
    return static_cast<OrvEngine::CourseEngineImpl*>(OrvEngine::CourseEngine::instance());
}

// Returns once the engine's thread has handled everything queued to it before the call. Twice: a
// handler may queue one more step of its own.
inline void drainEngineThread()
{
    for (int i = 0; i < 2; ++i)
        QMetaObject::invokeMethod(
            engine(), [] {}, Qt::BlockingQueuedConnection);
}

} // namespace EngineTest
