#pragma once

// What the engine's tests reach inside CourseEngineImpl, in one place.

#include <CourseEngineImpl.h>

#include <QReadWriteLock>
#include <QTimer>
#include <QVector>
#include <QWriteLocker>

struct CourseEngineTestAccess
{
    using CourseEngineImpl = OrvEngine::CourseEngineImpl;
    using SnapshotLesson = OrvEngine::SnapshotLesson;
    using SnapshotCourse = OrvEngine::SnapshotCourse;

    static bool isTrialLesson(CourseEngineImpl* engine, quint64 lessonId)
    {
        return engine->isTrialLesson(lessonId);
    }
    static void checkLessonTeacherChanged(CourseEngineImpl* engine,
                                          const QSharedPointer<SnapshotLesson>& lesson,
                                          const GetCourseRelativeInfoResponse::ClassRelativeInfo_s& received)
    {
        engine->checkLessonTeacherChanged(lesson, received);
    }
    static bool isCourseMasterUidChanged(CourseEngineImpl* engine,
                                         const QSharedPointer<SnapshotCourse>& course,
                                         const MessageProcessor::CourseInfo_s& received)
    {
        return engine->isCourseMasterUidChanged(course, received);
    }
    static bool isCourseMasterFlagChanged(CourseEngineImpl* engine,
                                          const QSharedPointer<SnapshotCourse>& course,
                                          const MessageProcessor::CourseUser_s& received)
    {
        return engine->isCourseMasterFlagChanged(course, received);
    }

    static void setDataReady(CourseEngineImpl* engine, bool ready) { engine->m_dataReady = ready; }
    static void setSnapshotCompleted(CourseEngineImpl* engine, bool done)
    {
        engine->m_courseSnapshotCompleted = done;
    }
    static void setClassroomCount(CourseEngineImpl* engine, quint64 lessonId, uint in, uint total)
    {
        QWriteLocker locker(engine->m_memberInClassroomLock);
        engine->m_memberInClassroom.insert(lessonId, qMakePair(in, total));
    }
    static QVector<QTimer*> timers(CourseEngineImpl* engine)
    {
        return {engine->m_batchSchoolInfoTimer, &engine->m_classroomBatchTimer};
    }

    static bool hasPendingCourse(CourseEngineImpl* engine, quint64 courseId)
    {
        return engine->m_courseRequests.contains(courseId);
    }
};
