#include "eventmanager.h"
#include "CourseCodes.h"
#include "CourseLogging.h"

#include "DataStore.h"
#include "LessonStateRules.h"
#include "ServerClock.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <QDateTime>
#include <QReadLocker>
#include <QThread>
#include <QTimer>
#include <QWriteLocker>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

namespace OrvEngine {

namespace {

constexpr qint64 kEventWindow = 172800;
constexpr qint64 kOneDay = 86400;
constexpr qint64 kOneHour = 3600;
constexpr qint64 kServerJumpLimit = 120;
constexpr int kCheckInterval = 60000;
constexpr qint16 kChecksPerReload = 1440;

// The last second Qt converts to local time by the C library's localtime_r; before 1970 and after
// it Qt applies rules of its own.
constexpr qint64 kLastLocalTimeOfC = 2145916799;

// Seconds from now to the first moment after now that lies a whole number of minutes from the
// start, before or after it.
qint64 secsToNextTick(qint64 now, qint64 start)
{
    const qint64 elapsed = now - start;
    const qint64 next = qint64(int(std::ceil(double(elapsed) / 60.0))) * 60 - elapsed;
    return next == 0 ? 60 : next;
}

bool isUnderWay(quint8 progress)
{
    return progress == Progress::UnderWay || progress == Progress::Ended;
}

} // namespace

// Local times as QDateTime writes them ("yyyy-MM-dd HH:mm:ss"). Qt reads the time zone again for
// every time it converts, which costs more than the rest of a line; these read it once, when
// made, and convert now, which every line of a reload names, once too.
class EventManager::LocalTimes
{
public:
    struct Text
    {
        char text[64];
    };

    explicit LocalTimes(qint64 now)
        : m_now(now)
    {
        tzset();
        m_nowText = convert(now);
    }

    Text text(qint64 secs) const { return secs == m_now ? m_nowText : convert(secs); }

private:
    static Text convert(qint64 secs)
    {
        Text out{};
        const time_t time = time_t(secs);
        tm local{};
        if (secs >= 0 && secs <= kLastLocalTimeOfC && localtime_r(&time, &local)) {
            std::snprintf(out.text, sizeof out.text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        } else {
            const QByteArray text = QDateTime::fromSecsSinceEpoch(secs)
                                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                        .toLatin1();
            qstrncpy(out.text, text.constData(), sizeof out.text);
        }
        return out;
    }

    qint64 m_now;
    Text m_nowText;
};

std::atomic<qint16> EventManager::s_checkCount{0};

EventManager::EventManager(DataStore* store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
    m_eventTimer = new QTimer(this);
    m_eventTimer->setSingleShot(true);
    // A coarse timer may fire before the event is due; the trigger then finds nothing to do and
    // the event waits for the next check.
    m_eventTimer->setTimerType(Qt::PreciseTimer);
    connect(m_eventTimer, &QTimer::timeout, this, &EventManager::onEventTriggered);
    connect(this, &EventManager::startEventTimer, this, &EventManager::onStartEventTimer);
    connect(this, &EventManager::stopEventTimer, this, &EventManager::onStopEventTimer);
    if (CoreEngine* core = CoreEngine::instance())
        connect(core, &CoreEngine::signalServerTimeChanged, this, &EventManager::onServerTimeChanged);
    else
        qCWarning(lcReminders) << "no core engine: a server time change will not reload the lesson events";

    m_checkTimer = new QTimer(this);
    m_checkTimer->setInterval(kCheckInterval);
    m_checkTimer->setTimerType(Qt::VeryCoarseTimer);
    connect(m_checkTimer, &QTimer::timeout, this, &EventManager::checkEventTime);
    // Started by the scheduler's own thread once the engine has moved it there: a timer running
    // before the move would be handed over between the threads, and lost if the engine goes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_checkTimer)
                m_checkTimer->start();
        },
        Qt::QueuedConnection);
}

EventManager::~EventManager()
{
    s_checkCount = 0;
    QWriteLocker locker(&m_lock);
    m_events.clear();
}

void EventManager::setLessonContext(LessonContext* context)
{
    m_context = context;
}

void EventManager::setClockRate(double serverSecondsPerSecond)
{
    if (!(serverSecondsPerSecond > 0.0) || !std::isfinite(serverSecondsPerSecond)) {
        qCWarning(lcReminders) << "clock rate refused" << serverSecondsPerSecond;
        return;
    }
    m_clockRate = serverSecondsPerSecond;
}

