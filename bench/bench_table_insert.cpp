// Rows per second written into SnapshotClass through the store's generic insert, inside one store
// transaction, against the same rows through one prepared statement of the SQLite wrapper.

#include "DataStore.h"
#include "StoreTestSupport.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using OrvEngine::DataStore;
using OrvEngine::SqlColumnValues;

namespace {

// Order matters: lessonRow() pairs these names with its values by index, and throughWrapper()
// binds by the same index. A column added here needs a value at the same position there, and the
// literal 13 in both loops raised to match.
const char* const kColumns[] = {
    "SID",      "CourseID",      "ClassID",          "InfoTimeTag", "Type",
    "Status",   "PrelectResult", "StartTime",        "VodTimeTag",  "IdentityTimeTag",
    "Identity", "Released",      "IdentityConfirmed"};

SqlColumnValues lessonRow(quint64 i)
{
    // The cast comes before the shift because the result needs 64 bits; each step of i raises the
    // tag by 1 << 24.
    const quint64 tag = (quint64(1700000000) + i) << 24;
    // SID cycles through 1 to 7 and CourseID through 100 to 599, while ClassID differs for each i.
    // Row 500, for example, gets SID 4, CourseID 100 and ClassID 1000500.
    const QVariant values[] = {QVariant::fromValue(quint64(1 + i % 7)),
                               QVariant::fromValue(quint64(100 + i % 500)),
                               QVariant::fromValue(quint64(1000000 + i)),
                               QVariant::fromValue(tag),
                               1,
                               1,
                               1,
                               qint64(1700000000) + qint64(i) * 60,
                               QVariant::fromValue(tag),
                               QVariant::fromValue(tag),
                               1,
                               0,
                               0};
    SqlColumnValues row;
    for (int c = 0; c < 13; ++c)
        row.emplace_back(QString::fromLatin1(kColumns[c]), values[c]);
    return row;
}

int rowCount(const std::shared_ptr<SQLite::Database>& db)
{
    OrvSQLite::OrvSqlQuery query(db);
    // The count is read straight after exec() with no separate step to a row. A failed query gives
    // -1, which can't equal the positive n that main() compares it with.
    return query.exec(QStringLiteral("select count(*) from SnapshotClass")) ? query.value(0).toInt() : -1;
}

bool clearRows(const std::shared_ptr<SQLite::Database>& db)
{
    OrvSQLite::OrvSqlQuery query(db);
    return query.exec(QStringLiteral("delete from SnapshotClass"));
}

// Seconds, or a negative number when a write failed.
double throughStore(DataStore& store, const QVector<SqlColumnValues>& rows)
{
    QElapsedTimer timer;
    // Started before the transaction opens and read after the commit, so both costs are in the
    // figure, as they are in throughWrapper().
    timer.start();
    DataStore::Transaction transaction(store);
    for (const SqlColumnValues& row : rows) {
        if (!store.insertOrReplaceToTable(QStringLiteral("SnapshotClass"), row, transaction.db()))
            return -1;
    }
    if (!transaction.commit())
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

double throughWrapper(const std::shared_ptr<SQLite::Database>& db, const QVector<SqlColumnValues>& rows)
{
    // The name and placeholder lists, such as "SID" and ":SID", are built before the timer starts;
    // preparing the statement is timed.
    QStringList columns;
    QStringList placeholders;
    for (const char* column : kColumns) {
        columns.append(QString::fromLatin1(column));
        placeholders.append(QLatin1Char(':') + QString::fromLatin1(column));
    }
    QElapsedTimer timer;
    timer.start();
    OrvSQLite::OrvSqlQuery query(db);
    if (!query.transaction())
        return -1;
    // Prepared once for the whole run; the loop then only rebinds all 13 placeholders and executes
    // again for each row.
    query.prepare(QStringLiteral("insert or replace into SnapshotClass (%1) values(%2);")
                      .arg(columns.join(QLatin1Char(',')), placeholders.join(QLatin1Char(','))));
    for (const SqlColumnValues& row : rows) {
        for (int c = 0; c < 13; ++c)
            query.bindValue(placeholders.at(c), row[size_t(c)].second);
        if (!query.exec()) {
            // Ends the open transaction before reporting failure, so no partial batch is kept.
            query.rollback();
            return -1;
        }
    }
    if (!query.commit())
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Declared before the store, so it is destroyed after it and the folder outlives the store.
    std::unique_ptr<QTemporaryDir> dir;
    if (!StoreTest::useFreshFolder(dir))
        return 1;
    // The store's per-transaction info lines would swamp the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    DataStore store;
    store.init(12345);
    const auto db = DataStore::getDatabase();
    if (!db)
        return 1;

    std::printf("%8s %14s %14s %14s\n", "rows", "store rows/s", "wrapper rows/s", "wrapper/store");
    for (int n : {10000, 100000}) {
        QVector<SqlColumnValues> rows;
        rows.reserve(n);
        for (int i = 0; i < n; ++i)
            rows.append(lessonRow(quint64(i)));

        // Both runs start from an emptied table, and the deletes stay outside the timed sections.
        if (!clearRows(db))
            return 1;
        const double storeSeconds = throughStore(store, rows);
        // Both paths use insert or replace, so rows with clashing keys would overwrite each other
        // without an error; the count catches that as well as lost rows.
        if (storeSeconds < 0 || rowCount(db) != n)
            return 1;
        if (!clearRows(db))
            return 1;
        const double wrapperSeconds = throughWrapper(db, rows);
        if (wrapperSeconds < 0 || rowCount(db) != n)
            return 1;

        // 10000 rows in 0.05 s give 200000 rows/s. The last column is above 1 when the wrapper is
        // faster: 200000 against 50000 prints 4.00.
        const double storeRate = n / storeSeconds;
        const double wrapperRate = n / wrapperSeconds;
        std::printf("%8d %14.0f %14.0f %14.2f\n", n, storeRate, wrapperRate, wrapperRate / storeRate);
    }
    return 0;
}
