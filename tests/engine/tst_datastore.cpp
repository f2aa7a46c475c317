/*
 * Exercises the DataStore's caches, change signals, transactions and per-thread connections
 * against a store opened in a temporary directory. Recorder lambdas turn each received signal into
 * a line of text in m_signals, while DataStoreTestAccess reaches the caches and notifyChange(),
 * through which a write is normally announced. A typical test fills the caches, hands in changes
 * with the connection they were written on, ends the transaction and then compares m_signals and
 * droppedEntries() with exact lists, so the order of both matters. Signals raised on another
 * thread arrive through this thread's event loop, which is why some checks use the QTRY_ macros
 * and others can compare at once.
 */
#include "DataStore.h"

#include "DataStoreTestAccess.h"
#include "StoreTestSupport.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>
#include <OrvUtils/ConnectionPool.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace StoreTest;
using OrvEngine::DataStore;
using OrvSQLite::OrvSqlQuery;
using Kind = DataStore::ChangeKind;
using Change = DataStore::PendingChange;

// Lets a Change travel through QTest::addColumn and QFETCH, which need a type known to Qt's
// meta-type system. It stands at global scope, ahead of the first column that uses it.
Q_DECLARE_METATYPE(DataStore::PendingChange)

namespace {

// The three ids differ, so swapped arguments show in the recorded text: a lesson change reads "1
// 10 20", school first, then course, then lesson.
const quint64 kSchool = 1;
const quint64 kCourse = 10;
const quint64 kLesson = 20;

Change courseChange(Kind kind, quint64 course = kCourse)
{
    return Change::course(kind, kSchool, course);
}

// The course stays kCourse whatever lesson is passed, so lessonChange(kind, 21) is recorded as "1
// 10 21". Tests use 21 and 22 to tell several held changes apart.
Change lessonChange(Kind kind, quint64 lesson = kLesson)
{
    return Change::lesson(kind, kSchool, kCourse, lesson);
}

} // namespace

// Each test function, and each row of a data-driven one, gets its own store: init() opens and
// connects it, cleanup() destroys it.
class tst_DataStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changeDropsItsCacheEntryAndEmitsItsSignal_data();
    void changeDropsItsCacheEntryAndEmitsItsSignal();
    void transactionHoldsChangesBackUntilCommit();
    void commitWithoutSignalsDropsCachesSilently();
    void rollbackDropsWhatItsChangesNamed();
    void failedCommitDropsCachesAndAnnouncesNothing();
    void callersAnnouncementsWaitForTheCommit_data();
    void callersAnnouncementsWaitForTheCommit();
    void transactionThatDidNotBeginWritesNothing();
    void readInsideTransactionFillsNoCache();
    void nameReadInsideTransactionFillsNoCache();
    void writeOnAnotherThreadIsNotHeldBack();
    void receiverWritingBackDuringCommitDoesNotDeadlock();
    void initForgetsThePreviousUser();
    void destroyedStoreServesNothingBeforeTheNextInit();
    void finishedThreadLeavesNoOpenConnection();
    void getterFromEightThreadsAtOnce();
    void timeTagToString_data();
    void timeTagToString();

private:
    // Appends without a lock, so it has to run on the test's thread. The connections see to that
    // by naming this object as context; callbacks given to afterCommit() call it directly.
    void record(const QString& entry) { m_signals.append(entry); }
    void fillEveryCache();
    // The cache entries of kCourse and kLesson that are gone.
    QStringList droppedEntries() const;

    // Declared before m_store and therefore destroyed after it, so the directory outlives the
    // store whose file lies in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DataStore> m_store;
    // Texts in order of arrival. Tests compare the whole list, so an extra signal fails them just
    // as a missing one does.
    QStringList m_signals;
};

void tst_DataStore::initTestCase()
{
    // The texts expected by timeTagToString() are UTC times, such as 1970-01-01 00:00:00.000 for
    // tag 0. Pinning the zone keeps them independent of the machine's setting.
    useTimeZone("UTC");
    // Done before a store is connected: a signal queued from another thread can be delivered only
    // if Qt knows its argument types.
    OrvEngine::registerCourseMetaTypes();
}

