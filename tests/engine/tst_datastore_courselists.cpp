/*
 * Checks which courses the DataStore's list reads return and what those reads do to the cache of
 * single courses. A fresh store is filled from two tables, 16 courses and 15 lessons, while the
 * core's server time stands at kNow, so lists that depend on the time give fixed results. Each row
 * pairs a list read with the ids it must return. What happens to the cache is made visible by
 * renaming courses directly in the file, so that a cached name and a stored one differ.
 */
#include "DataStore.h"

#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace StoreTest;
using OrvEngine::CoreEngine;
using OrvEngine::DataStore;
using OrvEngine::SnapshotCourse;
using CourseList = QVector<QSharedPointer<SnapshotCourse>>;
using ListRead = std::function<CourseList(const DataStore&)>;
// Allows a test row to carry the list read itself as a callable column.
Q_DECLARE_METATYPE(ListRead)

namespace {

const quint64 kSchool = 1;
// Seconds, like kDay. Lesson start times are written as offsets from this moment.
const qint64 kNow = 1700000000;
const qint64 kDay = 86400;

// Holds the columns in which the test courses differ; addCourses() gives the rest the same or a
// derived value.
struct Course
{
    quint64 id;
    int type, status, released, isMaster, autoPay;
};

struct Lesson
{
    quint64 courseId;
    // In the tables below identity 0 is a user who is no member and 3 the teacher; prelectResult 1
    // is scheduled, 2 under way and 3 ended.
    int type, identity, prelectResult;
    // Offset from kNow in seconds, negative for the past: -7 * kDay is a lesson that should have
    // started a week ago.
    qint64 startFromNow;
    int released;
};

// Each course with the one lesson that decides the lists it is in.
const Course kCourses[] = {
    {101, 1, 1, 0, 0, 0}, // scheduled within the day
    {102, 1, 1, 1, 0, 0}, // released
    {103, 1, 1, 1, 1, 0}, // released, the user its master
    {104, 3, 1, 0, 0, 0}, // public, scheduled a year ahead
    {105, 3, 1, 0, 0, 0}, // public, its lesson ended
    {106, 1, 0, 0, 0, 0}, // not active, its lesson under way
    {107, 1, 1, 0, 0, 0}, // a lesson exactly a day ahead
    {108, 1, 1, 0, 0, 0}, // a second more than a day ahead
    {109, 1, 1, 0, 0, 0}, // scheduled, should have started a week ago
    {110, 1, 1, 0, 0, 0}, // under way, the user no member
    {111, 6, 1, 0, 0, 0}, // a type-4 lesson, the user no member
    {112, 1, 1, 0, 0, 0}, // the user the lesson's teacher
    {113, 1, 1, 0, 1, 0}, // the user the course's master
    {114, 1, 1, 0, 0, 2}, // paid automatically
    {115, 3, 1, 0, 0, 0}, // public, its lesson released
    {116, 1, 1, 0, 0, 0}, // no lessons
};

// In field order: course, type, identity, prelectResult, start, released. Course 116 is left out
// on purpose, being the one without lessons.
const Lesson kLessons[] = {
    {101, 1, 1, 1, 3600, 0},       {102, 1, 1, 1, 3600, 0},     {103, 1, 1, 2, 0, 0},
    {104, 1, 1, 1, 365 * kDay, 0}, {105, 1, 1, 3, 0, 0},        {106, 1, 1, 2, 0, 0},
    {107, 1, 1, 1, kDay, 0},       {108, 1, 1, 1, kDay + 1, 0}, {109, 1, 1, 1, -7 * kDay, 0},
    {110, 1, 0, 2, 0, 0},          {111, 4, 0, 1, 3600, 0},     {112, 1, 3, 1, 3600, 0},
    {113, 1, 1, 1, 3600, 0},       {114, 1, 1, 1, 3600, 0},     {115, 1, 1, 1, 3600, 1},
};

bool addCourses()
{
    const DatabasePtr db = DataStore::getDatabase();
    // Stops at the first insert that fails, so init() reports it and no test runs on half the
    // data. The time tag is derived from the id, which lets listedCourses() verify it for each
    // course.
    for (const Course& c : kCourses) {
        if (!insertRow(db, "SnapshotCourse",
                       {{"SID", id(kSchool)},
                        {"CourseID", id(c.id)},
                        {"InfoTimeTag", id(c.id << 24)},
                        {"Type", c.type},
                        {"Status", c.status},
                        {"CourseName", QStringLiteral("course %1").arg(c.id)},
                        {"IdentityTimeTag", 0},
                        {"AutoPayIdentity", c.autoPay},
                        {"Released", c.released},
                        {"IsMaster", c.isMaster},
                        {"Expired", 0}}))
            return false;
    }
    for (const Lesson& l : kLessons) {
        // The lesson id follows from the course id, 101 giving 1011, so the ids are unique as long
        // as each course has one lesson.
        if (!insertRow(db, "SnapshotClass",
                       {{"SID", id(kSchool)},
                        {"CourseID", id(l.courseId)},
                        {"ClassID", id(l.courseId * 10 + 1)},
                        {"Type", l.type},
                        {"Status", 1},
                        {"PrelectResult", l.prelectResult},
                        {"StartTime", kNow + l.startFromNow},
                        {"Identity", l.identity},
                        {"Released", l.released}}))
            return false;
    }
    return true;
}

// The listed course ids in ascending order; the lists keep the file's order, which no caller
// relies on.
QList<quint64> ids(const CourseList& courses)
{
    QList<quint64> listed;
    for (const auto& course : courses)
        listed.append(course->courseId);
    std::sort(listed.begin(), listed.end());
    return listed;
}

// A miss loads the course from the file and caches it. The first call for a course therefore fills
// the cache, and later calls show whether that entry is still the old one.
QString nameInCache(const DataStore& store, quint64 courseId)
{
    const QSharedPointer<SnapshotCourse> course = store.getSnapshotCourse(courseId, DataStore::getDatabase());
    return course ? course->courseName : QStringLiteral("none");
}

// Writes past the store without a notifyChange(), so a cached entry keeps its old name until
// something reloads it.
bool renameInFile(quint64 courseId, const QString& name)
{
    return run(DataStore::getDatabase(),
               QStringLiteral("update SnapshotCourse set CourseName='%1' where CourseID=%2")
                   .arg(name)
                   .arg(courseId));
}

} // namespace

