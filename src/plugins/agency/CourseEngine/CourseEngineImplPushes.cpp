// The class-ahead answer, and the engine's reactions to store and scheduler events.
#include "CourseEngineImpl.h"
#include "ResponseGate.h"

namespace OrvEngine {

// Builds one map of identity to ahead time from an accepted class-ahead answer, hands it to the
// store and then signals the change. The lesson prepare and start events go out again as signals
// with their three ids unchanged.
void CourseEngineImpl::onClassAheadTimeResponse(std::shared_ptr<ClassAheadTime::Response> response)
{
    if (!isAccepted(response))
        return;
    // Entries (2, 300) and then (2, 600) leave the single pair 2 to 600. An empty list still sends
    // an empty map to the store and emits the signal.
    QMap<quint32, qint64> aheadByIdentity;
    // A later entry for the same identity wins.
    for (const ClassAheadTime::Response::IdentityInfo& entry : response->GetIdentityList())
        aheadByIdentity.insert(entry.Identity, qint64(entry.AheadTime));
    m_store->setClassAheadTime(aheadByIdentity);
    // Emitted after the store has the map, so a directly connected receiver doesn't read the
    // earlier times.
    emit signalGetClassAheadTime();
}

void CourseEngineImpl::onLessonTimeChanged(qulonglong, qulonglong, qulonglong) {}

void CourseEngineImpl::onLessonAdd(qulonglong, qulonglong, qulonglong) {}

void CourseEngineImpl::onRemoveLesson(qulonglong, qulonglong, qulonglong) {}

void CourseEngineImpl::onCommonSceneCases(DataStore::EnSceneCase, qulonglong, qulonglong, qulonglong,
                                          QVariant)
{}

void CourseEngineImpl::onLessonPrepare(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    emit signalLessonPrepare(schoolId, courseId, lessonId);
}

void CourseEngineImpl::onLessonStart(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    emit signalLessonStart(schoolId, courseId, lessonId);
}

void CourseEngineImpl::onLessonEnd(qulonglong, qulonglong, qulonglong) {}

void CourseEngineImpl::onLessonMissedFromCourseRecentLessons(qulonglong, qulonglong, qulonglong) {}

} // namespace OrvEngine
