/*
 * Checks how DataStore applies snapshot data about schools, courses and lessons: which columns a
 * fragment writes, which cached records are dropped, and which signals go out and when. A fragment
 * carries flags for groups of fields and a time tag for each group, and a group is written when it
 * is flagged and its tag is not older than the stored one. Tests seed rows by SQL and put blank
 * records in the caches, write through the store, often within a transaction, and compare rows,
 * caches and the list of recorded signals. Course signals wait for the commit, while a new lesson
 * is announced at once.
 */
#include "DataStore.h"

#include "DataStoreTestAccess.h"
#include "SnapshotFragments.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace StoreTest;
using OrvEngine::CoreEngine;
using OrvEngine::DataStore;
using OrvEngine::LessonListener;
using OrvEngine::LessonRole;
using OrvEngine::SnapshotCourse;
using OrvEngine::SnapshotLesson;
using OrvSQLite::OrvSqlQuery;
using TestData::ClassFragment;
using TestData::CourseFragment;

namespace {

// The SQL texts and the expected signals below spell these ids out as 1, 10 and 20, so a change
// here has to be made there too.
const quint64 kSchool = 1;
const quint64 kCourse = 10;
const quint64 kLesson = 20;

// The table name goes into the statement as it is, so pass only fixed names.
int count(const QString& table)
{
    return row(QStringLiteral("select count(*) from %1").arg(table)).toInt();
}

// The order of these columns is the order of the values in the expected strings, so a column added
// here shifts each of them.
const char* const kCourseColumns =
    "select InfoTimeTag,Type,Status,Expired,IdentityTimeTag,AutoPayIdentity,IsMaster,Released,CourseName "
    "from SnapshotCourse where CourseID=10";
const char* const kLessonColumns =
    "select SID,CourseID,InfoTimeTag,Type,Status,PrelectResult,StartTime,VodTimeTag,IdentityTimeTag,Identity,"
    "Released,IdentityConfirmed from SnapshotClass where ClassID=20";

// The known course: details and standing at tag 100, the user its master.
const char* const kKnownCourse =
    "insert into SnapshotCourse(SID,CourseID,InfoTimeTag,Type,Status,CourseName,IdentityTimeTag,"
    "AutoPayIdentity,Released,IsMaster,Expired) values(1,10,100,1,1,'Maths',100,0,0,1,0)";
// The known lesson: details, recording and role at tag 100, with details stored.
const char* const kKnownLesson =
    "insert into SnapshotClass(SID,CourseID,ClassID,InfoTimeTag,Type,Status,PrelectResult,StartTime,"
    "VodTimeTag,IdentityTimeTag,Identity,Released,IdentityConfirmed) "
    "values(1,10,20,100,1,1,1,5000,100,100,1,0,0)";
// The stored details of the same lesson, in a table of their own. The tests use this row to see
// whether a write keeps the details or deletes them.
const char* const kKnownDetails =
    "insert into RedidOrfo(SID,CourseID,ClassID,TimeTag,Status,Type,RedidOrdex,ClassAttribute,StartTime,"
    "StudyType,PrelectTimeLength,TeacherUID) values(1,10,20,100,1,1,1,0,5000,1,3600,7)";

// Fills both groups whatever the flags say, with values that differ from the known course. A group
// written without its flag would therefore show up in the row.
CourseFragment courseFragment(quint16 flags, quint64 infoTag, quint64 identityTag)
{
    CourseFragment fragment = TestData::courseFragment(kSchool, kCourse, flags, infoTag);
    fragment.Type = OrvEngine::Type::Public;
    // Kept separate from the details tag, so that a test can make one group stale and the other
    // new.
    fragment.IdentityTimeTag = identityTag;
    fragment.AutoPayIdentity = 2;
    return fragment;
}

// Takes one tag for each of the three groups: details, recording and role. As with the course, the
// values are filled in regardless of the flags, so a column that changes without its flag is
// noticed.
ClassFragment lessonFragment(quint16 flags, quint64 infoTag, quint64 vodTag, quint64 identityTag)
{
    // A start above 2^31: widened without sign.
    ClassFragment fragment = TestData::lessonFragment(kLesson, flags, infoTag, 4000000000u);
    // In the expected rows these values appear as numbers: type 4, progress 2 and role 3.
    fragment.Type = OrvEngine::Type::FirstShown;
    fragment.PrelectResult = OrvEngine::Progress::UnderWay;
    fragment.VodTimeTag = vodTag;
    fragment.IdentityTimeTag = identityTag;
    fragment.Identity = OrvEngine::LessonRole::Teacher;
    return fragment;
}

} // namespace

// One core serves the whole run, while store and folder are renewed for each test and data row.
// What the tests compare is a list of texts, one per signal, in the order of arrival.
class tst_DataStoreSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void snapCourseWritesTheFlaggedGroups_data();
    void snapCourseWritesTheFlaggedGroups();
    void snapLessonWritesTheFlaggedGroups_data();
    void snapLessonWritesTheFlaggedGroups();
    void newLessonIsAnnouncedEvenWhenItsInsertFails();
    void rollbackBringsTheDetailsBackButNotTheAnnouncement();
    void fragmentSignalsFollowTheCommitInReportOrder();
    void rolledBackFragmentLeavesNothingBehind();
    void oneWriterWritesEveryRowOfAFragment();

    void snapTimeRoundTrips();
    void removeAllSchoolInfoEmptiesBothTablesAndTheCache();
    void failedSchoolRemovalLeavesTheRestAlone();
    void snapSchoolDropsTheCachedSchool();

    void snapshotCourseRowIsReplacedWhole();
    void refusedSnapshotCourseIsNotAnnounced();
    void snapshotLessonReportsItsEnd_data();
    void snapshotLessonReportsItsEnd();
    void lessonWithoutStartTimeIsWrittenWithAWarning();
    void lessonWrittenWithoutSignalLeavesTheCache();
    void roleIsInsertedOrUpdated();

    void cancelledMasterLosesTheLessonsItHadAsMaster();
    void staleStandingRemovesNoLesson();
    void cancelledMasterOfIdsAboveTwoToThe63LosesItsLessons();

