// The store object: its caches, its transactions and the change signals they release.

#include "DataStore.h"
#include "CourseLogging.h"

#include "ClassImageManager.h"
#include "CourseMetaTypes.h"
#include "DataStoreSql.h"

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
    // The store is also used without the engine: its queued signals need the types.
    registerCourseMetaTypes();
    // The manager is a child of the store and is deleted with it. Its signal is passed straight on
    // as the store's own.
    m_imageManager = new ClassImageManager(this);
    connect(m_imageManager, &ClassImageManager::updatedImage, this, &DataStore::updatedLessonImage);
}

DataStore::~DataStore()
{
    qCInfo(lcStore) << "OrvEngine::DataStore::~DataStore";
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
        // The hook is copied under the lock and called after it is released, so a slow hook, or
        // one that sets another hook, does not block on this mutex.
        QMutexLocker locker(&m_hookMutex);
        hook = m_lessonDetailsHook;
    }
    // Without an engine nothing is at hand.
    return hook ? hook(lesson) : QSharedPointer<LessonInfo>();
}

QString DataStore::timeTagToString(quint64 timeTag)
{
    // The bits above the low 24 are seconds, the low 24 are milliseconds. For example 16777716 is
    // (1 << 24) + 500, which gives 1 * 1000 + 500 = 1500 ms after the epoch.
    const qint64 msecs = qint64(timeTag >> 24) * 1000 + qint64(timeTag & 0xFFFFFF);
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QDate DataStore::localDate(qint64 startTime)
{
    // The date is that of the machine's time zone, so one start time can fall on different days on
    // different machines.
    return QDateTime::fromSecsSinceEpoch(startTime).date();
}

void DataStore::clearCaches()
{
    m_caches.clearAll();
    // The class-ahead map is not one of m_caches and has a lock of its own.
    QWriteLocker locker(m_classAheadLock);
    m_classAheadMap.clear();
}

// Asked by every cached read, on every thread: the connection answers without the store's lock.
bool DataStore::inTransaction(const std::shared_ptr<SQLite::Database>& db) const
{
    // A null connection counts as being outside a transaction.
    return db && db->inTransaction();
}

void DataStore::dropCacheEntry(StoreCacheBase& cache, quint64 key,
                               const std::shared_ptr<SQLite::Database>& db)
{
    // Dropped at once, and noted below for a second drop when the transaction ends: a read in
    // between can put the entry back, with a row that the commit replaces or the rollback undoes.
    cache.drop(key);
    QMutexLocker locker(&m_mutex);
    const auto it = m_pendingChanges.find(db.get());
    if (it != m_pendingChanges.end())
        it->drops.append({&cache, key});
}

void DataStore::notifyChange(const PendingChange& change, const std::shared_ptr<SQLite::Database>& db)
{
    {
        // A change goes to the innermost open record of the connection, else to its pending
        // transaction, else out at once. The record is asked first because it can be undone alone
        // while the transaction around it goes on. The lock ends with this block, so the dispatch
        // below runs without it and receivers may call back into the store.
        QMutexLocker locker(&m_mutex);
        if (RecordWrite* record = m_openRecords.value(db.get())) {
            record->hold(change);
            return;
        }
        const auto it = m_pendingChanges.find(db.get());
        if (it != m_pendingChanges.end()) {
            it->changes.append(change);
            return;
        }
    }
    dispatchChange(change, true);
}

void DataStore::notifyChangeNow(const PendingChange& change)
{
    // Neither an open record nor a pending transaction is asked, so the signal goes out even
    // before a commit.
    dispatchChange(change, true);
}

void DataStore::dispatchChange(const PendingChange& c, bool emitSignal)
{
    using Key = quint64 PendingChange::*;
    // What each kind drops (a cache and the id it is keyed by, or none) and emits.
    struct Effect
    {
        StoreCacheBase* cache;
        Key key;
        void (*emitIt)(DataStore&, const PendingChange&);
    };
    // Pointers to members name the id field a cache is keyed by: with course, c.*effect.key below
    // reads c.courseId. The null one goes only with a null cache, so it is not dereferenced.
    constexpr Key course = &PendingChange::courseId;
    constexpr Key lesson = &PendingChange::lessonId;
    constexpr Key none = nullptr;
    const Effect effect = [&]() -> Effect {
        switch (c.kind) {
        case ChangeKind::SnapshotCourseChanged:
            return {&m_snapshotCourseCache, course, [](DataStore& s, const PendingChange& c) {
                        emit s.signalSnapshotCourseChanged(c.schoolId, c.courseId);
                    }};
        case ChangeKind::CourseInfoChanged:
            return {&m_courseInfoCache, course, [](DataStore& s, const PendingChange& c) {
                        emit s.signalCourseInfoChanged(c.schoolId, c.courseId);
                    }};
        case ChangeKind::LessonInfoChanged:
            return {&m_lessonInfoCache, lesson, [](DataStore& s, const PendingChange& c) {
                        emit s.signalLessonInfoChanged(c.schoolId, c.courseId, c.lessonId);
                    }};
        case ChangeKind::CourseNameChanged:
            return {&m_courseNameCache, course, [](DataStore& s, const PendingChange& c) {
                        emit s.signalCourseNameChanged(c.schoolId, c.courseId, c.name);
                    }};
        case ChangeKind::CourseAdded:
            return {&m_snapshotCourseCache, course, [](DataStore& s, const PendingChange& c) {
                        emit s.signalCourseAdded(c.schoolId, c.courseId);
                    }};
        case ChangeKind::LessonEnd:
            return {&m_snapshotLessonCache, lesson, [](DataStore& s, const PendingChange& c) {
                        emit s.signalLessonEnd(c.schoolId, c.courseId, c.lessonId);
                    }};
        case ChangeKind::LessonVodChanged:
            return {&m_lessonVodCache, lesson, [](DataStore& s, const PendingChange& c) {
                        emit s.signalLessonVodChanged(c.schoolId, c.courseId, c.lessonId);
                    }};
        case ChangeKind::DateLessonChanged:
            return {nullptr, none,
                    [](DataStore& s, const PendingChange& c) { emit s.signalDateLessonChanged(c.date); }};
        case ChangeKind::RemoveLesson:
            return {nullptr, none, [](DataStore& s, const PendingChange& c) {
                        emit s.signalRemoveLesson(c.schoolId, c.courseId, c.lessonId);
                    }};
        case ChangeKind::RequestCoursePixmap:
            return {nullptr, none, [](DataStore& s, const PendingChange& c) {
                        emit s.signalRequestCoursePixmap(c.schoolId, c.courseId);
                    }};
        case ChangeKind::SchoolInfoChanged:
            return {nullptr, none,
                    [](DataStore& s, const PendingChange& c) { emit s.signalSchoolInfoChanged(c.schoolId); }};
        case ChangeKind::RemoveCourse:
            return {nullptr, none, [](DataStore& s, const PendingChange& c) {
                        emit s.signalRemoveCourse(c.schoolId, c.courseId);
                    }};
        case ChangeKind::LessonRoleInvalid:
            return {nullptr, none, [](DataStore& s, const PendingChange& c) {
                        emit s.signalLessonRoleInvalid(c.schoolId, c.courseId, c.lessonId);
                    }};
        case ChangeKind::CourseInfoCompleted:
            return {nullptr, none, [](DataStore& s, const PendingChange& c) {
                        emit s.signalCourseInfoCompleted(c.schoolId, c.courseId);
                    }};
        case ChangeKind::CommonSceneCase:
            return {nullptr, none, [](DataStore& s, const PendingChange& c) {
                        emit s.signalCommonSceneCases(c.scene, c.schoolId, c.courseId, c.lessonId, c.param);
                    }};
        case ChangeKind::LessonReportReceived:
            // The report travels in the variant param; if that holds another type, value() gives a
            // null pointer and the signal still goes out.
            return {nullptr, none, [](DataStore& s, const PendingChange& c) {
                        emit s.signalLessonReportReceived(c.lessonId,
                                                          c.param.value<QSharedPointer<LessonStudyReport>>());
                    }};
        case ChangeKind::LessonEvaluateReceived:
            return {nullptr, none, [](DataStore& s, const PendingChange& c) {
                        emit s.signalLessonEvaluateReceived(
                            c.lessonId, c.param.value<QSharedPointer<LessonEvaluateInfo>>());
                    }};
        // Drops the same cache entry as LessonInfoChanged, but is not gathered into the batch
        // signal at a commit.
        case ChangeKind::LessonTimeChanged:
            return {&m_lessonInfoCache, lesson, [](DataStore& s, const PendingChange& c) {
                        emit s.signalLessonTimeChanged(c.schoolId, c.courseId, c.lessonId);
                    }};
        case ChangeKind::LessonAdded:
            return {&m_snapshotLessonCache, lesson, [](DataStore& s, const PendingChange& c) {
                        emit s.signalLessonAdded(c.schoolId, c.courseId, c.lessonId);
                    }};
        }
        // A kind without a case ends here: no cache is touched and the null function is skipped
        // below.
        return {nullptr, none, nullptr};
    }();
    // The cache entry goes first, so that a receiver reading again finds the file's row.
    if (effect.cache)
        effect.cache->drop(c.*effect.key);
    // With emitSignal false only the cache entry is dropped, which is what a rollback and a silent
    // commit need.
    if (emitSignal && effect.emitIt)
        effect.emitIt(*this, c);
}

void DataStore::registerTransaction(const std::shared_ptr<SQLite::Database>& db)
{
    // From here until the entry is taken out, changes on this connection are collected instead of
    // dispatched. An entry already there is kept, with the changes it holds.
    QMutexLocker locker(&m_mutex);
    if (!m_pendingChanges.contains(db.get()))
        m_pendingChanges.insert(db.get(), PendingTransaction());
}

bool DataStore::takePendingTransaction(SQLite::Database* db, PendingTransaction* pending)
{
    // Moving the list out and erasing the entry under one lock means that only one caller gets it.
    // A later change on this connection finds no entry and is no longer collected.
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
        drop.cache->drop(drop.key);

    // For a course change, details of lessons A and B and a removed lesson, in that order, the
    // course and removal signals go out first, then one signalLessonsInfoChanged with A and B. The
    // single signalLessonInfoChanged is not emitted on this path.
    std::vector<std::tuple<quint64, quint64, quint64>> lessons;
    for (const PendingChange& change : qAsConst(pending.changes)) {
        // A batch of lesson details goes out as one signal, after the others.
        const bool gathered = change.kind == ChangeKind::LessonInfoChanged;
        if (gathered && emitSignals)
            lessons.emplace_back(change.schoolId, change.courseId, change.lessonId);
        // Gathered changes pass through here too, without their signal, so that their cache
        // entries are dropped before the batch signal goes out.
        dispatchChange(change, emitSignals && !gathered);
    }
    if (!lessons.empty()) {
        qCInfo(lcStore) << "lessons info changed " << lessons.size();
        emit signalLessonsInfoChanged(lessons);
    }
    // These run last and do not depend on emitSignals.
    for (const std::function<void()>& announce : qAsConst(pending.announcements))
        announce();
}

void DataStore::afterCommit(const std::shared_ptr<SQLite::Database>& db, std::function<void()> announce)
{
    // Without a connection the announcement is dropped, not run.
    if (!db)
        return;
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_pendingChanges.find(db.get());
        if (it != m_pendingChanges.end()) {
            // Kept with the transaction's changes: run after its commit, discarded unrun by a
            // rollback.
            it->announcements.append(std::move(announce));
            return;
        }
    }
    // No transaction is pending on the connection, so there is nothing to wait for. The lock is
    // already released.
    announce();
}

