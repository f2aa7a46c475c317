/*
 * Checks the scheduler that turns lessons into timed reminders, first alone and then inside the
 * whole engine. Alone, it works on a real store, a fake lesson context and a server clock that
 * stands still until a test moves it, so event times can be compared to the second. A test puts
 * lessons in the store or hands them to the scheduler, reads the planned events as text, moves the
 * clock, fires the trigger and compares the logged reminders. The engine tests drop that scheduler
 * and store, load a simulated service and reach the engine's own scheduler through calls run on
 * its thread.
 */
#include "CourseEngineImpl.h"
#include "DataStore.h"
#include "LessonContext.h"
#include "eventmanager.h"

#include "CourseEngineTestAccess.h"
#include "EngineTestSupport.h"
#include "EventManagerTestAccess.h"
#include "FakeLessonContext.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <SimulatedService.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QReadLocker>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace OrvEngine;

namespace {

// This is 2023-11-14 22:13:20 UTC, which the UTC row of the log line test spells out. Expected
// event offsets are mostly counted from it.
constexpr qint64 kNow = 1700000000;
constexpr quint64 kSchool = 1;
constexpr quint64 kCourse = 10;
// The class-ahead time of identity 1 in the store of every scheduler test.
constexpr qint64 kStudentLead = 600;

// The progress argument lands in prelectResult, the field that decides which events a lesson gets.
// The defaults give a lesson that has not begun, with the identity init() stores a lead for.
QSharedPointer<SnapshotLesson> makeLesson(quint64 lessonId, qint64 start, int progress = 1, int identity = 1,
                                          quint16 type = 1)
{
    auto lesson = QSharedPointer<SnapshotLesson>::create();
    lesson->schoolId = kSchool;
    lesson->courseId = kCourse;
    lesson->lessonId = lessonId;
    lesson->type = type;
    lesson->status = 1;
    lesson->prelectResult = quint8(progress);
    lesson->startTime = start;
    lesson->identity = identity;
    return lesson;
}

// A separate object with the same values, so that a change to one holder's lesson does not show up
// in another's.
QSharedPointer<SnapshotLesson> copyOf(const QSharedPointer<SnapshotLesson>& lesson)
{
    return QSharedPointer<SnapshotLesson>::create(*lesson);
}

// Used where the order between events of the same second, or between lessons of a reload, is not
// part of what is checked.
QStringList sorted(QStringList texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The scheduler's reminders in the order they went out, each with the server time it went out
// at; they may come from the engine's thread.
class ReminderLog : public QObject
{
public:
    struct Entry
    {
        QString name;
        quint64 lessonId;
        qint64 at;
    };

    void watch(EventManager* manager)
    {
        watchSignal(manager, &EventManager::signalLessonTicTac, "TicTac");
        watchSignal(manager, &EventManager::signalLessonBeforeRemind, "BeforeRemind");
        watchSignal(manager, &EventManager::signalLessonOneHour, "OneHour");
        watchSignal(manager, &EventManager::signalLessonPrepare, "Prepare");
        watchSignal(manager, &EventManager::signalLessonStart, "Start");
    }

    // Hands out a copy taken under the lock, so the other readers can walk it while the engine's
    // thread goes on appending. They must not hold the mutex themselves when they call this, as it
    // is not recursive.
    QVector<Entry> entries() const
    {
        QMutexLocker locker(&m_mutex);
        return m_entries;
    }
    // "Name lessonId" of each reminder; ticks only withTicks.
    QStringList texts(bool withTicks = true) const
    {
        QStringList result;
        for (const Entry& entry : entries()) {
            if (withTicks || entry.name != QLatin1String("TicTac"))
                result.append(entry.name + ' ' + QString::number(entry.lessonId));
        }
        return result;
    }
    int count(const QString& name) const
    {
        const QVector<Entry> all = entries();
        return int(std::count_if(all.cbegin(), all.cend(), [&](const Entry& e) { return e.name == name; }));
    }
    // Counts ticks at or after the given server time; with a lesson's start, the tick on the start
    // second counts too.
    int ticksFrom(qint64 from) const
    {
        const QVector<Entry> all = entries();
        return int(std::count_if(all.cbegin(), all.cend(), [&](const Entry& e) {
            return e.name == QLatin1String("TicTac") && e.at >= from;
        }));
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_entries.clear();
    }

private:
    template <typename Signal>
    void watchSignal(EventManager* manager, Signal signal, const char* name)
    {
        // Direct, so the lambda runs on the emitting thread during the emission and reads the
        // clock as it stood then. A queued call could read it after the test had already moved it
        // on.
        connect(
            manager, signal, this,
            [this, name](qulonglong, qulonglong, qulonglong lessonId) {
                const qint64 at = CoreEngine::instance()->serverTime();
                QMutexLocker locker(&m_mutex);
                m_entries.append({QString::fromLatin1(name), lessonId, at});
            },
            Qt::DirectConnection);
    }

    // Mutable because the const readers lock it as well.
    mutable QMutex m_mutex;
    QVector<Entry> m_entries;
};

// The data of the simulated service for the fast-clock run: one lesson two hours after the load,
// in which the user is a student.
QJsonObject twoHoursAheadData(quint64 uid, quint64 lessonId)
{
    // With the lead of 900 s, the lesson's prepare time lies 7200 - 900 = 6300 s after the load
    // and its hour reminder 3600 s before that, at 2700 s.
    return QJsonObject{
        {"uid", qint64(uid)},
        {"schools", QJsonArray{QJsonObject{{"id", 501}, {"timeTag", 1}, {"status", 1}, {"name", "School"}}}},
        {"courses", QJsonArray{QJsonObject{{"schoolId", 501},
                                           {"id", 7001},
                                           {"timeTag", 2},
                                           {"status", 1},
                                           {"type", 1},
                                           {"name", "Course"},
                                           {"standing", QJsonObject{{"identityTimeTag", 3}}}}}},
        {"lessons", QJsonArray{QJsonObject{{"schoolId", 501},
                                           {"courseId", 7001},
                                           {"id", qint64(lessonId)},
                                           {"timeTag", 4},
                                           {"type", 1},
                                           {"status", 1},
                                           {"prelectResult", 1},
                                           {"startIn", 7200},
                                           {"length", 1800},
                                           {"role", QJsonObject{{"identity", 1}, {"identityTimeTag", 5}}}}}},
        // The later lead of identity 1 is the one that counts.
        {"classAheadTimes",
         QJsonArray{QJsonObject{{"identity", 1}, {"lead", 600}}, QJsonObject{{"identity", 3}, {"lead", 1800}},
                    QJsonObject{{"identity", 1}, {"lead", 900}}}},
    };
}

} // namespace

// Two groups of tests share this fixture. Those from the first group use m_manager on the test's
// own thread; those of the second call leaveForTheEngine() first and then work with the engine's
// scheduler on another thread.
class tst_EventManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void addLessonSchedulesItsReminders_data();
    void addLessonSchedulesItsReminders();
    void tickFallsOnWholeMinutesFromTheStart_data();
    void tickFallsOnWholeMinutesFromTheStart();
    void tickRepeatsWhileTheLessonRuns_data();
    void tickRepeatsWhileTheLessonRuns();
    void eventsOfOneSecondFireInOneTrigger();
    void prepareGoesOutBeforeStartAtTheSameSecond();
    void timerArmsOnlyForEventsWithinADay_data();
    void timerArmsOnlyForEventsWithinADay();
    void removingLessonsReArmsOrStopsTheTimer();
    void serverTimeJumpReloads_data();
    void serverTimeJumpReloads();
    void reloadTakesTheWindowAndSkipsEndedLessons();
    void reloadSchedulesEveryLessonAtOneMoment();
    void reloadLinesNameEachLessonAndItsLocalTimes_data();
    void reloadLinesNameEachLessonAndItsLocalTimes();
    void dailyReloadWaitsForTheCallItFallsIn_data();
    void dailyReloadWaitsForTheCallItFallsIn();
    void adjustmentReschedulesOnlyScheduledLessons_data();
    void adjustmentReschedulesOnlyScheduledLessons();
    void classAheadTimesAreReplacedWhole();
    void timersRunOnTheSchedulersThreadAndStopWithIt();

