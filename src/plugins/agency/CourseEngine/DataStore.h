#pragma once

#include "CourseInfo.h"

#include <OrvUtils/LockedHash.h>

#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}
namespace OrvSQLite {
class OrvSqlQuery;
}
namespace CP {
template <typename T>
class ConnectionPool;
}
class tst_DataStore;
class tst_DataStoreTables;

namespace OrvEngine {

namespace DataStorePrivate {
class SqliteFactory;
}

// One condition of a WHERE clause; the column also names the placeholder ":" + column, so two
// conditions on one column share one value.
struct SqlCondition
{
    QString column;
    QString op;
    QVariant value;
};

using SqlConditions = std::vector<SqlCondition>;
// Column name and value, in column order.
using SqlColumnValues = std::vector<std::pair<QString, QVariant>>;

using LessonListenerMap = QMultiMap<LessonRole, QSharedPointer<LessonListener>>;

// The user's course store: the encrypted database, its caches, and the change signals that every
// committed write becomes.
//
// Signals of reported changes are emitted without any lock of the store held; still, receivers
// that write back into the store are best connected queued, so that a write never runs inside the
// emission of another.
class DataStore : public QObject
{
    Q_OBJECT

public:
    enum EnSceneCase
    {
        RefreshLessonInfo = 0,
    };
    Q_ENUM(EnSceneCase)

    // What a writer reports; dispatching one drops its cache entry and emits its signal.
    enum class ChangeKind : int
    {
        SnapshotCourseChanged = 0, // school id, course id
        CourseInfoChanged = 1,     // school id, course id
        LessonInfoChanged = 2,     // school id, course id, lesson id
        CourseNameChanged = 3,     // school id, course id, name
        CourseAdded = 4,           // school id, course id
        LessonEnd = 5,             // school id, course id, lesson id
        LessonVodChanged = 6,      // school id, course id, lesson id
        DateLessonChanged = 7,     // date
        RemoveLesson = 8,          // school id, course id, lesson id
        RequestCoursePixmap = 9,   // school id, course id
    };

    struct PendingChange
    {
        ChangeKind kind;
        QList<QVariant> args;
    };

    // The caches, for writers that drop an entry themselves (dropCacheEntry).
    enum class Cache : int
    {
        SnapshotCourse,
        CourseName,
        SnapshotLesson,
        SchoolInfo,
        CourseInfo,
        LessonInfo,
        LessonVod,
        Listener,
        StudyReport,
        Evaluation,
        Courseware,
    };

    // The details of a lesson as far as they are already at hand, or null; asking may make the
    // engine fetch them, so that a later list can show the lesson. Installed by the engine.
    using LessonDetailsHook =
        std::function<QSharedPointer<LessonInfo>(const QSharedPointer<SnapshotLesson>&)>;

    // The name of the column every reader and writer of the lesson's confirmation flag uses.
    static const QString kIdentityConfirmedColumn;
    // The settings key of the database passphrase (top-level group); its default is kDefaultPassphrase.
    static const QString kPassphraseSettingKey;
    static const QString kDefaultPassphrase;
    static constexpr int kSchemaVersion = 7;

    explicit DataStore(QObject* parent = nullptr);
    ~DataStore() override;

    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // Opens (or creates, or upgrades) the database of the given user and makes it the one every
    // thread's connection points at. Drops what this store cached of an earlier user.
    void init(quint64 myUid);

    // The calling thread's connection; blocks until the first init has finished. Null when the
    // file could not be opened on this thread (not retried).
    static std::shared_ptr<SQLite::Database> getDatabase();

    // Local time of a time tag (seconds << 24 | milliseconds), "yyyy-MM-dd hh:mm:ss.zzz".
    static QString timeTagToString(quint64 timeTag);

    void setLessonDetailsHook(LessonDetailsHook hook);

    // Schema
    bool generateDbFile();
    int courseTableVersion() const;
    bool createCourseTables();
    bool upgradeCourseTables(int from, int to);
    bool execSqlFile(std::shared_ptr<SQLite::Database> db, const QString& path) const;

    // Transactions: one per thread, on the thread's connection. Changes reported with that
    // connection are held back until the commit; a rollback or a failed commit drops the cache
    // entries they name and announces nothing. Never nest them on one thread.
    std::shared_ptr<SQLite::Database> transactionBegin();
    bool transactionCommit(std::shared_ptr<SQLite::Database> db, bool emitSignals);
    bool transactionRollback(std::shared_ptr<SQLite::Database> db);

