// Requests to the service. Until a request is built it answers with a
// canceled future and sends nothing.
#include "CourseEngineImpl.h"

#include <OrvUtils/FutureHelpers.h>

namespace OrvEngine {

QFuture<int> CourseEngineImpl::getMaxLessonIndex(quint64, quint64)
{
    return {};
}

QFuture<QSharedPointer<LessonStudyReport>>
CourseEngineImpl::requestStudyReport(QSharedPointer<SnapshotLesson>, QSharedPointer<OpaqueCommonPod>)
{
    return {};
}

QFuture<QSharedPointer<LessonStudyReport>>
CourseEngineImpl::requestStudyReport(QSharedPointer<SnapshotLesson>)
{
    return {};
}

QFuture<QSharedPointer<LessonEvaluateInfo>>
CourseEngineImpl::requestEvaluateReport(QSharedPointer<SnapshotLesson>)
{
    return {};
}

QFuture<QSharedPointer<SchoolInfo>> CourseEngineImpl::requestSchoolInfo(quint64, bool)
{
    return {};
}

QFuture<QSharedPointer<QVector<QSharedPointer<SchoolInfo>>>>
CourseEngineImpl::requestBatchSchoolInfos(QVector<quint64>, bool)
{
    return {};
}

void CourseEngineImpl::searchPublicCourse(const QString&) {}

int CourseEngineImpl::requestClassSNList(qulonglong, qulonglong, qulonglong)
{
    return 0;
}

void CourseEngineImpl::requestBatchSchoolInfo() {}

// The classroom counts arrive through the listeners, never through these futures.
QFuture<void> CourseEngineImpl::requestGetUserNumberInClassroom(qulonglong, qulonglong, qulonglong)
{
    return makeCanceledFuture<void>();
}

void CourseEngineImpl::enqueueClassroomCountRequest(quint64, quint64, quint64) {}

void CourseEngineImpl::processBatch() {}

} // namespace OrvEngine
