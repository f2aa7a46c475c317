/*
 * Checks how SchoolInfoAbnormalManager decides to show or hide a school's warning strip, and what
 * its state file keeps between runs. A test first lays down the inputs: the state file, which the
 * manager reads while it is constructed, the school's status in FakeSchoolInfoSource, its storage
 * state in StateStore and the reminder answers of a local HTTP server. Then startManager() makes
 * the manager and a trigger sets it going. The popup signals gather in m_popups, settle() waits
 * until the work is done, and storedEntry() reads the result from the file. The server and core
 * engine are shared by the whole run.
 */
#include "AbnormalStateFile.h"
#include "FakeSchoolInfoSource.h"
#include "LocalHttpServer.h"
#include "StoreTestSupport.h"

#include <CourseEngine.h>
#include <SchoolInfoAbnormalManager.h>

#include <OrvBase/OrvBaseUtils.h>
#include <OrvBase/OrvHttpManager.h>
#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/StateStore.h>
#include <OrvUtils/AsyncFuture.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>

using AbnormalStateFile::School;
using AbnormalStateFile::User;
using Answer = FakeSchoolInfoSource::Answer;
using OrvEngine::CoreEngine;
using OrvEngine::StateStore;
using Route = LocalHttpServer::Route;
using Reminder = std::tuple<int, int, int>;

namespace {

const quint64 kUid = 12345;
const quint64 kSchool = 9;
// Asked for by settle() only.
const quint64 kSentinel = 999;
// The server time that init() sets. The clock stands still in these tests, so close times can be
// compared to the second.
const qint64 kNow = 1700000000;
// How long a tab switch keeps quiet after a close when no interval is set: 172800 seconds, which
// is 48 hours.
const qint64 kInterval = 172800;
// The school status that gives state 1, whatever the storage state is.
const int kStopped = 255;
const QByteArray kReminderPath = "/coreapi/app/getStorageReminderMsg";

// The manager with its file writer reachable, made fresh for each test.
class TestManager : public SchoolInfoAbnormalManager
{
public:
    using SchoolInfoAbnormalManager::sync;
};

// One emission of showSchoolInfoAbnormalPopup or hideSchoolInfoAbnormalPopup.
struct Popup
{
    // The hide handler leaves this at false and fills in the school alone, so the other fields
    // mean something only when it is true.
    bool shown = false;
    quint64 schoolId = 0;
    int triggerFrom = 0;
    int serviceVersion = 0;
    QString teacherTipText;
    QString clickableText;
    QString studentTipText;
    QString warningIconPath;
    QColor borderColor;
    QColor backgroupColor;
    QColor startColor;
    bool isPlayAnimation = false;
};

// Wraps the data in a reply with code 1, the code of success; 0 and 500 count as failures in the
// rows below.
Route reminderAnswer(const QJsonObject& data)
{
    return Route(200, "application/json", LocalHttpServer::serviceReply(1, data));
}

// The arguments come in the order of the Reminder tuple: the kind for storage that will be full,
// the kind for full storage, the service version.
Route reminderAnswer(int well, int already, int serviceVersion)
{
    return reminderAnswer(QJsonObject{{QStringLiteral("storageWellFullStatus"), well},
                                      {QStringLiteral("storageAlreadyFullStatus"), already},
                                      {QStringLiteral("serviceVersion"), serviceVersion}});
}

// Replies that report no success, beside the network failure: none of them completes anything.
QVector<std::pair<const char*, Route>> failedReminderReplies()
{
    const auto json = [](const QByteArray& body) { return Route(200, "application/json", body); };
    // Complete, usable data goes with the codes 0 and 500, so that those replies can fail by their
    // code alone.
    const QJsonObject data{{QStringLiteral("storageWellFullStatus"), 2},
                           {QStringLiteral("storageAlreadyFullStatus"), 3},
                           {QStringLiteral("serviceVersion"), 7}};
    return {
        {"server error", Route(500)},
        {"errno 0", json(LocalHttpServer::serviceReply(0, data, QStringLiteral("refused")))},
        {"errno 500", json(LocalHttpServer::serviceReply(500, data))},
        {"no data", json(LocalHttpServer::serviceReply(1))},
        {"empty data", json(LocalHttpServer::serviceReplyText(1, "{}"))},
    };
}

// An offset of -kNow gives 0, the close time of a school that was never closed or whose close was
// cleared. An offset of -60 gives 1699999940.
uint secondsFromNow(qint64 offset)
{
    return uint(kNow + offset);
}

QString stateFilePath()
{
    return OrvBaseUtils::getServer2path() + QStringLiteral("/schoolInfoAbnormal.data");
}

// A file that is missing or cannot be opened gives empty bytes, just like one of zero length.
QByteArray stateFile()
{
    QFile file(stateFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing alone empties an existing file first. The QFile closes on return, so the
// bytes have left its buffer before a manager reads them.
bool writeStateFile(const QByteArray& data)
{
    QFile file(stateFilePath());
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray oneSchool(quint64 uid, quint64 schoolId, qint32 state, quint32 closeTime)
{
    return AbnormalStateFile::bytes({User{uid, {School{schoolId, state, closeTime}}}});
}

// For files whose counts do not match what follows them. The byte order is set because QDataStream
// writes big-endian by default.
QByteArray u64(quint64 value)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << value;
    return data;
}

// What the file holds for the school of the user: (state, close time), (-1, 0) for no entry,
// (-2, 0) for a file that does not parse.
std::pair<qint32, quint32> storedEntry(quint64 schoolId, quint64 uid = kUid)
{
    // Read from the file and not from the manager, so a state that was decided but not saved shows
    // up as a difference.
    AbnormalStateFile::Map map;
    if (!AbnormalStateFile::parse(stateFile(), &map))
        return {-2, 0};
    const auto user = map.find(uid);
    if (user == map.end())
        return {-1, 0};
    const auto school = user->second.find(schoolId);
    return school == user->second.end() ? std::make_pair(-1, 0u) : school->second;
}

} // namespace

// Data rows carry their values in a QVariant, which needs these types declared.
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(Reminder)
Q_DECLARE_METATYPE(Route)

class tst_SchoolInfoAbnormal : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, whereas init() and cleanup() run around every data row, so each row starts with
    // its own folder, a new fake source and an empty popup list.
    void initTestCase();
    void init();
    void cleanup();

    void triggersAreRouted_data();
    void triggersAreRouted();
    void throttledTriggerOncePerWindow_data();
    void throttledTriggerOncePerWindow();
    void schoolChangesAreGatheredForOneSecond();
    void recordChangeShowsOnlyANewState_data();
    void recordChangeShowsOnlyANewState();
    void tabTriggerWaitsForTheClosingInterval_data();
    void tabTriggerWaitsForTheClosingInterval();
    void webTriggerShowsAgainAfterAClose_data();
    void webTriggerShowsAgainAfterAClose();
    void failedSchoolAnswerDecidesNothing_data();
    void failedSchoolAnswerDecidesNothing();
    void failedReminderKeepsTheNewState_data();
    void failedReminderKeepsTheNewState();
    void reminderIsPostedForTheSchool();
    void reminderReplyIsRead_data();
    void reminderReplyIsRead();
    void failedReminderIsCanceled_data();
    void failedReminderIsCanceled();
    void popupContentFollowsTheReminder_data();
    void popupContentFollowsTheReminder();

    void stateFileHasTheExactLayout_data();
    void stateFileHasTheExactLayout();
    void damagedStateFile_data();
    void damagedStateFile();
    void stateFileSurvivesARestart();
    void syncReplacesTheFileWhole();
    void failedSyncKeepsTheMap();

    void instanceIsOneObject();
    void followsTheCourseEngine();

private:
    void startManager();
    // Returns once everything that the triggers before it set going has run: a trigger for
    // another school whose answers queue behind theirs, step by step, until its strip shows.
    bool settle();
    QVector<Popup> popupsOf(quint64 schoolId) const;
    QString outcomeOf(quint64 schoolId) const;

    LocalHttpServer m_http;
    CoreEngine m_core;
    // Reminder answers by the "SID" asked for; m_defaultReminder for the others.
    QHash<QString, Route> m_reminders;
    // The sentinel school gets this one, so a test that calls settle() must leave a successful
    // answer here.
    Route m_defaultReminder;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Made before the manager and destroyed after it, except in followsTheCourseEngine(), which
    // drops it to let the real engine take its place.
    std::unique_ptr<FakeSchoolInfoSource> m_schools;
    std::unique_ptr<TestManager> m_manager;
    // In the order of emission, for all schools together, the sentinel included.
    QVector<Popup> m_popups;
};

void tst_SchoolInfoAbnormal::initTestCase()
{
    // The server runs on this machine, and a system proxy could otherwise get between it and the
    // requests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_http.listen());
    // The answers are looked up when a request arrives, so a test can change them at any time
    // without setting the handler again.
    m_http.setHandler(kReminderPath, [this](const LocalHttpServer::Request& request) {
        return m_reminders.value(request.form().value(QStringLiteral("SID")), m_defaultReminder);
    });
    // Stops the server clock. A second passing during a test would shift the edges of the closing
    // interval and the exact close times.
    m_core.setClockRate(0);
}

void tst_SchoolInfoAbnormal::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core.setWebBaseUrl(m_http.baseUrl());
    m_core.setMyUid(kUid);
    m_core.setServerTime(kNow);
    m_core.setDomestic(true);
    m_reminders.clear();
    // Kinds 2 and 3 are the ones that come with the upgrade link, and 7 is the service version.
    m_defaultReminder = reminderAnswer(2, 3, 7);
    // The server remembers requests across tests, and reminderIsPostedForTheSchool() expects
    // exactly one.
    m_http.clearRequests();
    m_schools = std::make_unique<FakeSchoolInfoSource>();
    m_popups.clear();
}