void DataStore::discardTransactionChanges(const std::shared_ptr<SQLite::Database>& db)
{
    // Taking the entry also discards its announcements, since nothing below runs them.
    PendingTransaction pending;
    if (!takePendingTransaction(db.get(), &pending))
        return;
    // Reads on this thread saw the undone rows and may have cached them: drop what the changes
    // name, announce nothing.
    for (const DroppedEntry& drop : qAsConst(pending.drops))
        drop.cache->drop(drop.key);
    for (const PendingChange& change : qAsConst(pending.changes))
        dispatchChange(change, false);
}

std::shared_ptr<SQLite::Database> DataStore::transactionBegin()
{
    auto db = getDatabase();
    OrvSQLite::OrvSqlQuery query(db);
    if (!query.transaction()) {
        // Written on without it, every statement would commit alone, whatever came after it.
        qCWarning(lcStore) << "course transaction begin failed" << QThread::currentThread()
                           << query.lastError();
        // Callers must test for this null pointer. Nothing was registered for the connection, so
        // there is nothing to commit or roll back.
        return {};
    }
    qCInfo(lcStore) << "OrvEngine::DataStore::transactionBegin"
                    << "Begin Transaction";
    noteThreadTransaction(true);
    // Registered only after the begin has succeeded; a change reported earlier would not be
    // collected.
    registerTransaction(db);
    return db;
}