void EventManager::initLessons()
{
    if (m_store && !m_store->isOpen()) {
        m_reloadWaitsForStore = true;
        return;
    }
    qCInfo(lcReminders) << "reset all lesson event timer";
    {
        QWriteLocker locker(&m_lock);
        m_events.clear();
    }
    if (!m_store)
        return;
    const QVector<QSharedPointer<SnapshotLesson>> lessons = m_store->getEventLessons(kEventWindow);
    // One moment for the whole reload: every lesson is scheduled against the same now.
    const qint64 now = serverNow();
    std::optional<LocalTimes> times;
    if (lcReminders().isInfoEnabled())
        times.emplace(now);
    for (const QSharedPointer<SnapshotLesson>& lesson : lessons) {
        if (lesson)
            lessonInfoLine(lcReminders(), "snap info", *lesson);
        if (lessonState(lesson, now) != LessonState::Ended)
            scheduleLesson(lesson, now, times ? &*times : nullptr);
    }
}

void EventManager::addLesson(QSharedPointer<SnapshotLesson> lesson)
{
    scheduleLesson(lesson, serverNow(), nullptr);
}

void EventManager::scheduleLesson(const QSharedPointer<SnapshotLesson>& lesson, qint64 now,
                                  const LocalTimes* times)
{
    if (!lesson) {
        qCWarning(lcReminders) << "no lesson to schedule";
        return;
    }
    if (lesson->prelectResult == Progress::Closed || lesson->prelectResult == Progress::Last)
        return;

    const qint64 start = lesson->startTime;
    const bool tooFar = start - now > kOneDay;
    const qulonglong schoolId = lesson->schoolId;
    const qulonglong courseId = lesson->courseId;
    const qulonglong lessonId = lesson->lessonId;
    if (lcReminders().isInfoEnabled()) {
        std::optional<LocalTimes> own;
        const LocalTimes& local = times ? *times : own.emplace(now);
        infoLine(lcReminders(), "%llu %llu %llu startTime: %s , now: %s  too far %s", schoolId, courseId,
                 lessonId, local.text(start).text, local.text(now).text, tooFar ? "true" : "false");
    }

    if (tooFar) {
        // Its other events come when the lesson is added again: the daily reload, a time jump
        // or a change of the lesson.
        insertEvent({start - kOneDay, LessonEventType::TicTac, lesson});
        return;
    }
    // Each event built in place and moved on: a copy costs a reference to the lesson taken and
    // dropped.
    LessonEvents events;
    events.append({now + secsToNextTick(now, start), LessonEventType::TicTac, lesson});
    // The reminder that goes out at once: after the lesson's events, which go in under one lock.
    void (EventManager::*reminder)(qulonglong, qulonglong, qulonglong) = nullptr;
    if (lesson->prelectResult == Progress::Scheduled) {
        if (lesson->identity != kNotMember) {
            qint64 lead = m_store ? m_store->getClassAheadTime(quint32(lesson->identity)) : 0;
            if (lesson->type == Type::Trial)
                lead = LessonStateRules::kTrialPrepareLead;
            const qint64 prepareTime = start - lead;
            const qint64 remain = prepareTime - now;
            if (remain < 1) {
                reminder = &EventManager::signalLessonPrepare;
                events.append({start, LessonEventType::Start, lesson});
            } else {
                events.append({prepareTime, LessonEventType::Prepare, lesson});
                events.append({start, LessonEventType::Start, lesson});
                if (remain < kOneHour + 1) {
                    reminder = &EventManager::signalLessonOneHour;
                } else {
                    events.append({prepareTime - kOneHour, LessonEventType::AheadOneHour, lesson});
                    reminder = &EventManager::signalLessonBeforeRemind;
                }
            }
        }
    } else if (isUnderWay(lesson->prelectResult)) {
        reminder = &EventManager::signalLessonStart;
    }
    insertEvents(events);
    if (reminder)
        emit(this->*reminder)(schoolId, courseId, lessonId);
}

void EventManager::removeLesson(qulonglong lessonId)
{
    bool empty = false;
    bool headChanged = false;
    {
        QWriteLocker locker(&m_lock);
        if (m_events.isEmpty())
            return;
        const qint64 firstKey = m_events.firstKey();
        for (auto it = m_events.begin(); it != m_events.end();) {
            if (it->lesson && it->lesson->lessonId == lessonId)
                it = m_events.erase(it);
            else
                ++it;
        }
        empty = m_events.isEmpty();
        headChanged = !empty && m_events.firstKey() != firstKey;
    }
    // The timers are touched outside the lock.
    if (empty)
        onStopEventTimer();
    else if (headChanged)
        checkEventTime();
}

void EventManager::adjustLessonInfo(qulonglong lessonId)
{
    if (!m_store)
        return;
    // The stored row itself: the lesson's new time is what the adjustment is for.
    const QSharedPointer<SnapshotLesson> lesson =
        m_store->getSnapshotLesson(lessonId, DataStore::getDatabase());
    if (!lesson || lesson->prelectResult != Progress::Scheduled)
        return;
    removeLesson(lessonId);
    addLesson(lesson);
}

void EventManager::clearEvent()
{
    {
        QWriteLocker locker(&m_lock);
        m_events.clear();
    }
    onStopEventTimer();
}

void EventManager::storeOpened()
{
    if (m_reloadWaitsForStore.exchange(false))
        initLessons();
}

