/*
 * Runs the store's generic select, insert, update and delete helpers, its lesson-list conversion
 * and its bookkeeping queries against a real database, and compares statement texts, rows, log
 * lines and diagnostic reports with literal values. A new store is opened before each test
 * function and each data row, so tests fill the tables themselves and do not depend on one
 * another. The engine object lives for the whole run and collects the reports, which is why they
 * are cleared between tests. Rows are mostly written and read back with plain SQL through the
 * shared database handle, so that a helper is not checked by itself.
 */
#include "DataStore.h"

#include "DataStoreTestAccess.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace StoreTest;
using OrvEngine::CoreEngine;
using OrvEngine::DataStore;
using OrvEngine::SqlColumnValues;
using OrvEngine::SqlConditions;
using OrvSQLite::OrvSqlQuery;

// QFETCH and addColumn need both types known to Qt's meta-type system. The macro specialises a
// template in the global namespace, so it has to stand outside the anonymous namespace below.
Q_DECLARE_METATYPE(SqlColumnValues)
Q_DECLARE_METATYPE(SqlConditions)

namespace {

// Parameter order differs from the order in a condition (column, operator, value), so that the
// operator can come last and default to "=".
SqlConditions where(const QString& column, const QVariant& value, const QString& op = QStringLiteral("="))
{
    return {{column, op, value}};
}

// Gives the first column of the first row. A failing statement and an empty result both give the
// text "no row", which differs from an SQL null: that comes back as an invalid QVariant, and
// insertReplacesTheWholeRow() depends on the difference.
QVariant single(const QString& sql)
{
    OrvSqlQuery query(DataStore::getDatabase());
    return query.exec(sql) && query.hasRow() ? query.value(0) : QVariant(QStringLiteral("no row"));
}

// Takes the vector by value, so sorting leaves the caller's data as it was. The ids 11, 10 give
// "[10,11]" and an empty vector gives "[]".
template <typename Vector>
QString sorted(Vector ids)
{
    std::sort(ids.begin(), ids.end());
    QStringList texts;
    for (quint64 v : ids)
        texts.append(QString::number(v));
    return '[' + texts.join(',') + ']';
}

// The vectors come in row order; compared sorted.
QString describe(const QMap<quint64, QVector<quint64>>& map)
{
    // QMap iterates in ascending key order, so the text is the same on every run. Key 1 with 11
    // and 10 gives "1:[10,11]"; an empty map gives an empty string.
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.append(QString::number(it.key()) + ':' + sorted(it.value()));
    return entries.join(' ');
}

QString describe(const QMap<quint64, QMap<quint64, QVector<quint64>>>& map)
{
    // The inner maps go through the overload above, so school 1 with course 10 and lessons 101,
    // 100 becomes "1:{10:[100,101]}".
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.append(QString::number(it.key()) + ":{" + describe(it.value()) + '}');
    return entries.join(' ');
}

QString describe(const QMap<quint64, QPair<quint64, quint64>>& map)
{
    // For maps from one id to a pair of ids: key 201 with the pair 2 and 20 becomes "201:(2,20)".
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.append(
            QStringLiteral("%1:(%2,%3)").arg(it.key()).arg(it.value().first).arg(it.value().second));
    return entries.join(' ');
}

// Shared by the two lesson-list tests. The statement has no "order by", so the order the tests
// expect has to come from convertQueryToLessonList().
const char* const kLessonColumns =
    "select SID,CourseID,ClassID,InfoTimeTag,Type,Status,PrelectResult,StartTime,"
    "VodTimeTag,IdentityTimeTag,Identity,Released,IdentityConfirmed from SnapshotClass "
    "where SID=:SID";

} // namespace