void tst_SchoolInfoAbnormal::cleanup()
{
    // The manager goes first: it saves its file while it is destroyed, and its source of schools
    // is still there then.
    m_manager.reset();
    m_schools.reset();
    OrvEngine::CourseEngine::release();
    // An answer still held back must not reach into the next test.
    m_http.dropHeld();
    // StateStore is a single object that outlives the test, so a storage state left in it would
    // decide outcomes in the next one. The schools used here go back to 0, the normal state.
    for (const quint64 schoolId : {quint64(7), quint64(8), kSchool, kSentinel})
        StateStore::instance()->setSchoolStorageState(schoolId, 0);
}

void tst_SchoolInfoAbnormal::startManager()
{
    // Constructing the manager reads the state file, so a test must write the file before it calls
    // startManager(). The signals are connected just after, and the connections go when the
    // manager does.
    m_manager = std::make_unique<TestManager>();
    connect(m_manager.get(), &SchoolInfoAbnormalManager::showSchoolInfoAbnormalPopup, this,
            [this](qulonglong schoolId, int triggerFrom, int serviceVersion, QString teacherTipText,
                   QString clickableText, QString studentTipText, QString warningIconPath, QColor borderColor,
                   QColor backgroupColor, QColor startColor, bool isPlayAnimation) {
                // Filled in the order of Popup's fields, so a field added in the middle there
                // would shift the values here.
                m_popups.append({true, schoolId, triggerFrom, serviceVersion, teacherTipText, clickableText,
                                 studentTipText, warningIconPath, borderColor, backgroupColor, startColor,
                                 isPlayAnimation});
            });
    connect(m_manager.get(), &SchoolInfoAbnormalManager::hideSchoolInfoAbnormalPopup, this,
            [this](qulonglong schoolId) {
                Popup hidden;
                hidden.schoolId = schoolId;
                m_popups.append(hidden);
            });
}

bool tst_SchoolInfoAbnormal::settle()
{
    // Leaves an entry for school 999 in the state file, so the tests that compare the whole file
    // wait in other ways.
    m_schools->setSchool(kSentinel, kStopped);
    // Counted anew, because a test may settle twice: the second call must wait for the second
    // strip and not be content with the first.
    const int before = popupsOf(kSentinel).size();
    // Trigger 4 is neither throttled like 5, nor held back after a close like 1, nor silent on an
    // unchanged state like 0, so the stopped sentinel shows its strip on each call.
    m_manager->updateSchoolAbnormalInfo(kSentinel, 4, false);
    return QTest::qWaitFor([&] { return popupsOf(kSentinel).size() > before; }, 10000);
}

QVector<Popup> tst_SchoolInfoAbnormal::popupsOf(quint64 schoolId) const
{
    QVector<Popup> popups;
    for (const Popup& popup : m_popups) {
        if (popup.schoolId == schoolId)
            popups.append(popup);
    }
    return popups;
}

// "show", "hide", "" for nothing, or the list of them when there were several.
QString tst_SchoolInfoAbnormal::outcomeOf(quint64 schoolId) const
{
    QStringList outcomes;
    for (const Popup& popup : popupsOf(schoolId))
        outcomes.append(popup.shown ? QStringLiteral("show") : QStringLiteral("hide"));
    // Several signals are joined, for example as "show,hide", so an unwanted second one makes a
    // comparison with "show" fail.
    return outcomes.join(',');
}

