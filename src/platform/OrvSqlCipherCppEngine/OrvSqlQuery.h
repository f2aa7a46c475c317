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

    // The values for the next positional placeholder, one per run of execBatch().
    void addBindValue(const QList<QVariant>& values);
    // Runs the statement once per list position. False when the lists differ in length or a run
    // fails (the runs before it stay done); empty lists run nothing and succeed.
    bool execBatch();

    // Runs the prepared statement from its start; on success the query stands on the first row,
    // if any.
    bool exec();
    bool exec(const QString& sql);

    bool hasRow() const { return m_hasRow; }
    // Moves to the next row; false at the end or on a failure.
    bool getNextRow();

    int columnCount() const;
    // The current row's column by position or by result name (its alias, or the expression as
    // written; case-insensitive). INTEGER gives qlonglong, FLOAT double, TEXT QString, BLOB
    // QByteArray, NULL an invalid QVariant.
    QVariant value(int position) const;
    QVariant value(const QString& column) const;

    // The statement text as given, placeholders and all (never with the bound values).
    QString lastQuery() const { return m_sql; }
    QString lastError() const { return m_lastError; }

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
