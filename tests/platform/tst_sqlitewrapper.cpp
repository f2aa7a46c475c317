/*
 * Runs Qt Test cases against SQLite::Database and OrvSqlQuery, using real database files instead
 * of mocks. Before each test function, and for each data row, init() creates a temporary directory
 * and an unencrypted test.db whose table t holds (1, x), (2, y) and (3, z); cleanup() closes and
 * removes them, so no test depends on another. Database reports failure by throwing, while
 * OrvSqlQuery returns false and keeps a text in lastError(), and the cases check both styles.
 * Later tests write keyed files of their own in the same directory, or watch how compiled
 * statements are cached and released.
 */
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <memory>

using OrvSQLite::OrvSqlQuery;
using DatabasePtr = std::shared_ptr<SQLite::Database>;

namespace {

// The two ways a passphrase reaches the engine. Tests write with one and read with the other to
// show that both lead to the same key.
enum class Keying
{
    Api,
    Pragma,
};

// Creates the file if it is missing and throws SQLite::Exception if it cannot be opened. The
// shared pointer is what OrvSqlQuery takes as its connection. A timeout of 0 does not mean "do not
// wait": busyTimeoutDefaultsToFiveSeconds expects it to become 5000 ms.
DatabasePtr openDatabase(const QString& path, int busyTimeoutMs = 0)
{
    return std::make_shared<SQLite::Database>(path.toUtf8().constData(),
                                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeoutMs);
}

void applyKey(SQLite::Database& db, const QByteArray& passphrase, Keying keying)
{
    if (keying == Keying::Api) {
        db.key(passphrase);
    } else {
        QByteArray quoted = passphrase;
        quoted.replace('\'', "''");
        db.exec(("PRAGMA key='" + quoted + "';").constData());
    }
}

// The key is set before anything else touches the connection, because SQLCipher needs it before
// the first page is read. A wrong key passes unnoticed here and shows only when a later statement
// reads the file.
DatabasePtr openKeyed(const QString& path, const QByteArray& passphrase, Keying keying = Keying::Api)
{
    auto db = openDatabase(path);
    applyKey(*db, passphrase, keying);
    return db;
}

// Returns the first column of the first row. A failed statement, an empty result and a NULL all
// come back as an invalid QVariant, so toInt() on the result gives 0 for each of them. The query
// is local, so its statement is released before the caller goes on.
QVariant single(const DatabasePtr& db, const QString& sql)
{
    OrvSqlQuery query(db);
    if (!query.exec(sql) || !query.hasRow())
        return QVariant();
    return query.value(0);
}

// The error text, or empty when the statements ran; keeps an unexpected throw from ending the run.
QString tryExec(SQLite::Database& db, const char* sql)
{
    // Qt Test would treat an escaping exception as fatal for the whole program, so callers compare
    // a returned text instead.
    try {
        db.exec(sql);
        return QString();
    } catch (const SQLite::Exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// A file that cannot be opened reads the same as an empty one.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Lets Keying travel through the QVariant-based test data columns. The macro specialises a global
// Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Keying)

class tst_SqliteWrapper : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this pair around every run of a test function, once per data row where there
    // are rows.
    void init();
    void cleanup();

    // A slot whose name ends in _data supplies the rows for the slot of the same name without that
    // ending, and is not run as a test itself. The two names must therefore change together.
    void placeholdersBindByNameAndPosition();
    void valuesKeepTheirStorageClass_data();
    void valuesKeepTheirStorageClass();
    void unsignedValuesRoundTripBitForBit_data();
    void unsignedValuesRoundTripBitForBit();
    void byteArraysStayBlobsInNumericColumns();
    void positionalBindsStayForTheNextRun();
    void positionOutsideTheStatementFailsTheRun();
    void typedReadsGiveZeroForNullAndMissing();

    void batchRunsOncePerListPosition_data();
    void batchRunsOncePerListPosition();

    void columnsAreFoundByResultName_data();
    void columnsAreFoundByResultName();
    void rowsAreWalkedToTheEnd();
    void rowsAffectedCountTheLastWrite_data();
    void rowsAffectedCountTheLastWrite();
    void execRunsEveryStatementOfTheText();

    void transactionCommitsOrRollsBack_data();
    void transactionCommitsOrRollsBack();
    void transactionTakesTheWriteLockAtBegin();
    void busyTimeoutDefaultsToFiveSeconds_data();
    void busyTimeoutDefaultsToFiveSeconds();

    void failedStatementReportsErrorAndPlaceholderText();
    void nullConnectionFailsEverything();
    void openingABadPathThrowsWithoutSql();
    void execErrorTextsCarryNoSql_data();
    void execErrorTextsCarryNoSql();

    void keyedFileOpensOnlyWithItsKey_data();
    void keyedFileOpensOnlyWithItsKey();
    void emptyPassphraseLeavesPlainFile_data();
    void emptyPassphraseLeavesPlainFile();
    void keyedFileOpensWithTheCommandLineTool();
    void damagedFileIsReportedOnceAndLeftAsItIs_data();
    void damagedFileIsReportedOnceAndLeftAsItIs();

    void rerunStatementGivesIdenticalResults();
    void statementInUseIsNotShared();
    void cachedStatementFollowsSchemaChange_data();
    void cachedStatementFollowsSchemaChange();
    void droppedQueryReleasesItsRead();
    void finishedQueryReleasesItsRead();
    void cacheKeepsAtMostItsCapacity();

private:
    QString filePath(const QString& name) const { return m_dir->filePath(name); }

    // Declared before m_db, so that if both are still set on destruction the connection closes
    // first and the directory goes after it.
    std::unique_ptr<QTemporaryDir> m_dir;
    DatabasePtr m_db;
};

void tst_SqliteWrapper::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failed check in init() makes Qt Test skip the test function, so the tests can rely on m_db
    // being open.
    QVERIFY(m_dir->isValid());
    m_db = openDatabase(filePath("test.db"));
    m_db->exec("create table t(c INTEGER, d TEXT);"
               "insert into t values(1, 'x'), (2, 'y'), (3, 'z');");
}

// Closes the connection before deleting the directory, since some platforms refuse to delete a
// file that is still open. This works only if no test leaves another owner of the connection
// behind, so queries and extra connections are kept as locals.
void tst_SqliteWrapper::cleanup()
{
    m_db.reset();
    m_dir.reset();
}

void tst_SqliteWrapper::placeholdersBindByNameAndPosition()
{
    {
        OrvSqlQuery query(m_db);
        // :b comes first in the text but is bound last, so a wrapper that matched names by order
        // of binding would swap the two columns.
        QVERIFY(query.prepare("select :b, :a + :a"));
        query.bindValue(":a", 20);
        query.bindValue(":a", 21); // the last binding wins, for every use of the name
        query.bindValue(":b", QStringLiteral("named"));
        // Binding a name the statement lacks is ignored and must not make exec() fail.
        query.bindValue(":notInTheStatement", 5);
        QVERIFY2(query.exec(), qPrintable(query.lastError()));
        QCOMPARE(query.value(0).toString(), QStringLiteral("named"));
        // Both uses of :a read 21, the later value, so the sum is 42; the overwritten 20 would
        // have given 40.
        QCOMPARE(query.value(1).toLongLong(), 42);
    }
    {
        m_db->exec("create table p(id INTEGER, tag TEXT);");
        OrvSqlQuery query(m_db);
        // Mixes both kinds of placeholder in a batch: the list feeds the ? and advances with each
        // run, while the value bound to :tag stays the same. The list {7, 8} therefore gives two
        // runs and two rows.
        QVERIFY(query.prepare("insert into p(id, tag) values(?, :tag)"));
        query.bindValue(":tag", "same for every row");
        query.addBindValue({7, 8});
        QVERIFY2(query.execBatch(), qPrintable(query.lastError()));
    }
    OrvSqlQuery rows(m_db);
    QVERIFY(rows.exec("select id, tag from p order by id"));
    QCOMPARE(rows.value(0).toInt(), 7);
    QCOMPARE(rows.value(1).toString(), QStringLiteral("same for every row"));
    // exec() already stands on the first row, so a single step reaches the second.
    QVERIFY(rows.getNextRow());
    QCOMPARE(rows.value(0).toInt(), 8);
    QCOMPARE(rows.value(1).toString(), QStringLiteral("same for every row"));
}

void tst_SqliteWrapper::valuesKeepTheirStorageClass_data()
{
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QString>("storage");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("invalid is NULL") << QVariant() << "null" << QVariant();
    QTest::newRow("bool") << QVariant(true) << "integer" << QVariant(qlonglong(1));
    QTest::newRow("int") << QVariant(-7) << "integer" << QVariant(qlonglong(-7));
    // 4000000000 is above the int limit of 2147483647. Bound through 32 bits it would come back as
    // -294967296.
    QTest::newRow("uint above int") << QVariant(4000000000u) << "integer" << QVariant(qlonglong(4000000000));
    // Minus 2^40, a negative value that does not fit in 32 bits.
    QTest::newRow("qlonglong") << QVariant(-(qlonglong(1) << 40)) << "integer"
                               << QVariant(-(qlonglong(1) << 40));
    QTest::newRow("double") << QVariant(2.5) << "real" << QVariant(2.5);
    QTest::newRow("text") << QVariant(QStringLiteral("Grüße, 汉字")) << "text"
                          << QVariant(QStringLiteral("Grüße, 汉字"));
    // Only an invalid QVariant becomes NULL. A null QString is still a string and must be stored
    // as text of length zero.
    QTest::newRow("null QString is empty text")
        << QVariant(QString()) << "text" << QVariant(QStringLiteral(""));
    // The length is given as 3 because the first byte is zero: a route that measured the data as a
    // C string would store nothing.
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff", 3)) << "blob"
                           << QVariant(QByteArray("\x00\x01\xff", 3));
    QTest::newRow("empty bytes") << QVariant(QByteArray("")) << "blob" << QVariant(QByteArray(""));
    // A date has no storage class in SQLite, so it is kept as ISO text and comes back as a string,
    // not as a QDate.
    QTest::newRow("date") << QVariant(QDate(2024, 2, 29)) << "text" << QVariant(QStringLiteral("2024-02-29"));
}

// Stores each value through three routes and checks the storage class and the value of each. The
// columns of v have no declared type, so SQLite applies no conversion and typeof() shows exactly
// what was bound.
void tst_SqliteWrapper::valuesKeepTheirStorageClass()
{
    QFETCH(QVariant, input);
    QFETCH(QString, storage);
    QFETCH(QVariant, expected);

    // b takes the typed overload where there is one, c the typed bind by position (the third
    // placeholder), so all three routes must agree.
    m_db->exec("create table v(a, b, c);");
    {
        OrvSqlQuery insert(m_db);
        QVERIFY(insert.prepare("insert into v(a, b, c) values(:a, :b, :c)"));
        insert.bindValue(":a", input);
        // Stays true for the types that fall to the default branch, where no bind by position
        // takes place.
        bool bound = true;
        switch (input.userType()) {
        // userType() of an invalid QVariant is UnknownType, so this is the NULL row.
        case QMetaType::UnknownType:
            insert.bindValue(":b", input);
            bound = insert.bindNullAt(2);
            break;
        case QMetaType::Int:
            insert.bindValue(":b", input.toInt());
            bound = insert.bindAt(2, input.toInt());
            break;
        case QMetaType::UInt:
            insert.bindValue(":b", input.toUInt());
            bound = insert.bindAt(2, input.toUInt());
            break;
        case QMetaType::LongLong:
            insert.bindValue(":b", input.toLongLong());
            bound = insert.bindAt(2, qint64(input.toLongLong()));
            break;
        case QMetaType::Double:
            insert.bindValue(":b", input.toDouble());
            bound = insert.bindAt(2, input.toDouble());
            break;
        case QMetaType::QString:
            insert.bindValue(":b", input.toString());
            bound = insert.bindAt(2, input.toString());
            break;
        case QMetaType::QByteArray:
            insert.bindValue(":b", input.toByteArray());
            bound = insert.bindAt(2, input.toByteArray());
            break;
        // The bool and date rows arrive here and go through the QVariant overload for both :b and
        // :c.
        default:
            insert.bindValue(":b", input);
            insert.bindValue(":c", input);
        }
        QVERIFY(bound);
        QVERIFY2(insert.exec(), qPrintable(insert.lastError()));
    }
    OrvSqlQuery select(m_db);
    QVERIFY(select.exec("select typeof(a), a, typeof(b), b, typeof(c), c from v"));
    QVERIFY(select.hasRow());
    // The result alternates typeof and value, so 1, 3 and 5 are the values and the column before
    // each one is its type.
    for (int column : {1, 3, 5}) {
        QCOMPARE(select.value(column - 1).toString(), storage);
        const QVariant read = select.value(column);
        // The types are compared first because QVariant equality may convert between types, so
        // that the number 1 and the text "1" could pass as equal.
        QCOMPARE(read.userType(), expected.userType());
        QCOMPARE(read.isValid(), expected.isValid());
        QCOMPARE(read, expected);
    }
}

// The rows lie on both sides of the signed limit. SQLite integers are signed 64-bit, so 2^63 is
// stored as -2^63 and 2^64-1 as -1; only the bit pattern is kept.
void tst_SqliteWrapper::unsignedValuesRoundTripBitForBit_data()
{
    QTest::addColumn<quint64>("value");

    QTest::newRow("0") << quint64(0);
    QTest::newRow("2^63-1") << quint64(0x7fffffffffffffffULL);
    QTest::newRow("2^63") << quint64(0x8000000000000000ULL);
    QTest::newRow("2^64-1") << quint64(0xffffffffffffffffULL);
}

void tst_SqliteWrapper::unsignedValuesRoundTripBitForBit()
{
    QFETCH(quint64, value);

    m_db->exec("create table u(a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER);");
    {
        OrvSqlQuery insert(m_db);
        QVERIFY(insert.prepare("insert into u(a, b, c, d, e) values(:a, :b, :c, ?, ?)"));
        insert.bindValue(":a", value);
        insert.bindValue(":b", QVariant(qulonglong(value)));
        // On some platforms std::uint64_t is unsigned long while quint64 is unsigned long long.
        // They are then distinct types for overload resolution, so each is tried by name and by
        // position.
        insert.bindValue(":c", std::uint64_t(value));
        // Positions count from 0 over all placeholders, named ones included: :a, :b and :c are 0
        // to 2, so the two ? are 3 and 4.
        QVERIFY(insert.bindAt(3, value));
        QVERIFY(insert.bindAt(4, std::uint64_t(value)));
        QVERIFY2(insert.exec(), qPrintable(insert.lastError()));
    }
    OrvSqlQuery select(m_db);
    QVERIFY(select.prepare(
        "select a, b, c, d, e, typeof(a) from u where a = :v and b = :v and c = :v and d = :v and e = ?"));
    select.bindValue(":v", value);
    // A name used four times is still one parameter, so :v is position 0 and the ? is position 1.
    QVERIFY(select.bindAt(1, value));
    QVERIFY(select.exec());
    // The row is found only if values bound in the where clause are converted the same way as the
    // stored ones.
    QVERIFY2(select.hasRow(), "the stored value does not compare equal to the bound one");
    for (int column = 0; column < 5; ++column) {
        QCOMPARE(select.value(column).toULongLong(), value);
        QCOMPARE(select.uint64Value(column), value);
        QCOMPARE(select.int64Value(column), qint64(value));
        QVERIFY(!select.isNull(column));
    }
    // A value kept as REAL would lose its low bits above 2^53, so the storage class is checked as
    // well.
    QCOMPARE(select.value(5).toString(), QStringLiteral("integer"));
}

void tst_SqliteWrapper::byteArraysStayBlobsInNumericColumns()
{
    // "MEDIUMBLOL" is no SQLite type name, so the column has NUMERIC affinity: bytes that look
    // like numbers survive only as BLOBs.
    m_db->exec("create table img(image MEDIUMBLOL, sImage MEDIUMBLOL);");
    // Under NUMERIC affinity the text 0123 would turn into the integer 123 and 1e5 into 100000.
    // Either would change the bytes, which is how a text bind would show.
    const QByteArray digits("0123");
    const QByteArray exponent("1e5");
    {
        OrvSqlQuery insert(m_db);
        QVERIFY(insert.prepare("insert into img(image, sImage) values(:image, :small)"));
        insert.bindValue(":image", digits);
        // One value goes through the QByteArray overload and the other through QVariant, since
        // both must bind a blob.
        insert.bindValue(":small", QVariant(exponent));
        QVERIFY2(insert.exec(), qPrintable(insert.lastError()));
    }
    OrvSqlQuery select(m_db);
    QVERIFY(select.exec("select typeof(image), image, typeof(sImage), sImage from img"));
    QCOMPARE(select.value(0).toString(), QStringLiteral("blob"));
    QCOMPARE(select.value(1).toByteArray(), digits);
    QCOMPARE(select.value(2).toString(), QStringLiteral("blob"));
    QCOMPARE(select.value(3).toByteArray(), exponent);
}

void tst_SqliteWrapper::positionalBindsStayForTheNextRun()
{
    m_db->exec("create table r(id INTEGER, tag TEXT, n INTEGER);");
    {
        OrvSqlQuery insert(m_db);
        QVERIFY(insert.prepare("insert into r(id, tag, n) values(?, ?, ?)"));
        // Bound once before the loop. All three rows must carry it, so exec() may rewind the
        // statement but must not clear its bindings.
        QVERIFY(insert.bindAt(1, QStringLiteral("kept")));
        for (int id = 1; id <= 3; ++id) {
            // Only what changes from row to row is bound again.
            QVERIFY(insert.bindAt(0, id));
            // Run 2 replaces the 10 left from run 1 with NULL, and run 3 puts a number back, so
            // the rows end as 10, null and 30.
            if (id == 2)
                QVERIFY(insert.bindNullAt(2));
            else
                QVERIFY(insert.bindAt(2, id * 10));
            QVERIFY2(insert.exec(), qPrintable(insert.lastError()));
        }
    }
    OrvSqlQuery rows(m_db);
    QVERIFY(rows.exec("select id, tag, n from r order by id"));
    QStringList read;
    // The loop tests before it steps because exec() already stands on the first row.
    for (; rows.hasRow(); rows.getNextRow())
        read << QStringLiteral("%1 %2 %3")
                    .arg(rows.int64Value(0))
                    .arg(rows.value(1).toString())
                    .arg(rows.isNull(2) ? QStringLiteral("null") : QString::number(rows.int64Value(2)));
    QCOMPARE(read, QStringList({"1 kept 10", "2 kept null", "3 kept 30"}));

    // A statement taken anew starts without them.
    OrvSqlQuery again(m_db);
    QVERIFY(again.prepare("insert into r(id, tag, n) values(?, ?, ?)"));
    QVERIFY(again.bindAt(0, 4));
    QVERIFY(again.exec());
    // Values left over from the loop would show here as 'kept' and 30.
    QCOMPARE(single(m_db, "select tag is null and n is null from r where id = 4").toInt(), 1);
}

// The statement has two placeholders, so only positions 0 and 1 exist. A rejected position returns
// false and also blocks the next exec(), even though position 1 was bound correctly, so a caller
// that ignores the return value still gets an error.
void tst_SqliteWrapper::positionOutsideTheStatementFailsTheRun()
{
    OrvSqlQuery query(m_db);
    QVERIFY(query.prepare("select ?, :named"));
    QVERIFY(query.bindAt(1, 5));
    QVERIFY(!query.bindAt(2, 6));
    QVERIFY(!query.bindAt(-1, 6));
    QVERIFY(!query.exec());
    QVERIFY2(query.lastError().contains("placeholder"), qPrintable(query.lastError()));

    // Prepared again, the statement runs.
    QVERIFY(query.prepare("select ?, :named"));
    QVERIFY(query.bindAt(0, 4));
    query.bindValue(":named", 5);
    QVERIFY(query.exec());
    // 4 from position 0 plus 5 bound by name: the earlier failure and the earlier 5 at position 1
    // are gone after the new prepare().
    QCOMPARE(query.int64Value(0) + query.int64Value(1), qint64(9));

    // Without a statement nothing binds, and the reason the prepare gave stays.
    QVERIFY(!query.prepare("selec ?"));
    QVERIFY(!query.bindAt(0, 1));
    QVERIFY(!query.exec());
    // The failed bind must not replace the message of the failed prepare(), which names the real
    // cause.
    QVERIFY2(query.lastError().contains("syntax error"), qPrintable(query.lastError()));
    OrvSqlQuery unconnected(nullptr);
    QVERIFY(!unconnected.bindAt(0, QByteArray("x")));
    QVERIFY(!unconnected.bindNullAt(0));
}

void tst_SqliteWrapper::typedReadsGiveZeroForNullAndMissing()
{
    OrvSqlQuery query(m_db);
    QVERIFY(query.exec("select null, -3, '12', 2.75"));
    QVERIFY(query.hasRow());
    // isNull() is what tells a stored NULL from a real 0, since the typed reads return 0 for both.
    QVERIFY(query.isNull(0));
    QCOMPARE(query.int64Value(0), qint64(0));
    QCOMPARE(query.int64Value(1), qint64(-3));
    // The same 64 bits read as unsigned: 2^64 - 3, which is 18446744073709551613.
    QCOMPARE(query.uint64Value(1), quint64(-3));
    // As SQLite converts them.
    QCOMPARE(query.int64Value(2), qint64(12));
    // The text '12' is read as 12, and 2.75 is cut to 2, not rounded to 3.
    QCOMPARE(query.int64Value(3), qint64(2));
    // The row has columns 0 to 3, so -1 and 4 are the nearest positions outside it on each side.
    for (int missing : {-1, 4}) {
        QVERIFY(query.isNull(missing));
        QCOMPARE(query.int64Value(missing), qint64(0));
    }

    QVERIFY(query.exec("select c from t where c > 100"));
    QVERIFY(!query.hasRow());
    QVERIFY(query.isNull(0));
    QCOMPARE(query.uint64Value(0), quint64(0));
}

void tst_SqliteWrapper::batchRunsOncePerListPosition_data()
{
    QTest::addColumn<QList<QVariantList>>("lists");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("storedRows");

    // Each list belongs to one ? in order, and run n takes entry n of every list: (1, a), (2, b),
    // (3, c).
    QTest::newRow("equal lists") << QList<QVariantList>{{1, 2, 3}, {"a", "b", "c"}} << true << 3;
    // The lengths are compared before the first run, so the two complete pairs are not stored
    // either.
    QTest::newRow("unequal lists run nothing") << QList<QVariantList>{{1, 2, 3}, {"a", "b"}} << false << 0;
    // No entries means no runs, which counts as success and leaves no error text.
    QTest::newRow("empty lists") << QList<QVariantList>{{}, {}} << true << 0;
    // Run 2 repeats the primary key 1 and fails, and run 3 is not tried although its key is free.
    // The row from run 1 stays, so a batch is not a transaction by itself; a caller who wants all
    // or nothing must open one around it.
    QTest::newRow("a failing run stops the batch")
        << QList<QVariantList>{{1, 1, 2}, {"a", "b", "c"}} << false << 1;
    // The lists have equal length, but the third has no placeholder to go to, so nothing runs.
    QTest::newRow("more lists than placeholders") << QList<QVariantList>{{1}, {"a"}, {"x"}} << false << 0;
}

void tst_SqliteWrapper::batchRunsOncePerListPosition()
{
    QFETCH(QList<QVariantList>, lists);
    QFETCH(bool, succeeds);
    QFETCH(int, storedRows);

    m_db->exec("create table b(id INTEGER PRIMARY KEY, name TEXT);");
    OrvSqlQuery insert(m_db);
    QVERIFY(insert.prepare("insert into b(id, name) values(?, ?)"));
    for (const QVariantList& list : qAsConst(lists))
        insert.addBindValue(list);
    QCOMPARE(insert.execBatch(), succeeds);
    QCOMPARE(insert.lastError().isEmpty(), succeeds);
    // A batch leaves no row to read, whether it succeeded or failed.
    QVERIFY(!insert.hasRow());
    QCOMPARE(single(m_db, "select count(*) from b").toInt(), storedRows);
    // Row 1 must still hold 'a': in the failing case the second run tried to store 'b' under the
    // same key.
    if (storedRows > 0)
        QCOMPARE(single(m_db, "select name from b where id = 1").toString(), QStringLiteral("a"));
}

void tst_SqliteWrapper::columnsAreFoundByResultName_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("alias") << "select c as Alias from t where c = 2"
                           << "Alias" << QVariant(qlonglong(2));
    QTest::newRow("alias in another case") << "select c as Alias from t where c = 2"
                                           << "aLIAS" << QVariant(qlonglong(2));
    // Without an alias, the result column takes its name from the expression text, so callers can
    // look it up just as it was written.
    QTest::newRow("expression as written") << "select MIN(c) from t"
                                           << "MIN(c)" << QVariant(qlonglong(1));
    QTest::newRow("expression in another case") << "select MIN(c) from t"
                                                << "min(C)" << QVariant(qlonglong(1));
    QTest::newRow("qualified column by its bare name") << "select t.d from t where c = 3"
                                                       << "d" << QVariant(QStringLiteral("z"));
    QTest::newRow("second of several") << "select c, d from t where c = 1"
                                       << "D" << QVariant(QStringLiteral("x"));
}

