/*
 * Keeps one flag per school in memory behind a single shared manager. Setters write to the hash
 * under the lock; a reader gets a newly built object, so later changes or clear() do not reach
 * settings already handed out.
 */
#include "SchoolSettingManager.h"

#include <QMutexLocker>

namespace Org {

SchoolSettingInfo::SchoolSettingInfo(quint64 schoolId, bool allowOvertimeEntry)
    : m_schoolId(schoolId)
    , m_allowOvertimeEntry(allowOvertimeEntry)
{}

SchoolSettingManager* SchoolSettingManager::getInstance()
{
    // Never destroyed, as the lesson-state rules may ask while statics are torn down.
    static auto* manager = new SchoolSettingManager;
    return manager;
}

std::shared_ptr<SchoolSettingInfo> SchoolSettingManager::getShoolSettingInfo(quint64 schoolId, bool refresh)
{
    Q_UNUSED(refresh)
    bool allow;
    {
        QMutexLocker locker(&m_mutex);
        // Looking up an unknown school yields false without adding it to the hash.
        allow = m_allowOvertimeEntry.value(schoolId, false);
    }
    return std::make_shared<SchoolSettingInfo>(schoolId, allow);
}

void SchoolSettingManager::setAllowOvertimeEntry(quint64 schoolId, bool allow)
{
    QMutexLocker locker(&m_mutex);
    m_allowOvertimeEntry.insert(schoolId, allow);
}

void SchoolSettingManager::clear()
{
    QMutexLocker locker(&m_mutex);
    m_allowOvertimeEntry.clear();
}

} // namespace Org