bool DataStore::transactionCommit(std::shared_ptr<SQLite::Database> db, bool emitSignals, QString* error)
{
    OrvSQLite::OrvSqlQuery query(db);
    if (query.commit()) {
        qCInfo(lcStore) << "OrvEngine::DataStore::transactionCommit"
                        << "End Transaction";
        // Before the signals: a receiver reading on this thread reads what is committed.
        noteThreadTransaction(false);
        processCommitTransaction(db, emitSignals);
        return true;
    }
    // A full disk shows here first: the journal is written at the commit.
    qCWarning(lcStore) << "course transaction commit failed" << query.lastError();
    // Read before the rollback, which runs on the same query and may replace its last error.
    if (error)
        *error = query.lastError();
    // SQLite can leave the transaction open when a commit fails, for instance while the file is
    // busy. It has to be ended before the connection can begin another.
    query.rollback();
    noteThreadTransaction(false);
    // Nothing of it was kept: announcing its changes would send receivers after rows that are
    // not there.
    discardTransactionChanges(db);
    return false;
}

bool DataStore::transactionRollback(std::shared_ptr<SQLite::Database> db)
{
    OrvSQLite::OrvSqlQuery query(db);
    const bool ok = query.rollback();
    noteThreadTransaction(false);
    if (ok) {
        qCInfo(lcStore) << "OrvEngine::DataStore::transactionRollback"
                        << "End Transaction";
    } else {
        qCWarning(lcStore) << "course transaction rollback failed";
    }
    // The collected changes are discarded even if the rollback reports a failure, so they cannot
    // leak into the connection's next transaction.
    discardTransactionChanges(db);
    return ok;
}

