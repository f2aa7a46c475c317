/*
 * Maps a lesson role or a cluster member's identity to a fixed Chinese word. Both functions are
 * plain switches whose default shares the student's case, so a value without a case of its own
 * still gets a word and the result is not empty.
 */
#include "CourseTrackUtil.h"

#include <OrvCoreEngine/CoreEngine.h>

// The two functions feed different events, each with its own set of words: the auditor and the
// teacher are named differently in each.

QString CourseTrackUtil::getUserType(OrvEngine::LessonRole role)
{
    switch (role) {
    // Both auditor codes, 2 and 130, give the same word.
    case OrvEngine::LessonRole::Auditor:
    case OrvEngine::LessonRole::Auditor2:
        return QStringLiteral("旁听");
    case OrvEngine::LessonRole::Teacher:
        return QStringLiteral("老师");
    case OrvEngine::LessonRole::Assistant:
        return QStringLiteral("助教");
    case OrvEngine::LessonRole::SchoolHead:
        return QStringLiteral("校长");
    case OrvEngine::LessonRole::SchoolHeadAssistant:
        return QStringLiteral("校长助理");
    case OrvEngine::LessonRole::Inspector:
        return QStringLiteral("巡检员");
    case OrvEngine::LessonRole::Student:
    default:
        return QStringLiteral("学生");
    }
}

QString CourseTrackUtil::getClassRole(OrvEngine::ClusterMemberInfo::LessonIdentity identity, quint64 uid)
{
    const OrvEngine::CoreEngine* core = OrvEngine::CoreEngine::instance();
    // Tested before the identity, so the signed-in user gets this word even as a teacher or
    // student. Without a core engine the test is skipped and the identity decides.
    if (core && uid == core->myUid()) {
        return QStringLiteral("班主任");
    }
    switch (identity) {
    case OrvEngine::ClusterMemberInfo::Auditor:
        return QStringLiteral("旁听生");
    case OrvEngine::ClusterMemberInfo::Teacher:
        return QStringLiteral("教师");
    case OrvEngine::ClusterMemberInfo::Student:
    default:
        return QStringLiteral("学生");
    }
}
