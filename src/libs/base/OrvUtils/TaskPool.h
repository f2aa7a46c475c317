#pragma once

#include <QDebug>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace TP {

// Runs queued tasks on its own worker threads, each after the delay given when it was queued. The
// delay counts from the moment a worker takes the task, so with one worker tasks queued together
// run one delay apart, in queue order.
class DelayTaskPool
{
public:
    explicit DelayTaskPool(quint16 threadCount)
    {
        const quint16 count = std::max<quint16>(threadCount, 1);
        m_workers.reserve(count);
        for (quint16 i = 0; i < count; ++i)
            m_workers.emplace_back([this] { runWorker(); });
    }

    ~DelayTaskPool() { shutdown(); }

    DelayTaskPool(const DelayTaskPool&) = delete;
    DelayTaskPool& operator=(const DelayTaskPool&) = delete;

    template <typename F, typename... Args>
    auto commit(int delayMs, F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>>
    {
        using Result = std::invoke_result_t<F, Args...>;
        auto task = std::make_shared<std::packaged_task<Result()>>(
            std::bind(std::forward<F>(f), std::forward<Args>(args)...));
        auto future = task->get_future();
        {
            // Tested under the mutex: a task queued after the workers left would be lost unseen.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) {
                qInfo() << "task pool is stoped";
                return future;
            }
            m_queue.emplace_back(delayMs, [task] { (*task)(); });
        }
        m_condition.notify_one();
        return future;
    }

    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            m_stop = true;
        }
        m_condition.notify_all();
        for (std::thread& worker : m_workers) {
            if (worker.joinable())
                worker.join();
        }
    }

private:
    bool isWorkReady() const { return m_stop || !m_queue.empty(); }

    void runWorker()
    {
        for (;;) {
            if (m_stop)
                return;
            std::pair<int, std::function<void()>> item;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_condition.wait(lock, [this] { return isWorkReady(); });
                if (m_stop && m_queue.empty())
                    return;
                item = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Sleeping outside the mutex keeps commit() from stalling its caller for the delay.
            QThread::msleep(static_cast<unsigned long>(std::max(item.first, 0)));
            item.second();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<std::pair<int, std::function<void()>>> m_queue;
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_stop{false};
};

} // namespace TP