class tst_DataStoreCourseLists : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listedCourses_data();
    void listedCourses();
    void listReadInATransactionLeavesTheCache();
    void failedListKeepsTheCache();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<DataStore> m_store;
};

void tst_DataStoreCourseLists::initTestCase()
{
    m_core = std::make_unique<CoreEngine>();
    // The clock must stand still because the table tests the limit to the second: course 108
    // starts one second beyond a day and would come within it if time ran on.
    m_core->setClockRate(0);
    m_core->setServerTime(kNow);
}

void tst_DataStoreCourseLists::init()
{
    QVERIFY(openFreshStore(m_dir, m_store));
    QVERIFY(addCourses());
}

void tst_DataStoreCourseLists::cleanup()
{
    m_store.reset();
}

// The recent list takes member lessons starting at most a day ahead: 107 at 86400 seconds is in,
// 108 at 86401 and 104 a year ahead are out, as are non-members (110, 111) and the released lesson
// of 115. The none group list leaves out the teacher's, the master's and the automatically paid
// course (112, 113, 114), besides released, inactive and ended ones.
void tst_DataStoreCourseLists::listedCourses_data()
{
    QTest::addColumn<ListRead>("list");
    // Ascending, because ids() sorts what the list returned.
    QTest::addColumn<QList<quint64>>("expected");
    QTest::addColumn<bool>("refreshesCache");

    // Course 102 is missing as released and 106 as not active. Course 103 is released too but
    // stays, since the user is its master; 116 shows that no lesson is needed.
    QTest::newRow("all") << ListRead([](const DataStore& s) {
        return s.getAllCourses();
    }) << QList<quint64>{101, 103, 104, 105, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116}
                         << true;
    QTest::newRow("public type") << ListRead([](const DataStore& s) { return s.getAllCoursesbyType(3); })
                                 << QList<quint64>{104, 105, 115} << true;
    QTest::newRow("trial type") << ListRead([](const DataStore& s) { return s.getAllCoursesbyType(6); })
                                << QList<quint64>{111} << true;
    // With nothing listed there is nothing to refresh, so the true in the last column has no
    // effect here.
    QTest::newRow("type nobody has") << ListRead([](const DataStore& s) { return s.getAllCoursesbyType(9); })
                                     << QList<quint64>{} << true;
    // The course rows themselves are not looked at: a released or inactive course is listed.
    QTest::newRow("recent") << ListRead([](const DataStore& s) { return s.getRecentCourses(); })
                            << QList<quint64>{101, 102, 103, 105, 106, 107, 109, 112, 113, 114} << true;
    // Of the three courses of type 3, 105 drops out because its lesson has ended and 115 because
    // its lesson is released.
    QTest::newRow("public") << ListRead([](const DataStore& s) { return s.getPublicCourses(); })
                            << QList<quint64>{104} << false;
    // Lessons of type 1 count for a non-member too, of type 4 whatever the identity.
    QTest::newRow("none group") << ListRead([](const DataStore& s) { return s.getNoneGroupCourses(); })
                                << QList<quint64>{101, 104, 107, 108, 109, 110, 111} << false;
}

