#pragma once

#include <QHash>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

#include <memory>

// A hash table with a read-write lock of its own: the engine's tables of requests in flight and
// the store's caches.
template <typename K, typename V>
class LockedHash
{
public:
    LockedHash()
        : m_lock(new QReadWriteLock(QReadWriteLock::NonRecursive))
    {}
    ~LockedHash()
    {
        {
            QWriteLocker locker(m_lock);
            m_hash.clear();
        }
        delete m_lock;
    }
    LockedHash(const LockedHash&) = delete;
    LockedHash& operator=(const LockedHash&) = delete;

    bool contains(const K& key) const
    {
        QReadLocker locker(m_lock);
        return m_hash.contains(key);
    }

    bool isEmpty() const
    {
        QReadLocker locker(m_lock);
        return m_hash.isEmpty();
    }

    V value(const K& key) const
    {
        QReadLocker locker(m_lock);
        return m_hash.value(key);
    }

    // One locked lookup: a caller never sees the key vanish between the test and the read.
    V value(const K& key, bool* found) const
    {
        QReadLocker locker(m_lock);
        const auto it = m_hash.constFind(key);
        const bool present = it != m_hash.constEnd();
        if (found)
            *found = present;
        return present ? it.value() : V();
    }

    bool insert(const K& key, const V& value, bool lock = true)
    {
        if (lock) {
            QWriteLocker locker(m_lock);
            m_hash.insert(key, value);
        } else {
            m_hash.insert(key, value);
        }
        return true;
    }

    bool remove(const K& key)
    {
        QWriteLocker locker(m_lock);
        return m_hash.remove(key) > 0;
    }

    // Removes the entry only while it still holds the given value, so a late removal never drops
    // a newer entry of the same key.
    bool removeIf(const K& key, const V& expected)
    {
        QWriteLocker locker(m_lock);
        const auto it = m_hash.find(key);
        if (it == m_hash.end() || !(it.value() == expected))
            return false;
        m_hash.erase(it);
        return true;
    }

    void clear()
    {
        QWriteLocker locker(m_lock);
        m_hash.clear();
    }

    // For a caller that holds the write lock across a whole read-and-fill (then insert(..., false)).
    QReadWriteLock* lock() const { return m_lock; }

private:
    QHash<K, V> m_hash;
    QReadWriteLock* m_lock;
};