void tst_DataStore::init()
{
    // A failure here makes Qt Test skip the test function, so the tests can use m_store without a
    // null check.
    QVERIFY(openFreshStore(m_dir, m_store));
    m_signals.clear();

    // Queued for emissions on other threads, direct on this one.
    DataStore* s = m_store.get();
    // Signals expected in the tests but not connected below, such as CourseAdded, LessonEnd and
    // RemoveLesson, reach m_signals through this helper. Being connected first, its recorders also
    // run before a slot that a test adds later.
    recordCourseAndLessonSignals(s, this, &m_signals);
    connect(s, &DataStore::signalLessonInfoChanged, this, [=](qulonglong a, qulonglong b, qulonglong c) {
        record("LessonInfoChanged " + joinIds({a, b, c}));
    });
    // The whole batch becomes one entry, its lessons in the order the store sent them:
    // "LessonsInfoChanged 1 10 21, 1 10 20". A batch therefore cannot be mistaken for two single
    // LessonInfoChanged signals.
    connect(s, &DataStore::signalLessonsInfoChanged, this,
            [=](std::vector<std::tuple<quint64, quint64, quint64>> lessons) {
                QStringList texts;
                for (const auto& l : lessons)
                    texts.append(joinIds({std::get<0>(l), std::get<1>(l), std::get<2>(l)}));
                record("LessonsInfoChanged " + texts.join(", "));
            });
    connect(s, &DataStore::signalCourseNameChanged, this, [=](qulonglong a, qulonglong b, QString name) {
        record("CourseNameChanged " + joinIds({a, b}) + ' ' + name);
    });
    connect(s, &DataStore::signalLessonVodChanged, this, [=](qulonglong a, qulonglong b, qulonglong c) {
        record("LessonVodChanged " + joinIds({a, b, c}));
    });
    connect(s, &DataStore::signalDateLessonChanged, this,
            [=](QDate date) { record("DateLessonChanged " + date.toString(Qt::ISODate)); });
    connect(s, &DataStore::signalRequestCoursePixmap, this, [=](qulonglong a, qulonglong b) {
        record("RequestCoursePixmap " + joinIds({a, b}));
    });
    connect(s, &DataStore::signalSchoolInfoChanged, this,
            [=](qulonglong a) { record("SchoolInfoChanged " + joinIds({a})); });
    connect(s, &DataStore::signalRemoveCourse, this, [=](qulonglong a, qulonglong b) {
        record("RemoveCourse " + joinIds({a, b}));
    });
    connect(s, &DataStore::signalLessonRoleInvalid, this, [=](qulonglong a, qulonglong b, qulonglong c) {
        record("LessonRoleInvalid " + joinIds({a, b, c}));
    });
    connect(s, &DataStore::signalCourseInfoCompleted, this, [=](qulonglong a, qulonglong b) {
        record("CourseInfoCompleted " + joinIds({a, b}));
    });
    // The scene is written as its number and the parameter as text, so RefreshLessonInfo with
    // QVariant(true) gives "CommonSceneCases 0 1 10 20 true".
    connect(s, &DataStore::signalCommonSceneCases, this,
            [=](DataStore::EnSceneCase scene, qulonglong a, qulonglong b, qulonglong c, QVariant param) {
                record(QStringLiteral("CommonSceneCases %1 ").arg(int(scene)) + joinIds({a, b, c}) + ' ' +
                       param.toString());
            });
}

void tst_DataStore::cleanup()
{
    // Destroying the store also closes the connections to its file, while m_dir still keeps the
    // directory in place.
    m_store.reset();
}

void tst_DataStore::fillEveryCache()
{
    DataStore& s = *m_store;
    // Both ids go into each cache, also where they make no sense as keys, such as a lesson id
    // among the courses. A drop in the wrong cache or under the wrong id then shows up in
    // droppedEntries(). Two ids in ten caches make 20 entries.
    for (quint64 key : {kCourse, kLesson}) {
        DataStoreTestAccess::snapshotCourseCache(s).insert(
            key, QSharedPointer<OrvEngine::SnapshotCourse>::create());
        DataStoreTestAccess::courseNameCache(s).insert(key, QStringLiteral("name"));
        DataStoreTestAccess::snapshotLessonCache(s).insert(
            key, QSharedPointer<OrvEngine::SnapshotLesson>::create());
        DataStoreTestAccess::schoolInfoCache(s).insert(key, QSharedPointer<OrvEngine::SchoolInfo>::create());
        DataStoreTestAccess::courseInfoCache(s).insert(key, QSharedPointer<OrvEngine::CourseInfo>::create());
        // A null pointer is enough, as droppedEntries() asks whether the key is present and does
        // not look at the value.
        DataStoreTestAccess::lessonInfoCache(s).insert(key, QSharedPointer<OrvEngine::LessonInfo>());
        DataStoreTestAccess::lessonVodCache(s).insert(key, QSharedPointer<OrvEngine::LessonVod>::create());
        DataStoreTestAccess::listenerCache(s).insert(key,
                                                     QSharedPointer<OrvEngine::LessonListenerMap>::create());
        DataStoreTestAccess::studyReportCache(s).insert(
            key, QSharedPointer<OrvEngine::LessonStudyReport>::create());
        DataStoreTestAccess::evaluateCache(s).insert(key,
                                                     QSharedPointer<OrvEngine::LessonEvaluateInfo>::create());
    }
}