void tst_SchoolInfoAbnormal::triggersAreRouted_data()
{
    QTest::addColumn<int>("trigger");
    QTest::addColumn<bool>("asksForTheSchool");

    QTest::newRow("record changed") << 0 << true;
    QTest::newRow("tab switch") << 1 << true;
    QTest::newRow("other tab switch") << 2 << true;
    QTest::newRow("web page") << 3 << true;
    QTest::newRow("recording") << 4 << true;
    QTest::newRow("throttled web page") << 5 << true;
    // Six and minus one lie just outside the range 0 to 5. For them the school is not asked for
    // and no popup is sent.
    QTest::newRow("six") << 6 << false;
    QTest::newRow("minus one") << -1 << false;
}

void tst_SchoolInfoAbnormal::triggersAreRouted()
{
    QFETCH(int, trigger);
    QFETCH(bool, asksForTheSchool);

    m_schools->setSchool(kSchool, 0);
    // With no file, storage state 1 is news and nothing has been closed, so every trigger in the
    // range has a reason to show the strip.
    StateStore::instance()->setSchoolStorageState(kSchool, 1);
    startManager();

    m_manager->updateSchoolAbnormalInfo(kSchool, trigger, false);
    // Compared without waiting, so the question has to go out within the call itself.
    QCOMPARE(m_schools->requests(), asksForTheSchool ? QVector<quint64>{kSchool} : QVector<quint64>{});
    // This gives the empty outcome of the ignored triggers its meaning: a late popup would have
    // come by now.
    QVERIFY(settle());
    QCOMPARE(outcomeOf(kSchool), asksForTheSchool ? QStringLiteral("show") : QString());
    if (asksForTheSchool)
        QCOMPARE(popupsOf(kSchool).at(0).triggerFrom, trigger);
}

void tst_SchoolInfoAbnormal::throttledTriggerOncePerWindow_data()
{
    QTest::addColumn<QVector<int>>("triggers");
    QTest::addColumn<int>("handled");

    // The second 5 falls into the window that the first one opened and is dropped.
    QTest::newRow("5, 5") << QVector<int>{5, 5} << 1;
    // Only 5 is throttled; a 3 gets through an open window.
    QTest::newRow("5, 3") << QVector<int>{5, 3} << 2;
    // The 3 does not end the window of the first 5, so the last 5 is dropped.
    QTest::newRow("5, 3, 5") << QVector<int>{5, 3, 5} << 2;
    // The 3 does not open a window, so the first 5 is handled. That makes three, 3, 5 and 4, and
    // the last 5 is dropped.
    QTest::newRow("3, 5, 4, 5") << QVector<int>{3, 5, 4, 5} << 3;
}

void tst_SchoolInfoAbnormal::throttledTriggerOncePerWindow()
{
    QFETCH(QVector<int>, triggers);
    QFETCH(int, handled);

    m_schools->setSchool(kSchool, kStopped);
    startManager();
    for (const int trigger : triggers)
        m_manager->updateSchoolAbnormalInfo(kSchool, trigger, false);
    // The calls follow each other with no event loop between them, so the count is taken while the
    // window is still open.
    QCOMPARE(m_schools->requests().size(), handled);

    // Dropped calls do not prolong the window: tried again and again, one gets through.
    QTRY_VERIFY_WITH_TIMEOUT(
        (m_manager->updateSchoolAbnormalInfo(kSchool, 5, false), m_schools->requests().size() == handled + 1),
        10000);
}