private:
    // An entry is the signal's name followed by its ids, as in "SnapshotCourseChanged 1 10". Both
    // the lambdas of init and the shared helper fill the same list, so the order across different
    // signals can be checked.
    void record(const QString& entry) { m_signals.append(entry); }
    void fillLessonCaches();
    QStringList droppedLessonCaches() const;

    // Members are destroyed in reverse order, so a store that is still there goes before the core
    // and before the folder that holds its file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<DataStore> m_store;
    QStringList m_signals;
};

void tst_DataStoreSnapshot::initTestCase()
{
    // The test of the snapshot time compares a formatted date and time, which would differ with
    // the time zone of the machine.
    useTimeZone("UTC");
    OrvEngine::registerCourseMetaTypes();
    m_core.reset(new CoreEngine);
}

void tst_DataStoreSnapshot::init()
{
    QVERIFY(openFreshStore(m_dir, m_store));
    // The core outlives the single test, so its reports would pile up, and a later test expects
    // exactly one.
    m_core->clearDiagnosticReports();
    m_signals.clear();

    DataStore* s = m_store.get();
    recordCourseAndLessonSignals(s, this, &m_signals);
    // Recorded without its contents: the tests care only whether it was sent.
    connect(s, &DataStore::signalLessonsInfoChanged, this,
            [=](std::vector<std::tuple<quint64, quint64, quint64>>) { record("LessonsInfoChanged"); });
    connect(
        s, &DataStore::signalCommonSceneCases, this,
        [=](DataStore::EnSceneCase scene, qulonglong a, qulonglong b, qulonglong c, QVariant param) {
            // Gives entries such as "Scene 0 1 10 20 true": the scene number, the three ids and
            // the parameter as text.
            record(QStringLiteral("Scene %1 ").arg(int(scene)) + joinIds({a, b, c}) + ' ' + param.toString());
        });
}

// Ends the store after each test, so that its file is closed before init makes the next folder and
// opens the next store.
void tst_DataStoreSnapshot::cleanup()
{
    m_store.reset();
}

// Puts blank records for lesson 20 in the three lesson caches. Their contents don't matter; a
// record that is missing later shows that the store dropped it.
void tst_DataStoreSnapshot::fillLessonCaches()
{
    DataStoreTestAccess::snapshotLessonCache(*m_store).insert(kLesson,
                                                              QSharedPointer<SnapshotLesson>::create());
    DataStoreTestAccess::lessonInfoCache(*m_store).insert(kLesson,
                                                          QSharedPointer<OrvEngine::LessonInfo>::create());
    DataStoreTestAccess::lessonVodCache(*m_store).insert(kLesson,
                                                         QSharedPointer<OrvEngine::LessonVod>::create());
}

// Names the caches that no longer hold lesson 20, in a fixed order. Expected lists have to follow
// it: SnapshotLesson, LessonInfo, LessonVod.
QStringList tst_DataStoreSnapshot::droppedLessonCaches() const
{
    QStringList gone;
    if (!DataStoreTestAccess::snapshotLessonCache(*m_store).contains(kLesson))
        gone << "SnapshotLesson";
    if (!DataStoreTestAccess::lessonInfoCache(*m_store).contains(kLesson))
        gone << "LessonInfo";
    if (!DataStoreTestAccess::lessonVodCache(*m_store).contains(kLesson))
        gone << "LessonVod";
    return gone;
}

void tst_DataStoreSnapshot::snapCourseWritesTheFlaggedGroups_data()
{
    QTest::addColumn<bool>("known");
    // Bit 1 marks the details and bit 2 the user's standing. Bit 13 says expired, bit 14 master
    // and bit 15 released, counted as shifts; these three take effect only along with the group
    // they belong to.
    QTest::addColumn<int>("flags");
    QTest::addColumn<quint64>("infoTag");
    QTest::addColumn<quint64>("identityTag");
    // InfoTimeTag,Type,Status,Expired,IdentityTimeTag,AutoPayIdentity,IsMaster,Released,CourseName
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("announced");

    // Details change what both kinds of record show, so both signals are due. A change of standing
    // alone touches only the snapshot.
    const QStringList both{"SnapshotCourseChanged 1 10", "CourseInfoChanged 1 10"};
    const QStringList snapshotOnly{"SnapshotCourseChanged 1 10"};
    QTest::newRow("new, details, expired")
        << false << (1 | 1 << 13) << quint64(200) << quint64(200) << "200,3,1,1,0,0,0,0,null" << both;
    // On a new row the group that wasn't flagged stays empty: the details columns are null, and
    // Expired has its default 0.
    QTest::newRow("new, standing, master") << false << (2 | 1 << 14) << quint64(200) << quint64(200)
                                           << "null,null,null,0,200,2,1,0,null" << snapshotOnly;
    // The standing is replaced as a whole. Bit 14 is absent here, so the known master becomes 0
    // while Released becomes 1.
    QTest::newRow("known, standing, released") << true << (2 | 1 << 15) << quint64(200) << quint64(200)
                                               << "100,1,1,0,200,2,0,1,Maths" << snapshotOnly;
    QTest::newRow("known, details") << true << 1 << quint64(200) << quint64(200)
                                    << "200,3,1,0,100,0,1,0,Maths" << both;
    QTest::newRow("known, both, expired read only with details")
        << true << (3 | 1 << 13 | 1 << 14) << quint64(200) << quint64(200) << "200,3,1,1,200,2,1,0,Maths"
        << both;
    // The stored tag is 100 and so is this one, yet the row is written again: only a lower tag
    // counts as stale.
    QTest::newRow("known, equal tags written again")
        << true << 1 << quint64(100) << quint64(100) << "100,3,1,0,100,0,1,0,Maths" << both;
    // Each group is judged by its own tag. The details at 99 are older than 100 and skipped, while
    // the standing at 200 goes in and takes the master mark away.
    QTest::newRow("known, stale details, newer standing")
        << true << 3 << quint64(99) << quint64(200) << "100,1,1,0,200,2,0,0,Maths" << snapshotOnly;
    QTest::newRow("known, all stale")
        << true << 3 << quint64(99) << quint64(99) << "100,1,1,0,100,0,1,0,Maths" << QStringList();
    // Bit 14 without bit 2 changes nothing, because the standing that it describes wasn't sent.
    QTest::newRow("known, nothing flagged")
        << true << (1 << 14) << quint64(200) << quint64(200) << "100,1,1,0,100,0,1,0,Maths" << QStringList();
}

