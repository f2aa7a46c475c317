// Writes of the snapshot tables: the fragments of the snapshot synchronisation, whole rows the
// engine builds itself, the user's role in a lesson, and lessons leaving the snapshot.

#include "CourseCodes.h"
#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>

namespace OrvEngine {

using DataStoreSql::sqlId;
using DataStoreSql::u64;
using DataStoreSql::warnFailed;
using DataStoreSql::whereEquals;

namespace {

// Start times below this are no real lesson times.
constexpr qint64 kEarliestStartTime = 3000;

int flagBit(quint16 flags, int bit)
{
    return (flags >> bit) & 1;
}

// A fragment's group is stale when the service announces a version older than the stored one,
// which a later push may already have written; an equal version is written again.
bool olderThanStored(quint64 fragmentTag, const QVariant& storedTag)
{
    return fragmentTag < storedTag.toULongLong();
}

void warnWrongStartTime(const SnapshotLesson& lesson)
{
    if (lesson.startTime < kEarliestStartTime)
        qWarning() << "wrong snapshot saved" << lesson.lessonId << lesson.status;
}

} // namespace

bool DataStore::setSnapTime(quint64 snapTime, std::shared_ptr<SQLite::Database> db) const
{
    qInfo() << "save course timetag" << timeTagToString(snapTime);
    OrvSQLite::OrvSqlQuery query(std::move(db));
    query.prepare(QStringLiteral("UPDATE CourseSnaptime SET LastSnap=:snapTime;"));
    query.bindValue(QStringLiteral(":snapTime"), snapTime);
    if (!query.exec()) {
        warnFailed(query);
        return false;
    }
    return true;
}

bool DataStore::setSnapCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment,
                              std::shared_ptr<SQLite::Database> db)
{
    return writeSnapCourse(fragment, db) != WriteResult::Failed;
}

DataStore::WriteResult DataStore::writeSnapCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment,
                                                  const std::shared_ptr<SQLite::Database>& db)
{
    const quint64 schoolId = fragment.SID;
    const quint64 courseId = fragment.CourseID;
    bool details = fragment.Flags & FragmentFlag::CourseDetails;
    bool standing = fragment.Flags & FragmentFlag::CourseStanding;

    bool known = false;
    bool stale = false;
    {
        OrvSQLite::OrvSqlQuery query(db);
        selectRowFromTable(
            {QStringLiteral("CourseID"), QStringLiteral("InfoTimeTag"), QStringLiteral("IdentityTimeTag")},
            QStringLiteral("SnapshotCourse"), whereEquals(QStringLiteral("CourseID"), courseId), query);
        // Taken for a new course, a failed lookup would replace the whole row.
        if (!query.lastError().isEmpty())
            return WriteResult::Failed;
        known = query.hasRow();
        if (known && details && olderThanStored(fragment.InfoTimeTag, query.value(1))) {
            qInfo() << "stale snapshot course details skipped" << courseId;
            details = false;
            stale = true;
        }
        if (known && standing && olderThanStored(fragment.IdentityTimeTag, query.value(2))) {
            qInfo() << "stale snapshot course standing skipped" << courseId;
            standing = false;
            stale = true;
        }
    }

    SqlColumnValues values;
    if (details) {
        values.emplace_back(QStringLiteral("InfoTimeTag"), u64(fragment.InfoTimeTag));
        values.emplace_back(QStringLiteral("Type"), int(fragment.Type));
        values.emplace_back(QStringLiteral("Status"), int(fragment.Status));
        values.emplace_back(QStringLiteral("Expired"),
                            flagBit(fragment.Flags, FragmentFlag::CourseExpiredBit));
    }
    if (standing) {
        values.emplace_back(QStringLiteral("IdentityTimeTag"), u64(fragment.IdentityTimeTag));
        values.emplace_back(QStringLiteral("AutoPayIdentity"), int(fragment.AutoPayIdentity));
        values.emplace_back(QStringLiteral("IsMaster"),
                            flagBit(fragment.Flags, FragmentFlag::CourseMasterBit));
        values.emplace_back(QStringLiteral("Released"),
                            flagBit(fragment.Flags, FragmentFlag::CourseReleasedBit));
    }

    bool ok = false;
    if (!known) {
        values.emplace_back(QStringLiteral("SID"), u64(schoolId));
        values.emplace_back(QStringLiteral("CourseID"), u64(courseId));
        ok = insertOrReplaceToTable(QStringLiteral("SnapshotCourse"), values, db);
    } else if (values.empty()) {
        return stale ? WriteResult::Stale : WriteResult::Unchanged;
    } else {
        ok = updateValueToTable(QStringLiteral("SnapshotCourse"), values,
                                whereEquals(QStringLiteral("CourseID"), courseId), db);
    }
    if (!ok)
        return WriteResult::Failed;

    notifyChange(PendingChange::course(ChangeKind::SnapshotCourseChanged, schoolId, courseId), db);
    if (details)
        notifyChange(PendingChange::course(ChangeKind::CourseInfoChanged, schoolId, courseId), db);
    return WriteResult::Written;
}