void tst_SqliteWrapper::columnsAreFoundByResultName()
{
    QFETCH(QString, sql);
    QFETCH(QString, column);
    QFETCH(QVariant, expected);

    OrvSqlQuery query(m_db);
    QVERIFY2(query.exec(sql), qPrintable(query.lastError()));
    QVERIFY(query.hasRow());
    QCOMPARE(query.value(column), expected);

    // Qt Test fails the test if an announced message does not appear, so this line also requires
    // the warning for an unknown name.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no result column named"));
    QVERIFY(!query.value("noSuchColumn").isValid());
}

void tst_SqliteWrapper::rowsAffectedCountTheLastWrite_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("rows");
    QTest::newRow("insert") << "insert into k values(4, 'w')" << 1;
    // Key 1 is already taken, so the statement succeeds without writing a row.
    QTest::newRow("insert left out for its key") << "insert or ignore into k values(1, 'w')" << 0;
    QTest::newRow("update of two") << "update k set d='u' where c < 3" << 2;
    QTest::newRow("update of none") << "update k set d='u' where c > 100" << 0;
    QTest::newRow("delete") << "delete from k where c = 3" << 1;
}

// A write that changed nothing reads 0, not the count of the write before it.
void tst_SqliteWrapper::rowsAffectedCountTheLastWrite()
{
    QFETCH(QString, sql);
    QFETCH(int, rows);
    // This insert leaves a count of 3 on the connection, so a stale count would show up in every
    // row of the test data.
    m_db->exec("create table k(c INTEGER PRIMARY KEY, d TEXT);"
               "insert into k values(1, 'x'), (2, 'y'), (3, 'z');");
    OrvSqlQuery query(m_db);
    QVERIFY(query.prepare(sql));
    QVERIFY2(query.exec(), qPrintable(query.lastError()));
    QCOMPARE(query.numRowsAffected(), rows);
}

