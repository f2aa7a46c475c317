// A lesson's recording and its members: written from the service's answers, read from the caches.

#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>

#include <memory>

namespace OrvEngine {

using DataStoreSql::isNewer;
using DataStoreSql::sqlId;
using DataStoreSql::u64;
using DataStoreSql::warnFailed;
using DataStoreSql::whereEquals;

bool DataStore::setLessonVod(quint64 schoolId, quint64 courseId, quint64 lessonId,
                             const MessageProcessor::VOD_s& vod, std::shared_ptr<SQLite::Database> db)
{
    const SqlConditions byLesson = whereEquals(QStringLiteral("ClassID"), lessonId);
    const quint64 stored =
        selectULongLongFromTable(QStringLiteral("TimeTag"), QStringLiteral("VodInfo"), byLesson, db);
    if (stored != 0 && !isNewer(vod.TimeTag, stored))
        return false;

    const bool inserted =
        insertOrReplaceToTable(QStringLiteral("VodInfo"),
                               {{QStringLiteral("ClassID"), u64(lessonId)},
                                {QStringLiteral("TimeTag"), u64(vod.TimeTag)},
                                {QStringLiteral("Activity"), int(vod.Activity)},
                                {QStringLiteral("Upload"), QString::fromStdString(vod.Upload)},
                                {QStringLiteral("Download"), QString::fromStdString(vod.Download)}},
                               db);
    // Also after a failed insert; a lesson outside the snapshot matches no row, which is no failure.
    const bool updated = updateValueToTable(QStringLiteral("SnapshotClass"),
                                            {{QStringLiteral("VodTimeTag"), u64(vod.TimeTag)}}, byLesson, db);
    notifyChange(PendingChange::lesson(ChangeKind::LessonVodChanged, schoolId, courseId, lessonId), db);
    return inserted && updated;
}

QSharedPointer<LessonVod> DataStore::getLessonVod(quint64 lessonId) const
{
    const auto db = getDatabase();
    return readThrough(m_lessonVodCache, lessonId, db,
                       [&]() -> StoreCache<QSharedPointer<LessonVod>>::Loaded {
                           OrvSQLite::OrvSqlQuery query(db);
                           selectRowFromTable({QStringLiteral("TimeTag"), QStringLiteral("Activity"),
                                               QStringLiteral("Upload"), QStringLiteral("Download")},
                                              QStringLiteral("VodInfo"),
                                              whereEquals(QStringLiteral("ClassID"), lessonId), query);
                           // A lesson without a recording is asked for again every time.
                           if (!query.hasRow())
                               return {{}, false};
                           auto vod = QSharedPointer<LessonVod>::create();
                           vod->timeTag = query.value(0).toULongLong();
                           vod->activity = quint8(query.value(1).toUInt());
                           vod->upload = query.value(2).toString();
                           vod->download = query.value(3).toString();
                           return {vod, true};
                       });
}

bool DataStore::setListenerList(quint64 lessonId, const QSharedPointer<LessonListenerMap>& listeners)
{
    const auto db = getDatabase();
    // A commit of its own would end the caller's transaction: inside one the rows go with it.
    std::unique_ptr<Transaction> own;
    if (!inTransaction(db)) {
        own = std::make_unique<Transaction>(*this);
        if (!inTransaction(db))
            return false;
    }

    OrvSQLite::OrvSqlQuery query(db);
    if (!query.exec(QStringLiteral("delete from LessonListener where ClassID=%1").arg(sqlId(lessonId))))
        warnFailed(query);

    QList<QVariant> ids;
    QList<QVariant> uids;
    QList<QVariant> identities;
    QList<QVariant> released;
    if (listeners) {
        for (const QSharedPointer<LessonListener>& member : *listeners) {
            ids.append(u64(lessonId));
            uids.append(u64(member->uid));
            identities.append(int(member->role));
            released.append(member->released ? 1 : 0);
        }
    }
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO `LessonListener`(ClassID,UID,Identity,Released) VALUES(?,?,?,?);"));
    query.addBindValue(ids);
    query.addBindValue(uids);
    query.addBindValue(identities);
    query.addBindValue(released);
    if (!query.execBatch()) {
        warnFailed(query);
        return false;
    }
    const bool committed = !own || own->commit(true);
    if (committed)
        dropCacheEntry(m_listenerCache, lessonId, db);
    return committed;
}

QSharedPointer<LessonListenerMap> DataStore::getLessonListeners(quint64 lessonId) const
{
    const auto db = getDatabase();
    return readThrough(m_listenerCache, lessonId, db,
                       [&]() -> StoreCache<QSharedPointer<LessonListenerMap>>::Loaded {
                           auto members = QSharedPointer<LessonListenerMap>::create();
                           OrvSQLite::OrvSqlQuery query(db);
                           selectRowFromTable({QStringLiteral("ClassID"), QStringLiteral("UID"),
                                               QStringLiteral("Identity"), QStringLiteral("Released")},
                                              QStringLiteral("LessonListener"),
                                              whereEquals(QStringLiteral("ClassID"), lessonId), query);
                           // A failed read pins nothing: the next read asks the file again.
                           if (!query.lastError().isEmpty())
                               return {members, false};
                           for (; query.hasRow(); query.getNextRow()) {
                               auto member = QSharedPointer<LessonListener>::create();
                               member->uid = query.value(1).toULongLong();
                               member->role = LessonRole(query.value(2).toUInt());
                               member->released = query.value(3).toUInt() != 0;
                               members->insert(member->role, member);
                           }
                           return {members, true};
                       });
}

} // namespace OrvEngine
