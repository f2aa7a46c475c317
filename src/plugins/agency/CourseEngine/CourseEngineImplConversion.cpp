// The service's records turned into the client's, and the comparisons of stored state with a
// fresh answer.

#include "CourseEngineImpl.h"
#include "LessonStateRules.h"

namespace OrvEngine {

namespace {

// The user setting that holds the lesson's automatic seating.
constexpr quint64 kStudentSetting = 2;

// The part of a lesson's snapshot row that its details give.
void takeDetails(SnapshotLesson& lesson, const ServerProxy::RedidOrfo& details)
{
    lesson.infoTimeTag = details.getTimeTag();
    lesson.type = details.getTypeValue();
    lesson.status = details.getStatus();
    lesson.prelectResult = details.getPrelectResult();
    lesson.startTime = qint64(details.getStartTime());
}

// A copy: the stored record is shared with other readers, some on other threads without a lock.
QSharedPointer<SnapshotLesson> copyOrNew(const QSharedPointer<SnapshotLesson>& stored)
{
    return stored ? QSharedPointer<SnapshotLesson>::create(*stored)
                  : QSharedPointer<SnapshotLesson>::create();
}

} // namespace

SchoolInfo CourseEngineImpl::toSchoolInfo(const MessageProcessor::SchoolInfo_s& school)
{
    SchoolInfo info;
    info.schoolId = school.SID;
    info.timeTag = school.TimeTag;
    info.status = school.Status;
    info.type = school.Type;
    info.authentication = school.Authentication;
    info.attribute = school.Attribute;
    info.ownerUserName = QString::fromStdString(school.OwnerUserName);
    info.ownerTrueName = QString::fromStdString(school.OwnerTrueName);
    info.ownerIDCard = QString::fromStdString(school.OwnerIDCard);
    info.ownerMobile = QString::fromStdString(school.OwnerMobile);
    info.name = QString::fromStdString(school.Name);
    info.photoUrl = QString::fromStdString(school.PhotoURL);
    info.notice = QString::fromStdString(school.Notice);
    info.brief = QString::fromStdString(school.Brief);
    info.keywords = QString::fromStdString(school.Keywords);
    // Unsigned on the wire: widened without sign extension.
    info.createTime = qint64(school.CreateTime);
    info.hours = school.Hours;
    return info;
}

CourseInfo CourseEngineImpl::toCourseInfo(const MessageProcessor::CourseInfo_s& course)
{
    CourseInfo info;
    info.schoolId = course.SID;
    info.courseId = course.CourseID;
    info.timeTag = course.TimeTag;
    info.masterUid = course.MasterUID;
    info.status = course.Status;
    info.type = course.Type;
    info.attribute = course.Attribute;
    info.expiryTime = qint64(course.ExpiryTime);
    info.courseName = QString::fromStdString(course.CourseName);
    info.brief = QString::fromStdString(course.Brief);
    const QByteArray courseware(course.Courseware.data(), int(course.Courseware.size()));
    info.courseware = QString::fromUtf8(courseware);
    info.coursewareAttr = DataStore::parseCourseAttr(courseware);
    DataStore::readCoursewarePictures(courseware, QString::fromStdString(course.PhotoURL), info);
    info.createTime = qint64(course.CreateTime);
    return info;
}

LessonInfo CourseEngineImpl::toLessonInfo(const ServerProxy::RedidOrfo& lesson)
{
    LessonInfo info;
    info.lessonId = lesson.getCID();
    info.timeTag = lesson.getTimeTag();
    // The service's names may carry emoji presentation selectors, which the client cannot show.
    info.className = QString::fromStdString(lesson.getClassName()).remove(QChar(0xFE0F));
    info.teacherUid = lesson.getTeacherUID();
    info.teacherName = QString::fromStdString(lesson.getTeacherName());
    info.notice = QString::fromStdString(lesson.getNotice());
    info.studyType = lesson.getStudyType();
    info.type = lesson.getTypeValue();
    info.status = lesson.getStatus();
    info.prelectResult = lesson.getPrelectResult();
    info.redidOrdex = lesson.getRedidOrdex();
    info.classAttribute = lesson.getClassAttribute().toInt();
    info.startTime = qint64(lesson.getStartTime());
    info.prelectTimeLength = qint64(lesson.getPrelectTimeLength());
    info.brief = QString::fromStdString(lesson.getBrief());
    info.studentAutoSet = lesson.isAutoSetSetting(kStudentSetting);
    // The service counts from 0; the largest count wraps to 0 as unsigned arithmetic does.
    info.maxSetNum = lesson.getMaxSettingCount(kStudentSetting) + 1u;
    return info;
}

LessonVod CourseEngineImpl::toLessonVod(const MessageProcessor::VOD_Info_s& vod)
{
    LessonVod info;
    info.timeTag = vod.TimeTag;
    info.activity = vod.Activity;
    info.upload = QString::fromStdString(vod.Upload);
    info.download = QString::fromStdString(vod.Download);
    return info;
}

QSharedPointer<SnapshotLesson> CourseEngineImpl::toSnapshotLesson(quint64 schoolId, quint64 courseId,
                                                                  quint64 lessonId,
                                                                  const ServerProxy::RedidOrfo& details,
                                                                  const MessageProcessor::ClassUser_s& role,
                                                                  quint64 vodTimeTag)
{
    auto lesson = QSharedPointer<SnapshotLesson>::create();
    lesson->schoolId = schoolId;
    lesson->courseId = courseId;
    lesson->lessonId = lessonId;
    takeDetails(*lesson, details);
    lesson->vodTimeTag = vodTimeTag;
    lesson->identityTimeTag = role.IdentityTimeTag;
    lesson->identity = role.Identity;
    lesson->released = role.Released != 0;
    // The service named the role itself: no member list is asked to confirm it.
    lesson->identifyConfirmed = 1;
    return lesson;
}

QSharedPointer<SnapshotLesson>
CourseEngineImpl::toSnapshotLesson(const QSharedPointer<SnapshotLesson>& stored, quint64 schoolId,
                                   quint64 courseId, const ServerProxy::RedidOrfo& details)
{
    QSharedPointer<SnapshotLesson> lesson = copyOrNew(stored);
    if (!stored) {
        lesson->schoolId = schoolId;
        lesson->courseId = courseId;
        lesson->lessonId = details.getCID();
    }
    takeDetails(*lesson, details);
    return lesson;
}

QSharedPointer<SnapshotLesson>
CourseEngineImpl::toSnapshotLesson(const QSharedPointer<SnapshotLesson>& stored, quint64 schoolId,
                                   quint64 courseId, const LessonInfo& details)
{
    QSharedPointer<SnapshotLesson> lesson = copyOrNew(stored);
    if (stored)
        lesson->infoTimeTag = details.timeTag;
    lesson->schoolId = schoolId;
    lesson->courseId = courseId;
    lesson->lessonId = details.lessonId;
    lesson->type = details.type;
    lesson->status = details.status;
    lesson->prelectResult = details.prelectResult;
    lesson->startTime = details.startTime;
    return lesson;
}

bool CourseEngineImpl::isTrialLesson(quint64 lessonId)
{
    return m_lessonStateRules->isTrialLesson(lessonId);
}

std::optional<TeacherChangedInfo> CourseEngineImpl::lessonTeacherChange(
    const QSharedPointer<SnapshotLesson>& lesson,
    const GetCourseRelativeInfoResponse::ClassRelativeInfo_s& received) const
{
    if (!lesson)
        return std::nullopt;
    const QSharedPointer<LessonInfo> stored = m_store->getLessonInfo(lesson->lessonId, true);
    if (!stored || stored->teacherUid == received.ClassInfo.getTeacherUID())
        return std::nullopt;
    TeacherChangedInfo changed;
    changed.schoolId = lesson->schoolId;
    changed.courseId = lesson->courseId;
    changed.lessonId = lesson->lessonId;
    changed.newTeacherUid = received.ClassInfo.getTeacherUID();
    changed.newTeacherName = QString::fromStdString(received.ClassInfo.getTeacherName());
    changed.oldTeacherUid = stored->teacherUid;
    changed.oldTeacherName = stored->teacherName;
    return changed;
}

bool CourseEngineImpl::isCourseMasterUidChanged(const QSharedPointer<SnapshotCourse>& course,
                                                const MessageProcessor::CourseInfo_s& received) const
{
    if (!course)
        return false;
    const QSharedPointer<CourseInfo> stored = m_store->getCourseInfo(course->courseId, true);
    return stored && stored->masterUid != received.MasterUID;
}

bool CourseEngineImpl::isCourseMasterFlagChanged(const QSharedPointer<SnapshotCourse>& course,
                                                 const MessageProcessor::CourseUser_s& received) const
{
    if (!course)
        return false;
    // While the course's details are not stored the flag is not compared.
    const QSharedPointer<CourseInfo> stored = m_store->getCourseInfo(course->courseId, true);
    return stored && course->isMaster != (received.IsMaster != 0);
}

} // namespace OrvEngine
