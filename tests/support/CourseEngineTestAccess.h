/*
 * Static helpers pass a test through to the state and methods of CourseEngineImpl and keep nothing
 * themselves; the engine pointer comes in with each call. Some run a lambda on the engine's thread
 * and block until it is done, so they must be called from another thread while the engine's event
 * loop is running, or they never return. Others take the engine's own lock around a read or write.
 * The rest act directly on the calling thread, without a lock of their own, and leave the timing
 * to the test.
 */
#pragma once

// What the engine's tests reach inside CourseEngineImpl, in one place.

#include <CourseEngineImpl.h>

#include "EventManagerTestAccess.h"
#include <eventmanager.h>

#include <QMap>
#include <QMetaObject>
#include <QMutexLocker>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWriteLocker>

struct CourseEngineTestAccess
{
    // Whether a snapshot's settle (the scheduler's reload, the schools' batch) is still to come;
    // read on the engine's thread, which owns the timer.
    static bool isSettling(OrvEngine::CourseEngineImpl* engine)
    {
        // The lambda may write to this local by reference because the blocking connection returns
        // only after the lambda has run. A timer that does not exist yet counts as not settling,
        // hence the null check ahead of isActive().
        bool settling = false;
        QMetaObject::invokeMethod(
            engine,
            [engine, &settling] { settling = engine->m_settleTimer && engine->m_settleTimer->isActive(); },
            Qt::BlockingQueuedConnection);
        return settling;
    }

    using CourseEngineImpl = OrvEngine::CourseEngineImpl;
    using SnapshotLesson = OrvEngine::SnapshotLesson;
    using SnapshotCourse = OrvEngine::SnapshotCourse;

    // The handlers the tests hand messages to (EngineTest::invokeHandler), named here once.
    static constexpr auto responseClassAddedInform = &CourseEngineImpl::responseClassAddedInform;
    // With auto each constant takes the handler's exact signature, so a changed parameter list
    // shows up where a test passes the arguments. This works only while a handler's name has no
    // overloads, since the address would then be ambiguous. Access is checked here, where the
    // member is named, and not where a test uses the pointer.
    static constexpr auto responseClassTimeChangedInform = &CourseEngineImpl::responseClassTimeChangedInform;
    static constexpr auto responseClassVODChangedInform = &CourseEngineImpl::responseClassVODChangedInform;
    static constexpr auto responseCourseAutoBuyNotice = &CourseEngineImpl::responseCourseAutoBuyNotice;
    static constexpr auto responseCourseBuyUnsubscribeNotice =
        &CourseEngineImpl::responseCourseBuyUnsubscribeNotice;
    static constexpr auto responseCourseExpiredInform = &CourseEngineImpl::responseCourseExpiredInform;
    static constexpr auto responseCourseInfoModified = &CourseEngineImpl::responseCourseInfoModified;
    static constexpr auto responseCourseStatusChanged = &CourseEngineImpl::responseCourseStatusChanged;
    static constexpr auto responseCourseUserChangedNotify =
        &CourseEngineImpl::responseCourseUserChangedNotify;
    static constexpr auto responseGetBatchCourseInfo = &CourseEngineImpl::responseGetBatchCourseInfo;
    static constexpr auto responseGetBatchRedidOrfo = &CourseEngineImpl::responseGetBatchRedidOrfo;
    static constexpr auto responseGetClassVODList = &CourseEngineImpl::responseGetClassVODList;
    static constexpr auto responseGetCourseClassList = &CourseEngineImpl::responseGetCourseClassList;
    static constexpr auto responseGetCourseRelativeInfo = &CourseEngineImpl::responseGetCourseRelativeInfo;
    static constexpr auto responseGetRedidOrfo = &CourseEngineImpl::responseGetRedidOrfo;
    static constexpr auto responseModifyClassStatusInform =
        &CourseEngineImpl::responseModifyClassStatusInform;
    static constexpr auto responsePrivateClasswareModifyInform =
        &CourseEngineImpl::responsePrivateClasswareModifyInform;
    static constexpr auto responsePublicClasswareModifyInform =
        &CourseEngineImpl::responsePublicClasswareModifyInform;
    static constexpr auto responseRedidOrfoModified = &CourseEngineImpl::responseRedidOrfoModified;

    // The lessons the scheduler holds events for, as "lessonId@start" in id order.
    static QStringList scheduledLessons(CourseEngineImpl* engine)
    {
        OrvEngine::EventManager* scheduler = engine->eventManager();
        // The ids and start times are copied out inside the callback, so no event is touched once
        // readEvents has returned.
        const QMap<quint64, qint64> starts =
            EventManagerTestAccess::readEvents(scheduler, [](const auto& events) {
                QMap<quint64, qint64> byLesson;
                // The map holds one entry for each lesson: if two events share a lesson, the start
                // time of the one visited last stays.
                for (const OrvEngine::LessonEvent& event : events)
                    byLesson.insert(event.lesson->lessonId, event.lesson->startTime);
                return byLesson;
            });
        QStringList lessons;
        // QMap iterates by numeric key, so lesson 9 comes before lesson 10, which a sort of the
        // finished strings would reverse. Lesson 42 starting at 1000 gives "42@1000", and no
        // events give an empty list.
        for (auto it = starts.cbegin(); it != starts.cend(); ++it)
            lessons.append(QStringLiteral("%1@%2").arg(it.key()).arg(it.value()));
        return lessons;
    }