// Qt Test runs the private slots in declaration order and gives initTestCase, init, cleanup and
// names ending in _data their special roles. Helpers such as writeBookkeepingFixture() must stay
// out of the slots section, or they would run as tests.
class tst_DataStoreTables : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statementsReadAsBuilt();
    void insertRefusesZeroKeys_data();
    void insertRefusesZeroKeys();
    void ownerDataIsMaskedInReports();
    void insertReplacesTheWholeRow();
    void updateRefusesWithoutConditionOrValues_data();
    void updateRefusesWithoutConditionOrValues();
    void updateSetsAndTestsOneColumn();
    void deleteNeedsACondition();
    void timeTagIsOutdated_data();
    void timeTagIsOutdated();
    void lessonListIsSortedAndFiltered_data();
    void lessonListIsSortedAndFiltered();
    void lessonListInsideTransactionFillsNoCache();

    void newDatabaseHasNothingToAskFor();
    void bookkeepingListsWhatIsMissing_data();
    void bookkeepingListsWhatIsMissing();
    void oldestIdentityTimeTagOfACourse_data();
    void oldestIdentityTimeTagOfACourse();
    void failedBookkeepingQueryGivesNothing();

private:
    void writeBookkeepingFixture();

    // Members are destroyed in reverse order: the store goes first, then the engine, then the
    // directory that holds the database file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<DataStore> m_store;
};

void tst_DataStoreTables::initTestCase()
{
    // getSnapTime() logs a tag as a date and time, and newDatabaseHasNothingToAskFor() compares
    // that text literally, so the zone has to be fixed.
    useTimeZone("UTC");
    m_core.reset(new CoreEngine);
}

void tst_DataStoreTables::init()
{
    QVERIFY(openFreshStore(m_dir, m_store));
    // The engine outlives the single test. Without this, the checks for exactly one report, or for
    // none, would also count reports of earlier tests.
    m_core->clearDiagnosticReports();
}

void tst_DataStoreTables::cleanup()
{
    // Destroys the store while m_dir still holds its directory.
    m_store.reset();
}

void tst_DataStoreTables::statementsReadAsBuilt()
{
    {
        // The block ends the life of this query before the table is filled and a second query is
        // made.
        OrvSqlQuery query(DataStore::getDatabase());
        m_store->selectRowFromTable({"LastSnap"}, "CourseSnaptime", {}, query);
        // The literals fix the spacing as well. With no conditions the where clause is empty and
        // leaves one space before the semicolon; with conditions the clause brings its own leading
        // space, hence the two spaces after the table name further down.
        QCOMPARE(query.lastQuery(), QStringLiteral("select LastSnap from CourseSnaptime ;"));
        QVERIFY(query.hasRow());
        // A new database already has a row in CourseSnaptime, and it holds 0.
        QCOMPARE(query.value(0).toInt(), 0);
    }
    // Conditions are joined with "and", and each placeholder takes the name of its column.
    const SqlConditions two{{"SID", "=", 5}, {"CourseID", ">", 7}};
    QCOMPARE(m_store->buildWhereClause(two), QStringLiteral(" where SID=:SID and CourseID>:CourseID"));
    QCOMPARE(m_store->buildWhereClause({}), QString());

    // One row passes: (5, 6) fails CourseID > 7 and (4, 9) fails SID = 5, which leaves (5, 8). The
    // helper leaves the query on its first row, so values can be read without stepping.
    QVERIFY(run(DataStore::getDatabase(),
                "insert into SnapshotCourse(SID, CourseID) values(5, 8), (5, 6), (4, 9)"));
    OrvSqlQuery query(DataStore::getDatabase());
    m_store->selectRowFromTable({"SID", "CourseID"}, "SnapshotCourse", two, query);
    QCOMPARE(query.lastQuery(), QStringLiteral("select SID,CourseID from SnapshotCourse  where SID=:SID and "
                                               "CourseID>:CourseID;"));
    QVERIFY(query.hasRow());
    QCOMPARE(query.value("CourseID").toInt(), 8);
    QVERIFY(!query.getNextRow());
}

void tst_DataStoreTables::insertRefusesZeroKeys_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<SqlColumnValues>("values");
    QTest::addColumn<QString>("column");

    // The key at fault is the last of three here, so the check has to look past the valid SID and
    // CourseID.
    QTest::newRow("lesson id 0") << "SnapshotClass"
                                 << SqlColumnValues{{"SID", 1}, {"CourseID", 2}, {"ClassID", 0}} << "ClassID";
    // With two zero keys the warning names the one that comes first in the values, SID.
    QTest::newRow("school and course 0, the first named")
        << "SnapshotCourse" << SqlColumnValues{{"SID", id(0)}, {"CourseID", id(0)}} << "SID";
    // A null value is refused in the same way as 0.
    QTest::newRow("null course id") << "SnapshotCourse"
                                    << SqlColumnValues{{"SID", 3}, {"CourseID", QVariant()}} << "CourseID";
}

