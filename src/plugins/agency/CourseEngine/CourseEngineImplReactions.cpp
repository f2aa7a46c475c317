// The engine's reactions to lessons that appear, start, end, move or go: the scheduler's events,
// the classroom counts and the client's signals; and the follow-ups the store's scene cases and
// the client's missed-lesson reports ask for.
#include "CourseCodes.h"
#include "CourseEngineImpl.h"
#include "CourseLogging.h"
#include "CourseUtilities.h"
#include "eventmanager.h"

#include <OrvCoreEngine/StateStore.h>

#include <QWriteLocker>

namespace OrvEngine {

// Keeps the event manager's lessons and the classroom counts in step with the lesson events, and
// passes the events on as signals. The events carry ids, so a handler that needs the lesson itself
// reads its snapshot from the store. The counts in m_memberInClassroom change under a write lock:
// prepare resets them, start fills them in where absent, end removes them. Scene cases are
// gathered under a mutex and handled together in a queued call, where a refresh case leads to a
// buffered lesson info request. A missed-lesson report fetches the lesson's members and stores the
// user's own entry.
void CourseEngineImpl::onLessonAdd(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    const QSharedPointer<SnapshotLesson> lesson =
        m_store->getSnapshotLesson(lessonId, DataStore::getDatabase());
    if (!lesson) {
        qCWarning(lcPushes) << "add null lesson" << schoolId << courseId << lessonId;
        return;
    }
    bool shown = false;
    // A teacher's FirstShown lesson is judged by its lesson info alone: redidOrdex 1 shows it,
    // while another value or absent info keeps it out.
    if (lesson->type == Type::FirstShown && lesson->identity == LessonRole::Teacher) {
        const QSharedPointer<LessonInfo> info = m_store->getLessonInfo(lessonId, true);
        if (info)
            qCInfo(lcPushes) << info->redidOrdex << info->lessonId << info->className << info->prelectResult;
        shown = info && info->redidOrdex == 1;
    } else {
        // Other lessons, a student's FirstShown one included, are judged by role and release,
        // without reading the lesson info.
        shown = lesson->identity != LessonRole::SchoolHead &&
                lesson->identity != LessonRole::SchoolHeadAssistant && !lesson->released;
        qCInfo(lcPushes) << "lesson add special case " << schoolId << courseId << lessonId;
    }
    if (!shown) {
        qCInfo(lcPushes) << "oops lesson not add " << schoolId << courseId << lessonId
                         << " identy:" << lesson->identity << " released" << lesson->released;
        return;
    }
    // The event manager gets the lesson before the signals go out, so a receiver reacting at once
    // finds it already added.
    m_eventManager->addLesson(lesson);
    announceLessonAdded(schoolId, courseId, lessonId, lesson->startTime);
}

void CourseEngineImpl::announceLessonAdded(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                           qint64 startTime)
{
    emit signalLessonAdded(schoolId, courseId, lessonId);
    // The day under which the store lists the lesson, so that reading it again finds the lesson.
    emit signalDateLessonChanged(DataStore::localDate(startTime));
}

// The caller must hold m_memberInClassroomLock for writing, as no lock is taken here; both
// requests below therefore start under it too.
void CourseEngineImpl::resetClassroomCount(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    infoLine(lcPushes(), "%llu %llu %llu init to {0,0} and requestClassTimeStatistics", schoolId, courseId,
             lessonId);
    // The insert replaces an existing entry, so counts of (5, 1) go back to (0, 0).
    m_memberInClassroom.insert(lessonId, qMakePair(0u, 0u));
    requestGetUserNumberInClassroom(schoolId, courseId, lessonId);
    enqueueClassroomCountRequest(schoolId, courseId, lessonId);
}

void CourseEngineImpl::onLessonPrepare(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    // Emitted before the lock is taken, so a directly connected receiver can read the counts; it
    // still sees those from before the reset.
    emit signalLessonPrepare(schoolId, courseId, lessonId);
    QWriteLocker locker(m_memberInClassroomLock);
    resetClassroomCount(schoolId, courseId, lessonId);
}

void CourseEngineImpl::onLessonStart(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    emit signalLessonStart(schoolId, courseId, lessonId);
    QWriteLocker locker(m_memberInClassroomLock);
    // The check and the reset share one write lock, so no other thread can add the entry in
    // between and have its counts zeroed.
    const bool missing = !m_memberInClassroom.contains(lessonId);
    // A reload of the reminders reaches here for every lesson under way.
    infoLine(lcPushes(), "%llu %llu %llu check %s", schoolId, courseId, lessonId, missing ? "true" : "false");
    // A lesson whose prepare ran keeps the counts it has gathered since.
    if (missing)
        resetClassroomCount(schoolId, courseId, lessonId);
}

void CourseEngineImpl::onLessonEnd(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    emit signalLessonEnd(schoolId, courseId, lessonId);
    // Runs after the end signal, so directly connected receivers of that signal come before the
    // lesson is taken out of the event manager.
    m_eventManager->removeLesson(lessonId);
    {
        QWriteLocker locker(m_memberInClassroomLock);
        qCInfo(lcPushes) << schoolId << courseId << lessonId << "memberInClassroom.remove(lessonId)";
        // A later start of the same lesson finds no entry and begins again from zero.
        m_memberInClassroom.remove(lessonId);
    }
    // Out of the lock: a receiver connected directly may read the counts.
    emit signalInClassroomCountChanged(schoolId, courseId, lessonId, 0, 0);
}

void CourseEngineImpl::onLessonTimeChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    // A lesson the store doesn't have is neither adjusted nor announced.
    if (!m_store->getSnapshotLesson(lessonId, DataStore::getDatabase()))
        return;
    m_eventManager->adjustLessonInfo(lessonId);
    emit signalLessonTimeChanged(schoolId, courseId, lessonId);
}

