/*
 * Tests how a DataStore keeps lesson recordings, member lists, study reports and evaluations, in
 * its SQLite file and in memory. Rows are planted straight into the tables, the store is called,
 * and the outcome is checked from several sides: return value, signals, log, the table itself, the
 * store's cached answer and sometimes a second DataStore that starts without that cache. Many
 * tests read a value through the store before changing it, so that a stale cache entry would show
 * up. Transactions are tried with both endings, because cache, file and signals have to agree
 * after a commit and after a rollback.
 */
#include "DataStore.h"

#include "StoreTestSupport.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace StoreTest;
using OrvEngine::DataStore;
using OrvEngine::LessonEvaluateInfo;
using OrvEngine::LessonListener;
using OrvEngine::LessonListenerMap;
using OrvEngine::LessonRole;
using OrvEngine::LessonStudyReport;
using OrvEngine::LessonVod;

namespace {

const quint64 kSchool = 1;
const quint64 kCourse = 10;
const quint64 kLesson = 20;
// 2^63 + 1 does not fit a signed 64-bit integer: read as one it is -9223372036854775807. SQLite
// integers are signed, so a plain comparison in SQL would put this value below 5. The tests use it
// to require unsigned order and an unchanged round trip.
const quint64 kBig = (quint64(1) << 63) + 1;

// A lesson's snapshot row naming a recording tag; an invalid tag leaves the column NULL.
bool addSnapshotLesson(quint64 schoolId, quint64 courseId, quint64 lessonId, const QVariant& vodTimeTag)
{
    return insertRow(DataStore::getDatabase(), "SnapshotClass",
                     {{"SID", id(schoolId)},
                      {"CourseID", id(courseId)},
                      {"ClassID", id(lessonId)},
                      {"Status", 1},
                      {"VodTimeTag", vodTimeTag}});
}

// The row names tag 0, not NULL, so a test that later reads "0" from VodTimeTag knows the column
// was left alone.
bool addSnapshotLesson(quint64 lessonId)
{
    return addSnapshotLesson(kSchool, kCourse, lessonId, 0);
}

// Writes behind the store's back: no signal, no cache update. Activity 1, "up" and "down" differ
// from what recording() carries, so a test can tell the planted row from one the store wrote.
bool addRecording(quint64 lessonId, quint64 timeTag)
{
    return insertRow(DataStore::getDatabase(), "VodInfo",
                     {{"ClassID", id(lessonId)},
                      {"TimeTag", id(timeTag)},
                      {"Activity", 1},
                      {"Upload", "up"},
                      {"Download", "down"}});
}

MessageProcessor::VOD_s recording(quint64 timeTag)
{
    MessageProcessor::VOD_s vod;
    vod.TimeTag = timeTag;
    vod.Activity = 5;
    // The three escaped bytes are one non-ASCII character in UTF-8. The test compares the result
    // with QString::fromUtf8 of the same bytes, so a conversion through another encoding would
    // fail.
    vod.Upload = "rtmp://up/\xe8\xaf\xbe";
    vod.Download = "https://down/1";
    return vod;
}

bool addMember(quint64 lessonId, quint64 uid, int identity, int released = 0)
{
    return insertRow(
        DataStore::getDatabase(), "LessonListener",
        {{"ClassID", id(lessonId)}, {"UID", id(uid)}, {"Identity", identity}, {"Released", released}});
}

// Builds the map that setListenerList takes, keyed by role. Several members may share a role: two
// students in one list both stay in the map. In the table the roles appear as numbers, Student as
// 1, Teacher as 3 and Assistant as 4.
QSharedPointer<LessonListenerMap> members(std::initializer_list<std::pair<quint64, LessonRole>> list)
{
    auto map = QSharedPointer<LessonListenerMap>::create();
    for (const auto& [uid, role] : list) {
        auto member = QSharedPointer<LessonListener>::create();
        member->uid = uid;
        member->role = role;
        map->insert(role, member);
    }
    return map;
}

// "uid:role:released" per member, sorted.
QString text(const QSharedPointer<LessonListenerMap>& map)
{
    // Keeps a null pointer apart from an empty map, which gives an empty string. Tests that expect
    // "" therefore also prove that the store returned a map.
    if (!map)
        return QStringLiteral("null");
    QStringList texts;
    for (const auto& member : *map)
        texts.append(
            QStringLiteral("%1:%2:%3").arg(member->uid).arg(int(member->role)).arg(member->released ? 1 : 0));
    // Members of one role come in no fixed order.
    texts.sort();
    return texts.join(' ');
}

// The lesson's member rows in the file, "uid:identity:released" by uid.
QString memberRows(quint64 lessonId)
{
    // Queries the table directly, so the answer shows what was written whatever the store has
    // cached. Inside an open transaction it shows the rows not yet committed.
    OrvSQLite::OrvSqlQuery query(DataStore::getDatabase());
    // An SQL error becomes part of the returned text. Returning an empty string instead would let
    // a broken query pass as a lesson without rows.
    if (!query.exec(
            QStringLiteral("select UID,Identity,Released from LessonListener where ClassID=%1 order by UID")
                .arg(lessonId)))
        return QStringLiteral("failed: ") + query.lastError();
    QStringList rows;
    // After exec the query already stands on its first row, so hasRow is tested before the first
    // step. With no rows the loop is skipped and the result is "".
    for (; query.hasRow(); query.getNextRow())
        rows.append(
            QStringLiteral("%1:%2:%3")
                .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString()));
    return rows.join(' ');
}

