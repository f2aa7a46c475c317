// Requests to the service. Until a request is built it answers with a
// canceled future and sends nothing.
#include "CourseEngineImpl.h"

#include <OrvUtils/FutureHelpers.h>

namespace OrvEngine {

QFuture<void> CourseEngineImpl::requestCourseRelativeInfo(quint64, quint64)
{
    return {};
}

QFuture<QSharedPointer<LessonInfo>> CourseEngineImpl::requestLessonInfo(QSharedPointer<SnapshotLesson>)
{
    return {};
}

QFuture<QSharedPointer<LessonInfo>> CourseEngineImpl::requestLessonInfo(quint64, quint64, quint64)
{
    return {};
}

QFuture<QSharedPointer<LessonVod>> CourseEngineImpl::requestLessonVod(quint64, quint64, quint64)
{
    return {};
}

QFuture<QSharedPointer<LessonListenerMap>> CourseEngineImpl::requestLessonUserList(quint64, quint64, quint64,
                                                                                   bool)
{
    return {};
}

void CourseEngineImpl::requestLessonVodInfos(quint64, quint64, const QVector<quint64>&) {}

void CourseEngineImpl::requestLessonIdentityNumber(quint64, quint64, const QVector<quint64>&) {}

QFuture<void> CourseEngineImpl::requestBatchLessonInfo(QMap<quint64, QMap<quint64, QVector<quint64>>>)
{
    return {};
}

// Until the batches and the snapshot's follow-ups are built they have nothing to ask for, so
// they complete at once and a snapshot completes after its last fragment.
QFuture<void> CourseEngineImpl::requestBatchCourseName(QMap<quint64, QVector<quint64>>)
{
    return makeCompletedFuture<void>();
}

QFuture<void> CourseEngineImpl::requestBatchCourseInfo(QMap<quint64, QVector<quint64>>)
{
    return makeCompletedFuture<void>();
}

QFuture<void> CourseEngineImpl::requestBatchLessonInfoCourse(QMap<quint64, QVector<quint64>>)
{
    return makeCompletedFuture<void>();
}

QFuture<void> CourseEngineImpl::requestBatchVodInfo(QMap<quint64, QMap<quint64, QVector<quint64>>>)
{
    return makeCompletedFuture<void>();
}

QFuture<void> CourseEngineImpl::requestMasterAndSlaveClassList(const LessonTripleSet&, const LessonTripleSet&,
                                                               bool)
{
    return makeCompletedFuture<void>();
}

QFuture<void> CourseEngineImpl::requestSnapshotCourseName()
{
    return makeCompletedFuture<void>();
}

QFuture<void> CourseEngineImpl::requestNeededRedidOrfo()
{
    return makeCompletedFuture<void>();
}

QFuture<void> CourseEngineImpl::requestNullCourseInfo()
{
    return makeCompletedFuture<void>();
}

QFuture<void> CourseEngineImpl::requestGetCourseClassList(quint64, quint64)
{
    return makeCompletedFuture<void>();
}

} // namespace OrvEngine