    // Generic table layer. Table, column and operator texts are spliced into the SQL as they
    // stand: pass constants only, never text from outside.
    QString buildWhereClause(const SqlConditions& conditions) const;
    QList<QVariant> selectFieldFromTable(const QString& field, const QString& table,
                                         const SqlConditions& conditions,
                                         std::shared_ptr<SQLite::Database> db) const;
    void selectRowFromTable(const QStringList& fields, const QString& table, const SqlConditions& conditions,
                            OrvSQLite::OrvSqlQuery& query) const;
    quint64 selectULongLongFromTable(const QString& field, const QString& table,
                                     const SqlConditions& conditions,
                                     std::shared_ptr<SQLite::Database> db) const;
    bool insertOrReplaceToTable(const QString& table, const SqlColumnValues& values,
                                std::shared_ptr<SQLite::Database> db) const;
    bool updateValueToTable(const QString& table, const SqlColumnValues& values,
                            const SqlConditions& conditions, std::shared_ptr<SQLite::Database> db) const;
    bool deleteValueFromTable(const QString& table, const SqlConditions& conditions) const;
    // "col=val;col=val" for a report; the school owner's identity card, mobile and name are masked.
    static QString formatColumnValues(const SqlColumnValues& values);
    bool timeTagIsOutdated(const QString& snapshotField, const QString& snapshotTable,
                           const SqlConditions& snapshotConditions, const QString& detailField,
                           const QString& detailTable, const SqlConditions& detailConditions) const;
    // Runs the caller's prepared select of the thirteen SnapshotClass columns (SID to
    // IdentityConfirmed); sorted by start time, then lesson id.
    QVector<QSharedPointer<SnapshotLesson>> convertQueryToLessonList(OrvSQLite::OrvSqlQuery* query) const;

