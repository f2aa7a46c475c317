// The lists of the user's courses, each one statement over the snapshot tables.

#include "DataStore.h"
#include "DataStoreSql.h"
#include "ServerClock.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>

namespace OrvEngine {

using DataStoreSql::warnFailed;

namespace {

// Active courses not released, and released ones the user is the master of; the statement
// ends with its ";" so that the list by type can take its place.
const char* const kAllCoursesSql =
    "select "
    "SID,CourseID,InfoTimeTag,Type,Status,CourseName,IdentityTimeTag,AutoPayIdentity,Released,IsMaster,"
    "Expired from SnapshotCourse where Status=1 and (Released=0 or (Released=1 and IsMaster=1));";

} // namespace

QVector<QSharedPointer<SnapshotCourse>> DataStore::listCourses(const QString& sql, bool keep) const
{
    QVector<QSharedPointer<SnapshotCourse>> courses;
    const auto db = getDatabase();
    // Taken before the statement: a row a writer dropped meanwhile may be read from before its
    // commit, and is then not kept.
    const quint64 generation = m_snapshotCourseCache.generation();
    const bool uncommitted = inTransaction(db);
    OrvSQLite::OrvSqlQuery query(db);
    query.prepare(sql);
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
    return listCourses(QString::fromLatin1(kAllCoursesSql), true);
}

QVector<QSharedPointer<SnapshotCourse>> DataStore::getAllCoursesbyType(int type) const
{
    QString sql = QString::fromLatin1(kAllCoursesSql);
    sql.chop(1);
    sql += QStringLiteral(" AND Type=%1;").arg(type);
    return listCourses(sql, true);
}

QVector<QSharedPointer<SnapshotCourse>> DataStore::getRecentCourses() const
{
    const QString sql =
        QStringLiteral(
            "select SID,CourseID,InfoTimeTag,Type,Status,CourseName,IdentityTimeTag,AutoPayIdentity,Released,"
            "IsMaster,Expired from SnapshotCourse where CourseID in (select DISTINCT CourseID from "
            "SnapshotClass  "
            "where Status=1 and Released=0 and Identity not in (0,193,194,255)   and (PrelectResult=2 or "
            "PrelectResult = 3    or (PrelectResult=1 and StartTime - %1 <= 3600*24)));")
            .arg(serverNow());
    return listCourses(sql, true);
}

QVector<QSharedPointer<SnapshotCourse>> DataStore::getPublicCourses() const
{
    return listCourses(
        QStringLiteral(
            "select SID,CourseID,InfoTimeTag,Type,Status,CourseName,IdentityTimeTag,AutoPayIdentity,Released,"
            "IsMaster,Expired from SnapshotCourse where Released=0 and Status=1 and Type=3 and CourseID in "
            "(select DISTINCT CourseID from SnapshotClass  where Status=1 and Released=0 and Identity not in "
            "(0,193,194,255)  and (PrelectResult=2 or PrelectResult=1));"),
        false);
}

QVector<QSharedPointer<SnapshotCourse>> DataStore::getNoneGroupCourses() const
{
    return listCourses(
        QStringLiteral(
            "select SID,CourseID,InfoTimeTag,Type,Status,CourseName,IdentityTimeTag,AutoPayIdentity,Released,"
            "IsMaster,Expired from SnapshotCourse where Released=0 and Status=1 and IsMaster=0 and "
            "AutoPayIdentity=0 and CourseID in (select DISTINCT CourseID from SnapshotClass  where Status=1 "
            "and "
            "Released=0 and (Type in (3,4,6) or (Type=1 and Identity not in (3,4,193,194,255)))  and "
            "(PrelectResult=2 or PrelectResult=1));"),
        false);
}

} // namespace OrvEngine
