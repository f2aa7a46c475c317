// Writes of courses: the whole details record, the facts the service pushes one at a time, and
// the names fetched in batch.

#include "CourseCodes.h"
#include "CourseLogging.h"
#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvSqlCipherCppEngine/Database.h>

#include <QDateTime>
#include <QDebug>

namespace OrvEngine {

using DataStoreSql::u64;
using DataStoreSql::whereCourse;

namespace {

SqlColumnValues standingValues(const MessageProcessor::CourseUser_s& user)
{
    return {{QStringLiteral("IdentityTimeTag"), u64(user.IdentityTimeTag)},
            {QStringLiteral("AutoPayIdentity"), int(user.AutoPayIdentity)},
            {QStringLiteral("Released"), int(user.Released)},
            {QStringLiteral("IsMaster"), int(user.IsMaster)}};
}

} // namespace

void DataStore::dropCourseLessonEntries(quint64 schoolId, quint64 courseId,
                                        const QVector<QSharedPointer<SnapshotLesson>>& listed,
                                        const std::shared_ptr<SQLite::Database>& db)
{
    const QList<QVariant> rows = selectFieldFromTable(
        QStringLiteral("ClassID"), QStringLiteral("SnapshotClass"), whereCourse(schoolId, courseId), db);
    for (const QVariant& row : rows)
        dropCacheEntry(m_snapshotLessonCache, row.toULongLong(), db);
    // Also when the select failed, the listed ones at least go.
    for (const QSharedPointer<SnapshotLesson>& lesson : listed)
        dropCacheEntry(m_snapshotLessonCache, lesson->lessonId, db);
}

void DataStore::announceLessonsRemoved(quint64 schoolId, quint64 courseId,
                                       const QVector<QSharedPointer<SnapshotLesson>>& lessons,
                                       const std::shared_ptr<SQLite::Database>& db)
{
    for (const QSharedPointer<SnapshotLesson>& lesson : lessons) {
        notifyChange(PendingChange::lessonsOfDate(localDate(lesson->startTime)), db);
        notifyChange(PendingChange::lesson(ChangeKind::RemoveLesson, schoolId, courseId, lesson->lessonId),
                     db);
    }
}

bool DataStore::setCourseInfo(quint64 schoolId, quint64 courseId,
                              const MessageProcessor::CourseInfo_s& course,
                              std::shared_ptr<SQLite::Database> db)
{
    return writeCourseInfo(schoolId, courseId, course, db) != WriteResult::Failed;
}

DataStore::WriteResult DataStore::writeCourseInfo(quint64 schoolId, quint64 courseId,
                                                  const MessageProcessor::CourseInfo_s& course,
                                                  const std::shared_ptr<SQLite::Database>& db)
{
    const QSharedPointer<CourseInfo> stored = getCourseInfo(courseId, false);
    if (stored && !(course.TimeTag > stored->timeTag))
        return WriteResult::Stale;
    const QString name = QString::fromStdString(course.CourseName);

    const QSharedPointer<SnapshotCourse> snap = getSnapshotCourse(courseId, getDatabase());
    const bool nameChanged = snap && snap->courseName != name;
    // The snapshot row and the details go in together: a snapshot that announces details the
    // file never took would leave the cached record answering for them.
    RecordWrite write(*this, db);
    const std::shared_ptr<SQLite::Database>& recordDb = write.db();
    if (!write.began())
        return WriteResult::Failed;
    if (snap && (snap->status != int(course.Status) || snap->type != course.Type || nameChanged)) {
        const bool ok = updateValueToTable(QStringLiteral("SnapshotCourse"),
                                           {{QStringLiteral("InfoTimeTag"), u64(course.TimeTag)},
                                            {QStringLiteral("CourseName"), name},
                                            {QStringLiteral("Status"), int(course.Status)},
                                            {QStringLiteral("Type"), int(course.Type)}},
                                           whereCourse(schoolId, courseId), recordDb);
        if (!ok)
            return WriteResult::Failed;
        notifyChange(PendingChange::course(ChangeKind::SnapshotCourseChanged, schoolId, courseId), recordDb);
    }

    const bool ok = insertOrReplaceToTable(
        QStringLiteral("CourseInfo"),
        {{QStringLiteral("SID"), u64(course.SID)},
         {QStringLiteral("CourseID"), u64(course.CourseID)},
         {QStringLiteral("TimeTag"), u64(course.TimeTag)},
         {QStringLiteral("MasterUID"), u64(course.MasterUID)},
         {QStringLiteral("Status"), int(course.Status)},
         {QStringLiteral("Type"), int(course.Type)},
         {QStringLiteral("Attribute"), course.Attribute},
         {QStringLiteral("ExpiryTime"), course.ExpiryTime},
         {QStringLiteral("PublicStudentLimit"), course.PublicStudentLimit},
         {QStringLiteral("CourseName"), name},
         {QStringLiteral("AutoAppointTeacherUID"), u64(course.AutoAppointTeacherUID)},
         {QStringLiteral("AutoAppointTeacherName"), QString::fromStdString(course.AutoAppointTeacherName)},
         {QStringLiteral("PhotoURL"), QString::fromStdString(course.PhotoURL)},
         {QStringLiteral("Brief"), QString::fromStdString(course.Brief)},
         {QStringLiteral("Keywords"), QString::fromStdString(course.Keywords)},
         {QStringLiteral("Courseware"), QString::fromStdString(course.Courseware)},
         {QStringLiteral("CreateTime"), course.CreateTime}},
        recordDb);
    if (!ok)
        return WriteResult::Failed;

    // At once, also inside a transaction: the caller learns that the details are in.
    write.holdNow(PendingChange::course(ChangeKind::CourseInfoCompleted, schoolId, courseId));
    notifyChange(PendingChange::course(ChangeKind::CourseInfoChanged, schoolId, courseId), recordDb);
    notifyChange(PendingChange::course(ChangeKind::RequestCoursePixmap, schoolId, courseId), recordDb);
    if (nameChanged)
        notifyChange(PendingChange::courseName(schoolId, courseId, name), recordDb);
    // The next courseware read takes the new text from the row.
    dropCacheEntry(m_coursewareCache, courseId, recordDb);
    return write.finish() ? WriteResult::Written : WriteResult::Failed;
}

bool DataStore::setCourseStatus(quint64 schoolId, quint64 courseId, quint64 timeTag, uchar status)
{
    const auto db = getDatabase();
    const quint64 stored = selectULongLongFromTable(QStringLiteral("TimeTag"), QStringLiteral("CourseInfo"),
                                                    whereCourse(schoolId, courseId), db);
    if (!(timeTag > stored))
        return false;

    const bool deleted = status == Status::Deleted;
    // A deletion marks three tables; a refused one undoes the others, so no removal goes out for
    // a course the file still has.
    RecordWrite write(*this, db);
    const std::shared_ptr<SQLite::Database>& recordDb = write.db();
    if (!write.began() || (deleted && !setCourseDeleted(schoolId, courseId)))
        return false;
    const bool ok =
        updateValueToTable(QStringLiteral("CourseInfo"), {{QStringLiteral("Status"), int(status)}},
                           whereCourse(schoolId, courseId), recordDb);
    dropCacheEntry(m_courseInfoCache, courseId, recordDb);
    if (deleted && !ok)
        return false;
    // A deleted course was announced removed already.
    if (!deleted)
        notifyChange(PendingChange::course(ChangeKind::CourseInfoChanged, schoolId, courseId), recordDb);
    return write.finish() && ok;
}

bool DataStore::setCourseDeleted(quint64 schoolId, quint64 courseId)
{
    const auto db = getDatabase();
    const QVector<QSharedPointer<SnapshotLesson>> lessons = getLessonList(schoolId, courseId, true, db);
    // The lessons and the course go together: receivers drop what they show on either removal.
    RecordWrite write(*this, db);
    const std::shared_ptr<SQLite::Database>& recordDb = write.db();
    // Every row of the course, also those the list leaves out: the scheduler reads them too.
    if (!write.began() || !updateValueToTable(QStringLiteral("SnapshotClass"),
                                              {{QStringLiteral("Status"), int(Status::Deleted)}},
                                              whereCourse(schoolId, courseId), recordDb))
        return false;
    dropCourseLessonEntries(schoolId, courseId, lessons, recordDb);
    announceLessonsRemoved(schoolId, courseId, lessons, recordDb);
    if (!updateValueToTable(QStringLiteral("SnapshotCourse"),
                            {{QStringLiteral("Status"), int(Status::Deleted)}},
                            whereCourse(schoolId, courseId), recordDb))
        return false;
    dropCacheEntry(m_snapshotCourseCache, courseId, recordDb);
    notifyChange(PendingChange::course(ChangeKind::RemoveCourse, schoolId, courseId), recordDb);
    return write.finish();
}

bool DataStore::setCourseExpiredTime(quint64 schoolId, quint64 courseId, quint64 timeTag, QString name,
                                     qint64 expiryTime)
{
    qCInfo(lcStore) << "course" << courseId << "expired, name:" << name;
    const auto db = getDatabase();
    const QSharedPointer<SnapshotCourse> snap = getSnapshotCourse(courseId, db);
    if (!snap || !(timeTag > snap->infoTimeTag))
        return false;

    // Both rows or neither: the snapshot's flag and the details' time tell one expiry.
    RecordWrite write(*this, db);
    const std::shared_ptr<SQLite::Database>& recordDb = write.db();
    // Neither tag moves: the push carries single facts, not a details version.
    if (!write.began() ||
        !updateValueToTable(QStringLiteral("SnapshotCourse"), {{QStringLiteral("Expired"), 1}},
                            whereCourse(schoolId, courseId), recordDb))
        return false;
    dropCacheEntry(m_snapshotCourseCache, courseId, recordDb);
    notifyChange(PendingChange::course(ChangeKind::SnapshotCourseChanged, schoolId, courseId), recordDb);

    const QSharedPointer<CourseInfo> course = getCourseInfo(courseId, false);
    if (course && timeTag > course->timeTag) {
        if (!updateValueToTable(QStringLiteral("CourseInfo"), {{QStringLiteral("ExpiryTime"), expiryTime}},
                                whereCourse(schoolId, courseId), recordDb))
            return false;
        dropCacheEntry(m_courseInfoCache, courseId, recordDb);
        notifyChange(PendingChange::course(ChangeKind::CourseInfoChanged, schoolId, courseId), recordDb);
    }
    return write.finish();
}

bool DataStore::setCourseAutoPayIdentity(quint64 schoolId, quint64 courseId,
                                         const MessageProcessor::CourseUser_s& user,
                                         std::shared_ptr<SQLite::Database> db)
{
    return writeCourseAutoPayIdentity(schoolId, courseId, user, db) == WriteResult::Written;
}

DataStore::WriteResult DataStore::writeCourseAutoPayIdentity(quint64 schoolId, quint64 courseId,
                                                             const MessageProcessor::CourseUser_s& user,
                                                             const std::shared_ptr<SQLite::Database>& db)
{
    const QSharedPointer<SnapshotCourse> snap = getSnapshotCourse(courseId, db);
    if (snap && !(user.IdentityTimeTag > snap->identityTimeTag))
        return WriteResult::Stale;
    // A course without a snapshot row matches no row, which is no failure.
    if (!updateValueToTable(QStringLiteral("SnapshotCourse"), standingValues(user),
                            whereCourse(schoolId, courseId), db))
        return WriteResult::Failed;
    notifyChange(PendingChange::course(ChangeKind::SnapshotCourseChanged, schoolId, courseId), db);
    return WriteResult::Written;
}

bool DataStore::setCourseLessonsReleased(quint64 schoolId, quint64 courseId, bool isMaster)
{
    const auto db = getDatabase();
    const QVector<QSharedPointer<SnapshotLesson>> lessons = getLessonList(schoolId, courseId, false, db);
    if (lessons.isEmpty())
        return true;

    SqlConditions conditions = whereCourse(schoolId, courseId);
    conditions.push_back({QStringLiteral("Released"), QStringLiteral("="), 0});
    if (!updateValueToTable(QStringLiteral("SnapshotClass"), {{QStringLiteral("Released"), 1}}, conditions,
                            db))
        return false;

    dropCourseLessonEntries(schoolId, courseId, lessons, db);
    // A master keeps the lessons, now in another role; anyone else loses them.
    if (isMaster) {
        for (const QSharedPointer<SnapshotLesson>& lesson : lessons)
            notifyChange(
                PendingChange::lesson(ChangeKind::LessonRoleInvalid, schoolId, courseId, lesson->lessonId),
                db);
        notifyChange(PendingChange::course(ChangeKind::SnapshotCourseChanged, schoolId, courseId), db);
    } else {
        announceLessonsRemoved(schoolId, courseId, lessons, db);
        notifyChange(PendingChange::course(ChangeKind::RemoveCourse, schoolId, courseId), db);
    }
    return true;
}

bool DataStore::setCourseName(quint64 courseId, quint64 infoTimeTag, const QString& name,
                              std::shared_ptr<SQLite::Database> db)
{
    // A name fetched for another details version than the snapshot announces changes no row.
    const bool ok =
        updateValueToTable(QStringLiteral("SnapshotCourse"), {{QStringLiteral("CourseName"), name}},
                           {{QStringLiteral("CourseID"), QStringLiteral("="), u64(courseId)},
                            {QStringLiteral("InfoTimeTag"), QStringLiteral("="), u64(infoTimeTag)}},
                           db);
    dropCacheEntry(m_courseNameCache, courseId, db);
    dropCacheEntry(m_snapshotCourseCache, courseId, db);
    return ok;
}

bool DataStore::setCourseMaster(quint64 schoolId, quint64 courseId, quint64 timeTag, quint64 masterUid)
{
    const auto db = getDatabase();
    const quint64 stored = selectULongLongFromTable(QStringLiteral("TimeTag"), QStringLiteral("CourseInfo"),
                                                    whereCourse(schoolId, courseId), db);
    if (stored == 0 || !(timeTag > stored))
        return false;
    const bool ok =
        updateValueToTable(QStringLiteral("CourseInfo"), {{QStringLiteral("MasterUID"), u64(masterUid)}},
                           whereCourse(schoolId, courseId), db);
    dropCacheEntry(m_courseInfoCache, courseId, db);
    return ok;
}

bool DataStore::setCourseIdentity(quint64 schoolId, quint64 courseId,
                                  const MessageProcessor::CourseUser_s& user)
{
    const auto db = getDatabase();
    const quint64 stored =
        selectULongLongFromTable(QStringLiteral("IdentityTimeTag"), QStringLiteral("SnapshotCourse"),
                                 whereCourse(schoolId, courseId), db);
    if (!(user.IdentityTimeTag > stored))
        return true;
    const bool ok = updateValueToTable(QStringLiteral("SnapshotCourse"), standingValues(user),
                                       whereCourse(schoolId, courseId), db);
    if (ok) {
        dropCacheEntry(m_snapshotCourseCache, courseId, db);
        notifyChange(PendingChange::course(ChangeKind::SnapshotCourseChanged, schoolId, courseId), db);
    }
    return ok;
}

} // namespace OrvEngine