    void engineStoresTheClassAheadAnswer();
    void timeChangedPushMovesTheStoredDetails_data();
    void timeChangedPushMovesTheStoredDetails();
    void fastClockRemindsInOrderAndTicksUntilTheLessonEnds();

private:
    // "Type@offset" of every event, the offset counted from origin; with withIds ":lessonId" too.
    static QStringList events(EventManager* manager, qint64 origin, bool withIds = false);
    static int eventCount(EventManager* manager);
    // The timers belong to the scheduler's thread. Tests touch them directly while the scheduler
    // lives on the test thread or after its thread has ended; otherwise they go through a blocking
    // call, as armedInterval() does.
    static QTimer* eventTimer(EventManager* manager) { return EventManagerTestAccess::eventTimer(manager); }
    static QTimer* checkTimer(EventManager* manager) { return EventManagerTestAccess::checkTimer(manager); }
    // Server seconds from now to the earliest event; -1 when there is none.
    static qint64 secsToFirstEvent(EventManager* manager);
    // The event timer's interval and its timeout, on the scheduler's thread.
    static int armedInterval(EventManager* manager);
    static void fireEventTimer(EventManager* manager);
    // The checks counted towards the daily reload.
    static void setDayCount(qint16 checks) { EventManagerTestAccess::setDayCount(checks); }

    void setNow(qint64 secs) { m_core->setServerTime(secs); }
    // Known to the fake engine and handed to the scheduler.
    void schedule(const QSharedPointer<SnapshotLesson>& lesson);
    // Writes to the store without telling the scheduler, which picks the lesson up at its next
    // reload or adjustment.
    bool storeLesson(const QSharedPointer<SnapshotLesson>& lesson);
    // Stops the scheduler and the store of the scheduler tests, for a test of the whole engine.
    void leaveForTheEngine();

    // The core is created once for the whole test case, while the members below are rebuilt or
    // emptied around each test.
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DataStore> m_store;
    std::unique_ptr<FakeLessonContext> m_context;
    std::unique_ptr<EventManager> m_manager;
    std::unique_ptr<ReminderLog> m_log;
    std::unique_ptr<SimulatedService> m_service;
};

QStringList tst_EventManager::events(EventManager* manager, qint64 origin, bool withIds)
{
    // Indexed by the event's type, so the order here must match the numbering of the types.
    static const char* const names[] = {"AheadOneHour", "Prepare", "Start", "TicTac"};
    // The map is sorted by due time, so the texts come out earliest first. An event due at kNow +
    // 60 for lesson 31 reads "TicTac@60" from origin kNow, or "TicTac@60:31" with ids.
    return EventManagerTestAccess::readEvents(manager, [&](const auto& events) {
        QStringList texts;
        for (auto it = events.cbegin(); it != events.cend(); ++it) {
            QString text = QStringLiteral("%1@%2").arg(QLatin1String(names[it->type])).arg(it.key() - origin);
            if (withIds)
                text += ':' + QString::number(it->lesson->lessonId);
            texts.append(text);
        }
        return texts;
    });
}

int tst_EventManager::eventCount(EventManager* manager)
{
    return EventManagerTestAccess::readEvents(manager, [](const auto& events) { return int(events.size()); });
}

qint64 tst_EventManager::secsToFirstEvent(EventManager* manager)
{
    // Event keys are absolute server seconds, so an event that is due this very second gives 0.
    return EventManagerTestAccess::readEvents(manager, [](const auto& events) {
        return events.isEmpty() ? qint64(-1)
                                : qint64(events.firstKey() - CoreEngine::instance()->serverTime());
    });
}

int tst_EventManager::armedInterval(EventManager* manager)
{
    int interval = -1;
    // Blocks until the scheduler's thread has run the lambda, which is why it may write to a local
    // by reference. Calling this from the scheduler's own thread would deadlock, so it is for a
    // scheduler that lives elsewhere.
    QMetaObject::invokeMethod(
        manager, [manager, &interval] { interval = eventTimer(manager)->interval(); },
        Qt::BlockingQueuedConnection);
    return interval;
}

void tst_EventManager::fireEventTimer(EventManager* manager)
{
    // Runs the timeout handler where the timer would run it, and returns once the reminders of
    // that trigger are in the log. The same ban on calling it from the scheduler's own thread
    // applies.
    QMetaObject::invokeMethod(
        manager, [manager] { EventManagerTestAccess::onEventTriggered(manager); },
        Qt::BlockingQueuedConnection);
}

void tst_EventManager::schedule(const QSharedPointer<SnapshotLesson>& lesson)
{
    // A trigger looks the lesson up again through the context, and a tick whose lesson is not
    // found there stops. Tests that fire triggers need this entry; for those that just read
    // planned events, addLesson alone is enough.
    m_context->lessons.insert(lesson->lessonId, copyOf(lesson));
    m_manager->addLesson(lesson);
}

bool tst_EventManager::storeLesson(const QSharedPointer<SnapshotLesson>& lesson)
{
    return m_store->addSnapshotLesson(lesson->schoolId, lesson->courseId, lesson->lessonId, lesson,
                                      DataStore::getDatabase());
}

void tst_EventManager::leaveForTheEngine()
{
    // The scheduler holds a plain pointer to the store, so it must go first.
    m_manager.reset();
    m_store.reset();
}

void tst_EventManager::initTestCase()
{
    m_core = std::make_unique<CoreEngine>();
}

void tst_EventManager::cleanupTestCase()
{
    m_core.reset();
}

void tst_EventManager::init()
{
    // With rate 0 the server clock moves only when a test sets or advances it, so offsets from
    // kNow stay exact however long a test takes.
    m_core->setClockRate(0);
    setNow(kNow);
    QVERIFY(StoreTest::openFreshStore(m_dir, m_store));
    // Gives the default identity its 600 s lead: a lesson starting at kNow + 4200 has its prepare
    // time at kNow + 3600.
    m_store->setClassAheadTime({{1, kStudentLead}});
    // The course that the lessons of makeLesson() name; it is stored before any of them.
    auto course = QSharedPointer<SnapshotCourse>::create();
    course->schoolId = kSchool;
    course->courseId = kCourse;
    course->status = 1;
    QVERIFY(m_store->addSnapshotCourse(kSchool, kCourse, course, DataStore::getDatabase()));

    m_context = std::make_unique<FakeLessonContext>();
    m_manager = std::make_unique<EventManager>(m_store.get());
    // Set before any lesson is added, since the scheduler asks the context about lessons.
    m_manager->setLessonContext(m_context.get());
    m_log = std::make_unique<ReminderLog>();
    // Watching starts before the first lesson, because addLesson can send a reminder during the
    // call itself.
    m_log->watch(m_manager.get());
}