// Makes the next COMMIT of a transaction that inserts a member fail, as a deferred constraint
// does.
bool failCommitsWithMembers(const DatabasePtr& db)
{
    // Parent stays empty, so the 7 that the trigger puts into Child refers to nothing. As the
    // reference is deferred, the insert itself succeeds and SQLite complains at COMMIT, provided
    // the connection enforces foreign keys. Call this after planting members: a single insert
    // outside a transaction commits by itself and would fail as well.
    return run(db, "create table Parent(id INTEGER PRIMARY KEY)") &&
           run(db, "create table Child(pid INTEGER REFERENCES Parent(id) DEFERRABLE INITIALLY DEFERRED)") &&
           run(db, "create trigger member_orphan after insert on LessonListener begin insert into Child(pid) "
                   "values(7); end");
}

} // namespace

// Qt Test runs each private slot as a test, except init and cleanup, which it runs around every
// test and every data row, and the slots ending in _data, which supply the rows for the test of
// the same name. No row therefore sees what an earlier one stored.
class tst_DataStoreRecordings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordingIsWrittenOnlyWhenNewer_data();
    void recordingIsWrittenOnlyWhenNewer();
    void recordingInATransactionIsAnnouncedAtItsEnd_data();
    void recordingInATransactionIsAnnouncedAtItsEnd();
    void missingRecordingIsAskedForEveryTime();
    void lessonsWithANewerRecordingAreListed_data();
    void lessonsWithANewerRecordingAreListed();
    void recordingListIsWrittenAsItIs();

    void memberListReplacesTheLessonsRows();
    void failedMemberWriteKeepsTheOldRows_data();
    void failedMemberWriteKeepsTheOldRows();
    void memberListJoinsTheCallersTransaction_data();
    void memberListJoinsTheCallersTransaction();
    void membersAreReadByRole();
    void lessonWithoutMembersIsCachedEmpty();
    void failedMemberReadIsNotCached();

    void reportsReplaceAndAnnounce();

private:
    // Declared before the store so that it is destroyed after it: the directory must outlive the
    // store working in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DataStore> m_store;
};

void tst_DataStoreRecordings::init()
{
    // If this check fails, Qt Test does not run the test function, so the tests may use m_store
    // without checking it.
    QVERIFY(openFreshStore(m_dir, m_store));
}

void tst_DataStoreRecordings::cleanup()
{
    // Runs even when a check ended the test early. Destroying the store also drops its signal
    // connections, which matters for the report test: its lambdas hold a reference to a list that
    // is gone once the test returns.
    m_store.reset();
}

