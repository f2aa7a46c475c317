/*
 * Checks how DataStore reads lessons: single snapshot rows, lesson details, the lists shown per
 * day, per course and for upcoming events, and counts and id sets. Rows are added with valid
 * defaults and a few overrides, so a test spells out just the values it is about. One CoreEngine,
 * created before the first test, holds the clock at kNow and outlives the stores, which init()
 * opens anew for each test. Several tests then look into the caches, since a missing lesson,
 * outdated details, missing details and a failed statement are each treated in their own way.
 */
#include "DataStore.h"

#include "DataStoreTestAccess.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace StoreTest;
using OrvEngine::CoreEngine;
using OrvEngine::DataStore;
using OrvEngine::LessonInfo;
using OrvEngine::LessonRole;
using OrvEngine::SnapshotCourse;
using OrvEngine::SnapshotLesson;
using OrvSQLite::OrvSqlQuery;
using Kind = DataStore::ChangeKind;
using LessonList = QVector<QSharedPointer<SnapshotLesson>>;

namespace {

// Small ids keep the expected texts readable; idsAboveTwoToThe63AreFound() covers the large ones.
const quint64 kSchool = 1;
const quint64 kCourse = 10;
// The instant at which the engine's clock is held. Start times in the tests are offsets from it.
const qint64 kNow = 1700000000;

// Every value bound, so 64-bit numbers keep their bits.
QVariantMap merged(QVariantMap values, const QVariantMap& overrides)
{
    // insert() replaces the value of an existing key, so an override wins over a default, and a
    // column without a default, such as Released, is added.
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

// A valid lesson of kCourse, scheduled an hour from now, unless overridden.
bool addLesson(quint64 lessonId, const QVariantMap& overrides = {})
{
    // Released is not among the defaults, so the column is left to the table. Tests that expect a
    // plain lesson to be listed rely on this counting as not released.
    return insertRow(DataStore::getDatabase(), "SnapshotClass",
                     merged({{"SID", id(kSchool)},
                             {"CourseID", id(kCourse)},
                             {"ClassID", id(lessonId)},
                             {"InfoTimeTag", 0},
                             {"Type", 1},
                             {"Status", 1},
                             {"PrelectResult", 1},
                             {"StartTime", kNow + 3600},
                             {"VodTimeTag", 0},
                             {"Identity", 1}},
                            overrides));
}

// TimeTag 0 equals the InfoTimeTag 0 of addLesson(), so a lesson added with both helpers and no
// overrides has current details and passes a checked read.
bool addDetails(quint64 lessonId, const QVariantMap& overrides = {})
{
    return insertRow(DataStore::getDatabase(), "RedidOrfo",
                     merged({{"SID", id(kSchool)},
                             {"CourseID", id(kCourse)},
                             {"ClassID", id(lessonId)},
                             {"TimeTag", 0},
                             {"Status", 1},
                             {"Type", 1},
                             {"RedidOrdex", 1},
                             {"ClassAttribute", 0},
                             {"StartTime", kNow},
                             {"StudyType", 1},
                             {"PrelectTimeLength", 3600},
                             {"TeacherUID", 7}},
                            overrides));
}

// IsMaster is left out unless overridden. Some reads need this row to exist at all, so tests also
// leave the call out on purpose.
bool addCourse(quint64 courseId, const QVariantMap& overrides = {})
{
    return insertRow(DataStore::getDatabase(), "SnapshotCourse",
                     merged({{"SID", id(kSchool)}, {"CourseID", id(courseId)}, {"Status", 1}}, overrides));
}

// Keeps the order of the list, so comparing the text checks which lessons came and in which order,
// and a failure prints both lists. An empty list gives an empty string.
QString ids(const LessonList& lessons)
{
    QStringList texts;
    for (const auto& lesson : lessons)
        texts.append(QString::number(lesson->lessonId));
    return texts.join(' ');
}

} // namespace

// The engine is shared by all tests, while store and directory belong to one. The _data slots
// supply the rows for the test of the same name.
class tst_DataStoreLessons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void snapshotLessonReadsEveryColumnAndIsCached();
    void lessonOutsideTheSnapshotIsAskedForEveryTime();
    void readOnATransactionSeesItsRowsAndLeavesTheCaches();

    void outdatedDetailsAreNotCached();
    void missingDetailsAreCachedUntilReportedWritten();
    void lessonInfoReadsDetailsAndSettings_data();
    void lessonInfoReadsDetailsAndSettings();
    void failedDetailsReadIsNotCached();

    void dateLessonsCoverTheLocalDay();
    void eventLessonsWindow_data();
    void eventLessonsWindow();
    void lessonListOfACourse_data();
    void lessonListOfACourse();
    void courseRecentLessonsReachADayAhead();
    void listReadRefreshesTheLessonCache();

    void countsAndIdSets();
    void idsAboveTwoToThe63AreFound();
    void doubleTeacherLessonsNeedBit62();
    void idListLongerThanOneStatementBindsIsReadWhole();
    void failedStatementsGiveEmptyResults();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared before m_store, so the store is destroyed first and the engine is still there while
    // that happens.
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<DataStore> m_store;
};