void tst_SqliteWrapper::rowsAreWalkedToTheEnd()
{
    OrvSqlQuery query(m_db);
    QVERIFY(query.exec("select c, d from t order by c"));
    QList<qlonglong> numbers;
    QStringList texts;
    // The usual reading loop: exec() stands on the first row, and getNextRow() moves on until
    // hasRow() turns false.
    while (query.hasRow()) {
        numbers << query.value(0).toLongLong();
        texts << query.value("d").toString();
        query.getNextRow();
    }
    QCOMPARE(numbers, (QList<qlonglong>{1, 2, 3}));
    QCOMPARE(texts, (QStringList{"x", "y", "z"}));
    // Stepping again past the end stays false and does not restart the statement. Reaching the end
    // is no error, so lastError() stays empty.
    QVERIFY(!query.getNextRow());
    QVERIFY(!query.value(0).isValid());
    QVERIFY(query.lastError().isEmpty());

    // A result without rows is a successful exec(), so callers must ask hasRow() before they read.
    QVERIFY(query.exec("select c from t where c > 100"));
    QVERIFY(!query.hasRow());
    QVERIFY(!query.value(0).isValid());

    // Out of range positions on a row give nothing rather than a neighbour.
    QVERIFY(query.exec("select c from t"));
    QVERIFY(!query.value(1).isValid());
    QVERIFY(!query.value(-1).isValid());
}

