#pragma once

// A transport that takes whatever is sent, from any thread, and answers nothing.

#include <ORVServerProxy/ServerProxy.h>

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

class RecordingTransport : public ServerProxy::Transport
{
public:
    RecordingTransport() { m_clock.start(); }

    void send(const std::shared_ptr<IRequest>& request) override
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_requests.push_back(request);
        m_sendTimes.push_back(m_clock.nsecsElapsed());
    }

    // When each request was sent, in nanoseconds since the transport was made.
    std::vector<qint64> sendTimes() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_sendTimes;
    }

    std::vector<std::shared_ptr<IRequest>> requests() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_requests;
    }

    // How many requests of that name were sent.
    int count(const QString& name) const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return int(
            std::count_if(m_requests.cbegin(), m_requests.cend(), [&](const std::shared_ptr<IRequest>& r) {
                return QString::fromLatin1(r->name()) == name;
            }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<IRequest>> m_requests;
    std::vector<qint64> m_sendTimes;
    QElapsedTimer m_clock;
};
