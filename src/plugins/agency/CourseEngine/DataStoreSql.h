#pragma once

// Values and conditions the store's writers hand to the table layer.

#include "CourseLogging.h"
#include "DataStore.h"

#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

namespace OrvEngine {
namespace DataStoreSql {

// Bound as unsigned, so ids and time tags above 2^63 keep their bits.
inline QVariant u64(quint64 value)
{
    return QVariant::fromValue(value);
}

inline SqlConditions whereEquals(const QString& column, quint64 value)
{
    return {{column, QStringLiteral("="), u64(value)}};
}

// The rows of one course of one school.
inline SqlConditions whereCourse(quint64 schoolId, quint64 courseId)
{
    return {{QStringLiteral("SID"), QStringLiteral("="), u64(schoolId)},
            {QStringLiteral("CourseID"), QStringLiteral("="), u64(courseId)}};
}

// The row of one lesson of one course of one school.
inline SqlConditions whereLesson(quint64 schoolId, quint64 courseId, quint64 lessonId)
{
    SqlConditions conditions = whereCourse(schoolId, courseId);
    conditions.push_back({QStringLiteral("ClassID"), QStringLiteral("="), u64(lessonId)});
    return conditions;
}

// The staleness test of every writer: only a strictly newer version is written.
inline bool isNewer(quint64 timeTag, quint64 storedTag)
{
    return timeTag > storedTag;
}

// The failed statement, with its placeholders, and the engine's error.
inline void warnFailed(const OrvSQLite::OrvSqlQuery& query)
{
    // A file that could not be opened, or that is damaged, was reported once, where that was
    // found: each statement on it would say it again.
    if (query.hasConnection() && !query.isOnDamagedFile())
        qCWarning(lcStore) << query.lastQuery() << query.lastError();
}

// Fragments of the store's statements, each written here once. A statement is put together from
// them once, at its first use (see sqlText), and binds every value it compares with.

// The SnapshotCourse columns in the order snapshotCourseFromRow reads them.
constexpr char kSnapshotCourseColumns[] = "SID,CourseID,InfoTimeTag,Type,Status,CourseName,IdentityTimeTag,"
                                          "AutoPayIdentity,Released,IsMaster,Expired";

// The SnapshotClass columns in the order snapshotLessonFromRow reads them.
constexpr const char* kSnapshotLessonColumnNames[] = {
    "SID",      "CourseID",      "ClassID",          "InfoTimeTag", "Type",
    "Status",   "PrelectResult", "StartTime",        "VodTimeTag",  "IdentityTimeTag",
    "Identity", "Released",      "IdentityConfirmed"};

// The SnapshotClass rows the lesson lists show: active, not released, and in a role the user
// takes part in (0 is none; the school heads' and inspectors' roles only look on).
constexpr char kValidLesson[] = "Status=1 and Released=0 and Identity not in (0,193,194,255)";

// A lesson under way, ended, or starting within a day of :now.
constexpr char kRecentLesson[] =
    "(PrelectResult=2 or PrelectResult = 3 or (PrelectResult=1 and StartTime - :now <= 3600*24))";

inline QString sqlText(std::initializer_list<const char*> fragments)
{
    QString text;
    for (const char* fragment : fragments)
        text += QLatin1String(fragment);
    return text;
}

// The SnapshotClass columns, each with the prefix (a table alias and its dot, or nothing).
inline QStringList snapshotLessonColumnList(const QString& prefix)
{
    QStringList columns;
    for (const char* name : kSnapshotLessonColumnNames)
        columns.append(prefix + QLatin1String(name));
    return columns;
}

inline QString snapshotLessonColumns(const QString& prefix)
{
    return snapshotLessonColumnList(prefix).join(QLatin1Char(','));
}

// SQLite binds at most 999 values in one statement; a longer list of ids is read in groups.
constexpr std::size_t kMaxBoundIds = 500;

// Runs "<head>?,?,...<tail>" with the ids bound in the placeholders' place, in groups of at most
// kMaxBoundIds, and hands every row to onRow. No ids run once and match nothing, as "in ()"
// does. False, logged, at the first group that fails.
template <typename Ids, typename OnRow>
bool forEachRowOfIds(const std::shared_ptr<SQLite::Database>& db, const QString& head, const char* tail,
                     const Ids& ids, OnRow&& onRow)
{
    const std::vector<quint64> all(ids.begin(), ids.end());
    std::size_t begin = 0;
    do {
        const std::size_t count = std::min(all.size() - begin, kMaxBoundIds);
        QString sql = head;
        for (std::size_t i = 0; i < count; ++i)
            sql += i == 0 ? QLatin1String("?") : QLatin1String(",?");
        sql += QLatin1String(tail);
        OrvSQLite::OrvSqlQuery query(db);
        query.prepare(sql);
        for (std::size_t i = 0; i < count; ++i)
            query.bindAt(int(i), all[begin + i]);
        if (!query.exec()) {
            warnFailed(query);
            return false;
        }
        for (; query.hasRow(); query.getNextRow())
            onRow(query);
        begin += count;
    } while (begin < all.size());
    return true;
}

} // namespace DataStoreSql
} // namespace OrvEngine
