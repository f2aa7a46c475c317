/*
 * Checks how DataStore's lesson writers treat pushed data: which version tags they accept, which
 * tables they change, which signals they send and in what order. Before a test, init() opens a
 * fresh store and connects its signals to a text log; the test then seeds rows, clears the log
 * where seeding announced something, calls a writer and compares its return value, the database
 * rows and the log. The same writes also run inside a caller's transaction, where signals must
 * wait for the commit and a rollback must undo rows and cached reads alike. Member lists and
 * recordings get the same treatment in the later tests.
 */
#include "DataStore.h"

#include "StoreTestSupport.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace StoreTest;
using OrvEngine::DataStore;
using OrvEngine::LessonListener;
using OrvEngine::LessonListenerMap;
using OrvEngine::LessonRole;

namespace {

// Expected signal texts spell these ids out, as in "LessonInfoChanged 1 10 20", so a change here
// has to be made in those strings too.
const quint64 kSchool = 1;
const quint64 kCourse = 10;
const quint64 kLesson = 20;
// The version that seeded rows carry. A push at 100 counts as equal and one at 101 as newer.
const quint64 kStoredTag = 100;

// 2023-12-31 23:30 and 2024-01-01 00:30 in the zone the tests use (UTC+8).
const qint64 kBeforeMidnight = 1704036600;
// One hour later, yet on the next local day, so moving a lesson between the two touches two dates.
const qint64 kAfterMidnight = kBeforeMidnight + 3600;

// Details as a push would carry them. Tests that look for a change rely on these values: prelect
// result 1, status 1, a length of 3600 and teacher 9 are what a later write has to differ from.
ServerProxy::RedidOrfo details(quint64 timeTag, quint8 prelectResult = 1, qint64 startTime = kBeforeMidnight)
{
    ServerProxy::RedidOrfo info;
    info.setCID(kLesson);
    info.setTimeTag(timeTag);
    info.setClassName("lesson");
    info.setTeacherUID(9);
    info.setTeacherName("teacher");
    info.setTypeValue(1);
    info.setStatus(1);
    info.setPrelectResult(prelectResult);
    info.setRedidOrdex(1);
    info.setStartTime(quint32(startTime));
    info.setPrelectTimeLength(3600);
    // Setting 2 has 4 as its last value and setting 3 has 8. The lesson is read back with
    // maxSetNum 4, so the value must come from setting 2 and not from the largest or last entry.
    info.setClassUserSetting_vec({{2, 2, 4}, {3, 0, 8}});
    info.setPrivateCourseware_vec({{51, "first"}, {52, "second"}});
    return info;
}

// The lesson's snapshot row, its versions all at the tag.
bool storeSnapshotLesson(quint64 timeTag, qint64 startTime = kBeforeMidnight)
{
    // VodTimeTag stays 0 whatever tag is passed, so recordingStaleness() can see a recording's tag
    // arrive in this row.
    return insertRow(DataStore::getDatabase(), "SnapshotClass",
                     {{"SID", id(kSchool)},
                      {"CourseID", id(kCourse)},
                      {"ClassID", id(kLesson)},
                      {"InfoTimeTag", id(timeTag)},
                      {"Type", 1},
                      {"Status", 1},
                      {"PrelectResult", 1},
                      {"StartTime", startTime},
                      {"VodTimeTag", 0},
                      {"IdentityTimeTag", id(timeTag)},
                      {"Identity", 1},
                      {"Released", 0},
                      {"IdentityConfirmed", 1}});
}

// Activity 6 differs from the 1 that recordingStaleness() inserts by hand, which shows whose data
// the VodInfo row holds afterwards.
MessageProcessor::VOD_s recording(quint64 timeTag)
{
    MessageProcessor::VOD_s vod;
    vod.TimeTag = timeTag;
    vod.Activity = 6;
    vod.Upload = "up";
    vod.Download = "down";
    return vod;
}

// Builds a member list keyed by role, not by uid. Several members may share a role: two students
// give a map of size 2, because insert() keeps entries with equal keys.
QSharedPointer<LessonListenerMap> members(std::initializer_list<std::pair<quint64, LessonRole>> entries)
{
    auto map = QSharedPointer<LessonListenerMap>::create();
    for (const auto& entry : entries) {
        auto member = QSharedPointer<LessonListener>::create();
        member->uid = entry.first;
        member->role = entry.second;
        map->insert(member->role, member);
    }
    return map;
}

} // namespace