void tst_DataStoreLessons::initTestCase()
{
    // A zone with a clock change, so that "the local day" is more than 86400 s from midnight.
    useTimeZone("Europe/Berlin");
    m_core.reset(new CoreEngine);
    // With the rate at 0 the time does not advance during a run. The window tests need this: a
    // start 599 s ago is listed and one 600 s ago is not, so a single tick would change the
    // result.
    m_core->setClockRate(0);
    m_core->setServerTime(kNow);
}

void tst_DataStoreLessons::init()
{
    QVERIFY(openFreshStore(m_dir, m_store));
}

void tst_DataStoreLessons::cleanup()
{
    // The engine stays, since initTestCase() creates it once for all tests.
    m_store.reset();
}

// Gives the columns values that mostly differ from the addLesson() defaults, so that a field left
// unread or taken from the wrong column shows, then follows the cached lesson through a change.
void tst_DataStoreLessons::snapshotLessonReadsEveryColumnAndIsCached()
{
    // 2^63 + 5 does not fit a signed 64-bit number. InfoTimeTag below goes further and sets all 64
    // bits, which as a signed value is -1.
    const quint64 bigSchool = (quint64(1) << 63) + 5;
    QVERIFY(addLesson(21, {{"SID", id(bigSchool)},
                           {"CourseID", id(11)},
                           {"InfoTimeTag", id(~quint64(0))},
                           {"Type", 4},
                           {"Status", 1},
                           {"PrelectResult", 2},
                           {"StartTime", kNow - 60},
                           {"VodTimeTag", 33},
                           {"IdentityTimeTag", 44},
                           {"Identity", 3},
                           {"Released", 1},
                           {"IdentityConfirmed", 1}}));

    const auto db = DataStore::getDatabase();
    const QSharedPointer<SnapshotLesson> lesson = m_store->getSnapshotLesson(21, db);
    QVERIFY(lesson);
    QCOMPARE(lesson->schoolId, bigSchool);
    QCOMPARE(lesson->courseId, quint64(11));
    QCOMPARE(lesson->lessonId, quint64(21));
    QCOMPARE(lesson->infoTimeTag, ~quint64(0));
    QCOMPARE(lesson->type, quint16(4));
    QCOMPARE(lesson->status, 1);
    QCOMPARE(lesson->prelectResult, quint8(2));
    QCOMPARE(lesson->startTime, kNow - 60);
    QCOMPARE(lesson->vodTimeTag, quint64(33));
    QCOMPARE(lesson->identityTimeTag, quint64(44));
    QCOMPARE(lesson->identity, 3);
    QCOMPARE(lesson->released, true);
    QCOMPARE(lesson->identifyConfirmed, quint32(1));

    // Served from the cache, whatever the file says now, until a change names the lesson.
    QVERIFY(run(db, "update SnapshotClass set PrelectResult=3 where ClassID=21"));
    // Compares the raw pointers: the same object has to come back, not a fresh one with equal
    // fields.
    QCOMPARE(m_store->getSnapshotLesson(21, db).data(), lesson.data());
    // The change names kSchool and kCourse while the row belongs to bigSchool and course 11, so it
    // is the lesson id that finds the cache entry.
    DataStoreTestAccess::notifyChange(
        *m_store, DataStore::PendingChange::lesson(Kind::LessonEnd, kSchool, kCourse, 21), db);
    const QSharedPointer<SnapshotLesson> reread = m_store->getSnapshotLesson(21, db);
    // The old object is still held by lesson, so its address cannot have been reused and a
    // different pointer really means a new read.
    QVERIFY(reread && reread.data() != lesson.data());
    QCOMPARE(reread->prelectResult, quint8(3));
}

// A lesson without a snapshot row is not remembered as missing, so a row added later is found
// without any change being reported. Missing details are handled the other way round, see
// missingDetailsAreCachedUntilReportedWritten().
void tst_DataStoreLessons::lessonOutsideTheSnapshotIsAskedForEveryTime()
{
    const auto db = DataStore::getDatabase();
    QVERIFY(!m_store->getSnapshotLesson(22, db));
    QVERIFY(!DataStoreTestAccess::snapshotLessonCache(*m_store).contains(22));
    QVERIFY(addLesson(22));
    QVERIFY(m_store->getSnapshotLesson(22, db));
}