void tst_EventManager::cleanup()
{
    // Released first: the engine's thread may still emit into m_log over a direct connection, and
    // its work runs against the service.
    CourseEngine::release();
    m_service.reset();
    m_log.reset();
    // The scheduler goes before the context and the store, both of which it was given as plain
    // pointers. After leaveForTheEngine() this and the store's reset find nothing left to do.
    m_manager.reset();
    m_context.reset();
    m_store.reset();
    m_dir.reset();
}

// Each row gives the start relative to kNow, the events left in the plan and the reminders sent
// during addLesson. Prepare is the start minus the lead, the hour reminder lies 3600 s before
// prepare, and the first tick falls on the next whole minute counted from the start.
void tst_EventManager::addLessonSchedulesItsReminders_data()
{
    QTest::addColumn<qint64>("startIn");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("identity");
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("identityLead");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QStringList>("expectedSignals");

    const QStringList none;
    // Prepare is 86400 - 600 = 85800 and the hour event 85800 - 3600 = 82200. Exactly one day
    // still counts as near enough for the full set.
    QTest::newRow("a day ahead: every event")
        << qint64(86400) << 1 << 1 << 1 << kStudentLead
        << QStringList{"TicTac@60", "AheadOneHour@82200", "Prepare@85800", "Start@86400"}
        << QStringList{"BeforeRemind 20"};
    // One second past the limit the lesson gets one event, at 86401 - 86400 = 1, and no reminder
    // goes out yet.
    QTest::newRow("a day and a second ahead: the one-day tick alone")
        << qint64(86401) << 1 << 1 << 1 << kStudentLead << QStringList{"TicTac@1"} << none;
    // 4200 - 600 = 3600, and at exactly an hour the reminder is sent during the call instead of
    // being planned.
    QTest::newRow("prepare 3600 s away: the hour reminder at once")
        << qint64(4200) << 1 << 1 << 1 << kStudentLead
        << QStringList{"TicTac@60", "Prepare@3600", "Start@4200"} << QStringList{"OneHour 20"};
    // 4201 - 600 = 3601, one second over the hour, so the event is planned for 1 s from now. The
    // tick is at 1 too, as 4201 is 70 minutes and a second.
    QTest::newRow("prepare 3601 s away: the hour reminder later")
        << qint64(4201) << 1 << 1 << 1 << kStudentLead
        << QStringList{"TicTac@1", "AheadOneHour@1", "Prepare@3601", "Start@4201"}
        << QStringList{"BeforeRemind 20"};
    // 600 - 600 = 0: prepare is due now, so it is sent during the call, and the hour reminder is
    // left out as its time has gone by.
    QTest::newRow("prepare time reached: prepare at once")
        << qint64(600) << 1 << 1 << 1 << kStudentLead << QStringList{"TicTac@60", "Start@600"}
        << QStringList{"Prepare 20"};
    // The start stays in the plan with a key 30 s in the past rather than being sent in the call.
    // The tick is at 30, one minute after the start.
    QTest::newRow("start passed while scheduled: start at the next trigger")
        << qint64(-30) << 1 << 1 << 1 << kStudentLead << QStringList{"TicTac@30", "Start@-30"}
        << QStringList{"Prepare 20"};
    // The same times as the 4200 s row above, yet this identity gets neither reminders nor a
    // prepare or start event.
    QTest::newRow("identity 0: ticks alone")
        << qint64(4200) << 1 << 0 << 1 << kStudentLead << QStringList{"TicTac@60"} << none;
    // Type 6 takes 300 s in place of the stored 1800: 3900 - 300 = 3600, so the hour reminder goes
    // out at once. With 1800 the prepare time would be 2100.
    QTest::newRow("trial lesson under a longer lead: 300 s")
        << qint64(3900) << 1 << 1 << 6 << qint64(1800)
        << QStringList{"TicTac@60", "Prepare@3600", "Start@3900"} << QStringList{"OneHour 20"};
    // The fixed 300 s also wins over a smaller value: 3901 - 300 = 3601, where a 60 s lead would
    // give 3841.
    QTest::newRow("trial lesson under a shorter lead: 300 s")
        << qint64(3901) << 1 << 1 << 6 << qint64(60)
        << QStringList{"TicTac@1", "AheadOneHour@1", "Prepare@3601", "Start@3901"}
        << QStringList{"BeforeRemind 20"};
    // With a lead of 0 both prepare and start fall at 7200, and the hour event at 7200 - 3600 =
    // 3600.
    QTest::newRow("identity without a lead: prepare at the start")
        << qint64(7200) << 1 << 3 << 1 << qint64(0)
        << QStringList{"TicTac@60", "AheadOneHour@3600", "Prepare@7200", "Start@7200"}
        << QStringList{"BeforeRemind 20"};
    QTest::newRow("progress 4: nothing") << qint64(4200) << 4 << 1 << 1 << kStudentLead << none << none;
    QTest::newRow("progress 5: nothing") << qint64(-300) << 5 << 1 << 1 << kStudentLead << none << none;
    // A lesson under way is announced in the call and keeps just its tick. 300 s is five whole
    // minutes, so the next tick is a full 60 s off.
    QTest::newRow("progress 2: start at once")
        << qint64(-300) << 2 << 1 << 1 << kStudentLead << QStringList{"TicTac@60"} << QStringList{"Start 20"};
    // 290 s into the lesson the next whole minute is at 300, so the tick comes in 10 s.
    QTest::newRow("progress 3: start at once")
        << qint64(-290) << 3 << 1 << 1 << kStudentLead << QStringList{"TicTac@10"} << QStringList{"Start 20"};
    QTest::newRow("progress 0: the tick alone")
        << qint64(4200) << 0 << 1 << 1 << kStudentLead << QStringList{"TicTac@60"} << none;
}

void tst_EventManager::addLessonSchedulesItsReminders()
{
    QFETCH(qint64, startIn);
    QFETCH(int, progress);
    QFETCH(int, identity);
    QFETCH(int, type);
    QFETCH(qint64, identityLead);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QStringList, expectedSignals);

    // Replaces the lead that init() stored, so the row's value is the one in force. It has to be
    // in place before addLesson, which works out the prepare time from it.
    m_store->setClassAheadTime({{quint32(identity), identityLead}});
    m_manager->addLesson(makeLesson(20, kNow + startIn, progress, identity, quint16(type)));

    QCOMPARE(sorted(events(m_manager.get(), kNow)), sorted(expectedEvents));
    // Compared unsorted and without waiting: these reminders are sent while addLesson runs.
    QCOMPARE(m_log->texts(), expectedSignals);
}

// Negative values lie before the start. The next tick is the first whole minute strictly after
// now: from -125 that is -120, so 5 s; from -60 it is the start itself, so 60 s and not 0.
void tst_EventManager::tickFallsOnWholeMinutesFromTheStart_data()
{
    QTest::addColumn<qint64>("sinceStart");
    QTest::addColumn<qint64>("nextTick");

    QTest::newRow("125 s before") << qint64(-125) << qint64(5);
    QTest::newRow("a second before") << qint64(-1) << qint64(1);
    QTest::newRow("a whole minute before") << qint64(-60) << qint64(60);
    QTest::newRow("at the start") << qint64(0) << qint64(60);
    QTest::newRow("a second after") << qint64(1) << qint64(59);
    QTest::newRow("three minutes after") << qint64(180) << qint64(60);
    QTest::newRow("59 min 59 s before") << qint64(-3599) << qint64(59);
}

void tst_EventManager::tickFallsOnWholeMinutesFromTheStart()
{
    QFETCH(qint64, sinceStart);
    QFETCH(qint64, nextTick);

    // Progress 2 leaves the tick as the one planned event, which lets the list be compared as a
    // single text.
    m_manager->addLesson(makeLesson(20, kNow - sinceStart, 2));
    QCOMPARE(events(m_manager.get(), kNow), QStringList{QStringLiteral("TicTac@%1").arg(nextTick)});
}

