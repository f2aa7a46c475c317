/*
 * Holds actions until their time comes and runs them on the thread of the object they belong to,
 * beside a few per-school values that share only the lock. bufferActionById files an entry in
 * m_pending and, unless manual mode is on, its due time in the queue of its context. One
 * BufferedActionDriver per context owns the timer and calls runDue, which takes the due entries
 * and runs them; fireBufferedActions posts everything pending at once. m_mutex is not recursive
 * and an action may call back into the store, so actions run and their captures are released
 * outside it.
 */
#include "StateStore.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <utility>

namespace OrvEngine {

StateStore::StateStore()
{
    // Due times are milliseconds counted from here, so a change of the system's date or time does
    // not move them.
    m_clock.start();
}

StateStore* StateStore::instance()
{
    // Never destroyed: timers may still reach it while statics are torn down.
    static auto* store = new StateStore;
    return store;
}

// Runs the due entries of its parent, the context, on the context's thread.
class BufferedActionDriver : public QObject
{
public:
    // As a child of the context the driver is destroyed with it, timer included. It must be made
    // on the context's thread, since a QObject cannot have a parent in another thread.
    explicit BufferedActionDriver(QObject* context)
        : QObject(context)
        , m_timer(this)
    {
        m_timer.setSingleShot(true);
        // A precise timer never fires before its interval.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &BufferedActionDriver::runDue);
    }

    // Earlier only: the timer always stands at the queue's first due time or before it.
    void arm(qint64 dueMSecs)
    {
        const qint64 now = StateStore::instance()->nowMSecs();
        // Armed for 1200 and asked for 1500, the timer still fires at 1200; runDue then arms it
        // for whatever is next.
        if (m_timer.isActive() && m_armedFor <= dueMSecs)
            return;
        m_armedFor = dueMSecs;
        // Due 1200 at time 1150 gives 50 ms; a due time already past gives 0.
        m_timer.start(int(std::max<qint64>(0, dueMSecs - now)));
    }

private:
    void runDue()
    {
        const qint64 next = StateStore::instance()->runDue(parent(), this);
        if (next >= 0)
            arm(next);
    }