// Fills three caches from committed rows, changes those rows in a transaction and checks that
// reads on it bypass the caches in both directions.
void tst_DataStoreLessons::readOnATransactionSeesItsRowsAndLeavesTheCaches()
{
    QVERIFY(addLesson(31));
    QVERIFY(addDetails(31, {{"ClassName", "before"}}));
    QVERIFY(addCourse(kCourse));
    const auto committed = DataStore::getDatabase();
    // These three reads are there to fill the caches. Without them the later checks could not tell
    // a bypassed cache from an empty one.
    const QSharedPointer<SnapshotLesson> cachedLesson = m_store->getSnapshotLesson(31, committed);
    const QSharedPointer<SnapshotCourse> cachedCourse = m_store->getSnapshotCourse(kCourse, committed);
    const QSharedPointer<LessonInfo> cachedDetails = m_store->getLessonInfo(31, true);
    QVERIFY(cachedLesson && cachedCourse && cachedDetails);

    const auto db = m_store->transactionBegin();
    QVERIFY(run(db, "update SnapshotClass set PrelectResult=2 where ClassID=31"));
    QVERIFY(run(db, "update SnapshotCourse set IsMaster=1 where CourseID=10"));
    QVERIFY(run(db, "update RedidOrfo set ClassName='after' where ClassID=31"));
    QVERIFY(addLesson(32));

    // Each read sees the transaction's rows, though the caches hold the committed ones.
    QCOMPARE(m_store->getSnapshotLesson(31, db)->prelectResult, quint8(2));
    QCOMPARE(m_store->getSnapshotCourse(kCourse, db)->isMaster, true);
    // getLessonInfo() takes no handle, yet it has to notice the open transaction and return the
    // changed name.
    QCOMPARE(m_store->getLessonInfo(31, false)->className, QStringLiteral("after"));
    QVERIFY(m_store->getSnapshotLesson(32, db));
    // Still the same objects as before the transaction: its reads neither replaced nor removed the
    // cached entries.
    QCOMPARE(DataStoreTestAccess::snapshotLessonCache(*m_store).value(31), cachedLesson);
    QCOMPARE(DataStoreTestAccess::snapshotCourseCache(*m_store).value(kCourse), cachedCourse);
    QCOMPARE(DataStoreTestAccess::lessonInfoCache(*m_store).value(31), cachedDetails);
    // Lesson 32 exists in the transaction alone, so an entry for it would outlive the rollback.
    QVERIFY(!DataStoreTestAccess::snapshotLessonCache(*m_store).contains(32));

    QVERIFY(m_store->transactionRollback(db));
    QVERIFY(!m_store->getSnapshotLesson(32, committed));
    // The update to 2 was rolled back and the cached lesson with 1 is still the right answer.
    QCOMPARE(m_store->getSnapshotLesson(31, committed)->prelectResult, quint8(1));
    QCOMPARE(m_store->getLessonInfo(31, true)->className, QStringLiteral("before"));
}

void tst_DataStoreLessons::outdatedDetailsAreNotCached()
{
    // The snapshot knows version 5 of the lesson while the stored details are version 4, so a
    // checked read has to refuse them.
    QVERIFY(addLesson(41, {{"InfoTimeTag", 5}}));
    QVERIFY(addDetails(41, {{"TimeTag", 4}}));

    {
        LogRecorder log;
        QVERIFY(!m_store->getLessonInfo(41, true));
        QVERIFY(
            log.text().contains("data is expired, pretend its not in database, so CourseEngine will request "
                                "it from server 41"));
    }
    QVERIFY(!DataStoreTestAccess::lessonInfoCache(*m_store).contains(41));
    // Without the test the stored details are good enough, but they are not cached: the next
    // checked read would take them for current.
    QVERIFY(m_store->getLessonInfo(41, false));
    QVERIFY(!DataStoreTestAccess::lessonInfoCache(*m_store).contains(41));
    // Would succeed if the unchecked read just before had put the version 4 details into the
    // cache.
    QVERIFY(!m_store->getLessonInfo(41, true));

    // An equal tag is enough, 5 against 5. The update is seen without a reported change, because
    // the refusals left nothing in the cache.
    QVERIFY(run(DataStore::getDatabase(), "update RedidOrfo set TimeTag=5 where ClassID=41"));
    QVERIFY(m_store->getLessonInfo(41, true));
    QVERIFY(DataStoreTestAccess::lessonInfoCache(*m_store).contains(41));

    // A lesson outside the snapshot counts as outdated too.
    QVERIFY(addDetails(42));
    // Lesson 42 has details but no snapshot row, so there is no tag to hold them against.
    QVERIFY(!m_store->getLessonInfo(42, true));
}

// If the details are absent altogether, the store remembers that as a null entry, which stays
// until a change for the lesson is reported. Code that writes details therefore has to report it,
// or readers go on getting null.
void tst_DataStoreLessons::missingDetailsAreCachedUntilReportedWritten()
{
    QVERIFY(addLesson(43));
    QVERIFY(!m_store->getLessonInfo(43, true));
    bool found = false;
    // The value is null both for a null entry and for no entry; the found flag is what tells them
    // apart.
    QVERIFY(!DataStoreTestAccess::lessonInfoCache(*m_store).value(43, &found));
    QVERIFY(found);

    // The cached "no details" answers without a query.
    QVERIFY(addDetails(43));
    // The details are in the table and their tag matches, so nothing but the cached null can be
    // the reason for this miss.
    QVERIFY(!m_store->getLessonInfo(43, true));

    // LessonInfoChanged for this lesson clears the null entry, and the next read goes to the
    // table.
    DataStoreTestAccess::notifyChange(
        *m_store, DataStore::PendingChange::lesson(Kind::LessonInfoChanged, kSchool, kCourse, 43),
        DataStore::getDatabase());
    const QSharedPointer<LessonInfo> details = m_store->getLessonInfo(43, true);
    QVERIFY(details);
    QCOMPARE(details->lessonId, quint64(43));
}