void tst_SchoolInfoAbnormal::schoolChangesAreGatheredForOneSecond()
{
    m_schools->setSchool(7, 0);
    m_schools->setSchool(8, 0);
    StateStore::instance()->setSchoolStorageState(7, 1);
    StateStore::instance()->setSchoolStorageState(8, 2);
    startManager();

    // Four announcements of two schools must come down to one question for each school.
    for (const quint64 schoolId : {7, 7, 8, 7})
        m_schools->announce(schoolId);
    QTRY_COMPARE_WITH_TIMEOUT(m_schools->requests().size(), 2, 10000);
    QVector<quint64> asked = m_schools->requests();
    // The order in which the gathered schools are asked for is left open.
    std::sort(asked.begin(), asked.end());
    QCOMPARE(asked, (QVector<quint64>{7, 8}));
    QTRY_COMPARE_WITH_TIMEOUT(outcomeOf(7), QStringLiteral("show"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(outcomeOf(8), QStringLiteral("show"), 10000);
    // Gathered news takes the path of trigger 0, so it shows a strip only for a state that has
    // changed.
    QCOMPARE(popupsOf(7).at(0).triggerFrom, 0);

    // The window has closed; the next change opens another.
    m_schools->clearRequests();
    // The storage state of school 8 is the same as before, so only the question is checked here
    // and no popup is expected.
    m_schools->announce(8);
    QTRY_COMPARE_WITH_TIMEOUT(m_schools->requests(), QVector<quint64>{8}, 10000);
}

void tst_SchoolInfoAbnormal::recordChangeShowsOnlyANewState_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("storage");
    QTest::addColumn<int>("storedState");
    QTest::addColumn<qint64>("storedClose");
    QTest::addColumn<QString>("outcome");
    // The states are 0 for normal, 1 for stopped, 2 for storage that will be full and 3 for full
    // storage. Storage state 1 thus becomes 2, and 2 becomes 3.
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("close");

    // A stored state of -1: no entry. The close times are seconds from now.
    QTest::newRow("service stopped wins over storage") << kStopped << 2 << -1 << 0ll << "show" << 1 << -kNow;
    // From 2 to 1: a change between two abnormal states shows the strip but keeps the time of the
    // last close.
    QTest::newRow("stopped, closed a minute ago") << kStopped << 0 << 2 << -60ll << "show" << 1 << -60ll;
    // A new entry starts with the close time 0, written here as -kNow because the column counts
    // from now.
    QTest::newRow("storage will be full") << 0 << 1 << -1 << 0ll << "show" << 2 << -kNow;
    QTest::newRow("storage full") << 0 << 2 << 0 << -60ll << "show" << 3 << -60ll;
    // Neither shown nor stored: the file still has no entry for the school.
    QTest::newRow("unknown storage state") << 0 << 7 << -1 << 0ll << "" << -1 << 0ll;
    // State 2 is on file and storage state 1 gives 2 again, so nothing is sent.
    QTest::newRow("unchanged") << 0 << 1 << 2 << -60ll << "" << 2 << -60ll;
    // Going back to normal hides the strip and sets the close time to 0, where the change to
    // another abnormal state keeps it.
    QTest::newRow("back to normal") << 0 << 0 << 3 << -60ll << "hide" << 0 << -kNow;
}

void tst_SchoolInfoAbnormal::recordChangeShowsOnlyANewState()
{
    QFETCH(int, status);
    QFETCH(int, storage);
    QFETCH(int, storedState);
    QFETCH(qint64, storedClose);
    QFETCH(QString, outcome);
    QFETCH(int, state);
    QFETCH(qint64, close);

    // Rows without a stored state start with no file at all.
    if (storedState >= 0)
        QVERIFY(writeStateFile(oneSchool(kUid, kSchool, storedState, secondsFromNow(storedClose))));
    m_schools->setSchool(kSchool, status);
    StateStore::instance()->setSchoolStorageState(kSchool, storage);
    startManager();

    m_manager->updateSchoolAbnormalInfo(kSchool, 0, false);
    QVERIFY(settle());
    QCOMPARE(outcomeOf(kSchool), outcome);
    // The trigger passed false, so the strip for a changed record plays its animation whatever the
    // caller asks for.
    if (outcome == QLatin1String("show"))
        QVERIFY(popupsOf(kSchool).at(0).isPlayAnimation);
    // Without an entry storedEntry() gives (-1, 0). The close of 0 in that row would turn into
    // kNow in secondsFromNow(), hence the separate case.
    QCOMPARE(storedEntry(kSchool), std::make_pair(qint32(state), state < 0 ? 0u : secondsFromNow(close)));
}

void tst_SchoolInfoAbnormal::tabTriggerWaitsForTheClosingInterval_data()
{
    QTest::addColumn<int>("intervalSetting");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("storage");
    QTest::addColumn<bool>("asksForTheSchool");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("close");

    // An interval setting of 0: none. The close times are seconds from now.
    const auto closedAgo = [](qint64 seconds) {
        return oneSchool(kUid, kSchool, 2, secondsFromNow(-seconds));
    };
    // Closed 172799 seconds ago: one second is missing, so the strip is hidden without asking for
    // the school.
    QTest::newRow("closed the interval less a second ago")
        << 0 << closedAgo(kInterval - 1) << 1 << false << "hide" << 2 << -(kInterval - 1);
    // At exactly 172800 seconds the wait is over, so the limit itself counts as passed.
    QTest::newRow("closed the interval ago")
        << 0 << closedAgo(kInterval) << 1 << true << "show" << 2 << -kInterval;
    // A close time ahead of the clock, here 1700000100, counts as still waiting.
    QTest::newRow("closed in the future") << 0 << closedAgo(-100) << 1 << false << "hide" << 2 << 100ll;
    // The setting takes the place of the 48 hours: 3599 seconds are too few, and 3600 in the next
    // row are enough.
    QTest::newRow("set interval less a second")
        << 3600 << closedAgo(3599) << 1 << false << "hide" << 2 << -3599ll;
    QTest::newRow("set interval") << 3600 << closedAgo(3600) << 1 << true << "show" << 2 << -3600ll;
    // The entry belongs to user 99, so user 12345 has closed nothing and gets an entry of its own
    // with close time 0.
    QTest::newRow("no entry for the user")
        << 0 << oneSchool(99, kSchool, 2, secondsFromNow(-60)) << 1 << true << "show" << 2 << -kNow;
    // Here the user is known but only school 10 is listed, which must not count as a close of
    // school 9.
    QTest::newRow("user without the school")
        << 0 << oneSchool(kUid, 10, 2, secondsFromNow(-60)) << 1 << true << "show" << 2 << -kNow;
    // Neither stores the normal state nor clears the close time.
    QTest::newRow("normal after the interval")
        << 0 << closedAgo(kInterval) << 0 << true << "hide" << 2 << -kInterval;
}

void tst_SchoolInfoAbnormal::tabTriggerWaitsForTheClosingInterval()
{
    QFETCH(int, intervalSetting);
    QFETCH(QByteArray, file);
    QFETCH(int, storage);
    QFETCH(bool, asksForTheSchool);
    QFETCH(QString, outcome);
    QFETCH(int, state);
    QFETCH(qint64, close);

    // Left alone in the rows with 0, which thereby check the 172800 seconds used without a
    // setting.
    if (intervalSetting > 0)
        OrvSettings::instance(QString())->setSetting(QStringLiteral("SchoolInfoAbnormalInterval"),
                                                     intervalSetting);
    QVERIFY(writeStateFile(file));
    m_schools->setSchool(kSchool, 0);
    StateStore::instance()->setSchoolStorageState(kSchool, storage);
    startManager();

    m_manager->updateSchoolAbnormalInfo(kSchool, 1, false);
    // While the wait runs the school is not asked for, and the hide follows from the stored close
    // time alone.
    QCOMPARE(m_schools->requests(), asksForTheSchool ? QVector<quint64>{kSchool} : QVector<quint64>{});
    QVERIFY(settle());
    QCOMPARE(outcomeOf(kSchool), outcome);
    // Showing the strip again does not touch the close time: a close 172800 seconds ago is still
    // on file afterwards.
    QCOMPARE(storedEntry(kSchool), std::make_pair(qint32(state), secondsFromNow(close)));
}

void tst_SchoolInfoAbnormal::webTriggerShowsAgainAfterAClose_data()
{
    QTest::addColumn<int>("trigger");
    QTest::addColumn<int>("storage");
    QTest::addColumn<bool>("isPlayAnimation");
    QTest::addColumn<QString>("outcome");

    // The animation flag is handed on to the popup as given, true here and false in the next row,
    // unlike for trigger 0.
    QTest::newRow("web page, storage will be full") << 3 << 1 << true << "show";
    QTest::newRow("recording, storage full") << 4 << 2 << false << "show";
    QTest::newRow("throttled, storage normal") << 5 << 0 << true << "hide";
}

void tst_SchoolInfoAbnormal::webTriggerShowsAgainAfterAClose()
{
    QFETCH(int, trigger);
    QFETCH(int, storage);
    QFETCH(bool, isPlayAnimation);
    QFETCH(QString, outcome);

    // Closed a minute ago, which would hold back a tab switch for two days. These triggers clear
    // the close and go on.
    QVERIFY(writeStateFile(oneSchool(kUid, kSchool, 2, secondsFromNow(-60))));
    m_schools->setSchool(kSchool, 0);
    StateStore::instance()->setSchoolStorageState(kSchool, storage);
    startManager();

    m_manager->updateSchoolAbnormalInfo(kSchool, trigger, isPlayAnimation);
    // Cleared in the file before the school is even asked for.
    QCOMPARE(storedEntry(kSchool), std::make_pair(qint32(2), 0u));
    QVERIFY(settle());
    QCOMPARE(outcomeOf(kSchool), outcome);
    if (outcome == QLatin1String("show")) {
        QCOMPARE(popupsOf(kSchool).at(0).triggerFrom, trigger);
        QCOMPARE(popupsOf(kSchool).at(0).isPlayAnimation, isPlayAnimation);
        // Storage state 1 is stored as 2, and 2 as 3. The close time stays cleared.
        QCOMPARE(storedEntry(kSchool), std::make_pair(qint32(storage + 1), 0u));
    }
}

void tst_SchoolInfoAbnormal::failedSchoolAnswerDecidesNothing_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("trigger");
    QTest::addColumn<qint64>("close");

    // The failed record reads as status 0, so the school would pass as normal.
    for (const int trigger : {0, 1, 3}) {
        // Trigger 3 clears the close time before it asks, so 0 is left even though the answer
        // fails. Triggers 0 and 1 leave the stored time alone.
        const qint64 close = trigger == 3 ? -kNow : -kInterval;
        // newRow() makes its own copy of the row name, so this array need not outlive the loop.
        const QByteArray name = "trigger " + QByteArray::number(trigger);
        QTest::newRow((name + ", failed answer").constData()) << Answer::FailedRecord << trigger << close;
        QTest::newRow((name + ", null record").constData()) << Answer::NullRecord << trigger << close;
        QTest::newRow((name + ", canceled").constData()) << Answer::Canceled << trigger << close;
    }
}

