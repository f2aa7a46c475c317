// A lesson's members: the LessonListener rows, by role.

#include "CourseLogging.h"
#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>

namespace OrvEngine {

using DataStoreSql::u64;
using DataStoreSql::warnFailed;
using DataStoreSql::whereEquals;

bool DataStore::setListenerList(quint64 lessonId, const QSharedPointer<LessonListenerMap>& listeners)
{
    if (!listeners) {
        qCWarning(lcStore) << "no member list to save" << lessonId;
        return false;
    }
    const auto db = getDatabase();
    if (inTransaction(db)) {
        // A transaction of its own would end the caller's at its commit.
        const bool ok = writeListenerRows(lessonId, *listeners, db);
        // Even a failed batch leaves the delete in the caller's transaction.
        dropCacheEntry(m_listenerCache, lessonId, db);
        return ok;
    }

    Transaction transaction(*this);
    // Without a transaction the delete would stand alone, whatever the batch gives.
    if (!transaction.began())
        return false;
    if (!writeListenerRows(lessonId, *listeners, transaction.db())) {
        transaction.rollback();
        return false;
    }
    dropCacheEntry(m_listenerCache, lessonId, transaction.db());
    return transaction.commit();
}

bool DataStore::writeListenerRows(quint64 lessonId, const LessonListenerMap& listeners,
                                  const std::shared_ptr<SQLite::Database>& db)
{
    OrvSQLite::OrvSqlQuery query(db);
    // Rows of members no longer listed may stay, but the new list is written all the same.
    query.prepare(QStringLiteral("delete from LessonListener where ClassID=?"));
    query.bindAt(0, lessonId);
    if (!query.exec())
        warnFailed(query);

    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO `LessonListener`(ClassID,UID,Identity,Released) VALUES(?,?,?,?);"));
    QList<QVariant> lessonIds, uids, roles, released;
    for (const QSharedPointer<LessonListener>& member : listeners) {
        lessonIds.append(u64(lessonId));
        uids.append(u64(member->uid));
        roles.append(int(member->role));
        released.append(member->released ? 1 : 0);
    }
    for (const QList<QVariant>& values : {lessonIds, uids, roles, released})
        query.addBindValue(values);
    if (!query.execBatch()) {
        warnFailed(query);
        return false;
    }
    return true;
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
                           for (; query.hasRow(); query.getNextRow()) {
                               auto member = QSharedPointer<LessonListener>::create();
                               member->uid = query.value(1).toULongLong();
                               member->role = LessonRole(quint8(query.value(2).toUInt()));
                               member->released = query.value(3).toUInt() != 0;
                               members->insert(member->role, member);
                           }
                           // No members is an answer worth keeping, a failed read is not: it would pin "no
                           // members" until the list is written again.
                           return {members, query.lastError().isEmpty()};
                       });
}

} // namespace OrvEngine