void tst_DataStoreTables::insertRefusesZeroKeys()
{
    QFETCH(QString, table);
    QFETCH(SqlColumnValues, values);
    QFETCH(QString, column);

    // Built with the store's own formatter, so this test shows that report and refused values
    // agree. The literal form of the text is checked in ownerDataIsMaskedInReports().
    const QString text = "table:" + table + '\n' + DataStore::formatColumnValues(values);
    // ignoreMessage also fails the test when the message does not arrive. The pattern stops after
    // the table name and leaves the rest of the text open.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\"%1\" \"table:%2").arg(column, table)));
    QVERIFY(!m_store->insertOrReplaceToTable(table, values, DataStore::getDatabase()));
    // The refusal comes before the statement runs: the table is still empty.
    QCOMPARE(single("select count(*) from " + table), QVariant(0));

    const auto reports = m_core->diagnosticReports();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().module, QStringLiteral("CourseDataStore"));
    QCOMPARE(reports.first().kind, QStringLiteral("insert"));
    QCOMPARE(reports.first().text, text);
}

void tst_DataStoreTables::ownerDataIsMaskedInReports()
{
    // SID 0 gets the insert refused, and a refusal is what produces the report and the warning
    // examined here.
    const SqlColumnValues values{{"SID", 0},
                                 {"OwnerUserName", "sunny"},
                                 {"OwnerTrueName", "Zhang Wei"},
                                 {"OwnerIDCard", "110101199003071234"},
                                 {"OwnerMobile", "13800138000"},
                                 {"Name", "Sunny School"}};
    LogRecorder log;
    QVERIFY(!m_store->insertOrReplaceToTable("SchoolInfo", values, DataStore::getDatabase()));

    const auto reports = m_core->diagnosticReports();
    QCOMPARE(reports.size(), 1);
    // Three of the owner's values are replaced by asterisks. The user name and the school's name
    // stay readable, and so do the column names.
    QCOMPARE(reports.first().text,
             QStringLiteral("table:SchoolInfo\nSID=0;OwnerUserName=sunny;OwnerTrueName=***;"
                            "OwnerIDCard=***;OwnerMobile=***;Name=Sunny School"));
    for (const char* secret : {"Zhang Wei", "110101199003071234", "13800138000"}) {
        QVERIFY2(!log.text().contains(secret), secret);
        QVERIFY2(!reports.first().text.contains(secret), secret);
    }
    // Shows that the values did reach the log. Without it, the loop above would also pass on an
    // empty log.
    QVERIFY(log.text().contains("Sunny School"));
}

void tst_DataStoreTables::insertReplacesTheWholeRow()
{
    const auto db = DataStore::getDatabase();
    // 2^64 - 1 - 5 = 18446744073709551610, beyond the signed 64-bit range of an SQLite integer. It
    // has to work as a stored key, as a condition and as a value read back unsigned.
    const quint64 large = ~quint64(0) - 5;
    QVERIFY(m_store->insertOrReplaceToTable(
        "SnapshotCourse", {{"SID", id(large)}, {"CourseID", id(10)}, {"CourseName", "a"}, {"Expired", 1}},
        db));
    // Same SID and CourseID as the first insert, so the old row is replaced and not merged: the
    // count stays 1, Expired falls from 1 to 0 and CourseName becomes null.
    QVERIFY(m_store->insertOrReplaceToTable(
        "SnapshotCourse", {{"SID", id(large)}, {"CourseID", id(10)}, {"InfoTimeTag", id(5)}}, db));
    QCOMPARE(single("select count(*) from SnapshotCourse"), QVariant(1));
    // Columns not named go back to their defaults.
    QCOMPARE(single("select Expired from SnapshotCourse"), QVariant(0));
    // Invalid means a null in an existing row; a missing row would give the valid text "no row".
    QVERIFY(!single("select CourseName from SnapshotCourse").isValid());
    QCOMPARE(m_store->selectULongLongFromTable("SID", "SnapshotCourse", where("CourseID", id(10)), db),
             large);
    QCOMPARE(m_store->selectULongLongFromTable("CourseID", "SnapshotCourse", where("SID", id(large)), db),
             quint64(10));

    // A failing statement is false, without a report.
    QVERIFY(!m_store->insertOrReplaceToTable("SnapshotCourse",
                                             {{"SID", 1}, {"CourseID", 2}, {"NoSuchColumn", 3}}, db));
    QVERIFY(m_core->diagnosticReports().isEmpty());
}