// QtTest runs the private slots as tests, with init() before and cleanup() after each test or data
// row. A slot ending in _data supplies the rows for the slot of the same name.
class tst_DataStoreLessonWrites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void staleVersionsAreLeftAlone_data();
    void staleVersionsAreLeftAlone();
    void detailsReplaceTheLessonsSideRows();
    void failedDetailsAnnounceNothing_data();
    void failedDetailsAnnounceNothing();
    void detailsInATransactionReportAtTheCommit();
    void detailsMovedPastMidnightChangeBothDays();
    void receiversReadThePushedValues_data();
    void receiversReadThePushedValues();
    void lessonsWithoutMeetingNoteAreKept();

    void recordingStaleness_data();
    void recordingStaleness();
    void memberListReplacesTheStoredOne();
    void memberListOfALessonAboveTwoToThe63ReplacesTheStoredOne();
    void memberListJoinsTheCallersTransaction();

private:
    // Appends in order of arrival, so comparing the whole list checks the sequence of signals as
    // well as their content.
    void record(const QString& entry) { m_signals.append(entry); }

    // Declared before the store so that it is destroyed after it, the same order cleanup()
    // follows.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DataStore> m_store;
    QStringList m_signals;
};

void tst_DataStoreLessonWrites::initTestCase()
{
    // POSIX zone strings count westward, so "CST-8" means UTC+8. The expected dates depend on it:
    // in UTC both start times would fall on 2023-12-31.
    useTimeZone("CST-8");
}

void tst_DataStoreLessonWrites::init()
{
    QVERIFY(openFreshStore(m_dir, m_store));
    // One test object serves all tests, so entries from the previous one would otherwise still be
    // in the list.
    m_signals.clear();
    const DataStore* s = m_store.get();
    // Entries such as "RemoveLesson" and "LessonEnd" come from this helper; the connections below
    // add the rest. Tests compare the log right after a write without running an event loop, so
    // delivery has to be direct: a signal sent from another thread would be queued and missed.
    recordCourseAndLessonSignals(s, this, &m_signals);
    connect(s, &DataStore::signalLessonInfoChanged, this, [=](qulonglong a, qulonglong b, qulonglong c) {
        record("LessonInfoChanged " + joinIds({a, b, c}));
    });
    // Records how many lessons the signal carries, not which ones, so a commit that changed one
    // lesson reads "LessonsInfoChanged 1".
    connect(s, &DataStore::signalLessonsInfoChanged, this,
            [=](std::vector<std::tuple<quint64, quint64, quint64>> lessons) {
                record(QStringLiteral("LessonsInfoChanged %1").arg(lessons.size()));
            });
    connect(s, &DataStore::signalLessonTimeChanged, this, [=](qulonglong a, qulonglong b, qulonglong c) {
        record("LessonTimeChanged " + joinIds({a, b, c}));
    });
    connect(s, &DataStore::signalLessonAdded, this, [=](qulonglong a, qulonglong b, qulonglong c) {
        record("LessonAdded " + joinIds({a, b, c}));
    });
    connect(s, &DataStore::signalLessonVodChanged, this, [=](qulonglong a, qulonglong b, qulonglong c) {
        record("LessonVodChanged " + joinIds({a, b, c}));
    });
    connect(s, &DataStore::signalDateLessonChanged, this,
            [=](QDate date) { record("DateLessonChanged " + date.toString(Qt::ISODate)); });
}

void tst_DataStoreLessonWrites::cleanup()
{
    // The store goes first, because destroying the QTemporaryDir deletes the directory with its
    // contents.
    m_store.reset();
    m_dir.reset();
}

