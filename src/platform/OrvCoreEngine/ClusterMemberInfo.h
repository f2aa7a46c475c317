#pragma once

#include <QtGlobal>

namespace OrvEngine {

// A member of a course or class cluster, as the core library describes it.
struct ClusterMemberInfo
{
    // The member's standing in a lesson, one byte as the service sends it.
    enum LessonIdentity : quint8
    {
        NoIdentity = 0,
        Student = 1,
        Auditor = 2,
        Teacher = 3,
    };
};

} // namespace OrvEngine
