// The class-ahead times: memory only, filled from the service's answer after every start.
#include "DataStore.h"

#include <QReadLocker>
#include <QWriteLocker>

namespace OrvEngine {

void DataStore::setClassAheadTime(const QMap<quint32, qint64>& aheadByIdentity)
{
    QWriteLocker locker(m_classAheadLock);
    m_classAheadMap = aheadByIdentity;
}

qint64 DataStore::getClassAheadTime(quint32 identity) const
{
    QReadLocker locker(m_classAheadLock);
    return m_classAheadMap.value(identity, 0);
}

} // namespace OrvEngine