bool DataStore::setSnapLesson(quint64 schoolId, quint64 courseId,
                              const GetDataSnapshotNewResponse::ClassFragment& fragment,
                              std::shared_ptr<SQLite::Database> db)
{
    return writeSnapLesson(schoolId, courseId, fragment, db) != WriteResult::Failed;
}

DataStore::WriteResult DataStore::writeSnapLesson(quint64 schoolId, quint64 courseId,
                                                  const GetDataSnapshotNewResponse::ClassFragment& fragment,
                                                  const std::shared_ptr<SQLite::Database>& db)
{
    const quint64 lessonId = fragment.ClassID;
    bool details = fragment.Flags & FragmentFlag::LessonDetails;
    bool recording = fragment.Flags & FragmentFlag::LessonRecording;
    bool role = fragment.Flags & FragmentFlag::LessonRole;

    QList<QVariant> found;
    bool stale = false;
    {
        OrvSQLite::OrvSqlQuery query(db);
        selectRowFromTable({QStringLiteral("ClassID"), QStringLiteral("InfoTimeTag"),
                            QStringLiteral("VodTimeTag"), QStringLiteral("IdentityTimeTag")},
                           QStringLiteral("SnapshotClass"), whereEquals(QStringLiteral("ClassID"), lessonId),
                           query);
        if (!query.lastError().isEmpty())
            return WriteResult::Failed;
        if (query.hasRow()) {
            found.append(query.value(0));
            if (details && olderThanStored(fragment.InfoTimeTag, query.value(1))) {
                qInfo() << "stale snapshot lesson details skipped" << lessonId;
                details = false;
                stale = true;
            }
            if (recording && olderThanStored(fragment.VodTimeTag, query.value(2))) {
                qInfo() << "stale snapshot lesson recording skipped" << lessonId;
                recording = false;
                stale = true;
            }
            if (role && olderThanStored(fragment.IdentityTimeTag, query.value(3))) {
                qInfo() << "stale snapshot lesson role skipped" << lessonId;
                role = false;
                stale = true;
            }
        }
    }
    qInfo() << found.size() << found << lessonId;
    const bool known = !found.isEmpty();

    SqlColumnValues values;
    if (!known) {
        values.emplace_back(QStringLiteral("SID"), u64(schoolId));
        values.emplace_back(QStringLiteral("CourseID"), u64(courseId));
        values.emplace_back(QStringLiteral("ClassID"), u64(lessonId));
    }
    if (details) {
        values.emplace_back(QStringLiteral("InfoTimeTag"), u64(fragment.InfoTimeTag));
        values.emplace_back(QStringLiteral("Type"), int(fragment.Type));
        values.emplace_back(QStringLiteral("Status"), int(fragment.Status));
        values.emplace_back(QStringLiteral("PrelectResult"), int(fragment.PrelectResult));
        values.emplace_back(QStringLiteral("StartTime"), u64(quint64(fragment.StartTime)));
    }
    if (recording)
        values.emplace_back(QStringLiteral("VodTimeTag"), u64(fragment.VodTimeTag));
    if (role) {
        values.emplace_back(QStringLiteral("IdentityTimeTag"), u64(fragment.IdentityTimeTag));
        values.emplace_back(QStringLiteral("Identity"), int(fragment.Identity));
        values.emplace_back(QStringLiteral("Released"),
                            flagBit(fragment.Flags, FragmentFlag::LessonReleasedBit));
        values.emplace_back(kIdentityConfirmedColumn, 1);
    }

    if (!known) {
        const bool ok = insertOrReplaceToTable(QStringLiteral("SnapshotClass"), values, db);
        dropCacheEntry(m_snapshotLessonCache, lessonId, db);
        if (details || role) {
            // The engine fetches the new lesson's details when it hears of it, whatever the
            // insert did; a rollback of the fragment does not take this back.
            dropCacheEntry(m_lessonInfoCache, lessonId, db);
            notifyChangeNow(
                PendingChange::sceneCase(RefreshLessonInfo, schoolId, courseId, lessonId, QVariant(true)));
        }
        return ok ? WriteResult::Written : WriteResult::Failed;
    }

    // A fragment that brings nothing new for a known lesson is no failure: failing would roll the
    // snapshot back every time the service sends it again.
    if (values.empty()) {
        if (!stale)
            qInfo() << "nothing to update in SnapshotClass for" << lessonId << "flags" << fragment.Flags;
        return stale ? WriteResult::Stale : WriteResult::Unchanged;
    }
    if (!updateValueToTable(QStringLiteral("SnapshotClass"), values,
                            whereEquals(QStringLiteral("ClassID"), lessonId), db)) {
        return WriteResult::Failed;
    }
    dropCacheEntry(m_snapshotLessonCache, lessonId, db);
    if (details)
        dropCacheEntry(m_lessonInfoCache, lessonId, db);
    if (recording)
        dropCacheEntry(m_lessonVodCache, lessonId, db);
    if (role) {
        dropCacheEntry(m_lessonInfoCache, lessonId, db);
        // With the details gone the next read finds none and the engine fetches them again. The
        // delete runs on this thread's connection, which is the fragment's transaction.
        deleteValueFromTable(QStringLiteral("RedidOrfo"), whereEquals(QStringLiteral("ClassID"), lessonId));
        qInfo() << "Need ReUpdate LessonInfo" << lessonId;
    }
    return WriteResult::Written;
}