void tst_DataStoreTables::updateRefusesWithoutConditionOrValues_data()
{
    QTest::addColumn<SqlColumnValues>("values");
    QTest::addColumn<SqlConditions>("conditions");
    QTest::addColumn<QString>("warning");

    // The warnings are compared in full, including the quotes that QDebug puts around the table
    // name.
    QTest::newRow("no condition") << SqlColumnValues{{"Released", 1}} << SqlConditions()
                                  << "update sql table without condition is dangerous!!! \"SnapshotClass\"";
    QTest::newRow("no values") << SqlColumnValues() << where("ClassID", 1)
                               << "update nothing to \"SnapshotClass\"";
}

void tst_DataStoreTables::updateRefusesWithoutConditionOrValues()
{
    QFETCH(SqlColumnValues, values);
    QFETCH(SqlConditions, conditions);
    QFETCH(QString, warning);

    // Released is left at its default 0. The row without a condition would set it to 1, so the
    // final check shows whether the refused update ran.
    QVERIFY(
        run(DataStore::getDatabase(), "insert into SnapshotClass(SID, CourseID, ClassID) values(1, 2, 1)"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QVERIFY(!m_store->updateValueToTable("SnapshotClass", values, conditions, DataStore::getDatabase()));
    QCOMPARE(single("select Released from SnapshotClass"), QVariant(0));
}

void tst_DataStoreTables::updateSetsAndTestsOneColumn()
{
    const auto db = DataStore::getDatabase();
    QVERIFY(run(
        db, "insert into SnapshotClass(SID, CourseID, ClassID, Released) values(1, 2, 3, 0), (1, 2, 4, 1), "
            "(1, 5, 6, 0)"));
    // Released stands in both the new values and the conditions, so the two bindings must not
    // share a placeholder. Lesson 3 matches; lesson 4 is already released and lesson 6 belongs to
    // course 5.
    QVERIFY(m_store->updateValueToTable("SnapshotClass", {{"Released", 1}, {"Status", 9}},
                                        {{"Released", "=", 0}, {"CourseID", "=", 2}}, db));
    // The inner select puts the rows in ClassID order for group_concat, and ifnull keeps a null
    // Status from turning the whole entry into null.
    QCOMPARE(single("select group_concat(ClassID || ':' || Released || ':' || ifnull(Status, '-')) from "
                    "(select * from SnapshotClass order by ClassID)"),
             QVariant("3:1:9,4:1:-,6:0:-"));

    // An update that matches no row is still a success. Only a failing statement, like the one
    // after it, gives false and logs its text.
    QVERIFY(m_store->updateValueToTable("SnapshotClass", {{"Released", 0}}, where("ClassID", 99), db));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\"update SnapshotClass set NoSuchColumn="));
    QVERIFY(!m_store->updateValueToTable("SnapshotClass", {{"NoSuchColumn", 0}}, where("ClassID", 3), db));
}

void tst_DataStoreTables::deleteNeedsACondition()
{
    QVERIFY(run(DataStore::getDatabase(), "insert into NoMeetingNote(ClassID) values(1), (2)"));
    QTest::ignoreMessage(QtWarningMsg, "delete data without condition is dangerous!!! \"NoMeetingNote\"");
    // An empty condition list is refused, and both rows are still there afterwards.
    QVERIFY(!m_store->deleteValueFromTable("NoMeetingNote", {}));
    QCOMPARE(single("select count(*) from NoMeetingNote"), QVariant(2));

    QVERIFY(m_store->deleteValueFromTable("NoMeetingNote", where("ClassID", 2)));
    QCOMPARE(single("select group_concat(ClassID) from NoMeetingNote"), QVariant("1"));
}