void tst_DataStoreLessonWrites::staleVersionsAreLeftAlone_data()
{
    QTest::addColumn<QString>("writer");
    // "none": the version the writer compares with is not stored.
    QTest::addColumn<QString>("stored");
    // The return value and the effect on the row are separate columns because they can differ:
    // details of an equal version return true without writing, while an equal status returns
    // false.
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QStringList>("expectedSignals");

    const QString ids = QStringLiteral(" 1 10 20");
    const QStringList infoChanged{"LessonInfoChanged" + ids};
    const QStringList timeChanged{"LessonTimeChanged" + ids};
    // Names a row after its writer and stored state, such as "time/older". The values are streamed
    // in the order in which the columns were added.
    const auto add = [](const char* writer, const char* stored, bool result, bool written,
                        const QStringList& expected) {
        QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(writer, stored)))
            << QString::fromLatin1(writer) << QString::fromLatin1(stored) << result << written << expected;
    };
    // The lesson's day is announced when its details are stored for the first time. In the "older"
    // row the start time stays the same, so that signal is absent.
    add("details", "none", true, true, QStringList(infoChanged) << "DateLessonChanged 2023-12-31");
    add("details", "equal", true, false, {});
    add("details", "older", true, true, infoChanged);
    // No snapshot row: the details alone, and no lesson change for a lesson the user lacks.
    add("details", "no snapshot row", true, true, {"DateLessonChanged 2023-12-31"});
    add("identity", "none", true, false, {});
    add("identity", "equal", true, false, {});
    add("identity", "older", true, true, {"DateLessonChanged 2023-12-31"});
    // Without a snapshot row the update matches nothing, which is no failure.
    add("status", "none", true, false, {"RemoveLesson" + ids});
    // An equal version ends the call before anything is announced, unlike a missing one, which
    // still yields RemoveLesson.
    add("status", "equal", false, false, {});
    add("status", "older", true, true, QStringList{"RemoveLesson" + ids} << infoChanged);
    // The snapshot row exists here but the details row, which the probe reads, does not. The call
    // still succeeds and announces the new time.
    add("time", "none", true, false, timeChanged);
    add("time", "equal", false, false, {});
    add("time", "older", true, true, timeChanged);
    add("public courseware", "none", false, false, {});
    add("public courseware", "equal", false, false, {});
    add("public courseware", "older", true, true, infoChanged);
    // Announced also when nothing was written.
    add("private courseware", "none", false, false, infoChanged);
    add("private courseware", "equal", false, false, infoChanged);
    add("private courseware", "older", true, true, infoChanged);
    add("teacher", "none", false, false, {});
    add("teacher", "equal", false, false, {});
    add("teacher", "older", true, true, infoChanged);
}