bool DataStore::removeAllSchoolInfo()
{
    const auto db = getDatabase();
    for (const char* table : {"SnapshotSchool", "SchoolInfo"}) {
        OrvSQLite::OrvSqlQuery query(db);
        if (!query.exec(QStringLiteral("DELETE FROM %1;").arg(QLatin1String(table)))) {
            warnFailed(query);
            return false;
        }
    }
    m_schoolInfoCache.clear();
    return true;
}

bool DataStore::setSnapSchool(quint64 schoolId, quint64 timeTag, std::shared_ptr<SQLite::Database> db)
{
    const bool ok = insertOrReplaceToTable(
        QStringLiteral("SnapshotSchool"),
        {{QStringLiteral("SID"), u64(schoolId)}, {QStringLiteral("TimeTag"), u64(timeTag)}}, db);
    dropCacheEntry(m_schoolInfoCache, schoolId, db);
    return ok;
}

bool DataStore::addSnapshotCourse(quint64 schoolId, quint64 courseId, QSharedPointer<SnapshotCourse> course,
                                  std::shared_ptr<SQLite::Database> db)
{
    if (!course) {
        qWarning() << "no snapshot course to save" << courseId;
        return false;
    }
    // Replaces the whole row; Expired is not written and so goes back to its default.
    const bool ok = insertOrReplaceToTable(QStringLiteral("SnapshotCourse"),
                                           {{QStringLiteral("SID"), u64(schoolId)},
                                            {QStringLiteral("CourseID"), u64(courseId)},
                                            {QStringLiteral("InfoTimeTag"), u64(course->infoTimeTag)},
                                            {QStringLiteral("Type"), int(course->type)},
                                            {QStringLiteral("Status"), course->status},
                                            {QStringLiteral("CourseName"), course->courseName},
                                            {QStringLiteral("IdentityTimeTag"), u64(course->identityTimeTag)},
                                            {QStringLiteral("AutoPayIdentity"), course->autoPayIdentity},
                                            {QStringLiteral("Released"), int(course->released)},
                                            {QStringLiteral("IsMaster"), int(course->isMaster)}},
                                           db);
    if (ok) {
        // A whole new row: its name and its details tag may both have moved.
        dropCacheEntry(m_courseNameCache, courseId, db);
        dropCacheEntry(m_courseInfoCache, courseId, db);
        notifyChange(PendingChange::course(ChangeKind::CourseAdded, schoolId, courseId), db);
    }
    return ok;
}

