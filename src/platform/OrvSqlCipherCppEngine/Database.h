#pragma once

#include <OrvSqlCipherCppEngine/OrvSqlCipherCppEngineGlobal.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace OrvSQLite {
class OrvSqlQuery;
}

namespace SQLite {

// Open flags (SQLite's own values), combined with |.
constexpr int OPEN_READONLY = 0x00000001;
constexpr int OPEN_READWRITE = 0x00000002;
constexpr int OPEN_CREATE = 0x00000004;

// What Database reports a failure with. The text is the engine's error message alone: never the
// statement, which may carry a passphrase or a user's data into a log line.
class ORVSQLCIPHERCPPENGINE_EXPORT Exception : public std::runtime_error
{
public:
    Exception(const char* message, int errorCode, int extendedErrorCode);

    int getErrorCode() const noexcept { return m_errorCode; }
    int getExtendedErrorCode() const noexcept { return m_extendedErrorCode; }

private:
    int m_errorCode;
    int m_extendedErrorCode;
};

// One connection to a database file. Held as std::shared_ptr and used by one thread at a time;
// statements run on it through OrvSQLite::OrvSqlQuery.
class ORVSQLCIPHERCPPENGINE_EXPORT Database
{
public:
    // Also used when the caller passes 0 or less: without a wait, a writer on another connection
    // fails at once while a transaction holds the file.
    static constexpr int defaultBusyTimeoutMs = 5000;
    // Idle prepared statements kept per connection.
    static constexpr int statementCacheCapacity = 64;

    // Opens (with OPEN_CREATE, creates) the file; vfs null is the default file system. Throws
    // Exception when the file cannot be opened. Touches nothing in the file, so key() may follow.
    explicit Database(const char* path, int flags = OPEN_READONLY, int busyTimeoutMs = 0,
                      const char* vfs = nullptr);
    ~Database();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs every statement of the text; returns the rows changed by the last one. Throws
    // Exception on failure.
    int exec(const char* sql);

    // Sets the SQLCipher passphrase, byte for byte, as "PRAGMA key" would for the same text but
    // without placing it in any statement. Must come before anything reads the file; an empty
    // passphrase leaves the file unencrypted. Throws Exception on failure.
    void key(const QByteArray& passphrase);

    // Whether the schema has a table of that name (compared as SQLite compares names). False on
    // any failure, for instance when the key does not fit the file.
    bool tableExists(const char* name) const noexcept;

    // Whether a transaction begun on this connection is open (SQLite has left autocommit), without
    // a lock: reads that must not fill a shared cache with uncommitted rows ask it every time.
    bool inTransaction() const noexcept;

    // Idle statements in the cache; for diagnostics.
    int cachedStatementCount() const;

    // Whether SQLite has found this connection's file damaged (SQLITE_CORRUPT or SQLITE_NOTADB),
    // on this or any other connection of the process. The file is left as it is: only reported.
    bool isDamaged() const noexcept;

    // Told once per file and process, on the thread that met the damage first, with the file's
    // path and SQLite's message; replaces the previous handler.
    using DamageHandler = std::function<void(const QString& path, const QString& message)>;
    static void setDamageHandler(DamageHandler handler);
    // The file at path is no longer the damaged one (it was set aside): a connection to a new file
    // there is not damaged, and its damage would be told again.
    static void forgetDamage(const QString& path);

    // How long a statement waits for a lock another connection holds before it fails; 0 or less
    // is the default.
    void setBusyTimeout(int busyTimeoutMs) noexcept;

    // The raw connection, for code that needs a call this class does not offer.
    sqlite3* getHandle() const noexcept;

private:
    friend class OrvSQLite::OrvSqlQuery;

    // A prepared statement for the text, from the cache or newly compiled, handed out to one user
    // alone. Null on failure (rc and the connection's error message say why) and, with rc
    // SQLITE_OK, when the text holds no statement.
    sqlite3_stmt* takeStatement(const QByteArray& sql, int* rc) const;
    // Takes the statement back, reset and with its bindings cleared.
    void giveBackStatement(const QByteArray& sql, sqlite3_stmt* statement) const noexcept;
    // Every failure passes here, so that a damaged file is noticed whichever call met it.
    void noteFailure(int rc) const noexcept;

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace SQLite