// Works by comparison with what fillEveryCache() put in, so that has to run first; on caches that
// were not filled the entries would count as gone. An empty result means that all 20 are still
// there.
QStringList tst_DataStore::droppedEntries() const
{
    const DataStore& s = *m_store;
    QStringList gone;
    // The outer loop runs over the ids, so the result lists what is gone for course 10 before what
    // is gone for lesson 20, whatever order the changes came in. Expected lists must follow this
    // order, and within one id the order of the checks below.
    for (quint64 key : {kCourse, kLesson}) {
        const QString k = QString::number(key);
        if (!DataStoreTestAccess::snapshotCourseCache(s).contains(key))
            gone << "SnapshotCourse " + k;
        if (!DataStoreTestAccess::courseNameCache(s).contains(key))
            gone << "CourseName " + k;
        if (!DataStoreTestAccess::snapshotLessonCache(s).contains(key))
            gone << "SnapshotLesson " + k;
        if (!DataStoreTestAccess::schoolInfoCache(s).contains(key))
            gone << "SchoolInfo " + k;
        if (!DataStoreTestAccess::courseInfoCache(s).contains(key))
            gone << "CourseInfo " + k;
        if (!DataStoreTestAccess::lessonInfoCache(s).contains(key))
            gone << "LessonInfo " + k;
        if (!DataStoreTestAccess::lessonVodCache(s).contains(key))
            gone << "LessonVod " + k;
        if (!DataStoreTestAccess::listenerCache(s).contains(key))
            gone << "Listener " + k;
        if (!DataStoreTestAccess::studyReportCache(s).contains(key))
            gone << "StudyReport " + k;
        if (!DataStoreTestAccess::evaluateCache(s).contains(key))
            gone << "Evaluation " + k;
    }
    return gone;
}

void tst_DataStore::changeDropsItsCacheEntryAndEmitsItsSignal_data()
{
    // A row must stream exactly these types. Qt Test takes a string literal for the QString
    // column, but the list has to be spelled out as QStringList, also when it is empty.
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QStringList>("dropped");

    QTest::newRow("snapshot course") << courseChange(Kind::SnapshotCourseChanged)
                                     << "SnapshotCourseChanged 1 10" << QStringList{"SnapshotCourse 10"};
    QTest::newRow("course info") << courseChange(Kind::CourseInfoChanged) << "CourseInfoChanged 1 10"
                                 << QStringList{"CourseInfo 10"};
    QTest::newRow("lesson info") << lessonChange(Kind::LessonInfoChanged) << "LessonInfoChanged 1 10 20"
                                 << QStringList{"LessonInfo 20"};
    // The new name travels in the change and is recorded after the ids. Just the name entry goes;
    // the snapshot of the same course stays cached.
    QTest::newRow("course name") << Change::courseName(kSchool, kCourse, QStringLiteral("Maths"))
                                 << "CourseNameChanged 1 10 Maths" << QStringList{"CourseName 10"};
    // An added course drops the snapshot entry under its id exactly as a changed one does; the two
    // differ in the signal alone.
    QTest::newRow("course added") << courseChange(Kind::CourseAdded) << "CourseAdded 1 10"
                                  << QStringList{"SnapshotCourse 10"};
    QTest::newRow("lesson end") << lessonChange(Kind::LessonEnd) << "LessonEnd 1 10 20"
                                << QStringList{"SnapshotLesson 20"};
    QTest::newRow("recording") << lessonChange(Kind::LessonVodChanged) << "LessonVodChanged 1 10 20"
                               << QStringList{"LessonVod 20"};
    // The change names a date and no id, so there is no entry it could drop.
    QTest::newRow("date") << Change::lessonsOfDate(QDate(2024, 5, 6)) << "DateLessonChanged 2024-05-06"
                          << QStringList();
    // Announced without touching a cache. The transaction tests build on this: a RemoveLesson
    // among their changes adds a signal but no dropped entry.
    QTest::newRow("remove lesson") << lessonChange(Kind::RemoveLesson) << "RemoveLesson 1 10 20"
                                   << QStringList();
    QTest::newRow("course picture") << courseChange(Kind::RequestCoursePixmap) << "RequestCoursePixmap 1 10"
                                    << QStringList();
    QTest::newRow("school info") << Change::school(Kind::SchoolInfoChanged, kSchool) << "SchoolInfoChanged 1"
                                 << QStringList();
    QTest::newRow("remove course") << courseChange(Kind::RemoveCourse) << "RemoveCourse 1 10"
                                   << QStringList();
    QTest::newRow("lesson role invalid")
        << lessonChange(Kind::LessonRoleInvalid) << "LessonRoleInvalid 1 10 20" << QStringList();
    QTest::newRow("course details in")
        << courseChange(Kind::CourseInfoCompleted) << "CourseInfoCompleted 1 10" << QStringList();
    QTest::newRow("scene case") << Change::sceneCase(DataStore::RefreshLessonInfo, kSchool, kCourse, kLesson,
                                                     QVariant(true))
                                << "CommonSceneCases 0 1 10 20 true" << QStringList();
    // Ids above 2^63 keep all their bits.
    QTest::newRow("large ids") << Change::lesson(Kind::LessonInfoChanged, ~quint64(0), quint64(1) << 63,
                                                 kLesson)
                               << "LessonInfoChanged 18446744073709551615 9223372036854775808 20"
                               << QStringList{"LessonInfo 20"};
}

