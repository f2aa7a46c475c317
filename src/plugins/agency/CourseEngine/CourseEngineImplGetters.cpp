// Synchronous getters, called on the client's thread. Until a getter is built it answers empty.
#include "CourseCodes.h"
#include "CourseEngineImpl.h"

#include <OrvUtils/OrvAsync.h>

#include <algorithm>

namespace OrvEngine {

QMap<LessonRole, QVector<QSharedPointer<SnapshotLesson>>> CourseEngineImpl::getDateLessons(const QDate& date)
{
    if (!m_dataReady)
        return {};
    return m_store->getDateLessons(date);
}

QVector<QSharedPointer<SnapshotLesson>> CourseEngineImpl::getLessonList(quint64 schoolId, quint64 courseId,
                                                                        bool withReleasedIfMaster)
{
    if (schoolId == 0 || courseId == 0) {
        qWarning() << "wrong id" << schoolId << courseId;
        return {};
    }
    QVector<QSharedPointer<SnapshotLesson>> lessons =
        m_store->getLessonList(schoolId, courseId, withReleasedIfMaster, DataStore::getDatabase());
    // A teacher sees the slave side of a joint lesson through its master lesson only.
    lessons.erase(std::remove_if(lessons.begin(), lessons.end(),
                                 [](const QSharedPointer<SnapshotLesson>& lesson) {
                                     const bool hidden = lesson->type == Type::JointSlave &&
                                                         lesson->identity == LessonRole::Teacher;
                                     if (hidden)
                                         qInfo() << "Filter Lesson" << lesson->lessonId;
                                     return hidden;
                                 }),
                  lessons.end());
    return lessons;
}

quint64 CourseEngineImpl::getSchoolId(quint64 courseId) const
{
    if (courseId == 0) {
        qWarning() << "wrong id" << courseId;
        return 0;
    }
    return m_dataReady ? m_store->getSchoolId(courseId) : 0;
}

QVector<QSharedPointer<SnapshotCourse>> CourseEngineImpl::getPublicCourses()
{
    return {};
}

QVector<QSharedPointer<SnapshotCourse>> CourseEngineImpl::getRecentCourses()
{
    return {};
}

QVector<QSharedPointer<SnapshotCourse>> CourseEngineImpl::getNoneGroupCourses()
{
    return {};
}

QVector<QSharedPointer<SnapshotLesson>> CourseEngineImpl::getCourseRecentLessons(quint64, quint64) const
{
    return {};
}

int CourseEngineImpl::unfinishedLessonCount(quint64)
{
    return 0;
}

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

QSharedPointer<SnapshotCourse> CourseEngineImpl::getSnapshotCourse(quint64 courseId)
{
    return m_store->getSnapshotCourse(courseId, DataStore::getDatabase());
}

QSharedPointer<SnapshotLesson> CourseEngineImpl::getSnapshotLesson(quint64 lessonId)
{
    return m_store->getSnapshotLesson(lessonId, DataStore::getDatabase());
}

QPixmap CourseEngineImpl::getCoursePicture(quint64)
{
    return {};
}

QVector<QSharedPointer<SnapshotCourse>> CourseEngineImpl::getAllCourses()
{
    return {};
}

QVector<QSharedPointer<SnapshotCourse>> CourseEngineImpl::getAllCoursesbyType(ushort)
{
    return {};
}

QImage CourseEngineImpl::getLessonImage(quint64 schoolId, quint64 lessonId, bool* failed, bool big)
{
    return m_store ? m_store->getLessonImage(schoolId, lessonId, failed, big) : QImage();
}

QSharedPointer<SnapshotLesson> CourseEngineImpl::addSnapshotLesson(quint64, quint64,
                                                                   QSharedPointer<LessonInfo>)
{
    return {};
}

QSharedPointer<LessonInfo> CourseEngineImpl::getLessonInfo(QSharedPointer<SnapshotLesson>)
{
    return {};
}

QSet<quint64> CourseEngineImpl::getLessonIdsByDb(quint64, quint64)
{
    return {};
}

QSharedPointer<LessonListenerMap> CourseEngineImpl::getLessonListeners(quint64)
{
    return {};
}

bool CourseEngineImpl::getLessonIdentityNumber(quint64, quint64, quint64 lessonId,
                                               QMap<int, int>& identityNumbers)
{
    QReadLocker locker(&m_lessonIdentityNumbersLock);
    const auto it = m_lessonIdentityNumbers.constFind(lessonId);
    if (it == m_lessonIdentityNumbers.constEnd())
        return false;
    identityNumbers = std::get<2>(it.value());
    return true;
}

} // namespace OrvEngine
