#pragma once

#include <OrvUtils/AsyncFuture.h>
#include <OrvUtils/LockedHash.h>

#include <QFuture>

#include <memory>

// The requests of one kind that are in flight, by key: while one waits for its answer, every
// caller that asks the same gets the same future.
//
// An entry leaves the table when its answer has been handled (release) or when its future is
// canceled; either removal takes only the entry that still holds that very future, so a request
// that replaced it keeps its place. The cancellation is seen on the main thread, also after the
// table's owner is gone.
template <typename K, typename T>
class PendingRequests
{
public:
    using Future = QFuture<T>;

    PendingRequests()
        : m_table(std::make_shared<LockedHash<K, Future>>())
    {}
    PendingRequests(const PendingRequests&) = delete;
    PendingRequests& operator=(const PendingRequests&) = delete;

    // One locked lookup: the future in flight for key.
    bool find(const K& key, Future* future) const
    {
        bool found = false;
        const Future pending = m_table->value(key, &found);
        if (found && future)
            *future = pending;
        return found;
    }

    bool contains(const K& key) const { return m_table->contains(key); }

    // Files future under key, replacing what was there.
    void insert(const K& key, const Future& future)
    {
        m_table->insert(key, future);
        const std::weak_ptr<LockedHash<K, Future>> table = m_table;
        AsyncFuture::observe(future).subscribe(nullptr, [table, key, future] {
            if (const auto alive = table.lock())
                alive->removeIf(key, future);
        });
    }

    // The answer to future has been handled.
    bool release(const K& key, const Future& future) { return m_table->removeIf(key, future); }

    void clear() { m_table->clear(); }

private:
    std::shared_ptr<LockedHash<K, Future>> m_table;
};
