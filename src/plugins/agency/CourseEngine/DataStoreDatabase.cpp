// The database file, its connections (one per thread) and the store's init.

#include "CourseLogging.h"
#include "DataStore.h"

#include "ClassImageManager.h"

#include <OrvBase/OrvBaseUtils.h>
#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvUtils/ConnectionPool.h>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QtGlobal>

#include <exception>

namespace OrvEngine {

namespace {

// Guards only the copy and the replacement of the pool pointer: s_poolMutex cannot, since init
// holds it through the schema work, which itself asks for connections.
QMutex s_poolPointerMutex;

QString passphrase()
{
    return OrvSettings::instance(QString())
        ->getSetting(DataStore::kPassphraseSettingKey, DataStore::kDefaultPassphrase)
        .toString();
}

QString databasePath(quint64 uid, const QString& key)
{
    return QStringLiteral("%1/history/Course%2%3_3.0.db")
        .arg(OrvBaseUtils::getServer2path(), QString::number(uid),
             key.isEmpty() ? QString() : QStringLiteral("S"));
}

// SQLite's primary result codes of a file it calls damaged or no database.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

bool isDamageCode(int code)
{
    const int primary = code & 0xff;
    return primary == kSqliteCorrupt || primary == kSqliteNotADatabase;
}

// Left beside the file when damage is met while it is in use: the next init sets the file aside,
// also in a later process.
QString damageMarkerPath(const QString& path)
{
    return path + QStringLiteral(".damage-found");
}

// Once per file and process; the wrapper has logged the warning with the same path and message.
void reportDamagedFile(const QString& path, const QString& message)
{
    QFile marker(damageMarkerPath(path));
    if (!marker.open(QIODevice::WriteOnly))
        qCWarning(lcStore) << "no mark of the damage could be left beside" << path;
    if (CoreEngine* core = CoreEngine::instance()) {
        core->reportDiagnostic(QStringLiteral("CourseDataStore"), QStringLiteral("damaged"),
                               QStringLiteral("database file is damaged: %1 %2").arg(path, message));
    }
}

// A file that cannot be opened for another reason (a directory in its place, no permission) is
// left as it is and told once per process: every statement on it would fail the same way.
void reportUnopenableFile(const QString& path, const QString& reason)
{
    static QMutex mutex;
    static QSet<QString> told;
    {
        QMutexLocker locker(&mutex);
        if (told.contains(path))
            return;
        told.insert(path);
    }
    qCWarning(lcStore) << "course database cannot be opened:" << path << reason;
    if (CoreEngine* core = CoreEngine::instance()) {
        core->reportDiagnostic(QStringLiteral("CourseDataStore"), QStringLiteral("unopenable"),
                               QStringLiteral("database file cannot be opened: %1 %2").arg(path, reason));
    }
}

// A connection to the file with the store's key and cipher settings; throws SQLite::Exception.
std::shared_ptr<SQLite::Database> openKeyed(const QString& path, const QString& key, int flags)
{
    auto db = std::make_shared<SQLite::Database>(path.toUtf8().constData(), flags, 0, nullptr);
    // The key goes to the library as bytes, never into a statement, so no character of it can
    // change what runs. It must come before anything touches the file.
    db->key(key.toUtf8());
    db->exec("PRAGMA cipher_compatibility = 3;");
    return db;
}

// Whether SQLite calls the file damaged or no database (a wrong key, a plain file, a destroyed
// first page), or did so while it was in use. A missing file is none of these.
bool isDamagedFile(const QString& path, const QString& key)
{
    if (QFileInfo::exists(damageMarkerPath(path)))
        return true;
    if (!QFileInfo(path).isFile())
        return false;
    try {
        const std::shared_ptr<SQLite::Database> probe = openKeyed(path, key, SQLite::OPEN_READWRITE);
        probe->exec("SELECT count(*) FROM sqlite_master;");
        return probe->isDamaged();
    } catch (const SQLite::Exception& error) {
        return isDamageCode(error.getErrorCode());
    }
}

// Renames the file (with its journal files) beside itself, under a name no earlier one has, so
// that nothing in it is lost and a new file can be made at its path.
bool setAsideDamagedFile(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral("-wal")); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target)) {
        qCWarning(lcStore) << "damaged course database could not be set aside:" << path;
        return false;
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString companion = path + QLatin1String(suffix);
        if (QFileInfo::exists(companion) && !QFile::rename(companion, target + QLatin1String(suffix)))
            qCWarning(lcStore) << "could not set aside" << companion;
    }
    QFile::remove(damageMarkerPath(path));
    SQLite::Database::forgetDamage(path);
    qCInfo(lcStore) << "damaged course database set aside as" << target << ", a new one is made";
    return true;
}

} // namespace

