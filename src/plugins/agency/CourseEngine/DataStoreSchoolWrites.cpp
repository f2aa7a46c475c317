// Writes of schools: the whole details record and the status the service pushes.

#include "CourseLogging.h"
#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvSqlCipherCppEngine/Database.h>

#include <QDebug>

namespace OrvEngine {

using DataStoreSql::u64;
using DataStoreSql::whereEquals;

bool DataStore::setSchoolInfo(quint64 schoolId, const MessageProcessor::SchoolInfo_s& school)
{
    return writeSchoolInfo(schoolId, school) != WriteResult::Failed;
}

DataStore::WriteResult DataStore::writeSchoolInfo(quint64 schoolId,
                                                  const MessageProcessor::SchoolInfo_s& school)
{
    const QSharedPointer<SchoolInfo> stored = getSchoolInfo(schoolId);
    if (stored && !(school.TimeTag > stored->timeTag))
        return WriteResult::Stale;

    const auto db = getDatabase();
    bool ok = insertOrReplaceToTable(
        QStringLiteral("SchoolInfo"),
        {{QStringLiteral("SID"), u64(school.SID)},
         {QStringLiteral("TimeTag"), u64(school.TimeTag)},
         {QStringLiteral("Status"), int(school.Status)},
         {QStringLiteral("Type"), int(school.Type)},
         {QStringLiteral("Authentication"), int(school.Authentication)},
         {QStringLiteral("Attribute"), school.Attribute},
         {QStringLiteral("OwnerUserName"), QString::fromStdString(school.OwnerUserName)},
         {QStringLiteral("OwnerTrueName"), QString::fromStdString(school.OwnerTrueName)},
         {QStringLiteral("OwnerIDCard"), QString::fromStdString(school.OwnerIDCard)},
         {QStringLiteral("OwnerMobile"), QString::fromStdString(school.OwnerMobile)},
         {QStringLiteral("Name"), QString::fromStdString(school.Name)},
         {QStringLiteral("PhotoURL"), QString::fromStdString(school.PhotoURL)},
         {QStringLiteral("Notice"), QString::fromStdString(school.Notice)},
         {QStringLiteral("Brief"), QString::fromStdString(school.Brief)},
         {QStringLiteral("Keywords"), QString::fromStdString(school.Keywords)},
         {QStringLiteral("CreateTime"), school.CreateTime},
         {QStringLiteral("Hours"), int(school.Hours)}},
        db);
    // Runs also after a failed details write: the snapshot row is written whatever that did.
    ok = insertOrReplaceToTable(
             QStringLiteral("SnapshotSchool"),
             {{QStringLiteral("SID"), u64(school.SID)}, {QStringLiteral("TimeTag"), u64(school.TimeTag)}},
             db) &&
         ok;
    // Either row alone changes what a read answers: new details, or a snapshot that says the
    // stored ones are outdated, so that they are asked for again.
    dropCacheEntry(m_schoolInfoCache, schoolId, db);
    if (school.SID != schoolId)
        dropCacheEntry(m_schoolInfoCache, school.SID, db);
    if (ok)
        notifyChange(PendingChange::school(ChangeKind::SchoolInfoChanged, schoolId), db);
    return ok ? WriteResult::Written : WriteResult::Failed;
}

quint64 DataStore::getSchoolTimeTag(quint64 schoolId) const
{
    return selectULongLongFromTable(QStringLiteral("TimeTag"), QStringLiteral("SchoolInfo"),
                                    whereEquals(QStringLiteral("SID"), schoolId), getDatabase());
}

bool DataStore::setSchoolStatus(quint64 schoolId, quint64 timeTag, uchar status)
{
    const quint64 stored = getSchoolTimeTag(schoolId);
    if (stored == 0) {
        qCWarning(lcStore) << "school not found!" << schoolId;
        return false;
    }
    if (!(timeTag > stored))
        return false;

    // TimeTag keeps its value: the push carries the status alone, not a details version.
    const auto db = getDatabase();
    const bool ok =
        updateValueToTable(QStringLiteral("SchoolInfo"), {{QStringLiteral("Status"), int(status)}},
                           whereEquals(QStringLiteral("SID"), schoolId), db);
    if (ok)
        dropCacheEntry(m_schoolInfoCache, schoolId, db);
    return ok;
}

} // namespace OrvEngine