void tst_SqliteWrapper::execRunsEveryStatementOfTheText()
{
    // The return value is the count of the last statement only: the update changes rows 1 and 2,
    // which gives 2, while a sum with the insert would be 3.
    const int changed = m_db->exec("insert into t values(4, 'w'); update t set d = 'q' where c < 3;");
    QCOMPARE(changed, 2);
    QCOMPARE(single(m_db, "select count(*) from t where d = 'q'").toInt(), 2);
    QCOMPARE(single(m_db, "select count(*) from t").toInt(), 4);
    QVERIFY(m_db->tableExists("t"));
    // Table names match without regard to case, as in SQLite itself.
    QVERIFY(m_db->tableExists("T"));
    QVERIFY(!m_db->tableExists("missing"));
    // A null name is answered with false, not with an exception.
    QVERIFY(!m_db->tableExists(nullptr));
}

void tst_SqliteWrapper::transactionCommitsOrRollsBack_data()
{
    QTest::addColumn<bool>("commit");
    QTest::newRow("commit") << true;
    QTest::newRow("rollback") << false;
}

void tst_SqliteWrapper::transactionCommitsOrRollsBack()
{
    QFETCH(bool, commit);

    // A second connection to the same file sees only what was committed, so it shows whether the
    // end of the transaction really reached the database.
    auto other = openDatabase(filePath("test.db"));
    OrvSqlQuery query(m_db);
    QVERIFY(!m_db->inTransaction());
    QVERIFY2(query.transaction(), qPrintable(query.lastError()));
    QVERIFY(m_db->inTransaction());
    QVERIFY(!other->inTransaction());
    QVERIFY(query.exec("insert into t values(9, 'new')"));
    // The writing connection sees its own row before the commit, so this check passes for both
    // data rows.
    QCOMPARE(single(m_db, "select count(*) from t where c = 9").toInt(), 1);
    QVERIFY(commit ? query.commit() : query.rollback());
    QVERIFY(!m_db->inTransaction());
    QCOMPARE(single(m_db, "select count(*) from t where c = 9").toInt(), commit ? 1 : 0);
    QCOMPARE(single(other, "select count(*) from t where c = 9").toInt(), commit ? 1 : 0);
    // Nothing is left open: a second end fails.
    QVERIFY(!query.commit());
    QVERIFY(!query.lastError().isEmpty());
}