void tst_SchoolInfoAbnormal::failedSchoolAnswerDecidesNothing()
{
    QFETCH(Answer, answer);
    QFETCH(int, trigger);
    QFETCH(qint64, close);

    // Closed exactly the interval ago, so that trigger 1 gets past its wait and asks. With state 3
    // on file, a school taken for normal would send a hide, which the empty outcome below rules
    // out.
    QVERIFY(writeStateFile(oneSchool(kUid, kSchool, 3, secondsFromNow(-kInterval))));
    m_schools->setAnswer(kSchool, answer);
    startManager();

    m_manager->updateSchoolAbnormalInfo(kSchool, trigger, false);
    QCOMPARE(m_schools->requests(), QVector<quint64>{kSchool});
    QVERIFY(settle());
    QCOMPARE(outcomeOf(kSchool), QString());
    QCOMPARE(storedEntry(kSchool), std::make_pair(qint32(3), secondsFromNow(close)));
}

void tst_SchoolInfoAbnormal::failedReminderKeepsTheNewState_data()
{
    QTest::addColumn<Route>("reply");

    for (const auto& [name, reply] : failedReminderReplies())
        QTest::newRow(name) << reply;
}

void tst_SchoolInfoAbnormal::failedReminderKeepsTheNewState()
{
    QFETCH(Route, reply);

    // Only this school gets the failing reply. The sentinel keeps the default one, without which
    // settle() would time out.
    m_reminders.insert(QString::number(kSchool), reply);
    m_schools->setSchool(kSchool, 0);
    StateStore::instance()->setSchoolStorageState(kSchool, 1);
    startManager();

    // Taken before the trigger, so that the wait below sees the one callback of the failed reply
    // before settle() adds that of the sentinel.
    const quint64 callbacks = OrvHttpManager::callbacksRun();
    m_manager->updateSchoolAbnormalInfo(kSchool, 0, false);
    QTRY_COMPARE_WITH_TIMEOUT(OrvHttpManager::callbacksRun(), callbacks + 1, 10000);
    QVERIFY(settle());
    QCOMPARE(outcomeOf(kSchool), QString());
    // Saved although no strip could be shown: state 2 from storage state 1, with no close.
    QCOMPARE(storedEntry(kSchool), std::make_pair(qint32(2), 0u));

    // The state was stored: the same state again is no news, even with a working reminder.
    m_reminders.clear();
    m_manager->updateSchoolAbnormalInfo(kSchool, 0, false);
    QVERIFY(settle());
    QCOMPARE(outcomeOf(kSchool), QString());
}

void tst_SchoolInfoAbnormal::reminderIsPostedForTheSchool()
{
    startManager();
    // The largest id shows that it is sent as an unsigned number; taken as signed it would go out
    // as -1.
    const quint64 schoolId = std::numeric_limits<quint64>::max();
    bool completed = false;
    AsyncFuture::observe(m_manager->requestStorageReminderIndex(schoolId))
        .subscribe([&](const Reminder& reminder) {
            // Set before the comparison, which leaves the lambda on a mismatch. The other way
            // round, the wait below would then run its full ten seconds.
            completed = true;
            QCOMPARE(reminder, Reminder(2, 3, 7));
        });
    QTRY_VERIFY_WITH_TIMEOUT(completed, 10000);

    const QVector<LocalHttpServer::Request> requests = m_http.requests();
    // Checked first, because a failed comparison leaves the test before at(0) can reach into an
    // empty list.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).method, QByteArray("POST"));
    QCOMPARE(requests.at(0).path, kReminderPath);
    QCOMPARE(requests.at(0).headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(requests.at(0).form(), (QMap<QString, QString>{{"SID", "18446744073709551615"}}));
}

void tst_SchoolInfoAbnormal::reminderReplyIsRead_data()
{
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<Reminder>("reminder");

    QTest::newRow("every field") << QJsonObject{{"storageWellFullStatus", 4},
                                                {"storageAlreadyFullStatus", 5},
                                                {"serviceVersion", 2}}
                                 << Reminder(4, 5, 2);
    // A missing field reads as 0 and does not make the reply fail.
    QTest::newRow("no storageAlreadyFullStatus")
        << QJsonObject{{"storageWellFullStatus", 2}, {"serviceVersion", 9}} << Reminder(2, 0, 9);
    // Numbers written as texts are read as numbers, so "12" gives 12.
    QTest::newRow("numbers as texts") << QJsonObject{{"storageWellFullStatus", "4"},
                                                     {"storageAlreadyFullStatus", "3"},
                                                     {"serviceVersion", "12"}}
                                      << Reminder(4, 3, 12);
}

void tst_SchoolInfoAbnormal::reminderReplyIsRead()
{
    QFETCH(QJsonObject, data);
    QFETCH(Reminder, reminder);

    // School 9 has no answer of its own in m_reminders here, so the handler falls back to this
    // one.
    m_defaultReminder = reminderAnswer(data);
    startManager();
    bool completed = false;
    AsyncFuture::observe(m_manager->requestStorageReminderIndex(kSchool))
        .subscribe([&](const Reminder& read) {
            completed = true;
            QCOMPARE(read, reminder);
        });
    QTRY_VERIFY_WITH_TIMEOUT(completed, 10000);
}

void tst_SchoolInfoAbnormal::failedReminderIsCanceled_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<Route>("reply");

    for (const auto& [name, reply] : failedReminderReplies())
        QTest::newRow(name) << "reply" << reply;
    // The server has a good reply ready, but with an empty address there is nowhere to ask, and
    // the future still has to end.
    QTest::newRow("no web address") << "no web address" << reminderAnswer(2, 3, 7);
    // This reply would be a success as well; it just arrives after the manager has been destroyed.
    QTest::newRow("manager gone first") << "manager gone" << reminderAnswer(2, 3, 7);
}

