// The store object: its caches, its transactions and the change signals they release.

#include "DataStore.h"

#include "ClassImageManager.h"
#include "CourseMetaTypes.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDateTime>
#include <QDebug>
#include <QMetaType>
#include <QMutexLocker>
#include <QThread>

namespace OrvEngine {

const QString DataStore::kIdentityConfirmedColumn = QStringLiteral("IdentityConfirmed");

DataStore::DataStore(QObject* parent)
    : QObject(parent)
    , m_classAheadLock(new QReadWriteLock(QReadWriteLock::NonRecursive))
{
    for (auto& generation : m_cacheGenerations)
        generation.store(0);
    // The store is also used without the engine: its queued signals need the types.
    registerCourseMetaTypes();
    m_imageManager = new ClassImageManager(this);
    connect(m_imageManager, &ClassImageManager::updatedImage, this, &DataStore::updatedLessonImage);
}

DataStore::~DataStore()
{
    qInfo() << "OrvEngine::DataStore::~DataStore";
    // The next engine's store must serve nothing of this user's file before its own init.
    releasePool();
    delete m_classAheadLock;
}

void DataStore::setLessonDetailsHook(LessonDetailsHook hook)
{
    QMutexLocker locker(&m_hookMutex);
    m_lessonDetailsHook = std::move(hook);
}

QSharedPointer<LessonInfo> DataStore::lessonDetailsAtHand(const QSharedPointer<SnapshotLesson>& lesson) const
{
    LessonDetailsHook hook;
    {
        QMutexLocker locker(&m_hookMutex);
        hook = m_lessonDetailsHook;
    }
    // Without an engine nothing is at hand.
    return hook ? hook(lesson) : QSharedPointer<LessonInfo>();
}

QString DataStore::timeTagToString(quint64 timeTag)
{
    const qint64 msecs = qint64(timeTag >> 24) * 1000 + qint64(timeTag & 0xFFFFFF);
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

void DataStore::clearCaches()
{
    for (auto& generation : m_cacheGenerations)
        ++generation;
    m_snapshotCourseCache.clear();
    m_courseNameCache.clear();
    m_snapshotLessonCache.clear();
    m_schoolInfoCache.clear();
    m_courseInfoCache.clear();
    m_lessonInfoCache.clear();
    m_lessonVodCache.clear();
    m_listenerCache.clear();
    m_studyReportCache.clear();
    m_evaluateCache.clear();
    m_coursewareCache.clear();
    QWriteLocker locker(m_classAheadLock);
    m_classAheadMap.clear();
}

quint64 DataStore::cacheGeneration(Cache cache) const
{
    return m_cacheGenerations[int(cache)].load();
}

bool DataStore::inTransaction(const std::shared_ptr<SQLite::Database>& db) const
{
    QMutexLocker locker(&m_mutex);
    return m_pendingChanges.contains(db.get());
}

void DataStore::dropCached(Cache cache, quint64 key) const
{
    // Bumped before the removal: see fillCache.
    ++m_cacheGenerations[int(cache)];
    switch (cache) {
    case Cache::SnapshotCourse:
        m_snapshotCourseCache.remove(key);
        break;
    case Cache::CourseName:
        m_courseNameCache.remove(key);
        break;
    case Cache::SnapshotLesson:
        m_snapshotLessonCache.remove(key);
        break;
    case Cache::SchoolInfo:
        m_schoolInfoCache.remove(key);
        break;
    case Cache::CourseInfo:
        m_courseInfoCache.remove(key);
        break;
    case Cache::LessonInfo:
        m_lessonInfoCache.remove(key);
        break;
    case Cache::LessonVod:
        m_lessonVodCache.remove(key);
        break;
    case Cache::Listener:
        m_listenerCache.remove(key);
        break;
    case Cache::StudyReport:
        m_studyReportCache.remove(key);
        break;
    case Cache::Evaluation:
        m_evaluateCache.remove(key);
        break;
    case Cache::Courseware:
        m_coursewareCache.remove(key);
        break;
    }
}

void DataStore::dropCacheEntry(Cache cache, quint64 key, const std::shared_ptr<SQLite::Database>& db)
{
    dropCached(cache, key);
    // A read on another thread may cache the old row again before this transaction commits.
    QMutexLocker locker(&m_mutex);
    const auto it = m_pendingChanges.find(db.get());
    if (it != m_pendingChanges.end())
        it->drops.append({cache, key});
}

void DataStore::notifyChange(ChangeKind kind, const QList<QVariant>& args,
                             const std::shared_ptr<SQLite::Database>& db)
{
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_pendingChanges.find(db.get());
        if (it != m_pendingChanges.end()) {
            it->changes.append({kind, args});
            return;
        }
    }
    dispatchChange(kind, args, true);
}

void DataStore::dispatchChange(ChangeKind kind, const QList<QVariant>& args, bool emitSignal)
{
    const auto id = [&args](int i) { return args.value(i).toULongLong(); };
    // The cache entry goes first, so that a receiver reading again finds the file's row.
    switch (kind) {
    case ChangeKind::SnapshotCourseChanged:
    case ChangeKind::CourseAdded:
        dropCached(Cache::SnapshotCourse, id(1));
        break;
    case ChangeKind::CourseInfoChanged:
        dropCached(Cache::CourseInfo, id(1));
        break;
    case ChangeKind::LessonInfoChanged:
        dropCached(Cache::LessonInfo, id(2));
        break;
    case ChangeKind::CourseNameChanged:
        dropCached(Cache::CourseName, id(1));
        break;
    case ChangeKind::LessonEnd:
        dropCached(Cache::SnapshotLesson, id(2));
        break;
    case ChangeKind::LessonVodChanged:
        dropCached(Cache::LessonVod, id(2));
        break;
    case ChangeKind::DateLessonChanged:
    case ChangeKind::RemoveLesson:
    case ChangeKind::RequestCoursePixmap:
        break;
    }
    if (!emitSignal)
        return;

    switch (kind) {
    case ChangeKind::SnapshotCourseChanged:
        emit signalSnapshotCourseChanged(id(0), id(1));
        break;
    case ChangeKind::CourseInfoChanged:
        emit signalCourseInfoChanged(id(0), id(1));
        break;
    case ChangeKind::LessonInfoChanged:
        emit signalLessonInfoChanged(id(0), id(1), id(2));
        break;
    case ChangeKind::CourseNameChanged:
        emit signalCourseNameChanged(id(0), id(1), args.value(2).toString());
        break;
    case ChangeKind::CourseAdded:
        emit signalCourseAdded(id(0), id(1));
        break;
    case ChangeKind::LessonEnd:
        emit signalLessonEnd(id(0), id(1), id(2));
        break;
    case ChangeKind::LessonVodChanged:
        emit signalLessonVodChanged(id(0), id(1), id(2));
        break;
    case ChangeKind::DateLessonChanged:
        emit signalDateLessonChanged(args.value(0).toDate());
        break;
    case ChangeKind::RemoveLesson:
        emit signalRemoveLesson(id(0), id(1), id(2));
        break;
    case ChangeKind::RequestCoursePixmap:
        emit signalRequestCoursePixmap(id(0), id(1));
        break;
    }
}

void DataStore::registerTransaction(const std::shared_ptr<SQLite::Database>& db)
{
    QMutexLocker locker(&m_mutex);
    if (!m_pendingChanges.contains(db.get()))
        m_pendingChanges.insert(db.get(), PendingTransaction());
}

bool DataStore::takePendingTransaction(SQLite::Database* db, PendingTransaction* pending)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_pendingChanges.find(db);
    if (it == m_pendingChanges.end())
        return false;
    *pending = std::move(it.value());
    m_pendingChanges.erase(it);
    return true;
}