void tst_SqliteWrapper::transactionTakesTheWriteLockAtBegin()
{
    // A deferred BEGIN would take the lock only at the first write, so the other writer would get
    // in first and this transaction would fail later where no wait can help.
    auto other = openDatabase(filePath("test.db"), 50);
    OrvSqlQuery query(m_db);
    // Nothing is written in this transaction, so the begin alone has to hold the lock that stops
    // the other connection.
    QVERIFY(query.transaction());

    OrvSqlQuery blocked(other);
    QVERIFY(!blocked.exec("insert into t values(10, 'other')"));
    QVERIFY2(blocked.lastError().contains("locked"), qPrintable(blocked.lastError()));
    // The second transaction asks for the write lock at its own begin, so it fails there and
    // leaves nothing to roll back.
    QVERIFY(!blocked.transaction());

    QVERIFY(query.commit());
    // The query that was refused runs once the lock is free, so the earlier error does not stick
    // to it.
    QVERIFY2(blocked.exec("insert into t values(10, 'other')"), qPrintable(blocked.lastError()));
}

void tst_SqliteWrapper::busyTimeoutDefaultsToFiveSeconds_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("effective");
    // Waiting is the default, so a caller that passes 0 does not get an immediate "locked" error.
    QTest::newRow("0 as the store passes it") << 0 << 5000;
    QTest::newRow("negative") << -1 << 5000;
    QTest::newRow("explicit") << 250 << 250;
}

