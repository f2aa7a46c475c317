#pragma once

// Snapshot fragments and time tags as the service sends them, for the tests that write or sync
// them. Fields not set here are the record's defaults; a test changes what it needs.

#include "CourseCodes.h"

#include <ORVServerProxy/SnapshotMessages.h>

#include <QtGlobal>

#include <utility>
#include <vector>

namespace TestData {

using CourseFragment = GetDataSnapshotNewResponse::CourseFragment;
using ClassFragment = GetDataSnapshotNewResponse::ClassFragment;

// seconds << 24 | milliseconds, as the service writes its versions.
constexpr quint64 timeTag(qint64 secs, quint32 msecs = 0)
{
    return quint64(secs) << 24 | msecs;
}

// An active, scheduled lesson of a student; its role is versioned with its details.
inline ClassFragment lessonFragment(quint64 lessonId, quint16 flags, quint64 infoTag, uint startTime)
{
    ClassFragment lesson;
    lesson.ClassID = lessonId;
    lesson.Flags = flags;
    lesson.InfoTimeTag = infoTag;
    lesson.Type = OrvEngine::Type::Normal;
    lesson.Status = OrvEngine::Status::Active;
    lesson.PrelectResult = OrvEngine::Progress::Scheduled;
    lesson.StartTime = startTime;
    lesson.IdentityTimeTag = infoTag;
    lesson.Identity = 1;
    return lesson;
}

// An active normal course; its standing is versioned with its details.
inline CourseFragment courseFragment(quint64 schoolId, quint64 courseId, quint16 flags, quint64 infoTag,
                                     std::vector<ClassFragment> lessons = {})
{
    CourseFragment course;
    course.SID = schoolId;
    course.CourseID = courseId;
    course.Flags = flags;
    course.InfoTimeTag = infoTag;
    course.Type = OrvEngine::Type::Normal;
    course.Status = OrvEngine::Status::Active;
    course.IdentityTimeTag = infoTag;
    course.ClassList = std::move(lessons);
    return course;
}

} // namespace TestData