void tst_DataStoreCourseLists::listedCourses()
{
    QFETCH(ListRead, list);
    QFETCH(QList<quint64>, expected);
    QFETCH(bool, refreshesCache);
    // Cached before the list: a course it lists and one it does not.
    const quint64 listed = expected.isEmpty() ? 101 : expected.first();
    // The first course not in the list, 102 for "all". The search result is used without an end
    // check, so each expected list must leave out at least one course. With an empty list both
    // variables are 101, and that entry must stay as it was.
    const quint64 unlisted =
        std::find_if(std::begin(kCourses), std::end(kCourses), [&](const Course& course) {
            return !expected.contains(course.id);
        })->id;
    // More than a check: these two calls put the entries in the cache, so they must come before
    // the renames.
    QCOMPARE(nameInCache(*m_store, listed), QStringLiteral("course %1").arg(listed));
    QCOMPARE(nameInCache(*m_store, unlisted), QStringLiteral("course %1").arg(unlisted));
    QVERIFY(renameInFile(listed, "renamed"));
    QVERIFY(renameInFile(unlisted, "renamed"));

    // Starts after the preparations, so the warnings compared below are those of the list read.
    LogRecorder log;
    const CourseList courses = list(*m_store);
    QCOMPARE(ids(courses), expected);
    QCOMPARE(log.lines({QtWarningMsg}), QStringList());
    for (const auto& course : courses) {
        QCOMPARE(course->schoolId, kSchool);
        QCOMPARE(course->infoTimeTag, course->courseId << 24);
    }

    // A refreshed entry shows the new name from the file; otherwise the name cached before the
    // rename must still be there.
    const bool refreshed = refreshesCache && !expected.isEmpty();
    QCOMPARE(nameInCache(*m_store, listed),
             refreshed ? QStringLiteral("renamed") : QStringLiteral("course %1").arg(listed));
    // Entries of courses the list leaves out stay as they were.
    QCOMPARE(nameInCache(*m_store, unlisted), QStringLiteral("course %1").arg(unlisted));
}

void tst_DataStoreCourseLists::listReadInATransactionLeavesTheCache()
{
    {
        DataStore::Transaction transaction(*m_store);
        // Runs on this thread's connection, the one the transaction was opened on, so the rename
        // is part of it and is undone by the rollback.
        QVERIFY(renameInFile(101, "uncommitted"));
        const CourseList courses = m_store->getAllCourses();
        const auto it = std::find_if(courses.cbegin(), courses.cend(),
                                     [](const auto& course) { return course->courseId == 101; });
        QVERIFY(it != courses.cend());
        QCOMPARE((*it)->courseName, QStringLiteral("uncommitted"));
        QVERIFY(transaction.rollback());
    }
    // The first single read of course 101 in this test. Had the list cached its courses, this
    // would return "uncommitted"; instead it loads the row as it is after the rollback.
    QCOMPARE(nameInCache(*m_store, 101), QStringLiteral("course 101"));
}

void tst_DataStoreCourseLists::failedListKeepsTheCache()
{
    QCOMPARE(nameInCache(*m_store, 101), QStringLiteral("course 101"));
    QVERIFY(renameInFile(101, "renamed"));
    // The recent list depends on the lessons, so without their table its query fails.
    QVERIFY(run(DataStore::getDatabase(), "drop table SnapshotClass"));

    LogRecorder log;
    // A failed read gives an empty list, the same as one without matches; the warning checked next
    // tells the two apart.
    QVERIFY(m_store->getRecentCourses().isEmpty());
    QVERIFY(log.warned("no such table"));
    // Still the name from before the rename, so the failed read neither replaced nor dropped the
    // entry.
    QCOMPARE(nameInCache(*m_store, 101), QStringLiteral("course 101"));
}

QTEST_MAIN(tst_DataStoreCourseLists)
#include "tst_datastore_courselists.moc"