void tst_DataStoreTables::timeTagIsOutdated_data()
{
    QTest::addColumn<quint64>("lesson");
    QTest::addColumn<bool>("separate");
    QTest::addColumn<bool>("outdated");

    // Lessons of the fixture: snapshot tag vs stored detail tag.
    QTest::newRow("snapshot row missing") << quint64(99) << false << true;
    // A snapshot tag with no stored details counts as outdated, and so does a missing snapshot
    // row.
    QTest::newRow("7, no detail row") << quint64(1) << false << true;
    QTest::newRow("7 vs 7") << quint64(2) << false << false;
    QTest::newRow("8 vs 7") << quint64(3) << false << true;
    // The fixture writes -9223372036854775808, which has the same 64 bits as 2^63. Compared as
    // signed numbers it would be smaller than 7 and the details would look up to date.
    QTest::newRow("2^63 vs 7, unsigned") << quint64(4) << false << true;
    // A null snapshot tag is not outdated, whether or not a detail row exists.
    QTest::newRow("null vs 7") << quint64(5) << false << false;
    QTest::newRow("null, no detail row") << quint64(6) << false << false;
    QTest::newRow("separate: 7 vs 7") << quint64(2) << true << false;
    QTest::newRow("separate: 8 vs 7") << quint64(3) << true << true;
    // Lesson 7 has a real 0 and not a null, and no detail row. On the two-query path this counts
    // as outdated.
    QTest::newRow("separate: 0, no detail row") << quint64(7) << true << true;
}

void tst_DataStoreTables::timeTagIsOutdated()
{
    QFETCH(quint64, lesson);
    QFETCH(bool, separate);
    QFETCH(bool, outdated);

    const auto db = DataStore::getDatabase();
    QVERIFY(run(
        db,
        "insert into SnapshotClass(SID, CourseID, ClassID, InfoTimeTag) values(1, 1, 1, 7), (1, 1, 2, 7), "
        "(1, 1, 3, 8), (1, 1, 4, -9223372036854775808), (1, 1, 5, NULL), (1, 1, 6, NULL), (1, 1, 7, 0)"));
    const QString detail =
        QStringLiteral("insert into RedidOrfo(SID, CourseID, ClassID, TimeTag, Status, Type, "
                       "RedidOrdex, ClassAttribute, StartTime, StudyType, PrelectTimeLength, "
                       "TeacherUID) values(1, 1, %1, 7, 1, 1, 1, 0, 0, 1, 0, 0)");
    // Lessons 2 to 5 get details at tag 7. Lessons 1, 6 and 7 stay without, and 99 has no row in
    // either table.
    for (int classId : {2, 3, 4, 5})
        QVERIFY(run(db, detail.arg(classId)));

    SqlConditions snapshotConditions = where("ClassID", id(lesson));
    // A second condition on the snapshot side only takes the two-query path.
    if (separate)
        snapshotConditions.push_back({"SID", "=", 1});
    QCOMPARE(m_store->timeTagIsOutdated("InfoTimeTag", "SnapshotClass", snapshotConditions, "TimeTag",
                                        "RedidOrfo", where("ClassID", id(lesson))),
             outdated);
}

void tst_DataStoreTables::lessonListIsSortedAndFiltered_data()
{
    QTest::addColumn<int>("teacherLessonOrdex");
    QTest::addColumn<QString>("listed");

    // The teacher's type-4 lesson 7 is listed only with details at hand and RedidOrdex 1.
    QTest::newRow("no details at hand") << 0 << "8 9 3 5";
    QTest::newRow("details with ordex 2") << 2 << "8 9 3 5";
    QTest::newRow("details with ordex 1") << 1 << "7 8 9 3 5";
}

