#include "Database.h"

#include "SqlCipher.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <list>
#include <mutex>
#include <utility>

namespace SQLite {

namespace {

// Syntax errors quote the token where parsing stopped, which can be part of a literal (a
// passphrase in "PRAGMA key='...'"); such texts keep only what went wrong.
QByteArray withoutQuotedSql(const char* message)
{
    QByteArray text(message ? message : "unknown error");
    if (text.startsWith("near \"")) {
        const int end = text.lastIndexOf("\": ");
        if (end > 0)
            return text.mid(end + 3);
    }
    if (text.startsWith("unrecognized token:"))
        return "unrecognized token";
    return text;
}

Exception errorOf(sqlite3* handle, int rc)
{
    if (!handle)
        return Exception(sqlite3_errstr(rc), rc, rc);
    return Exception(withoutQuotedSql(sqlite3_errmsg(handle)).constData(), rc,
                     sqlite3_extended_errcode(handle));
}

// The files of this process that SQLite has called damaged. Process-wide: each thread has a
// connection of its own to the same file, and any of them may be the one that meets the damage.
struct DamageRegistry
{
    std::mutex mutex;
    QSet<QString> files;
    Database::DamageHandler handler;
};

DamageRegistry& damageRegistry()
{
    static DamageRegistry registry;
    return registry;
}

QString fileOf(sqlite3* handle)
{
    const char* name = handle ? sqlite3_db_filename(handle, "main") : nullptr;
    return QString::fromUtf8(name ? name : "");
}

} // namespace

Exception::Exception(const char* message, int errorCode, int extendedErrorCode)
    : std::runtime_error(message)
    , m_errorCode(errorCode)
    , m_extendedErrorCode(extendedErrorCode)
{}

struct Database::Private
{
    sqlite3* handle = nullptr;