void tst_DataStoreLessonWrites::staleVersionsAreLeftAlone()
{
    QFETCH(QString, writer);
    QFETCH(QString, stored);
    QFETCH(bool, result);
    QFETCH(bool, written);
    QFETCH(QStringList, expectedSignals);
    const DatabasePtr db = DataStore::getDatabase();

    // The snapshot row is the version of the identity and the status; the details row that of
    // the others.
    const bool snapshotWriter = writer == "identity" || writer == "status";
    // Seeds by case: "none" leaves out the row whose version the writer compares with. For
    // time/none that means a snapshot row without details, for status/none neither row, and
    // identity gets a snapshot row but no details in any case.
    if (stored != "no snapshot row" && !(snapshotWriter && stored == "none"))
        QVERIFY(storeSnapshotLesson(kStoredTag));
    if ((!snapshotWriter || writer == "status") && stored != "none" && stored != "no snapshot row")
        QVERIFY(m_store->setLessonInfo(kSchool, kCourse, kLesson, details(kStoredTag), db));
    // Seeding the details sends signals of its own, which don't belong to the write under test.
    m_signals.clear();

    // "equal" pushes 100 and the other states push 101, so "older" describes the stored version,
    // not the pushed one.
    const quint64 tag = stored == "equal" ? kStoredTag : kStoredTag + 1;
    // Each branch sets a query and the text it yields once the write has landed. That text must
    // differ from what the seeding stored, or an ignored write would look like a successful one.
    QString probe;
    QString expectedValue;
    bool ok = false;
    LogRecorder log;
    if (writer == "details") {
        ServerProxy::RedidOrfo info = details(tag);
        info.setClassName("written");
        ok = m_store->setLessonInfo(kSchool, kCourse, kLesson, info, db);
        probe = "select ClassName from RedidOrfo";
        expectedValue = "written";
    } else if (writer == "identity") {
        MessageProcessor::ClassUser_s user;
        user.IdentityTimeTag = tag;
        user.Identity = 3;
        ok = m_store->setLessonIdentity(kSchool, kCourse, kLesson, 12345, user, db);
        probe = "select Identity from SnapshotClass";
        expectedValue = "3";
    } else if (writer == "status") {
        ok = m_store->setLessonStatus(kSchool, kCourse, kLesson, tag, 2);
        probe = "select Status from SnapshotClass";
        expectedValue = "2";
    } else if (writer == "time") {
        ok = m_store->setLessonTime(kSchool, kCourse, kLesson, tag, kAfterMidnight, 1800);
        probe = "select StartTime,PrelectTimeLength from RedidOrfo";
        expectedValue = QStringLiteral("%1,1800").arg(kAfterMidnight);
    } else if (writer == "public courseware") {
        ok = m_store->setLessonPublicCourseware(kSchool, kCourse, kLesson, tag, "public");
        probe = "select PresetPublicCourseware from RedidOrfo";
        expectedValue = "public";
    } else if (writer == "private courseware") {
        MessageProcessor::PrivateCourseware_s entry;
        entry.UID = 77;
        entry.PresetPrivateCourseware = "mine";
        ok = m_store->setLessonPrivateCourseware(kSchool, kCourse, kLesson, tag, {entry});
        probe = "select PresetPrivateCourseware from ClassPresetPrivateCoursewareList where UID=77";
        expectedValue = "mine";
    } else if (writer == "teacher") {
        ok = m_store->setLessonTeacher(kSchool, kCourse, kLesson, tag, 10, "new teacher");
        probe = "select TeacherUID,TeacherName from RedidOrfo";
        expectedValue = "10,new teacher";
        if (stored == "none")
            QVERIFY(log.lines().contains(QStringLiteral("lesson info not found, no need to update 20")));
    } else {
        QFAIL("unknown writer");
    }
    QCOMPARE(ok, result);
    // When nothing should be written, any other result passes, be it the old value or no row at
    // all.
    QCOMPARE(row(probe) == expectedValue, written);
    QCOMPARE(m_signals, expectedSignals);
}