// The progress is the one the context reports when the tick falls due, not the one the lesson was
// added with.
void tst_EventManager::tickRepeatsWhileTheLessonRuns_data()
{
    QTest::addColumn<int>("freshProgress");
    QTest::addColumn<bool>("inStore");
    QTest::addColumn<bool>("ticks");

    QTest::newRow("scheduled") << 1 << true << true;
    QTest::newRow("progress 2") << 2 << true << true;
    QTest::newRow("progress 3") << 3 << true << true;
    QTest::newRow("progress 4 stops it") << 4 << true << false;
    QTest::newRow("progress 5 stops it") << 5 << true << false;
    QTest::newRow("lesson gone") << 2 << false << false;
}

void tst_EventManager::tickRepeatsWhileTheLessonRuns()
{
    QFETCH(int, freshProgress);
    QFETCH(bool, inStore);
    QFETCH(bool, ticks);

    // Under way for 200 s: the tick comes at 240 s.
    schedule(makeLesson(20, kNow - 200, 2));
    // The lesson is 200 s old and the next whole minute is 240, hence 40.
    QCOMPARE(events(m_manager.get(), kNow), QStringList{"TicTac@40"});
    m_log->clear();

    // Meanwhile the lesson was moved 10 s later: the next tick follows the lesson as it is now.
    auto fresh = makeLesson(20, kNow - 190, freshProgress);
    if (inStore)
        m_context->lessons.insert(20, fresh);
    else
        m_context->lessons.remove(20);
    setNow(kNow + 40);
    // Called directly, since this scheduler lives on the test's thread; nothing depends on a real
    // timeout.
    EventManagerTestAccess::onEventTriggered(m_manager.get());

    if (ticks) {
        // At kNow + 40 the moved lesson is 190 + 40 = 230 s old, so its next tick is 10 s away.
        // Going by the old start it would be 60.
        QCOMPARE(m_log->texts(), QStringList{"TicTac 20"});
        QCOMPARE(events(m_manager.get(), kNow + 40), QStringList{"TicTac@10"});
        QVERIFY(eventTimer(m_manager.get())->isActive());
    } else {
        // The fresh lesson is looked at before the tick is sent, so a finished or missing lesson
        // gets no last tick either.
        QCOMPARE(m_log->texts(), QStringList());
        QCOMPARE(events(m_manager.get(), kNow), QStringList());
        QVERIFY(!eventTimer(m_manager.get())->isActive());
    }
}

void tst_EventManager::eventsOfOneSecondFireInOneTrigger()
{
    // Both prepare 40 s from now, on the second of their first tick; the starts follow at 100 s.
    m_store->setClassAheadTime({{1, 60}});
    schedule(makeLesson(21, kNow + 100));
    schedule(makeLesson(22, kNow + 100));
    QCOMPARE(sorted(events(m_manager.get(), kNow, true)),
             sorted({"TicTac@40:21", "Prepare@40:21", "Start@100:21", "TicTac@40:22", "Prepare@40:22",
                     "Start@100:22"}));
    // Drops the hour reminders sent while adding: prepare is 40 s away, well within the hour.
    m_log->clear();

    // Both keys are due now: one trigger handles the earlier, and the next comes at once.
    setNow(kNow + 100);
    EventManagerTestAccess::onEventTriggered(m_manager.get());
    // Within one second the events go out in the order they were planned, lesson by lesson, and
    // the tick comes before prepare.
    QCOMPARE(m_log->texts(), (QStringList{"TicTac 21", "Prepare 21", "TicTac 22", "Prepare 22"}));
    // The next ticks are worked out from the time of the trigger, not from the key just handled:
    // now equals the start, so they land at 100 + 60 = 160.
    QCOMPARE(sorted(events(m_manager.get(), kNow, true)),
             sorted({"Start@100:21", "Start@100:22", "TicTac@160:21", "TicTac@160:22"}));
    QVERIFY(eventTimer(m_manager.get())->isActive());
    // The starts are due at kNow + 100, which is now, so the timer is armed with no delay.
    QCOMPARE(eventTimer(m_manager.get())->interval(), 0);

    // Waiting runs the event loop, so this time the armed timer itself fires the trigger.
    QTRY_COMPARE(m_log->count("Start"), 2);
    QCOMPARE(m_log->texts().mid(4), (QStringList{"Start 21", "Start 22"}));
    QCOMPARE(sorted(events(m_manager.get(), kNow, true)), sorted({"TicTac@160:21", "TicTac@160:22"}));
    // From kNow + 100 to the ticks at kNow + 160 is 60 s.
    QCOMPARE(eventTimer(m_manager.get())->interval(), 60000);
}

void tst_EventManager::prepareGoesOutBeforeStartAtTheSameSecond()
{
    // No lead for a teacher: the prepare time is the start, 10 s from now.
    schedule(makeLesson(20, kNow + 10, 1, 3));
    QCOMPARE(sorted(events(m_manager.get(), kNow)), sorted({"TicTac@10", "Prepare@10", "Start@10"}));
    m_log->clear();

    setNow(kNow + 10);
    EventManagerTestAccess::onEventTriggered(m_manager.get());
    // Three events share one key, and here their order matters: a user must not hear of the start
    // before the prepare reminder.
    QCOMPARE(m_log->texts(), (QStringList{"TicTac 20", "Prepare 20", "Start 20"}));
}

void tst_EventManager::timerArmsOnlyForEventsWithinADay_data()
{
    QTest::addColumn<qint64>("firstIn");
    QTest::addColumn<bool>("armed");

    // As milliseconds this is 86,399,000, well within the int a timer interval takes.
    QTest::newRow("86399 s") << qint64(86399) << true;
    // From exactly one day on the event stays planned but the timer is not started.
    QTest::newRow("86400 s") << qint64(86400) << false;
}

void tst_EventManager::timerArmsOnlyForEventsWithinADay()
{
    QFETCH(qint64, firstIn);
    QFETCH(bool, armed);

    // A lesson more than a day away gets a single tick a day before its start.
    m_manager->addLesson(makeLesson(20, kNow + 86400 + firstIn));
    QCOMPARE(events(m_manager.get(), kNow), QStringList{QStringLiteral("TicTac@%1").arg(firstIn)});
    QCOMPARE(eventTimer(m_manager.get())->isActive(), armed);
    if (armed)
        QCOMPARE(eventTimer(m_manager.get())->interval(), int(firstIn * 1000));
}

void tst_EventManager::removingLessonsReArmsOrStopsTheTimer()
{
    m_manager->addLesson(makeLesson(21, kNow - 200, 2)); // ticks in 40 s
    m_manager->addLesson(makeLesson(22, kNow - 230, 2)); // ticks in 10 s
    QTimer* timer = eventTimer(m_manager.get());
    // The lesson added second is due first, so adding it must shorten the wait from 40 s to 10 s.
    QCOMPARE(timer->interval(), 10000);

    m_manager->removeLesson(22);
    QCOMPARE(events(m_manager.get(), kNow, true), QStringList{"TicTac@40:21"});
    QVERIFY(timer->isActive());
    // With the 10 s event gone the timer has to be set anew for the remaining one; left alone, it
    // would go off with nothing due.
    QCOMPARE(timer->interval(), 40000);

    // An id with no events leaves both the plan and the running timer as they are.
    m_manager->removeLesson(99);
    QCOMPARE(eventCount(m_manager.get()), 1);
    QVERIFY(timer->isActive());

    m_manager->removeLesson(21);
    QCOMPARE(eventCount(m_manager.get()), 0);
    QVERIFY(!timer->isActive());

    // Adds the lesson again so that clearEvent() has an event and a running timer to deal with.
    m_manager->addLesson(makeLesson(21, kNow - 200, 2));
    QVERIFY(timer->isActive());
    m_manager->clearEvent();
    QCOMPARE(eventCount(m_manager.get()), 0);
    QVERIFY(!timer->isActive());
}