void tst_SchoolInfoAbnormal::failedReminderIsCanceled()
{
    QFETCH(QString, failure);
    QFETCH(Route, reply);

    m_defaultReminder = reply;
    // A held answer goes out only with releaseHeld(), which leaves room to destroy the manager in
    // between.
    if (failure == QLatin1String("manager gone"))
        m_defaultReminder.hold = true;
    else if (failure == QLatin1String("no web address"))
        m_core.setWebBaseUrl(QString());
    startManager();
    bool completed = false;
    bool canceled = false;
    // Both ends are watched, so a future that wrongly completes ends the wait at once and fails
    // the check after it.
    AsyncFuture::observe(m_manager->requestStorageReminderIndex(kSchool))
        .subscribe([&] { completed = true; }, [&] { canceled = true; });
    if (failure == QLatin1String("manager gone")) {
        // The request has to be on the server before the manager goes, or the case of a reply
        // under way would not be reached.
        QTRY_COMPARE_WITH_TIMEOUT(m_http.heldCount(), 1, 10000);
        // Destroyed before the answer is released, so the good reply comes for a manager that no
        // longer exists and must not complete the future.
        m_manager.reset();
        m_http.releaseHeld();
    }
    QTRY_VERIFY_WITH_TIMEOUT(completed || canceled, 10000);
    QVERIFY(!completed);
    QVERIFY(canceled);
}

void tst_SchoolInfoAbnormal::popupContentFollowsTheReminder_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("storage");
    // Storage that will be full reads the first number as its kind, full storage the second. The
    // two differ in every row, so reading the wrong one changes the texts. The third, the service
    // version, is another in each row.
    QTest::addColumn<Route>("reminder");
    QTest::addColumn<bool>("domestic");
    QTest::addColumn<int>("serviceVersion");
    QTest::addColumn<QString>("teacher");
    QTest::addColumn<QString>("clickable");
    QTest::addColumn<QString>("student");
    QTest::addColumn<QString>("colours");

    const QString upgrade = QStringLiteral("ID_Commercial_Upgrade >");
    const QString empty;
    // A stopped service leaves both kinds, here 4 and 5, out of account and has texts of its own.
    QTest::newRow("stopped, domestic")
        << kStopped << 0 << reminderAnswer(4, 5, 11) << true << 11 << "ID_Commercial_ServiceStop_Tip" << empty
        << "ID_Commercial_ServiceStop_StudentTip"
        << "red";
    // Overseas the teacher's text is another, while the student's stays. Storage state 2 plays no
    // part, since the stopped service comes first.
    QTest::newRow("stopped, overseas")
        << kStopped << 2 << reminderAnswer(2, 3, 12) << false << 12 << "ID_Commercial_ServiceStop_OverSeasTip"
        << empty << "ID_Commercial_ServiceStop_StudentTip"
        << "red";
    // Kind 2 comes with the upgrade link and has no text for students.
    QTest::newRow("will be full, upgrade")
        << 0 << 1 << reminderAnswer(2, 5, 13) << true << 13 << "ID_Commercial_StorageWillFull_Tip1" << upgrade
        << empty << "yellow";
    // Kind 4 gives the same yellow warning with another text and without the link.
    QTest::newRow("will be full") << 0 << 1 << reminderAnswer(4, 3, 14) << true << 14
                                  << "ID_Commercial_StorageWillFull_Tip2" << empty << empty << "yellow";
    // Kind 3, taken from the second number, has a text for students besides the link.
    QTest::newRow("full, upgrade") << 0 << 2 << reminderAnswer(4, 3, 15) << true << 15
                                   << "ID_Commercial_StorageFulled_Tip1" << upgrade
                                   << "ID_Commercial_StorageFulled_StudentTip"
                                   << "red";
    // Kind 5 drops the link but keeps the text for students.
    QTest::newRow("full") << 0 << 2 << reminderAnswer(2, 5, 16) << true << 16
                          << "ID_Commercial_StorageFulled_Tip2" << empty
                          << "ID_Commercial_StorageFulled_StudentTip"
                          << "red";
    // The reminder's value is the kind, whatever the state.
    QTest::newRow("full, reminder says will be full")
        << 0 << 2 << reminderAnswer(1, 2, 17) << true << 17 << "ID_Commercial_StorageWillFull_Tip1" << upgrade
        << empty << "yellow";
    // A kind without texts of its own still sends the popup, with its service version but empty
    // texts and no colours.
    QTest::newRow("will be full, kind 0")
        << 0 << 1 << reminderAnswer(0, 3, 18) << true << 18 << empty << empty << empty << "none";
    // Beyond the known kinds, 6 is treated like 0.
    QTest::newRow("full, kind 6") << 0 << 2 << reminderAnswer(2, 6, 19) << true << 19 << empty << empty
                                  << empty << "none";
}