// A lesson's settings and coursewares live in tables of their own. A newer version must replace
// those rows as a set, not merge with them.
void tst_DataStoreLessonWrites::detailsReplaceTheLessonsSideRows()
{
    const DatabasePtr db = DataStore::getDatabase();
    QVERIFY(storeSnapshotLesson(kStoredTag));
    QVERIFY(m_store->setLessonInfo(kSchool, kCourse, kLesson, details(kStoredTag), db));
    QCOMPARE(m_store->getLessonInfo(kLesson, true)->maxSetNum, 4u);

    // The next version names one setting and one courseware: the others go.
    ServerProxy::RedidOrfo next = details(kStoredTag + 1);
    next.setClassUserSetting_vec({{2, 0, 6}});
    next.setPrivateCourseware_vec({{52, "second, changed"}});
    QVERIFY(m_store->setLessonInfo(kSchool, kCourse, kLesson, next, db));
    QCOMPARE(row("select group_concat(UserSetting || ':' || MaxSetNum) from ClassSettingsList"),
             QStringLiteral("2:6"));
    QCOMPARE(row("select group_concat(UID || ':' || PresetPrivateCourseware) from "
                 "ClassPresetPrivateCoursewareList"),
             QStringLiteral("52:second, changed"));
    const QSharedPointer<OrvEngine::LessonInfo> read = m_store->getLessonInfo(kLesson, true);
    QCOMPARE(read->maxSetNum, 6u);
    QVERIFY(!read->studentAutoSet);

    // Inside the caller's transaction the old rows come back with its rollback.
    {
        // No commit() follows, so leaving the block rolls the write back.
        DataStore::Transaction transaction(*m_store);
        ServerProxy::RedidOrfo bare = details(kStoredTag + 2);
        bare.setClassUserSetting_vec({});
        bare.setPrivateCourseware_vec({});
        QVERIFY(m_store->setLessonInfo(kSchool, kCourse, kLesson, bare, transaction.db()));
        // Read while the transaction is still open, this shows that the empty lists had already
        // removed the rows.
        QCOMPARE(row("select count(*) from ClassSettingsList"), QStringLiteral("0"));
    }
    QCOMPARE(row("select count(*) from ClassSettingsList"), QStringLiteral("1"));
    QCOMPARE(row("select count(*) from ClassPresetPrivateCoursewareList"), QStringLiteral("1"));
    // Expects 101, not the 102 of the rolled-back push: the store must not go on serving details
    // that the database no longer holds.
    QCOMPARE(m_store->getLessonInfo(kLesson, true)->timeTag, kStoredTag + 1);
}

void tst_DataStoreLessonWrites::failedDetailsAnnounceNothing_data()
{
    QTest::addColumn<QString>("refusedTable");
    QTest::newRow("details row") << "RedidOrfo";
    QTest::newRow("private courseware") << "ClassPresetPrivateCoursewareList";
    QTest::newRow("settings") << "ClassSettingsList";
}

// Refuses inserts into one of the three tables that a details write fills. Whichever step fails,
// the whole write must fail, leave the snapshot row alone and stay silent.
void tst_DataStoreLessonWrites::failedDetailsAnnounceNothing()
{
    QFETCH(QString, refusedTable);
    const DatabasePtr db = DataStore::getDatabase();
    QVERIFY(storeSnapshotLesson(kStoredTag));
    QVERIFY(m_store->setLessonInfo(kSchool, kCourse, kLesson, details(kStoredTag), db));
    QVERIFY(m_store->getLessonInfo(kLesson, true));
    m_signals.clear();
    QVERIFY(refuse(refusedTable, "insert"));

    LogRecorder log;
    // The push changes both prelect result and start time, so a partly applied write would show in
    // SnapshotClass as 3 or 1704040200 instead of 1 and 1704036600.
    QCOMPARE(
        m_store->writeLessonInfo(kSchool, kCourse, kLesson, details(kStoredTag + 1, 3, kAfterMidnight), db),
        DataStore::WriteResult::Failed);
    // Tag 102 is newer than 101 as well. Had the failed attempt left its tag behind, pushing 101
    // again would count as equal and return true.
    QVERIFY(
        !m_store->setLessonInfo(kSchool, kCourse, kLesson, details(kStoredTag + 2, 3, kAfterMidnight), db));
    QCOMPARE(m_signals, QStringList());
    QCOMPARE(row("select PrelectResult,StartTime from SnapshotClass"),
             QStringLiteral("1,%1").arg(kBeforeMidnight));
}