bool DataStore::writeSnapshotLessonRow(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                       const SnapshotLesson& lesson,
                                       const std::shared_ptr<SQLite::Database>& db) const
{
    return insertOrReplaceToTable(QStringLiteral("SnapshotClass"),
                                  {{QStringLiteral("SID"), u64(schoolId)},
                                   {QStringLiteral("CourseID"), u64(courseId)},
                                   {QStringLiteral("ClassID"), u64(lessonId)},
                                   {QStringLiteral("InfoTimeTag"), u64(lesson.infoTimeTag)},
                                   {QStringLiteral("Type"), int(lesson.type)},
                                   {QStringLiteral("Status"), lesson.status},
                                   {QStringLiteral("PrelectResult"), int(lesson.prelectResult)},
                                   {QStringLiteral("StartTime"), lesson.startTime},
                                   {QStringLiteral("VodTimeTag"), u64(lesson.vodTimeTag)},
                                   {QStringLiteral("IdentityTimeTag"), u64(lesson.identityTimeTag)},
                                   {QStringLiteral("Identity"), lesson.identity},
                                   {QStringLiteral("Released"), int(lesson.released)},
                                   {kIdentityConfirmedColumn, lesson.identifyConfirmed}},
                                  db);
}

bool DataStore::addSnapshotLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                  QSharedPointer<SnapshotLesson> lesson, std::shared_ptr<SQLite::Database> db)
{
    if (!lesson) {
        qWarning() << "no snapshot lesson to save" << lessonId;
        return false;
    }
    warnWrongStartTime(*lesson);
    // Read before the write. A caller that changed the cached record in place hands in this very
    // object, and then no change is seen.
    const QSharedPointer<SnapshotLesson> previous = getSnapshotLesson(lessonId, getDatabase());
    const bool ok = writeSnapshotLessonRow(schoolId, courseId, lessonId, *lesson, db);
    if (ok) {
        dropCacheEntry(m_snapshotLessonCache, lessonId, db);
        // The row's details tag may have moved: details cached under the old one may be outdated.
        dropCacheEntry(m_lessonInfoCache, lessonId, db);
        if (previous && previous->prelectResult < Progress::Ended && lesson->prelectResult >= Progress::Ended)
            notifyChange(PendingChange::lesson(ChangeKind::LessonEnd, schoolId, courseId, lessonId), db);
    }
    return ok;
}

bool DataStore::addSnapshotLessonNotSendSignal(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                               QSharedPointer<SnapshotLesson> lesson,
                                               std::shared_ptr<SQLite::Database> db)
{
    if (!lesson) {
        qWarning() << "no snapshot lesson to save" << lessonId;
        return false;
    }
    warnWrongStartTime(*lesson);
    const bool ok = writeSnapshotLessonRow(schoolId, courseId, lessonId, *lesson, db);
    // The SnapshotLesson cache agrees with the row already; the details cached for the lesson
    // may not, when the record's details tag moved.
    if (ok)
        dropCacheEntry(m_lessonInfoCache, lessonId, db);
    return ok;
}