void tst_SchoolInfoAbnormal::popupContentFollowsTheReminder()
{
    QFETCH(int, status);
    QFETCH(int, storage);
    QFETCH(Route, reminder);
    QFETCH(bool, domestic);
    QFETCH(int, serviceVersion);
    QFETCH(QString, teacher);
    QFETCH(QString, clickable);
    QFETCH(QString, student);
    QFETCH(QString, colours);

    m_core.setDomestic(domestic);
    m_reminders.insert(QString::number(kSchool), reminder);
    m_schools->setSchool(kSchool, status);
    StateStore::instance()->setSchoolStorageState(kSchool, storage);
    startManager();

    m_manager->updateSchoolAbnormalInfo(kSchool, 3, true);
    QTRY_COMPARE_WITH_TIMEOUT(popupsOf(kSchool).size(), 1, 10000);
    const Popup popup = popupsOf(kSchool).at(0);
    QVERIFY(popup.shown);
    QCOMPARE(popup.triggerFrom, 3);
    QCOMPARE(popup.serviceVersion, serviceVersion);
    QCOMPARE(popup.teacherTipText, teacher);
    QCOMPARE(popup.clickableText, clickable);
    QCOMPARE(popup.studentTipText, student);
    QVERIFY(popup.isPlayAnimation);
    struct Colours
    {
        QString icon;
        // The one colour with transparency: both sets give it an alpha of 178 out of 255, about 70
        // percent opaque.
        QColor border;
        QColor background;
        QColor start;
    };
    // "none": an empty path and invalid colours.
    const QHash<QString, Colours> sets{
        {QStringLiteral("red"),
         {QStringLiteral(":/im/images/common/warning_red.svg"), QColor(255, 204, 199, 178),
          QColor(0xFF, 0xF2, 0xF0), QColor(0xFF, 0xE4, 0xE0)}},
        {QStringLiteral("yellow"),
         {QStringLiteral(":/im/images/common/warning_yellow.svg"), QColor(255, 218, 143, 178),
          QColor(0xFF, 0xF7, 0xE6), QColor(0xFF, 0xF1, 0xD6)}},
    };
    const Colours expected = sets.value(colours);
    QCOMPARE(popup.warningIconPath, expected.icon);
    QCOMPARE(popup.borderColor, expected.border);
    QCOMPARE(popup.backgroupColor, expected.background);
    QCOMPARE(popup.startColor, expected.start);
    QCOMPARE(popup.borderColor.isValid(), colours != QLatin1String("none"));
}

void tst_SchoolInfoAbnormal::stateFileHasTheExactLayout_data()
{
    QTest::addColumn<QString>("source");

    QTest::newRow("written by the triggers") << "triggers";
    QTest::newRow("read and written back") << "file";
}

void tst_SchoolInfoAbnormal::stateFileHasTheExactLayout()
{
    QFETCH(QString, source);

    // Written out byte for byte and not built with AbnormalStateFile, so that a change of layout
    // made alike in helper and manager cannot pass unseen.
    const QByteArray expected = QByteArray::fromHex("0100000000000000"
                                                    "0700000000000000"
                                                    "0100000000000000"
                                                    "0900000000000000"
                                                    "02000000"
                                                    "e8030000");
    // The user of the expected file. The triggers below have to arrive at the same content: user
    // 7, school 9, state 2, close time 1000.
    m_core.setMyUid(7);
    if (source == QLatin1String("file")) {
        QVERIFY(writeStateFile(expected));
        startManager();
        // Nothing has changed since the file was read; sync() writes the map out all the same.
        m_manager->sync();
    } else {
        startManager();
        m_manager->sync();
        // An empty map is eight zero bytes: the number of users and nothing more.
        QCOMPARE(stateFile(), QByteArray(8, '\0'));
        m_schools->setSchool(kSchool, 0);
        StateStore::instance()->setSchoolStorageState(kSchool, 1);
        m_manager->updateSchoolAbnormalInfo(kSchool, 3, false);
        // Waits for the stored state and not with settle(), which would add school 999 to the
        // file.
        QTRY_COMPARE_WITH_TIMEOUT(storedEntry(kSchool, 7).first, 2, 10000);
        // The close comes after the trigger, because trigger 3 clears the close time and the other
        // order would lose the 1000. It is in the file as soon as the call returns.
        m_manager->updateClosePopupWidgetTime(kSchool, 1000);
    }
    QCOMPARE(stateFile().toHex(), expected.toHex());
}

void tst_SchoolInfoAbnormal::damagedStateFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("kept");
    // "%1" stands for the file's path.
    QTest::addColumn<QString>("logged");
    // The content that sync() writes afterwards, which is what the manager could still read from
    // the damaged file.
    QTest::addColumn<QByteArray>("remembered");

    const QByteArray nothing = AbnormalStateFile::bytes({});
    const QByteArray userOne = oneSchool(1, 11, 2, 100);
    // These are 88 bytes: 8 for the number of users, 32 for user 1 and 48 for user 2, with 16 for
    // each school. The cut below leaves 88 - 16 - 13 = 59, three more than the 56 at which user
    // 2's first school begins.
    const QByteArray twoUsers = AbnormalStateFile::bytes(
        {User{1, {School{11, 2, 100}}}, User{2, {School{21, 3, 0}, School{22, 1, 5}}}});
    const QString cereal = QStringLiteral("SchoolInfoAbnormalManager catch exception: ");
    // The path is filled in by the test, because this data function runs before init() gives the
    // row its folder.
    const QString removed = QStringLiteral("SchoolInfoAbnormalManager catch exception, remove it: %1");

    QTest::newRow("zero bytes") << QByteArray() << true
                                << cereal + "Failed to read 8 bytes from input stream! Read 0" << nothing;
    // Cut three bytes into the id of user 2's first school.
    QTest::newRow("cut inside user 2")
        << twoUsers.left(twoUsers.size() - 16 - 13) << true
        << cereal + "Failed to read 8 bytes from input stream! Read 3" << userOne;
    // The highest number of users that is accepted. The read then fails for want of data, and the
    // file stays.
    QTest::newRow("100000 users, then the end")
        << u64(100000) << true << cereal + "Failed to read 8 bytes from input stream! Read 0" << nothing;
    // One above the limit of 100000, and the file is removed instead of kept.
    QTest::newRow("100001 users") << u64(100001) << false << removed << nothing;
    QTest::newRow("2^64-1 users") << u64(std::numeric_limits<quint64>::max()) << false << removed << nothing;
    // mid(8) takes the user count off userOne and keeps user 1 itself, with a count of 2 put in
    // front. The schools of user 2 go over the limit, so the file is removed, but user 1 had been
    // read by then and is remembered.
    QTest::newRow("100001 schools of user 2")
        << u64(2) + userOne.mid(8) + u64(2) + u64(100001) << false << removed << userOne;
    // The first entry of a user wins: state 2 and close time 100 stay, and 3 and 200 are passed
    // over.
    QTest::newRow("user twice") << AbnormalStateFile::bytes(
                                       {User{1, {School{11, 2, 100}}}, User{1, {School{11, 3, 200}}}})
                                << true << QString() << userOne;
    // The same holds for a school listed twice under one user.
    QTest::newRow("school twice") << AbnormalStateFile::bytes(
                                         {User{1, {School{11, 2, 100}, School{11, 3, 200}}}})
                                  << true << QString() << userOne;
}

