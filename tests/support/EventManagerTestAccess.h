#pragma once

// What the tests reach inside the scheduler, in one place.

#include <eventmanager.h>

#include <QReadLocker>
#include <QTimer>

struct EventManagerTestAccess
{
    using EventManager = OrvEngine::EventManager;

    // Runs read with the scheduler's events (server second -> event), under its lock.
    template <typename Read>
    static auto readEvents(EventManager* manager, Read read)
    {
        QReadLocker locker(&manager->m_lock);
        return read(qAsConst(manager->m_events));
    }
    static QTimer* eventTimer(EventManager* manager) { return manager->m_eventTimer; }
    static QTimer* checkTimer(EventManager* manager) { return manager->m_checkTimer; }
    // What the event timer's timeout runs; on the scheduler's thread.
    static void onEventTriggered(EventManager* manager) { manager->onEventTriggered(); }
    // The checks counted towards the daily reload.
    static void setDayCount(qint16 checks) { EventManager::s_checkCount = checks; }
};