void tst_SqliteWrapper::busyTimeoutDefaultsToFiveSeconds()
{
    QFETCH(int, requested);
    QFETCH(int, effective);
    auto db = openDatabase(filePath("test.db"), requested);
    QCOMPARE(single(db, "PRAGMA busy_timeout").toInt(), effective);
}

void tst_SqliteWrapper::failedStatementReportsErrorAndPlaceholderText()
{
    m_db->exec("create table k(id INTEGER PRIMARY KEY);");
    const QString insertSql = QStringLiteral("insert into k(id) values(:id)");
    OrvSqlQuery query(m_db);
    // The first attempt stores the key and the second runs into it, so only attempt 0 succeeds.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(query.prepare(insertSql));
        query.bindValue(":id", 987654);
        QCOMPARE(query.exec(), attempt == 0);
    }
    QVERIFY2(query.lastError().contains("UNIQUE"), qPrintable(query.lastError()));
    // lastQuery() returns the text with :id still in it, so logging it does not reveal the bound
    // 987654.
    QCOMPARE(query.lastQuery(), insertSql);

    // A failed prepare keeps its reason through the exec that follows it.
    QVERIFY(!query.prepare("selec c from t"));
    QVERIFY(!query.exec());
    QVERIFY2(query.lastError().contains("syntax error"), qPrintable(query.lastError()));
    QCOMPARE(query.lastQuery(), QStringLiteral("selec c from t"));

    QVERIFY(!query.exec("select c from missing_table"));
    QVERIFY2(query.lastError().contains("no such table"), qPrintable(query.lastError()));
    // SQLite compiles blank text to no statement and reports no error of its own, so the wrapper
    // has to supply the failure and its text.
    QVERIFY(!query.prepare("   "));
    QVERIFY(!query.lastError().isEmpty());
}

// A query without a connection can be built and used. Each call that reports success returns
// false, reads give an invalid value, and the two void binds do nothing that would end the run.
void tst_SqliteWrapper::nullConnectionFailsEverything()
{
    OrvSqlQuery query(nullptr);
    QVERIFY(!query.prepare("select 1"));
    QVERIFY(!query.lastError().isEmpty());
    query.bindValue(":x", 1);
    query.addBindValue({1});
    QVERIFY(!query.exec());
    QVERIFY(!query.exec("select 1"));
    QVERIFY(!query.execBatch());
    QVERIFY(!query.hasRow());
    QVERIFY(!query.getNextRow());
    QVERIFY(!query.value(0).isValid());
    QVERIFY(!query.transaction());
    QVERIFY(!query.commit());
    QVERIFY(!query.rollback());
    QVERIFY(!query.lastError().isEmpty());
}

void tst_SqliteWrapper::openingABadPathThrowsWithoutSql()
{
    const QByteArray path = filePath("missing/folder/x.db").toUtf8();
    // QFAIL leaves the function with a return, so a wrongly successful open is not caught below.
    try {
        SQLite::Database db(path.constData(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0, nullptr);
        QFAIL("opened a file in a folder that does not exist");
    } catch (const SQLite::Exception& error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY(!text.isEmpty());
        // The message must not carry the path, since it may end up in a log.
        QVERIFY2(!text.contains("missing/folder"), qPrintable(text));
        QCOMPARE(error.getErrorCode(), 14); // SQLITE_CANTOPEN
    }
    // The store catches the standard base.
    QVERIFY_EXCEPTION_THROWN(SQLite::Database(path.constData(), SQLite::OPEN_READWRITE), std::exception);
}

void tst_SqliteWrapper::execErrorTextsCarryNoSql_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QString>("secret");

    // The quote after ab closes the literal, which leaves secret_one as a stray token. SQLite's
    // own message quotes the token near a syntax error, so passing that message on unchanged would
    // expose part of the key.
    QTest::newRow("syntax error in a key") << QByteArray("PRAGMA key='ab'secret_one';") << "secret_one";
    // The open quote makes the rest of the text one bad token, and SQLite would repeat it in its
    // message.
    QTest::newRow("unterminated literal") << QByteArray("PRAGMA key='secret_two;") << "secret_two";
    // Here SQLite names only the table, so the literal would appear only if the wrapper added the
    // statement text.
    QTest::newRow("missing table") << QByteArray("SELECT 'secret_three' FROM missing_table;")
                                   << "secret_three";
}

