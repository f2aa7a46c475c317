#pragma once

#include <OrvCommonEngine/OrvCommonEngineGlobal.h>

#include <QDebug>
#include <QHashFunctions>
#include <QMetaType>

#include <vector>

namespace OrvEngine {

// What a cluster gathers: the members of a course, or those of one class (lesson).
enum ClusterType
{
    CourseCluster = 0,
    ClassCluster = 1,
};

// The id of a cluster of members, as the client's avatars and member lists key them.
class ORVCOMMONENGINE_EXPORT ClusterID
{
public:
    using ClusterType = OrvEngine::ClusterType;

    ClusterID() = default;
    ClusterID(quint64 id, ClusterType type);

    quint64 id() const { return m_id; }
    ClusterType type() const { return m_type; }

    friend bool operator==(const ClusterID& a, const ClusterID& b)
    {
        return a.m_id == b.m_id && a.m_type == b.m_type;
    }
    friend bool operator!=(const ClusterID& a, const ClusterID& b) { return !(a == b); }
    friend bool operator<(const ClusterID& a, const ClusterID& b)
    {
        return a.m_type != b.m_type ? a.m_type < b.m_type : a.m_id < b.m_id;
    }

private:
    quint64 m_id = 0;
    ClusterType m_type = CourseCluster;
};

ORVCOMMONENGINE_EXPORT uint qHash(const ClusterID& key, uint seed = 0) noexcept;
ORVCOMMONENGINE_EXPORT QDebug operator<<(QDebug debug, const ClusterID& key);

} // namespace OrvEngine

Q_DECLARE_METATYPE(OrvEngine::ClusterID)
Q_DECLARE_METATYPE(std::vector<OrvEngine::ClusterID>)