void tst_SchoolInfoAbnormal::damagedStateFile()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, kept);
    QFETCH(QString, logged);
    QFETCH(QByteArray, remembered);

    QVERIFY(writeStateFile(file));
    // Announced before the manager starts, because it logs while it reads. The test fails if the
    // message does not come.
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable(QString(logged).replace(QStringLiteral("%1"), stateFilePath())));
    startManager();
    // Looked at before any sync(): starting up either leaves the damaged file byte for byte as it
    // was or removes it.
    QCOMPARE(QFile::exists(stateFilePath()), kept);
    if (kept)
        QCOMPARE(stateFile(), file);

    // Writing the map out shows what the manager has read, and replaces the damaged file by a
    // whole one.
    m_manager->sync();
    QCOMPARE(stateFile().toHex(), remembered.toHex());
}

void tst_SchoolInfoAbnormal::stateFileSurvivesARestart()
{
    // Covers the edges of the format: a user with no schools, the highest id and close time, a
    // state of 0, and school 1 under two users.
    const QVector<User> users{
        User{kUid, {School{1, 1, 10}, School{2, 2, 20}, School{3, 3, 30}}},
        User{77, {School{1, 0, 0}}},
        User{std::numeric_limits<quint64>::max(),
             {School{std::numeric_limits<quint64>::max(), 3, 4294967295u}}},
        User{78, {}},
    };
    AbnormalStateFile::Map expected;
    // Compared as maps, so the order of the users in the file, which is not sorted here, plays no
    // part.
    QVERIFY(AbnormalStateFile::parse(AbnormalStateFile::bytes(users), &expected));
    QVERIFY(writeStateFile(AbnormalStateFile::bytes(users)));

    startManager();
    m_manager->sync();
    AbnormalStateFile::Map written;
    QVERIFY(AbnormalStateFile::parse(stateFile(), &written));
    QCOMPARE(written, expected);

    // Saved at the end as well; the next manager goes on from there.
    m_manager->updateClosePopupWidgetTime(2, 4000);
    m_manager.reset();
    // Only the close time changes; school 2 keeps its state 2.
    expected[kUid][2] = {2, 4000};
    startManager();
    // Writes out what the second manager has read, so the comparison covers its reading and not
    // just the file that the first one left.
    m_manager->sync();
    QVERIFY(AbnormalStateFile::parse(stateFile(), &written));
    QCOMPARE(written, expected);
}

void tst_SchoolInfoAbnormal::syncReplacesTheFileWhole()
{
    const QByteArray before = oneSchool(kUid, kSchool, 2, 500);
    QVERIFY(writeStateFile(before));
    startManager();

    // Opened before the change: if the new file is put in place of the old one, this handle stays
    // with the old content.
    QFile previous(stateFilePath());
    QVERIFY(previous.open(QIODevice::ReadOnly));
    m_manager->updateClosePopupWidgetTime(kSchool, 1000);
    // Written in place, the open file would show the new bytes, or a part of them.
    QCOMPARE(previous.readAll().toHex(), before.toHex());
    QCOMPARE(stateFile().toHex(), oneSchool(kUid, kSchool, 2, 1000).toHex());
    // The star also finds a temporary file left beside the real one.
    const QStringList left = QDir(OrvBaseUtils::getServer2path())
                                 .entryList({QStringLiteral("schoolInfoAbnormal*")}, QDir::AllEntries);
    QCOMPARE(left, QStringList{QStringLiteral("schoolInfoAbnormal.data")});
}

void tst_SchoolInfoAbnormal::failedSyncKeepsTheMap()
{
    // Nothing can be written where a folder holds the file's name.
    QVERIFY(QDir().mkpath(stateFilePath()));
    // Set up before the manager starts, so that nothing it logs is missed.
    StoreTest::LogRecorder log;
    startManager();
    m_schools->setSchool(kSchool, 0);
    StateStore::instance()->setSchoolStorageState(kSchool, 1);
    m_manager->updateSchoolAbnormalInfo(kSchool, 3, false);
    // There is no file to look at, so the log has to tell when state 2 has been reached.
    QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("abnormalState: 2")), 10000);
    QVERIFY(log.text().contains(QStringLiteral("SchoolInfoAbnormalManager sync catch exception: ")));

    // With the folder out of the way the same map can be written. State 2 has stayed in memory
    // through the failed writes, and the close time is 0.
    QVERIFY(QDir(stateFilePath()).removeRecursively());
    m_manager->sync();
    QCOMPARE(stateFile().toHex(), oneSchool(kUid, kSchool, 2, 0).toHex());
}

void tst_SchoolInfoAbnormal::instanceIsOneObject()
{
    SchoolInfoAbnormalManager& first = SchoolInfoAbnormalManager::instance();
    QCOMPARE(&SchoolInfoAbnormalManager::instance(), &first);
    // A parent would delete the shared object along with itself.
    QVERIFY(!first.parent());
    // The object lives in the thread of this test, so its timers and queued calls run in this
    // event loop.
    QCOMPARE(first.thread(), QThread::currentThread());
}

void tst_SchoolInfoAbnormal::followsTheCourseEngine()
{
    // Removed before the manager is made, so that the manager turns to the real course engine.
    m_schools.reset();
    startManager();
    OrvEngine::CourseEngine* engine = OrvEngine::CourseEngine::instance();
    QTimer* delay = nullptr;
    // The timer is found among the manager's children by its interval: 1000 ms is the one second
    // for which school changes are gathered.
    for (QTimer* timer : m_manager->findChildren<QTimer*>()) {
        if (timer->interval() == 1000)
            delay = timer;
    }
    QVERIFY(delay);

    // Queued, so the signal goes out from the event loop while the wait below runs it.
    QMetaObject::invokeMethod(
        engine, [engine] { emit engine->signalSchoolInfoChanged(kSchool); }, Qt::QueuedConnection);
    // The running timer is the proof that the engine's signal has reached the manager.
    QTRY_VERIFY_WITH_TIMEOUT(delay->isActive(), 10000);
    // The school itself is the engine's to answer; only the news of it is followed here.
    delay->stop();
    // The manager goes while the engine it follows still exists; cleanup() then finds both already
    // gone.
    m_manager.reset();
    OrvEngine::CourseEngine::release();
}

QTEST_MAIN(tst_SchoolInfoAbnormal)
#include "tst_schoolinfoabnormal.moc"
