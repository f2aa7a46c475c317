#pragma once

// What the store's tests share: a fresh store in a temporary folder, its signals as texts, the
// lines it logs, and a few statements run straight on a connection.

#include "DataStore.h"

#include <OrvBase/OrvBaseUtils.h>
#include <OrvBase/OrvSettings.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>
#include <QVector>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <future>
#include <initializer_list>
#include <memory>
#include <thread>

namespace StoreTest {

using DatabasePtr = std::shared_ptr<SQLite::Database>;

// The user every store is opened for.
inline constexpr quint64 kUid = 12345;

// The local zone of this process from here on: local days and times follow it.
inline void useTimeZone(const char* zone)
{
    qputenv("TZ", zone);
    tzset();
}

// Ids go in as quint64 so that values above 2^63 keep their bits.
inline QVariant id(quint64 value)
{
    return QVariant::fromValue(value);
}

inline bool run(const DatabasePtr& db, const QString& sql)
{
    OrvSQLite::OrvSqlQuery query(db);
    const bool ok = query.exec(sql);
    if (!ok)
        qWarning() << sql << query.lastError();
    return ok;
}

// The columns of the statement's first row on this thread's connection, NULL as "null", joined
// by ","; "no row", or "failed: " and the error.
inline QString row(const QString& sql)
{
    OrvSQLite::OrvSqlQuery query(OrvEngine::DataStore::getDatabase());
    if (!query.exec(sql))
        return QStringLiteral("failed: ") + query.lastError();
    if (!query.hasRow())
        return QStringLiteral("no row");
    QStringList values;
    for (int i = 0; i < query.columnCount(); ++i) {
        const QVariant value = query.value(i);
        values.append(value.isNull() ? QStringLiteral("null") : value.toString());
    }
    return values.join(',');
}

// What "PRAGMA integrity_check" finds on this thread's connection: "ok" for a sound file, else its
// findings or the error, joined by newlines.
inline QString integrityCheck()
{
    OrvSQLite::OrvSqlQuery query(OrvEngine::DataStore::getDatabase());
    if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
        return QStringLiteral("failed: ") + query.lastError();
    QStringList findings;
    for (; query.hasRow(); query.getNextRow())
        findings.append(query.value(0).toString());
    return findings.join('\n');
}

// Writes one row given as column -> value; verb is "insert" or "insert or replace".
inline bool insertRow(const DatabasePtr& db, const QString& table, const QVariantMap& values,
                      const char* verb = "insert")
{
    QStringList columns;
    QStringList placeholders;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        columns.append(it.key());
        placeholders.append(':' + it.key());
    }
    OrvSQLite::OrvSqlQuery query(db);
    query.prepare(QStringLiteral("%1 into %2 (%3) values(%4)")
                      .arg(QLatin1String(verb), table, columns.join(','), placeholders.join(',')));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(':' + it.key(), it.value());
    const bool ok = query.exec();
    if (!ok)
        qWarning() << table << query.lastError();
    return ok;
}

// From now on every statement with the given verb ("insert", "update", "delete") on the table
// fails on this thread's file with the error "refused".
inline bool refuse(const QString& table, const QString& verb)
{
    return run(
        OrvEngine::DataStore::getDatabase(),
        QStringLiteral("create trigger refuse%1%2 before %2 on %1 begin select raise(abort, 'refused'); end")
            .arg(table, verb));
}

// Points the store's files and settings at a fresh temporary folder; false when none was made.
inline bool useFreshFolder(std::unique_ptr<QTemporaryDir>& dir)
{
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        return false;
    OrvBaseUtils::setServer2path(dir->path());
    OrvSettings::setStorageFile(dir->path() + QStringLiteral("/settings.ini"));
    return true;
}

// A fresh folder and a store initialised for kUid in it.
inline bool openFreshStore(std::unique_ptr<QTemporaryDir>& dir, std::unique_ptr<OrvEngine::DataStore>& store)
{
    if (!useFreshFolder(dir))
        return false;
    store = std::make_unique<OrvEngine::DataStore>();
    store->init(kUid);
    return true;
}

// "1 10 20": the ids of a signal as its recorded text shows them.
inline QString joinIds(const QList<qulonglong>& values)
{
    QStringList texts;
    for (qulonglong v : values)
        texts.append(QString::number(v));
    return texts.join(' ');
}

// Appends "Name ids" to texts for each of these course and lesson signals of the store. Queued
// for emissions on other threads, direct on the context's own.
inline void recordCourseAndLessonSignals(const OrvEngine::DataStore* store, QObject* context,
                                         QStringList* texts)
{
    using OrvEngine::DataStore;
    QObject::connect(store, &DataStore::signalSnapshotCourseChanged, context,
                     [texts](qulonglong a, qulonglong b) {
                         texts->append("SnapshotCourseChanged " + joinIds({a, b}));
                     });
    QObject::connect(store, &DataStore::signalCourseInfoChanged, context,
                     [texts](qulonglong a, qulonglong b) {
                         texts->append("CourseInfoChanged " + joinIds({a, b}));
                     });
    QObject::connect(store, &DataStore::signalCourseAdded, context, [texts](qulonglong a, qulonglong b) {
        texts->append("CourseAdded " + joinIds({a, b}));
    });
    QObject::connect(store, &DataStore::signalLessonEnd, context,
                     [texts](qulonglong a, qulonglong b, qulonglong c) {
                         texts->append("LessonEnd " + joinIds({a, b, c}));
                     });
    QObject::connect(store, &DataStore::signalRemoveLesson, context,
                     [texts](qulonglong a, qulonglong b, qulonglong c) {
                         texts->append("RemoveLesson " + joinIds({a, b, c}));
                     });
}