// Seeds the row and the two caches, writes the fragment in a transaction, and looks at signals and
// caches on both sides of the commit.
void tst_DataStoreSnapshot::snapCourseWritesTheFlaggedGroups()
{
    QFETCH(bool, known);
    QFETCH(int, flags);
    QFETCH(quint64, infoTag);
    QFETCH(quint64, identityTag);
    QFETCH(QString, stored);
    QFETCH(QStringList, announced);

    if (known)
        QVERIFY(run(DataStore::getDatabase(), kKnownCourse));
    // Blank records, so that a cache without them afterwards proves that the store dropped them.
    DataStoreTestAccess::snapshotCourseCache(*m_store).insert(kCourse,
                                                              QSharedPointer<SnapshotCourse>::create());
    DataStoreTestAccess::courseInfoCache(*m_store).insert(kCourse,
                                                          QSharedPointer<OrvEngine::CourseInfo>::create());

    const auto db = m_store->transactionBegin();
    QVERIFY(m_store->setSnapCourse(courseFragment(quint16(flags), infoTag, identityTag), db));
    // Nothing is announced or dropped before the commit.
    QCOMPARE(m_signals, QStringList());
    QVERIFY(DataStoreTestAccess::snapshotCourseCache(*m_store).contains(kCourse));
    QVERIFY(m_store->transactionCommit(db, true));

    QCOMPARE(row(kCourseColumns), stored);
    QCOMPARE(m_signals, announced);
    // The snapshot record goes exactly when something was announced. A fragment that wrote nothing
    // must leave the cache alone, or each stale fragment would cost a new read.
    QCOMPARE(DataStoreTestAccess::snapshotCourseCache(*m_store).contains(kCourse), announced.isEmpty());
    QCOMPARE(DataStoreTestAccess::courseInfoCache(*m_store).contains(kCourse),
             !announced.contains("CourseInfoChanged 1 10"));
}

void tst_DataStoreSnapshot::snapLessonWritesTheFlaggedGroups_data()
{
    QTest::addColumn<bool>("known");
    // Here 1 marks the details, 2 the recording and 4 the role, and the flags may be added up. Bit
    // 15, counted as a shift, marks the role as released.
    QTest::addColumn<int>("flags");
    QTest::addColumn<quint64>("infoTag");
    QTest::addColumn<quint64>("vodTag");
    QTest::addColumn<quint64>("identityTag");
    // SID,CourseID,InfoTimeTag,Type,Status,PrelectResult,StartTime,VodTimeTag,IdentityTimeTag,Identity,
    // Released,IdentityConfirmed
    QTest::addColumn<QString>("stored");
    // Whether the signal for a new lesson goes out. That takes a lesson with no row yet and a
    // fragment with details or a role; a recording alone isn't enough.
    QTest::addColumn<bool>("announced");
    QTest::addColumn<QStringList>("dropped");
    // Whether the RedidOrfo row is still there afterwards. Of the cases below, only a role written
    // to a known lesson removes it.
    QTest::addColumn<bool>("detailsKept");

    const QString unchanged = "1,10,100,1,1,1,5000,100,100,1,0,0";
    QTest::newRow("new, recording only")
        << false << 2 << quint64(200) << quint64(200) << quint64(200)
        << "1,10,null,null,null,null,null,200,0,0,0,0" << false << QStringList{"SnapshotLesson"} << true;
    // The start time 4000000000 has to come back unchanged. Read as a signed 32-bit number it
    // would be negative.
    QTest::newRow("new, details") << false << 1 << quint64(200) << quint64(200) << quint64(200)
                                  << "1,10,200,4,1,2,4000000000,null,0,0,0,0" << true
                                  << QStringList{"SnapshotLesson", "LessonInfo"} << true;
    // Writing the role also sets IdentityConfirmed to 1, the last value. The details row stays,
    // since the lesson had no snapshot row before.
    QTest::newRow("new, role, released") << false << (4 | 1 << 15) << quint64(200) << quint64(200)
                                         << quint64(200) << "1,10,null,null,null,null,null,null,200,3,1,1"
                                         << true << QStringList{"SnapshotLesson", "LessonInfo"} << true;
    QTest::newRow("known, details") << true << 1 << quint64(200) << quint64(200) << quint64(200)
                                    << "1,10,200,4,1,2,4000000000,100,100,1,0,0" << false
                                    << QStringList{"SnapshotLesson", "LessonInfo"} << true;
    // For a known lesson a newer recording also drops the LessonVod record, which the first row,
    // with a new lesson, leaves in place.
    QTest::newRow("known, recording")
        << true << 2 << quint64(200) << quint64(200) << quint64(200) << "1,10,100,1,1,1,5000,200,100,1,0,0"
        << false << QStringList{"SnapshotLesson", "LessonVod"} << true;
    // A new role makes the stored details out of date, so their row is deleted and the log says
    // that they must be read again.
    QTest::newRow("known, role") << true << 4 << quint64(200) << quint64(200) << quint64(200)
                                 << "1,10,100,1,1,1,5000,100,200,3,0,1" << false
                                 << QStringList{"SnapshotLesson", "LessonInfo"} << false;
    QTest::newRow("known, nothing flagged") << true << (1 << 14) << quint64(200) << quint64(200)
                                            << quint64(200) << unchanged << false << QStringList() << true;
    QTest::newRow("known, stale role") << true << 4 << quint64(200) << quint64(200) << quint64(99)
                                       << unchanged << false << QStringList() << true;
    // The stale details neither change a column nor drop the LessonInfo record, although the
    // recording in the same fragment is written.
    QTest::newRow("known, stale details, newer recording")
        << true << 3 << quint64(99) << quint64(200) << quint64(200) << "1,10,100,1,1,1,5000,200,100,1,0,0"
        << false << QStringList{"SnapshotLesson", "LessonVod"} << true;
    QTest::newRow("known, all stale") << true << 7 << quint64(99) << quint64(99) << quint64(99) << unchanged
                                      << false << QStringList() << true;
}

