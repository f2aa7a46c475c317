#include "StateStore.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace OrvEngine {

StateStore::StateStore()
{
    m_clock.start();
}

StateStore* StateStore::instance()
{
    // Never destroyed: timers may still reach it while statics are torn down.
    static auto* store = new StateStore;
    return store;
}

void StateStore::bufferActionById(const QString& id, std::function<void()> action, int milliseconds,
                                  QObject* context)
{
    if (!context || !action) {
        qWarning() << "buffered action refused without context or action" << id;
        return;
    }
    quint64 order = 0;
    quint64 serial = 0;
    qint64 due = 0;
    // Released after the lock: an action's captures may do anything when they go.
    std::vector<Pending> orphans;
    std::function<void()> replaced;
    {
        QMutexLocker locker(&m_mutex);
        orphans = takeOrphansLocked();
        auto it = m_pending.end();
        if (m_merge) {
            const auto known = m_orderById.constFind(id);
            if (known != m_orderById.cend())
                it = m_pending.find(known.value());
        }
        if (it != m_pending.end()) {
            Pending& entry = it->second;
            replaced = std::exchange(entry.action, std::move(action));
            if (entry.context == context)
                return;
            entry.context = context;
            if (entry.timerSerial == 0)
                return;
            entry.timerSerial = m_nextSerial++;
            order = entry.order;
            serial = entry.timerSerial;
            due = entry.dueMSecs;
        } else {
            Pending entry;
            entry.order = m_nextOrder++;
            entry.id = id;
            entry.action = std::move(action);
            entry.context = context;
            entry.dueMSecs = nowMSecs() + std::max(0, milliseconds);
            entry.timerSerial = m_manual ? 0 : m_nextSerial++;
            order = entry.order;
            serial = entry.timerSerial;
            due = entry.dueMSecs;
            m_orderById.insert(id, order);
            m_pending.emplace(order, std::move(entry));
            if (m_manual)
                return;
        }
    }
    startTimer(order, serial, due, context);
}

void StateStore::startTimer(quint64 order, quint64 serial, qint64 dueMSecs, QObject* context)
{
    // The timer is made in the context's thread and owned by the context, so it fires there and
    // dies with it.
    QMetaObject::invokeMethod(
        context,
        [this, order, serial, dueMSecs, context] {
            auto* timer = new QTimer(context);
            timer->setSingleShot(true);
            // A precise timer never fires before its interval.
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, timer, [this, order, serial, timer] {
                timer->deleteLater();
                onTimer(order, serial);
            });
            timer->start(int(std::max<qint64>(0, dueMSecs - nowMSecs())));
        },
        Qt::QueuedConnection);
}

void StateStore::onTimer(quint64 order, quint64 serial)
{
    std::function<void()> action;
    std::vector<Pending> orphans;
    {
        QMutexLocker locker(&m_mutex);
        orphans = takeOrphansLocked();
        const auto it = m_pending.find(order);
        if (it == m_pending.end() || it->second.timerSerial != serial)
            return;
        action = std::move(it->second.action);
        eraseLocked(it);
    }
    action();
}

std::vector<StateStore::Pending> StateStore::takeOrphansLocked()
{
    std::vector<Pending> orphans;
    if (m_pending.size() < std::max<std::size_t>(64, 2 * m_sizeAfterSweep))
        return orphans;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.context.isNull()) {
            orphans.push_back(std::move(it->second));
            eraseLocked(it++);
        } else {
            ++it;
        }
    }
    m_sizeAfterSweep = m_pending.size();
    return orphans;
}

void StateStore::eraseLocked(std::map<quint64, Pending>::iterator it)
{
    const auto known = m_orderById.find(it->second.id);
    if (known != m_orderById.end() && known.value() == it->first)
        m_orderById.erase(known);
    m_pending.erase(it);
}

void StateStore::setManualMode(bool manual)
{
    QMutexLocker locker(&m_mutex);
    m_manual = manual;
}

bool StateStore::isManualMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_manual;
}

void StateStore::setMergeEqualIds(bool merge)
{
    QMutexLocker locker(&m_mutex);
    m_merge = merge;
}

bool StateStore::mergesEqualIds() const
{
    QMutexLocker locker(&m_mutex);
    return m_merge;
}

int StateStore::fireBufferedActions()
{
    std::map<quint64, Pending> taken;
    {
        QMutexLocker locker(&m_mutex);
        taken.swap(m_pending);
        m_orderById.clear();
        m_sizeAfterSweep = 0;
    }
    int queued = 0;
    for (auto& [order, entry] : taken) {
        Q_UNUSED(order)
        QObject* context = entry.context.data();
        if (!context)
            continue;
        QMetaObject::invokeMethod(context, std::move(entry.action), Qt::QueuedConnection);
        ++queued;
    }
    return queued;
}

int StateStore::pendingActionCount() const
{
    QMutexLocker locker(&m_mutex);
    return int(std::count_if(m_pending.begin(), m_pending.end(),
                             [](const auto& entry) { return !entry.second.context.isNull(); }));
}

QStringList StateStore::pendingActionIds() const
{
    QMutexLocker locker(&m_mutex);
    QStringList ids;
    for (const auto& [order, entry] : m_pending) {
        Q_UNUSED(order)
        if (!entry.context.isNull())
            ids << entry.id;
    }
    return ids;
}

void StateStore::clearBufferedActions()
{
    std::map<quint64, Pending> dropped;
    {
        QMutexLocker locker(&m_mutex);
        dropped.swap(m_pending);
        m_orderById.clear();
        m_sizeAfterSweep = 0;
    }
    // The actions' captures are released here, outside the lock.
}

void StateStore::setSchoolInfoBrief(const QString& brief, quint64 schoolId)
{
    QMutexLocker locker(&m_mutex);
    m_briefs.insert(schoolId, brief);
}

QString StateStore::schoolInfoBrief(quint64 schoolId) const
{
    QMutexLocker locker(&m_mutex);
    return m_briefs.value(schoolId);
}

int StateStore::getSchoolStorageState(quint64 schoolId) const
{
    QMutexLocker locker(&m_mutex);
    return m_storageStates.value(schoolId, 0);
}

void StateStore::setSchoolStorageState(quint64 schoolId, int state)
{
    QMutexLocker locker(&m_mutex);
    m_storageStates.insert(schoolId, state);
}

} // namespace OrvEngine