void tst_DataStore::changeDropsItsCacheEntryAndEmitsItsSignal()
{
    QFETCH(Change, change);
    QFETCH(QString, signal);
    QFETCH(QStringList, dropped);

    fillEveryCache();
    // The last argument is the connection the change was written on. Whether a transaction is open
    // on it decides if the change goes out now or is held back.
    DataStoreTestAccess::notifyChange(*m_store, change, DataStore::getDatabase());
    // Outside a transaction at once, and no batch signal.
    QCOMPARE(m_signals, QStringList{signal});
    QCOMPARE(droppedEntries(), dropped);
}

void tst_DataStore::transactionHoldsChangesBackUntilCommit()
{
    fillEveryCache();
    auto db = m_store->transactionBegin();
    QVERIFY(db);
    // Lesson 21 has no cache entry, so this change also covers dropping a key that is not there.
    // It comes first to show below that the batch keeps the order of the changes.
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::LessonInfoChanged, 21), db);
    DataStoreTestAccess::notifyChange(*m_store, courseChange(Kind::SnapshotCourseChanged), db);
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::LessonInfoChanged, kLesson), db);
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::RemoveLesson, 22), db);
    DataStoreTestAccess::notifyChange(*m_store, Change::lessonsOfDate(QDate(2024, 5, 6)), db);
    // All five changes are merely remembered so far: neither a signal nor a cache drop may come
    // before the outcome of the transaction is known.
    QCOMPARE(m_signals, QStringList());
    QCOMPARE(droppedEntries(), QStringList());

    QVERIFY(m_store->transactionCommit(db, true));
    // Single signals keep the order of their changes, while the two lesson info changes are
    // gathered into one batch sent last. The changes went in as info 21, course 10, info 20,
    // remove 22, date, and come out as course, remove, date, then the batch with 21 before 20.
    QCOMPARE(m_signals, QStringList({"SnapshotCourseChanged 1 10", "RemoveLesson 1 10 22",
                                     "DateLessonChanged 2024-05-06", "LessonsInfoChanged 1 10 21, 1 10 20"}));
    QCOMPARE(droppedEntries(), QStringList({"SnapshotCourse 10", "LessonInfo 20"}));

    // The transaction is over: the next change goes out at once.
    m_signals.clear();
    // Same connection as before, but now a lone lesson info change uses the single signal and not
    // a batch of one.
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::LessonInfoChanged), db);
    QCOMPARE(m_signals, QStringList{"LessonInfoChanged 1 10 20"});
}

void tst_DataStore::commitWithoutSignalsDropsCachesSilently()
{
    fillEveryCache();
    auto db = m_store->transactionBegin();
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::LessonInfoChanged), db);
    DataStoreTestAccess::notifyChange(*m_store, courseChange(Kind::CourseInfoChanged), db);
    // Passing false silences the store's signals and nothing else. The caches must still be
    // dropped, or reads would go on returning values from before the commit.
    QVERIFY(m_store->transactionCommit(db, false));
    QCOMPARE(m_signals, QStringList());
    QCOMPARE(droppedEntries(), QStringList({"CourseInfo 10", "LessonInfo 20"}));
}

void tst_DataStore::rollbackDropsWhatItsChangesNamed()
{
    fillEveryCache();
    auto db = m_store->transactionBegin();
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::LessonInfoChanged), db);
    DataStoreTestAccess::notifyChange(*m_store, courseChange(Kind::SnapshotCourseChanged), db);
    // Handing over db ties the dropped entry to the open transaction, so the store drops it once
    // more when that ends. Without this the entry put back below would survive the rollback.
    DataStoreTestAccess::dropCacheEntry(*m_store, DataStoreTestAccess::schoolInfoCache(*m_store), kCourse,
                                        db);
    // Another thread reads the old row again before the transaction ends.
    DataStoreTestAccess::schoolInfoCache(*m_store).insert(kCourse,
                                                          QSharedPointer<OrvEngine::SchoolInfo>::create());

    QVERIFY(m_store->transactionRollback(db));
    QCOMPARE(m_signals, QStringList());
    // SchoolInfo 10 is in the list although it was inserted again after its drop. The other two
    // were named by the held changes, whose signals are discarded.
    QCOMPARE(droppedEntries(), QStringList({"SnapshotCourse 10", "SchoolInfo 10", "LessonInfo 20"}));
}

