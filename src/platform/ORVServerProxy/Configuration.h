#pragma once

#include <ORVServerProxy/ServerProxyGlobal.h>

#include <atomic>

// Process-wide switches of the library.
class ORVSERVERPROXY_EXPORT Configuration
{
public:
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Never null.
    static Configuration* instance();

    // Spreads the requests out over time instead of sending them at once.
    void enableLimitSendRate();
    void disableLimitSendRate();
    bool isLimitSendRateEnabled() const;

private:
    Configuration() = default;

    std::atomic<bool> m_limitSendRate{false};
};