void tst_DataStoreTables::lessonListIsSortedAndFiltered()
{
    QFETCH(int, teacherLessonOrdex);
    QFETCH(QString, listed);

    QStringList asked;
    // The hook captures locals by reference, so it may only be called while this function runs;
    // cleanup() destroys the store right afterwards. An ordex of 0 makes it return a null pointer,
    // which stands for no details at hand.
    m_store->setLessonDetailsHook([&](const QSharedPointer<OrvEngine::SnapshotLesson>& lesson) {
        asked.append(QString::number(lesson->lessonId));
        QSharedPointer<OrvEngine::LessonInfo> details;
        if (teacherLessonOrdex) {
            details = QSharedPointer<OrvEngine::LessonInfo>::create();
            details->redidOrdex = quint32(teacherLessonOrdex);
        }
        return details;
    });
    const auto db = DataStore::getDatabase();
    // Columns: SID, CourseID, ClassID, InfoTimeTag, Type, Status, PrelectResult, StartTime, VodTimeTag,
    // IdentityTimeTag, Identity, Released, IdentityConfirmed.
    QVERIFY(run(db, "insert into SnapshotClass values(5, 50, 5, 1, 1, 1, 1, 100, 1, 1, 1, 0, 0), "
                    "(5, 50, 3, 1, 1, 1, 1, 100, 1, 1, 1, 0, 0), "
                    "(5, 51, 9, 11, 2, 1, 3, 50, NULL, 13, 1, 1, 1), "
                    "(5, 50, 7, 1, 4, 1, 1, 10, 1, 1, 3, 0, 0), "
                    "(5, 50, 8, 1, 4, 1, 1, 20, 1, 1, 1, 0, 0), "
                    "(6, 60, 4, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0)"));

    OrvSqlQuery query(db);
    // The query asks for school 5, so lesson 4 of school 6 is neither listed nor cached.
    QVERIFY(query.prepare(kLessonColumns));
    query.bindValue(":SID", 5);
    const auto lessons = m_store->convertQueryToLessonList(&query);

    QStringList ids;
    for (const auto& lesson : lessons)
        ids.append(QString::number(lesson->lessonId));
    // Order is start time, then lesson id: 8 starts at 20, 9 at 50, and 3 and 5 tie at 100. Lesson
    // 7 starts at 10 and so comes first when it is listed.
    QCOMPARE(ids.join(' '), listed);
    // Details are asked for once, for lesson 7 with type 4 and identity 3. Lesson 8 also has type
    // 4, but identity 1, and is listed without asking.
    QCOMPARE(asked, QStringList{"7"});
    // Every row read is cached, the one left out too.
    for (quint64 lesson : {3, 5, 7, 8, 9})
        QVERIFY(DataStoreTestAccess::snapshotLessonCache(*m_store).contains(lesson));
    QVERIFY(!DataStoreTestAccess::snapshotLessonCache(*m_store).contains(4));

    const auto nine = DataStoreTestAccess::snapshotLessonCache(*m_store).value(9);
    QCOMPARE(nine->schoolId, quint64(5));
    QCOMPARE(nine->courseId, quint64(51));
    QCOMPARE(nine->infoTimeTag, quint64(11));
    QCOMPARE(nine->type, quint16(2));
    QCOMPARE(nine->status, 1);
    QCOMPARE(nine->prelectResult, quint8(3));
    QCOMPARE(nine->startTime, qint64(50));
    // VodTimeTag was stored as null and reads as 0.
    QCOMPARE(nine->vodTimeTag, quint64(0));
    QCOMPARE(nine->identityTimeTag, quint64(13));
    QCOMPARE(nine->identity, 1);
    QCOMPARE(nine->released, true);
    QCOMPARE(nine->identifyConfirmed, quint32(1));
}

void tst_DataStoreTables::lessonListInsideTransactionFillsNoCache()
{
    const auto db = m_store->transactionBegin();
    QVERIFY(run(db, "insert into SnapshotClass(SID, CourseID, ClassID, StartTime) values(5, 50, 3, 1)"));
    OrvSqlQuery query(db);
    QVERIFY(query.prepare(kLessonColumns));
    query.bindValue(":SID", 5);
    // The uncommitted row is listed but not put in the cache, since a cached lesson would outlive
    // the rollback below.
    QCOMPARE(m_store->convertQueryToLessonList(&query).size(), 1);
    QVERIFY(!DataStoreTestAccess::snapshotLessonCache(*m_store).contains(3));
    QVERIFY(m_store->transactionRollback(db));

    // Fails when it runs, not when it is prepared.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("integer overflow"));
    // The smallest signed 64-bit integer has no positive counterpart, so abs() raises an error on
    // the first step. The conversion then gives an empty list.
    QVERIFY(query.prepare("select abs(-9223372036854775808)"));
    QVERIFY(m_store->convertQueryToLessonList(&query).isEmpty());
}

