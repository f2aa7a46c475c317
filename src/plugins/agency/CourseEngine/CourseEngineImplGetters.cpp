// Synchronous getters, called on the client's thread. Those that only a snapshot makes worth
// asking answer empty until the first fragment is stored, and again once the connection breaks.
#include "CourseCodes.h"
#include "CourseEngineImpl.h"
#include "CourseEngineRequestRoad.h"
#include "CourseLogging.h"
#include "CourseUtilities.h"
#include "LessonStateRules.h"

#include <OrvCoreEngine/AvatarManager.h>
#include <OrvUtils/AsyncFuture.h>
#include <OrvUtils/OrvAsync.h>

#include <algorithm>

namespace OrvEngine {

namespace {

using LessonList = QVector<QSharedPointer<SnapshotLesson>>;

// A teacher sees the slave side of a joint lesson through its master lesson only.
bool isHiddenJointSlave(const SnapshotLesson& lesson)
{
    // Both tests must hold: a slave lesson in which the user has another role stays listed.
    return lesson.type == Type::JointSlave && lesson.identity == LessonRole::Teacher;
}

// Takes out, with a log line each, the lessons hide picks; the rest keep their order.
template <typename Hide>
void filterLessons(LessonList& lessons, Hide&& hide)
{
    // One pass however many are hidden: remove_if moves the kept lessons forward and erase cuts
    // off the tail. The predicate is asked once for each lesson, hence a single log line for each
    // hidden one.
    lessons.erase(std::remove_if(lessons.begin(), lessons.end(),
                                 [&](const QSharedPointer<SnapshotLesson>& lesson) {
                                     const bool hidden = hide(lesson);
                                     // A line for nearly every lesson a sync's follow-ups read.
                                     if (hidden)
                                         infoLine(lcRequests(), "Filter Lesson %llu",
                                                  qulonglong(lesson->lessonId));
                                     return hidden;
                                 }),
                  lessons.end());
}

} // namespace

// An empty map can mean that the day has no lessons or that no snapshot data is ready yet; the
// caller cannot tell the two apart from the result.
QMap<LessonRole, QVector<QSharedPointer<SnapshotLesson>>> CourseEngineImpl::getDateLessons(const QDate& date)
{
    if (!m_dataReady)
        return {};
    return m_store->getDateLessons(date);
}

// Does not wait for snapshot data, only for valid ids, so it answers from the stored rows even
// before the first fragment. Of three stored lessons, one being a joint slave the user teaches,
// two come back.
QVector<QSharedPointer<SnapshotLesson>> CourseEngineImpl::getLessonList(quint64 schoolId, quint64 courseId,
                                                                        bool withReleasedIfMaster)
{
    if (!RequestGate<>().ids(schoolId, courseId).open())
        return {};
    LessonList lessons =
        m_store->getLessonList(schoolId, courseId, withReleasedIfMaster, DataStore::getDatabase());
    filterLessons(lessons,
                  [](const QSharedPointer<SnapshotLesson>& lesson) { return isHiddenJointSlave(*lesson); });
    return lessons;
}

// The index of the lesson with the largest id, which is not always the largest index.
QFuture<int> CourseEngineImpl::getMaxLessonIndex(quint64 schoolId, quint64 courseId)
{
    // Completes with 0 for refused ids, for a course without lessons and for a request that brings
    // no lesson. A canceled request cancels this future as well, so a failed question is not
    // mistaken for an index of 0.
    const auto result = AsyncFuture::deferred<int>();
    if (!RequestGate<>().ids(schoolId, courseId).open()) {
        result.complete(0);
        return result.future();
    }
    const quint64 lastLessonId = m_store->getMaxSnapshotLessonId(schoolId, courseId);
    if (lastLessonId == 0) {
        result.complete(0);
        return result.future();
    }
    // Both callbacks hold a copy of the deferred, which keeps it alive after this function has
    // returned.
    AsyncFuture::observe(requestLessonInfo(schoolId, courseId, lastLessonId))
        .subscribe(
            [result](const QSharedPointer<LessonInfo>& lesson) {
                result.complete(lesson ? int(lesson->redidOrdex) : 0);
            },
            [result] { result.cancel(); });
    return result.future();
}

// Gives 0 both for a refused id and while the data is not ready, so 0 has to be read as unknown.
quint64 CourseEngineImpl::getSchoolId(quint64 courseId) const
{
    if (!RequestGate<>().ids(courseId).open())
        return 0;
    return m_dataReady ? m_store->getSchoolId(courseId) : 0;
}

QVector<QSharedPointer<SnapshotCourse>> CourseEngineImpl::getPublicCourses()
{
    return m_dataReady ? m_store->getPublicCourses() : QVector<QSharedPointer<SnapshotCourse>>();
}

// requestMasterAndSlaveClassList walks this list for its local merge, so a change in what it
// returns also changes which joint lessons are asked for.
QVector<QSharedPointer<SnapshotCourse>> CourseEngineImpl::getRecentCourses()
{
    return m_dataReady ? m_store->getRecentCourses() : QVector<QSharedPointer<SnapshotCourse>>();
}

QVector<QSharedPointer<SnapshotCourse>> CourseEngineImpl::getNoneGroupCourses()
{
    return m_dataReady ? m_store->getNoneGroupCourses() : QVector<QSharedPointer<SnapshotCourse>>();
}

// Filters its own copy of the list, so the lessons left out here remain in the store. The joint
// lesson requests rely on this same filtering.
QVector<QSharedPointer<SnapshotLesson>> CourseEngineImpl::getCourseRecentLessons(quint64 schoolId,
                                                                                 quint64 courseId) const
{
    if (!m_dataReady)
        return {};
    if (!RequestGate<>().ids(schoolId, courseId).open())
        return {};
    LessonList lessons = m_store->getCourseRecentLessons(schoolId, courseId);
    // The snapshot may still list as under way a lesson whose time is over.
    filterLessons(lessons, [this](const QSharedPointer<SnapshotLesson>& lesson) {
        // The state is asked of the rules at each call, so two calls around a lesson's end can
        // differ without any change in the store.
        return m_lessonStateRules->getLessonState(lesson) == LessonState::Ended ||
               isHiddenJointSlave(*lesson);
    });
    qCInfo(lcRequests) << "course recent lessons" << lessons.size() << schoolId << courseId
                       << CourseUtilities::idStrOfLessons(lessons);
    return lessons;
}

int CourseEngineImpl::unfinishedLessonCount(quint64 courseId)
{
    return m_dataReady ? m_store->unfinishedLessonCount(courseId) : 0;
}

// Not tied to the snapshot: it answers from the details the store has at the time.
QVector<QSharedPointer<CourseInfo>> CourseEngineImpl::getCourseInfos(QVector<quint64> courseIds)
{
    return m_store->getCourseInfos(courseIds);
}

// The school id takes no part: courseware is kept by course.
QSharedPointer<orv_async::SharedPromise<std::tuple<bool, QString>>>
CourseEngineImpl::getCourseware(quint64, quint64 courseId)
{
    return m_store->getCourseware(courseId);
}

QString CourseEngineImpl::getCourseName(quint64 courseId)
{
    return m_dataReady ? m_store->getCourseName(courseId) : QString();
}

// Works before the snapshot data is ready too. The result can be null, and callers such as
// getCoursePicture test for it.
QSharedPointer<SnapshotCourse> CourseEngineImpl::getSnapshotCourse(quint64 courseId)
{
    return m_store->getSnapshotCourse(courseId, DataStore::getDatabase());
}

QSharedPointer<SnapshotLesson> CourseEngineImpl::getSnapshotLesson(quint64 lessonId)
{
    return m_store->getSnapshotLesson(lessonId, DataStore::getDatabase());
}

// Returns the picture the avatar manager has to give now, without waiting for the details
// requested on the way. A course without a row causes no request and is shown without the public
// look.
QPixmap CourseEngineImpl::getCoursePicture(quint64 courseId)
{
    bool publicLook = false;
    if (const QSharedPointer<SnapshotCourse> course = getSnapshotCourse(courseId)) {
        // The picture's address comes with the course's details: fetched when they are missing.
        qCInfo(lcRequests) << " GetCourseInfoRequest request ";
        requestCourseInfo(course->schoolId, courseId, false);
        // Trial courses share the look of public ones.
        publicLook = course->type == Type::Public || course->type == Type::Trial;
    }
    return AvatarManager::instance()->getClusterAvatar(ClusterID(courseId, CourseCluster), publicLook);
}

QVector<QSharedPointer<SnapshotCourse>> CourseEngineImpl::getAllCourses()
{
    return m_dataReady ? m_store->getAllCourses() : QVector<QSharedPointer<SnapshotCourse>>();
}

QVector<QSharedPointer<SnapshotCourse>> CourseEngineImpl::getAllCoursesbyType(ushort type)
{
    return m_dataReady ? m_store->getAllCoursesbyType(int(type)) : QVector<QSharedPointer<SnapshotCourse>>();
}

// Without a store the result is a null image and failed keeps the value the caller gave it.
QImage CourseEngineImpl::getLessonImage(quint64 schoolId, quint64 lessonId, bool* failed, bool big)
{
    return m_store ? m_store->getLessonImage(schoolId, lessonId, failed, big) : QImage();
}

// Builds the row from the details and the stored row, if there is one, puts it into the store and
// returns that same row. Null details change nothing and give null.
QSharedPointer<SnapshotLesson> CourseEngineImpl::addSnapshotLesson(quint64 schoolId, quint64 courseId,
                                                                   QSharedPointer<LessonInfo> info)
{
    if (!info) {
        qCWarning(lcRequests) << "no lesson to add to the snapshot" << schoolId << courseId;
        return {};
    }
    const QSharedPointer<SnapshotLesson> lesson = toSnapshotLesson(
        m_store->getSnapshotLesson(info->lessonId, DataStore::getDatabase()), schoolId, courseId, *info);
    m_store->putSnapshotLesson(schoolId, courseId, lesson->lessonId, lesson);
    return lesson;
}

// Only the id of the given row is used, so even an outdated row leads to the details the store has
// now.
QSharedPointer<LessonInfo> CourseEngineImpl::getLessonInfo(QSharedPointer<SnapshotLesson> lesson)
{
    if (!m_store || !lesson)
        return {};
    return m_store->getLessonInfo(lesson->lessonId, true);
}

QSet<quint64> CourseEngineImpl::getLessonIdsByDb(quint64 schoolId, quint64 courseId)
{
    return m_store->getLessonIdsByDb(schoolId, courseId);
}

QSharedPointer<LessonListenerMap> CourseEngineImpl::getLessonListeners(quint64 lessonId)
{
    return m_store ? m_store->getLessonListeners(lessonId) : QSharedPointer<LessonListenerMap>();
}

// The lesson id alone is the key; school and course are ignored. On false, identityNumbers is left
// as the caller passed it, so the result must be checked before the numbers are used.
bool CourseEngineImpl::getLessonIdentityNumber(quint64, quint64, quint64 lessonId,
                                               QMap<int, int>& identityNumbers)
{
    QReadLocker locker(&m_lessonIdentityNumbersLock);
    const auto it = m_lessonIdentityNumbers.constFind(lessonId);
    if (it == m_lessonIdentityNumbers.constEnd())
        return false;
    // Copied while the lock is still held: the iterator points into the shared map, and a writer
    // could invalidate it as soon as the lock is released.
    identityNumbers = std::get<2>(it.value());
    return true;
}

} // namespace OrvEngine