void tst_DataStoreLessonWrites::detailsInATransactionReportAtTheCommit()
{
    QVERIFY(storeSnapshotLesson(kStoredTag));
    {
        DataStore::Transaction transaction(*m_store);
        // Brings the lesson to prelect result 2 first. The step from 2 to 3 below is what produces
        // LessonEnd.
        QVERIFY(m_store->setLessonInfo(kSchool, kCourse, kLesson, details(kStoredTag, 2), transaction.db()));
        QVERIFY(transaction.commit());
    }
    m_signals.clear();

    DataStore::Transaction transaction(*m_store);
    QVERIFY(m_store->setLessonInfo(kSchool, kCourse, kLesson, details(kStoredTag + 1, 3), transaction.db()));
    // Receivers must not hear of a change that could still be rolled back.
    QCOMPARE(m_signals, QStringList());
    QVERIFY(transaction.commit());
    // The lesson's end first; the lessons whose details changed come last, together.
    QCOMPARE(m_signals, (QStringList{"LessonEnd 1 10 20", "LessonsInfoChanged 1"}));
    QCOMPARE(row("select InfoTimeTag,PrelectResult from SnapshotClass"),
             QStringLiteral("%1,3").arg(kStoredTag + 1));
    QCOMPARE(int(m_store->getSnapshotLesson(kLesson, DataStore::getDatabase())->prelectResult), 3);
}

void tst_DataStoreLessonWrites::detailsMovedPastMidnightChangeBothDays()
{
    const DatabasePtr db = DataStore::getDatabase();
    QVERIFY(storeSnapshotLesson(kStoredTag));
    QVERIFY(m_store->setLessonInfo(kSchool, kCourse, kLesson, details(kStoredTag), db));
    m_signals.clear();

    // Prelect result and length stay as stored; the start alone moves from 1704036600 to
    // 1704040200, across midnight.
    QVERIFY(
        m_store->setLessonInfo(kSchool, kCourse, kLesson, details(kStoredTag + 1, 1, kAfterMidnight), db));
    // Both days are listed, the one the lesson left before the one it joined, since each day's
    // lessons have changed.
    QCOMPARE(m_signals, (QStringList{"LessonInfoChanged 1 10 20", "LessonTimeChanged 1 10 20",
                                     "DateLessonChanged 2023-12-31", "DateLessonChanged 2024-01-01"}));
    QCOMPARE(m_store->getSnapshotLesson(kLesson, db)->startTime, kAfterMidnight);
    QCOMPARE(m_store->getLessonInfo(kLesson, true)->startTime, kAfterMidnight);
}

void tst_DataStoreLessonWrites::receiversReadThePushedValues_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("status") << "status";
    QTest::newRow("time") << "time";
}

void tst_DataStoreLessonWrites::receiversReadThePushedValues()
{
    QFETCH(QString, writer);
    const DatabasePtr db = DataStore::getDatabase();
    QVERIFY(storeSnapshotLesson(kStoredTag));
    QVERIFY(m_store->setLessonInfo(kSchool, kCourse, kLesson, details(kStoredTag), db));
    // Cached, as a receiver of an earlier change left it.
    QCOMPARE(int(m_store->getLessonInfo(kLesson, true)->status), 1);

    QString seen;
    // Runs inside the signal, as a real receiver would, and notes what the store returns at that
    // moment. If the signal came before the cached lesson was renewed, the old values would show
    // up here.
    const auto read = [&] {
        const QSharedPointer<OrvEngine::LessonInfo> lesson = m_store->getLessonInfo(kLesson, true);
        seen = lesson ? QStringLiteral("%1 %2 %3")
                            .arg(lesson->status)
                            .arg(lesson->startTime)
                            .arg(lesson->prelectTimeLength)
                      : QStringLiteral("none");
    };
    if (writer == "status") {
        connect(m_store.get(), &DataStore::signalLessonInfoChanged, this, read);
        QVERIFY(m_store->setLessonStatus(kSchool, kCourse, kLesson, kStoredTag + 1, 2));
        // Status goes from 1 to 2 while the start and the 3600 length stay. If the signal never
        // came, seen would be empty and the comparison would fail.
        QCOMPARE(seen, QStringLiteral("2 %1 3600").arg(kBeforeMidnight));
    } else {
        connect(m_store.get(), &DataStore::signalLessonTimeChanged, this, read);
        QVERIFY(m_store->setLessonTime(kSchool, kCourse, kLesson, kStoredTag + 1, kAfterMidnight, 1800));
        QCOMPARE(seen, QStringLiteral("1 %1 1800").arg(kAfterMidnight));
    }
}