void EventManager::threadFinished()
{
    if (m_checkTimer)
        m_checkTimer->stop();
    if (m_eventTimer)
        m_eventTimer->stop();
}

void EventManager::checkEventTime()
{
    // Every caller counts, so the reload comes about once a day at the latest. It waits until the
    // current call is done: inside initLessons or addLesson it would refill the list that call is
    // still adding to, and every event would be there twice.
    if (++s_checkCount >= kChecksPerReload) {
        s_checkCount = 0;
        QMetaObject::invokeMethod(
            this,
            [this] {
                initLessons();
                armEventTimer();
            },
            Qt::QueuedConnection);
    }
    armEventTimer();
}

void EventManager::armEventTimer()
{
    qint64 delay = -1;
    {
        QReadLocker locker(&m_lock);
        if (!m_events.isEmpty())
            delay = std::max<qint64>(0, m_events.firstKey() - serverNow());
    }
    // Through the signals, so that the timer is handled on the scheduler's thread.
    if (delay >= 0 && delay < kOneDay)
        emit startEventTimer(int(delay * 1000));
    else
        emit stopEventTimer();
}

void EventManager::onStartEventTimer(int interval)
{
    if (!m_eventTimer)
        return;
    // Rounded up: a timer that fires before the event is due leaves it to the next check.
    const double realMsecs = std::ceil(double(interval) / m_clockRate.load());
    m_eventTimer->start(int(std::min(realMsecs, double(std::numeric_limits<int>::max()))));
}

void EventManager::onStopEventTimer()
{
    if (!m_eventTimer)
        return;
    if (QThread::currentThread() == thread())
        m_eventTimer->stop();
    else
        emit stopEventTimer();
}

void EventManager::onEventTriggered()
{
    const qint64 now = serverNow();
    qint64 key = 0;
    QList<LessonEvent> due;
    {
        QReadLocker locker(&m_lock);
        if (m_events.isEmpty() || m_events.firstKey() > now)
            return;
        key = m_events.firstKey();
        due = m_events.values(key);
        qCInfo(lcReminders) << "Event List Size: " << due.size();
    }
    // Events of one time come newest first: handle them in the order they were added, so that a
    // lesson's prepare goes out before its start.
    std::reverse(due.begin(), due.end());

    for (const LessonEvent& event : qAsConst(due)) {
        if (!event.lesson)
            continue;
        const QSharedPointer<SnapshotLesson> lesson = freshLesson(event.lesson->lessonId);
        if (!lesson)
            continue;
        const qulonglong schoolId = lesson->schoolId;
        const qulonglong courseId = lesson->courseId;
        const qulonglong lessonId = lesson->lessonId;
        switch (event.type) {
        case LessonEventType::AheadOneHour:
            emit signalLessonOneHour(schoolId, courseId, lessonId);
            break;
        case LessonEventType::Prepare:
            emit signalLessonPrepare(schoolId, courseId, lessonId);
            break;
        case LessonEventType::Start:
            emit signalLessonStart(schoolId, courseId, lessonId);
            break;
        case LessonEventType::TicTac:
            if (lesson->prelectResult >= Progress::Scheduled && lesson->prelectResult <= Progress::Ended) {
                insertEvent({now + secsToNextTick(now, lesson->startTime), LessonEventType::TicTac, lesson});
                emit signalLessonTicTac(schoolId, courseId, lessonId);
            }
            break;
        default:
            break;
        }
    }

    {
        QWriteLocker locker(&m_lock);
        m_events.remove(key);
    }
    checkEventTime();
}

void EventManager::insertEvent(LessonEvent event)
{
    LessonEvents events;
    events.append(std::move(event));
    insertEvents(events);
}

void EventManager::insertEvents(LessonEvents& events)
{
    int earliest = 0;
    {
        QWriteLocker locker(&m_lock);
        for (LessonEvent& event : events) {
            if (m_events.isEmpty() || event.time < m_events.firstKey())
                ++earliest;
            // Moved in: QMap's insert would copy.
            *m_events.insert(event.time, LessonEvent()) = std::move(event);
        }
    }
    // One check for every event that became the earliest, as when each came alone.
    for (; earliest > 0; --earliest)
        checkEventTime();
}

void EventManager::onServerTimeChanged(uint serverTime, qint64 change, int reason)
{
    Q_UNUSED(serverTime)
    Q_UNUSED(reason)
    if (std::abs(change) > kServerJumpLimit)
        initLessons();
}

QSharedPointer<SnapshotLesson> EventManager::freshLesson(quint64 lessonId) const
{
    if (m_context)
        return m_context->contextSnapshotLesson(lessonId);
    return m_store ? m_store->getSnapshotLesson(lessonId, DataStore::getDatabase()) : nullptr;
}

LessonState EventManager::lessonState(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const
{
    return m_context ? m_context->contextLessonState(lesson, now) : LessonState::NotStarted;
}

} // namespace OrvEngine