    // Guards the idle list and its index. A statement handed out is in neither, so no two users
    // ever share one.
    std::mutex cacheMutex;
    // Most recently given back first; the last one goes when the list is full.
    std::list<std::pair<QByteArray, sqlite3_stmt*>> idle;
    QHash<QByteArray, std::list<std::pair<QByteArray, sqlite3_stmt*>>::iterator> idleBySql;
};

Database::Database(const char* path, int flags, int busyTimeoutMs, const char* vfs)
    : d(new Private)
{
    if (!path)
        throw Exception("no database path", SQLITE_MISUSE, SQLITE_MISUSE);
    const int rc = sqlite3_open_v2(path, &d->handle, flags, vfs);
    if (rc != SQLITE_OK) {
        const Exception error = errorOf(d->handle, rc);
        sqlite3_close_v2(d->handle);
        throw error;
    }
    setBusyTimeout(busyTimeoutMs);
}

Database::~Database()
{
    {
        std::lock_guard<std::mutex> lock(d->cacheMutex);
        for (const auto& entry : d->idle)
            sqlite3_finalize(entry.second);
        d->idle.clear();
        d->idleBySql.clear();
    }
    sqlite3_close_v2(d->handle);
}

int Database::exec(const char* sql)
{
    const int rc = sqlite3_exec(d->handle, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const Exception error = errorOf(d->handle, rc);
        noteFailure(rc);
        throw error;
    }
    return sqlite3_changes(d->handle);
}

void Database::key(const QByteArray& passphrase)
{
    // sqlite3_key refuses an empty key where "PRAGMA key=''" quietly leaves the file plain; do as
    // the pragma does.
    if (passphrase.isEmpty())
        return;
    const int rc = sqlite3_key(d->handle, passphrase.constData(), passphrase.size());
    if (rc != SQLITE_OK) {
        const Exception error = errorOf(d->handle, rc);
        noteFailure(rc);
        throw error;
    }
}

bool Database::tableExists(const char* name) const noexcept
{
    if (!name)
        return false;
    const QByteArray sql =
        QByteArrayLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE");
    int rc = SQLITE_OK;
    sqlite3_stmt* statement = takeStatement(sql, &rc);
    if (!statement)
        return false;
    bool exists = false;
    if (sqlite3_bind_text(statement, 1, name, -1, SQLITE_TRANSIENT) == SQLITE_OK) {
        rc = sqlite3_step(statement);
        exists = rc == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            noteFailure(rc);
    }
    giveBackStatement(sql, statement);
    return exists;
}

int Database::cachedStatementCount() const
{
    std::lock_guard<std::mutex> lock(d->cacheMutex);
    return int(d->idle.size());
}

bool Database::inTransaction() const noexcept
{
    return d->handle && sqlite3_get_autocommit(d->handle) == 0;
}

void Database::setBusyTimeout(int busyTimeoutMs) noexcept
{
    sqlite3_busy_timeout(d->handle, busyTimeoutMs > 0 ? busyTimeoutMs : defaultBusyTimeoutMs);
}

sqlite3* Database::getHandle() const noexcept
{
    return d->handle;
}

bool Database::isDamaged() const noexcept
{
    const QString path = fileOf(d->handle);
    DamageRegistry& registry = damageRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.files.contains(path);
}

void Database::setDamageHandler(DamageHandler handler)
{
    DamageRegistry& registry = damageRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.handler = std::move(handler);
}

void Database::forgetDamage(const QString& path)
{
    DamageRegistry& registry = damageRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.files.remove(path);
}

void Database::noteFailure(int rc) const noexcept
{
    const int primary = rc & 0xff;
    if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)
        return;
    const QString path = fileOf(d->handle);
    const QString message = QString::fromUtf8(withoutQuotedSql(sqlite3_errmsg(d->handle)));
    DamageHandler handler;
    {
        DamageRegistry& registry = damageRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.files.contains(path))
            return;
        registry.files.insert(path);
        handler = registry.handler;
    }
    // Never deleted, renamed or rewritten here: what is left of it may still be read.
    qWarning() << "database file is damaged:" << path << message;
    if (handler) {
        try {
            handler(path, message);
        } catch (...) {
            qWarning() << "the damage handler of" << path << "failed";
        }
    }
}

sqlite3_stmt* Database::takeStatement(const QByteArray& sql, int* rc) const
{
    *rc = SQLITE_OK;
    {
        std::lock_guard<std::mutex> lock(d->cacheMutex);
        const auto found = d->idleBySql.find(sql);
        if (found != d->idleBySql.end()) {
            sqlite3_stmt* statement = found.value()->second;
            d->idle.erase(found.value());
            d->idleBySql.erase(found);
            return statement;
        }
    }
    // A statement compiled by prepare_v2 compiles itself again when the schema has changed since,
    // so a cached one answers as a new one would.
    sqlite3_stmt* statement = nullptr;
    *rc = sqlite3_prepare_v2(d->handle, sql.constData(), sql.size() + 1, &statement, nullptr);
    if (*rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        noteFailure(*rc);
        return nullptr;
    }
    return statement;
}

void Database::giveBackStatement(const QByteArray& sql, sqlite3_stmt* statement) const noexcept
{
    if (!statement)
        return;
    // Reset ends the statement's read of the file; cleared bindings make the next user start from
    // NULLs, as with a statement of its own.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    sqlite3_stmt* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(d->cacheMutex);
        if (d->idleBySql.contains(sql)) {
            // Two users ran the same text at once; one idle copy is enough.
            dropped = statement;
        } else {
            d->idle.emplace_front(sql, statement);
            d->idleBySql.insert(sql, d->idle.begin());
            if (d->idle.size() > size_t(statementCacheCapacity)) {
                dropped = d->idle.back().second;
                d->idleBySql.remove(d->idle.back().first);
                d->idle.pop_back();
            }
        }
    }
    sqlite3_finalize(dropped);
}

} // namespace SQLite