namespace DataStorePrivate {

class SqliteFactory : public CP::ConnectionFactory<SQLite::Database>
{
public:
    std::shared_ptr<SQLite::Database> create(int index) override;
    void destroy(std::shared_ptr<SQLite::Database> connection) override;
};

std::shared_ptr<SQLite::Database> SqliteFactory::create(int)
{
    const QString key = passphrase();
    const QString path = databasePath(DataStore::s_uid.load(), key);
    std::shared_ptr<SQLite::Database> db;
    try {
        db = openKeyed(path, key, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("PRAGMA journal_mode=WAL;");
        db->exec("PRAGMA synchronous=FULL;");
        db->exec("PRAGMA foreign_keys=ON;");
    } catch (const SQLite::Exception& e) {
        qCInfo(lcStore) << "exception: " << e.what();
        // Damage was told by the wrapper, and init sets such a file aside; a connection that
        // cannot work for another reason is none.
        if (!isDamageCode(e.getErrorCode())) {
            reportUnopenableFile(path, QString::fromUtf8(e.what()));
            db.reset();
        }
    } catch (const std::exception& e) {
        qCInfo(lcStore) << "exception: " << e.what();
        reportUnopenableFile(path, QString::fromUtf8(e.what()));
        db.reset();
    }
    return db;
}

void SqliteFactory::destroy(std::shared_ptr<SQLite::Database> connection)
{
    connection.reset();
}

} // namespace DataStorePrivate

using ConnectionPool = CP::ConnectionPool<SQLite::Database>;

const QString DataStore::kPassphraseSettingKey = QStringLiteral("CourseDatabasePassphrase");
const QString DataStore::kDefaultPassphrase = QStringLiteral("Wm9Lq3RvTpB7nXc1eJh4YsKa8GdUf2Mw0Qz6Ii9Lo5E=");

QSharedPointer<ConnectionPool> DataStore::s_connectionPool;
QMutex DataStore::s_poolMutex;
QWaitCondition DataStore::s_poolCreated;
std::atomic<quint64> DataStore::s_uid{0};
std::atomic<bool> DataStore::s_initExpected{false};
std::atomic<quint64> DataStore::s_poolSerial{0};
const DataStore* DataStore::s_poolOwner = nullptr;

namespace {

// What a thread knows of its connection, found without a lock: getters ask on every call from
// every thread.
struct ThreadConnection
{
    quint64 poolSerial = 0;
    std::weak_ptr<SQLite::Database> db;
    // The pool whose connection has a transaction of the store open, 0 while there is none; a
    // transaction of an earlier pool went with that pool's connection.
    quint64 transactionPoolSerial = 0;
};

thread_local ThreadConnection t_connection;

// Until the next init: a client polling its getters before it is told of one would flood the log.
std::atomic<bool> s_warnedNotOpen{false};

} // namespace

bool DataStore::threadInTransaction()
{
    const quint64 serial = t_connection.transactionPoolSerial;
    return serial != 0 && serial == s_poolSerial.load(std::memory_order_acquire);
}

void DataStore::noteThreadTransaction(bool open)
{
    t_connection.transactionPoolSerial = open ? s_poolSerial.load(std::memory_order_acquire) : 0;
}

std::shared_ptr<SQLite::Database> DataStore::getDatabase()
{
    ThreadConnection& known = t_connection;
    const quint64 serial = s_poolSerial.load(std::memory_order_acquire);
    if (serial != 0 && known.poolSerial == serial) {
        if (std::shared_ptr<SQLite::Database> db = known.db.lock())
            return db;
    }

    const auto currentPool = [] {
        QMutexLocker locker(&s_poolPointerMutex);
        return s_connectionPool;
    };
    QSharedPointer<ConnectionPool> pool = currentPool();
    if (!pool) {
        // init holds this mutex for its whole run: a read racing it waits here for its end.
        QMutexLocker locker(&s_poolMutex);
        while (!(pool = currentPool())) {
            if (!s_initExpected.load()) {
                if (!s_warnedNotOpen.exchange(true))
                    qCWarning(lcStore) << "course store read before init: answered as an empty store";
                return {};
            }
            s_poolCreated.wait(&s_poolMutex, 1000);
        }
    }
    std::shared_ptr<SQLite::Database> db = pool->get();
    known.poolSerial = pool->serial();
    known.db = db;
    return db;
}

void DataStore::expectInit()
{
    QMutexLocker poolLocker(&s_poolMutex);
    s_initExpected.store(true);
}

bool DataStore::isOpenOrOpening()
{
    return s_poolSerial.load(std::memory_order_acquire) != 0 || s_initExpected.load();
}

void DataStore::closeThreadConnection()
{
    QSharedPointer<ConnectionPool> pool;
    {
        QMutexLocker locker(&s_poolPointerMutex);
        pool = s_connectionPool;
    }
    if (pool)
        pool->closeCurrentThread();
}

void DataStore::init(quint64 myUid)
{
    QMutexLocker poolLocker(&s_poolMutex);
    s_initExpected.store(true);
    s_warnedNotOpen.store(false);
    s_uid.store(myUid);
    s_poolOwner = this;
    SQLite::Database::setDamageHandler(&reportDamagedFile);

    // Nothing of an earlier user's file may be served from memory, and changes held back for a
    // connection of the old pool must not attach to a new connection at the same address.
    clearCaches();
    {
        QMutexLocker locker(&m_mutex);
        m_pendingChanges.clear();
    }

    // The previous pool goes first, outside the pointer lock, with its connections to the file
    // (those still held elsewhere close when their holders let go); until the new one is there,
    // readers wait for this init.
    QSharedPointer<ConnectionPool> pool;
    {
        QMutexLocker locker(&s_poolPointerMutex);
        s_connectionPool.swap(pool);
        s_poolSerial.store(0, std::memory_order_release);
    }
    pool.reset();

    // The file is a cache of the service's data: a damaged one goes aside, and the new file's first
    // snapshot asks for everything.
    const QString key = passphrase();
    const QString path = databasePath(myUid, key);
    if (isDamagedFile(path, key))
        setAsideDamagedFile(path);

    // Published before the schema steps, which ask for this thread's connection themselves.
    pool = QSharedPointer<ConnectionPool>::create(std::make_shared<DataStorePrivate::SqliteFactory>());
    {
        QMutexLocker locker(&s_poolPointerMutex);
        s_connectionPool.swap(pool);
        s_poolSerial.store(s_connectionPool->serial(), std::memory_order_release);
    }

    generateDbFile();
    const int version = courseTableVersion();
    bool current = version == kSchemaVersion;
    if (version == -1) {
        current = createCourseTables();
        // The version step's lesson indexes failed on the file without tables; the first
        // snapshot reads each course's lessons. The one on the lesson id, which no query needs
        // (it is the table's own key), comes with the next start's version step.
        if (current)
            makeLessonIndexes(false);
    } else if (version < kSchemaVersion) {
        current = upgradeCourseTables(version, kSchemaVersion);
    }
    if (current)
        makeDetailsIndexes();

    m_imageManager->setDatabaseGetter([] { return DataStore::getDatabase(); });
    m_imageManager->attachDatabase(&m_mutex);

    m_open.store(true);
    s_poolCreated.wakeAll();
}

void DataStore::releasePool()
{
    QMutexLocker poolLocker(&s_poolMutex);
    // Another store's init made the pool it serves; that one is not this store's to drop.
    if (s_poolOwner != this && s_poolOwner)
        return;
    // An init this store was to run goes with it: readers waiting for it answer as an empty store.
    s_initExpected.store(false);
    s_poolCreated.wakeAll();
    if (!s_poolOwner)
        return;
    s_poolOwner = nullptr;
    QSharedPointer<ConnectionPool> pool;
    {
        QMutexLocker locker(&s_poolPointerMutex);
        s_connectionPool.swap(pool);
        s_poolSerial.store(0, std::memory_order_release);
    }
    // From here getDatabase waits for the next init, as in a fresh process. Connections still
    // held elsewhere close when their holders let go.
    pool.reset();
}

} // namespace OrvEngine