// The details row and the three caches are filled even when the lesson itself is new, so each case
// also shows what must be left untouched.
void tst_DataStoreSnapshot::snapLessonWritesTheFlaggedGroups()
{
    QFETCH(bool, known);
    QFETCH(int, flags);
    QFETCH(quint64, infoTag);
    QFETCH(quint64, vodTag);
    QFETCH(quint64, identityTag);
    QFETCH(QString, stored);
    QFETCH(bool, announced);
    QFETCH(QStringList, dropped);
    QFETCH(bool, detailsKept);

    if (known)
        QVERIFY(run(DataStore::getDatabase(), kKnownLesson));
    QVERIFY(run(DataStore::getDatabase(), kKnownDetails));
    fillLessonCaches();

    LogRecorder log;
    const auto db = m_store->transactionBegin();
    QVERIFY(m_store->setSnapLesson(kSchool, kCourse,
                                   lessonFragment(quint16(flags), infoTag, vodTag, identityTag), db));
    // The only signal is the new lesson's, at once; the drops are made at once too.
    QCOMPARE(m_signals, announced ? QStringList{"Scene 0 1 10 20 true"} : QStringList());
    // Checked before the commit on purpose: unlike those of a course, a lesson's records are
    // dropped while the transaction is still open.
    QCOMPARE(droppedLessonCaches(), dropped);
    QVERIFY(m_store->transactionCommit(db, true));

    QCOMPARE(m_signals, announced ? QStringList{"Scene 0 1 10 20 true"} : QStringList());
    QCOMPARE(row(kLessonColumns), stored);
    QCOMPARE(count("RedidOrfo"), detailsKept ? 1 : 0);
    // The log line and the deletion belong together, so one is expected exactly when the other is.
    QCOMPARE(log.text().contains("Need ReUpdate LessonInfo 20"), !detailsKept);
    QVERIFY(!log.text().contains("update nothing to"));
}

// The signal leaves before the insert is tried, so it can't be taken back when the insert fails.
// Receivers may therefore hear of a lesson that has no row.
void tst_DataStoreSnapshot::newLessonIsAnnouncedEvenWhenItsInsertFails()
{
    const auto db = m_store->transactionBegin();
    {
        LogRecorder log;
        // With 0 as the school id the insert is refused. The same 0 is the first id in the
        // recorded signal.
        QVERIFY(!m_store->setSnapLesson(0, kCourse, lessonFragment(1, 200, 200, 200), db));
        QVERIFY(log.text().contains("table:SnapshotClass"));
    }
    QCOMPARE(m_signals, QStringList{"Scene 0 0 10 20 true"});
    // The failed statement must reach the core as one report. The count starts from zero because
    // init cleared the earlier ones.
    QCOMPARE(m_core->diagnosticReports().size(), 1);
    QVERIFY(m_store->transactionRollback(db));
    QCOMPARE(count("SnapshotClass"), 0);
}

// Tells apart what a rollback undoes and what it can't. Rows return, the deleted details among
// them, but the signal has been sent and the caches have been changed by then.
void tst_DataStoreSnapshot::rollbackBringsTheDetailsBackButNotTheAnnouncement()
{
    QVERIFY(run(DataStore::getDatabase(), kKnownLesson));
    QVERIFY(run(DataStore::getDatabase(), kKnownDetails));
    fillLessonCaches();

    const auto db = m_store->transactionBegin();
    // Flag 4 writes the role of a known lesson, which deletes its details within the transaction.
    QVERIFY(m_store->setSnapLesson(kSchool, kCourse, lessonFragment(4, 200, 200, 200), db));
    ClassFragment added = lessonFragment(1, 200, 200, 200);
    // A second lesson without a row, so its details set off the signal at once. The rollback then
    // takes its row away, and the signal for 21 stays in the list.
    added.ClassID = 21;
    QVERIFY(m_store->setSnapLesson(kSchool, kCourse, added, db));
    // Read while the transaction is open, so the deletion already shows and the later count of 1
    // can only come from the rollback.
    QCOMPARE(count("RedidOrfo"), 0);
    // Another thread reads the details again while the fragment is open.
    DataStoreTestAccess::lessonInfoCache(*m_store).insert(kLesson,
                                                          QSharedPointer<OrvEngine::LessonInfo>::create());
    QVERIFY(m_store->transactionRollback(db));

    QCOMPARE(count("RedidOrfo"), 1);
    QCOMPARE(row(kLessonColumns), QStringLiteral("1,10,100,1,1,1,5000,100,100,1,0,0"));
    QCOMPARE(count("SnapshotClass"), 1);
    QCOMPARE(m_signals, QStringList{"Scene 0 1 10 21 true"});
    // The drops are made once more when the fragment ends.
    QCOMPARE(droppedLessonCaches(), QStringList({"SnapshotLesson", "LessonInfo"}));
}

// Writes two courses, a lesson and the snapshot time in one transaction. The lesson's signal comes
// first although the course was written before it, and the course signals follow at the commit in
// the order of writing.
void tst_DataStoreSnapshot::fragmentSignalsFollowTheCommitInReportOrder()
{
    const auto db = m_store->transactionBegin();
    QVERIFY(m_store->setSnapCourse(courseFragment(3 | 1 << 14, 200, 200), db));
    QVERIFY(m_store->setSnapLesson(kSchool, kCourse, lessonFragment(1, 200, 200, 200), db));
    // Course 11 carries only a standing, so it adds one signal where course 10, with both groups,
    // adds two.
    CourseFragment other = courseFragment(2, 200, 200);
    other.CourseID = 11;
    QVERIFY(m_store->setSnapCourse(other, db));
    QVERIFY(m_store->setSnapTime(quint64(1700000000) << 24, db));
    QCOMPARE(m_signals, QStringList{"Scene 0 1 10 20 true"});

    // The fragment's own reads see its rows; nothing of them reaches a cache before the commit.
    const QSharedPointer<SnapshotCourse> course = m_store->getSnapshotCourse(kCourse, db);
    // Given the transaction's connection, the read finds the uncommitted row with its master mark.
    QVERIFY(course && course->isMaster);
    QVERIFY(m_store->getSnapshotLesson(kLesson, db));
    QVERIFY(!DataStoreTestAccess::snapshotCourseCache(*m_store).contains(kCourse));
    QVERIFY(!DataStoreTestAccess::snapshotLessonCache(*m_store).contains(kLesson));

    QVERIFY(m_store->transactionCommit(db, true));
    QCOMPARE(m_signals, QStringList({"Scene 0 1 10 20 true", "SnapshotCourseChanged 1 10",
                                     "CourseInfoChanged 1 10", "SnapshotCourseChanged 1 11"}));
    QCOMPARE(m_store->getSnapTime(), quint64(1700000000) << 24);
    // Committed rows are cached by the next read.
    QVERIFY(m_store->getSnapshotCourse(kCourse, DataStore::getDatabase()));
    QVERIFY(DataStoreTestAccess::snapshotCourseCache(*m_store).contains(kCourse));
}