// The rule behind the rows: a recording is written if the lesson has none, if the stored tag is 0,
// or if the new tag is greater, compared as unsigned numbers. hasRow and stored describe VodInfo
// beforehand, inSnapshot tells whether SnapshotClass knows the lesson, and written is the expected
// return value.
void tst_DataStoreRecordings::recordingIsWrittenOnlyWhenNewer_data()
{
    QTest::addColumn<bool>("hasRow");
    QTest::addColumn<quint64>("stored");
    QTest::addColumn<bool>("inSnapshot");
    QTest::addColumn<quint64>("tag");
    QTest::addColumn<bool>("written");

    QTest::newRow("no row, tag 0") << false << quint64(0) << true << quint64(0) << true;
    // A stored 0 is no recording: anything replaces it.
    QTest::newRow("stored 0, tag 0") << true << quint64(0) << true << quint64(0) << true;
    // Equal is not newer: 5 over 5 is refused, so receiving the same recording twice causes no
    // second signal.
    QTest::newRow("same tag") << true << quint64(5) << true << quint64(5) << false;
    QTest::newRow("older tag") << true << quint64(5) << true << quint64(4) << false;
    QTest::newRow("newer tag") << true << quint64(5) << true << quint64(6) << true;
    // The recording is stored and announced though there is no snapshot row to update, and the
    // write must not create one.
    QTest::newRow("lesson outside the snapshot") << false << quint64(0) << false << quint64(6) << true;
    // Signed, the new tag would be negative and lose against 5. The next row is the reverse: a
    // signed comparison would let 6 replace the larger stored tag.
    QTest::newRow("newer above 2^63") << true << quint64(5) << true << kBig << true;
    QTest::newRow("stored above 2^63") << true << kBig << true << quint64(6) << false;
}

void tst_DataStoreRecordings::recordingIsWrittenOnlyWhenNewer()
{
    QFETCH(bool, hasRow);
    QFETCH(quint64, stored);
    QFETCH(bool, inSnapshot);
    QFETCH(quint64, tag);
    QFETCH(bool, written);
    if (inSnapshot)
        QVERIFY(addSnapshotLesson(kLesson));
    if (hasRow)
        QVERIFY(addRecording(kLesson, stored));
    // Fills the cache before the write, so that a write has to replace a cached entry. Without a
    // VodInfo row this is null.
    const QSharedPointer<LessonVod> before = m_store->getLessonVod(kLesson);
    QSignalSpy changed(m_store.get(), &DataStore::signalLessonVodChanged);

    // No transaction is open here, so the signal is expected by the time the call returns.
    QCOMPARE(m_store->setLessonVod(kSchool, kCourse, kLesson, recording(tag), DataStore::getDatabase()),
             written);

    QCOMPARE(changed.count(), written ? 1 : 0);
    if (written)
        QCOMPARE(changed.first(), (QVariantList{kSchool, kCourse, kLesson}));
    const QSharedPointer<LessonVod> vod = m_store->getLessonVod(kLesson);
    QVERIFY(vod);
    QCOMPARE(vod->timeTag, written ? tag : stored);
    if (written) {
        QCOMPARE(vod->activity, quint8(5));
        QCOMPARE(vod->upload, QString::fromUtf8("rtmp://up/\xe8\xaf\xbe"));
        QCOMPARE(vod->download, QStringLiteral("https://down/1"));
    } else {
        // Compares pointers, not contents: a refused write must leave the cached object itself in
        // place.
        QCOMPARE(vod.data(), before.data());
    }
    // The snapshot's tag moves together with the recording. SQLite hands it back signed, hence the
    // cast below: for kBig the text is "-9223372036854775807". A refused write leaves the 0 that
    // addSnapshotLesson planted.
    const QString snapshotTag = row(QStringLiteral("select VodTimeTag from SnapshotClass where ClassID=20"));
    QCOMPARE(snapshotTag,
             !inSnapshot ? QStringLiteral("no row") : QString::number(qint64(written ? tag : 0)));
    // What the file holds, read past this store's caches.
    const DataStore fresh;
    QCOMPARE(fresh.getLessonVod(kLesson)->timeTag, vod->timeTag);
}

void tst_DataStoreRecordings::recordingInATransactionIsAnnouncedAtItsEnd_data()
{
    QTest::addColumn<bool>("commit");
    QTest::newRow("committed") << true;
    QTest::newRow("rolled back") << false;
}

void tst_DataStoreRecordings::recordingInATransactionIsAnnouncedAtItsEnd()
{
    QFETCH(bool, commit);
    QVERIFY(addSnapshotLesson(kLesson));
    QVERIFY(addRecording(kLesson, 5));
    // Puts tag 5 into the cache. After a rollback the store must answer 5 again, so the 6 set
    // inside the transaction may not linger there.
    QCOMPARE(m_store->getLessonVod(kLesson)->timeTag, quint64(5));
    QSignalSpy changed(m_store.get(), &DataStore::signalLessonVodChanged);
    {
        DataStore::Transaction transaction(*m_store);
        QVERIFY(m_store->setLessonVod(kSchool, kCourse, kLesson, recording(6), transaction.db()));
        // The write has succeeded, but a listener told now could act on a recording that a
        // rollback then takes away. The signal waits for the end of the transaction and is dropped
        // if that is a rollback.
        QCOMPARE(changed.count(), 0);
        QVERIFY(commit ? transaction.commit() : transaction.rollback());
    }
    QCOMPARE(changed.count(), commit ? 1 : 0);
    QCOMPARE(m_store->getLessonVod(kLesson)->timeTag, quint64(commit ? 6 : 5));
    QCOMPARE(row("select VodTimeTag from SnapshotClass where ClassID=20"), commit ? "6" : "0");
}