// Calls add to the stored set instead of replacing it. Lesson 2 appears in both lists but is
// stored once, and an empty list succeeds without removing anything.
void tst_DataStoreLessonWrites::lessonsWithoutMeetingNoteAreKept()
{
    QVERIFY(m_store->setNoMeetingNoteLesson({1, 2}));
    QVERIFY(m_store->setNoMeetingNoteLesson({2, 3}));
    QVERIFY(m_store->setNoMeetingNoteLesson({}));
    QCOMPARE(row("select group_concat(ClassID) from (select ClassID from NoMeetingNote order by ClassID)"),
             QStringLiteral("1,2,3"));
}

void tst_DataStoreLessonWrites::recordingStaleness_data()
{
    QTest::addColumn<quint64>("storedTag");
    QTest::addColumn<quint64>("tag");
    QTest::addColumn<bool>("snapshotRow");
    QTest::addColumn<bool>("inTransaction");
    QTest::addColumn<bool>("result");
    // Expected "TimeTag,Activity" of the VodInfo row after the call. "5,1" is the seeded row
    // untouched, "6,6" the pushed recording.
    QTest::addColumn<QString>("stored");

    // A stored 0 counts as none, so even a recording of tag 0 is written.
    QTest::newRow("none, tag 0") << quint64(0) << quint64(0) << true << false << true << "0,6";
    QTest::newRow("equal") << quint64(5) << quint64(5) << true << false << false << "5,1";
    QTest::newRow("newer, in a transaction") << quint64(5) << quint64(6) << true << true << true << "6,6";
    QTest::newRow("no snapshot row") << quint64(0) << quint64(7) << false << false << true << "7,6";
}

void tst_DataStoreLessonWrites::recordingStaleness()
{
    QFETCH(quint64, storedTag);
    QFETCH(quint64, tag);
    QFETCH(bool, snapshotRow);
    QFETCH(bool, inTransaction);
    QFETCH(bool, result);
    QFETCH(QString, stored);
    if (snapshotRow)
        QVERIFY(storeSnapshotLesson(kStoredTag));
    // A storedTag of 0 means that no row is inserted at all.
    if (storedTag != 0)
        QVERIFY(insertRow(DataStore::getDatabase(), "VodInfo",
                          {{"ClassID", id(kLesson)}, {"TimeTag", id(storedTag)}, {"Activity", 1}}));

    // Held by pointer so that the transaction is optional and still outlives the write, up to its
    // commit below.
    std::unique_ptr<DataStore::Transaction> transaction;
    if (inTransaction)
        transaction = std::make_unique<DataStore::Transaction>(*m_store);
    const DatabasePtr db = transaction ? transaction->db() : DataStore::getDatabase();
    QCOMPARE(m_store->setLessonVod(kSchool, kCourse, kLesson, recording(tag), db), result);
    if (transaction) {
        QCOMPARE(m_signals, QStringList());
        QVERIFY(transaction->commit());
    }
    // A refused recording stays silent, while a written one is announced even if the lesson has no
    // snapshot row.
    QCOMPARE(m_signals, result ? QStringList{"LessonVodChanged 1 10 20"} : QStringList());
    QCOMPARE(row("select TimeTag,Activity from VodInfo"), stored);
    if (snapshotRow && result)
        QCOMPARE(row("select VodTimeTag from SnapshotClass"), QString::number(tag));
    const QSharedPointer<OrvEngine::LessonVod> vod = m_store->getLessonVod(kLesson);
    QCOMPARE(vod->timeTag, result ? tag : storedTag);
}