void tst_DataStore::failedCommitDropsCachesAndAnnouncesNothing()
{
    auto db = DataStore::getDatabase();
    // A deferred foreign key fails the COMMIT itself.
    QVERIFY(run(db, "create table Parent(id INTEGER PRIMARY KEY)"));
    QVERIFY(run(db, "create table Child(pid INTEGER REFERENCES Parent(id) DEFERRABLE INITIALLY DEFERRED)"));

    fillEveryCache();
    // On one thread the store hands out the same connection, so the tables created above and the
    // insert below belong to the connection whose commit is tested.
    QCOMPARE(m_store->transactionBegin(), db);
    // Parent has no row 7. The deferred key lets the insert succeed and postpones the check, so
    // the violation appears when the transaction commits.
    QVERIFY(run(db, "insert into Child(pid) values(7)"));
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::LessonInfoChanged), db);
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::RemoveLesson), db);

    // The warning and the caller hear what SQLite said, not only that the commit failed.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression("^course transaction commit failed .*FOREIGN KEY constraint failed"));
    QString error;
    // The out parameter receives the database's own error text. The expected warning is registered
    // before this call, since Qt Test matches messages as they are logged.
    QVERIFY(!m_store->transactionCommit(db, true, &error));
    QVERIFY2(error.contains("FOREIGN KEY constraint failed"), qPrintable(error));
    QCOMPARE(m_signals, QStringList());
    // Just one entry for two changes, as RemoveLesson touches no cache. After a failed commit the
    // entries go as they do after a rollback.
    QCOMPARE(droppedEntries(), QStringList{"LessonInfo 20"});

    // SQLite keeps a transaction open when a deferred key makes COMMIT fail. A count of 0
    // therefore shows that the store rolled it back; otherwise this same connection would still
    // see its own row and count 1.
    OrvSqlQuery query(db);
    QVERIFY(query.exec("select count(*) from Child"));
    // The value is read right after exec(), which already stands on the first row; there is no
    // step to it as in Qt's own query class.
    QCOMPARE(query.value(0).toInt(), 0);
    // Nothing is held back any more.
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::RemoveLesson), db);
    QCOMPARE(m_signals, QStringList{"RemoveLesson 1 10 20"});
}

void tst_DataStore::callersAnnouncementsWaitForTheCommit_data()
{
    // Names the branch that ends the transaction. "scope" matches none of them, leaving the end to
    // the Transaction's destructor.
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("expected");

    // After the store's own changes, also when those go out silently.
    QTest::newRow("commit") << "commit" << QStringList({"RemoveLesson 1 10 22", "caller's"});
    // The held RemoveLesson is silenced, yet the caller's announcement still runs, because the
    // commit itself succeeded.
    QTest::newRow("commit without signals") << "silent commit" << QStringList{"caller's"};
    QTest::newRow("rollback") << "rollback" << QStringList();
    // Leaving the scope without a commit counts as a rollback: neither the change nor the
    // announcement goes out.
    QTest::newRow("scope left") << "scope" << QStringList();
}

void tst_DataStore::callersAnnouncementsWaitForTheCommit()
{
    QFETCH(QString, end);
    QFETCH(QStringList, expected);
    {
        DataStore::Transaction transaction(*m_store);
        QVERIFY(transaction.began());
        // Registered before the change below but expected after it, so the order shows that the
        // store's own signals go first whatever the order of the calls.
        transaction.afterCommit([this] { record("caller's"); });
        DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::RemoveLesson, 22), transaction.db());
        QCOMPARE(m_signals, QStringList());
        if (end == "commit" || end == "silent commit")
            QVERIFY(transaction.commit(end == "commit"));
        else if (end == "rollback")
            QVERIFY(transaction.rollback());
    }
    QCOMPARE(m_signals, expected);

    // Outside a transaction an announcement goes out at once.
    m_signals.clear();
    // No transaction is open on this connection any more, so the callback runs inside the call and
    // can be checked on the next line.
    m_store->afterCommit(DataStore::getDatabase(), [this] { record("at once"); });
    QCOMPARE(m_signals, QStringList{"at once"});
}

