#pragma once

#include <OrvCoreEngine/OrvCoreEngineGlobal.h>

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace OrvEngine {

// Small pieces of client state that several libraries share, and actions buffered by id.
class ORVCOREENGINE_EXPORT StateStore
{
public:
    static StateStore* instance();

    // Runs action once, milliseconds later, on the thread of context; never within the call, and
    // not at all when context is gone by then. Callable from any thread.
    //
    // When equal ids are merged (the default), a call whose id is still pending replaces that
    // entry's action and context and keeps its due time, so a burst of calls runs the last
    // action once, no later than the first call's delay. Otherwise every call runs.
    //
    // In manual mode an action has no timer and runs only through fireBufferedActions().
    void bufferActionById(const QString& id, std::function<void()> action, int milliseconds,
                          QObject* context);

    void setManualMode(bool manual);
    bool isManualMode() const;
    void setMergeEqualIds(bool merge);
    bool mergesEqualIds() const;

    // Queues every pending action (timed ones too, ahead of their time) to its context's thread,
    // in the order of their first call, and returns how many were queued. Actions buffered while
    // these run wait for the next call.
    int fireBufferedActions();
    // Pending actions whose context still exists.
    int pendingActionCount() const;
    QStringList pendingActionIds() const;
    void clearBufferedActions();

    void setSchoolInfoBrief(const QString& brief, quint64 schoolId);
    QString schoolInfoBrief(quint64 schoolId) const;

    // 0 normal, 1 storage nearly full, 2 storage full.
    int getSchoolStorageState(quint64 schoolId) const;
    void setSchoolStorageState(quint64 schoolId, int state);

    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

private:
    struct Pending
    {
        quint64 order = 0;
        QString id;
        std::function<void()> action;
        QPointer<QObject> context;
        qint64 dueMSecs = 0;
        // Waits for its context's timer (false in manual mode).
        bool timed = false;
    };
    // The timed entries of one context, by due time, and the one timer that runs them on the
    // context's thread: a snapshot may leave an entry per lesson, and a timer (a child object)
    // each would cost the context's thread more with every one.
    struct ContextQueue
    {
        // Tells a queue of a gone context from one of a new object at the same address.
        QPointer<QObject> context;
        QPointer<QObject> driver;
        bool driverRequested = false;
        std::set<std::pair<qint64, quint64>> due;
    };
    friend class BufferedActionDriver;

    StateStore();

    // Removes the entries whose context is gone, once the table has doubled since the last
    // sweep, so a call costs the same however many are pending; the caller holds m_mutex and
    // drops them after.
    std::vector<Pending> takeOrphansLocked();
    void eraseLocked(std::map<quint64, Pending>::iterator it);
    qint64 nowMSecs() const { return m_clock.elapsed(); }
    enum class TimerStep
    {
        None,
        // The entry is its context's first: the timer is brought forward.
        Arm,
        // The context has no timer yet.
        MakeDriver,
    };
    // Files a timed entry with its context's queue and says what its timer needs, which the
    // caller does outside the lock.
    TimerStep enqueueLocked(const Pending& entry);
    void dequeueLocked(const Pending& entry);
    void requestDriver(QObject* context);
    // On the context's thread: takes the entries due by now, runs them, and gives the next due
    // time, or -1.
    qint64 runDue(QObject* context, QObject* driver);

    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    bool m_manual = false;
    bool m_merge = true;
    quint64 m_nextOrder = 1;
    // By order of first call.
    std::map<quint64, Pending> m_pending;
    // The latest entry of each id, for merging.
    QHash<QString, quint64> m_orderById;
    std::size_t m_sizeAfterSweep = 0;
    std::unordered_map<const QObject*, ContextQueue> m_queues;
    QHash<quint64, QString> m_briefs;
    QHash<quint64, int> m_storageStates;
};

} // namespace OrvEngine