// Records the lines logged while it lives, in place of printing them.
class LogRecorder
{
public:
    LogRecorder()
    {
        clear();
        m_previous = qInstallMessageHandler(&LogRecorder::handle);
    }
    ~LogRecorder() { qInstallMessageHandler(m_previous); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // Every line since the last clear, in the order logged.
    QStringList lines() const
    {
        QMutexLocker locker(&s_mutex);
        QStringList texts;
        for (const Line& line : qAsConst(s_lines))
            texts.append(line.message);
        return texts;
    }
    // Only the lines of these types.
    QStringList lines(std::initializer_list<QtMsgType> types) const
    {
        QMutexLocker locker(&s_mutex);
        QStringList texts;
        for (const Line& line : qAsConst(s_lines)) {
            if (std::find(types.begin(), types.end(), line.type) != types.end())
                texts.append(line.message);
        }
        return texts;
    }
    QString text() const { return lines().join('\n'); }
    // Whether a warning containing part was logged since the last clear.
    bool warned(const QString& part) const
    {
        QMutexLocker locker(&s_mutex);
        return std::any_of(s_lines.cbegin(), s_lines.cend(), [&](const Line& line) {
            return line.type == QtWarningMsg && line.message.contains(part);
        });
    }
    void clear()
    {
        QMutexLocker locker(&s_mutex);
        s_lines.clear();
    }

private:
    struct Line
    {
        QtMsgType type;
        QString message;
    };

    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker locker(&s_mutex);
        s_lines.append({type, message});
    }

    // The store logs from its own threads too.
    static inline QMutex s_mutex;
    static inline QVector<Line> s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Holds the file's write lock on holder, a connection of another thread than the store's writer,
// until the store has warned that a BEGIN failed for want of it, and gives it up then: what the
// store runs next finds the file free, as it does once a writer that kept the lock past the busy
// timeout is done. The writer's connection should wait briefly (setBusyTimeout). A LogRecorder
// made later takes the warning from it: make this one after it.
class WriteLockHeldForOneBegin
{
public:
    // On a connection of a thread of its own, open while this lives.
    WriteLockHeldForOneBegin()
        : m_holderThread(std::make_unique<HolderThread>())
    {
        hold(m_holderThread->connection());
    }
    explicit WriteLockHeldForOneBegin(DatabasePtr holder) { hold(std::move(holder)); }
    ~WriteLockHeldForOneBegin()
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
        release();
    }
    WriteLockHeldForOneBegin(const WriteLockHeldForOneBegin&) = delete;
    WriteLockHeldForOneBegin& operator=(const WriteLockHeldForOneBegin&) = delete;

    bool held() const { return m_held.load(); }
    bool beginFailed() const { return m_beginFailed.load(); }

private:
    // A thread that keeps its connection until it is told to finish.
    class HolderThread
    {
    public:
        HolderThread()
            : m_thread([this] {
                m_connection.set_value(OrvEngine::DataStore::getDatabase());
                m_done.get_future().wait();
                OrvEngine::DataStore::closeThreadConnection();
            })
        {}
        ~HolderThread()
        {
            m_done.set_value();
            m_thread.join();
        }
        DatabasePtr connection() { return m_connection.get_future().get(); }

    private:
        std::promise<DatabasePtr> m_connection;
        std::promise<void> m_done;
        std::thread m_thread;
    };

    void hold(DatabasePtr holder)
    {
        m_holder = std::move(holder);
        s_self = this;
        m_previous = qInstallMessageHandler(&WriteLockHeldForOneBegin::handle);
        m_held = run(m_holder, QStringLiteral("BEGIN IMMEDIATE"));
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        WriteLockHeldForOneBegin* self = s_self;
        if (self && type == QtWarningMsg &&
            message.startsWith(QLatin1String("course transaction begin failed"))) {
            self->m_beginFailed = true;
            self->release();
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }
    // On the writer's thread, while the holder's own thread waits for it.
    void release()
    {
        if (m_held.exchange(false))
            run(m_holder, QStringLiteral("ROLLBACK"));
    }

    static inline std::atomic<WriteLockHeldForOneBegin*> s_self{nullptr};
    std::unique_ptr<HolderThread> m_holderThread;
    DatabasePtr m_holder;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_beginFailed{false};
    QtMessageHandler m_previous = nullptr;
};

} // namespace StoreTest