namespace {

bool runOnConnection(const std::shared_ptr<SQLite::Database>& db, const char* sql)
{
    OrvSQLite::OrvSqlQuery query(db);
    if (query.exec(QString::fromLatin1(sql)))
        return true;
    DataStoreSql::warnFailed(query);
    return false;
}

} // namespace

// Opens a unit of writes that is kept or undone as a whole. It uses the caller's connection if
// that is in a transaction, else the one getDatabase gives. Inside a transaction the unit is a
// savepoint; otherwise it has a transaction of its own. If neither can be started, m_open stays
// false and finish() returns false.
DataStore::RecordWrite::RecordWrite(DataStore& store, const std::shared_ptr<SQLite::Database>& db)
    : m_store(store)
    , m_db(store.inTransaction(db) ? db : getDatabase())
{
    if (!m_db)
        return;
    if (m_store.inTransaction(m_db)) {
        // Nested records can share this name: SQLite applies RELEASE and ROLLBACK TO to the most
        // recent savepoint so named.
        m_began = runOnConnection(m_db, "SAVEPOINT record_write;");
    } else {
        m_own.emplace(store);
        m_began = m_own->began();
    }
    if (!m_began)
        return;
    QMutexLocker locker(&m_store.m_mutex);
    // Open records of a connection form a stack linked by m_outer, with the innermost in
    // m_openRecords. With B opened inside A, the table holds B and B's m_outer is A, so changes
    // are held by B until it closes.
    m_outer = m_store.m_openRecords.value(m_db.get());
    m_store.m_openRecords.insert(m_db.get(), this);
    m_open = true;
}

DataStore::RecordWrite::~RecordWrite()
{
    // False after finish() or a failed start, so that nothing is undone twice. A record still open
    // here was abandoned: its writes are undone, and the changes it holds go away with it
    // unannounced.
    if (!m_open)
        return;
    close();
    if (m_own)
        m_own->rollback();
    else
        undoSavepoint();
}

void DataStore::RecordWrite::close()
{
    m_open = false;
    QMutexLocker locker(&m_store.m_mutex);
    // Puts the enclosing record back as the one that receives changes. Records must therefore
    // close in the reverse order of their opening.
    if (m_outer)
        m_store.m_openRecords.insert(m_db.get(), m_outer);
    else
        m_store.m_openRecords.remove(m_db.get());
}

void DataStore::RecordWrite::undoSavepoint()
{
    // ROLLBACK TO undoes the writes but leaves the savepoint itself open; the RELEASE after it
    // takes it off the connection's stack.
    runOnConnection(m_db, "ROLLBACK TO record_write;");
    runOnConnection(m_db, "RELEASE record_write;");
}

bool DataStore::RecordWrite::finish()
{
    if (!m_open)
        return false;
    // Closed before the held changes are passed on: otherwise notifyChange below would find this
    // record again and hand them back to it.
    close();
    bool kept = false;
    if (m_own) {
        kept = m_own->commit();
    } else {
        // Releasing a savepoint only merges its writes into what surrounds it. They reach the file
        // when the outer transaction commits and can still be undone with it.
        kept = runOnConnection(m_db, "RELEASE record_write;");
        if (!kept)
            undoSavepoint();
    }
    // The writes were undone, so the held changes are not passed on.
    if (!kept)
        return false;
    // Taken out first: a receiver of what goes out may write a record of its own.
    const QVector<Held> held = std::move(m_held);
    m_held.clear();
    // Changes move one level out, in the order they came. One marked now goes to the enclosing
    // record, or straight out if there is none, even while a transaction is open. The others go
    // through notifyChange, which finds the enclosing record, the pending transaction or the
    // receivers. With B inside A, a now change made in B waits in A and goes out when A finishes.
    for (const Held& entry : held) {
        if (entry.now && m_outer)
            m_outer->holdNow(entry.change);
        else if (entry.now)
            m_store.notifyChangeNow(entry.change);
        else
            m_store.notifyChange(entry.change, m_db);
    }
    return true;
}

} // namespace OrvEngine
