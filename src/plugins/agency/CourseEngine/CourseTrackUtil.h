#pragma once

#include "CourseEngineGlobal.h"
#include "CourseInfo.h"

#include <OrvCoreEngine/ClusterMemberInfo.h>

#include <QString>

// The fixed words the client writes into its usage-tracking events for a user's role. They are
// data values of those events, not translated texts.
class COURSEENGINE_EXPORT CourseTrackUtil
{
public:
    // The role's word; unknown roles, 0 included, count as students.
    static QString getUserType(OrvEngine::LessonRole role);
    // The identity's word, or the class teacher's word when uid is the signed-in user.
    static QString getClassRole(OrvEngine::ClusterMemberInfo::LessonIdentity identity, quint64 uid);

private:
    CourseTrackUtil() = default;
};
