#pragma once

#include "CourseEngine.h"

#include <QFuture>
#include <QSharedPointer>

namespace OrvEngine {

// What the lesson-state rules and the lesson scheduler need of the engine: the lesson and course
// lookups, the lesson-details and school requests, and the lesson state. The engine is the one
// implementation; tests put a small fake in its place.
class LessonContext
{
public:
    virtual ~LessonContext() = default;

    virtual QSharedPointer<SnapshotLesson> contextSnapshotLesson(quint64 lessonId) = 0;
    virtual QSharedPointer<SnapshotCourse> contextSnapshotCourse(quint64 courseId) = 0;
    virtual QFuture<QSharedPointer<LessonInfo>>
    contextRequestLessonInfo(const QSharedPointer<SnapshotLesson>& lesson) = 0;
    virtual QFuture<QSharedPointer<SchoolInfo>> contextRequestSchoolInfo(quint64 schoolId) = 0;
    // The lesson's state at now, in server seconds.
    virtual LessonState contextLessonState(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) = 0;
};

} // namespace OrvEngine