void CourseEngineImpl::onRemoveLesson(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    m_eventManager->removeLesson(lessonId);
    emit signalRemoveLesson(schoolId, courseId, lessonId);
    // The day comes from the stored start time, so it is announced only if the store still has the
    // lesson; the removal above doesn't depend on that.
    if (const auto lesson = m_store->getSnapshotLesson(lessonId, DataStore::getDatabase()))
        emit signalDateLessonChanged(DataStore::localDate(lesson->startTime));
}

// Only the call that finds the list empty posts the handler. Three cases gathered before it runs
// give one queued call that handles all three.
void CourseEngineImpl::gatherSceneCase(DataStore::PendingChange sceneCase)
{
    bool first = false;
    {
        QMutexLocker locker(&m_sceneCasesLock);
        // Read under the same lock as the append; otherwise two threads could both see an empty
        // list and post twice.
        first = m_sceneCases.isEmpty();
        m_sceneCases.append(std::move(sceneCase));
    }
    if (first)
        QMetaObject::invokeMethod(
            this, [this] { handleGatheredSceneCases(); }, Qt::QueuedConnection);
}

void CourseEngineImpl::handleGatheredSceneCases()
{
    QVector<DataStore::PendingChange> sceneCases;
    {
        QMutexLocker locker(&m_sceneCasesLock);
        // The swap leaves the shared list empty, so the next case gathered posts a new call. The
        // loop runs on the local list without the mutex, so a case gathered during handling can't
        // deadlock.
        sceneCases.swap(m_sceneCases);
    }
    for (const DataStore::PendingChange& c : qAsConst(sceneCases))
        onCommonSceneCases(c.scene, c.schoolId, c.courseId, c.lessonId, c.param);
}

void CourseEngineImpl::onCommonSceneCases(DataStore::EnSceneCase scene, qulonglong schoolId,
                                          qulonglong courseId, qulonglong lessonId, QVariant parameter)
{
    // A snapshot raises one for every new lesson: formatted without a QDebug stream where the
    // parameter is the flag it always is there, with the text the stream gives it.
    if (parameter.userType() == QMetaType::Bool) {
        infoLine(lcPushes(), "common scene cases scene %d %llu %llu %llu QVariant(bool, %s)", int(scene),
                 schoolId, courseId, lessonId, parameter.toBool() ? "true" : "false");
    } else {
        qCInfo(lcPushes) << "common scene cases scene" << int(scene) << schoolId << courseId << lessonId
                         << parameter;
    }
    if (scene != DataStore::EnSceneCase::RefreshLessonInfo)
        return;
    // The key contains the lesson id, so lesson 42 is buffered under "try get class info 42",
    // apart from other lessons. The ids are captured by value because the action may outlive this
    // call.
    StateStore::instance()->bufferActionById(
        QStringLiteral("try get class info ") + QString::number(lessonId),
        [this, schoolId, courseId, lessonId] { requestLessonInfo(schoolId, courseId, lessonId); }, 10000,
        this);
}

void CourseEngineImpl::onLessonMissedFromCourseRecentLessons(qulonglong schoolId, qulonglong courseId,
                                                             qulonglong lessonId)
{
    const QSharedPointer<SnapshotLesson> lesson =
        m_store->getSnapshotLesson(lessonId, DataStore::getDatabase());
    qCInfo(lcPushes) << schoolId << courseId << lessonId << CourseUtilities::snapshotLessonToString(lesson);
    // A lesson that has ended or has a nonzero identifyConfirmed needs no lookup; one absent from
    // the store goes on to the request.
    if (lesson && (lesson->prelectResult >= Progress::Ended || lesson->identifyConfirmed != 0))
        return;
    // The engine is the context, so the callback doesn't run once the engine is destroyed.
    AsyncFuture::observe(CourseEngine::instance()->requestLessonUserList(schoolId, courseId, lessonId, false))
        .context(this, [this, schoolId, courseId, lessonId](QSharedPointer<LessonListenerMap> members) {
            if (!members)
                return;
            const quint64 me = m_myUid;
            for (auto it = members->cbegin(); it != members->cend(); ++it) {
                if (!it.value() || it.value()->uid != me)
                    continue;
                const auto [written, existed] = m_store->upsertRoleToSnapLesson(
                    schoolId, courseId, lessonId, it.value(), DataStore::getDatabase());
                // An own entry under key 0 is still handed to the store but not announced, and
                // neither is one the store didn't write or didn't have before.
                if (written && existed && it.key() != 0) {
                    qCInfo(lcPushes) << "trigger lessonInfoChanged " << schoolId << courseId << lessonId;
                    emit signalLessonInfoChanged(schoolId, courseId, lessonId);
                }
                // Stops at the first entry with the user's uid, so at most one is handed to the
                // store per answer.
                return;
            }
        });
}

} // namespace OrvEngine
