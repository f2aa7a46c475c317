#pragma once

#include <OrvCoreEngine/CoreEngine.h>

#include <QDateTime>

namespace OrvEngine {

// The service's time in seconds; the local clock stands in only while no core engine is installed.
inline qint64 serverNow()
{
    const CoreEngine* core = CoreEngine::instance();
    return core ? core->serverTime() : QDateTime::currentSecsSinceEpoch();
}

} // namespace OrvEngine