// The limit itself does not count: 120 s either way is tolerated, 121 s reloads.
void tst_EventManager::serverTimeJumpReloads_data()
{
    QTest::addColumn<qint64>("jump");
    QTest::addColumn<bool>("reloads");

    QTest::newRow("120 s ahead") << qint64(120) << false;
    QTest::newRow("121 s ahead") << qint64(121) << true;
    QTest::newRow("120 s back") << qint64(-120) << false;
    QTest::newRow("121 s back") << qint64(-121) << true;
}

void tst_EventManager::serverTimeJumpReloads()
{
    QFETCH(qint64, jump);
    QFETCH(bool, reloads);

    // The lesson is in the store but unknown to the scheduler, so any event that appears after the
    // jump must come from a reload.
    QVERIFY(storeLesson(makeLesson(20, kNow + 7200)));
    QCOMPARE(eventCount(m_manager.get()), 0);

    setNow(kNow + jump);
    // Read straight after the clock is set, without running the event loop: the reload happens
    // within the call. At +121 the prepare time is 7200 - 600 - 121 = 6479 s away, over an hour,
    // which explains the BeforeRemind.
    QCOMPARE(eventCount(m_manager.get()) > 0, reloads);
    if (reloads)
        QCOMPARE(m_log->texts(), QStringList{"BeforeRemind 20"});
}

void tst_EventManager::reloadTakesTheWindowAndSkipsEndedLessons()
{
    QVERIFY(storeLesson(makeLesson(31, kNow + 3600)));    // scheduled
    QVERIFY(storeLesson(makeLesson(32, kNow - 7200, 2))); // under way
    QVERIFY(storeLesson(makeLesson(33, kNow - 300, 2)));  // ended by the rules
    QVERIFY(storeLesson(makeLesson(34, kNow + 172800)));  // the last second of the window
    QVERIFY(storeLesson(makeLesson(35, kNow + 172801)));  // beyond it
    QVERIFY(storeLesson(makeLesson(36, kNow - 600)));     // scheduled, started too long ago
    // Lesson 33 has the same progress as 32, which stays. What removes it from the reload is the
    // state the context reports.
    m_context->states.insert(33, LessonState::Ended);
    // Whatever was scheduled before goes.
    m_manager->addLesson(makeLesson(99, kNow + 3600));
    m_log->clear();

    // Lesson 99 was never stored, so the reload has nowhere to get it back from once the plan is
    // cleared.
    m_manager->initLessons();

    QStringList lessonIds;
    for (const QString& text : events(m_manager.get(), kNow, true))
        lessonIds.append(text.section(':', 1));
    // A lesson with several events turns up once for each of them, next to one another since the
    // plan may mix lessons; one mention is enough here.
    lessonIds.removeDuplicates();
    QCOMPARE(sorted(lessonIds), (QStringList{"31", "32", "34"}));
    // Lesson 31 has its prepare time 3600 - 600 = 3000 s away, so the hour reminder is immediate.
    // Lesson 34 is two days off and gets just its one-day tick, so it is not announced.
    QCOMPARE(sorted(m_log->texts()), (QStringList{"OneHour 31", "Start 32"}));
}

void tst_EventManager::reloadSchedulesEveryLessonAtOneMoment()
{
    QVERIFY(storeLesson(makeLesson(31, kNow + 3600)));
    QVERIFY(storeLesson(makeLesson(32, kNow + 7200)));
    // The clock goes on while the reload runs, 30 s each lesson.
    m_context->whileAskingState = [this] { m_core->advanceServerTime(30); };

    m_manager->initLessons();

    // The context is asked about each lesson with the same moment, although the clock has moved 30
    // s by the second question.
    QCOMPARE(m_context->stateMoments, (QVector<qint64>{kNow, kNow}));
    QStringList ticks = events(m_manager.get(), kNow, true).filter(QStringLiteral("TicTac"));
    // Both starts are whole minutes from kNow, so both first ticks are at 60 when measured from
    // that one moment.
    QCOMPARE(sorted(ticks), (QStringList{"TicTac@60:31", "TicTac@60:32"}));
    QCOMPARE(sorted(m_log->texts()), (QStringList{"BeforeRemind 32", "OneHour 31"}));
}

// The rows pick moments where turning server seconds into local time is easy to get wrong: changes
// of the clock, and times outside the range of a 32-bit counter.
void tst_EventManager::reloadLinesNameEachLessonAndItsLocalTimes_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("startIn");
    QTest::addColumn<QString>("startText");
    QTest::addColumn<QString>("nowText");
    QTest::addColumn<bool>("tooFar");

    // One second before the clocks go forward. 3601 s later is 02:00:00 UTC, shown as 04:00:00 at
    // two hours' offset, so the texts differ by an hour more than the seconds do.
    QTest::newRow("into summer time")
        << QByteArray("Europe/Berlin") << qint64(1711846799) << qint64(3601) << "2024-03-31 04:00:00"
        << "2024-03-31 01:59:59" << false;
    // The same change, with a start one second beyond a day, which turns the "too far" part to
    // true.
    QTest::newRow("a day and a second ahead")
        << QByteArray("Europe/Berlin") << qint64(1711846799) << qint64(86401) << "2024-04-01 03:00:00"
        << "2024-03-31 01:59:59" << true;
    // The clocks go back between the two moments, so the start, half an hour later, reads half an
    // hour earlier. An offset taken once from now and used for both would print 02:00:00.
    QTest::newRow("the repeated hour")
        << QByteArray("America/New_York") << qint64(1730611800) << qint64(1800) << "2024-11-03 01:00:00"
        << "2024-11-03 01:30:00" << false;
    // Started 599 s ago and not yet under way: one second more and the reload would pass the
    // lesson over.
    QTest::newRow("UTC, started") << QByteArray("UTC") << qint64(kNow) << qint64(-599)
                                  << "2023-11-14 22:03:21"
                                  << "2023-11-14 22:13:20" << false;
    // Beyond 2147483647, the largest value of a signed 32-bit count of seconds.
    QTest::newRow("after 2037") << QByteArray("Europe/Berlin") << qint64(2200000000) << qint64(7200)
                                << "2039-09-19 03:06:40"
                                << "2039-09-19 01:06:40" << false;
    // Negative seconds, counted back from 1970, must still give a proper date.
    QTest::newRow("before 1970") << QByteArray("Europe/Berlin") << qint64(-100000) << qint64(600)
                                 << "1969-12-30 21:23:20"
                                 << "1969-12-30 21:13:20" << false;
}