// Besides the secret, the keywords are searched for in either case, to catch a message that
// carries another piece of the statement. The error code still tells the caller what kind of
// failure it was.
void tst_SqliteWrapper::execErrorTextsCarryNoSql()
{
    QFETCH(QByteArray, sql);
    QFETCH(QString, secret);
    try {
        m_db->exec(sql.constData());
        QFAIL("the statement ran");
    } catch (const SQLite::Exception& error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY(!text.isEmpty());
        QVERIFY2(!text.contains(secret), qPrintable(text));
        QVERIFY2(!text.contains("PRAGMA", Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(!text.contains("SELECT", Qt::CaseInsensitive), qPrintable(text));
        QCOMPARE(error.getErrorCode(), 1); // SQLITE_ERROR
    }
}

void tst_SqliteWrapper::keyedFileOpensOnlyWithItsKey_data()
{
    QTest::addColumn<QByteArray>("passphrase");
    QTest::addColumn<Keying>("writtenWith");
    QTest::addColumn<Keying>("readWith");

    const QByteArray plain("Wm9Lq3RvTpB7nXc1eJh4YsKa8GdUf2Mw0Qz6Ii9Lo5E=");
    QTest::newRow("key call") << plain << Keying::Api << Keying::Api;
    QTest::newRow("key call, read with PRAGMA") << plain << Keying::Api << Keying::Pragma;
    QTest::newRow("PRAGMA, read with key call") << plain << Keying::Pragma << Keying::Api;
    QTest::newRow("quote in passphrase") << QByteArray("it's mine") << Keying::Api << Keying::Pragma;
}

void tst_SqliteWrapper::keyedFileOpensOnlyWithItsKey()
{
    QFETCH(QByteArray, passphrase);
    QFETCH(Keying, writtenWith);
    QFETCH(Keying, readWith);

    const QString path = filePath("keyed.db");
    {
        auto db = openKeyed(path, passphrase, writtenWith);
        // The inner scope closes the connection before the file is read below, so the bytes
        // compared are the finished file.
        db->exec("create table s(v TEXT); insert into s values('a'), ('b');");
    }
    const QByteArray before = fileBytes(path);
    // A plain SQLite file begins with this text, so its absence shows that the first page was
    // encrypted as well.
    QVERIFY(!before.startsWith("SQLite format 3"));
    {
        auto db = openKeyed(path, "not the key");
        // With the wrong key the schema cannot be read, and tableExists() answers false instead of
        // throwing. A false from it therefore does not prove that the table is absent.
        QVERIFY(!db->tableExists("s"));
        OrvSqlQuery query(db);
        QVERIFY(!query.exec("select count(*) from s"));
        QVERIFY2(!query.lastError().isEmpty(), "a wrong key read the file");
        // The same failure shown in the style of Database, which throws where the query returned
        // false.
        QVERIFY_EXCEPTION_THROWN(db->exec("select count(*) from s;"), SQLite::Exception);
    }
    // Neither opening with a wrong key nor the failed reads may change a byte of the file.
    QCOMPARE(fileBytes(path), before);

    auto db = openKeyed(path, passphrase, readWith);
    QVERIFY(db->tableExists("s"));
    QCOMPARE(single(db, "select count(*) from s").toInt(), 2);
}

void tst_SqliteWrapper::emptyPassphraseLeavesPlainFile_data()
{
    QTest::addColumn<QByteArray>("passphrase");
    QTest::addColumn<bool>("plain");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("not empty") << QByteArray("secret") << false;
}

// An empty passphrase means no encryption, and passing it to key() is not an error. Both rows go
// through the same calls, so only the passphrase decides the file format.
void tst_SqliteWrapper::emptyPassphraseLeavesPlainFile()
{
    QFETCH(QByteArray, passphrase);
    QFETCH(bool, plain);

    const QString path = filePath("maybe-plain.db");
    {
        auto db = openKeyed(path, passphrase);
        db->exec("create table s(v INTEGER); insert into s values(1);");
    }
    // The length 16 includes the closing zero byte, which is part of the SQLite file header.
    QCOMPARE(fileBytes(path).startsWith(QByteArray("SQLite format 3\0", 16)), plain);
    QCOMPARE(single(openKeyed(path, passphrase), "select v from s").toInt(), 1);
}

// Overwritten pages and a wrong key look alike to the engine, since in both cases the pages do not
// decrypt to valid content. Both must lead to the same report.
void tst_SqliteWrapper::damagedFileIsReportedOnceAndLeftAsItIs_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QByteArray>("readKey");
    QTest::newRow("pages overwritten") << true << QByteArray("the key");
    QTest::newRow("read with another key") << false << QByteArray("not the key");
}

void tst_SqliteWrapper::damagedFileIsReportedOnceAndLeftAsItIs()
{
    QFETCH(bool, overwrite);
    QFETCH(QByteArray, readKey);

    const QString path = filePath("damaged.db");
    {
        auto db = openKeyed(path, "the key");
        // Each of the 3000 rows holds 32 characters, so the text alone takes 96000 bytes and
        // spreads over many pages.
        db->exec("create table s(v TEXT);"
                 "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) "
                 "insert into s select printf('row %08d of the damaged file', i) from n;");
    }
    if (overwrite) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Only the middle third is overwritten, so a file of 120000 bytes would lose bytes 40000
        // to 79999. The start stays intact and the damage lies in the table's pages.
        const qint64 third = file.size() / 3;
        QVERIFY(file.seek(third));
        QCOMPARE(file.write(QByteArray(int(third), 'X')), third);
    }
    const QByteArray before = fileBytes(path);

    QStringList reports;
    // The handler is set for the class, not for one connection, and captures the local list by
    // reference. It is taken off below, before the list goes out of scope.
    SQLite::Database::setDamageHandler(
        [&reports](const QString& file, const QString& message) { reports.append(file + ' ' + message); });
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^database file is damaged: \".*damaged\\.db\" \"."));
    auto db = openKeyed(path, readKey);
    auto other = openKeyed(path, readKey);
    // Opening and keying read nothing, so the damage is not known until a statement needs the
    // pages.
    QVERIFY(!db->isDamaged());
    // The select has to visit every row to find max(v), so it reaches the damaged pages. The
    // second attempt fails too but must not report again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        OrvSqlQuery query(db);
        QVERIFY(!query.exec("select count(*), max(v) from s"));
    }
    // Known to every connection of the process, reported once.
    QVERIFY(db->isDamaged());
    // This connection has run no statement of its own: the mark belongs to the file and is shared
    // by the connections to it, while m_db, on another file, stays unmarked.
    QVERIFY(other->isDamaged());
    QVERIFY(!m_db->isDamaged());
    SQLite::Database::setDamageHandler(nullptr);
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().startsWith(QFileInfo(path).absoluteFilePath() + ' '),
             qPrintable(reports.first()));
    // The text "not the key" contains "the key", so one check covers the passphrase of both data
    // rows.
    QVERIFY2(!reports.first().contains("the key"), qPrintable(reports.first()));

    // Both connections are closed first, so anything they might write on closing would also show
    // in the comparison.
    db.reset();
    other.reset();
    QCOMPARE(fileBytes(path), before);
}

void tst_SqliteWrapper::keyedFileOpensWithTheCommandLineTool()
{
    const QString tool = QStandardPaths::findExecutable("sqlcipher");
    if (tool.isEmpty())
        QSKIP("the sqlcipher command-line tool is not installed");

    const QString path = filePath("cli.db");
    {
        // The quote in the passphrase makes the test cover escaping too: the tool below receives
        // it doubled, inside an SQL literal.
        auto db = openKeyed(path, "cli pass'word");
        db->exec("create table t(v INTEGER); insert into t values(1), (2), (3);");
    }
    QProcess cli;
    cli.start(tool, {path});
    QVERIFY2(cli.waitForStarted(30000), qPrintable(cli.errorString()));
    cli.write("PRAGMA key = 'cli pass''word'; SELECT count(*) FROM t;\n");
    // The tool reads its commands until the input ends. Without this it would go on waiting, and
    // waitForFinished() would time out.
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(30000));
    const QByteArray errors = cli.readAllStandardError();
    QVERIFY2(errors.isEmpty(), errors.constData());
    QCOMPARE(cli.readAllStandardOutput().trimmed().split('\n').last(), QByteArray("3"));
}

