// The database file, its connections (one per thread) and the store's init.

#include "DataStore.h"

#include "ClassImageManager.h"

#include <OrvBase/OrvBaseUtils.h>
#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>

#include <QDebug>
#include <QMutexLocker>
#include <QtGlobal>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace CP {

// Built with the pool's capacity; nothing acquires it, so the pool opens one connection per
// thread however many threads come.
class Semaphore
{
public:
    explicit Semaphore(int count)
        : m_count(count)
    {}

private:
    std::mutex m_mutex;
    int m_count;
    std::condition_variable m_condition;
};

template <typename T>
class ConnectionFactory
{
public:
    virtual ~ConnectionFactory() = default;
    virtual std::shared_ptr<T> create(int index) = 0;
    virtual void destroy(std::shared_ptr<T> connection) = 0;
};

template <typename T>
class ConnectionPool
{
public:
    ConnectionPool(int capacity, std::shared_ptr<ConnectionFactory<T>> factory)
        : m_factory(std::move(factory))
        , m_semaphore(std::make_shared<Semaphore>(capacity))
    {}

    ~ConnectionPool()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        for (auto& entry : m_connections)
            m_factory->destroy(std::move(entry.second));
        m_connections.clear();
    }

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The calling thread's connection, opened on its first call. A failed open stays as a null
    // entry: it is not retried.
    std::shared_ptr<T> get()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        const auto id = std::this_thread::get_id();
        auto it = m_connections.find(id);
        if (it == m_connections.end())
            it = m_connections.emplace(id, m_factory->create(int(m_connections.size()))).first;
        return it->second;
    }

private:
    std::shared_ptr<ConnectionFactory<T>> m_factory;
    std::shared_ptr<Semaphore> m_semaphore;
    std::mutex m_mutex;
    std::map<std::thread::id, std::shared_ptr<T>> m_connections;
};

} // namespace CP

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

// Once per file and process; the wrapper has logged the warning with the same path and message.
void reportDamagedFile(const QString& path, const QString& message)
{
    if (CoreEngine* core = CoreEngine::instance()) {
        core->reportDiagnostic(QStringLiteral("CourseDataStore"), QStringLiteral("damaged"),
                               QStringLiteral("database file is damaged: %1 %2").arg(path, message));
    }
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
        db = std::make_shared<SQLite::Database>(path.toUtf8().constData(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0, nullptr);
        // The key goes to the library as bytes, never into a statement, so no character of it
        // can change what runs. It must come before anything touches the file.
        db->key(key.toUtf8());
        db->exec("PRAGMA cipher_compatibility = 3;");
        db->exec("PRAGMA journal_mode=WAL;");
        db->exec("PRAGMA synchronous=FULL;");
        db->exec("PRAGMA foreign_keys=ON;");
    } catch (const std::exception& e) {
        qInfo() << "exception: " << e.what();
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
const DataStore* DataStore::s_poolOwner = nullptr;

std::shared_ptr<SQLite::Database> DataStore::getDatabase()
{
    const auto currentPool = [] {
        QMutexLocker locker(&s_poolPointerMutex);
        return s_connectionPool;
    };
    QSharedPointer<ConnectionPool> pool = currentPool();
    if (!pool) {
        QMutexLocker locker(&s_poolMutex);
        while (!(pool = currentPool()))
            s_poolCreated.wait(&s_poolMutex, 1000);
    }
    return pool->get();
}

void DataStore::init(quint64 myUid)
{
    QMutexLocker poolLocker(&s_poolMutex);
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

    // Published before the schema steps, which ask for this thread's connection themselves.
    auto pool =
        QSharedPointer<ConnectionPool>::create(10, std::make_shared<DataStorePrivate::SqliteFactory>());
    {
        QMutexLocker locker(&s_poolPointerMutex);
        s_connectionPool.swap(pool);
    }
    // The previous user's pool goes here, outside the pointer lock; connections still held
    // elsewhere close when their holders let go.
    pool.reset();

    generateDbFile();
    const int version = courseTableVersion();
    if (version == -1)
        createCourseTables();
    else if (version < kSchemaVersion)
        upgradeCourseTables(version, kSchemaVersion);

    m_imageManager->setDatabaseGetter([] { return DataStore::getDatabase(); });
    m_imageManager->attachDatabase(&m_mutex);

    s_poolCreated.wakeAll();
}

void DataStore::releasePool()
{
    QMutexLocker poolLocker(&s_poolMutex);
    // Another store's init made the pool it serves; that one is not this store's to drop.
    if (s_poolOwner != this)
        return;
    s_poolOwner = nullptr;
    QSharedPointer<ConnectionPool> pool;
    {
        QMutexLocker locker(&s_poolPointerMutex);
        s_connectionPool.swap(pool);
    }
    // From here getDatabase waits for the next init, as in a fresh process. Connections still
    // held elsewhere close when their holders let go.
    pool.reset();
}

} // namespace OrvEngine
