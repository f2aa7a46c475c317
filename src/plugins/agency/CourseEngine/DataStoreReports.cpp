// The study reports and evaluations of lessons: kept in memory only, for as long as the store.

#include "DataStore.h"

namespace OrvEngine {

void DataStore::setStudyReport(quint64 lessonId, QSharedPointer<LessonStudyReport> report)
{
    m_studyReportCache.insert(lessonId, report);
    // No table, so no transaction holds the announcement back.
    notifyChange(
        PendingChange::lessonReport(ChangeKind::LessonReportReceived, lessonId, QVariant::fromValue(report)),
        nullptr);
}

void DataStore::setEvaluateInfo(quint64 lessonId, QSharedPointer<LessonEvaluateInfo> info)
{
    m_evaluateCache.insert(lessonId, info);
    notifyChange(
        PendingChange::lessonReport(ChangeKind::LessonEvaluateReceived, lessonId, QVariant::fromValue(info)),
        nullptr);
}

bool DataStore::hasStudyReport(quint64 lessonId) const
{
    return m_studyReportCache.contains(lessonId);
}

QSharedPointer<LessonStudyReport> DataStore::getStudyReport(quint64 lessonId) const
{
    return m_studyReportCache.value(lessonId);
}

bool DataStore::hasEvaluateInfo(quint64 lessonId) const
{
    return m_evaluateCache.contains(lessonId);
}

QSharedPointer<LessonEvaluateInfo> DataStore::getEvaluateInfo(quint64 lessonId) const
{
    return m_evaluateCache.value(lessonId);
}

} // namespace OrvEngine