void tst_SqliteWrapper::rerunStatementGivesIdenticalResults()
{
    const QString sql = QStringLiteral("select d, :extra from t where c = :c");
    const QStringList expected{"x", "y", "z"};
    // Six runs of one text, each through a new query object that hands its statement back on
    // destruction. Both values change between runs, so a result or binding left from the run
    // before would show.
    for (int round = 0; round < 2; ++round) {
        for (int c = 1; c <= 3; ++c) {
            OrvSqlQuery query(m_db);
            QVERIFY(query.prepare(sql));
            query.bindValue(":c", c);
            query.bindValue(":extra", round);
            QVERIFY(query.exec());
            QVERIFY(query.hasRow());
            QCOMPARE(query.value(0).toString(), expected.at(c - 1));
            QCOMPARE(query.value(1).toInt(), round);
            QCOMPARE(query.lastQuery(), sql);
        }
    }
    // One compiled statement served every run.
    QCOMPARE(m_db->cachedStatementCount(), 1);

    // A statement taken again starts without the previous user's values.
    OrvSqlQuery unbound(m_db);
    QVERIFY(unbound.prepare("select :x"));
    unbound.bindValue(":x", 5);
    QVERIFY(unbound.exec());
    QCOMPARE(unbound.value(0).toInt(), 5);
    // Preparing the same text again on the same object counts as a new start: :x is unbound, and
    // unbound means NULL, not the earlier 5.
    QVERIFY(unbound.prepare("select :x"));
    QVERIFY(unbound.exec());
    QVERIFY(!unbound.value(0).isValid());
}

void tst_SqliteWrapper::statementInUseIsNotShared()
{
    // Both queries use the same text while both stand on a row. Sharing one compiled statement
    // would make the second exec() rewind the first query, so the second needs a statement of its
    // own.
    const QString sql = QStringLiteral("select c from t order by c");
    {
        OrvSqlQuery first(m_db);
        OrvSqlQuery second(m_db);
        QVERIFY(first.exec(sql));
        QVERIFY(first.getNextRow());
        QVERIFY(second.exec(sql));
        QCOMPARE(second.value(0).toInt(), 1);
        // The first query still stands on row 2 after the second one started at row 1.
        QCOMPARE(first.value(0).toInt(), 2);
        QVERIFY(first.getNextRow());
        QVERIFY(second.getNextRow());
        QCOMPARE(first.value(0).toInt(), 3);
        QCOMPARE(second.value(0).toInt(), 2);
    }
    // Two statements were in use, yet after both are handed back the cache keeps one for this
    // text.
    QCOMPARE(m_db->cachedStatementCount(), 1);
}

void tst_SqliteWrapper::cachedStatementFollowsSchemaChange_data()
{
    QTest::addColumn<bool>("onOtherConnection");
    QTest::newRow("same connection") << false;
    QTest::newRow("other connection") << true;
}

void tst_SqliteWrapper::cachedStatementFollowsSchemaChange()
{
    QFETCH(bool, onOtherConnection);

    // The * is turned into a column list at compile time, so the cached statement knows two
    // columns until it is compiled again.
    const QString sql = QStringLiteral("select * from t where c = 1");
    {
        // This scope puts the compiled statement into the cache and leaves it idle, so that the
        // table can be altered.
        OrvSqlQuery query(m_db);
        QVERIFY(query.exec(sql));
        QCOMPARE(query.columnCount(), 2);
    }
    // On the other connection the change happens without m_db taking part, so m_db can learn of it
    // only from the file.
    auto changer = onOtherConnection ? openDatabase(filePath("test.db")) : m_db;
    const QString error = tryExec(*changer, "ALTER TABLE t ADD COLUMN e INTEGER NOT NULL DEFAULT 7;");
    QVERIFY2(error.isEmpty(), qPrintable(error));

    OrvSqlQuery query(m_db);
    QVERIFY2(query.exec(sql), qPrintable(query.lastError()));
    QVERIFY(query.hasRow());
    // A column count kept from the first compile would still be 2.
    QCOMPARE(query.columnCount(), 3);
    // The row is older than the column, so it reads the default of 7.
    QCOMPARE(query.value(2).toInt(), 7);
    // The lookup by name has to follow the change too, not just the positions.
    QCOMPARE(query.value("e").toInt(), 7);
    QCOMPARE(query.value("d").toString(), QStringLiteral("x"));
}

void tst_SqliteWrapper::droppedQueryReleasesItsRead()
{
    {
        // The query is dropped while it stands on the first of three rows, so its destructor has
        // to end the read.
        OrvSqlQuery query(m_db);
        QVERIFY(query.exec("select c from t"));
        QVERIFY(query.hasRow());
    }
    // A statement still standing on a row would lock the table ("database table is locked").
    const QString error = tryExec(*m_db, "DROP TABLE t;");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!m_db->tableExists("t"));
}

// finish() ends the read while the query object lives on. Statement and binding are kept, so
// exec() can follow without a new prepare(), but the row is gone at once.
void tst_SqliteWrapper::finishedQueryReleasesItsRead()
{
    OrvSqlQuery query(m_db);
    QVERIFY(query.prepare("select d from t where c >= ?"));
    QVERIFY(query.bindAt(0, 2));
    // Rows y and z match, so z is still unread when finish() is called and the statement has not
    // ended by itself.
    for (int run = 0; run < 2; ++run) {
        // The statement and its binding are there for the next run.
        QVERIFY2(query.exec(), qPrintable(query.lastError()));
        QCOMPARE(query.value(0).toString(), QStringLiteral("y"));
        query.finish();
        QVERIFY(!query.hasRow());
        QVERIFY(!query.value(0).isValid());
        // Stepping after finish() must not quietly start the statement again; only exec() does.
        QVERIFY(!query.getNextRow());
    }
    // A statement still standing on a row would lock the table.
    const QString error = tryExec(*m_db, "DROP TABLE t;");
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_SqliteWrapper::cacheKeepsAtMostItsCapacity()
{
    // Every number makes a different text, so twice as many statements are compiled as the cache
    // can hold. Each is handed back before the next one starts.
    for (int i = 0; i < 2 * SQLite::Database::statementCacheCapacity; ++i)
        QCOMPARE(single(m_db, QStringLiteral("select %1").arg(i)).toInt(), i);
    QCOMPARE(m_db->cachedStatementCount(), SQLite::Database::statementCacheCapacity);
    // Asks for the earliest text again: whether it was still cached or has to be compiled anew,
    // the result is right and the count stays at the limit.
    QCOMPARE(single(m_db, "select 0").toInt(), 0);
    QCOMPARE(m_db->cachedStatementCount(), SQLite::Database::statementCacheCapacity);
}

// Supplies main() with a Qt application object and runs the slots. The moc output is included
// after it because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(tst_SqliteWrapper)
#include "tst_sqlitewrapper.moc"