// StudentAutoSet is a number in the table and a bool in the result: 1 gives false and 2 gives
// true. MaxSetNum is read in both cases. Without a settings row the fields are false and 0.
void tst_DataStoreLessons::lessonInfoReadsDetailsAndSettings_data()
{
    QTest::addColumn<QVariant>("autoSet"); // invalid: no settings row of the user
    QTest::addColumn<bool>("studentAutoSet");
    QTest::addColumn<quint32>("maxSetNum");

    QTest::newRow("no settings row") << QVariant() << false << quint32(0);
    QTest::newRow("auto set 1") << QVariant(1) << false << quint32(6);
    QTest::newRow("auto set 2") << QVariant(2) << true << quint32(6);
}

void tst_DataStoreLessons::lessonInfoReadsDetailsAndSettings()
{
    QFETCH(QVariant, autoSet);
    QFETCH(bool, studentAutoSet);
    QFETCH(quint32, maxSetNum);

    // Bits 63 and 62 plus 9 in the low bits, so a loss at either end of the 64-bit value is
    // noticed.
    const quint64 attribute = (quint64(1) << 63) | (quint64(1) << 62) | 9;
    QVERIFY(addLesson(51, {{"InfoTimeTag", 8}}));
    // TimeTag 8 equals the snapshot's InfoTimeTag 8, which the checked read below requires.
    QVERIFY(
        addDetails(51, {{"TimeTag", 8},
                        {"ClassName", QString::fromUtf8("Maths \xE2\x9D\xA4\xEF\xB8\x8F club\xEF\xB8\x8F")},
                        {"TeacherUID", id(77)},
                        {"TeacherName", "Ada"},
                        {"Notice", "bring a pen"},
                        {"StudyType", 2},
                        {"Type", 4},
                        {"Status", 1},
                        {"PrelectResult", 2},
                        {"RedidOrdex", 3},
                        {"ClassAttribute", id(attribute)},
                        {"StartTime", kNow - 30},
                        {"PrelectTimeLength", 5400},
                        {"Brief", "brief"},
                        {"PresetPublicCourseware", "ware"}}));
    // Another user setting of the lesson is not the one read.
    QVERIFY(insertRow(DataStore::getDatabase(), "ClassSettingsList",
                      {{"ClassID", 51}, {"UserSetting", 1}, {"StudentAutoSet", 2}, {"MaxSetNum", 99}}));
    // The row with UserSetting 2 is the one that counts. If the other row were picked by mistake,
    // the result would be true and 99, which none of the data rows expects.
    if (autoSet.isValid()) {
        QVERIFY(
            insertRow(DataStore::getDatabase(), "ClassSettingsList",
                      {{"ClassID", 51}, {"UserSetting", 2}, {"StudentAutoSet", autoSet}, {"MaxSetNum", 6}}));
    }

    const QSharedPointer<LessonInfo> lesson = m_store->getLessonInfo(51, true);
    QVERIFY(lesson);
    QCOMPARE(lesson->lessonId, quint64(51));
    QCOMPARE(lesson->timeTag, quint64(8));
    // The stored name contains the bytes \xEF\xB8\x8F twice, once after the symbol and once at the
    // end. The read removes both and keeps the symbol itself.
    QCOMPARE(lesson->className, QString::fromUtf8("Maths \xE2\x9D\xA4 club"));
    QCOMPARE(lesson->teacherUid, quint64(77));
    QCOMPARE(lesson->teacherName, QStringLiteral("Ada"));
    QCOMPARE(lesson->notice, QStringLiteral("bring a pen"));
    QCOMPARE(lesson->studyType, 2);
    QCOMPARE(lesson->type, quint16(4));
    QCOMPARE(lesson->status, 1);
    QCOMPARE(lesson->prelectResult, quint8(2));
    QCOMPARE(lesson->redidOrdex, quint32(3));
    QCOMPARE(lesson->classAttribute, attribute);
    QCOMPARE(lesson->startTime, kNow - 30);
    QCOMPARE(lesson->prelectTimeLength, qint64(5400));
    QCOMPARE(lesson->brief, QStringLiteral("brief"));
    QCOMPARE(lesson->presetPublicCourseware, QStringLiteral("ware"));
    QCOMPARE(lesson->studentAutoSet, studentAutoSet);
    QCOMPARE(lesson->maxSetNum, maxSetNum);
}

// A failed statement must not be taken for "no details". As a cached null it would hide the lesson
// until a change was reported, although its row is intact.
void tst_DataStoreLessons::failedDetailsReadIsNotCached()
{
    QVERIFY(addLesson(52));
    QVERIFY(addDetails(52));
    const auto db = DataStore::getDatabase();
    // Renaming the settings table makes the read fail while the lesson and its details stay in
    // place.
    QVERIFY(run(db, "alter table ClassSettingsList rename to Away"));
    {
        LogRecorder log;
        QVERIFY(!m_store->getLessonInfo(52, true));
        QVERIFY(log.warned("no such table"));
    }
    QVERIFY(!DataStoreTestAccess::lessonInfoCache(*m_store).contains(52));
    QVERIFY(run(db, "alter table Away rename to ClassSettingsList"));
    // Succeeds as soon as the table is back, with no change reported in between.
    QVERIFY(m_store->getLessonInfo(52, true));
}