// Commits a snapshot time of 7, then overwrites it with 9 in a transaction that is rolled back,
// along with a course and a lesson. Reading must then find the 7 and neither of the two.
void tst_DataStoreSnapshot::rolledBackFragmentLeavesNothingBehind()
{
    QVERIFY(m_store->setSnapTime(7, DataStore::getDatabase()));
    const auto db = m_store->transactionBegin();
    QVERIFY(m_store->setSnapCourse(courseFragment(3, 200, 200), db));
    // Flag 2 carries only a recording, for which no new lesson is announced. With details the
    // signal would go out at once and the list below wouldn't be empty.
    QVERIFY(m_store->setSnapLesson(kSchool, kCourse, lessonFragment(2, 200, 200, 200), db));
    QVERIFY(m_store->setSnapTime(9, db));
    // These two reads see the uncommitted rows. Had they put them in a cache, the reads after the
    // rollback would still find them.
    QVERIFY(m_store->getSnapshotCourse(kCourse, db));
    QVERIFY(m_store->getSnapshotLesson(kLesson, db));
    QVERIFY(m_store->transactionRollback(db));

    QCOMPARE(m_signals, QStringList());
    QCOMPARE(m_store->getSnapTime(), quint64(7));
    QVERIFY(!m_store->getSnapshotCourse(kCourse, DataStore::getDatabase()));
    QVERIFY(!m_store->getSnapshotLesson(kLesson, DataStore::getDatabase()));
}

// Sends one writer a mix of new and known rows with different groups, and several rows twice. It
// checks that values bound for one row don't leak into another and that the writer knows the rows
// it has just written.
void tst_DataStoreSnapshot::oneWriterWritesEveryRowOfAFragment()
{
    // Role and progress follow from the id, so neighbouring rows differ: 21 gets role 1 and
    // progress 0, while 23 gets role 3 and progress 2. A value left over from the row before would
    // be visible.
    const auto lesson = [](quint64 id, quint16 flags, quint64 tag) {
        ClassFragment fragment = lessonFragment(flags, tag, tag, tag);
        fragment.ClassID = id;
        fragment.Identity = quint8(id % 4);
        fragment.PrelectResult = quint8(id % 3);
        return fragment;
    };
    QVERIFY(run(DataStore::getDatabase(), kKnownLesson));
    LogRecorder log;
    const auto db = m_store->transactionBegin();
    {
        // The rows share statements by the groups they carry; each is bound whole, so nothing of
        // a row before reaches the next.
        DataStore::SnapshotWriter writer(*m_store, db);
        QVERIFY(writer.setSnapCourse(courseFragment(1, 200, 200)));
        QVERIFY(writer.setSnapLesson(kSchool, kCourse, lesson(21, 1 | 4, 200)));
        QVERIFY(writer.setSnapLesson(kSchool, kCourse, lesson(22, 2, 201)));
        QVERIFY(writer.setSnapLesson(kSchool, kCourse, lesson(23, 1 | 4 | 1 << 15, 202)));
        QVERIFY(writer.setSnapLesson(kSchool, kCourse, lesson(20, 1, 203)));
        // Written before in this fragment, so known now: the later groups update the row.
        QVERIFY(writer.setSnapLesson(kSchool, kCourse, lesson(22, 4, 204)));
        QVERIFY(writer.setSnapLesson(kSchool, kCourse, lesson(21, 2, 205)));
        // The stored details of lesson 23 have the tag 202, which this same writer wrote, so 150
        // is stale and must change nothing.
        QVERIFY(writer.setSnapLesson(kSchool, kCourse, lesson(23, 1, 150)));
        // Brings the standing of a course whose details were written first. The row must hold both
        // groups in the end, with the tags 200 and 210.
        CourseFragment again = courseFragment(2 | 1 << 14, 210, 210);
        QVERIFY(writer.setSnapCourse(again));
    }
    QVERIFY(m_store->transactionCommit(db, true));

    QCOMPARE(row(kCourseColumns), QStringLiteral("200,3,1,0,210,2,1,0,null"));
    const char* const columns = "select ClassID,InfoTimeTag,Type,PrelectResult,StartTime,VodTimeTag,"
                                "IdentityTimeTag,Identity,Released,IdentityConfirmed from SnapshotClass";
    QStringList stored;
    OrvSqlQuery rows(DataStore::getDatabase());
    QVERIFY(rows.exec(QStringLiteral("%1 order by ClassID").arg(QLatin1String(columns))));
    for (; rows.hasRow(); rows.getNextRow()) {
        QStringList values;
        // A null would read as 0 through uint64Value, so it is asked for first. The difference
        // shows whether a group was ever written.
        for (int i = 0; i < rows.columnCount(); ++i)
            values << (rows.isNull(i) ? QStringLiteral("null") : QString::number(rows.uint64Value(i)));
        stored << values.join(',');
    }
    // Lesson 21 has its details and role from tag 200 and its recording from 205. Lesson 22 never
    // got details, so those four columns are null beside the recording at 201 and the role at 204.
    QCOMPARE(stored,
             QStringList({"20,203,4,2,4000000000,100,100,1,0,0", "21,200,4,0,4000000000,205,200,1,0,1",
                          "22,null,null,null,null,201,204,2,0,1", "23,202,4,2,4000000000,null,202,3,1,1"}));
    // Lesson 22 is missing here because it began with a recording only, and by the time its role
    // came it was a known lesson. The course was written twice and is announced twice, the second
    // time for its standing alone.
    QCOMPARE(m_signals,
             QStringList({"Scene 0 1 10 21 true", "Scene 0 1 10 23 true", "SnapshotCourseChanged 1 10",
                          "CourseInfoChanged 1 10", "SnapshotCourseChanged 1 10"}));
    // What the writer found of each lesson before it wrote, in the order written: new lessons go
    // in without a read, and a stored one among them is still told apart.
    const QRegularExpression lookup(QStringLiteral("^[01] \\("));
    // An entry holds the number of rows found, their ids in brackets and the lesson asked for.
    // Lesson 22 gives "0 () 22" at first and "1 (22) 22" when it comes again.
    QCOMPARE(log.lines().filter(lookup), QStringList({"0 () 21", "0 () 22", "0 () 23", "1 (20) 20",
                                                      "1 (22) 22", "1 (21) 21", "1 (23) 23"}));
}

