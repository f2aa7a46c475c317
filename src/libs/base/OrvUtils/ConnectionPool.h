#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace CP {

template <typename T>
class ConnectionFactory
{
public:
    virtual ~ConnectionFactory() = default;
    virtual std::shared_ptr<T> create(int index) = 0;
    virtual void destroy(std::shared_ptr<T> connection) = 0;
};

// One connection per thread, opened on the thread's first get() and closed when that thread
// finishes or the pool goes, whichever comes first. A connection still held elsewhere closes when
// its last holder lets go.
template <typename T>
class ConnectionPool
{
public:
    explicit ConnectionPool(std::shared_ptr<ConnectionFactory<T>> factory)
        : m_core(std::make_shared<Core>(std::move(factory)))
    {}

    ~ConnectionPool() { m_core->closeAll(); }

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The calling thread's connection. A failed open stays as a null entry: it is not retried
    // on this thread.
    std::shared_ptr<T> get() { return m_core->connectionOf(threadConnections()); }

    // Closes the calling thread's connection now, for a thread that must leave nothing open when
    // it reports itself finished (a QThread's wait() returns before its thread storage goes).
    void closeCurrentThread() { m_core->closeOf(&threadConnections()); }

    // Connections opened and not yet closed, failed opens included.
    std::size_t size() const
    {
        std::lock_guard<std::mutex> locker(m_core->mutex);
        return m_core->connections.size();
    }

    // Never reused by another pool of the process, unlike an address.
    quint64 serial() const { return m_core->serial; }

private:
    struct Core;

    // The pools the thread has a connection in; its end closes them. Keyed by its own address,
    // which no other living thread shares.
    struct ThreadConnections
    {
        std::vector<std::weak_ptr<Core>> pools;

        ~ThreadConnections()
        {
            for (const std::weak_ptr<Core>& pool : pools) {
                if (const std::shared_ptr<Core> core = pool.lock())
                    core->closeOf(this);
            }
        }
    };

    struct Core : std::enable_shared_from_this<Core>
    {
        explicit Core(std::shared_ptr<ConnectionFactory<T>> connectionFactory)
            : factory(std::move(connectionFactory))
            , serial(++s_serials)
        {}

        std::shared_ptr<T> connectionOf(ThreadConnections& thread)
        {
            {
                std::lock_guard<std::mutex> locker(mutex);
                const auto it = connections.find(&thread);
                if (it != connections.end())
                    return it->second;
            }
            // Opened outside the lock: only this thread opens its own entry, and an open may take
            // long (key derivation).
            std::shared_ptr<T> connection = factory->create(int(size()));
            {
                std::lock_guard<std::mutex> locker(mutex);
                if (!closed) {
                    connections.emplace(&thread, connection);
                    thread.pools.erase(
                        std::remove_if(thread.pools.begin(), thread.pools.end(),
                                       [](const std::weak_ptr<Core>& p) { return p.expired(); }),
                        thread.pools.end());
                    thread.pools.push_back(this->weak_from_this());
                    return connection;
                }
            }
            factory->destroy(std::move(connection));
            return nullptr;
        }

        void closeOf(const ThreadConnections* thread)
        {
            std::shared_ptr<T> connection;
            {
                std::lock_guard<std::mutex> locker(mutex);
                const auto it = connections.find(thread);
                if (it == connections.end())
                    return;
                connection = std::move(it->second);
                connections.erase(it);
            }
            if (connection)
                factory->destroy(std::move(connection));
        }

        void closeAll()
        {
            std::unordered_map<const ThreadConnections*, std::shared_ptr<T>> open;
            {
                std::lock_guard<std::mutex> locker(mutex);
                closed = true;
                open.swap(connections);
            }
            for (auto& entry : open) {
                if (entry.second)
                    factory->destroy(std::move(entry.second));
            }
        }

        std::size_t size()
        {
            std::lock_guard<std::mutex> locker(mutex);
            return connections.size();
        }

        const std::shared_ptr<ConnectionFactory<T>> factory;
        const quint64 serial;
        std::mutex mutex;
        std::unordered_map<const ThreadConnections*, std::shared_ptr<T>> connections;
        bool closed = false;
    };

    static ThreadConnections& threadConnections()
    {
        thread_local ThreadConnections connections;
        return connections;
    }

    static inline std::atomic<quint64> s_serials{0};

    std::shared_ptr<Core> m_core;
};

} // namespace CP
