// The lists of the user's courses, each one statement over the snapshot tables.

#include "DataStore.h"
#include "DataStoreSql.h"
#include "ServerClock.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>

namespace OrvEngine {

using DataStoreSql::kRecentLesson;
using DataStoreSql::kSnapshotCourseColumns;
using DataStoreSql::kValidLesson;
using DataStoreSql::sqlText;
using DataStoreSql::warnFailed;

namespace {

// Active courses not released, and released ones the user is the master of.
constexpr char kAllCoursesFilter[] = "Status=1 and (Released=0 or (Released=1 and IsMaster=1))";

// Courses that have a lesson of the condition that follows.
constexpr char kWithLessonsWhere[] = "CourseID in (select DISTINCT CourseID from SnapshotClass where ";

} // namespace

QVector<QSharedPointer<SnapshotCourse>> DataStore::listCourses(const QString& sql, bool keep,
                                                               const SqlColumnValues& bindings) const
{
    QVector<QSharedPointer<SnapshotCourse>> courses;
    const auto db = getDatabase();
    // Taken before the statement: a row a writer dropped meanwhile may be read from before its
    // commit, and is then not kept.
    const quint64 generation = m_snapshotCourseCache.generation();
    const bool uncommitted = inTransaction(db);
    OrvSQLite::OrvSqlQuery query(db);
    query.prepare(sql);
    for (const auto& binding : bindings)
        query.bindValue(binding.first, binding.second);
    if (!query.exec()) {
        warnFailed(query);
        return courses;
    }
    for (; query.hasRow(); query.getNextRow()) {
        const QSharedPointer<SnapshotCourse> course = snapshotCourseFromRow(query);
        if (keep && !uncommitted)
            m_snapshotCourseCache.keep(course->courseId, course, generation);
        courses.append(course);
    }
    return courses;
}

QVector<QSharedPointer<SnapshotCourse>> DataStore::getAllCourses() const
{
    static const QString sql =
        sqlText({"select ", kSnapshotCourseColumns, " from SnapshotCourse where ", kAllCoursesFilter, ";"});
    return listCourses(sql, true);
}

QVector<QSharedPointer<SnapshotCourse>> DataStore::getAllCoursesbyType(int type) const
{
    static const QString sql = sqlText({"select ", kSnapshotCourseColumns, " from SnapshotCourse where ",
                                        kAllCoursesFilter, " AND Type=:type;"});
    return listCourses(sql, true, {{QStringLiteral(":type"), type}});
}

QVector<QSharedPointer<SnapshotCourse>> DataStore::getRecentCourses() const
{
    static const QString sql = sqlText({"select ", kSnapshotCourseColumns, " from SnapshotCourse where ",
                                        kWithLessonsWhere, kValidLesson, " and ", kRecentLesson, ");"});
    return listCourses(sql, true, {{QStringLiteral(":now"), serverNow()}});
}

QVector<QSharedPointer<SnapshotCourse>> DataStore::getPublicCourses() const
{
    static const QString sql =
        sqlText({"select ", kSnapshotCourseColumns,
                 " from SnapshotCourse where Released=0 and Status=1 and Type=3 and ", kWithLessonsWhere,
                 kValidLesson, " and (PrelectResult=2 or PrelectResult=1));"});
    return listCourses(sql, false);
}

QVector<QSharedPointer<SnapshotCourse>> DataStore::getNoneGroupCourses() const
{
    static const QString sql = sqlText(
        {"select ", kSnapshotCourseColumns,
         " from SnapshotCourse where Released=0 and Status=1 and IsMaster=0 and AutoPayIdentity=0 and ",
         kWithLessonsWhere,
         "Status=1 and Released=0 and (Type in (3,4,6) or (Type=1 and Identity not in (3,4,193,194,255)))",
         " and (PrelectResult=2 or PrelectResult=1));"});
    return listCourses(sql, false);
}

} // namespace OrvEngine