void tst_DataStore::transactionThatDidNotBeginWritesNothing()
{
    // Lowers the wait for a locked file to 20 milliseconds on this thread's connection, which is
    // the one the transaction will use. The begin then fails quickly instead of waiting for a lock
    // that is held until it returns.
    DataStore::getDatabase()->setBusyTimeout(20);
    // Another connection holds the file's write lock while the transaction begins.
    std::unique_ptr<DataStore::Transaction> transaction;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    // The holder takes the write lock, has this thread construct the transaction while it waits,
    // and lets go of the lock afterwards. The begin thus falls inside the time the lock is held,
    // without any sleeping.
    std::thread holder([&] {
        held = run(DataStore::getDatabase(), "BEGIN IMMEDIATE");
        // Blocks the holder until the lambda has run on the test's thread, so the ROLLBACK below
        // cannot come too early. The test's thread must process events meanwhile, or both would
        // wait forever.
        QMetaObject::invokeMethod(
            this, [&] { transaction = std::make_unique<DataStore::Transaction>(*m_store); },
            Qt::BlockingQueuedConnection);
        released = run(DataStore::getDatabase(), "ROLLBACK");
        DataStore::closeThreadConnection();
    });
    // The holder is already running, but the transaction is constructed when this thread processes
    // events in the next statement, so the expectation is in place in time.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^course transaction begin failed"));
    // Runs the event loop that executes the holder's lambda. The pointer is set and read on this
    // thread, so it needs no lock; joining the holder first would deadlock.
    QTRY_VERIFY(transaction);
    holder.join();
    QVERIFY(held && released);

    QVERIFY(!transaction->began());
    QVERIFY(!transaction->db());
    QVERIFY(!DataStoreTestAccess::inTransaction(*m_store, DataStore::getDatabase()));
    // Must run neither at once, as it would outside a transaction, nor later: the work it would
    // announce was never done.
    transaction->afterCommit([this] { record("caller's"); });
    QString error;
    QVERIFY(!transaction->commit(true, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(m_signals, QStringList());
}

void tst_DataStore::readInsideTransactionFillsNoCache()
{
    DataStore& s = *m_store;
    // One shared object for all loads, so the comparisons below check that readThrough() hands
    // back this very pointer.
    const auto lesson = QSharedPointer<OrvEngine::LessonInfo>::create();
    using Loaded = OrvEngine::StoreCache<QSharedPointer<OrvEngine::LessonInfo>>::Loaded;
    int loads = 0;
    // Counts real loads. The second member of Loaded tells readThrough() whether the value may be
    // kept in the cache.
    const auto load = [&] {
        ++loads;
        return Loaded{lesson, true};
    };

    auto db = s.transactionBegin();
    QVERIFY(DataStoreTestAccess::inTransaction(s, db));
    // The value is returned but not cached, since it may rest on rows that are rolled back later.
    QCOMPARE(DataStoreTestAccess::readThrough(s, DataStoreTestAccess::lessonInfoCache(s), kLesson, db, load),
             lesson);
    QVERIFY(!DataStoreTestAccess::lessonInfoCache(s).contains(kLesson));
    QVERIFY(s.transactionCommit(db, true));
    QVERIFY(!DataStoreTestAccess::inTransaction(s, db));

    // A drop between the read and the fill wins.
    QCOMPARE(DataStoreTestAccess::readThrough(s, DataStoreTestAccess::lessonInfoCache(s), kLesson, db,
                                              [&] {
                                                  // Notifying from inside the load places the drop
                                                  // exactly between the cache miss and the fill.
                                                  // Keeping the loaded value would bring back what the
                                                  // change had just made stale.
                                                  DataStoreTestAccess::notifyChange(
                                                      s, lessonChange(Kind::LessonInfoChanged), db);
                                                  return load();
                                              }),
             lesson);
    QVERIFY(!DataStoreTestAccess::lessonInfoCache(s).contains(kLesson));

    // A load that may not keep its value leaves nothing either.
    DataStoreTestAccess::readThrough(s, DataStoreTestAccess::lessonInfoCache(s), kLesson, db, [&] {
        return Loaded{lesson, false};
    });
    QVERIFY(!DataStoreTestAccess::lessonInfoCache(s).contains(kLesson));

    QCOMPARE(DataStoreTestAccess::readThrough(s, DataStoreTestAccess::lessonInfoCache(s), kLesson, db, load),
             lesson);
    // One load inside the transaction, one overtaken by the drop and this last one make 3. The
    // load that may not keep its value has a lambda of its own and is not counted.
    QCOMPARE(loads, 3);
    // Kept: the next read does not load.
    QCOMPARE(DataStoreTestAccess::readThrough(s, DataStoreTestAccess::lessonInfoCache(s), kLesson, db, load),
             lesson);
    QCOMPARE(loads, 3);
}

void tst_DataStore::nameReadInsideTransactionFillsNoCache()
{
    QVERIFY(insertRow(DataStore::getDatabase(), "SnapshotCourse",
                      {{"SID", id(1)}, {"CourseID", id(kCourse)}, {"CourseName", "Maths"}}));
    const QString rename = QStringLiteral("update SnapshotCourse set CourseName='Algebra'");

    auto db = m_store->transactionBegin();
    QVERIFY(run(db, rename));
    // The read sees its own transaction's row, and nothing of it reaches the cache.
    QCOMPARE(m_store->getCourseName(kCourse), QStringLiteral("Algebra"));
    QVERIFY(!DataStoreTestAccess::courseNameCache(*m_store).contains(kCourse));
    QVERIFY(m_store->transactionRollback(db));
    // Had the read inside the transaction been cached, this would still give "Algebra", a name
    // that was never committed.
    QCOMPARE(m_store->getCourseName(kCourse), QStringLiteral("Maths"));
    QVERIFY(DataStoreTestAccess::courseNameCache(*m_store).contains(kCourse));

    // A transaction left open when init replaces the pool goes with its connection; reads on the
    // new one are cached again.
    DataStoreTestAccess::courseNameCache(*m_store).drop(kCourse);
    db = m_store->transactionBegin();
    QVERIFY(run(db, rename));
    // Gives up the test's own reference, which would otherwise keep the old connection and its
    // open transaction alive past init().
    db.reset();
    m_store->init(kUid);
    QCOMPARE(m_store->getCourseName(kCourse), QStringLiteral("Maths"));
    QVERIFY(DataStoreTestAccess::courseNameCache(*m_store).contains(kCourse));
}

void tst_DataStore::writeOnAnotherThreadIsNotHeldBack()
{
    auto db = m_store->transactionBegin();
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::LessonEnd, 21), db);

    std::unique_ptr<QThread> worker(QThread::create([this] {
        // getDatabase() gives the worker a connection of its own. No transaction is open on that
        // one, so lesson 22 goes out although this thread's transaction still holds back lesson
        // 21.
        auto own = DataStore::getDatabase();
        DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::LessonEnd, 22), own);
    }));
    worker->start();
    QVERIFY(worker->wait(30000));
    // The worker's signal is queued to this thread and needs its event loop, so a plain comparison
    // would come too early.
    QTRY_COMPARE(m_signals, QStringList{"LessonEnd 1 10 22"});

    QVERIFY(m_store->transactionCommit(db, true));
    QCOMPARE(m_signals, QStringList({"LessonEnd 1 10 22", "LessonEnd 1 10 21"}));
}