void DataStore::processCommitTransaction(const std::shared_ptr<SQLite::Database>& db, bool emitSignals)
{
    PendingTransaction pending;
    if (!takePendingTransaction(db.get(), &pending))
        return;
    // Taken out of the table before anything is dispatched, so no lock is held while the
    // signals go out and a receiver that writes on this thread is dispatched at once.
    for (const DroppedEntry& drop : qAsConst(pending.drops))
        dropCached(drop.cache, drop.key);

    std::vector<std::tuple<quint64, quint64, quint64>> lessons;
    for (const PendingChange& change : qAsConst(pending.changes)) {
        if (change.kind == ChangeKind::LessonInfoChanged) {
            if (emitSignals) {
                lessons.emplace_back(change.args.value(0).toULongLong(), change.args.value(1).toULongLong(),
                                     change.args.value(2).toULongLong());
            }
            dispatchChange(change.kind, change.args, false);
        } else {
            dispatchChange(change.kind, change.args, emitSignals);
        }
    }
    if (!lessons.empty()) {
        qInfo() << "lessons info changed " << lessons.size();
        emit signalLessonsInfoChanged(lessons);
    }
}

void DataStore::discardTransactionChanges(const std::shared_ptr<SQLite::Database>& db)
{
    PendingTransaction pending;
    if (!takePendingTransaction(db.get(), &pending))
        return;
    // Reads on this thread saw the undone rows and may have cached them: drop what the changes
    // name, announce nothing.
    for (const DroppedEntry& drop : qAsConst(pending.drops))
        dropCached(drop.cache, drop.key);
    for (const PendingChange& change : qAsConst(pending.changes))
        dispatchChange(change.kind, change.args, false);
}

std::shared_ptr<SQLite::Database> DataStore::transactionBegin()
{
    auto db = getDatabase();
    OrvSQLite::OrvSqlQuery query(db);
    if (query.transaction()) {
        qInfo() << "OrvEngine::DataStore::transactionBegin"
                << "Begin Transaction";
        registerTransaction(db);
    } else {
        qWarning() << "course transaction begin failed" << QThread::currentThread();
    }
    return db;
}

bool DataStore::transactionCommit(std::shared_ptr<SQLite::Database> db, bool emitSignals, QString* error)
{
    OrvSQLite::OrvSqlQuery query(db);
    if (query.commit()) {
        qInfo() << "OrvEngine::DataStore::transactionCommit"
                << "End Transaction";
        processCommitTransaction(db, emitSignals);
        return true;
    }
    // A full disk shows here first: the journal is written at the commit.
    qWarning() << "course transaction commit failed" << query.lastError();
    if (error)
        *error = query.lastError();
    query.rollback();
    // Nothing of it was kept: announcing its changes would send receivers after rows that are
    // not there.
    discardTransactionChanges(db);
    return false;
}

bool DataStore::transactionRollback(std::shared_ptr<SQLite::Database> db)
{
    OrvSQLite::OrvSqlQuery query(db);
    const bool ok = query.rollback();
    if (ok) {
        qInfo() << "OrvEngine::DataStore::transactionRollback"
                << "End Transaction";
    } else {
        qWarning() << "course transaction rollback failed";
    }
    discardTransactionChanges(db);
    return ok;
}

} // namespace OrvEngine
