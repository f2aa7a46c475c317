// Reads of courses: the course's snapshot row.

#include "DataStore.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>

namespace OrvEngine {

QSharedPointer<SnapshotCourse> DataStore::snapshotCourseFromRow(const OrvSQLite::OrvSqlQuery& row)
{
    auto course = QSharedPointer<SnapshotCourse>::create();
    course->schoolId = row.value(0).toULongLong();
    course->courseId = row.value(1).toULongLong();
    course->infoTimeTag = row.value(2).toULongLong();
    course->type = quint16(row.value(3).toUInt());
    course->status = quint8(row.value(4).toUInt());
    course->courseName = row.value(5).toString();
    course->identityTimeTag = row.value(6).toULongLong();
    course->autoPayIdentity = quint8(row.value(7).toUInt());
    course->released = quint8(row.value(8).toUInt()) != 0;
    course->isMaster = quint8(row.value(9).toUInt()) != 0;
    course->expired = row.value(10).toULongLong() != 0;
    return course;
}

QSharedPointer<SnapshotCourse> DataStore::getSnapshotCourse(quint64 courseId,
                                                            std::shared_ptr<SQLite::Database> db) const
{
    bool found = false;
    QSharedPointer<SnapshotCourse> cached = cachedValue(m_snapshotCourseCache, courseId, db, &found);
    if (found)
        return cached;

    const quint64 generation = cacheGeneration(Cache::SnapshotCourse);
    OrvSQLite::OrvSqlQuery query(db);
    selectRowFromTable({QStringLiteral("SID"), QStringLiteral("CourseID"), QStringLiteral("InfoTimeTag"),
                        QStringLiteral("Type"), QStringLiteral("Status"), QStringLiteral("CourseName"),
                        QStringLiteral("IdentityTimeTag"), QStringLiteral("AutoPayIdentity"),
                        QStringLiteral("Released"), QStringLiteral("IsMaster"), QStringLiteral("Expired")},
                       QStringLiteral("SnapshotCourse"),
                       {{QStringLiteral("CourseID"), QStringLiteral("="), courseId}}, query);
    if (!query.hasRow())
        return {};
    QSharedPointer<SnapshotCourse> course = snapshotCourseFromRow(query);
    fillCache(m_snapshotCourseCache, Cache::SnapshotCourse, courseId, course, db, generation);
    return course;
}

} // namespace OrvEngine
