#pragma once

// What the store's tests reach inside DataStore, in one place.

#include <DataStore.h>

#include <OrvUtils/ConnectionPool.h>

#include <OrvSqlCipherCppEngine/Database.h>

#include <memory>
#include <utility>

// Gives tests a static way into the store's internals: each method forwards to the DataStore
// member it names and adds no logic, locking or checks of its own. The cache accessors and
// connectionPool return references, so a test sees the live object and not a snapshot of it. The
// forwarding calls take the database connection from the caller and pass it on unchanged.
struct DataStoreTestAccess
{
    using DataStore = OrvEngine::DataStore;
    using DatabasePtr = std::shared_ptr<SQLite::Database>;

    // The caches, by the record they hold.
    static auto& snapshotCourseCache(const DataStore& s) { return s.m_snapshotCourseCache; }
    static auto& courseNameCache(const DataStore& s) { return s.m_courseNameCache; }
    static auto& snapshotLessonCache(const DataStore& s) { return s.m_snapshotLessonCache; }
    static auto& schoolInfoCache(const DataStore& s) { return s.m_schoolInfoCache; }
    static auto& courseInfoCache(const DataStore& s) { return s.m_courseInfoCache; }
    static auto& lessonInfoCache(const DataStore& s) { return s.m_lessonInfoCache; }
    static auto& lessonVodCache(const DataStore& s) { return s.m_lessonVodCache; }
    static auto& listenerCache(const DataStore& s) { return s.m_listenerCache; }
    static auto& studyReportCache(const DataStore& s) { return s.m_studyReportCache; }
    static auto& evaluateCache(const DataStore& s) { return s.m_evaluateCache; }
    static auto& coursewareCache(const DataStore& s) { return s.m_coursewareCache; }

    static void notifyChange(DataStore& s, const DataStore::PendingChange& change, const DatabasePtr& db)
    {
        s.notifyChange(change, db);
    }
    // The cache comes in as StoreCacheBase, so one signature serves caches whatever record type
    // they hold.
    static void dropCacheEntry(DataStore& s, OrvEngine::StoreCacheBase& cache, quint64 key,
                               const DatabasePtr& db)
    {
        s.dropCacheEntry(cache, key, db);
    }
    static bool inTransaction(const DataStore& s, const DatabasePtr& db) { return s.inTransaction(db); }
    // V is deduced from the cache, so callers name no type. load is forwarded with its value
    // category, so a temporary loader reaches the store as an rvalue.
    template <typename V, typename Load>
    static V readThrough(const DataStore& s, OrvEngine::StoreCache<V>& cache, quint64 key,
                         const DatabasePtr& db, Load&& load)
    {
        return s.readThrough(cache, key, db, std::forward<Load>(load));
    }
    // The process-wide pool every store's connections come from; null between stores.
    static auto& connectionPool() { return DataStore::s_connectionPool; }
};
