#include "OrvSqlQuery.h"

#include "SqlCipher.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QTime>

#include <utility>

namespace OrvSQLite {

namespace {

QString noConnection()
{
    return QStringLiteral("no database connection");
}

QString noStatement()
{
    return QStringLiteral("no statement prepared");
}

int bindText(sqlite3_stmt* statement, int index, const QString& text)
{
    // A null QString still gives a non-null pointer here, so it is stored as '' rather than NULL.
    const QByteArray utf8 = text.toUtf8();
    return sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

int bindBlob(sqlite3_stmt* statement, int index, const QByteArray& bytes)
{
    // Never as text: columns of NUMERIC affinity would turn digit strings into numbers.
    return sqlite3_bind_blob(statement, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
}

int bindUnsigned(sqlite3_stmt* statement, int index, quint64 value)
{
    // Same bits; toULongLong() on the value read back restores it.
    return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value));
}

int bindVariant(sqlite3_stmt* statement, int index, const QVariant& value, QString* error)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return sqlite3_bind_null(statement, index);
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return bindUnsigned(statement, index, value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::QByteArray:
        return bindBlob(statement, index, value.toByteArray());
    case QMetaType::QDate:
        return bindText(statement, index, value.toDate().toString(Qt::ISODate));
    case QMetaType::QTime:
        return bindText(statement, index, value.toTime().toString(Qt::ISODateWithMs));
    case QMetaType::QDateTime:
        return bindText(statement, index, value.toDateTime().toString(Qt::ISODateWithMs));
    default:
        if (value.canConvert<QString>())
            return bindText(statement, index, value.toString());
        *error =
            QStringLiteral("no SQL type for a value of type %1").arg(QString::fromLatin1(value.typeName()));
        return SQLITE_MISMATCH;
    }
}

} // namespace

OrvSqlQuery::OrvSqlQuery(std::shared_ptr<SQLite::Database> database)
    : m_database(std::move(database))
{}

OrvSqlQuery::~OrvSqlQuery()
{
    releaseStatement();
}

bool OrvSqlQuery::prepare(const QString& sql)
{
    releaseStatement();
    m_sql = sql;
    m_lastError.clear();
    m_batch.clear();
    m_bindFailed = false;
    if (!m_database)
        return fail(noConnection());
    const QByteArray utf8 = sql.toUtf8();
    int rc = SQLITE_OK;
    m_statement = m_database->takeStatement(utf8, &rc);
    if (!m_statement)
        return rc == SQLITE_OK ? fail(QStringLiteral("no statement in the text")) : failFromConnection();
    m_statementSql = utf8;
    return true;
}

void OrvSqlQuery::bindValue(const QString& name, const QVariant& value)
{
    if (const int index = parameterIndex(name)) {
        QString error;
        const int rc = bindVariant(m_statement, index, value, &error);
        noteBind(rc);
        if (!error.isEmpty())
            m_lastError = error;
    }
}

void OrvSqlQuery::bindValue(const QString& name, quint64 value)
{
    if (const int index = parameterIndex(name))
        noteBind(bindUnsigned(m_statement, index, value));
}

void OrvSqlQuery::bindValue(const QString& name, qint64 value)
{
    if (const int index = parameterIndex(name))
        noteBind(sqlite3_bind_int64(m_statement, index, value));
}

void OrvSqlQuery::bindValue(const QString& name, unsigned long value)
{
    bindValue(name, quint64(value));
}

void OrvSqlQuery::bindValue(const QString& name, long value)
{
    bindValue(name, qint64(value));
}

void OrvSqlQuery::bindValue(const QString& name, uint value)
{
    if (const int index = parameterIndex(name))
        noteBind(sqlite3_bind_int64(m_statement, index, value));
}

void OrvSqlQuery::bindValue(const QString& name, int value)
{
    if (const int index = parameterIndex(name))
        noteBind(sqlite3_bind_int64(m_statement, index, value));
}

void OrvSqlQuery::bindValue(const QString& name, double value)
{
    if (const int index = parameterIndex(name))
        noteBind(sqlite3_bind_double(m_statement, index, value));
}

void OrvSqlQuery::bindValue(const QString& name, const QString& value)
{
    if (const int index = parameterIndex(name))
        noteBind(bindText(m_statement, index, value));
}

void OrvSqlQuery::bindValue(const QString& name, QLatin1String value)
{
    bindValue(name, QString(value));
}

void OrvSqlQuery::bindValue(const QString& name, const char* value)
{
    bindValue(name, QString::fromUtf8(value));
}