void tst_DataStoreLessons::dateLessonsCoverTheLocalDay()
{
    // The clocks go forward that night: the day has 23 hours.
    const QDate day(2024, 3, 31);
    // Midnight is computed in the zone set by initTestCase(). The end of the day is the next local
    // midnight and not begin + 86400.
    const qint64 begin = QDateTime(day, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    const qint64 next = QDateTime(day.addDays(1), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    // Makes sure that the time zone has taken effect. In a zone without a clock change that night
    // the difference would be 24 hours and the rest of the test would prove nothing.
    QCOMPARE(next - begin, qint64(23 * 3600));

    // The day includes its first second and excludes the next midnight: 101 and 102 are in, 103
    // and 104 are each one second out.
    QVERIFY(addLesson(101, {{"StartTime", begin}}));
    QVERIFY(addLesson(102, {{"StartTime", next - 1}}));
    QVERIFY(addLesson(103, {{"StartTime", next}}));
    QVERIFY(addLesson(104, {{"StartTime", begin - 1}}));
    // Starts 23.5 hours after midnight, which on this short day is already 00:30 of the next one.
    // A fixed window of 86400 s would list it.
    QVERIFY(addLesson(105, {{"StartTime", begin + 23 * 3600 + 1800}}));
    quint64 lessonId = 106;
    // These identities become lessons 106 to 109. None of them belongs to a role, so none may be
    // listed.
    for (int identity : {0, 193, 194, 255})
        QVERIFY(addLesson(lessonId++, {{"StartTime", begin + 3600}, {"Identity", identity}}));
    QVERIFY(addLesson(110, {{"StartTime", begin + 3600}, {"Released", 1}}));
    QVERIFY(addLesson(111, {{"StartTime", begin + 3600}, {"Status", 0}}));
    QVERIFY(addLesson(112, {{"StartTime", begin + 7200}, {"Identity", 3}}));
    QVERIFY(addLesson(114, {{"StartTime", begin + 3600}, {"Identity", 3}}));
    // Added after 114 with the same start time. The expected order 113 114 112 shows that equal
    // starts are ordered by lesson id and not by insertion, with the later start of 112 last.
    QVERIFY(addLesson(113, {{"StartTime", begin + 3600}, {"Identity", 3}}));
    QVERIFY(addLesson(115, {{"StartTime", begin + 60}, {"Identity", 2}}));

    const auto byRole = m_store->getDateLessons(day);
    // Identity 1 goes to Student, 2 to Auditor and 3 to Teacher. The keys are exactly these, so
    // unusable identities do not create an entry of their own.
    QCOMPARE(byRole.keys(),
             QList<LessonRole>({LessonRole::Student, LessonRole::Auditor, LessonRole::Teacher}));
    QCOMPARE(ids(byRole.value(LessonRole::Student)), QStringLiteral("101 102"));
    QCOMPARE(ids(byRole.value(LessonRole::Auditor)), QStringLiteral("115"));
    QCOMPARE(ids(byRole.value(LessonRole::Teacher)), QStringLiteral("113 114 112"));

    // A day without lessons gives an empty map and not roles with empty lists.
    QVERIFY(m_store->getDateLessons(QDate(2024, 3, 29)).isEmpty());
}

// Scheduled lessons, PrelectResult 1, are listed from less than 600 s after their start up to
// 172800 s, two days, ahead. Results 2 and 3 are listed whatever the start time, and 4 is not. A
// released lesson needs a master's course.
void tst_DataStoreLessons::eventLessonsWindow_data()
{
    QTest::addColumn<qint64>("offset"); // start minus now
    QTest::addColumn<int>("prelectResult");
    QTest::addColumn<int>("released");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("identity");
    QTest::addColumn<QVariant>("isMaster"); // invalid: the course has no snapshot row
    QTest::addColumn<bool>("listed");

    QTest::newRow("scheduled, started 599 s ago") << qint64(-599) << 1 << 0 << 1 << 1 << QVariant(0) << true;
    QTest::newRow("scheduled, started 600 s ago") << qint64(-600) << 1 << 0 << 1 << 1 << QVariant(0) << false;
    QTest::newRow("scheduled, at the window's end")
        << qint64(172800) << 1 << 0 << 1 << 1 << QVariant(0) << true;
    QTest::newRow("scheduled, past the window") << qint64(172801) << 1 << 0 << 1 << 1 << QVariant(0) << false;
    QTest::newRow("under way, long ago") << qint64(-1000000) << 2 << 0 << 1 << 1 << QVariant(0) << true;
    QTest::newRow("prelect 3, far ahead") << qint64(1000000) << 3 << 0 << 1 << 1 << QVariant(0) << true;
    QTest::newRow("prelect 4") << qint64(0) << 4 << 0 << 1 << 1 << QVariant(0) << false;
    QTest::newRow("inactive") << qint64(0) << 1 << 0 << 0 << 1 << QVariant(0) << false;
    // Unlike in the lists by date, identity 0 does not keep a lesson out here.
    QTest::newRow("no member identity") << qint64(0) << 1 << 0 << 1 << 0 << QVariant(0) << true;
    QTest::newRow("released") << qint64(0) << 1 << 1 << 1 << 1 << QVariant(0) << false;
    QTest::newRow("released, master's course") << qint64(0) << 1 << 1 << 1 << 1 << QVariant(1) << true;
    // The course's snapshot row is required: the lesson itself would qualify, but without that row
    // it is not listed.
    QTest::newRow("course without a snapshot row") << qint64(0) << 1 << 0 << 1 << 1 << QVariant() << false;
}

void tst_DataStoreLessons::eventLessonsWindow()
{
    QFETCH(qint64, offset);
    QFETCH(int, prelectResult);
    QFETCH(int, released);
    QFETCH(int, status);
    QFETCH(int, identity);
    QFETCH(QVariant, isMaster);
    QFETCH(bool, listed);

    // An invalid QVariant means that no course row is written, which is a different case from
    // IsMaster being 0.
    if (isMaster.isValid())
        QVERIFY(addCourse(kCourse, {{"IsMaster", isMaster}}));
    QVERIFY(addLesson(61, {{"StartTime", kNow + offset},
                           {"PrelectResult", prelectResult},
                           {"Released", released},
                           {"Status", status},
                           {"Identity", identity}}));
    QCOMPARE(ids(m_store->getEventLessons(172800)), listed ? QStringLiteral("61") : QString());
}

// Released lessons and those without a usable identity, here 202, 203 and 206, are added if the
// caller asks for them and the course is marked as master. A missing course row counts as not
// master but, unlike in the event list, does not hide the ordinary lesson 201.
void tst_DataStoreLessons::lessonListOfACourse_data()
{
    QTest::addColumn<bool>("withReleasedIfMaster");
    QTest::addColumn<QVariant>("isMaster"); // invalid: the course has no snapshot row
    QTest::addColumn<QString>("listed");

    QTest::newRow("master, with released") << true << QVariant(1) << "201 202 203 206";
    QTest::newRow("master, without") << false << QVariant(1) << "201";
    QTest::newRow("not master, with released") << true << QVariant(0) << "201";
    QTest::newRow("no course row, with released") << true << QVariant() << "201";
}

void tst_DataStoreLessons::lessonListOfACourse()
{
    QFETCH(bool, withReleasedIfMaster);
    QFETCH(QVariant, isMaster);
    QFETCH(QString, listed);

    if (isMaster.isValid())
        QVERIFY(addCourse(kCourse, {{"IsMaster", isMaster}}));
    // Later ids start later, so the list comes in id order.
    QVERIFY(addLesson(201, {{"StartTime", kNow + 1}}));
    QVERIFY(addLesson(202, {{"StartTime", kNow + 2}, {"Released", 1}}));
    QVERIFY(addLesson(203, {{"StartTime", kNow + 3}, {"Identity", 0}}));
    // Lessons 204, 205 and 207 are inactive, of another course and of another school, so they are
    // missing from all four expected lists.
    QVERIFY(addLesson(204, {{"StartTime", kNow + 4}, {"Status", 0}}));
    QVERIFY(addLesson(205, {{"StartTime", kNow + 5}, {"CourseID", 11}}));
    QVERIFY(addLesson(206, {{"StartTime", kNow + 6}, {"Identity", 255}}));
    QVERIFY(addLesson(207, {{"StartTime", kNow + 7}, {"SID", 2}}));

    QCOMPARE(ids(m_store->getLessonList(kSchool, kCourse, withReleasedIfMaster, DataStore::getDatabase())),
             listed);
}

void tst_DataStoreLessons::courseRecentLessonsReachADayAhead()
{
    // A scheduled lesson that began a week ago is still listed; the ten-minute limit of the event
    // list does not apply here.
    QVERIFY(addLesson(301, {{"StartTime", kNow - 7 * 86400}}));
    // The edge ahead is inclusive: exactly 86400 s is in, and one second more, lesson 303, is out.
    QVERIFY(addLesson(302, {{"StartTime", kNow + 86400}}));
    QVERIFY(addLesson(303, {{"StartTime", kNow + 86401}}));
    // Ten days ahead but with PrelectResult 2, so the limit does not apply. The lessons after it
    // are near in time and each fails for one other reason: result, identity, course, school or
    // release.
    QVERIFY(addLesson(304, {{"StartTime", kNow + 10 * 86400}, {"PrelectResult", 2}}));
    QVERIFY(addLesson(305, {{"StartTime", kNow}, {"PrelectResult", 4}}));
    QVERIFY(addLesson(306, {{"StartTime", kNow}, {"Identity", 193}}));
    QVERIFY(addLesson(307, {{"StartTime", kNow}, {"CourseID", 11}}));
    QVERIFY(addLesson(308, {{"StartTime", kNow}, {"SID", 2}}));
    QVERIFY(addLesson(309, {{"StartTime", kNow}, {"Released", 1}}));

    QCOMPARE(ids(m_store->getCourseRecentLessons(kSchool, kCourse)), QStringLiteral("301 302 304"));
}

// A list read also feeds the cache of single lessons, so that both ways of reading agree on a
// lesson's state afterwards.
void tst_DataStoreLessons::listReadRefreshesTheLessonCache()
{
    QVERIFY(addLesson(401, {{"StartTime", kNow + 1}, {"PrelectResult", 2}}));
    // A teacher's type-4 lesson without details at hand is read but not listed.
    QVERIFY(addLesson(402, {{"StartTime", kNow + 2}, {"Type", 4}, {"Identity", 3}}));
    // Planted by hand with result 1 while the table says 2. A list read that kept existing entries
    // would leave this one in place.
    auto stale = QSharedPointer<SnapshotLesson>::create();
    stale->lessonId = 401;
    stale->prelectResult = 1;
    DataStoreTestAccess::snapshotLessonCache(*m_store).insert(401, stale);

    const LessonList lessons = m_store->getLessonList(kSchool, kCourse, false, DataStore::getDatabase());
    QCOMPARE(ids(lessons), QStringLiteral("401"));
    // The cache holds the very object that the list returned, not a copy of it.
    QCOMPARE(DataStoreTestAccess::snapshotLessonCache(*m_store).value(401), lessons.first());
    QCOMPARE(DataStoreTestAccess::snapshotLessonCache(*m_store).value(401)->prelectResult, quint8(2));
    // Caching happens before the lessons are filtered, so one left out of the list is cached all
    // the same.
    QVERIFY(DataStoreTestAccess::snapshotLessonCache(*m_store).contains(402));
}

void tst_DataStoreLessons::countsAndIdSets()
{
    QVERIFY(addLesson(501, {{"PrelectResult", 1}}));
    QVERIFY(addLesson(502, {{"PrelectResult", 2}}));
    QVERIFY(addLesson(503, {{"PrelectResult", 3}}));
    QVERIFY(addLesson(504, {{"Identity", 194}}));
    QVERIFY(addLesson(505, {{"Released", 1}}));
    QVERIFY(addLesson(506, {{"CourseID", 11}}));
    // The school is no condition of the count.
    QVERIFY(addLesson(507, {{"SID", 2}}));
    // Seven lessons were added and three count. 507 differs from 501 just in its school and so
    // counts like it, while 506 belongs to another course.
    QCOMPARE(m_store->unfinishedLessonCount(kCourse), 3);
    QCOMPARE(m_store->unfinishedLessonCount(99), 0);

    // Here the school does matter, which rules out 507, and 506 is in course 11. The released
    // lesson 505 still counts, although the lists leave it out.
    QCOMPARE(m_store->getMaxSnapshotLessonId(kSchool, kCourse), quint64(505));
    QCOMPARE(m_store->getMaxSnapshotLessonId(kSchool, 99), quint64(0));

    // Read from the details, not from the snapshot.
    QVERIFY(addDetails(511));
    QVERIFY(addDetails(512));
    QVERIFY(addDetails(513, {{"CourseID", 11}}));
    QVERIFY(addDetails(514, {{"SID", 2}}));
    // 513 has another course and 514 another school. None of the lessons 501 to 507 appears, as
    // they have no details row.
    QCOMPARE(m_store->getLessonIdsByDb(kSchool, kCourse), QSet<quint64>({511, 512}));
    QVERIFY(m_store->getLessonIdsByDb(kSchool, 99).isEmpty());
}

void tst_DataStoreLessons::idsAboveTwoToThe63AreFound()
{
    // The file keeps them as the signed pattern of their bits; spliced into SQL they must match.
    const quint64 school = 0x8000000000000005ull;
    const quint64 course = 0xF00000000000000Aull;
    // As a signed number this is -15. Written into SQL as 18446744073709551601 it would not equal
    // the stored value.
    const quint64 lesson = 0xFFFFFFFFFFFFFFF1ull;
    QVERIFY(addLesson(lesson, {{"SID", id(school)}, {"CourseID", id(course)}}));
    QVERIFY(addDetails(lesson, {{"ClassAttribute", id(quint64(1) << 62)}}));

    QCOMPARE(ids(m_store->getLessonList(school, course, false, DataStore::getDatabase())),
             QString::number(lesson));
    // There is a single row, so the maximum is its id, and the check is about turning the stored
    // negative number back into the unsigned one.
    QCOMPARE(m_store->getMaxSnapshotLessonId(school, course), lesson);
    const std::vector<OrvEngine::LessonInfo> joint = m_store->getDoubleTeacherLessonInfos({lesson});
    QCOMPARE(joint.size(), std::size_t(1));
    QCOMPARE(joint.front().lessonId, lesson);
}

void tst_DataStoreLessons::doubleTeacherLessonsNeedBit62()
{
    // Bit 62 of ClassAttribute marks the lessons this read returns. Other bits may be set beside
    // it: 603 also has bits 63 and 0, while 602 has the value 5 and lacks the mark.
    const quint64 joint = quint64(1) << 62;
    QVERIFY(addDetails(601, {{"ClassAttribute", id(joint)}, {"Type", 9}}));
    QVERIFY(addDetails(602, {{"ClassAttribute", 5}}));
    QVERIFY(addDetails(603, {{"ClassAttribute", id(joint | (quint64(1) << 63) | 1)}, {"Type", 3}}));
    // Carries the mark but is not asked for, so the id list has to limit the result.
    QVERIFY(addDetails(604, {{"ClassAttribute", id(joint)}}));

    std::vector<LessonInfo> lessons = m_store->getDoubleTeacherLessonInfos({603, 601, 602, 999});
    // Sorted because the order of the result is not part of the test, while the checks below go by
    // index.
    std::sort(lessons.begin(), lessons.end(),
              [](const LessonInfo& a, const LessonInfo& b) { return a.lessonId < b.lessonId; });
    // Leaves the function if the count is wrong, before lessons[1] is touched.
    QCOMPARE(int(lessons.size()), 2);
    QCOMPARE(lessons[0].lessonId, quint64(601));
    QCOMPARE(lessons[0].type, quint16(9));
    QCOMPARE(lessons[0].classAttribute, joint);
    QCOMPARE(lessons[1].lessonId, quint64(603));
    QCOMPARE(lessons[1].type, quint16(3));
    QCOMPARE(lessons[1].classAttribute, joint | (quint64(1) << 63) | 1);
    // Everything else as a new record has it.
    QCOMPARE(lessons[1].className, LessonInfo().className);
    // addDetails() stored kNow as the start, so the default value here shows that this read does
    // not fill the field. Callers needing more than id, type and attribute have to use
    // getLessonInfo().
    QCOMPARE(lessons[1].startTime, LessonInfo().startTime);

    // No ids, no statement: even without the table nothing is logged.
    QVERIFY(run(DataStore::getDatabase(), "drop table RedidOrfo"));
    LogRecorder log;
    QVERIFY(m_store->getDoubleTeacherLessonInfos({}).empty());
    QCOMPARE(log.lines(), QStringList());
}

void tst_DataStoreLessons::idListLongerThanOneStatementBindsIsReadWhole()
{
    // SQLite binds at most 999 values in one statement.
    const quint64 joint = quint64(1) << 62;
    std::vector<quint64> asked;
    for (quint64 lessonId = 1; lessonId <= 2100; ++lessonId)
        asked.push_back(lessonId);
    // At 999 values a statement, 2100 ids need three: 999, 999 and 102. The rows lie where a
    // faulty split would lose one, at the first and last id of the first block, the start and
    // middle of the second, and the very end. The other ids have no row.
    for (quint64 lessonId : {quint64(1), quint64(999), quint64(1000), quint64(1501), quint64(2100)})
        QVERIFY(addDetails(lessonId, {{"ClassAttribute", id(joint)}}));

    std::vector<LessonInfo> lessons = m_store->getDoubleTeacherLessonInfos(asked);
    std::vector<quint64> found;
    for (const LessonInfo& lesson : lessons)
        found.push_back(lesson.lessonId);
    // Sorting keeps duplicates, so an id returned by two statements would make the comparison fail
    // as well.
    std::sort(found.begin(), found.end());
    QCOMPARE(found, std::vector<quint64>({1, 999, 1000, 1501, 2100}));
}

void tst_DataStoreLessons::failedStatementsGiveEmptyResults()
{
    const auto db = DataStore::getDatabase();
    QVERIFY(run(db, "drop table SnapshotClass"));
    // Both tables go, because some of the reads below use the snapshot rows and others the
    // details.
    QVERIFY(run(db, "drop table RedidOrfo"));

    LogRecorder log;
    // Runs one read and requires an empty result together with a warning. The log is cleared
    // first, so the warning has to come from this read. QVERIFY2 returns from the lambda alone, so
    // after a failure the remaining reads are still tried, and the name passed in tells which one
    // failed.
    const auto check = [&](const char* read, const std::function<bool()>& isEmpty) {
        log.clear();
        // Runs the read before the log is examined and before a failed check could return.
        const bool empty = isEmpty();
        QVERIFY2(empty, read);
        QVERIFY2(log.warned("no such table"), read);
    };
    check("snapshot lesson", [&] { return !m_store->getSnapshotLesson(1, db); });
    check("details", [&] { return !m_store->getLessonInfo(1, false); });
    check("date", [&] { return m_store->getDateLessons(QDate(2024, 1, 1)).isEmpty(); });
    check("course list", [&] { return m_store->getLessonList(kSchool, kCourse, true, db).isEmpty(); });
    check("events", [&] { return m_store->getEventLessons(172800).isEmpty(); });
    check("recent", [&] { return m_store->getCourseRecentLessons(kSchool, kCourse).isEmpty(); });
    check("unfinished", [&] { return m_store->unfinishedLessonCount(kCourse) == 0; });
    check("ids", [&] { return m_store->getLessonIdsByDb(kSchool, kCourse).isEmpty(); });
    check("max id", [&] { return m_store->getMaxSnapshotLessonId(kSchool, kCourse) == 0; });
    check("joint", [&] { return m_store->getDoubleTeacherLessonInfos({1}).empty(); });
    // The unchecked details read for lesson 1 failed rather than finding no row, so it must not
    // leave the null entry that missing details leave.
    QVERIFY(!DataStoreTestAccess::lessonInfoCache(*m_store).contains(1));
}

// Gives this file a main() of its own, so it is built as a test program separate from the course
// tests.
QTEST_MAIN(tst_DataStoreLessons)
#include "tst_datastore_lessons.moc"