// A stored member list is replaced as a whole: member 1 disappears, member 2 goes from student to
// teacher, and 3 and 4 are new.
void tst_DataStoreLessonWrites::memberListReplacesTheStoredOne()
{
    // Nothing stored: an empty list, never null.
    const QSharedPointer<LessonListenerMap> none = m_store->getLessonListeners(kLesson);
    QVERIFY(none && none->isEmpty());

    QVERIFY(m_store->setListenerList(kLesson, members({{1, LessonRole::Student}, {2, LessonRole::Student}})));
    QCOMPARE(m_store->getLessonListeners(kLesson)->size(), 2);
    QVERIFY(m_store->setListenerList(
        kLesson, members({{2, LessonRole::Teacher}, {3, LessonRole::Teacher}, {4, LessonRole::Auditor}})));
    // Identity is the stored form of the role: 3 for the teachers and 2 for the auditor. The inner
    // select sorts by UID to keep the joined text in a fixed order.
    QCOMPARE(
        row("select group_concat(UID || ':' || Identity) from (select * from LessonListener order by UID)"),
        QStringLiteral("2:3,3:3,4:2"));
    const QSharedPointer<LessonListenerMap> read = m_store->getLessonListeners(kLesson);
    QCOMPARE(read->size(), 3);
    QCOMPARE(read->count(LessonRole::Teacher), 2);
    // Members are not lesson details.
    QVERIFY(!m_signals.join(';').contains(QLatin1String("LessonsInfoChanged")));

    // A failed read is not kept: the list is read again once the file answers.
    QVERIFY(run(DataStore::getDatabase(), "alter table LessonListener rename to LessonListenerAway"));
    {
        LogRecorder log;
        // Lesson 21 has not been read before, so no earlier list can stand in for the failed read.
        QVERIFY(!m_store->setListenerList(kLesson + 1, members({{8, LessonRole::Student}})));
        QVERIFY(m_store->getLessonListeners(kLesson + 1)->isEmpty());
    }
    QVERIFY(run(DataStore::getDatabase(), "alter table LessonListenerAway rename to LessonListener"));
    // Inserted past the store, which therefore gets no hint to drop a remembered list. Finding one
    // member afterwards shows that the empty result of the failed read was not kept.
    QVERIFY(insertRow(DataStore::getDatabase(), "LessonListener",
                      {{"ClassID", id(kLesson + 1)}, {"UID", 9}, {"Identity", 1}, {"Released", 0}}));
    QCOMPARE(m_store->getLessonListeners(kLesson + 1)->size(), 1);
}

void tst_DataStoreLessonWrites::memberListOfALessonAboveTwoToThe63ReplacesTheStoredOne()
{
    // SQLite integers are signed 64-bit, so this id is stored as -15. Removing the old list must
    // match the same form that inserting used, or members 1 and 2 would remain beside 3.
    const quint64 lesson = 0xFFFFFFFFFFFFFFF1ull;
    QVERIFY(m_store->setListenerList(lesson, members({{1, LessonRole::Student}, {2, LessonRole::Student}})));
    QVERIFY(m_store->setListenerList(lesson, members({{3, LessonRole::Teacher}})));
    QCOMPARE(row("select group_concat(UID || ':' || Identity) from LessonListener"), QStringLiteral("3:3"));
    QCOMPARE(m_store->getLessonListeners(lesson)->size(), 1);
}

void tst_DataStoreLessonWrites::memberListJoinsTheCallersTransaction()
{
    QVERIFY(m_store->setListenerList(kLesson, members({{1, LessonRole::Student}})));
    {
        DataStore::Transaction transaction(*m_store);
        // setListenerList() takes no database handle, yet it must join the transaction already
        // open. If it committed by itself, the rollback could not bring member 1 back.
        QVERIFY(m_store->setListenerList(kLesson, members({{5, LessonRole::Teacher}})));
        QCOMPARE(row("select UID from LessonListener"), QStringLiteral("5"));
    }
    // Still the caller's: its rollback took the new list back.
    QCOMPARE(row("select UID from LessonListener"), QStringLiteral("1"));
    // The list served by the store has to follow the rollback too, not just the table.
    QCOMPARE(m_store->getLessonListeners(kLesson)->first()->uid, quint64(1));
}

// Supplies main(). The class is declared in a .cpp file, so the code moc generates for Q_OBJECT
// has to be included after it.
QTEST_MAIN(tst_DataStoreLessonWrites)
#include "tst_datastore_lessonwrites.moc"