void OrvSqlQuery::bindValue(const QString& name, const QByteArray& value)
{
    if (const int index = parameterIndex(name))
        noteBind(bindBlob(m_statement, index, value));
}

bool OrvSqlQuery::bindAt(int position, qint64 value)
{
    return m_statement && noteBindAt(position, sqlite3_bind_int64(m_statement, position + 1, value));
}

bool OrvSqlQuery::bindAt(int position, quint64 value)
{
    return m_statement && noteBindAt(position, bindUnsigned(m_statement, position + 1, value));
}

bool OrvSqlQuery::bindAt(int position, long value)
{
    return bindAt(position, qint64(value));
}

bool OrvSqlQuery::bindAt(int position, unsigned long value)
{
    return bindAt(position, quint64(value));
}

bool OrvSqlQuery::bindAt(int position, int value)
{
    return bindAt(position, qint64(value));
}

bool OrvSqlQuery::bindAt(int position, uint value)
{
    return bindAt(position, qint64(value));
}

bool OrvSqlQuery::bindAt(int position, double value)
{
    return m_statement && noteBindAt(position, sqlite3_bind_double(m_statement, position + 1, value));
}

bool OrvSqlQuery::bindAt(int position, const QString& value)
{
    return m_statement && noteBindAt(position, bindText(m_statement, position + 1, value));
}

bool OrvSqlQuery::bindAt(int position, const QByteArray& value)
{
    return m_statement && noteBindAt(position, bindBlob(m_statement, position + 1, value));
}

bool OrvSqlQuery::bindNullAt(int position)
{
    return m_statement && noteBindAt(position, sqlite3_bind_null(m_statement, position + 1));
}

void OrvSqlQuery::addBindValue(const QList<QVariant>& values)
{
    m_batch.append(values);
}

bool OrvSqlQuery::execBatch()
{
    if (!checkRunnable())
        return false;
    const int runs = m_batch.isEmpty() ? 0 : m_batch.first().size();
    for (const QList<QVariant>& values : qAsConst(m_batch)) {
        if (values.size() != runs)
            return fail(QStringLiteral("the value lists of the batch differ in length"));
    }
    if (m_batch.size() > sqlite3_bind_parameter_count(m_statement))
        return fail(QStringLiteral("more value lists than placeholders"));
    for (int run = 0; run < runs; ++run) {
        sqlite3_reset(m_statement);
        for (int i = 0; i < m_batch.size(); ++i) {
            QString error;
            const int rc = bindVariant(m_statement, i + 1, m_batch.at(i).at(run), &error);
            if (rc != SQLITE_OK)
                return fail(error.isEmpty() ? QString::fromUtf8(sqlite3_errstr(rc)) : error);
        }
        const int rc = sqlite3_step(m_statement);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            failFromConnection();
            sqlite3_reset(m_statement);
            return false;
        }
    }
    sqlite3_reset(m_statement);
    m_lastError.clear();
    return true;
}

bool OrvSqlQuery::exec()
{
    if (!checkRunnable())
        return false;
    sqlite3_reset(m_statement);
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
        m_hasRow = true;
    } else if (rc == SQLITE_DONE) {
        sqlite3_reset(m_statement);
    } else {
        failFromConnection();
        sqlite3_reset(m_statement);
        return false;
    }
    m_lastError.clear();
    return true;
}

bool OrvSqlQuery::exec(const QString& sql)
{
    return prepare(sql) && exec();
}

int OrvSqlQuery::numRowsAffected() const
{
    return m_database ? sqlite3_changes(m_database->getHandle()) : 0;
}

bool OrvSqlQuery::getNextRow()
{
    if (!m_hasRow)
        return false;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    m_hasRow = false;
    if (rc != SQLITE_DONE)
        failFromConnection();
    // Done with the rows: let go of the read at once rather than when the query goes.
    sqlite3_reset(m_statement);
    return false;
}

int OrvSqlQuery::columnCount() const
{
    return m_statement ? sqlite3_column_count(m_statement) : 0;
}

QVariant OrvSqlQuery::value(int position) const
{
    if (!hasColumn(position))
        return QVariant();
    switch (sqlite3_column_type(m_statement, position)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_statement, position)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, position));
    case SQLITE_TEXT: {
        // Text before bytes: asking for the text may convert it, which changes its length.
        const auto text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, position));
        const int size = sqlite3_column_bytes(m_statement, position);
        return QVariant(QString::fromUtf8(text ? text : "", size));
    }
    case SQLITE_BLOB: {
        const auto bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, position));
        const int size = sqlite3_column_bytes(m_statement, position);
        // An empty BLOB reads as empty bytes, not as the null QByteArray that stands for NULL.
        return QVariant(QByteArray(bytes ? bytes : "", size));
    }
    default:
        return QVariant();
    }
}