// Covers the value, the log text and the failure. The table keeps a single row that is updated, so
// the count must still be 1 after a write.
void tst_DataStoreSnapshot::snapTimeRoundTrips()
{
    // The seconds sit above the low 24 bits and the milliseconds in them: 1700000000 and 250 give
    // 22:13:20.250 on 14 November 2023 in UTC.
    const quint64 tag = (quint64(1700000000) << 24) | 250;
    {
        LogRecorder log;
        QVERIFY(m_store->setSnapTime(tag, DataStore::getDatabase()));
        QVERIFY(log.text().contains("save course timetag \"2023-11-14 22:13:20.250\""));
    }
    QCOMPARE(m_store->getSnapTime(), tag);
    QCOMPARE(count("CourseSnaptime"), 1);

    // Without the table the update has to fail. The call must return false and log the statement.
    QVERIFY(run(DataStore::getDatabase(), "drop table CourseSnaptime"));
    LogRecorder log;
    QVERIFY(!m_store->setSnapTime(tag, DataStore::getDatabase()));
    QVERIFY(log.text().contains("UPDATE CourseSnaptime SET LastSnap=:snapTime;"));
}

// School 2 has a snapshot row and a cached record but no row in SchoolInfo, so the cache has to be
// emptied as a whole and not by the ids found in that table.
void tst_DataStoreSnapshot::removeAllSchoolInfoEmptiesBothTablesAndTheCache()
{
    const auto db = DataStore::getDatabase();
    QVERIFY(run(db, "insert into SnapshotSchool(SID,TimeTag) values(1,5),(2,5)"));
    QVERIFY(run(db, "insert into SchoolInfo(SID,TimeTag,Status,Type) values(1,5,1,1)"));
    DataStoreTestAccess::schoolInfoCache(*m_store).insert(1, QSharedPointer<OrvEngine::SchoolInfo>::create());
    DataStoreTestAccess::schoolInfoCache(*m_store).insert(2, QSharedPointer<OrvEngine::SchoolInfo>::create());
    // Stands for the moment at which a slow read began. The clear moves the cache on, so a record
    // offered later with this older number must be refused.
    const quint64 generation = DataStoreTestAccess::schoolInfoCache(*m_store).generation();

    QVERIFY(m_store->removeAllSchoolInfo());
    QCOMPARE(count("SnapshotSchool"), 0);
    QCOMPARE(count("SchoolInfo"), 0);
    QVERIFY(!DataStoreTestAccess::schoolInfoCache(*m_store).contains(1));
    QVERIFY(!DataStoreTestAccess::schoolInfoCache(*m_store).contains(2));
    // A read that started before the clear does not fill the cache again.
    DataStoreTestAccess::schoolInfoCache(*m_store).keep(1, QSharedPointer<OrvEngine::SchoolInfo>::create(),
                                                        generation);
    QVERIFY(!DataStoreTestAccess::schoolInfoCache(*m_store).contains(1));
    QCOMPARE(m_signals, QStringList());
}

// The snapshot rows are deleted first. When that fails the call stops, and neither the school rows
// nor the cached records may be touched.
void tst_DataStoreSnapshot::failedSchoolRemovalLeavesTheRestAlone()
{
    const auto db = DataStore::getDatabase();
    QVERIFY(run(db, "insert into SchoolInfo(SID,TimeTag,Status,Type) values(1,5,1,1)"));
    // The missing table is what makes the first of the two deletions fail.
    QVERIFY(run(db, "drop table SnapshotSchool"));
    DataStoreTestAccess::schoolInfoCache(*m_store).insert(1, QSharedPointer<OrvEngine::SchoolInfo>::create());

    LogRecorder log;
    QVERIFY(!m_store->removeAllSchoolInfo());
    QVERIFY(log.text().contains("DELETE FROM SnapshotSchool;"));
    QCOMPARE(count("SchoolInfo"), 1);
    QVERIFY(DataStoreTestAccess::schoolInfoCache(*m_store).contains(1));
}

// A new time tag for a school means that its cached record may be out of date, so the record must
// be dropped along with the write.
void tst_DataStoreSnapshot::snapSchoolDropsTheCachedSchool()
{
    DataStoreTestAccess::schoolInfoCache(*m_store).insert(3, QSharedPointer<OrvEngine::SchoolInfo>::create());
    QVERIFY(m_store->setSnapSchool(3, 77, DataStore::getDatabase()));
    QCOMPARE(row("select SID,TimeTag from SnapshotSchool"), QStringLiteral("3,77"));
    QVERIFY(!DataStoreTestAccess::schoolInfoCache(*m_store).contains(3));
}

// Unlike a fragment, which updates groups, addSnapshotCourse replaces the row. Nothing of the old
// tag 5 may be left, and the signal waits for the commit.
void tst_DataStoreSnapshot::snapshotCourseRowIsReplacedWhole()
{
    QVERIFY(run(DataStore::getDatabase(), "insert into SnapshotCourse(SID,CourseID,InfoTimeTag,Expired) "
                                          "values(1,10,5,1)"));
    auto course = QSharedPointer<SnapshotCourse>::create();
    course->infoTimeTag = 300;
    course->type = 3;
    course->status = 1;
    course->courseName = QStringLiteral("Physics");
    course->identityTimeTag = 301;
    course->autoPayIdentity = 2;
    course->released = true;
    course->isMaster = true;
    // This field isn't written: the expected row has 0 for Expired, both in spite of this and in
    // spite of the 1 in the row before.
    course->expired = true;

    const auto db = m_store->transactionBegin();
    QVERIFY(m_store->addSnapshotCourse(kSchool, kCourse, course, db));
    QCOMPARE(m_signals, QStringList());
    QVERIFY(m_store->transactionCommit(db, true));
    QCOMPARE(m_signals, QStringList{"CourseAdded 1 10"});
    QCOMPARE(row(kCourseColumns), QStringLiteral("300,3,1,0,301,2,1,1,Physics"));
}

