#pragma once

#include <OrvCoreEngine/OrvCoreEngineGlobal.h>

#include <QHash>
#include <QMutex>

#include <memory>

namespace Org {

// A school's settings as they stood when asked for; later changes make a new object.
class ORVCOREENGINE_EXPORT SchoolSettingInfo
{
public:
    SchoolSettingInfo(quint64 schoolId, bool allowOvertimeEntry);

    quint64 schoolId() const { return m_schoolId; }
    // Whether members may still enter a lesson after its scheduled end.
    bool isAllowOvertimeEntry() const { return m_allowOvertimeEntry; }

private:
    quint64 m_schoolId;
    bool m_allowOvertimeEntry;
};

class ORVCOREENGINE_EXPORT SchoolSettingManager
{
public:
    static SchoolSettingManager* getInstance();

    // Never null: a school nothing is known of has the default settings (no overtime entry).
    // refresh asks the client to fetch the settings again; there is nothing to fetch from here.
    std::shared_ptr<SchoolSettingInfo> getShoolSettingInfo(quint64 schoolId, bool refresh);

    void setAllowOvertimeEntry(quint64 schoolId, bool allow);
    void clear();

    SchoolSettingManager(const SchoolSettingManager&) = delete;
    SchoolSettingManager& operator=(const SchoolSettingManager&) = delete;

private:
    SchoolSettingManager() = default;

    QMutex m_mutex;
    QHash<quint64, bool> m_allowOvertimeEntry;
};

} // namespace Org