void tst_DataStoreTables::newDatabaseHasNothingToAskFor()
{
    QTest::ignoreMessage(QtInfoMsg, "timeTag \"1970-01-01 00:00:00.000\"");
    QCOMPARE(m_store->getSnapTime(), quint64(0));
    QVERIFY(m_store->getNullNameCourses().isEmpty());
    QVERIFY(m_store->getNullInfoCourses().isEmpty());
    QVERIFY(m_store->getNeedInfoClasses().isEmpty());
    QVERIFY(m_store->getNullVodClasses().isEmpty());
    QVERIFY(m_store->getOutdatedVodClasses().isEmpty());
    QVERIFY(m_store->getMeetingNoteUnsureClasses().isEmpty());

    // A tag holds the seconds shifted left by 24 bits, with the milliseconds in the low bits:
    // 1700000000 and 250 are logged as 2023-11-14 22:13:20.250.
    QVERIFY(
        run(DataStore::getDatabase(),
            QStringLiteral("update CourseSnaptime set LastSnap=%1").arg((quint64(1700000000) << 24) | 250)));
    QTest::ignoreMessage(QtInfoMsg, "timeTag \"2023-11-14 22:13:20.250\"");
    QCOMPARE(m_store->getSnapTime(), (quint64(1700000000) << 24) | 250);
}

void tst_DataStoreTables::writeBookkeepingFixture()
{
    // Each data row that uses these rows writes them into its own new store. The expected texts
    // name these ids, so a row changed here can change several expectations at once.
    const auto db = DataStore::getDatabase();
    QVERIFY(run(db,
                "insert into SnapshotCourse(SID, CourseID, InfoTimeTag, CourseName, IdentityTimeTag) values"
                "(1, 10, 5, NULL, 5), (1, 11, NULL, NULL, 5), (2, 20, 7, 'named', 4)"));
    // Columns: SID, CourseID, ClassID, InfoTimeTag, Type, Status, PrelectResult, StartTime, VodTimeTag,
    // IdentityTimeTag, Identity, Released, IdentityConfirmed.
    QVERIFY(run(db, "insert into SnapshotClass values"
                    "(1, 10, 100, NULL, 1, 1, 3, 0, 1, 3, 1, 0, 0), " // no details announced, yet stored
                    "(1, 10, 101, 8, 4, 1, 1, 0, NULL, 9, 3, 0, 0), " // teacher, type 4, none stored
                    "(2, 20, 200, 8, 4, 1, 3, 0, 2, 0, 3, 0, 0), "    // teacher, type 4, stored
                    "(2, 20, 201, 8, 1, 1, 4, 0, NULL, 0, 1, 0, 0), " // ended, details missing
                    "(2, 20, 202, 8, 1, 1, 4, 0, 1, 0, 1, 0, 0), "    // the same, but known to have no note
                    "(2, 20, 203, 8, 1, 1, 2, 0, 1, 0, 1, 0, 0)"));   // not ended
    const QString detail =
        QStringLiteral("insert into RedidOrfo(SID, CourseID, ClassID, TimeTag, Status, Type, "
                       "RedidOrdex, ClassAttribute, StartTime, StudyType, PrelectTimeLength, "
                       "TeacherUID) values(%1, %2, %3, %4, 1, 1, 1, 0, 0, 1, 0, 0)");
    // Lesson 100 gets details at tag 1 and lesson 200 at tag 9, above its announced 8. The other
    // four lessons have none.
    QVERIFY(run(db, detail.arg(1).arg(10).arg(100).arg(1)));
    QVERIFY(run(db, detail.arg(2).arg(20).arg(200).arg(9)));
    QVERIFY(run(db, "insert into NoMeetingNote(ClassID) values(202)"));
}

