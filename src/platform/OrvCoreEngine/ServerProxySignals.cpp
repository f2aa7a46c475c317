#include "ServerProxySignals.h"

#include <QCoreApplication>
#include <QThread>

namespace OrvEngine {

ServerProxySignals::ServerProxySignals()
{
    // Every emission may reach a receiver in another thread, queued.
    ServerProxy::registerMetaTypes();
}

ServerProxySignals* ServerProxySignals::instance()
{
    // Never deleted: receivers in other threads may still be connected during exit.
    static ServerProxySignals* const hub = [] {
        auto* created = new ServerProxySignals;
        // Whichever thread asks first, the hub belongs to the application's thread, which
        // outlives the others.
        if (QCoreApplication* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return hub;
}

} // namespace OrvEngine