// A trigger makes the insert fail while the table itself is intact. The call gets the plain
// connection with no transaction around it, so a signal sent in spite of the failure would appear
// at once.
void tst_DataStoreSnapshot::refusedSnapshotCourseIsNotAnnounced()
{
    QVERIFY(run(DataStore::getDatabase(), "create trigger refuse before insert on SnapshotCourse begin "
                                          "select raise(abort, 'refused'); end"));
    auto course = QSharedPointer<SnapshotCourse>::create();
    course->infoTimeTag = 300;
    QVERIFY(!m_store->addSnapshotCourse(kSchool, kCourse, course, DataStore::getDatabase()));
    QCOMPARE(m_signals, QStringList());
    QCOMPARE(row("select count(*) from SnapshotCourse"), QStringLiteral("0"));
}

void tst_DataStoreSnapshot::snapshotLessonReportsItsEnd_data()
{
    // The progress in the stored row: 1 is scheduled, 2 under way, and 3, 4 and 5 count as ended.
    QTest::addColumn<QVariant>("storedPrelect"); // invalid: no row
    QTest::addColumn<int>("writtenPrelect");
    // Whether the test changes the very object that the cache holds, or hands over a separate one.
    QTest::addColumn<bool>("sameObject");
    QTest::addColumn<bool>("ended");

    QTest::newRow("scheduled to ended") << QVariant(1) << 3 << false << true;
    QTest::newRow("under way to ended") << QVariant(2) << 5 << false << true;
    // A change from one ended state to another isn't a new end, so no signal is due.
    QTest::newRow("ended to ended") << QVariant(3) << 4 << false << false;
    QTest::newRow("scheduled to under way") << QVariant(1) << 2 << false << false;
    QTest::newRow("no stored row") << QVariant() << 3 << false << false;
    // The earlier state is taken from the cached record, which already says 3 by the time of the
    // write. With no change to be seen no signal goes out, so callers should pass a new object if
    // the end is to be reported.
    QTest::newRow("cached record changed in place") << QVariant(1) << 3 << true << false;
}

// The end is a step from a known state that isn't ended to one that is. The row is written and the
// cached record dropped in each case, whether or not the signal is sent.
void tst_DataStoreSnapshot::snapshotLessonReportsItsEnd()
{
    QFETCH(QVariant, storedPrelect);
    QFETCH(int, writtenPrelect);
    QFETCH(bool, sameObject);
    QFETCH(bool, ended);

    QSharedPointer<SnapshotLesson> lesson = QSharedPointer<SnapshotLesson>::create();
    if (storedPrelect.isValid()) {
        QVERIFY(run(DataStore::getDatabase(), kKnownLesson));
        QVERIFY(run(DataStore::getDatabase(),
                    QStringLiteral("update SnapshotClass set PrelectResult=%1").arg(storedPrelect.toInt())));
        // This read puts the record in the cache and returns that same object, so the assignments
        // below also change what the store compares with.
        if (sameObject)
            lesson = m_store->getSnapshotLesson(kLesson, DataStore::getDatabase());
    }
    lesson->lessonId = kLesson;
    lesson->startTime = 5000;
    lesson->status = 1;
    lesson->prelectResult = quint8(writtenPrelect);

    QVERIFY(m_store->addSnapshotLesson(kSchool, kCourse, kLesson, lesson, DataStore::getDatabase()));
    QCOMPARE(m_signals, ended ? QStringList{"LessonEnd 1 10 20"} : QStringList());
    QCOMPARE(row("select PrelectResult from SnapshotClass where ClassID=20"),
             QString::number(writtenPrelect));
    QVERIFY(!DataStoreTestAccess::snapshotLessonCache(*m_store).contains(kLesson));
}

// A start time of 0 earns a warning but doesn't stop the write. The other fields are filled so
// that the whole row can be checked, with the 0 in the StartTime column.
void tst_DataStoreSnapshot::lessonWithoutStartTimeIsWrittenWithAWarning()
{
    auto lesson = QSharedPointer<SnapshotLesson>::create();
    lesson->lessonId = kLesson;
    lesson->status = 1;
    lesson->infoTimeTag = 5;
    lesson->type = 2;
    lesson->prelectResult = 1;
    lesson->vodTimeTag = 6;
    lesson->identityTimeTag = 7;
    lesson->identity = 3;
    lesson->released = true;
    lesson->identifyConfirmed = 1;
    LogRecorder log;
    QVERIFY(m_store->addSnapshotLesson(kSchool, kCourse, kLesson, lesson, DataStore::getDatabase()));
    QVERIFY(log.text().contains("wrong snapshot saved 20 1"));
    QCOMPARE(row(kLessonColumns), QStringLiteral("1,10,5,2,1,1,0,6,7,3,1,1"));
}

// The counterpart of addSnapshotLesson for a caller that has changed the cached record itself. The
// row is written, but the record stays in the cache as the same object and nothing is sent.
void tst_DataStoreSnapshot::lessonWrittenWithoutSignalLeavesTheCache()
{
    QVERIFY(run(DataStore::getDatabase(), kKnownLesson));
    const QSharedPointer<SnapshotLesson> cached =
        m_store->getSnapshotLesson(kLesson, DataStore::getDatabase());
    QVERIFY(cached);
    cached->prelectResult = 3;

    QVERIFY(
        m_store->addSnapshotLessonNotSendSignal(kSchool, kCourse, kLesson, cached, DataStore::getDatabase()));
    QCOMPARE(row("select PrelectResult from SnapshotClass where ClassID=20"), QStringLiteral("3"));
    QCOMPARE(DataStoreTestAccess::snapshotLessonCache(*m_store).value(kLesson), cached);
    QCOMPARE(m_signals, QStringList());
}