void tst_DataStoreRecordings::missingRecordingIsAskedForEveryTime()
{
    // A null answer is not remembered: the row planted next is found by the following call, though
    // nothing told the store about it. Member lists behave differently, as
    // lessonWithoutMembersIsCachedEmpty shows.
    QVERIFY(!m_store->getLessonVod(kLesson));
    QVERIFY(addRecording(kLesson, 7));
    const QSharedPointer<LessonVod> vod = m_store->getLessonVod(kLesson);
    QVERIFY(vod);
    QCOMPARE(vod->timeTag, quint64(7));
    QCOMPARE(vod->upload, QStringLiteral("up"));
    QVERIFY(vod->playbackValid());
    // Found once, answered from the cache until a change names it.
    QVERIFY(run(DataStore::getDatabase(), "delete from VodInfo"));
    // The table is empty by now, so getting the same object back proves that no query was needed.
    QCOMPARE(m_store->getLessonVod(kLesson).data(), vod.data());
}

// A lesson is listed when its snapshot row names a tag greater, as unsigned, than that of its
// stored recording. Both must exist: a NULL tag or a missing VodInfo row keeps the lesson out.
void tst_DataStoreRecordings::lessonsWithANewerRecordingAreListed_data()
{
    // The tag the lesson's snapshot row names (invalid: NULL), its stored recording's, if any.
    QTest::addColumn<QVariant>("rowTag");
    QTest::addColumn<bool>("hasRecording");
    QTest::addColumn<quint64>("stored");
    QTest::addColumn<bool>("listed");

    QTest::newRow("newer than stored") << id(6) << true << quint64(5) << true;
    QTest::newRow("as old as stored") << id(5) << true << quint64(5) << false;
    QTest::newRow("older than stored") << id(4) << true << quint64(5) << false;
    // Not listed, although setLessonVod would accept tag 6 here: the list is about replacing a
    // stored recording, not about fetching a first one.
    QTest::newRow("no stored recording") << id(6) << false << quint64(0) << false;
    QTest::newRow("no tag in the row") << QVariant() << true << quint64(5) << false;
    QTest::newRow("newer than a stored 0") << id(6) << true << quint64(0) << true;
    QTest::newRow("newer above 2^63") << id(kBig) << true << quint64(5) << true;
    QTest::newRow("stored above 2^63") << id(6) << true << kBig << false;
    // 2^63 + 2 against 2^63 + 1: both are negative when read as signed, so looking at the sign
    // alone cannot decide. As doubles the two would be equal, so the comparison has to stay in
    // integers.
    QTest::newRow("both above 2^63, newer") << id(kBig + 1) << true << kBig << true;
    QTest::newRow("both above 2^63, older") << id(kBig) << true << kBig + 1 << false;
}

void tst_DataStoreRecordings::lessonsWithANewerRecordingAreListed()
{
    QFETCH(QVariant, rowTag);
    QFETCH(bool, hasRecording);
    QFETCH(quint64, stored);
    QFETCH(bool, listed);
    QVERIFY(addSnapshotLesson(kSchool, kCourse, kLesson, rowTag));
    if (hasRecording)
        QVERIFY(addRecording(kLesson, stored));
    // Of another school and course, always listed; its neighbour has no stored recording.
    QVERIFY(addSnapshotLesson(2, 30, 31, id(3)));
    QVERIFY(addRecording(31, 2));
    QVERIFY(addSnapshotLesson(2, 30, 32, id(3)));

    // School, then course, then the lessons. When the tested lesson is not listed its school has
    // no key at all, so an empty entry left in the result would fail the comparison.
    QMap<quint64, QMap<quint64, QVector<quint64>>> expected;
    expected[2][30] = {31};
    if (listed)
        expected[kSchool][kCourse] = {kLesson};
    QCOMPARE(m_store->getOutdatedVodClasses(), expected);
}