    // Bookkeeping of the snapshot synchronisation
    quint64 getSnapTime() const;
    QMap<quint64, QVector<quint64>> getNullNameCourses() const;
    QMap<quint64, QVector<quint64>> getNullInfoCourses() const;
    QMap<quint64, QMap<quint64, QVector<quint64>>> getNeedInfoClasses() const;
    QMap<quint64, QMap<quint64, QVector<quint64>>> getNullVodClasses() const;
    quint64 getCourseMinIdentityTimeTag(quint64 uid, quint64 schoolId, quint64 courseId) const;
    QMap<quint64, QPair<quint64, quint64>> getMeetingNoteUnsureClasses() const;

signals:
    void signalSnapshotCourseChanged(qulonglong schoolId, qulonglong courseId);
    void signalSchoolInfoChanged(qulonglong schoolId);
    void signalCourseInfoChanged(qulonglong schoolId, qulonglong courseId);
    void signalCourseInfoCompleted(qulonglong schoolId, qulonglong courseId);
    void signalLessonInfoChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonsInfoChanged(std::vector<std::tuple<quint64, quint64, quint64>> lessons);
    void signalDateLessonChanged(QDate date);
    void signalLessonTimeChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonVodChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalRequestCourse(qulonglong schoolId, qulonglong courseId);
    void signalCourseNameChanged(qulonglong schoolId, qulonglong courseId, QString newName);
    void signalLessonRoleInvalid(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalCourseAdded(qulonglong schoolId, qulonglong courseId);
    void signalLessonAdded(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalRemoveCourse(qulonglong schoolId, qulonglong courseId);
    void signalRemoveLesson(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonSNListChanged(qulonglong lessonId, QSharedPointer<OrvEngine::LessonSNList> SNList);
    void signalLessonReportReceived(qulonglong lessonId, QSharedPointer<OrvEngine::LessonStudyReport> report);
    void signalLessonEvaluateReceived(qulonglong lessonId,
                                      QSharedPointer<OrvEngine::LessonEvaluateInfo> report);
    void signalLessonEnd(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalStudyReportGenerated(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalRequestCoursePixmap(qulonglong schoolId, qulonglong courseId);
    void signalCommonSceneCases(OrvEngine::DataStore::EnSceneCase scene, qulonglong schoolId,
                                qulonglong courseId, qulonglong lessonId, QVariant param);
    void updatedLessonImage(qulonglong lessonId);

private:
    // Writers report a change with the connection they wrote on.
    void notifyChange(ChangeKind kind, const QList<QVariant>& args,
                      const std::shared_ptr<SQLite::Database>& db);

    // Cache access for the readers and writers. A read made on a connection with an open
    // transaction must not fill a shared cache (the rows may yet be rolled back): take the
    // generation before the query and fill through fillCache, which also skips the fill when
    // an entry of that cache was dropped meanwhile.
    bool inTransaction(const std::shared_ptr<SQLite::Database>& db) const;
    quint64 cacheGeneration(Cache cache) const;
    template <typename V>
    bool fillCache(LockedHash<quint64, V>& hash, Cache cache, quint64 key, const V& value,
                   const std::shared_ptr<SQLite::Database>& db, quint64 generation) const;
    // Drops an entry now and, inside a transaction on db, once more when it ends.
    void dropCacheEntry(Cache cache, quint64 key, const std::shared_ptr<SQLite::Database>& db);

    struct DroppedEntry
    {
        Cache cache;
        quint64 key;
    };
    // What an open transaction holds back: its reported changes in report order, and the direct
    // drops to repeat when it ends.
    struct PendingTransaction
    {
        QVector<PendingChange> changes;
        QVector<DroppedEntry> drops;
    };

    void dispatchChange(ChangeKind kind, const QList<QVariant>& args, bool emitSignal);
    void registerTransaction(const std::shared_ptr<SQLite::Database>& db);
    void processCommitTransaction(const std::shared_ptr<SQLite::Database>& db, bool emitSignals);
    void discardTransactionChanges(const std::shared_ptr<SQLite::Database>& db);
    bool takePendingTransaction(SQLite::Database* db, PendingTransaction* pending);
    void dropCached(Cache cache, quint64 key) const;
    void clearCaches();
    QSharedPointer<LessonInfo> lessonDetailsAtHand(const QSharedPointer<SnapshotLesson>& lesson) const;

    mutable LockedHash<quint64, QSharedPointer<SnapshotCourse>> m_snapshotCourseCache;
    mutable LockedHash<quint64, QString> m_courseNameCache;
    mutable LockedHash<quint64, QSharedPointer<SnapshotLesson>> m_snapshotLessonCache;
    mutable LockedHash<quint64, QSharedPointer<SchoolInfo>> m_schoolInfoCache;
    mutable LockedHash<quint64, QSharedPointer<CourseInfo>> m_courseInfoCache;
    // A null value is an entry too: the lesson has no details.
    mutable LockedHash<quint64, QSharedPointer<LessonInfo>> m_lessonInfoCache;
    mutable LockedHash<quint64, QSharedPointer<LessonVod>> m_lessonVodCache;
    mutable LockedHash<quint64, QSharedPointer<LessonListenerMap>> m_listenerCache;
    // Memory only: no table behind them.
    mutable LockedHash<quint64, QSharedPointer<LessonStudyReport>> m_studyReportCache;
    mutable LockedHash<quint64, QSharedPointer<LessonEvaluateInfo>> m_evaluateCache;

    // Course id -> courseware text; every access holds m_coursewareLock.
    mutable QHash<quint64, QString> m_coursewareMap;
    mutable QReadWriteLock m_coursewareLock;

    // Identity -> seconds a lesson may be entered ahead of its start; guarded by *m_classAheadLock.
    mutable QMap<quint32, qint64> m_classAheadMap;
    QReadWriteLock* m_classAheadLock;

    // Keyed by the connection of an open transaction; guarded by m_mutex.
    QMap<SQLite::Database*, PendingTransaction> m_pendingChanges;
    // Guards the pending lists. Taken after s_poolMutex, never before it; never held while a
    // signal goes out.
    mutable QMutex m_mutex;

    // One counter per cache, bumped by every drop, so a read that raced a drop does not refill
    // what the drop removed.
    mutable std::atomic<quint64> m_cacheGenerations[int(Cache::Courseware) + 1];

    mutable QMutex m_hookMutex;
    LessonDetailsHook m_lessonDetailsHook;

    // Process-wide: one pool for every store, replaced by each init.
    static QSharedPointer<CP::ConnectionPool<SQLite::Database>> s_connectionPool;
    // Held by init for its whole run and by threads waiting for the first pool.
    static QMutex s_poolMutex;
    static QWaitCondition s_poolCreated;
    static std::atomic<quint64> s_uid;

    friend class DataStorePrivate::SqliteFactory;
    friend class ::tst_DataStore;
    friend class ::tst_DataStoreTables;
};

template <typename V>
bool DataStore::fillCache(LockedHash<quint64, V>& hash, Cache cache, quint64 key, const V& value,
                          const std::shared_ptr<SQLite::Database>& db, quint64 generation) const
{
    if (inTransaction(db))
        return false;
    // Checked under the cache's write lock: a drop bumps the counter before it takes that lock,
    // so either it sees this entry and removes it, or this fill sees the new count.
    QWriteLocker locker(hash.lock());
    if (m_cacheGenerations[int(cache)].load() != generation)
        return false;
    hash.insert(key, value, false);
    return true;
}

} // namespace OrvEngine