void tst_DataStore::receiverWritingBackDuringCommitDoesNotDeadlock()
{
    auto db = m_store->transactionBegin();
    // A direct connection runs the slot inside transactionCommit(), on the same stack. If the
    // store held a lock while emitting that notifyChange() also takes, the call would block
    // itself.
    connect(
        m_store.get(), &DataStore::signalCourseAdded, this,
        [this, db](qulonglong, qulonglong course) {
            DataStoreTestAccess::notifyChange(*m_store, courseChange(Kind::RequestCoursePixmap, course), db);
        },
        Qt::DirectConnection);
    DataStoreTestAccess::notifyChange(*m_store, courseChange(Kind::CourseAdded), db);
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::LessonInfoChanged), db);
    QVERIFY(m_store->transactionCommit(db, true));
    // The picture request stands right behind the signal that caused it and before the batch. It
    // was not held back, so the transaction already counts as over while the commit is still
    // sending its signals.
    QCOMPARE(m_signals,
             QStringList({"CourseAdded 1 10", "RequestCoursePixmap 1 10", "LessonsInfoChanged 1 10 20"}));
}

void tst_DataStore::initForgetsThePreviousUser()
{
    fillEveryCache();
    // This cache is not part of fillEveryCache(), so it gets an entry here and a check of its own
    // below.
    DataStoreTestAccess::coursewareCache(*m_store).insert(kCourse, QStringLiteral("{}"));
    // A weak pointer observes the connection without keeping it open; once it has expired, the
    // last owner is gone.
    std::weak_ptr<SQLite::Database> previous = DataStore::getDatabase();
    auto db = m_store->transactionBegin();
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::RemoveLesson), db);
    db.reset();

    m_store->init(777);
    // Two ids in ten caches: the lot is gone, not just what the open transaction had named.
    QCOMPARE(droppedEntries().size(), 20);
    QVERIFY(DataStoreTestAccess::coursewareCache(*m_store).isEmpty());
    // The previous user's connections are closed, and this thread's is to the new file.
    QVERIFY(previous.expired());
    auto current = DataStore::getDatabase();
    OrvSqlQuery query(current);
    QVERIFY(query.exec("PRAGMA database_list"));
    QVERIFY(query.value("file").toString().endsWith("/history/Course777S_3.0.db"));
    QVERIFY(!DataStoreTestAccess::inTransaction(*m_store, current));
    // Reads the same as the change held back before init(). A single entry in the list shows that
    // the earlier one was discarded and that this one went out at once.
    DataStoreTestAccess::notifyChange(*m_store, lessonChange(Kind::RemoveLesson), current);
    QCOMPARE(m_signals, QStringList{"RemoveLesson 1 10 20"});
}