void tst_DataStoreRecordings::recordingListIsWrittenAsItIs()
{
    QVERIFY(addSnapshotLesson(kLesson));
    QVERIFY(addRecording(kLesson, 9));
    // Caches tag 9, so the later answer of 3 shows that the list replaced the cached entry as well
    // as the row.
    QCOMPARE(m_store->getLessonVod(kLesson)->timeTag, quint64(9));
    QSignalSpy changed(m_store.get(), &DataStore::signalLessonVodChanged);

    // An empty list counts as success.
    QVERIFY(m_store->setVodList({}));
    auto older = QSharedPointer<LessonVod>::create();
    older->timeTag = 3;
    older->download = QStringLiteral("d3");
    auto other = QSharedPointer<LessonVod>::create();
    other->timeTag = kBig;
    other->activity = 2;
    QVERIFY(m_store->setVodList({{kLesson, older}, {kLesson + 1, other}}));

    // No time tag is compared, nothing is announced, the snapshot's tag stays.
    QCOMPARE(m_store->getLessonVod(kLesson)->timeTag, quint64(3));
    QCOMPARE(m_store->getLessonVod(kLesson)->download, QStringLiteral("d3"));
    QCOMPARE(m_store->getLessonVod(kLesson + 1)->timeTag, kBig);
    QCOMPARE(m_store->getLessonVod(kLesson + 1)->activity, quint8(2));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(row("select VodTimeTag from SnapshotClass where ClassID=20"), "0");

    // The trigger aborts each insert into VodInfo from here on, so it has to come after the writes
    // that should succeed. Its message is then looked for in the log, which shows that the
    // database error is reported along with the false result.
    QVERIFY(
        run(DataStore::getDatabase(),
            "create trigger refuse_vod before insert on VodInfo begin select raise(abort, 'refused'); end"));
    LogRecorder log;
    QVERIFY(!m_store->setVodList({{kLesson, other}}));
    QVERIFY(log.warned("refused"));
}

void tst_DataStoreRecordings::memberListReplacesTheLessonsRows()
{
    // Of these four only uid 2 is in the new list. The others must disappear, while the
    // neighbouring lesson, which also has a uid 1, keeps its row.
    for (quint64 uid : {1, 2, 3, 4})
        QVERIFY(addMember(kLesson, uid, 1));
    QVERIFY(addMember(kLesson + 1, 1, 3));
    QCOMPARE(text(m_store->getLessonListeners(kLesson)), "1:1:0 2:1:0 3:1:0 4:1:0");
    QStringList announced;
    recordCourseAndLessonSignals(m_store.get(), this, &announced);
    QSignalSpy lessonsChanged(m_store.get(), &DataStore::signalLessonsInfoChanged);
    LogRecorder log;

    auto list = members({{7, LessonRole::Student}, {8, LessonRole::Teacher}, {2, LessonRole::Student}});
    // The map holds shared pointers, so changing the member here changes the one in the list. It
    // must come back as "8:3:1", with the released flag set.
    list->values(LessonRole::Teacher).first()->released = true;
    QVERIFY(m_store->setListenerList(kLesson, list));

    QCOMPARE(memberRows(kLesson), "2:1:0 7:1:0 8:3:1");
    QCOMPARE(memberRows(kLesson + 1), "1:3:0");
    QCOMPARE(text(m_store->getLessonListeners(kLesson)), text(list));
    // One transaction of its own, and nothing announced.
    QCOMPARE(log.lines().filter("Begin Transaction").size(), 1);
    QCOMPARE(log.lines().filter("End Transaction").size(), 1);
    // Gives queued signals a chance to arrive. Without it the empty list below would prove nothing
    // about announcements posted to the event loop.
    QCoreApplication::processEvents();
    QCOMPARE(announced, QStringList());
    QCOMPARE(lessonsChanged.count(), 0);

    // An empty list is a valid one: it removes the lesson's rows and leaves an empty map, not
    // null, as the stored answer.
    QVERIFY(m_store->setListenerList(kLesson, members({})));
    QCOMPARE(memberRows(kLesson), "");
    QCOMPARE(text(m_store->getLessonListeners(kLesson)), "");
}