void tst_EventManager::reloadLinesNameEachLessonAndItsLocalTimes()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, now);
    QFETCH(qint64, startIn);
    QFETCH(QString, startText);
    QFETCH(QString, nowText);
    QFETCH(bool, tooFar);

    // A null value means the variable was not set, which differs from set but empty, and the guard
    // below restores the two differently.
    const QByteArray previousZone = qgetenv("TZ");
    // The guard also runs when a check fails and returns early, so the zone does not leak into
    // later tests.
    const auto restoreZone = qScopeGuard([&] {
        if (previousZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", previousZone);
        // The C library keeps the zone it last read, so it has to be told to read the variable
        // again.
        tzset();
    });
    StoreTest::useTimeZone(zone.constData());
    setNow(now);
    auto lesson = makeLesson(20, now + startIn);
    // 2^63 does not fit a signed 64-bit number. Together with the largest unsigned value below it
    // shows that both tags pass through the store and into the log unsigned.
    lesson->vodTimeTag = quint64(1) << 63;
    lesson->identityTimeTag = std::numeric_limits<quint64>::max();
    lesson->identifyConfirmed = 7;
    QVERIFY(storeLesson(lesson));

    // Recording begins after the lesson is stored, so the list compared below holds the lines of
    // the reload alone.
    StoreTest::LogRecorder log;
    m_manager->initLessons();
    const QString scheduled = QStringLiteral("1 10 20 startTime: %1 , now: %2  too far %3")
                                  .arg(startText, nowText, tooFar ? "true" : "false");
    QCOMPARE(
        log.lines(),
        (QStringList{"reset all lesson event timer",
                     QStringLiteral("snap info lessonId 20 identity 1 prelectResult 1 released 0 status 1 "
                                    "type 1 startTime %1 vodTimeTag 9223372036854775808 identityTimeTag: "
                                    "18446744073709551615 identifyConfirmed 7")
                         .arg(now + startIn),
                     scheduled}));
    // Added alone, outside a reload.
    log.clear();
    // Outside a reload the reset line and the snapshot line are absent, and the scheduling line
    // reads the same.
    m_manager->addLesson(copyOf(lesson));
    QCOMPARE(log.lines(), QStringList{scheduled});
}

void tst_EventManager::dailyReloadWaitsForTheCallItFallsIn_data()
{
    QTest::addColumn<int>("dayCount");
    QTest::addColumn<bool>("reload");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QStringList>("expectedReminders");
    QTest::addColumn<QStringList>("expectedTicks");

    // Lesson 32 has been under way for 7200 s, so it has its tick and nothing else. Lesson 31
    // prepares at 3600 - 600 = 3000.
    const QStringList reloaded{"TicTac@60:31", "Prepare@3000:31", "Start@3600:31", "TicTac@60:32"};
    const QStringList added{"TicTac@60:31", "Prepare@3000:31", "Start@3600:31"};
    // The 1440th check comes with the first event the call schedules.
    for (const int dayCount : {0, 1439}) {
        const QByteArray count = QByteArray::number(dayCount);
        // Starting from 1439, the next check is the 1440th, a day's worth of one-minute checks,
        // and falls while the call is still scheduling. Starting from 0, no daily reload comes.
        QTest::newRow("reload, day count " + count)
            << dayCount << true << reloaded << QStringList{"OneHour 31", "Start 32"}
            << QStringList{"TicTac 31", "TicTac 32"};
        QTest::newRow("added lesson, day count " + count)
            << dayCount << false << added << QStringList{"OneHour 31"} << QStringList{"TicTac 31"};
    }
}