void tst_DataStore::destroyedStoreServesNothingBeforeTheNextInit()
{
    // An older store going leaves the pool of a later init alone.
    std::unique_ptr<DataStore> newer(new DataStore);
    newer->init(12345);
    m_store.reset();
    // Goes to the file of user 12345, which shows that the pool outlived the older store. The 77
    // also serves the last check, where another user's store must not return it.
    QVERIFY(run(DataStore::getDatabase(), "update CourseSnaptime set LastSnap=77"));
    m_store = std::move(newer);
    std::weak_ptr<SQLite::Database> previous = DataStore::getDatabase();
    QVERIFY(!previous.expired());

    // The engine is released: its store goes, and with it every connection to the user's file.
    m_store.reset();
    QVERIFY(previous.expired());
    QVERIFY(!DataStoreTestAccess::connectionPool());

    // Until the next engine asks for an init, a read answers at once as an empty store.
    QVERIFY(!DataStore::getDatabase());
    // From here on getDatabase() waits for the next init() instead of returning null at once, as
    // it did one line above.
    DataStore::expectInit();
    std::atomic<bool> asking{false};
    std::atomic<bool> answered{false};
    // A plain string written by the worker. It is read after wait() has returned, so the two
    // threads do not touch it at the same time.
    QString workerFile;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        asking = true;
        const auto db = DataStore::getDatabase();
        OrvSqlQuery query(db);
        if (query.exec("PRAGMA database_list"))
            workerFile = query.value("file").toString();
        answered = true;
    }));
    worker->start();
    QTRY_VERIFY(asking.load());
    QVERIFY(!answered.load());

    // The next engine's store, for another user: the waiting thread gets that user's file.
    m_store.reset(new DataStore);
    m_store->init(777);
    QVERIFY(worker->wait(30000));
    QVERIFY(answered.load());
    QVERIFY2(workerFile.endsWith("/history/Course777S_3.0.db"), qPrintable(workerFile));
    // User 777 has a file of its own, so the 77 written for user 12345 does not show.
    QCOMPARE(m_store->getSnapTime(), quint64(0));
}

void tst_DataStore::finishedThreadLeavesNoOpenConnection()
{
    // Taken as a baseline, so the test does not depend on how many connections the pool already
    // holds.
    const std::size_t before = DataStoreTestAccess::connectionPool()->size();
    std::thread reader([this] { m_store->getCourseName(kCourse); });
    reader.join();
    // join() returns after the thread's thread-local objects are destroyed, and the connection
    // goes with them, so the size can be compared at once.
    QCOMPARE(DataStoreTestAccess::connectionPool()->size(), before);

    QThread* qtReader =
        QThread::create([this] { m_store->getSnapshotLesson(kLesson, DataStore::getDatabase()); });
    qtReader->start();
    QVERIFY(qtReader->wait(30000));
    delete qtReader;
    // A QThread's wait() returns just before the thread's own storage goes.
    QTRY_COMPARE_WITH_TIMEOUT(DataStoreTestAccess::connectionPool()->size(), before, 10000);
}

void tst_DataStore::getterFromEightThreadsAtOnce()
{
    QVERIFY(insertRow(DataStore::getDatabase(), "SnapshotCourse",
                      {{"SID", id(1)},
                       {"CourseID", id(kCourse)},
                       {"InfoTimeTag", 1},
                       {"Type", 1},
                       {"Status", 1},
                       {"CourseName", "Maths"},
                       {"IdentityTimeTag", 1}}));
    constexpr int kThreads = 8;
    constexpr int kReads = 200;
    // Failures are counted and checked after the joins, because a QCOMPARE inside a worker would
    // return from the lambda and not from the test.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kReads; ++i) {
                if (m_store->getCourseName(kCourse) != QLatin1String("Maths") ||
                    !m_store->getSnapshotCourse(kCourse, DataStore::getDatabase()))
                    ++wrong;
                // Every other read misses the cache and goes to this thread's connection.
                if (i % 2 == 0)
                    DataStoreTestAccess::courseNameCache(*m_store).drop(kCourse);
            }
        });
    }
    // The workers use the locals above by reference, so they must have ended before the function
    // returns.
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

void tst_DataStore::timeTagToString_data()
{
    QTest::addColumn<quint64>("timeTag");
    QTest::addColumn<QString>("text");

    QTest::newRow("epoch") << quint64(0) << "1970-01-01 00:00:00.000";
    QTest::newRow("milliseconds") << quint64(250) << "1970-01-01 00:00:00.250";
    // Nothing is set from bit 24 up, so the seconds part is 0 and the low part is 1500
    // milliseconds. It carries into the seconds and gives 00:00:01.500.
    QTest::newRow("milliseconds past a second") << quint64(1500) << "1970-01-01 00:00:01.500";
    // Seconds stand from bit 24 up and milliseconds below: 1700000000 seconds are 2023-11-14
    // 22:13:20 UTC, and the 7 becomes .007. The quint64 matters, as the shifted value needs 55
    // bits.
    QTest::newRow("seconds in the high bits") << (quint64(1700000000) << 24 | 7) << "2023-11-14 22:13:20.007";
}

void tst_DataStore::timeTagToString()
{
    QFETCH(quint64, timeTag);
    QFETCH(QString, text);
    QCOMPARE(DataStore::timeTagToString(timeTag), text);
}

// Creates the application object that queued signals and the QTRY_ macros depend on. The moc
// output is included after it because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(tst_DataStore)
#include "tst_datastore.moc"
