#include "Configuration.h"

#include <QDebug>

Configuration* Configuration::instance()
{
    static Configuration configuration;
    return &configuration;
}

void Configuration::enableLimitSendRate()
{
    if (!m_limitSendRate.exchange(true))
        qInfo() << "send rate limit enabled";
}

void Configuration::disableLimitSendRate()
{
    m_limitSendRate = false;
}

bool Configuration::isLimitSendRateEnabled() const
{
    return m_limitSendRate;
}