// The first value of the result says whether the write worked, the second whether the lesson
// already had a row. Both ways confirm the role and drop the cached record, and neither sends a
// signal.
void tst_DataStoreSnapshot::roleIsInsertedOrUpdated()
{
    auto me = QSharedPointer<LessonListener>::create();
    me->uid = 5;
    me->role = LessonRole::Assistant;
    me->released = true;
    me->identityTimeTag = 400;

    // The record is put in the cache so that its absence after the call means something. The same
    // is done again before the update.
    DataStoreTestAccess::snapshotLessonCache(*m_store).insert(kLesson,
                                                              QSharedPointer<SnapshotLesson>::create());
    QCOMPARE(m_store->upsertRoleToSnapLesson(kSchool, kCourse, kLesson, me, DataStore::getDatabase()),
             std::make_tuple(true, false));
    QCOMPARE(row(kLessonColumns), QStringLiteral("1,10,null,null,null,null,null,null,400,4,1,1"));
    QVERIFY(!DataStoreTestAccess::snapshotLessonCache(*m_store).contains(kLesson));

    // A known row keeps its other columns.
    QVERIFY(run(DataStore::getDatabase(), "delete from SnapshotClass"));
    QVERIFY(run(DataStore::getDatabase(), kKnownLesson));
    // The role changes from 4 to 3 and the released mark from 1 to 0, so the update must write
    // both. The details and the recording of the known row keep their values.
    me->role = LessonRole::Teacher;
    me->released = false;
    DataStoreTestAccess::snapshotLessonCache(*m_store).insert(kLesson,
                                                              QSharedPointer<SnapshotLesson>::create());
    QCOMPARE(m_store->upsertRoleToSnapLesson(kSchool, kCourse, kLesson, me, DataStore::getDatabase()),
             std::make_tuple(true, true));
    QCOMPARE(row(kLessonColumns), QStringLiteral("1,10,100,1,1,1,5000,100,400,3,0,1"));
    QVERIFY(!DataStoreTestAccess::snapshotLessonCache(*m_store).contains(kLesson));
    QCOMPARE(m_signals, QStringList());
}

// A user who is no longer master loses the lessons held only through that position. Of the six
// rows, 31 has no role and 32 a released one, so both go. Lesson 33 has a role still in force, 34
// has the status 255, and 35 and 36 belong to another course and another school.
void tst_DataStoreSnapshot::cancelledMasterLosesTheLessonsItHadAsMaster()
{
    const auto committed = DataStore::getDatabase();
    QVERIFY(run(committed, kKnownCourse));
    QVERIFY(run(
        committed,
        "insert into SnapshotClass(SID,CourseID,ClassID,Status,Identity,Released) values"
        "(1,10,31,1,0,0),(1,10,32,1,3,1),(1,10,33,1,3,0),(1,10,34,255,0,0),(1,11,35,1,0,0),(2,10,36,1,0,0)"));
    DataStoreTestAccess::snapshotLessonCache(*m_store).insert(31, QSharedPointer<SnapshotLesson>::create());

    const auto db = m_store->transactionBegin();
    // Flag 2 without bit 14 stores that the user isn't the master. It has to come before
    // cancelCourseMaster, which goes by the stored standing.
    QVERIFY(m_store->setSnapCourse(courseFragment(2, 100, 200), db));
    QVERIFY(m_store->cancelCourseMaster(kSchool, kCourse, db));
    // The removals are announced like course changes, after the commit, so that a rollback would
    // leave nothing announced.
    QCOMPARE(m_signals, QStringList());
    QVERIFY(m_store->transactionCommit(db, true));

    QCOMPARE(m_signals,
             QStringList({"SnapshotCourseChanged 1 10", "RemoveLesson 1 10 31", "RemoveLesson 1 10 32"}));
    QCOMPARE(row("select group_concat(ClassID) from (select ClassID from SnapshotClass order by ClassID)"),
             QStringLiteral("33,34,35,36"));
    // The removed lesson's record is gone with its row: its day went out with the removal.
    QVERIFY(!DataStoreTestAccess::snapshotLessonCache(*m_store).contains(31));

    // A course without such lessons has nothing to lose.
    QVERIFY(m_store->cancelCourseMaster(kSchool, 99, DataStore::getDatabase()));
}

// SQLite integers are signed, so ids from 2^63 upwards are stored as negative numbers. Both the
// search for the lessons and their deletion have to use the same conversion, or no row would
// match.
void tst_DataStoreSnapshot::cancelledMasterOfIdsAboveTwoToThe63LosesItsLessons()
{
    const quint64 school = 0x8000000000000005ull;
    const quint64 course = 0xF00000000000000Aull;
    const auto db = DataStore::getDatabase();
    QVERIFY(insertRow(db, "SnapshotCourse",
                      {{"SID", id(school)}, {"CourseID", id(course)}, {"Status", 1}, {"IsMaster", 0}}));
    // The first lesson has no role and must go. The second has role 3, not released, and must
    // stay.
    for (const quint64 lesson : {quint64(0xFFFFFFFFFFFFFFF1ull), quint64(0xFFFFFFFFFFFFFFF2ull)}) {
        QVERIFY(insertRow(db, "SnapshotClass",
                          {{"SID", id(school)},
                           {"CourseID", id(course)},
                           {"ClassID", id(lesson)},
                           {"Status", 1},
                           {"Identity", lesson == 0xFFFFFFFFFFFFFFF1ull ? 0 : 3},
                           {"Released", 0}}));
    }

    QVERIFY(m_store->cancelCourseMaster(school, course, db));
    // The id 0xFFFFFFFFFFFFFFF2 is 14 below 2^64, so the remaining row reads -14.
    QCOMPARE(row("select group_concat(ClassID) from SnapshotClass"),
             QString::number(qint64(0xFFFFFFFFFFFFFFF2ull)));
}

// The standing at tag 50 is older than the stored 100, so it isn't written and the user stays
// master. cancelCourseMaster then finds a master and removes nothing, though the other test shows
// that both these lessons would go otherwise. Both calls still return true, since a stale fragment
// isn't an error.
void tst_DataStoreSnapshot::staleStandingRemovesNoLesson()
{
    const auto committed = DataStore::getDatabase();
    QVERIFY(run(committed, kKnownCourse));
    QVERIFY(run(committed, "insert into SnapshotClass(SID,CourseID,ClassID,Status,Identity,Released) values"
                           "(1,10,31,1,0,0),(1,10,32,1,3,1)"));

    const auto db = m_store->transactionBegin();
    // An older standing that says the user is no longer the master.
    QVERIFY(m_store->setSnapCourse(courseFragment(2, 100, 50), db));
    QVERIFY(m_store->cancelCourseMaster(kSchool, kCourse, db));
    QVERIFY(m_store->transactionCommit(db, true));

    QCOMPARE(m_signals, QStringList());
    QCOMPARE(count("SnapshotClass"), 2);
    QCOMPARE(row("select IsMaster from SnapshotCourse where CourseID=10"), QStringLiteral("1"));
}

QTEST_MAIN(tst_DataStoreSnapshot)
#include "tst_datastore_snapshot.moc"
