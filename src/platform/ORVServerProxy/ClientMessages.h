#pragma once

// Messages the library makes itself and delivers through the listener registry.

#include <ORVServerProxy/ListenAble.h>

namespace KL {

// The connection to the service was lost.
class ORVSERVERPROXY_EXPORT AccessDisconnected : public ClientMessage
{
public:
    ~AccessDisconnected() override;
};

} // namespace KL