    QTimer m_timer;
    // Counts only while m_timer is active; arm() ignores a value left from an earlier run.
    qint64 m_armedFor = 0;
};

void StateStore::bufferActionById(const QString& id, std::function<void()> action, int milliseconds,
                                  QObject* context)
{
    if (!context || !action) {
        qWarning() << "buffered action refused without context or action" << id;
        return;
    }
    // Released after the lock: an action's captures may do anything when they go.
    std::vector<Pending> orphans;
    std::function<void()> replaced;
    TimerStep step = TimerStep::None;
    QPointer<QObject> driver;
    qint64 due = 0;
    {
        QMutexLocker locker(&m_mutex);
        orphans = takeOrphansLocked();
        auto it = m_pending.end();
        if (m_merge) {
            // An indexed order that is no longer in m_pending leaves the iterator at end(), and
            // the call makes a new entry.
            const auto known = m_orderById.constFind(id);
            if (known != m_orderById.cend())
                it = m_pending.find(known.value());
        }
        if (it != m_pending.end()) {
            Pending& entry = it->second;
            // An id buffered at 1000 for 200 ms and again at 1100 still runs at 1200, with the
            // second action.
            replaced = std::exchange(entry.action, std::move(action));
            if (entry.context == context)
                return;
            // The entry keeps its due time and moves to the new context's queue.
            if (entry.timed)
                dequeueLocked(entry);
            entry.context = context;
            if (!entry.timed)
                return;
            step = enqueueLocked(entry);
            due = entry.dueMSecs;
        } else {
            Pending entry;
            entry.order = m_nextOrder++;
            entry.id = id;
            entry.action = std::move(action);
            entry.context = context;
            entry.dueMSecs = nowMSecs() + std::max(0, milliseconds);
            entry.timed = !m_manual;
            if (entry.timed)
                step = enqueueLocked(entry);
            due = entry.dueMSecs;
            // Without merging, the newest entry takes over the id in the index while the older
            // ones stay pending and run too.
            m_orderById.insert(id, entry.order);
            const bool timed = entry.timed;
            // Orders only grow: the new entry goes last.
            m_pending.emplace_hint(m_pending.end(), entry.order, std::move(entry));
            if (!timed)
                return;
        }
        driver = m_queues[context].driver;
    }
    if (step == TimerStep::MakeDriver) {
        requestDriver(context);
    } else if (step == TimerStep::Arm && driver) {
        // A timer may be started only from its own thread, so arm() is posted there; if the driver
        // is destroyed first, Qt drops the call.
        QMetaObject::invokeMethod(
            driver, [driver, due] { static_cast<BufferedActionDriver*>(driver.data())->arm(due); },
            Qt::QueuedConnection);
    }
}

StateStore::TimerStep StateStore::enqueueLocked(const Pending& entry)
{
    ContextQueue& queue = m_queues[entry.context.data()];
    // Starting afresh also resets driverRequested. It would stay true if the old context went
    // before its driver was made, and the new object would never get a timer.
    if (queue.context != entry.context) {
        // A gone context's queue, or a new one.
        queue = ContextQueue();
        queue.context = entry.context;
    }
    // Must be worked out before the insertion. With 1200 first in the queue, 1100 brings the timer
    // forward, while 1200 or 1500 does not.
    const bool earliest = queue.due.empty() || entry.dueMSecs < queue.due.begin()->first;
    // Mostly last: a burst of equal delays is due in the order of its calls.
    queue.due.emplace_hint(queue.due.end(), entry.dueMSecs, entry.order);
    if (queue.driver)
        return earliest ? TimerStep::Arm : TimerStep::None;
    // The driver on its way reads the first due time when it arrives, which covers this entry.
    if (queue.driverRequested)
        return TimerStep::None;
    queue.driverRequested = true;
    return TimerStep::MakeDriver;
}

void StateStore::dequeueLocked(const Pending& entry)
{
    const auto it = m_queues.find(entry.context.data());
    if (it != m_queues.end() && it->second.context == entry.context)
        it->second.due.erase({entry.dueMSecs, entry.order});
}

void StateStore::requestDriver(QObject* context)
{
    // Made on the context's thread; it then arms for whatever is due first by then.
    QMetaObject::invokeMethod(
        context,
        [this, context] {
            auto* driver = new BufferedActionDriver(context);
            qint64 first = -1;
            {
                QMutexLocker locker(&m_mutex);
                ContextQueue& queue = m_queues[context];
                // Set under the same lock as the first due time is read, so an entry is either
                // seen here or gets an arm() posted by its own caller.
                queue.driver = driver;
                queue.driverRequested = false;
                if (!queue.due.empty())
                    first = queue.due.begin()->first;
            }
            if (first >= 0)
                driver->arm(first);
        },
        Qt::QueuedConnection);
}

qint64 StateStore::runDue(QObject* context, QObject* driver)
{
    std::vector<std::function<void()>> actions;
    std::vector<Pending> orphans;
    qint64 next = -1;
    {
        QMutexLocker locker(&m_mutex);
        orphans = takeOrphansLocked();
        const auto queueIt = m_queues.find(context);
        // Only the driver the queue names may empty it.
        if (queueIt == m_queues.end() || queueIt->second.driver != driver)
            return -1;
        auto& due = queueIt->second.due;
        const qint64 now = nowMSecs();
        // Pairs sort by due time, then by order, so actions due in the same millisecond run in the
        // order of their entries. Each entry is removed before its action runs, so an action that
        // buffers its own id again makes a new one.
        while (!due.empty() && due.begin()->first <= now) {
            const auto it = m_pending.find(due.begin()->second);
            due.erase(due.begin());
            if (it == m_pending.end())
                continue;
            actions.push_back(std::move(it->second.action));
            eraseLocked(it);
        }
        if (!due.empty())
            next = due.begin()->first;
    }
    // The next due time was read before these run. If one of them buffers something due earlier,
    // the arm() posted by that call brings the timer forward.
    for (const std::function<void()>& action : actions)
        action();
    return next;
}
std::vector<StateStore::Pending> StateStore::takeOrphansLocked()
{
    std::vector<Pending> orphans;
    // A sweep that leaves 100 entries is followed by the next at 200; one that leaves 20, by the
    // next at 64.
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
    for (auto it = m_queues.begin(); it != m_queues.end();)
        it = it->second.context.isNull() ? m_queues.erase(it) : std::next(it);
    return orphans;
}

void StateStore::eraseLocked(std::map<quint64, Pending>::iterator it)
{
    const auto known = m_orderById.find(it->second.id);
    // With orders 5 and 8 under one id the index holds 8, so erasing 5 must leave it alone.
    if (known != m_orderById.end() && known.value() == it->first)
        m_orderById.erase(known);
    m_pending.erase(it);
}

// Affects new entries only: those already pending keep their timer, or the lack of one, even when
// a later call replaces their action.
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

// The index is kept up while merging is off, so once it is on again a call replaces the latest
// entry of its id; older duplicates still run.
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
        // Taking the whole table lets the posting below go on without the lock and leaves newly
        // buffered actions for the next call.
        taken.swap(m_pending);
        m_orderById.clear();
        m_sizeAfterSweep = 0;
        // The timers stay; finding nothing due, they stop.
        for (auto& [context, queue] : m_queues) {
            Q_UNUSED(context)
            queue.due.clear();
        }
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

// An id appears once per entry, so it can repeat when equal ids are not merged.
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

// Actions already taken by runDue or posted by fireBufferedActions are out of reach here and can
// still run.
void StateStore::clearBufferedActions()
{
    std::map<quint64, Pending> dropped;
    {
        QMutexLocker locker(&m_mutex);
        dropped.swap(m_pending);
        m_orderById.clear();
        m_sizeAfterSweep = 0;
        // The timers stay; finding nothing due, they stop.
        for (auto& [context, queue] : m_queues) {
            Q_UNUSED(context)
            queue.due.clear();
        }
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
    // An unknown school gives a null string.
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