std::tuple<bool, bool> DataStore::upsertRoleToSnapLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                                         QSharedPointer<LessonListener> me,
                                                         std::shared_ptr<SQLite::Database> db)
{
    if (!me) {
        qWarning() << "no member to save the role of" << lessonId;
        return std::make_tuple(false, false);
    }
    quint64 storedId = 0;
    quint64 storedIdentity = 0;
    quint64 storedConfirmed = 0;
    {
        OrvSQLite::OrvSqlQuery query(getDatabase());
        selectRowFromTable({QStringLiteral("ClassID"), QStringLiteral("Identity"), kIdentityConfirmedColumn},
                           QStringLiteral("SnapshotClass"), whereEquals(QStringLiteral("ClassID"), lessonId),
                           query);
        for (; query.hasRow(); query.getNextRow()) {
            storedId = query.value(0).toULongLong();
            storedIdentity = query.value(1).toULongLong();
            storedConfirmed = query.value(2).toULongLong();
        }
    }
    const bool recordExist = storedId != 0;

    SqlColumnValues values;
    if (!recordExist) {
        values.emplace_back(QStringLiteral("SID"), u64(schoolId));
        values.emplace_back(QStringLiteral("CourseID"), u64(courseId));
        values.emplace_back(QStringLiteral("ClassID"), u64(lessonId));
    }
    values.emplace_back(QStringLiteral("IdentityTimeTag"), u64(me->identityTimeTag));
    values.emplace_back(QStringLiteral("Identity"), int(me->role));
    values.emplace_back(QStringLiteral("Released"), int(me->released));
    values.emplace_back(kIdentityConfirmedColumn, 1);

    bool upsertResult = false;
    if (!recordExist) {
        upsertResult = insertOrReplaceToTable(QStringLiteral("SnapshotClass"), values, db);
        dropCacheEntry(m_snapshotLessonCache, lessonId, db);
    } else {
        upsertResult = updateValueToTable(QStringLiteral("SnapshotClass"), values,
                                          whereEquals(QStringLiteral("ClassID"), lessonId), db);
        if (upsertResult)
            dropCacheEntry(m_snapshotLessonCache, lessonId, db);
    }
    qInfo() << "from db cid:" << storedId << " identity:" << storedIdentity
            << " identityConfirmed:" << storedConfirmed << " list:" << formatColumnValues(values)
            << " recordExist" << recordExist << " upsertResult:" << upsertResult;
    return std::make_tuple(upsertResult, recordExist);
}

bool DataStore::removeLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                             std::shared_ptr<SQLite::Database> db)
{
    OrvSQLite::OrvSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM SnapshotClass WHERE ClassID=:lessonId;"));
    query.bindValue(QStringLiteral(":lessonId"), lessonId);
    if (!query.exec()) {
        warnFailed(query);
        return false;
    }
    // Drops no cache entry: the receivers still read the removed lesson's row to find its date.
    notifyChange(PendingChange::lesson(ChangeKind::RemoveLesson, schoolId, courseId, lessonId), db);
    return true;
}

bool DataStore::cancelCourseMaster(quint64 schoolId, quint64 courseId, std::shared_ptr<SQLite::Database> db)
{
    // The standing of a stale fragment was not written; its lessons stay.
    if (selectULongLongFromTable(QStringLiteral("IsMaster"), QStringLiteral("SnapshotCourse"),
                                 whereEquals(QStringLiteral("CourseID"), courseId), db) != 0) {
        qInfo() << "still master of the course, no lesson removed" << schoolId << courseId;
        return true;
    }

    struct LessonKey
    {
        quint64 schoolId;
        quint64 courseId;
        quint64 lessonId;
    };
    // Collected first: deleting rows of a select still being stepped on the same connection is
    // undefined.
    QVector<LessonKey> lessons;
    {
        OrvSQLite::OrvSqlQuery query(db);
        const QString sql =
            QStringLiteral("select SID,CourseID,ClassID,InfoTimeTag,Type,Status,PrelectResult,"
                           "StartTime,VodTimeTag,IdentityTimeTag,Identity,Released from "
                           "SnapshotClass where SID=%1 and CourseID=%2 and Status=1 and "
                           "(Identity=0 or Released=1);")
                .arg(sqlId(schoolId), sqlId(courseId));
        if (!query.exec(sql)) {
            warnFailed(query);
            return false;
        }
        for (; query.hasRow(); query.getNextRow()) {
            lessons.append(
                {query.value(0).toULongLong(), query.value(1).toULongLong(), query.value(2).toULongLong()});
        }
    }
    bool result = true;
    for (const LessonKey& lesson : qAsConst(lessons)) {
        // Every lesson is removed, also after a failure.
        const bool removed = removeLesson(lesson.schoolId, lesson.courseId, lesson.lessonId, db);
        result = result && removed;
    }
    return result;
}

} // namespace OrvEngine