    static bool isTrialLesson(CourseEngineImpl* engine, quint64 lessonId)
    {
        return engine->isTrialLesson(lessonId);
    }
    // This check and the two course master checks below run on the calling thread and return the
    // engine's own verdict, so a test can set a stored lesson or course against a hand-made
    // received record without sending a message.
    static std::optional<OrvEngine::TeacherChangedInfo>
    lessonTeacherChange(CourseEngineImpl* engine, const QSharedPointer<SnapshotLesson>& lesson,
                        const GetCourseRelativeInfoResponse::ClassRelativeInfo_s& received)
    {
        return engine->lessonTeacherChange(lesson, received);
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

    // Only the flag changes: nothing is loaded, and the snapshot flag below stays as it was, so a
    // test that needs both must set both.
    static void setDataReady(CourseEngineImpl* engine, bool ready) { engine->m_dataReady = ready; }
    static void setSnapshotCompleted(CourseEngineImpl* engine, bool done)
    {
        engine->m_courseSnapshotCompleted = done;
    }
    static void setClassroomCount(CourseEngineImpl* engine, quint64 lessonId, uint in, uint total)
    {
        // The count table is guarded by a read-write lock that the engine holds by pointer, so it
        // is passed without an address-of. Writing needs the exclusive side, as insert may reshape
        // the table.
        QWriteLocker locker(engine->m_memberInClassroomLock);
        // An earlier pair for the same lesson is replaced, not added to: 3 and 10 for lesson 42
        // are stored as (3, 10) whatever stood there before.
        engine->m_memberInClassroom.insert(lessonId, qMakePair(in, total));
    }
    static QVector<QTimer*> timers(CourseEngineImpl* engine)
    {
        // The second entry is the address of a member of the engine, so the pointers are for
        // looking and must not be deleted or kept beyond the engine's life.
        return {engine->m_batchSchoolInfoTimer, &engine->m_classroomBatchTimer};
    }

    static bool hasPendingCourse(CourseEngineImpl* engine, quint64 courseId)
    {
        // Only the presence of the id is looked up, with no lock taken here, so ask when the
        // engine is not changing the table at that moment.
        return engine->m_courseRequests.contains(courseId);
    }
    static bool hasPendingSchool(CourseEngineImpl* engine, quint64 schoolId)
    {
        return engine->m_schoolRequests.contains(schoolId);
    }
    // The batch request of the timer for these courses, on the engine's thread.
    static int requestBatchSchoolInfoOf(CourseEngineImpl* engine,
                                        const QVector<QSharedPointer<SnapshotCourse>>& courses)
    {
        int result = 0;
        // Capturing by reference holds for both the courses and the result, since the caller's
        // frame waits here until the lambda has finished.
        QMetaObject::invokeMethod(
            engine, [&] { result = engine->requestBatchSchoolInfoOf(courses); },
            Qt::BlockingQueuedConnection);
        return result;
    }

    // The classroom counts: the batch ticks only when the test says so.
    static void stopClassroomBatchTimer(CourseEngineImpl* engine)
    {
        // Queued after the engine's own start of the timer, so it stays stopped.
        QMetaObject::invokeMethod(
            engine, [engine] { engine->m_classroomBatchTimer.stop(); }, Qt::BlockingQueuedConnection);
    }
    static void enqueueClassroomCountRequest(CourseEngineImpl* engine, quint64 schoolId, quint64 courseId,
                                             quint64 lessonId)
    {
        // When this returns the enqueue call itself has finished on the engine's thread, so a test
        // can look at the batch next without polling for it.
        QMetaObject::invokeMethod(
            engine, [=] { engine->enqueueClassroomCountRequest(schoolId, courseId, lessonId); },
            Qt::BlockingQueuedConnection);
    }
    // Returns once the delay pool's worker has run every task committed to it before the call:
    // the classroom count requests asked for until then have been sent.
    static void drainDelayPool(CourseEngineImpl* engine)
    {
        // The empty task is only a marker, and waiting on its future blocks the caller. Calling
        // this from a task on the pool's own worker would therefore wait for itself.
        engine->m_delayPool->commit(0, [] {}).wait();
    }
    // The lesson ids of the batch, in order, and those marked sent.
    static QVector<quint64> classroomBatch(CourseEngineImpl* engine, bool sentOnly)
    {
        QMutexLocker locker(&engine->m_classroomBatchLock);
        QVector<quint64> lessons;
        for (const auto& entry : qAsConst(engine->m_classroomBatch)) {
            // With sentOnly false each entry passes; with true only the marked ones do. For lesson
            // 5 sent and lesson 6 not yet sent, the results are 5, 6 and just 5.
            if (entry.sent || !sentOnly)
                lessons.append(entry.lessonId);
        }
        return lessons;
    }
    // The count and attendance requests as the client or a reaction makes them, from this thread.
    static QFuture<void> requestGetUserNumberInClassroom(CourseEngineImpl* engine, quint64 schoolId,
                                                         quint64 courseId, quint64 lessonId)
    {
        return engine->requestGetUserNumberInClassroom(schoolId, courseId, lessonId);
    }
    static QFuture<void> requestClassTimeStatistics(CourseEngineImpl* engine, quint64 schoolId,
                                                    quint64 courseId, quint64 lessonId)
    {
        return engine->requestClassTimeStatistics(schoolId, courseId, lessonId);
    }
    static bool isClassroomCountInFlight(CourseEngineImpl* engine, quint64 lessonId)
    {
        // The table of requests in flight shares the lock of the classroom counts; the shared side
        // is enough for a lookup.
        QReadLocker locker(engine->m_memberInClassroomLock);
        return engine->m_classroomRequests.contains(lessonId);
    }

    // Lessons in any of the lesson-details tables.
    static int lessonsWaiting(CourseEngineImpl* e)
    {
        // One lock covers both tables for the whole sum, so a lesson cannot move between them
        // halfway through the count.
        QMutexLocker locker(&e->m_lessonBatchLock);
        int pending = 0;
        for (const auto& courses : qAsConst(e->m_pendingLessonRequests)) {
            // The pending table is nested two levels deep, with the lessons in the innermost
            // containers. Two courses with 3 and 1 lessons pending, plus 2 waiting deferreds, give
            // 6. A lesson present in both tables is counted twice, so compare with 0 to learn that
            // nothing waits.
            for (const auto& lessons : courses)
                pending += lessons.size();
        }
        return pending + e->m_waitingLessonDeferreds.size();
    }
    static int deferredCount(CourseEngineImpl* e)
    {
        QMutexLocker locker(&e->m_lessonBatchLock);
        return e->m_waitingLessonDeferreds.size();
    }
    // This lookup and the next two go to three separate tables, so a lesson may be filed for its
    // details and still be absent for its recording or its members.
    static bool lessonFiled(CourseEngineImpl* e, quint64 lessonId)
    {
        return e->m_lessonRequests.contains(lessonId);
    }
    static bool recordingFiled(CourseEngineImpl* e, quint64 lessonId)
    {
        return e->m_lessonVodRequests.contains(lessonId);
    }
    static bool membersFiled(CourseEngineImpl* e, quint64 lessonId)
    {
        return e->m_lessonUserListRequests.contains(lessonId);
    }
    static bool countsAskedFor(CourseEngineImpl* e, quint64 courseId)
    {
        QMutexLocker locker(&e->m_identityNumberRequestsLock);
        return e->m_identityNumberRequests.contains(courseId);
    }

    // The batches as the snapshot's follow-ups send them, with the part callback of the lessons.
    static QFuture<void> lessonDetails(CourseEngineImpl* e, const CourseEngineImpl::LessonMap& lessons,
                                       const CourseEngineImpl::LessonPartCallback& onPart)
    {
        return e->requestBatchLessonInfoImpl(lessons, onPart);
    }
    static QFuture<void> courseLessonDetails(CourseEngineImpl* e,
                                             const QMap<quint64, QVector<quint64>>& courses)
    {
        // The null argument stands for the part callback: this path reports through the returned
        // future alone.
        return e->requestBatchLessonInfoCourseImpl(courses, nullptr);
    }

    // The snapshot's follow-ups: the gap a kind names ("names", "lessons", "courses", else the
    // recordings), the joint lists and a course's lessons.
    static QFuture<void> gap(CourseEngineImpl* e, const QString& kind)
    {
        if (kind == "names")
            return e->requestSnapshotCourseName();
        if (kind == "lessons")
            return e->requestNeededRedidOrfo();
        if (kind == "courses")
            return e->requestNullCourseInfo();
        // Any other kind ends here, a misspelt one included, so a typo in a test asks for the
        // recordings instead of failing.
        return e->requestNullVodInfo();
    }
    static QFuture<void> jointLessons(CourseEngineImpl* e, const CourseEngineImpl::LessonTripleSet& masters,
                                      const CourseEngineImpl::LessonTripleSet& slaves)
    {
        QFuture<void> result;
        // The listeners belong to the engine's thread.
        QMetaObject::invokeMethod(
            e, [&] { result = e->requestMasterAndSlaveClassList(masters, slaves, false); },
            Qt::BlockingQueuedConnection);
        return result;
    }
    static std::size_t jointListeners(CourseEngineImpl* e)
    {
        std::size_t count = 0;
        QMetaObject::invokeMethod(
            e, [&] { count = e->m_slaveClassListListeners.size() + e->m_masterClassListeners.size(); },
            Qt::BlockingQueuedConnection);
        return count;
    }
    static QFuture<void> courseLessons(CourseEngineImpl* e, quint64 schoolId, quint64 courseId)
    {
        return e->requestGetCourseClassList(schoolId, courseId);
    }
    // The replies still waiting for an answer or not yet deleted.
    static int liveReplies(CourseEngineImpl* e)
    {
        QMutexLocker locker(&e->m_repliesLock);
        return e->m_replies.size();
    }
};
