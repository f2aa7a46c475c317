#pragma once

#include <OrvUtils/LockedHash.h>

#include <QtGlobal>

#include <atomic>
#include <utility>
#include <vector>

namespace OrvEngine {

class StoreCacheBase;

// The store's caches, for what applies to all of them: init clears every one, a transaction
// repeats its drops at its end.
class StoreCacheRegistry
{
public:
    void add(StoreCacheBase* cache) { m_caches.push_back(cache); }
    void clearAll() const;

private:
    std::vector<StoreCacheBase*> m_caches;
};

class StoreCacheBase
{
public:
    StoreCacheBase(StoreCacheRegistry& registry, const char* name)
        : m_name(name)
    {
        registry.add(this);
    }
    virtual ~StoreCacheBase() = default;
    StoreCacheBase(const StoreCacheBase&) = delete;
    StoreCacheBase& operator=(const StoreCacheBase&) = delete;

    virtual void drop(quint64 key) = 0;
    virtual void clear() = 0;
    // The table whose rows it keeps, for logs and tests.
    const char* name() const { return m_name; }

private:
    const char* m_name;
};

inline void StoreCacheRegistry::clearAll() const
{
    for (StoreCacheBase* cache : m_caches)
        cache->clear();
}

// One cache of the store: records by id, each kept only as a checked read of committed rows
// would give it.
template <typename V>
class StoreCache : public StoreCacheBase
{
public:
    // What a load read: the value, and whether it may answer later reads. A read that skipped a
    // check, or found nothing worth keeping, does not keep.
    struct Loaded
    {
        V value;
        bool keep;
    };

    using StoreCacheBase::StoreCacheBase;

    // The cached value, else what load reads, kept where allowed. A read on a connection with an
    // open transaction sees that transaction's rows: it neither answers from nor fills the cache,
    // which holds what is committed.
    template <typename Load>
    V readThrough(quint64 key, bool inTransaction, Load&& load)
    {
        if (!inTransaction) {
            bool found = false;
            V cached = m_hash.value(key, &found);
            if (found)
                return cached;
        }
        const quint64 generation = m_generation.load();
        Loaded loaded = std::forward<Load>(load)();
        if (loaded.keep && !inTransaction)
            fill(key, loaded.value, generation);
        return std::move(loaded.value);
    }

    // For a read of many rows (a list): take the generation before the query, then keep each
    // row unless an entry was dropped meanwhile. False when it was not kept.
    quint64 generation() const { return m_generation.load(); }
    bool keep(quint64 key, const V& value, quint64 generation) { return fill(key, value, generation); }

    // For the caches that have no table behind them.
    void insert(quint64 key, const V& value)
    {
        ++m_generation;
        m_hash.insert(key, value, true);
    }
    V value(quint64 key, bool* found = nullptr) const { return m_hash.value(key, found); }
    bool contains(quint64 key) const { return m_hash.contains(key); }
    bool isEmpty() const { return m_hash.isEmpty(); }

    void drop(quint64 key) override
    {
        // Counted before the removal: see fill.
        ++m_generation;
        m_hash.remove(key);
    }
    void clear() override
    {
        ++m_generation;
        m_hash.clear();
    }

private:
    bool fill(quint64 key, const V& value, quint64 generation)
    {
        // Checked under the write lock: a drop counts before it takes that lock, so either it
        // sees this entry and removes it, or this fill sees the new count and keeps nothing a
        // drop meant to remove.
        QWriteLocker locker(m_hash.lock());
        if (m_generation.load() != generation)
            return false;
        m_hash.insert(key, value, false);
        return true;
    }

    LockedHash<quint64, V> m_hash;
    std::atomic<quint64> m_generation{0};
};

} // namespace OrvEngine
