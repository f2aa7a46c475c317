#pragma once

// A value settled once and read by any number of waiters.

#include <QtDebug>

#include <mutex>
#include <utility>

namespace orv_async {

template <typename T>
class SharedPromise
{
public:
    SharedPromise() = default;
    SharedPromise(const SharedPromise&) = delete;
    SharedPromise& operator=(const SharedPromise&) = delete;

    // The first value wins; a later one is refused with a warning.
    bool setValue(T value)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_set) {
            qWarning() << "Future already retrieved";
            return false;
        }
        m_value = std::move(value);
        m_set = true;
        return true;
    }

    bool isSet() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_set;
    }

    // A default value until set.
    T value() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
    bool m_set = false;
};

} // namespace orv_async