qint64 OrvSqlQuery::int64Value(int position) const
{
    return hasColumn(position) ? qint64(sqlite3_column_int64(m_statement, position)) : 0;
}

quint64 OrvSqlQuery::uint64Value(int position) const
{
    return quint64(int64Value(position));
}

bool OrvSqlQuery::isNull(int position) const
{
    return !hasColumn(position) || sqlite3_column_type(m_statement, position) == SQLITE_NULL;
}

void OrvSqlQuery::finish()
{
    m_hasRow = false;
    m_columnNames.clear();
    if (m_statement)
        sqlite3_reset(m_statement);
}

QVariant OrvSqlQuery::value(const QString& column) const
{
    if (!m_hasRow)
        return QVariant();
    if (m_columnNames.isEmpty()) {
        const int count = sqlite3_column_count(m_statement);
        for (int i = 0; i < count; ++i)
            m_columnNames.append(QString::fromUtf8(sqlite3_column_name(m_statement, i)));
    }
    for (int i = 0; i < m_columnNames.size(); ++i) {
        if (m_columnNames.at(i).compare(column, Qt::CaseInsensitive) == 0)
            return value(i);
    }
    qWarning() << "OrvSqlQuery: no result column named" << column;
    return QVariant();
}

bool OrvSqlQuery::transaction()
{
    return runOnConnection(QByteArrayLiteral("BEGIN IMMEDIATE"));
}

bool OrvSqlQuery::commit()
{
    return runOnConnection(QByteArrayLiteral("COMMIT"));
}

bool OrvSqlQuery::rollback()
{
    return runOnConnection(QByteArrayLiteral("ROLLBACK"));
}

bool OrvSqlQuery::isOnDamagedFile() const
{
    return m_database && m_database->isDamaged();
}

bool OrvSqlQuery::fail(const QString& error)
{
    m_lastError = error;
    return false;
}

bool OrvSqlQuery::failFromConnection()
{
    sqlite3* handle = m_database->getHandle();
    fail(QString::fromUtf8(sqlite3_errmsg(handle)));
    m_database->noteFailure(sqlite3_extended_errcode(handle));
    return false;
}

bool OrvSqlQuery::checkRunnable()
{
    m_hasRow = false;
    m_columnNames.clear();
    if (!m_statement) {
        // A failed prepare already said why.
        if (m_lastError.isEmpty())
            m_lastError = m_database ? noStatement() : noConnection();
        return false;
    }
    // lastError() still holds the failed bind.
    return !m_bindFailed;
}

int OrvSqlQuery::parameterIndex(const QString& name) const
{
    if (!m_statement)
        return 0;
    return sqlite3_bind_parameter_index(m_statement, name.toUtf8().constData());
}

bool OrvSqlQuery::noteBindAt(int position, int rc)
{
    if (rc == SQLITE_OK)
        return true;
    m_bindFailed = true;
    m_lastError = QStringLiteral("cannot bind placeholder %1: %2")
                      .arg(position)
                      .arg(QString::fromUtf8(sqlite3_errstr(rc)));
    return false;
}

bool OrvSqlQuery::hasColumn(int position) const
{
    return m_hasRow && position >= 0 && position < sqlite3_column_count(m_statement);
}

void OrvSqlQuery::noteBind(int rc)
{
    if (rc == SQLITE_OK)
        return;
    m_bindFailed = true;
    m_lastError = QString::fromUtf8(sqlite3_errstr(rc));
}

bool OrvSqlQuery::runOnConnection(const QByteArray& sql)
{
    if (!m_database)
        return fail(noConnection());
    int rc = SQLITE_OK;
    sqlite3_stmt* statement = m_database->takeStatement(sql, &rc);
    if (!statement)
        return failFromConnection();
    rc = sqlite3_step(statement);
    const bool ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
    if (!ok)
        failFromConnection();
    m_database->giveBackStatement(sql, statement);
    return ok;
}

void OrvSqlQuery::releaseStatement()
{
    m_hasRow = false;
    m_columnNames.clear();
    if (m_statement) {
        m_database->giveBackStatement(m_statementSql, m_statement);
        m_statement = nullptr;
        m_statementSql.clear();
    }
}

} // namespace OrvSQLite
