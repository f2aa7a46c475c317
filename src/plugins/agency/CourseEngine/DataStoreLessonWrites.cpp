// Writes of lessons: the whole details record with its side tables, and the single fields the
// service pushes.

#include "CourseCodes.h"
#include "CourseLogging.h"
#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>
#include <QVector>

namespace OrvEngine {

using DataStoreSql::isNewer;
using DataStoreSql::u64;
using DataStoreSql::warnFailed;
using DataStoreSql::whereLesson;

namespace {

// Two sorts of lesson writes meet here. A full details record replaces the details row and both
// side tables and, where they differ, moves the snapshot columns, all within one RecordWrite; a
// pushed field updates just its own columns. The tagged writes first compare the incoming time tag
// with a stored one and leave the tables alone when it is not newer. Once a table has changed, the
// cached entry is dropped or a change is notified, in that order after the write, so that
// receivers read the new rows. The batch helper below serves each insert that takes a list of
// entries.
const char* const kPrivateCoursewareSql =
    "INSERT OR REPLACE INTO `ClassPresetPrivateCoursewareList`(ClassID,UID,PresetPrivateCourseware) "
    "VALUES(?,?,?);";
// The details read joins this table on UserSetting = 2, so of the settings stored here just that
// one reaches a LessonInfo. The four placeholders are filled by position from the list built in
// replaceSideRows.
const char* const kSettingsSql =
    "INSERT OR REPLACE INTO `ClassSettingsList`(ClassID,UserSetting,StudentAutoSet,MaxSetNum) "
    "VALUES(?,?,?,?);";

// One statement run once per entry: rowOf gives the entry's values for the statement's
// placeholders, in order.
template <typename Entry, typename RowOf>
bool runBatch(const std::shared_ptr<SQLite::Database>& db, const char* sql, int columns,
              const std::vector<Entry>& entries, RowOf rowOf)
{
    // The batch wants one list per placeholder, not one per row, so the entries are turned on
    // their side. Two coursewares of lesson 7 for the users 11 and 12 become {7, 7}, {11, 12} and
    // the list of their two texts.
    QVector<QList<QVariant>> lists(columns);
    for (const Entry& entry : entries) {
        const QList<QVariant> values = rowOf(entry);
        // QList::value gives an invalid QVariant past the end, so a rowOf that returns too few
        // values still leaves the lists equally long and the rows aligned.
        for (int column = 0; column < columns; ++column)
            lists[column].append(values.value(column));
    }
    OrvSQLite::OrvSqlQuery query(db);
    query.prepare(QString::fromLatin1(sql));
    // Bound by position: the first list goes to the first placeholder, so the order of values in
    // rowOf must be that of the statement.
    for (const QList<QVariant>& list : qAsConst(lists))
        query.addBindValue(list);
    if (query.execBatch())
        return true;
    warnFailed(query);
    return false;
}

// The service's private coursewares of a lesson, whichever message brought them.
template <typename Entry>
bool writePrivateCourseware(const std::shared_ptr<SQLite::Database>& db, quint64 lessonId,
                            const std::vector<Entry>& entries)
{
    return runBatch(db, kPrivateCoursewareSql, 3, entries, [lessonId](const Entry& entry) {
        // Entry is the record's own type in one use and MessageProcessor::PrivateCourseware_s in
        // the other. The two need share no more than the members UID and PresetPrivateCourseware.
        return QList<QVariant>{u64(lessonId), u64(entry.UID),
                               QString::fromStdString(entry.PresetPrivateCourseware)};
    });
}

// A table name cannot be bound as a value, so it is pasted into the text; callers pass literals. A
// lesson without rows in the table is no failure, as a DELETE that matches nothing still succeeds.
bool deleteLessonRows(const std::shared_ptr<SQLite::Database>& db, const char* table, quint64 lessonId)
{
    OrvSQLite::OrvSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM `%1` WHERE ClassID=:ClassID;").arg(QLatin1String(table)));
    query.bindValue(QStringLiteral(":ClassID"), lessonId);
    if (query.exec())
        return true;
    warnFailed(query);
    return false;
}

// The lesson's side-table rows become exactly those of the record: a setting or a courseware the
// record no longer names would otherwise be read back for good.
bool replaceSideRows(const std::shared_ptr<SQLite::Database>& db, const ServerProxy::RedidOrfo& info)
{
    const quint64 lessonId = info.getCID();
    // The deletes must come before the inserts, or they would take the new rows with them. A
    // failure at any step stops the chain with the earlier steps done, which is why the caller
    // runs this inside its RecordWrite.
    if (!deleteLessonRows(db, "ClassPresetPrivateCoursewareList", lessonId) ||
        !deleteLessonRows(db, "ClassSettingsList", lessonId) ||
        !writePrivateCourseware(db, lessonId, info.getPrivateCourseware_vec()))
        return false;
    using Setting = ServerProxy::RedidOrfo::ClassUserSetting;
    return runBatch(db, kSettingsSql, 4, info.getClassUserSetting_vec(), [lessonId](const Setting& setting) {
        return QList<QVariant>{u64(lessonId), u64(setting.UserSetting), int(setting.StudentAutoSet),
                               setting.MaxSetNum};
    });
}

// The lesson id is taken from the record, while school and course come from the caller. The
// lessonId given to writeLessonInfo must therefore be the record's own, since the cache entry and
// the snapshot row are found by that one.
SqlColumnValues detailsValues(quint64 schoolId, quint64 courseId, const ServerProxy::RedidOrfo& info)
{
    return {{QStringLiteral("SID"), u64(schoolId)},
            {QStringLiteral("CourseID"), u64(courseId)},
            {QStringLiteral("ClassID"), u64(info.getCID())},
            {QStringLiteral("TimeTag"), u64(info.getTimeTag())},
            {QStringLiteral("Status"), int(info.getStatus())},
            {QStringLiteral("Type"), int(info.getTypeValue())},
            {QStringLiteral("RedidOrdex"), info.getRedidOrdex()},
            {QStringLiteral("ClassAttribute"), u64(info.getClassAttribute().toInt())},
            {QStringLiteral("PublicType"), int(info.getPublicType())},
            {QStringLiteral("PublicLimit"), int(info.getPublicLimit())},
            {QStringLiteral("StartTime"), info.getStartTime()},
            {QStringLiteral("StudyType"), int(info.getStudyType())},
            {QStringLiteral("PrelectTimeLength"), info.getPrelectTimeLength()},
            {QStringLiteral("PrelectResult"), int(info.getPrelectResult())},
            {QStringLiteral("TeacherUID"), u64(info.getTeacherUID())},
            {QStringLiteral("TeacherName"), QString::fromStdString(info.getTeacherName())},
            {QStringLiteral("ClassName"), QString::fromStdString(info.getClassName())},
            {QStringLiteral("PhotoURL"), QString::fromStdString(info.getPhotoURL())},
            {QStringLiteral("Notice"), QString::fromStdString(info.getNotice())},
            {QStringLiteral("Brief"), QString::fromStdString(info.getBrief())},
            {QStringLiteral("PresetPublicCourseware"), QString::fromStdString(info.getPublicCourseware())}};
}

} // namespace

bool DataStore::setLessonInfo(quint64 schoolId, quint64 courseId, quint64 lessonId,
                              const ServerProxy::RedidOrfo& info, std::shared_ptr<SQLite::Database> db)
{
    // A stale record counts as success here: true says that no write failed, not that the record
    // was stored. Callers that need the difference use writeLessonInfo.
    return writeLessonInfo(schoolId, courseId, lessonId, info, db) != WriteResult::Failed;
}

DataStore::WriteResult DataStore::writeLessonInfo(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                                  const ServerProxy::RedidOrfo& info,
                                                  const std::shared_ptr<SQLite::Database>& db)
{
    // Both read before anything is written: what changed is judged against them.
    const QSharedPointer<SnapshotLesson> snap = getSnapshotLesson(lessonId, getDatabase());
    // Read unchecked on purpose: a checked read would return null for details older than the
    // snapshot, and the lesson would then pass for a new one, with its old start time and day
    // unknown to the steps below.
    const QSharedPointer<LessonInfo> old = getLessonInfo(lessonId, false);
    // With stored tag 200, a record tagged 150 ends here as Stale. A lesson without stored details
    // takes a record of any tag.
    if (old && !isNewer(info.getTimeTag(), old->timeTag))
        return WriteResult::Stale;

    // The details row, its side rows and the snapshot columns they move go in together: a side
    // row refused after the row went in would leave the lesson without them, and a retry of the
    // record would then be stale.
    RecordWrite write(*this, db);
    const std::shared_ptr<SQLite::Database>& recordDb = write.db();
    // From here on the statements and notifications use recordDb, so that they belong to the
    // record's write. The early returns leave without calling finish().
    if (!write.began() ||
        !insertOrReplaceToTable(QStringLiteral("RedidOrfo"), detailsValues(schoolId, courseId, info),
                                recordDb) ||
        !replaceSideRows(recordDb, info))
        return WriteResult::Failed;
    // An earlier checked read may have cached the old details, or a null for a lesson that had
    // none. Either would hide the row just written.
    dropCacheEntry(m_lessonInfoCache, lessonId, recordDb);

    const qint64 startTime = qint64(info.getStartTime());
    if (snap) {
        // Just the four columns that the snapshot row shares with the details are compared. When
        // they already agree the row is left alone, its tag included.
        const bool inLine = snap->type == info.getTypeValue() && snap->status == info.getStatus() &&
                            snap->prelectResult == info.getPrelectResult() && snap->startTime == startTime;
        // Details older than the row's own group, as the snapshot or a push left it, leave it.
        if (!inLine && isNewer(info.getTimeTag(), snap->infoTimeTag)) {
            // The tag moves together with the columns it dates. If the row goes from 250 to 300
            // here, a status push tagged 280 is refused afterwards by setLessonStatus.
            if (!updateValueToTable(QStringLiteral("SnapshotClass"),
                                    {{QStringLiteral("InfoTimeTag"), u64(info.getTimeTag())},
                                     {QStringLiteral("Type"), int(info.getTypeValue())},
                                     {QStringLiteral("Status"), int(info.getStatus())},
                                     {QStringLiteral("PrelectResult"), int(info.getPrelectResult())},
                                     {QStringLiteral("StartTime"), startTime}},
                                    whereLesson(schoolId, courseId, lessonId), recordDb))
                return WriteResult::Failed;
            dropCacheEntry(m_snapshotLessonCache, lessonId, recordDb);
            // Announced only on the crossing, judged by the snapshot as read before the update. A
            // lesson that had already ended there is not announced as ended again.
            if (snap->prelectResult < Progress::Ended && info.getPrelectResult() >= Progress::Ended)
                notifyChange(PendingChange::lesson(ChangeKind::LessonEnd, schoolId, courseId, lessonId),
                             recordDb);
        }
        // Sent even when the snapshot columns were in line, since other details, such as the name
        // or the notice, may have changed.
        notifyChange(PendingChange::lesson(ChangeKind::LessonInfoChanged, schoolId, courseId, lessonId),
                     recordDb);
    }

    const QDate newDate = localDate(startTime);
    if (!old) {
        // A first record has no earlier day to refresh, so only the day it falls on is announced.
        // For known details, a move within Monday gives the time change alone, while a move from
        // Monday to Tuesday also announces both days: one list loses the lesson and the other
        // gains it.
        notifyChange(PendingChange::lessonsOfDate(newDate), recordDb);
    } else if (old->startTime != startTime || old->prelectTimeLength != qint64(info.getPrelectTimeLength())) {
        // At once, also inside a transaction committed without signals: the scheduler moves the
        // lesson's events by it. Still only once the record is in.
        write.holdNow(PendingChange::lesson(ChangeKind::LessonTimeChanged, schoolId, courseId, lessonId));
        const QDate oldDate = localDate(old->startTime);
        if (oldDate != newDate) {
            notifyChange(PendingChange::lessonsOfDate(oldDate), recordDb);
            notifyChange(PendingChange::lessonsOfDate(newDate), recordDb);
        }
    }
    // The record counts as written only once finish() succeeds, even though each statement before
    // it went through.
    return write.finish() ? WriteResult::Written : WriteResult::Failed;
}

bool DataStore::setLessonIdentity(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 uid,
                                  const MessageProcessor::ClassUser_s& user,
                                  std::shared_ptr<SQLite::Database> db)
{
    // True also for Stale and Unchanged: neither is a failed write.
    return writeLessonIdentity(schoolId, courseId, lessonId, uid, user, db) != WriteResult::Failed;
}

DataStore::WriteResult DataStore::writeLessonIdentity(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                                      quint64, const MessageProcessor::ClassUser_s& user,
                                                      const std::shared_ptr<SQLite::Database>& db)
{
    const QSharedPointer<SnapshotLesson> snap = getSnapshotLesson(lessonId, getDatabase());
    // The identity is kept in the snapshot row alone, so without that row there is nothing to
    // update.
    if (!snap)
        return WriteResult::Unchanged;
    // The identity has a tag of its own, apart from the details tag. With an identity tag of 200,
    // a push of 300 is taken even if the row's InfoTimeTag is already 500.
    if (!isNewer(user.IdentityTimeTag, snap->identityTimeTag))
        return WriteResult::Stale;
    const bool ok = updateValueToTable(QStringLiteral("SnapshotClass"),
                                       {{QStringLiteral("IdentityTimeTag"), u64(user.IdentityTimeTag)},
                                        {QStringLiteral("Identity"), int(user.Identity)},
                                        {QStringLiteral("Released"), int(user.Released)}},
                                       whereLesson(schoolId, courseId, lessonId), db);
    if (!ok)
        return WriteResult::Failed;
    dropCacheEntry(m_snapshotLessonCache, lessonId, db);
    // getDateLessons groups a day's lessons by identity, so the lists of the lesson's day have to
    // be read again.
    notifyChange(PendingChange::lessonsOfDate(localDate(snap->startTime)), db);
    return WriteResult::Written;
}

bool DataStore::setLessonStatus(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 timeTag,
                                uchar status)
{
    const auto db = getDatabase();
    const QSharedPointer<SnapshotLesson> snap = getSnapshotLesson(lessonId, db);
    // False covers a push that is too old, one that changes nothing, and, further down, a failed
    // write. A lesson without a snapshot row skips both tests.
    if (snap && (!isNewer(timeTag, snap->infoTimeTag) || status == snap->status))
        return false;

    // The snapshot row and the details change together, or a refused second write would leave
    // the lesson removed by one table and not the other.
    RecordWrite write(*this, db);
    const std::shared_ptr<SQLite::Database>& recordDb = write.db();
    // The details tag stays: the push carries one field, not a details version.
    if (!write.began() ||
        !updateValueToTable(QStringLiteral("SnapshotClass"), {{QStringLiteral("Status"), int(status)}},
                            whereLesson(schoolId, courseId, lessonId), recordDb))
        return false;
    dropCacheEntry(m_snapshotLessonCache, lessonId, recordDb);
    // Any status other than Active is announced as a removal.
    const ChangeKind kind = status == Status::Active ? ChangeKind::LessonAdded : ChangeKind::RemoveLesson;
    notifyChange(PendingChange::lesson(kind, schoolId, courseId, lessonId), recordDb);

    // The checked read returns null for missing and for outdated details alike. Those are not
    // patched, as outdated ones are treated as absent and requested again as a whole.
    if (getLessonInfo(lessonId, true)) {
        if (!updateValueToTable(QStringLiteral("RedidOrfo"), {{QStringLiteral("Status"), int(status)}},
                                whereLesson(schoolId, courseId, lessonId), recordDb))
            return false;
        // Dispatched, it drops the cached details, so receivers read the new status.
        notifyChange(PendingChange::lesson(ChangeKind::LessonInfoChanged, schoolId, courseId, lessonId),
                     recordDb);
    }
    return write.finish();
}

bool DataStore::setLessonTime(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 timeTag,
                              qint64 startTime, quint32 prelectTimeLength)
{
    const auto db = getDatabase();
    // The tag is read from the table itself, not from cached details. The update below leaves it
    // as it is, so a full record newer than the stored one still gets in after this push.
    const quint64 stored = selectULongLongFromTable(QStringLiteral("TimeTag"), QStringLiteral("RedidOrfo"),
                                                    whereLesson(schoolId, courseId, lessonId), db);
    if (!isNewer(timeTag, stored))
        return false;
    const bool ok = updateValueToTable(
        QStringLiteral("RedidOrfo"),
        {{QStringLiteral("StartTime"), startTime}, {QStringLiteral("PrelectTimeLength"), prelectTimeLength}},
        whereLesson(schoolId, courseId, lessonId), db);
    // Dispatched, it drops the cached details, so receivers read the new times. The scheduler
    // moves the lesson's events by it: not for times the file refused.
    if (ok)
        notifyChange(PendingChange::lesson(ChangeKind::LessonTimeChanged, schoolId, courseId, lessonId), db);
    return ok;
}

bool DataStore::setLessonPublicCourseware(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                          quint64 timeTag, const QString& courseware)
{
    // Details that are missing or older than the snapshot come back as null and are left alone;
    // patching one column would not make them current.
    const QSharedPointer<LessonInfo> lesson = getLessonInfo(lessonId, true);
    if (!lesson || !isNewer(timeTag, lesson->timeTag))
        return false;
    const auto db = getDatabase();
    const bool ok = updateValueToTable(QStringLiteral("RedidOrfo"),
                                       {{QStringLiteral("PresetPublicCourseware"), courseware}},
                                       whereLesson(schoolId, courseId, lessonId), db);
    notifyChange(PendingChange::lesson(ChangeKind::LessonInfoChanged, schoolId, courseId, lessonId), db);
    return ok;
}

bool DataStore::setLessonPrivateCourseware(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                           quint64 timeTag,
                                           const std::vector<MessageProcessor::PrivateCourseware_s>& list)
{
    const auto db = getDatabase();
    const QSharedPointer<LessonInfo> lesson = getLessonInfo(lessonId, true);
    // False both for a lesson without current details and for an old tag. A refused write returns
    // before the notification, and the result is true only for a list that was written.
    const bool newer = lesson && isNewer(timeTag, lesson->timeTag);
    // Unlike replaceSideRows, this deletes nothing first: rows of users that the list does not
    // name stay as they are.
    if (newer && !writePrivateCourseware(db, lessonId, list))
        return false;
    // Also when nothing was written: the receivers read what there is.
    notifyChange(PendingChange::lesson(ChangeKind::LessonInfoChanged, schoolId, courseId, lessonId), db);
    return newer;
}

bool DataStore::setLessonTeacher(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 timeTag,
                                 quint64 teacherUid, QString teacherName)
{
    const QSharedPointer<LessonInfo> lesson = getLessonInfo(lessonId, true);
    // Outdated details end here as well, since the checked read does not tell them from missing
    // ones.
    if (!lesson) {
        qCInfo(lcStore) << "lesson info not found, no need to update" << lessonId;
        return false;
    }
    if (!isNewer(timeTag, lesson->timeTag))
        return false;
    const auto db = getDatabase();
    const bool ok = updateValueToTable(
        QStringLiteral("RedidOrfo"),
        {{QStringLiteral("TeacherUID"), u64(teacherUid)}, {QStringLiteral("TeacherName"), teacherName}},
        whereLesson(schoolId, courseId, lessonId), db);
    if (ok)
        notifyChange(PendingChange::lesson(ChangeKind::LessonInfoChanged, schoolId, courseId, lessonId), db);
    return ok;
}

bool DataStore::setNoMeetingNoteLesson(QSet<quint64> lessonIds)
{
    // Copied because runBatch takes a vector. The set has already removed duplicates, and the
    // order of the ids does not matter.
    const std::vector<quint64> ids(lessonIds.cbegin(), lessonIds.cend());
    // With "insert or ignore" an id that conflicts with a stored row is skipped without failing
    // the batch, so lessons may be reported again.
    return runBatch(getDatabase(), "insert or ignore into `NoMeetingNote`(ClassID) values(?);", 1, ids,
                    [](quint64 lessonId) { return QList<QVariant>{u64(lessonId)}; });
}

} // namespace OrvEngine
