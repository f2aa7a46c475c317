// What the snapshot synchronisation asks the store: since when to ask, and what is still missing.

#include "CourseLogging.h"
#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>

#include <algorithm>

namespace OrvEngine {

using DataStoreSql::u64;
using DataStoreSql::warnFailed;
using DataStoreSql::whereCourse;
using DataStoreSql::whereEquals;

namespace {

using CourseMap = QMap<quint64, QVector<quint64>>;
using LessonMap = QMap<quint64, QMap<quint64, QVector<quint64>>>;

// Runs a fixed statement on this thread's connection and hands every row to onRow; a failure is
// logged and yields no rows.
template <typename OnRow>
void forEachRow(const QString& sql, OnRow onRow)
{
    OrvSQLite::OrvSqlQuery query(DataStore::getDatabase());
    if (!query.exec(sql)) {
        warnFailed(query);
        // Callers then return an empty map, which looks the same as a run that found nothing
        // missing.
        return;
    }
    // The query already stands on its first row after exec, so the loop tests before it steps;
    // stepping first would lose that row.
    for (; query.hasRow(); query.getNextRow())
        onRow(query);
}

// The statement must yield columns named SID, CourseID and ClassID, which is why the joined
// queries alias them. Rows (1,10,100), (1,10,101) and (1,11,102) give {1: {10: [100, 101], 11:
// [102]}}.
LessonMap lessonsByCourse(const QString& sql)
{
    LessonMap lessons;
    forEachRow(sql, [&lessons](const OrvSQLite::OrvSqlQuery& row) {
        // operator[] creates the missing inner map or list, so the first row of a course needs no
        // special case. Repeated rows are appended again, not merged.
        lessons[row.value(QStringLiteral("SID")).toULongLong()]
               [row.value(QStringLiteral("CourseID")).toULongLong()]
                   .append(row.value(QStringLiteral("ClassID")).toULongLong());
    });
    return lessons;
}

} // namespace

quint64 DataStore::getSnapTime() const
{
    const QList<QVariant> values =
        selectFieldFromTable(QStringLiteral("LastSnap"), QStringLiteral("CourseSnaptime"), {}, getDatabase());
    // 0 stands for no stored time, so callers cannot tell it from a stored 0.
    if (values.isEmpty())
        return 0;
    const quint64 timeTag = values.first().toULongLong();
    qCInfo(lcStore) << "timeTag" << timeTagToString(timeTag);
    return timeTag;
}

// Changes the time only while it still equals saved. With saved 500 and previous 400, a stored 500
// becomes 400, but a 600 written in between matches nothing and stays.
bool DataStore::takeBackSnapTime(quint64 saved, quint64 previous) const
{
    return updateValueToTable(QStringLiteral("CourseSnaptime"), {{QStringLiteral("LastSnap"), u64(previous)}},
                              whereEquals(QStringLiteral("LastSnap"), saved), getDatabase());
}

// Only a null name counts as missing; a course stored with an empty name is not listed.
QMap<quint64, QVector<quint64>> DataStore::getNullNameCourses() const
{
    CourseMap courses;
    forEachRow(QStringLiteral("select SID,CourseID from SnapshotCourse where CourseName is null;"),
               [&courses](const OrvSQLite::OrvSqlQuery& row) {
                   courses[row.value(QStringLiteral("SID")).toULongLong()].append(
                       row.value(QStringLiteral("CourseID")).toULongLong());
               });
    return courses;
}

QMap<quint64, QVector<quint64>> DataStore::getNullInfoCourses() const
{
    CourseMap courses;
    forEachRow(QStringLiteral("select SID,CourseID from SnapshotCourse where InfoTimeTag is null;"),
               [&courses](const OrvSQLite::OrvSqlQuery& row) {
                   // Read by position: 0 is SID and 1 is CourseID, so the order of the select list
                   // matters here.
                   courses[row.value(0).toULongLong()].append(row.value(1).toULongLong());
               });
    return courses;
}

// The left join keeps lessons without a RedidOrfo row, whose b.TimeTag then reads as null. An
// inner join would drop exactly the lessons the second condition looks for.
QMap<quint64, QMap<quint64, QVector<quint64>>> DataStore::getNeedInfoClasses() const
{
    // A teacher's type-4 lesson is listed only with its details (see convertQueryToLessonList), so
    // missing details of such a lesson are asked for even when the snapshot announces none.
    return lessonsByCourse(QStringLiteral(
        "select a.SID as SID,a.CourseID as CourseID,a.ClassID as ClassID from SnapshotClass a left join "
        "RedidOrfo b "
        "using(ClassID) where a.InfoTimeTag is null or (a.Type=4 and a.Identity=3 and b.TimeTag is null);"));
}

QMap<quint64, QMap<quint64, QVector<quint64>>> DataStore::getNullVodClasses() const
{
    return lessonsByCourse(
        QStringLiteral("select SID,CourseID,ClassID from SnapshotClass where VodTimeTag is null;"));
}

// Lessons without a VodInfo row are left out by the inner join, and a null VodTimeTag makes the
// condition null, so those appear only in getNullVodClasses. Tags 20 against 10 are listed, equal
// tags are not; -5 against 10 is listed because the signs differ, where a plain comparison would
// miss it.
QMap<quint64, QMap<quint64, QVector<quint64>>> DataStore::getOutdatedVodClasses() const
{
    // The tags are unsigned and kept as signed integers: across the sign, the negative one is the
    // newer.
    return lessonsByCourse(QStringLiteral(
        "select a.SID as SID,a.CourseID as CourseID,a.ClassID as ClassID from SnapshotClass a join "
        "VodInfo b using(ClassID) where case when (a.VodTimeTag<0)=(b.TimeTag<0) then "
        "a.VodTimeTag>b.TimeTag else a.VodTimeTag<0 end;"));
}

quint64 DataStore::getCourseMinIdentityTimeTag(quint64, quint64 schoolId, quint64 courseId) const
{
    // MIN over no rows is NULL, so a side without rows gives 0.
    const auto minimumOf = [&](const QString& table) {
        return selectULongLongFromTable(QStringLiteral("MIN(IdentityTimeTag)"), table,
                                        whereCourse(schoolId, courseId), getDatabase());
    };
    const quint64 course = minimumOf(QStringLiteral("SnapshotCourse"));
    const quint64 lessons = minimumOf(QStringLiteral("SnapshotClass"));
    // A side that gave 0 makes the whole result 0: 50 and 30 give 30, but a course at 50 without
    // lesson rows gives 0.
    return std::min(course, lessons);
}

// Keyed by ClassID with the pair (SID, CourseID) as value, unlike the nested maps above.
QMap<quint64, QPair<quint64, quint64>> DataStore::getMeetingNoteUnsureClasses() const
{
    QMap<quint64, QPair<quint64, quint64>> lessons;
    // The tag comparison is strict: details at 10 against InfoTimeTag 12 are listed, 12 against 12
    // are not. NoMeetingNote must hold no null ClassID, since a single one keeps "not in" from
    // ever being true and empties the result.
    forEachRow(
        QStringLiteral("select a.SID as SID,a.CourseID as CourseID,a.ClassID as ClassID from SnapshotClass a "
                       "left join RedidOrfo b using(ClassID) where a.Status=1 and a.PrelectResult>=3 and "
                       "Identity!=0 and Released=0  and (b.TimeTag is null or b.TimeTag < a.InfoTimeTag)  "
                       "and a.ClassID not in (select ClassID from NoMeetingNote);"),
        [&lessons](const OrvSQLite::OrvSqlQuery& row) {
            // insert replaces, so if a ClassID comes up twice the last row read wins.
            lessons.insert(row.value(QStringLiteral("ClassID")).toULongLong(),
                           qMakePair(row.value(QStringLiteral("SID")).toULongLong(),
                                     row.value(QStringLiteral("CourseID")).toULongLong()));
        });
    return lessons;
}

} // namespace OrvEngine
