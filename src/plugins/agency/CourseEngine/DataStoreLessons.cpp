// Reads of lessons: one lesson's snapshot row or details, and the lesson lists.

#include "CourseLogging.h"
#include "DataStore.h"
#include "DataStoreSql.h"
#include "ServerClock.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QTime>

#include <algorithm>

namespace OrvEngine {

using DataStoreSql::forEachRowOfIds;
using DataStoreSql::kRecentLesson;
using DataStoreSql::kValidLesson;
using DataStoreSql::snapshotLessonColumnList;
using DataStoreSql::snapshotLessonColumns;
using DataStoreSql::sqlText;
using DataStoreSql::warnFailed;
using DataStoreSql::whereEquals;

namespace {

// A details read slower than this reports where its time went.
constexpr qint64 kSlowLessonInfoMs = 10;

// The test for UserSetting sits in the join condition, not in WHERE: there it would drop each
// lesson that has no such settings row. As it stands, such a lesson comes back with NULL in the
// last two columns. A new column belongs at the end, or the positions read by lessonInfoFromRow
// shift.
const char* const kLessonInfoSql =
    "SELECT ci.ClassID, ci.TimeTag, ci.ClassName, ci.TeacherUID, ci.TeacherName, ci.Notice, ci.StudyType, "
    "ci.Type, ci.Status, ci.PrelectResult, ci.RedidOrdex, ci.ClassAttribute, ci.StartTime, "
    "ci.PrelectTimeLength, ci.Brief, ci.PresetPublicCourseware, cs.StudentAutoSet, cs.MaxSetNum FROM "
    "RedidOrfo ci LEFT JOIN ClassSettingsList cs ON ci.ClassID = cs.ClassID AND cs.UserSetting = 2 WHERE "
    "ci.ClassID = :ClassID;";

// Columns by position, in the order of kLessonInfoSql.
QSharedPointer<LessonInfo> lessonInfoFromRow(const OrvSQLite::OrvSqlQuery& row)
{
    auto lesson = QSharedPointer<LessonInfo>::create();
    lesson->lessonId = row.value(0).toULongLong();
    lesson->timeTag = row.value(1).toULongLong();
    // The service's names may carry emoji presentation selectors, which the client cannot show.
    lesson->className = row.value(2).toString().remove(QChar(0xFE0F));
    lesson->teacherUid = row.value(3).toULongLong();
    lesson->teacherName = row.value(4).toString();
    lesson->notice = row.value(5).toString();
    // The narrow fields keep just the low bits of what the column holds: an 8-bit field would read
    // 258 as 2.
    lesson->studyType = quint8(row.value(6).toUInt());
    lesson->type = quint16(row.value(7).toUInt());
    lesson->status = quint8(row.value(8).toUInt());
    lesson->prelectResult = quint8(row.value(9).toUInt());
    lesson->redidOrdex = row.value(10).toUInt();
    lesson->classAttribute = row.value(11).toULongLong();
    lesson->startTime = row.value(12).toLongLong();
    lesson->prelectTimeLength = row.value(13).toLongLong();
    lesson->brief = row.value(14).toString();
    lesson->presetPublicCourseware = row.value(15).toString();
    // Without the user's settings row both keep the record's defaults.
    const QVariant autoSet = row.value(16);
    // The stored number is not a plain boolean: 2 means on, while 1 or 0 reads as off. The maximum
    // is taken only together with it, as both come from the same joined row.
    if (!autoSet.isNull()) {
        lesson->studentAutoSet = autoSet.toUInt() == 2;
        lesson->maxSetNum = row.value(17).toUInt();
    }
    return lesson;
}

// The snapshot lesson columns, once as a select list.
const QString& lessonColumns()
{
    // Built without a table alias, for the queries on SnapshotClass alone. getEventLessons joins
    // two tables and builds its own list with the prefix "a.".
    static const QString columns = snapshotLessonColumns(QString());
    return columns;
}

} // namespace

QSharedPointer<SnapshotLesson> DataStore::snapshotLessonFromRow(const OrvSQLite::OrvSqlQuery& row)
{
    // Read as the integers every column holds, without a QVariant each: the lesson lists read
    // the whole table this way. NULL reads as 0.
    auto lesson = QSharedPointer<SnapshotLesson>::create();
    // The positions are those of the shared snapshot column list, which the single-row read and
    // the list queries both select by. A change in that list's order has to be made here as well.
    lesson->schoolId = row.uint64Value(0);
    lesson->courseId = row.uint64Value(1);
    lesson->lessonId = row.uint64Value(2);
    lesson->infoTimeTag = row.uint64Value(3);
    lesson->type = quint16(row.uint64Value(4));
    lesson->status = quint8(row.uint64Value(5));
    lesson->prelectResult = quint8(row.uint64Value(6));
    lesson->startTime = row.int64Value(7);
    lesson->vodTimeTag = row.uint64Value(8);
    lesson->identityTimeTag = row.uint64Value(9);
    lesson->identity = quint8(row.uint64Value(10));
    lesson->released = quint32(row.uint64Value(11)) != 0;
    lesson->identifyConfirmed = quint32(row.uint64Value(12));
    return lesson;
}

QSharedPointer<SnapshotLesson> DataStore::getSnapshotLesson(quint64 lessonId,
                                                            std::shared_ptr<SQLite::Database> db) const
{
    return readThrough(m_snapshotLessonCache, lessonId, db,
                       [&]() -> StoreCache<QSharedPointer<SnapshotLesson>>::Loaded {
                           // Built once and kept, since this runs on each load that the cache
                           // could not answer.
                           static const QStringList columns = snapshotLessonColumnList(QString());
                           OrvSQLite::OrvSqlQuery query(db);
                           selectRowFromTable(columns, QStringLiteral("SnapshotClass"),
                                              whereEquals(QStringLiteral("ClassID"), lessonId), query);
                           // A lesson outside the snapshot is asked for again every time.
                           if (!query.hasRow())
                               return {{}, false};
                           // The second value tells the cache whether it may keep the first: a row
                           // that was found is kept, a missing one is not.
                           return {snapshotLessonFromRow(query), true};
                       });
}

// Null can mean that there is no details row, that the query failed or, with checkOutdated, that
// the stored details are older than the snapshot says. Callers cannot tell these apart.
QSharedPointer<LessonInfo> DataStore::getLessonInfo(quint64 lessonId, bool checkOutdated) const
{
    const auto db = getDatabase();
    return readThrough(m_lessonInfoCache, lessonId, db,
                       [&]() -> StoreCache<QSharedPointer<LessonInfo>>::Loaded {
                           return readLessonInfo(lessonId, checkOutdated, db);
                       });
}

// Returns the details along with the flag that lets the cache keep them. The flag is false for
// outdated details, for a failed query and for each unchecked read, so the next call goes to the
// database again.
StoreCache<QSharedPointer<LessonInfo>>::Loaded
DataStore::readLessonInfo(quint64 lessonId, bool checkOutdated,
                          const std::shared_ptr<SQLite::Database>& db) const
{
    QElapsedTimer total;
    total.start();
    qint64 outdatedMs = 0;
    qint64 joinMs = 0;

    if (checkOutdated) {
        QElapsedTimer timer;
        timer.start();
        const SqlConditions byLesson = whereEquals(QStringLiteral("ClassID"), lessonId);
        // The details tag is held against the one the snapshot announces. With InfoTimeTag 300 and
        // details tagged 250, the lesson counts as not stored until newer details are written.
        const bool outdated =
            timeTagIsOutdated(QStringLiteral("InfoTimeTag"), QStringLiteral("SnapshotClass"), byLesson,
                              QStringLiteral("TimeTag"), QStringLiteral("RedidOrfo"), byLesson);
        outdatedMs = timer.elapsed();
        if (outdated) {
            qCInfo(lcStore)
                << "data is expired, pretend its not in database, so CourseEngine will request it from server"
                << lessonId;
            // Not kept in the cache: a stored null would go on hiding the lesson.
            return {{}, false};
        }
    }

    QElapsedTimer joinTimer;
    joinTimer.start();
    OrvSQLite::OrvSqlQuery query(db);
    query.prepare(QString::fromLatin1(kLessonInfoSql));
    query.bindValue(QStringLiteral(":ClassID"), lessonId);
    if (!query.exec()) {
        warnFailed(query);
        return {{}, false};
    }
    joinMs = joinTimer.elapsed();
    QSharedPointer<LessonInfo> lesson;
    // No row is a valid answer, not an error: the pointer stays null and is returned like any
    // other result.
    if (query.hasRow())
        lesson = lessonInfoFromRow(query);

    const qint64 totalMs = total.elapsed();
    // The total also covers building the record from the row, so it can exceed the sum of the two
    // parts. An unchecked read reports 0 ms for the outdated test, and a read that found outdated
    // details has already returned.
    if (totalMs > kSlowLessonInfoMs) {
        qCInfo(lcStore) << "[getLessonInfo] Total query took" << totalMs << "ms for lessonId" << lessonId
                        << "- timeTagIsOutdated:" << outdatedMs << "ms, LEFT JOIN:" << joinMs << "ms";
    }
    // A lesson without details is cached too, as null, until its details are reported written.
    // Checked reads answer from the cache: it holds nothing the outdated test has not passed.
    return {lesson, checkOutdated};
}

QMap<LessonRole, QVector<QSharedPointer<SnapshotLesson>>> DataStore::getDateLessons(QDate date) const
{
    OrvSQLite::OrvSqlQuery query(getDatabase());
    static const QString sql =
        QStringLiteral("select ") + lessonColumns() +
        sqlText({" from SnapshotClass where StartTime>=:begin and StartTime<:end and ", kValidLesson, ";"});
    query.prepare(sql);
    // The local day, half-open; the next midnight is taken as such, so a day of a clock change
    // keeps its true length.
    const QDateTime begin(date, QTime(0, 0), Qt::LocalTime);
    // On a day when the clocks go forward by an hour, this gives 82800 seconds after the start;
    // adding a fixed 86400 would take in the first hour of the next day.
    const QDateTime end(date.addDays(1), QTime(0, 0), Qt::LocalTime);
    query.bindValue(QStringLiteral(":begin"), uint(begin.toSecsSinceEpoch()));
    query.bindValue(QStringLiteral(":end"), uint(end.toSecsSinceEpoch()));

    // A role without lessons on this day has no key in the map, so callers must not expect an
    // entry for each role.
    QMap<LessonRole, QVector<QSharedPointer<SnapshotLesson>>> byRole;
    for (const QSharedPointer<SnapshotLesson>& lesson : convertQueryToLessonList(&query))
        byRole[LessonRole(lesson->identity)].append(lesson);
    for (auto& lessons : byRole) {
        std::sort(lessons.begin(), lessons.end(),
                  [](const QSharedPointer<SnapshotLesson>& a, const QSharedPointer<SnapshotLesson>& b) {
                      return a < b;
                  });
    }
    return byRole;
}

QVector<QSharedPointer<SnapshotLesson>> DataStore::getLessonList(quint64 schoolId, quint64 courseId,
                                                                 bool withReleasedIfMaster,
                                                                 std::shared_ptr<SQLite::Database> db) const
{
    static const QString head = QStringLiteral("select ") + lessonColumns() +
                                QStringLiteral(" from SnapshotClass where SID=? and CourseID=? and ");
    // A master sees the released lessons of the course as well.
    static const QString all = head + QStringLiteral("Status=1");
    // kValidLesson is the condition that the other lesson lists here use too, so a non-master sees
    // the same choice of lessons in each of them.
    static const QString valid = head + QLatin1String(kValidLesson);
    // A course missing from the snapshot gives null and is treated as one the user is not master
    // of. The narrower list is then returned, whatever the caller asked for.
    const QSharedPointer<SnapshotCourse> course = getSnapshotCourse(courseId, db);
    const bool withReleased = course && course->isMaster && withReleasedIfMaster;

    // The handle is moved away here, so the course lookup above has to stay before this line.
    OrvSQLite::OrvSqlQuery query(std::move(db));
    query.prepare(withReleased ? all : valid);
    query.bindAt(0, schoolId);
    query.bindAt(1, courseId);
    return convertQueryToLessonList(&query);
}

QVector<QSharedPointer<SnapshotLesson>> DataStore::getEventLessons(qint64 window) const
{
    // Lessons with PrelectResult 2 or 3 are taken whatever their time; those with 1 only near
    // their start. With now at 10000 and a window of 900, start times from 9401 to 10900 qualify:
    // less than 600 seconds ago, or at most 900 ahead. Released lessons are left out unless the
    // course is the user's as master.
    static const QString sql =
        QStringLiteral("select ") + snapshotLessonColumns(QStringLiteral("a.")) +
        QStringLiteral(" from SnapshotClass a, SnapshotCourse b on a.CourseID=b.CourseID where "
                       "a.Status=1 and (a.Released=0 or b.isMaster=1)  and (a.PrelectResult=2 or "
                       "a.PrelectResult=3 or (a.PrelectResult=1 and -600 < a.StartTime-:now and "
                       "a.StartTime-:now <= :window));");
    OrvSQLite::OrvSqlQuery query(getDatabase());
    query.prepare(sql);
    // The time comes from serverNow(), in the seconds StartTime is stored in, and is used in both
    // bounds of the window.
    query.bindValue(QStringLiteral(":now"), serverNow());
    query.bindValue(QStringLiteral(":window"), window);
    return convertQueryToLessonList(&query);
}

QVector<QSharedPointer<SnapshotLesson>> DataStore::getCourseRecentLessons(quint64 schoolId,
                                                                          quint64 courseId) const
{
    static const QString sql = QStringLiteral("select ") + lessonColumns() +
                               sqlText({" from SnapshotClass where SID=:schoolId and CourseID=:courseId and ",
                                        kValidLesson, " and ", kRecentLesson, ";"});
    OrvSQLite::OrvSqlQuery query(getDatabase());
    query.prepare(sql);
    // The :now placeholder is not in the text above; it comes in with the shared conditions. It
    // must be bound for as long as they use it.
    query.bindValue(QStringLiteral(":now"), serverNow());
    query.bindValue(QStringLiteral(":schoolId"), schoolId);
    query.bindValue(QStringLiteral(":courseId"), courseId);
    return convertQueryToLessonList(&query);
}

int DataStore::unfinishedLessonCount(quint64 courseId) const
{
    OrvSQLite::OrvSqlQuery query(getDatabase());
    // Unfinished means a prelectResult below 3, so 0, 1 and 2 count and 3 does not.
    static const QString sql = sqlText({"select count(*) from SnapshotClass where CourseId=:courseId and ",
                                        kValidLesson, " and prelectResult < 3;"});
    query.prepare(sql);
    query.bindValue(QStringLiteral(":courseId"), courseId);
    // A failed query reads as no unfinished lessons; the logged warning is the only sign of the
    // difference.
    if (!query.exec()) {
        warnFailed(query);
        return 0;
    }
    return query.hasRow() ? query.value(0).toInt() : 0;
}

QSet<quint64> DataStore::getLessonIdsByDb(quint64 schoolId, quint64 courseId) const
{
    QSet<quint64> lessonIds;
    OrvSQLite::OrvSqlQuery query(getDatabase());
    // Read from the details table, not from the snapshot: these are the lessons whose details are
    // stored, whether or not they are still current.
    query.prepare(QStringLiteral("SELECT ClassID FROM RedidOrfo WHERE SID=:_sid AND CourseID=:_courseId;"));
    query.bindValue(QStringLiteral(":_sid"), schoolId);
    query.bindValue(QStringLiteral(":_courseId"), courseId);
    if (!query.exec()) {
        warnFailed(query);
        return lessonIds;
    }
    // After exec() the query already stands on its first row, so the row is read before moving on.
    // Advancing first would lose one id.
    for (; query.hasRow(); query.getNextRow())
        lessonIds.insert(query.value(0).toULongLong());
    return lessonIds;
}

quint64 DataStore::getMaxSnapshotLessonId(quint64 schoolId, quint64 courseId) const
{
    OrvSQLite::OrvSqlQuery query(getDatabase());
    query.prepare(QStringLiteral("select max(ClassID) from SnapshotClass where SID=? and CourseID=?"));
    query.bindAt(0, schoolId);
    query.bindAt(1, courseId);
    // Zero stands for a failed query as well as for a course without snapshot lessons.
    if (!query.exec()) {
        warnFailed(query);
        return 0;
    }
    // max() over no rows is NULL, read as 0.
    return query.hasRow() ? query.value(0).toULongLong() : 0;
}

std::vector<LessonInfo> DataStore::getDoubleTeacherLessonInfos(const std::vector<quint64>& lessonIds) const
{
    std::vector<LessonInfo> lessons;
    // Without ids there is nothing to look up, and the list in the statement would be empty.
    if (lessonIds.empty())
        return lessons;

    static const QString head =
        QStringLiteral("select ClassID,ClassAttribute,Type from RedidOrfo where ClassID in (");
    // The ids are put between the two halves of the statement. The mask tests bit 62 alone,
    // whatever the other attribute bits are; SQLite computes the shift in 64 bits, so it does not
    // overflow.
    const bool ok = forEachRowOfIds(getDatabase(), head, ") and (ClassAttribute &  (1 << 62)) != 0;",
                                    lessonIds, [&lessons](const OrvSQLite::OrvSqlQuery& row) {
                                        // Just the type, the id and the attribute are filled in;
                                        // the other fields keep their defaults, so these records
                                        // must not be taken for full details.
                                        LessonInfo lesson;
                                        lesson.type = quint16(row.value(QStringLiteral("Type")).toUInt());
                                        lesson.lessonId = row.value(QStringLiteral("ClassID")).toULongLong();
                                        lesson.classAttribute =
                                            row.value(QStringLiteral("ClassAttribute")).toULongLong();
                                        lessons.push_back(lesson);
                                    });
    // All or nothing: rows gathered before a failure are thrown away, so a caller does not mistake
    // part of the answer for the whole.
    if (!ok)
        lessons.clear();
    return lessons;
}

} // namespace OrvEngine
