#include "ClusterID.h"

namespace OrvEngine {

ClusterID::ClusterID(quint64 id, ClusterType type)
    : m_id(id)
    , m_type(type)
{}

uint qHash(const ClusterID& key, uint seed) noexcept
{
    return ::qHash(qMakePair(key.id(), int(key.type())), seed);
}

QDebug operator<<(QDebug debug, const ClusterID& key)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "ClusterID(" << key.id() << ", " << int(key.type()) << ')';
    return debug;
}

} // namespace OrvEngine
