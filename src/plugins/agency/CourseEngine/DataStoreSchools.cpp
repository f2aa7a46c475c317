// Reads of schools: one school's details, or several at once.

#include "CourseLogging.h"
#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>

namespace OrvEngine {

using DataStoreSql::forEachRowOfIds;
using DataStoreSql::warnFailed;
using DataStoreSql::whereEquals;

namespace {

// Loads SchoolInfo rows into shared records, either one school through m_schoolInfoCache or
// several straight from the database. Both reads select the columns in the order of this array,
// and schoolInfoFromRow picks them by position, so a column added, removed or moved here needs the
// same change in its indices. Only the single read compares time tags with SnapshotSchool; the
// read of several takes the rows whatever their tag.
const char* const kSchoolColumns[] = {
    "SID",           "TimeTag",       "Status",      "Type",        "Authentication", "Attribute",
    "OwnerUserName", "OwnerTrueName", "OwnerIDCard", "OwnerMobile", "Name",           "PhotoURL",
    "Notice",        "Brief",         "Keywords",    "CreateTime",  "Hours"};

QStringList schoolColumnList()
{
    QStringList columns;
    for (const char* name : kSchoolColumns)
        columns.append(QLatin1String(name));
    return columns;
}

} // namespace

QSharedPointer<SchoolInfo> DataStore::schoolInfoFromRow(const OrvSQLite::OrvSqlQuery& row)
{
    auto school = QSharedPointer<SchoolInfo>::create();
    school->schoolId = row.value(0).toULongLong();
    school->timeTag = row.value(1).toULongLong();
    // The cast keeps the low eight bits only, so a stored 256 would read as 0; Type is cut to
    // sixteen bits in the same way.
    school->status = quint8(row.value(2).toUInt());
    school->type = quint16(row.value(3).toUInt());
    school->authentication = quint8(row.value(4).toUInt());
    school->attribute = row.value(5).toUInt();
    school->ownerUserName = row.value(6).toString();
    school->ownerTrueName = row.value(7).toString();
    school->ownerIDCard = row.value(8).toString();
    school->ownerMobile = row.value(9).toString();
    school->name = row.value(10).toString();
    school->photoUrl = row.value(11).toString();
    school->notice = row.value(12).toString();
    school->brief = row.value(13).toString();
    school->keywords = row.value(14).toString();
    school->createTime = row.value(15).toLongLong();
    school->hours = row.value(16).toInt();
    return school;
}

QSharedPointer<SchoolInfo> DataStore::getSchoolInfo(quint64 schoolId) const
{
    const auto db = getDatabase();
    return readThrough(
        m_schoolInfoCache, schoolId, db, [&]() -> StoreCache<QSharedPointer<SchoolInfo>>::Loaded {
            const SqlConditions bySchool = whereEquals(QStringLiteral("SID"), schoolId);
            // The same SID condition picks the row in both tables, so the tags compared belong to
            // one school.
            if (timeTagIsOutdated(QStringLiteral("TimeTag"), QStringLiteral("SnapshotSchool"), bySchool,
                                  QStringLiteral("TimeTag"), QStringLiteral("SchoolInfo"), bySchool)) {
                qCWarning(lcStore) << "schoolinfo expired or not exist in database" << schoolId;
                return {{}, false};
            }
            OrvSQLite::OrvSqlQuery query(db);
            selectRowFromTable(schoolColumnList(), QStringLiteral("SchoolInfo"), bySchool, query);
            // A missing row gives the same null pointer and false as an outdated one.
            if (!query.hasRow())
                return {{}, false};
            return {schoolInfoFromRow(query), true};
        });
}

// An id without a row adds no entry and SQL promises no order for IN, so match results by
// schoolId, not by position in schoolIds.
QVector<QSharedPointer<SchoolInfo>> DataStore::getSchoolInfos(const QVector<quint64>& schoolIds) const
{
    // Built once, on the first call; it ends in an open parenthesis, which the ")" passed below
    // closes after the ids.
    static const QString head = QStringLiteral("SELECT ") + schoolColumnList().join(QLatin1Char(',')) +
                                QStringLiteral(" FROM SchoolInfo WHERE SID IN (");
    QVector<QSharedPointer<SchoolInfo>> schools;
    if (!forEachRowOfIds(getDatabase(), head, ")", schoolIds, [&schools](const OrvSQLite::OrvSqlQuery& row) {
            schools.append(schoolInfoFromRow(row));
        }))
        schools.clear();
    // Empty after a failure too, since rows gathered before it are dropped; a caller cannot tell
    // that from no match.
    return schools;
}

} // namespace OrvEngine
