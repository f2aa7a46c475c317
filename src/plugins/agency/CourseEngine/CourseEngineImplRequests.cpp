// Requests to the service and to the web services. Until a request is built it answers with a
// canceled future and sends nothing.
#include "CourseEngineImpl.h"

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

QFuture<QVector<QSharedPointer<UnitInfo>>> CourseEngineImpl::requestUnitInfo(quint64, quint64, const QString&,
                                                                             const QString&, const QString&)
{
    return {};
}

QFuture<qint64> CourseEngineImpl::requestClassCount(quint64, quint64, const QString&)
{
    return {};
}

QFuture<QVector<QSharedPointer<CategoryInfo>>> CourseEngineImpl::requestCateGoryInfo(quint64, quint64, const QString&,
                                                                                     const QString&)
{
    return {};
}

QFuture<int> CourseEngineImpl::getMaxLessonIndex(quint64, quint64)
{
    return {};
}

QFuture<QSharedPointer<LessonStudyReport>> CourseEngineImpl::requestStudyReport(QSharedPointer<SnapshotLesson>,
                                                                                QSharedPointer<OpaqueCommonPod>)
{
    return {};
}

QFuture<QSharedPointer<LessonStudyReport>> CourseEngineImpl::requestStudyReport(QSharedPointer<SnapshotLesson>)
{
    return {};
}

QFuture<QSharedPointer<LessonEvaluateInfo>> CourseEngineImpl::requestEvaluateReport(QSharedPointer<SnapshotLesson>)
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

QFuture<QSharedPointer<CourseInfo>> CourseEngineImpl::requestCourseInfo(quint64, quint64, bool)
{
    return {};
}

QFuture<QSharedPointer<LessonListenerMap>> CourseEngineImpl::requestLessonUserList(quint64, quint64, quint64, bool)
{
    return {};
}

void CourseEngineImpl::searchPublicCourse(const QString&) {}

void CourseEngineImpl::requestLessonVodInfos(quint64, quint64, const QVector<quint64>&) {}

void CourseEngineImpl::requestLessonIdentityNumber(quint64, quint64, const QVector<quint64>&) {}

QFuture<void> CourseEngineImpl::requestBatchLessonInfo(QMap<quint64, QMap<quint64, QVector<quint64>>>)
{
    return {};
}

int CourseEngineImpl::requestClassSNList(qulonglong, qulonglong, qulonglong)
{
    return 0;
}

void CourseEngineImpl::requestBatchCourseName() {}

void CourseEngineImpl::requestBatchCourseInfo() {}

void CourseEngineImpl::requestBatchLessonInfoCourse() {}

void CourseEngineImpl::requestBatchVodInfo() {}

void CourseEngineImpl::requestSnapshot() {}

void CourseEngineImpl::requestBatchSchoolInfo() {}

void CourseEngineImpl::processBatch() {}

} // namespace OrvEngine
