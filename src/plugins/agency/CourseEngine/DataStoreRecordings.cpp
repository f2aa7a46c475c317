// A lesson's recording: the VodInfo row and the recording time tag of the lesson's snapshot row.

#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>

namespace OrvEngine {

using DataStoreSql::u64;
using DataStoreSql::warnFailed;
using DataStoreSql::whereEquals;

bool DataStore::setLessonVod(quint64 schoolId, quint64 courseId, quint64 lessonId,
                             const MessageProcessor::VOD_s& vod, std::shared_ptr<SQLite::Database> db)
{
    const SqlConditions byLesson = whereEquals(QStringLiteral("ClassID"), lessonId);
    const quint64 stored =
        selectULongLongFromTable(QStringLiteral("TimeTag"), QStringLiteral("VodInfo"), byLesson, db);
    if (stored != 0 && vod.TimeTag <= stored)
        return false;

    bool ok = insertOrReplaceToTable(QStringLiteral("VodInfo"),
                                     {{QStringLiteral("ClassID"), u64(lessonId)},
                                      {QStringLiteral("TimeTag"), u64(vod.TimeTag)},
                                      {QStringLiteral("Activity"), int(vod.Activity)},
                                      {QStringLiteral("Upload"), QString::fromStdString(vod.Upload)},
                                      {QStringLiteral("Download"), QString::fromStdString(vod.Download)}},
                                     db);
    // The snapshot's tag follows also when the row was refused, so each write stands alone.
    ok = updateValueToTable(QStringLiteral("SnapshotClass"),
                            {{QStringLiteral("VodTimeTag"), u64(vod.TimeTag)}}, byLesson, db) &&
         ok;
    notifyChange(PendingChange::lesson(ChangeKind::LessonVodChanged, schoolId, courseId, lessonId), db);
    return ok;
}

bool DataStore::setVodList(const QMap<quint64, QSharedPointer<LessonVod>>& vods)
{
    if (vods.isEmpty())
        return true;
    const auto db = getDatabase();
    OrvSQLite::OrvSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO `VodInfo`(ClassID,TimeTag,Activity,Upload,Download) VALUES(?,?,?,?,?);"));
    QList<QVariant> lessonIds, timeTags, activities, uploads, downloads;
    for (auto it = vods.cbegin(); it != vods.cend(); ++it) {
        // No record is nothing to write.
        if (!it.value())
            continue;
        const LessonVod& vod = *it.value();
        lessonIds.append(u64(it.key()));
        timeTags.append(u64(vod.timeTag));
        activities.append(int(vod.activity));
        uploads.append(vod.upload);
        downloads.append(vod.download);
        dropCacheEntry(m_lessonVodCache, it.key(), db);
    }
    for (const QList<QVariant>& values : {lessonIds, timeTags, activities, uploads, downloads})
        query.addBindValue(values);
    if (!query.execBatch()) {
        warnFailed(query);
        return false;
    }
    return true;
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

} // namespace OrvEngine