void tst_DataStoreTables::bookkeepingListsWhatIsMissing_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("result");

    QTest::newRow("unnamed courses") << "getNullNameCourses"
                                     << "1:[10,11]";
    // Course 11 has a null InfoTimeTag; course 10 lacks a name but has tag 5.
    QTest::newRow("courses without details") << "getNullInfoCourses"
                                             << "1:[11]";
    // Lesson 100 has a null tag and 101 has tag 8 without a details row. Lessons 201 to 203 lack
    // details too, but are type 1 with a tag and are not listed.
    QTest::newRow("lessons needing details") << "getNeedInfoClasses"
                                             << "1:{10:[100,101]}";
    // Lessons 101 and 201 are the two with a null VodTimeTag.
    QTest::newRow("lessons without recording") << "getNullVodClasses"
                                               << "1:{10:[101]} 2:{20:[201]}";
    // Lesson 202 differs from 201 by its row in NoMeetingNote, and 203 by its PrelectResult of 2.
    QTest::newRow("lessons whose meeting note is unsure") << "getMeetingNoteUnsureClasses"
                                                          << "201:(2,20)";
}

void tst_DataStoreTables::bookkeepingListsWhatIsMissing()
{
    QFETCH(QString, query);
    QFETCH(QString, result);

    writeBookkeepingFixture();
    // The getters return different map types, so the name picks the call and describe() brings the
    // result to text. An unknown name leaves the text empty, which matches no expected result.
    QString actual;
    if (query == "getNullNameCourses")
        actual = describe(m_store->getNullNameCourses());
    else if (query == "getNullInfoCourses")
        actual = describe(m_store->getNullInfoCourses());
    else if (query == "getNeedInfoClasses")
        actual = describe(m_store->getNeedInfoClasses());
    else if (query == "getNullVodClasses")
        actual = describe(m_store->getNullVodClasses());
    else if (query == "getMeetingNoteUnsureClasses")
        actual = describe(m_store->getMeetingNoteUnsureClasses());
    QCOMPARE(actual, result);
}

void tst_DataStoreTables::oldestIdentityTimeTagOfACourse_data()
{
    QTest::addColumn<quint64>("school");
    QTest::addColumn<quint64>("course");
    QTest::addColumn<quint64>("oldest");

    // The smallest of the course's 5 and its lessons' 3 and 9.
    QTest::newRow("course 5, lessons 3 and 9") << quint64(1) << quint64(10) << quint64(3);
    // Without lessons the answer is 0 and not the course's own 5.
    QTest::newRow("course 5, no lessons") << quint64(1) << quint64(11) << quint64(0);
    QTest::newRow("nothing stored") << quint64(1) << quint64(99) << quint64(0);
    QTest::newRow("course 4, lessons 0") << quint64(2) << quint64(20) << quint64(0);
    // Course 10 exists under school 1 only, so the school has to take part in the lookup.
    QTest::newRow("other school") << quint64(2) << quint64(10) << quint64(0);
}

void tst_DataStoreTables::oldestIdentityTimeTagOfACourse()
{
    QFETCH(quint64, school);
    QFETCH(quint64, course);
    QFETCH(quint64, oldest);

    writeBookkeepingFixture();
    QCOMPARE(m_store->getCourseMinIdentityTimeTag(12345, school, course), oldest);
}

void tst_DataStoreTables::failedBookkeepingQueryGivesNothing()
{
    writeBookkeepingFixture();
    QVERIFY(run(DataStore::getDatabase(), "drop table SnapshotCourse"));
    QVERIFY(run(DataStore::getDatabase(), "drop table SnapshotClass"));
    // One expected warning for each of the five getters below. The pattern ends in "Snapshot"
    // because either dropped table may be the one SQLite names first.
    for (int i = 0; i < 5; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\"select .*\" \"no such table: Snapshot"));
    QVERIFY(m_store->getNullNameCourses().isEmpty());
    QVERIFY(m_store->getNullInfoCourses().isEmpty());
    QVERIFY(m_store->getNeedInfoClasses().isEmpty());
    QVERIFY(m_store->getNullVodClasses().isEmpty());
    QVERIFY(m_store->getOutdatedVodClasses().isEmpty());
}

// Generates main(). The class with Q_OBJECT is declared in a .cpp file, so the moc output has to
// be included after it.
QTEST_MAIN(tst_DataStoreTables)
#include "tst_datastore_tables.moc"