// Two points of failure: a trigger that refuses the insert while the write is under way, and a
// commit that fails after every statement has succeeded. The second would expose a cache updated
// before the commit is known to have worked.
void tst_DataStoreRecordings::failedMemberWriteKeepsTheOldRows_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("warning");

    QTest::newRow("batch refused") << "create trigger refuse_member before insert on LessonListener begin "
                                      "select raise(abort, 'refused'); end"
                                   << "refused";
    QTest::newRow("commit failed") << ""
                                   << "course transaction commit failed";
}

void tst_DataStoreRecordings::failedMemberWriteKeepsTheOldRows()
{
    QFETCH(QString, fault);
    QFETCH(QString, warning);
    const DatabasePtr db = DataStore::getDatabase();
    QVERIFY(addMember(kLesson, 1, 1));
    QVERIFY(addMember(kLesson, 2, 3));
    const QString stored = text(m_store->getLessonListeners(kLesson));
    // The fault is set up after the two members are stored, as it would stop their inserts too.
    QVERIFY(fault.isEmpty() ? failCommitsWithMembers(db) : run(db, fault));

    LogRecorder log;
    QVERIFY(!m_store->setListenerList(kLesson, members({{9, LessonRole::Student}})));
    QVERIFY2(log.warned(warning), qPrintable(log.text()));
    QCOMPARE(memberRows(kLesson), "1:1:0 2:3:0");
    // The first check reads this store's cache, the second a new store that has to load from the
    // file. Both must still hold the old members.
    QCOMPARE(text(m_store->getLessonListeners(kLesson)), stored);
    const DataStore fresh;
    QCOMPARE(text(fresh.getLessonListeners(kLesson)), stored);
}

void tst_DataStoreRecordings::memberListJoinsTheCallersTransaction_data()
{
    QTest::addColumn<bool>("commit");
    QTest::newRow("committed") << true;
    QTest::newRow("rolled back") << false;
}

void tst_DataStoreRecordings::memberListJoinsTheCallersTransaction()
{
    QFETCH(bool, commit);
    QVERIFY(addMember(kLesson, 1, 1));
    QCOMPARE(text(m_store->getLessonListeners(kLesson)), "1:1:0");
    LogRecorder log;
    {
        DataStore::Transaction transaction(*m_store);
        // No database is passed: the store itself has to notice the transaction already open on it
        // and write within that one.
        QVERIFY(m_store->setListenerList(kLesson, members({{5, LessonRole::Assistant}})));
        QCOMPARE(memberRows(kLesson), "5:4:0");
        // Still the caller's transaction: its end decides.
        QVERIFY(commit ? transaction.commit() : transaction.rollback());
    }
    // The single begin is the one made by the Transaction above, so setListenerList started none
    // of its own. A rollback asked for by the caller is no fault either, so no warning may be
    // logged.
    QCOMPARE(log.lines().filter("Begin Transaction").size(), 1);
    QVERIFY2(log.lines({QtWarningMsg}).isEmpty(), qPrintable(log.text()));
    const QString expected = commit ? "5:4:0" : "1:1:0";
    QCOMPARE(memberRows(kLesson), expected);
    // The cached list follows the outcome: 5 after a commit, and the member read before the
    // transaction after a rollback.
    QCOMPARE(text(m_store->getLessonListeners(kLesson)), expected);
}

void tst_DataStoreRecordings::membersAreReadByRole()
{
    QVERIFY(addMember(kLesson, 11, 3));
    QVERIFY(addMember(kLesson, 12, 3));
    QVERIFY(addMember(kLesson, kBig, 1, 1));
    // Identities are one byte wide.
    QVERIFY(addMember(kLesson, 14, 256 + 4));

    const QSharedPointer<LessonListenerMap> map = m_store->getLessonListeners(kLesson);
    QCOMPARE(map->size(), 4);
    QCOMPARE(map->values(LessonRole::Teacher).size(), 2);
    // value() returns one member of a role, which is unambiguous here because the lesson has a
    // single student. Its uid lies above 2^63 and must come back unsigned.
    QCOMPARE(map->value(LessonRole::Student)->uid, kBig);
    QVERIFY(map->value(LessonRole::Student)->released);
    // The stored identity is 256 + 4 = 260. Cut to one byte it is 4, the Assistant.
    QCOMPARE(map->value(LessonRole::Assistant)->uid, quint64(14));
    QCOMPARE(text(m_store->getLessonListeners(kLesson + 1)), "");
}

