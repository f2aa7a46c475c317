#pragma once

#include <OrvSqlCipherCppEngine/Database.h>

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace OrvSQLite {

// One statement on a connection, for one operation: made, run, read and dropped within it, so no
// read of the file outlives the operation. Nothing here throws: failures come back as false, no
// row or an invalid value, with the reason in lastError(). On a null connection everything fails.
class ORVSQLCIPHERCPPENGINE_EXPORT OrvSqlQuery
{
public:
    explicit OrvSqlQuery(std::shared_ptr<SQLite::Database> database);
    ~OrvSqlQuery();

    OrvSqlQuery(const OrvSqlQuery&) = delete;
    OrvSqlQuery& operator=(const OrvSqlQuery&) = delete;

    // Compiles the first statement of the text, with ":name" or "?" placeholders, in place of
    // the previous one (its bindings and batch lists go with it).
    bool prepare(const QString& sql);

    // Binds every use of the placeholder name (colon included); a name the statement lacks is
    // ignored. An invalid QVariant binds NULL, a null QString '', a QByteArray a BLOB (never
    // text), a quint64 the signed 64-bit integer of the same bits.
    void bindValue(const QString& name, const QVariant& value);
    void bindValue(const QString& name, quint64 value);
    void bindValue(const QString& name, qint64 value);
    void bindValue(const QString& name, unsigned long value); // std::uint64_t on LP64 platforms
    void bindValue(const QString& name, long value);
    void bindValue(const QString& name, uint value);
    void bindValue(const QString& name, int value);
    void bindValue(const QString& name, double value);
    void bindValue(const QString& name, const QString& value);
    void bindValue(const QString& name, QLatin1String value);
    void bindValue(const QString& name, const char* value); // UTF-8 text
    void bindValue(const QString& name, const QByteArray& value);

    // Binds by position, from 0 for the statement's first placeholder (":name" placeholders count
    // in the order they first appear), with no name lookup and no QVariant: for a statement that
    // is prepared once and run once per row. A binding stays until it is bound again or the
    // statement is prepared anew. False for a position the statement lacks, and then the next
    // exec() fails with the reason in lastError(). Integers and texts are stored as bindValue()
    // stores them.
    bool bindAt(int position, qint64 value);
    bool bindAt(int position, quint64 value);
    bool bindAt(int position, long value);
    bool bindAt(int position, unsigned long value); // std::uint64_t on LP64 platforms
    bool bindAt(int position, int value);
    bool bindAt(int position, uint value);
    bool bindAt(int position, double value);
    bool bindAt(int position, const QString& value);
    bool bindAt(int position, const QByteArray& value);
    bool bindNullAt(int position);

    // The values for the next positional placeholder, one per run of execBatch().
    void addBindValue(const QList<QVariant>& values);
    // Runs the statement once per list position. False when the lists differ in length or a run
    // fails (the runs before it stay done); empty lists run nothing and succeed.
    bool execBatch();

    // Runs the prepared statement from its start; on success the query stands on the first row,
    // if any.
    bool exec();
    bool exec(const QString& sql);
    // The rows the connection's last finished INSERT, UPDATE or DELETE changed; a statement left
    // out by its conflict clause changed none.
    int numRowsAffected() const;

    bool hasRow() const { return m_hasRow; }
    // Moves to the next row; false at the end or on a failure.
    bool getNextRow();

    int columnCount() const;
    // The current row's column by position or by result name (its alias, or the expression as
    // written; case-insensitive). INTEGER gives qlonglong, FLOAT double, TEXT QString, BLOB
    // QByteArray, NULL an invalid QVariant.
    QVariant value(int position) const;
    QVariant value(const QString& column) const;
    // The current row's column as a 64-bit integer, without a QVariant: NULL, a missing column and
    // no row read as 0; uint64Value() gives the stored bits back as written by an unsigned bind.
    qint64 int64Value(int position) const;
    quint64 uint64Value(int position) const;
    // True for NULL, and where there is no such column or no row.
    bool isNull(int position) const;

    // Leaves the current row and lets go of the read at once, keeping the statement and its
    // bindings for the next exec().
    void finish();

    // The statement text as given, placeholders and all (never with the bound values).
    QString lastQuery() const { return m_sql; }
    QString lastError() const { return m_lastError; }
    // False on a null connection, where everything fails.
    bool hasConnection() const { return m_database != nullptr; }
    // Whether the connection's file is one SQLite has called damaged (see Database::isDamaged).
    bool isOnDamagedFile() const;

    // On the query's connection; the query's own statement is left as it is. Writers begin with
    // BEGIN IMMEDIATE, so a transaction never fails later for want of the write lock.
    bool transaction();
    bool commit();
    bool rollback();

private:
    bool fail(const QString& error);
    bool failFromConnection();
    bool checkRunnable();
    int parameterIndex(const QString& name) const;
    bool noteBindAt(int position, int rc);
    bool hasColumn(int position) const;
    void noteBind(int rc);
    bool runOnConnection(const QByteArray& sql);
    void releaseStatement();

    std::shared_ptr<SQLite::Database> m_database;
    sqlite3_stmt* m_statement = nullptr;
    QByteArray m_statementSql; // the text the statement was taken for, its key in the cache
    QString m_sql;
    QString m_lastError;
    QList<QList<QVariant>> m_batch;
    mutable QStringList m_columnNames; // filled on the first lookup by name after a run
    bool m_hasRow = false;
    bool m_bindFailed = false;
};

} // namespace OrvSQLite
