// Where a lesson stands on the service's clock. Until a rule is built it answers "not started".
#include "CourseEngineImpl.h"

namespace OrvEngine {

QSharedPointer<SnapshotLesson> CourseEngineImpl::contextSnapshotLesson(quint64 lessonId)
{
    return getSnapshotLesson(lessonId);
}

QSharedPointer<SnapshotCourse> CourseEngineImpl::contextSnapshotCourse(quint64 courseId)
{
    return getSnapshotCourse(courseId);
}

QFuture<QSharedPointer<LessonInfo>> CourseEngineImpl::contextRequestLessonInfo(const QSharedPointer<SnapshotLesson>& lesson)
{
    return requestLessonInfo(lesson);
}

QFuture<QSharedPointer<SchoolInfo>> CourseEngineImpl::contextRequestSchoolInfo(quint64 schoolId)
{
    return requestSchoolInfo(schoolId, false);
}

LessonState CourseEngineImpl::contextLessonState(const QSharedPointer<SnapshotLesson>& lesson)
{
    return getLessonState(lesson);
}

bool CourseEngineImpl::canEnterLesson(quint64)
{
    return false;
}

bool CourseEngineImpl::isInLessonTime(const LessonInfo&, uint)
{
    return false;
}

LessonState CourseEngineImpl::getLessonState(QSharedPointer<SnapshotLesson>)
{
    return LessonState::NotStarted;
}

LessonState CourseEngineImpl::getLessonState(quint64)
{
    return LessonState::NotStarted;
}

bool CourseEngineImpl::checkPrelectResult5(quint64)
{
    return false;
}

bool CourseEngineImpl::checkPrelectResult4or5(quint64)
{
    return false;
}

qint64 CourseEngineImpl::secsToLessonPrepare(const QSharedPointer<SnapshotLesson>&, qint64) const
{
    return 0;
}

qint64 CourseEngineImpl::secsToLessonStart(QSharedPointer<SnapshotLesson>, qint64)
{
    return 0;
}

bool CourseEngineImpl::isStudentLessonWithoutAutoPay(quint64)
{
    return false;
}

bool CourseEngineImpl::isTrialLessonOfTrialCourse(quint64)
{
    return false;
}

bool CourseEngineImpl::isTrialLessonOfNormalCourse(quint64)
{
    return false;
}

int CourseEngineImpl::parseTeachMode(const QString&)
{
    return 0;
}

bool CourseEngineImpl::isAttributeBit8Set(const quint64&)
{
    return false;
}

int CourseEngineImpl::parseSubjectId(const QString&)
{
    return 0;
}

bool CourseEngineImpl::hasClassSource(const QString&)
{
    return false;
}

qint64 CourseEngineImpl::getLessonPrepareSecs(quint64)
{
    return 0;
}

} // namespace OrvEngine