void tst_EventManager::dailyReloadWaitsForTheCallItFallsIn()
{
    QFETCH(int, dayCount);
    QFETCH(bool, reload);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QStringList, expectedReminders);
    QFETCH(QStringList, expectedTicks);

    // Stored so that a reload finds it, and put in the context so that the tick fired at the end
    // does.
    const auto scheduled = makeLesson(31, kNow + 3600);
    QVERIFY(storeLesson(scheduled));
    m_context->lessons.insert(31, copyOf(scheduled));
    if (reload) {
        const auto underWay = makeLesson(32, kNow - 7200, 2);
        QVERIFY(storeLesson(underWay));
        m_context->lessons.insert(32, copyOf(underWay));
    }
    setDayCount(qint16(dayCount));

    if (reload)
        m_manager->initLessons();
    else
        m_manager->addLesson(copyOf(scheduled));
    // Checked before the event loop runs: a daily reload that cut into the call would already show
    // here as missing or doubled events.
    QCOMPARE(sorted(events(m_manager.get(), kNow, true)), sorted(expectedEvents));
    QCOMPARE(sorted(m_log->texts()), sorted(expectedReminders));

    // Posted after a daily reload the call set going, so it runs once that reload is done.
    bool drained = false;
    QMetaObject::invokeMethod(
        m_manager.get(), [&drained] { drained = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(drained);
    QCOMPARE(sorted(events(m_manager.get(), kNow, true)), sorted(expectedEvents));
    // From 1439 the daily reload ran as well, and announced what any reload does, once.
    QStringList reminders = expectedReminders;
    // The daily reload announces the same lessons a second time, while the plan itself must stay
    // without doubles.
    if (dayCount == 1439)
        reminders += expectedReminders;
    QCOMPARE(sorted(m_log->texts()), sorted(reminders));

    m_log->clear();
    // The first tick of each lesson is due now. A lesson planned twice would tick twice in this
    // trigger.
    setNow(kNow + 60);
    EventManagerTestAccess::onEventTriggered(m_manager.get());
    QCOMPARE(sorted(m_log->texts()), sorted(expectedTicks));
}

void tst_EventManager::adjustmentReschedulesOnlyScheduledLessons_data()
{
    QTest::addColumn<int>("storedProgress");
    QTest::addColumn<bool>("rescheduled");

    QTest::newRow("scheduled") << 1 << true;
    QTest::newRow("under way") << 2 << false;
}

// Lesson 21 is there to show that adjusting one lesson leaves the events of another alone.
void tst_EventManager::adjustmentReschedulesOnlyScheduledLessons()
{
    QFETCH(int, storedProgress);
    QFETCH(bool, rescheduled);

    m_manager->addLesson(makeLesson(20, kNow + 4200));
    m_manager->addLesson(makeLesson(21, kNow + 5400));
    const QStringList before = events(m_manager.get(), kNow, true);
    // The lesson moved an hour later.
    QVERIFY(storeLesson(makeLesson(20, kNow + 7800, storedProgress)));

    // The new times are read from the stored row, so the row has to be written first.
    m_manager->adjustLessonInfo(20);

    // Once the stored lesson is under way, the plan stays exactly as it was, even though the
    // stored start differs.
    if (!rescheduled) {
        QCOMPARE(events(m_manager.get(), kNow, true), before);
        return;
    }
    // Lesson 21 keeps its old events; those of 20 follow from the new start: prepare 7800 - 600 =
    // 7200 and the hour event 7200 - 3600 = 3600.
    QStringList expected;
    for (const QString& text : before) {
        if (text.endsWith(":21"))
            expected.append(text);
    }
    expected << "TicTac@60:20"
             << "AheadOneHour@3600:20"
             << "Prepare@7200:20"
             << "Start@7800:20";
    QCOMPARE(sorted(events(m_manager.get(), kNow, true)), sorted(expected));
}

void tst_EventManager::classAheadTimesAreReplacedWhole()
{
    m_store->setClassAheadTime({{1, 600}, {3, 1800}, {4, 60}});
    // Identity 4 is missing from the second list, so its 60 s must go. An identity without an
    // entry reads as 0.
    m_store->setClassAheadTime({{1, 900}, {3, 1200}});
    QCOMPARE(m_store->getClassAheadTime(1), qint64(900));
    QCOMPARE(m_store->getClassAheadTime(3), qint64(1200));
    QCOMPARE(m_store->getClassAheadTime(4), qint64(0));
    QCOMPARE(m_store->getClassAheadTime(2), qint64(0));
}

void tst_EventManager::timersRunOnTheSchedulersThreadAndStopWithIt()
{
    // The check timer starts once the thread the scheduler lives on runs its loop.
    QVERIFY(!checkTimer(m_manager.get())->isActive());
    QTRY_VERIFY(checkTimer(m_manager.get())->isActive());
    QCOMPARE(checkTimer(m_manager.get())->interval(), 60000);
    // The fixture's scheduler goes before a second one is built on the same store and context.
    m_manager.reset();

    // Built here and moved, as the engine does with it.
    StoreTest::LogRecorder log;
    QThread thread;
    // Without a parent or a smart pointer: the test deletes it by hand once its thread has ended.
    auto* manager = new EventManager(m_store.get());
    manager->setLessonContext(m_context.get());
    // Wired up first and moved afterwards, while the thread is not yet running, so no other thread
    // sees it half set up.
    manager->moveToThread(&thread);
    // QThread emits finished from the ending thread, where the scheduler lives, so the slot runs
    // there directly. Qt timers have to be stopped on their own thread.
    connect(&thread, &QThread::finished, manager, &EventManager::threadFinished);
    thread.start();

    // Asks on the scheduler's thread, because the timer is in use there.
    const auto checking = [manager] {
        bool active = false;
        QMetaObject::invokeMethod(
            manager, [&active, manager] { active = checkTimer(manager)->isActive(); },
            Qt::BlockingQueuedConnection);
        return active;
    };
    QTRY_VERIFY(checking());
    bool armed = false;
    QMetaObject::invokeMethod(
        manager,
        [&armed, manager] {
            // Added on the scheduler's thread, as this starts the event timer and a Qt timer must
            // be started on the thread it lives on.
            manager->addLesson(makeLesson(20, kNow - 200, 2));
            armed = eventTimer(manager)->isActive();
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(armed);

    thread.quit();
    // Once the thread has ended nothing else touches the timers, so the lines below may read them
    // directly and delete the scheduler from here.
    QVERIFY(thread.wait(10000));
    QVERIFY(!checkTimer(manager)->isActive());
    QVERIFY(!eventTimer(manager)->isActive());
    delete manager;
    // Qt warns when a timer is stopped from the wrong thread, so an empty list confirms that the
    // order of shutdown holds.
    QCOMPARE(log.lines({QtWarningMsg, QtCriticalMsg}), QStringList());
}

void tst_EventManager::engineStoresTheClassAheadAnswer()
{
    leaveForTheEngine();
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
    QVERIFY2(m_service->loadJson(twoHoursAheadData(10001, 900001)), qPrintable(m_service->lastError()));
    m_core->setMyUid(10001);

    CourseEngineImpl* engine = EngineTest::engine();
    // Connected before init and request, so the first answer is counted.
    EngineTest::QueuedSignalSpy answered(engine, &CourseEngine::signalGetClassAheadTime);
    engine->init(10001);
    engine->request();
    QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 10000);
    DataStore* store = engine->dataStore();
    // The service's list names identity 1 twice, with 600 and then 900, and the later entry is the
    // one kept.
    QCOMPARE(store->getClassAheadTime(1), qint64(900));
    QCOMPARE(store->getClassAheadTime(3), qint64(1800));
    QCOMPARE(store->getClassAheadTime(2), qint64(0));

    // An answer with a code changes nothing.
    StoreTest::LogRecorder log;
    m_service->setResponseCode(QStringLiteral("ClassAheadTime"), 0x10);
    QMetaObject::invokeMethod(engine, "requestClassAheadTime", Qt::QueuedConnection);
    // The warning, with the code written in hexadecimal, shows that the refused answer has been
    // handled. Without waiting for it the two checks below could pass before the answer even
    // arrived.
    QTRY_VERIFY_WITH_TIMEOUT(log.warned(QStringLiteral("response code: 10")), 10000);
    QCOMPARE(answered.count(), 1);
    QCOMPARE(store->getClassAheadTime(1), qint64(900));
}

void tst_EventManager::timeChangedPushMovesTheStoredDetails_data()
{
    QTest::addColumn<bool>("detailsStored");
    // Added to the time tag of the lesson's details. With 0 the push carries the same tag, which
    // is not enough to change anything.
    QTest::addColumn<quint64>("tagStep");
    QTest::addColumn<bool>("written");

    QTest::newRow("stored details") << true << quint64(1) << true;
    QTest::newRow("no stored details") << false << quint64(1) << false;
    QTest::newRow("a time tag not newer") << true << quint64(0) << false;
}

void tst_EventManager::timeChangedPushMovesTheStoredDetails()
{
    QFETCH(bool, detailsStored);
    QFETCH(quint64, tagStep);
    QFETCH(bool, written);
    constexpr quint64 kUid = 10001;
    constexpr quint64 kLesson = 900001;

    leaveForTheEngine();
    // The simulated lesson is placed relative to the time of loading, so the clock leaves kNow for
    // the present. It still stands still there.
    setNow(QDateTime::currentSecsSinceEpoch());
    m_core->setMyUid(kUid);
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
    QVERIFY2(m_service->loadJson(twoHoursAheadData(kUid, kLesson)), qPrintable(m_service->lastError()));
    CourseEngineImpl* engine = EngineTest::engine();
    engine->init(kUid);
    QVERIFY(EngineTest::syncSnapshot(std::numeric_limits<int>::max(), 10000).completed);
    // The scheduler's reload after the snapshot.
    QTRY_VERIFY_WITH_TIMEOUT(!CourseEngineTestAccess::isSettling(engine), 10000);
    QVERIFY(m_service->waitUntilDelivered());
    // Lets work already queued on the engine's thread finish, so that the state read next is
    // settled.
    EngineTest::drainEngineThread();
    DataStore* store = engine->dataStore();
    const ServerProxy::RedidOrfo& info = m_service->sharedData()->lesson(kLesson)->info;
    if (detailsStored) {
        QVERIFY(m_service->pushLessonDetails(kLesson));
        QVERIFY(m_service->waitUntilDelivered());
        QTRY_VERIFY_WITH_TIMEOUT(store->getLessonInfo(kLesson, true), 10000);
    }
    // Fixes the starting point: without the explicit push, the snapshot alone has not stored any
    // details.
    QCOMPARE(bool(store->getLessonInfo(kLesson, true)), detailsStored);
    const qint64 start = store->getSnapshotLesson(kLesson, DataStore::getDatabase())->startTime;
    // Counted from the lesson's start, so the start event has offset 0 and earlier events have
    // negative ones.
    const QStringList scheduled = events(engine->eventManager(), start, true);
    QVERIFY(scheduled.contains(QStringLiteral("Start@0:%1").arg(kLesson)));

    EngineTest::QueuedSignalSpy storeMoved(store, &DataStore::signalLessonTimeChanged);
    EngineTest::QueuedSignalSpy moved(engine, &CourseEngine::signalLessonTimeChanged);
    auto push = QSharedPointer<ClassTimeChangedInformResponse>::create();
    push->sid = 501;
    push->courseId = 7001;
    push->cid = kLesson;
    push->timeTag = info.getTimeTag() + tagStep;
    // Half an hour later, and with a length of 2400 s instead of the 1800 s loaded, so a change to
    // either field can be told from the old value.
    push->startTime = quint32(start + 1800);
    push->prelectTimeLength = 2400;
    QVERIFY(EngineTest::invokeHandler(CourseEngineTestAccess::responseClassTimeChangedInform, push));
    // Needed for the rows that expect no signal: a count of 0 means something only after the push
    // has been worked through.
    EngineTest::drainEngineThread();

    QCOMPARE(storeMoved.count(), written ? 1 : 0);
    QCOMPARE(moved.count(), written ? 1 : 0);
    const QSharedPointer<LessonInfo> details = store->getLessonInfo(kLesson, true);
    QCOMPARE(bool(details), detailsStored);
    if (details) {
        // Read again after the signal: the new times, the details' own tag kept.
        QCOMPARE(details->startTime, written ? start + 1800 : start);
        // A push that is not applied must leave the loaded length in place as well as the start.
        QCOMPARE(details->prelectTimeLength, qint64(written ? 2400 : info.getPrelectTimeLength()));
        QCOMPARE(details->timeTag, info.getTimeTag());
    }
    // The snapshot row keeps its start, and the scheduler, adjusted from that row, its events.
    QCOMPARE(store->getSnapshotLesson(kLesson, DataStore::getDatabase())->startTime, start);
    QCOMPARE(events(engine->eventManager(), start, true), scheduled);
}

void tst_EventManager::fastClockRemindsInOrderAndTicksUntilTheLessonEnds()
{
    // The scheduler is told of four server minutes a real second, while the core clock stands
    // still and is moved from one due time to the next: two hours pass without waiting for them,
    // and every reminder goes out at the second it is due however busy the machine is.
    constexpr double kRate = 240;
    constexpr quint64 kUid = 10001;
    constexpr quint64 kLesson = 900001;
    // The later of the two leads the service lists for identity 1. The due times checked at the
    // end rest on it.
    constexpr qint64 kLead = 900;

    leaveForTheEngine();
    m_core->setMyUid(kUid);
    setNow(QDateTime::currentSecsSinceEpoch());
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
    QVERIFY2(m_service->loadJson(twoHoursAheadData(kUid, kLesson)), qPrintable(m_service->lastError()));
    // The start is taken from the service's own data rather than worked out again, so the due
    // times do not depend on the second in which the load ran.
    const qint64 start = qint64(m_service->data().lesson(kLesson)->info.getStartTime());

    CourseEngineImpl* engine = EngineTest::engine();
    EventManager* manager = engine->eventManager();
    // Set before init, so that every timer the engine arms for its lessons already uses this rate.
    manager->setClockRate(kRate);
    // Outlives the engine: the scheduler emits on the engine's thread.
    m_log = std::make_unique<ReminderLog>();
    ReminderLog& log = *m_log;
    // Watching before init catches the reminder sent by the very first scheduling.
    log.watch(manager);
    engine->init(kUid);
    QVERIFY(EngineTest::syncSnapshot(std::numeric_limits<int>::max(), 10000).completed);
    // The scheduler's reload after the snapshot.
    QTRY_VERIFY_WITH_TIMEOUT(!CourseEngineTestAccess::isSettling(engine), 10000);
    QVERIFY(m_service->waitUntilDelivered());
    EngineTest::drainEngineThread();
    // Prepare is 7200 - 900 = 6300 s away, more than an hour, so the early reminder is the one
    // that goes out after loading.
    QCOMPARE(log.texts(false), QStringList{"BeforeRemind 900001"});

    // Each step finds the timer armed for the earliest event at the scheduler's rate, then moves
    // the clock there and lets the timer go off.
    const auto fireNextEvent = [this, manager, kRate] {
        const qint64 wait = secsToFirstEvent(manager);
        QVERIFY(wait >= 0);
        // A wait of 60 s gives 60000 / 240 = 250 ms. For 1 s it is 4.17, rounded up to 5, so that
        // the timer does not go off before the event is due.
        QCOMPARE(armedInterval(manager), int(std::ceil(double(wait * 1000) / kRate)));
        m_core->advanceServerTime(wait);
        fireEventTimer(manager);
    };
    // Runs on past the start until three ticks have come at or after it: on the start second, at
    // 60 s and at 120 s.
    for (int step = 0; log.count("Start") == 0 || log.ticksFrom(start) < 3; ++step) {
        // Two hours of ticks need little more than 120 steps, so reaching 1000 means the loop
        // would not end; the log so far is printed.
        QVERIFY2(step < 1000, qPrintable(log.texts().join(", ")));
        fireNextEvent();
        // A failed check inside the lambda returns from the lambda alone, so the test has to look
        // for the failure and stop here.
        if (QTest::currentTestFailed())
            return;
    }

    // The lesson ends: the engine takes its events off, or else its next tick finds it so and
    // stops.
    QMetaObject::invokeMethod(
        engine,
        [engine] {
            DataStore* store = engine->dataStore();
            // Changed in a copy, so that the new progress reaches the store through
            // addSnapshotLesson and not by altering a lesson object others may hold.
            auto ended = copyOf(store->getSnapshotLesson(kLesson, DataStore::getDatabase()));
            ended->prelectResult = 4;
            store->addSnapshotLesson(ended->schoolId, ended->courseId, kLesson, ended,
                                     DataStore::getDatabase());
        },
        Qt::BlockingQueuedConnection);
    EngineTest::drainEngineThread();
    // Events still planned at this point are given one more trigger, in which the tick finds
    // progress 4 and does not plan another.
    if (eventCount(manager) > 0) {
        fireNextEvent();
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(eventCount(manager), 0);

    const QVector<ReminderLog::Entry> entries = log.entries();
    // Apart from ticks each reminder appears exactly once, although the engine reloaded its
    // scheduler along the way.
    QCOMPARE(log.texts(false),
             (QStringList{"BeforeRemind 900001", "OneHour 900001", "Prepare 900001", "Start 900001"}));
    const qint64 prepareTime = start - kLead;
    // With the start at S, the hour reminder is due at S - 4500, prepare at S - 900 and the start
    // at S.
    const QHash<QString, qint64> due{
        {"OneHour", prepareTime - 3600}, {"Prepare", prepareTime}, {"Start", start}};
    QVector<qint64> tickMinutes;
    for (const ReminderLog::Entry& entry : entries) {
        if (entry.name == QLatin1String("BeforeRemind")) {
            // The early reminder has no fixed second; it just has to come before the hour reminder
            // is due.
            QVERIFY2(entry.at < prepareTime - 3600, qPrintable(QString::number(entry.at)));
        } else if (entry.name == QLatin1String("TicTac")) {
            // Which whole minute from the start this tick stands for.
            const qint64 sinceStart = entry.at - start;
            // Integer division cuts towards zero, so times before the start are rounded away from
            // it by hand: -7140 gives -(7199 / 60) = -119. The check below then demands a whole
            // minute, and -90, which gives -2, would fail it.
            const qint64 minute = sinceStart >= 0 ? sinceStart / 60 : -((-sinceStart + 59) / 60);
            QVERIFY2(sinceStart == minute * 60, qPrintable(QString::number(sinceStart)));
            tickMinutes.append(minute);
        } else {
            QVERIFY2(entry.at == due.value(entry.name), qPrintable(QStringLiteral("%1 at %2, due %3")
                                                                       .arg(entry.name)
                                                                       .arg(entry.at)
                                                                       .arg(due.value(entry.name))));
        }
    }
    // A tick every minute from the load until the lesson ended, none twice, none left out.
    QVERIFY2(tickMinutes.size() > 100, qPrintable(QString::number(tickMinutes.size())));
    for (int i = 1; i < tickMinutes.size(); ++i)
        QCOMPARE(tickMinutes.at(i), tickMinutes.at(i - 1) + 1);
    // Minute 2 is the third tick from the start on, the one the loop above waited for.
    QVERIFY(tickMinutes.last() >= 2);
}

QTEST_MAIN(tst_EventManager)
#include "tst_eventmanager.moc"
