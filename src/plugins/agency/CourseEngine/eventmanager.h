#pragma once

#include "CourseInfo.h"
#include "LessonContext.h"

#include <QMultiMap>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QVarLengthArray>

#include <atomic>

class QTimer;
struct EventManagerTestAccess;

namespace OrvEngine {

class DataStore;

enum LessonEventType : int
{
    AheadOneHour = 0,
    Prepare = 1,
    Start = 2,
    TicTac = 3,
};

struct LessonEvent
{
    qint64 time = 0; // due, server seconds since the epoch
    int type = LessonEventType::TicTac;
    QSharedPointer<SnapshotLesson> lesson;
};

// Turns the user's lessons of the next two days into timed reminders: an hour before a lesson's
// prepare time, at the prepare time, at the start, and a tick on every whole minute counted from
// the start. Lives on the engine's thread; every time is the server's.
class EventManager : public QObject
{
    Q_OBJECT

public:
    EventManager(DataStore* store, QObject* parent = nullptr);
    ~EventManager() override;

    // Where the scheduler reads lessons afresh and asks for their state; set once, before the
    // first load. Without one, lessons are read from the store and none counts as ended.
    void setLessonContext(LessonContext* context);

    // Server seconds per real second. The event timer waits real time, so a server clock that
    // runs faster than the real one must be told here.
    void setClockRate(double serverSecondsPerSecond);

signals:
    void signalLessonTicTac(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonBeforeRemind(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonOneHour(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonPrepare(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonStart(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void startEventTimer(int interval);
    void stopEventTimer();

public slots:
    void initLessons();
    // The store has been opened: a reload asked for before runs now.
    void storeOpened();
    void addLesson(QSharedPointer<OrvEngine::SnapshotLesson> lesson);
    void removeLesson(qulonglong lessonId);
    void adjustLessonInfo(qulonglong lessonId);
    void clearEvent();
    void threadFinished();

private:
    friend struct ::EventManagerTestAccess;
    class LocalTimes;

    Q_INVOKABLE void checkEventTime();
    Q_INVOKABLE void onStartEventTimer(int interval);
    Q_INVOKABLE void onStopEventTimer();
    Q_INVOKABLE void onEventTriggered();

    // Starts the event timer for the earliest event, or stops it when none is due within a day.
    void armEventTimer();
    // addLesson against a given now; times convert the times of its line when the line is on.
    void scheduleLesson(const QSharedPointer<SnapshotLesson>& lesson, qint64 now, const LocalTimes* times);
    void insertEvent(LessonEvent event);
    // A lesson's events at most.
    using LessonEvents = QVarLengthArray<LessonEvent, 4>;
    // In the order given, under one lock, moved out of events; each that becomes the earliest runs
    // checkEventTime.
    void insertEvents(LessonEvents& events);
    void onServerTimeChanged(uint serverTime, qint64 change, int reason);

    QSharedPointer<SnapshotLesson> freshLesson(quint64 lessonId) const;
    LessonState lessonState(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const;

    // Guards m_events. Never held while a signal goes out or while checkEventTime, initLessons or
    // addLesson runs.
    QReadWriteLock m_lock{QReadWriteLock::NonRecursive};
    // By due time; the first key is the earliest event.
    QMultiMap<qint64, LessonEvent> m_events;
    QPointer<QTimer> m_eventTimer;
    QPointer<QTimer> m_checkTimer;
    DataStore* m_store = nullptr;
    // A reload came before the store was open (a clock jump at sign-in, say); reading then would
    // wait on the thread that opens it.
    std::atomic<bool> m_reloadWaitsForStore{false};
    LessonContext* m_context = nullptr;
    std::atomic<double> m_clockRate{1.0};

    // One for the process: every scheduler's checks count towards the daily reload.
    static std::atomic<qint16> s_checkCount;
};

} // namespace OrvEngine