void tst_DataStoreRecordings::lessonWithoutMembersIsCachedEmpty()
{
    const QSharedPointer<LessonListenerMap> none = m_store->getLessonListeners(kLesson);
    QVERIFY(none);
    QVERIFY(none->isEmpty());
    // "No members" answers until the list is written again.
    QVERIFY(addMember(kLesson, 1, 1));
    // The member planted directly in the table stays unseen, because the empty map is a cached
    // answer like any other. Writing the list then replaces both that map and the planted row,
    // which leaves uid 2 alone.
    QCOMPARE(m_store->getLessonListeners(kLesson).data(), none.data());
    QVERIFY(m_store->setListenerList(kLesson, members({{2, LessonRole::Student}})));
    QCOMPARE(text(m_store->getLessonListeners(kLesson)), "2:1:0");
}

void tst_DataStoreRecordings::failedMemberReadIsNotCached()
{
    const DatabasePtr db = DataStore::getDatabase();
    QVERIFY(addMember(kLesson, 1, 3));
    // With the table gone the query fails, though the lesson does have a member.
    QVERIFY(run(db, "alter table LessonListener rename to LessonListenerAway"));
    {
        LogRecorder log;
        const QSharedPointer<LessonListenerMap> failed = m_store->getLessonListeners(kLesson);
        // To the caller a failed read looks just like a lesson without members: an empty map, not
        // null. The logged warning is what tells them apart. Were this map cached, uid 1 would
        // stay hidden after the table is back.
        QVERIFY(failed);
        QVERIFY(failed->isEmpty());
        QVERIFY(log.warned("no such table"));
    }
    QVERIFY(run(db, "alter table LessonListenerAway rename to LessonListener"));
    QCOMPARE(text(m_store->getLessonListeners(kLesson)), "1:3:0");
}

void tst_DataStoreRecordings::reportsReplaceAndAnnounce()
{
    QVERIFY(!m_store->hasStudyReport(kLesson));
    QVERIFY(!m_store->getStudyReport(kLesson));
    QVERIFY(!m_store->hasEvaluateInfo(kLesson));
    QVERIFY(!m_store->getEvaluateInfo(kLesson));

    // A receiver on the emitting thread reads back what it is told of.
    QStringList heard;
    // Sender and receiver live on one thread, so the lambda runs inside setStudyReport. Its last
    // field is 1 only if the store already returns the very object being announced, so the report
    // must be stored before the signal goes out.
    connect(m_store.get(), &DataStore::signalLessonReportReceived, this,
            [&](qulonglong lessonId, QSharedPointer<LessonStudyReport> report) {
                heard.append(QStringLiteral("report %1 %2 %3")
                                 .arg(lessonId)
                                 .arg(report->url)
                                 .arg(m_store->getStudyReport(lessonId) == report));
            });
    connect(m_store.get(), &DataStore::signalLessonEvaluateReceived, this,
            [&](qulonglong lessonId, QSharedPointer<LessonEvaluateInfo> info) {
                heard.append(QStringLiteral("evaluation %1 %2 %3")
                                 .arg(lessonId)
                                 .arg(info->url)
                                 .arg(m_store->getEvaluateInfo(lessonId) == info));
            });

    // The second report replaces the first, yet both are announced: nothing is merged or skipped.
    for (const char* url : {"r1", "r2"}) {
        auto report = QSharedPointer<LessonStudyReport>::create();
        report->url = url;
        m_store->setStudyReport(kLesson, report);
    }
    auto info = QSharedPointer<LessonEvaluateInfo>::create();
    info->url = QStringLiteral("e1");
    m_store->setEvaluateInfo(kLesson, info);

    QCOMPARE(heard, QStringList({"report 20 r1 1", "report 20 r2 1", "evaluation 20 e1 1"}));
    QVERIFY(m_store->hasStudyReport(kLesson));
    QCOMPARE(m_store->getStudyReport(kLesson)->url, QStringLiteral("r2"));
    QVERIFY(m_store->hasEvaluateInfo(kLesson));
    QCOMPARE(m_store->getEvaluateInfo(kLesson), info);
    // Memory only: nothing of them is in the file.
    const DataStore fresh;
    // A new store on the same database knows neither, so reports and evaluations last no longer
    // than the store holding them.
    QVERIFY(!fresh.hasStudyReport(kLesson));
    QVERIFY(!fresh.hasEvaluateInfo(kLesson));
}

QTEST_MAIN(tst_DataStoreRecordings)
#include "tst_datastore_recordings.moc"
