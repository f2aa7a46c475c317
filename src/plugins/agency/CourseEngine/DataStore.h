#pragma once

#include "CourseInfo.h"
#include "DataStoreCache.h"

#include <ORVServerProxy/RedidOrfo.h>
#include <ORVServerProxy/SnapshotMessages.h>
#include <OrvUtils/OrvAsync.h>

#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}
namespace OrvSQLite {
class OrvSqlQuery;
}
namespace CP {
template <typename T>
class ConnectionPool;
}
struct DataStoreTestAccess;

namespace OrvEngine {

namespace DataStorePrivate {
class SqliteFactory;
}
class ClassImageManager;

// One condition of a WHERE clause; the column also names the placeholder ":" + column, so two
// conditions on one column share one value.
struct SqlCondition
{
    QString column;
    QString op;
    QVariant value;
};

using SqlConditions = std::vector<SqlCondition>;
// Column name and value, in column order.
using SqlColumnValues = std::vector<std::pair<QString, QVariant>>;

using LessonListenerMap = QMultiMap<LessonRole, QSharedPointer<LessonListener>>;

// The user's course store: the encrypted database, its caches, and the change signals that every
// committed write becomes.
//
// Signals of reported changes are emitted without any lock of the store held; still, receivers
// that write back into the store are best connected queued, so that a write never runs inside the
// emission of another.
class DataStore : public QObject
{
    Q_OBJECT

public:
    enum EnSceneCase
    {
        RefreshLessonInfo = 0,
    };
    Q_ENUM(EnSceneCase)

    // What a writer reports; dispatching one drops its cache entry and emits its signal.
    enum class ChangeKind : int
    {
        SnapshotCourseChanged = 0, // school id, course id
        CourseInfoChanged = 1,     // school id, course id
        LessonInfoChanged = 2,     // school id, course id, lesson id
        CourseNameChanged = 3,     // school id, course id, name
        CourseAdded = 4,           // school id, course id
        LessonEnd = 5,             // school id, course id, lesson id
        LessonVodChanged = 6,      // school id, course id, lesson id
        DateLessonChanged = 7,     // date
        RemoveLesson = 8,          // school id, course id, lesson id
        RequestCoursePixmap = 9,   // school id, course id
        SchoolInfoChanged = 10,    // school id
        RemoveCourse = 11,         // school id, course id
        LessonRoleInvalid = 12,    // school id, course id, lesson id
        CourseInfoCompleted = 13,  // school id, course id
        CommonSceneCase = 14,      // scene, school id, course id, lesson id, param
        // lesson id, the study report or the evaluation (param)
        LessonReportReceived = 15,
        LessonEvaluateReceived = 16,
        LessonTimeChanged = 17, // school id, course id, lesson id
        LessonAdded = 18,       // school id, course id, lesson id
    };

    // One reported change, with the arguments its kind takes.
    struct PendingChange
    {
        ChangeKind kind = ChangeKind::SnapshotCourseChanged;
        quint64 schoolId = 0;
        quint64 courseId = 0;
        quint64 lessonId = 0;
        QString name;
        QDate date;
        EnSceneCase scene = RefreshLessonInfo;
        QVariant param;

        static PendingChange lesson(ChangeKind kind, quint64 schoolId, quint64 courseId, quint64 lessonId)
        {
            PendingChange change;
            change.kind = kind;
            change.schoolId = schoolId;
            change.courseId = courseId;
            change.lessonId = lessonId;
            return change;
        }
        static PendingChange course(ChangeKind kind, quint64 schoolId, quint64 courseId)
        {
            return lesson(kind, schoolId, courseId, 0);
        }
        static PendingChange school(ChangeKind kind, quint64 schoolId)
        {
            return lesson(kind, schoolId, 0, 0);
        }
        static PendingChange courseName(quint64 schoolId, quint64 courseId, const QString& name)
        {
            PendingChange change = course(ChangeKind::CourseNameChanged, schoolId, courseId);
            change.name = name;
            return change;
        }
        static PendingChange lessonsOfDate(QDate date)
        {
            PendingChange change;
            change.kind = ChangeKind::DateLessonChanged;
            change.date = date;
            return change;
        }
        static PendingChange sceneCase(EnSceneCase scene, quint64 schoolId, quint64 courseId,
                                       quint64 lessonId, QVariant param)
        {
            PendingChange change = lesson(ChangeKind::CommonSceneCase, schoolId, courseId, lessonId);
            change.scene = scene;
            change.param = std::move(param);
            return change;
        }
        static PendingChange lessonReport(ChangeKind kind, quint64 lessonId, QVariant report)
        {
            PendingChange change = lesson(kind, 0, 0, lessonId);
            change.param = std::move(report);
            return change;
        }
    };

    // What a writer that a caller acts on did; the public results stay bools.
    enum class WriteResult
    {
        Written,
        Unchanged, // nothing to write
        Stale,     // older than the stored row, left alone
        Failed,
    };

    // The details of a lesson as far as they are already at hand, or null; asking may make the
    // engine fetch them, so that a later list can show the lesson. Installed by the engine.
    using LessonDetailsHook =
        std::function<QSharedPointer<LessonInfo>(const QSharedPointer<SnapshotLesson>&)>;

    // The name of the column every reader and writer of the lesson's confirmation flag uses.
    static const QString kIdentityConfirmedColumn;
    // The settings key of the database passphrase (top-level group); its default is kDefaultPassphrase.
    static const QString kPassphraseSettingKey;
    static const QString kDefaultPassphrase;
    static constexpr int kSchemaVersion = 7;

    explicit DataStore(QObject* parent = nullptr);
    ~DataStore() override;

    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // Opens (or creates, or upgrades) the database of the given user and makes it the one every
    // thread's connection points at. Drops what this store cached of an earlier user.
    void init(quint64 myUid);
    // Whether init has opened this store's file. Until then a read on the thread that must run
    // init would wait for it for good.
    bool isOpen() const { return m_open.load(); }

    // Tells readers that an init is on its way (queued to the thread that runs it), so that a
    // read racing it waits for it rather than answering as an empty store.
    static void expectInit();
    // Whether a read now is answered from a file: one is open, or an init expected opens one.
    static bool isOpenOrOpening();
    // The calling thread's connection, closed when the thread finishes; while an init is running
    // or expected, blocks until it has finished. Null at once, with one warning until the next
    // init, when no init is expected (before the first, after the store went), and when the file
    // could not be opened on this thread (not retried).
    static std::shared_ptr<SQLite::Database> getDatabase();
    // Closes the calling thread's connection at once; the next getDatabase opens a new one.
    static void closeThreadConnection();

    // Local time of a time tag (seconds << 24 | milliseconds), "yyyy-MM-dd hh:mm:ss.zzz".
    static QString timeTagToString(quint64 timeTag);
    // The local day of a start time in seconds: the day under which a lesson is listed.
    static QDate localDate(qint64 startTime);

    void setLessonDetailsHook(LessonDetailsHook hook);

    // Schema
    bool generateDbFile();
    int courseTableVersion() const;
    // The lesson indexes of the version step; a new file gets only the one its queries need at
    // once, the index on the lesson id coming with its next start.
    void makeLessonIndexes(bool withLessonIdIndex = true) const;
    void makeDetailsIndexes() const;
    bool createCourseTables();
    bool upgradeCourseTables(int from, int to);
    bool execSqlFile(std::shared_ptr<SQLite::Database> db, const QString& path) const;

    // Transactions: one per thread, on the thread's connection. Changes reported with that
    // connection are held back until the commit; a rollback or a failed commit drops the cache
    // entries they name and announces nothing. Never nest them on one thread.
    // Null when BEGIN failed: nothing may be written as if it were part of a transaction.
    std::shared_ptr<SQLite::Database> transactionBegin();
    // A failed commit puts SQLite's message into error, when given.
    bool transactionCommit(std::shared_ptr<SQLite::Database> db, bool emitSignals, QString* error = nullptr);
    bool transactionRollback(std::shared_ptr<SQLite::Database> db);
    // Runs announce once the transaction open on db has committed, after the store's own
    // changes, whether or not those are emitted; dropped with a rollback or a failed commit.
    // At once when db has no transaction of the store open, never when db is null.
    void afterCommit(const std::shared_ptr<SQLite::Database>& db, std::function<void()> announce);

    // A transaction on the calling thread's connection for one scope: rolled back when the scope
    // ends without a commit, whichever way it ends. One that did not begin has no connection,
    // commits nothing and announces nothing.
    class Transaction
    {
    public:
        explicit Transaction(DataStore& store)
            : m_store(store)
            , m_db(store.transactionBegin())
        {}
        ~Transaction()
        {
            if (!m_ended && began())
                m_store.transactionRollback(m_db);
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        bool began() const { return m_db != nullptr; }
        const std::shared_ptr<SQLite::Database>& db() const { return m_db; }
        bool commit(bool emitSignals = true, QString* error = nullptr)
        {
            m_ended = true;
            if (began())
                return m_store.transactionCommit(m_db, emitSignals, error);
            if (error)
                *error = QStringLiteral("transaction did not begin");
            return false;
        }
        bool rollback()
        {
            m_ended = true;
            return began() && m_store.transactionRollback(m_db);
        }
        // An announcement of the caller's that must not go out before the rows it tells of are
        // committed.
        void afterCommit(std::function<void()> announce) { m_store.afterCommit(m_db, std::move(announce)); }

    private:
        DataStore& m_store;
        const std::shared_ptr<SQLite::Database> m_db;
        bool m_ended = false;
    };

    // Generic table layer. Table, column and operator texts are spliced into the SQL as they
    // stand: pass constants only, never text from outside.
    QString buildWhereClause(const SqlConditions& conditions) const;
    QList<QVariant> selectFieldFromTable(const QString& field, const QString& table,
                                         const SqlConditions& conditions,
                                         std::shared_ptr<SQLite::Database> db) const;
    void selectRowFromTable(const QStringList& fields, const QString& table, const SqlConditions& conditions,
                            OrvSQLite::OrvSqlQuery& query) const;
    quint64 selectULongLongFromTable(const QString& field, const QString& table,
                                     const SqlConditions& conditions,
                                     std::shared_ptr<SQLite::Database> db) const;
    bool insertOrReplaceToTable(const QString& table, const SqlColumnValues& values,
                                std::shared_ptr<SQLite::Database> db) const;
    bool updateValueToTable(const QString& table, const SqlColumnValues& values,
                            const SqlConditions& conditions, std::shared_ptr<SQLite::Database> db) const;
    bool deleteValueFromTable(const QString& table, const SqlConditions& conditions) const;
    // "col=val;col=val" for a report; the school owner's identity card, mobile and name are masked.
    static QString formatColumnValues(const SqlColumnValues& values);
    bool timeTagIsOutdated(const QString& snapshotField, const QString& snapshotTable,
                           const SqlConditions& snapshotConditions, const QString& detailField,
                           const QString& detailTable, const SqlConditions& detailConditions) const;
    // Runs the caller's prepared select of the thirteen SnapshotClass columns (SID to
    // IdentityConfirmed); sorted by start time, then lesson id.
    QVector<QSharedPointer<SnapshotLesson>> convertQueryToLessonList(OrvSQLite::OrvSqlQuery* query) const;

    // Course reads
    // The course's snapshot row, null when it has none. A read on a connection with an open
    // transaction sees that transaction's rows and leaves the cache alone.
    QSharedPointer<SnapshotCourse> getSnapshotCourse(quint64 courseId,
                                                     std::shared_ptr<SQLite::Database> db) const;

    // School and course reads on the calling thread's connection. The single reads answer from
    // the caches and cache what they find; the batch reads always ask the file, in row order.
    // Null when the school has no snapshot row or the snapshot announces newer details.
    QSharedPointer<SchoolInfo> getSchoolInfo(quint64 schoolId) const;
    QVector<QSharedPointer<SchoolInfo>> getSchoolInfos(const QVector<quint64>& schoolIds) const;
    // With checkOutdated, null also when the snapshot announces newer details than stored.
    QSharedPointer<CourseInfo> getCourseInfo(quint64 courseId, bool checkOutdated) const;
    QVector<QSharedPointer<CourseInfo>> getCourseInfos(const QVector<quint64>& courseIds) const;
    // Empty, with a warning, when the course has no snapshot row.
    QString getCourseName(quint64 courseId) const;
    // 0 when the course has no snapshot row.
    quint64 getSchoolId(quint64 courseId) const;
    // Already settled with (found, the course's courseware text); a found text is kept in memory
    // until the course is written.
    QSharedPointer<orv_async::SharedPromise<std::tuple<bool, QString>>> getCourseware(quint64 courseId) const;

    // Readers of the service's courseware JSON; invalid JSON gives the fallback, false or 0.
    // "CourseImg" Path + Spic, else the fallback; one leading "/" removed.
    static QString parseCourseImg(const QByteArray& courseware, const QString& fallback);
    // "HeadImg" imgSrc (one leading "/" removed) and imgTextColor; both untouched on false.
    static bool parseHeadImg(const QByteArray& courseware, QString& imgSrc, QString& imgTextColor);
    // "Attr" as a string of hexadecimal digits.
    static quint32 parseCourseAttr(const QByteArray& courseware);
    // The record's picture, from "CourseImg" (else photoFallback), and its head image, from one
    // parse of the courseware; kept as the parsers give them, relative ones included.
    static void readCoursewarePictures(const QByteArray& courseware, const QString& photoFallback,
                                       CourseInfo& course);
    // What to fetch for an address the service gave: a relative one resolved against the core
    // engine's web base address. Empty unless the result points at the web (http or https).
    static QUrl webUrl(const QString& address);

    // Lesson reads. The single-lesson reads answer from the caches; the lists always ask the file
    // and refresh the SnapshotLesson cache with every row they read. On a connection with an open
    // transaction nothing is taken from or put into a cache.
    QSharedPointer<SnapshotLesson> getSnapshotLesson(quint64 lessonId,
                                                     std::shared_ptr<SQLite::Database> db) const;
    // Null when the lesson has no details or (with checkOutdated) the snapshot announces newer
    // ones; "no details" is cached until the lesson's details are reported changed.
    QSharedPointer<LessonInfo> getLessonInfo(quint64 lessonId, bool checkOutdated) const;
    // The valid lessons starting on the local day, by the user's identity in them.
    QMap<LessonRole, QVector<QSharedPointer<SnapshotLesson>>> getDateLessons(QDate date) const;
    // The course's valid lessons; with withReleasedIfMaster, a master's course gives all its
    // active lessons.
    QVector<QSharedPointer<SnapshotLesson>> getLessonList(quint64 schoolId, quint64 courseId,
                                                          bool withReleasedIfMaster,
                                                          std::shared_ptr<SQLite::Database> db) const;
    // The lessons the scheduler keeps events for: under way, or scheduled from 600 s ago to
    // window seconds ahead of the server time.
    QVector<QSharedPointer<SnapshotLesson>> getEventLessons(qint64 window) const;
    // The course's valid lessons under way or starting within a day of the server time.
    QVector<QSharedPointer<SnapshotLesson>> getCourseRecentLessons(quint64 schoolId, quint64 courseId) const;
    int unfinishedLessonCount(quint64 courseId) const;
    // The lessons of the course that have details stored.
    QSet<quint64> getLessonIdsByDb(quint64 schoolId, quint64 courseId) const;
    quint64 getMaxSnapshotLessonId(quint64 schoolId, quint64 courseId) const;
    // Only type, lesson id and attribute are set, for the lessons whose attribute has bit 62.
    std::vector<LessonInfo> getDoubleTeacherLessonInfos(const std::vector<quint64>& lessonIds) const;

    // Snapshot writes. The fragment writers run inside the transaction of one snapshot fragment;
    // false makes the caller roll that fragment back, so a fragment that changes nothing, or
    // whose time tags are older than the stored ones, is a success that writes nothing.
    bool setSnapTime(quint64 snapTime, std::shared_ptr<SQLite::Database> db) const;
    bool setSnapCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment,
                       std::shared_ptr<SQLite::Database> db);
    bool setSnapLesson(quint64 schoolId, quint64 courseId,
                       const GetDataSnapshotNewResponse::ClassFragment& fragment,
                       std::shared_ptr<SQLite::Database> db);

    // The fragment writers for the rows of one snapshot fragment, on the connection of its
    // transaction: each statement is prepared for the first row that needs it and bound by
    // position for every later one. setSnapCourse and setSnapLesson above write one row with one.
    class SnapshotWriter
    {
    public:
        SnapshotWriter(DataStore& store, std::shared_ptr<SQLite::Database> db);
        ~SnapshotWriter();
        SnapshotWriter(const SnapshotWriter&) = delete;
        SnapshotWriter& operator=(const SnapshotWriter&) = delete;

        bool setSnapCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment);
        bool setSnapLesson(quint64 schoolId, quint64 courseId,
                           const GetDataSnapshotNewResponse::ClassFragment& fragment);

    private:
        struct Statements;
        struct StoredRow;

        static bool readStoredRow(OrvSQLite::OrvSqlQuery& lookup, quint64 id, StoredRow* stored);

        WriteResult writeSnapCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment);
        bool insertNewCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment, quint16 groups);
        bool updateKnownCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment, quint16 groups);

        WriteResult writeSnapLesson(quint64 schoolId, quint64 courseId,
                                    const GetDataSnapshotNewResponse::ClassFragment& fragment);
        bool insertedAsNew(quint64 schoolId, quint64 courseId,
                           const GetDataSnapshotNewResponse::ClassFragment& fragment, quint16 groups);
        WriteResult insertNewLesson(quint64 schoolId, quint64 courseId,
                                    const GetDataSnapshotNewResponse::ClassFragment& fragment,
                                    quint16 groups);
        void announceNewLesson(quint64 schoolId, quint64 courseId, quint64 lessonId, quint16 groups);
        WriteResult updateKnownLesson(const GetDataSnapshotNewResponse::ClassFragment& fragment,
                                      quint16 groups);
        void dropUpdatedLessonEntries(quint64 lessonId, quint16 groups);
        void forgetLessonDetails(quint64 lessonId);

        DataStore& m_store;
        const std::shared_ptr<SQLite::Database> m_db;
        std::unique_ptr<Statements> m_statements;
        bool m_lessonsNew = true;
    };

    // Empties SnapshotSchool and SchoolInfo on this thread's connection, outside any transaction.
    bool removeAllSchoolInfo();
    bool setSnapSchool(quint64 schoolId, quint64 timeTag, std::shared_ptr<SQLite::Database> db);
    bool addSnapshotCourse(quint64 schoolId, quint64 courseId, QSharedPointer<SnapshotCourse> course,
                           std::shared_ptr<SQLite::Database> db);
    bool addSnapshotLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                           QSharedPointer<SnapshotLesson> lesson, std::shared_ptr<SQLite::Database> db);
    // The same row without a cache drop or a report: for a caller that hands in the cached record
    // itself, or one for a lesson the store does not hold.
    bool addSnapshotLessonNotSendSignal(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                        QSharedPointer<SnapshotLesson> lesson,
                                        std::shared_ptr<SQLite::Database> db);
    // (the write succeeded, the lesson's row existed before)
    std::tuple<bool, bool> upsertRoleToSnapLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                                  QSharedPointer<LessonListener> me,
                                                  std::shared_ptr<SQLite::Database> db);
    // Takes the lesson's row out of the snapshot and announces its day and its removal; nothing
    // cached answers for the row afterwards.
    bool removeLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                      std::shared_ptr<SQLite::Database> db);
    // Takes out of the snapshot the lessons the user had only as the course's master. Removes
    // nothing while the stored row still says the user is the master (a stale standing left it).
    bool cancelCourseMaster(quint64 schoolId, quint64 courseId, std::shared_ptr<SQLite::Database> db);

    // School and course writes. Each compares time tags first (strictly newer writes); the
    // whole-record writers answer true for a stale record, the single-fact writers false.
    bool setSchoolInfo(quint64 schoolId, const MessageProcessor::SchoolInfo_s& school);
    // As setSchoolInfo, telling a stale record apart from a written one; a record not wholly
    // written is a failed one.
    WriteResult writeSchoolInfo(quint64 schoolId, const MessageProcessor::SchoolInfo_s& school);
    bool setSchoolStatus(quint64 schoolId, quint64 timeTag, uchar status);
    // 0 when the school has no details row.
    quint64 getSchoolTimeTag(quint64 schoolId) const;
    bool setCourseInfo(quint64 schoolId, quint64 courseId, const MessageProcessor::CourseInfo_s& course,
                       std::shared_ptr<SQLite::Database> db);
    // As setCourseInfo, telling a stale record apart from a written one.
    WriteResult writeCourseInfo(quint64 schoolId, quint64 courseId,
                                const MessageProcessor::CourseInfo_s& course,
                                const std::shared_ptr<SQLite::Database>& db);
    bool setCourseStatus(quint64 schoolId, quint64 courseId, quint64 timeTag, uchar status);
    // Marks the course and its lessons removed; false, with nothing announced, when that failed.
    bool setCourseDeleted(quint64 schoolId, quint64 courseId);
    bool setCourseExpiredTime(quint64 schoolId, quint64 courseId, quint64 timeTag, QString name,
                              qint64 expiryTime);
    bool setCourseAutoPayIdentity(quint64 schoolId, quint64 courseId,
                                  const MessageProcessor::CourseUser_s& user,
                                  std::shared_ptr<SQLite::Database> db);
    // As setCourseAutoPayIdentity, telling a stale standing apart from a written one.
    WriteResult writeCourseAutoPayIdentity(quint64 schoolId, quint64 courseId,
                                           const MessageProcessor::CourseUser_s& user,
                                           const std::shared_ptr<SQLite::Database>& db);
    bool setCourseLessonsReleased(quint64 schoolId, quint64 courseId, bool isMaster);
    // Changes the name only while the snapshot still announces the details version it belongs to.
    bool setCourseName(quint64 courseId, quint64 infoTimeTag, const QString& name,
                       std::shared_ptr<SQLite::Database> db);
    bool setCourseMaster(quint64 schoolId, quint64 courseId, quint64 timeTag, quint64 masterUid);
    bool setCourseIdentity(quint64 schoolId, quint64 courseId, const MessageProcessor::CourseUser_s& user);

    // Course lists, in the file's row order: the active courses (released ones only as master),
    // all of them or of one type; those with valid lessons under way or starting within a day
    // of the server time; the public ones with valid lessons under way or scheduled; those
    // outside any group. The first three refresh the SnapshotCourse cache with every row.
    QVector<QSharedPointer<SnapshotCourse>> getAllCourses() const;
    QVector<QSharedPointer<SnapshotCourse>> getAllCoursesbyType(int type) const;
    QVector<QSharedPointer<SnapshotCourse>> getRecentCourses() const;
    QVector<QSharedPointer<SnapshotCourse>> getPublicCourses() const;
    QVector<QSharedPointer<SnapshotCourse>> getNoneGroupCourses() const;

    // A lesson's recording. Written only when its time tag is newer than the stored one (a
    // stored 0 counts as none); announced whatever the writes gave.
    bool setLessonVod(quint64 schoolId, quint64 courseId, quint64 lessonId,
                      const MessageProcessor::VOD_s& vod, std::shared_ptr<SQLite::Database> db);
    // Every entry as it is, on this thread's connection: no time tag compared, nothing announced.
    bool setVodList(const QMap<quint64, QSharedPointer<LessonVod>>& vods);
    // Null when the lesson has no recording row.
    QSharedPointer<LessonVod> getLessonVod(quint64 lessonId) const;

    // Replaces the lesson's member rows. In a transaction of its own, or, when this thread has
    // one open, as part of that one; true only once the rows are committed (or written into the
    // caller's transaction).
    bool setListenerList(quint64 lessonId, const QSharedPointer<LessonListenerMap>& listeners);
    // The lesson's members by role; never null, empty when none are stored. Shared with the
    // cache: callers read it and never change it.
    QSharedPointer<LessonListenerMap> getLessonListeners(quint64 lessonId) const;

    // The study reports and evaluations the web services produced: memory only, announced with
    // signalLessonReportReceived and signalLessonEvaluateReceived.
    void setStudyReport(quint64 lessonId, QSharedPointer<LessonStudyReport> report);
    void setEvaluateInfo(quint64 lessonId, QSharedPointer<LessonEvaluateInfo> info);
    bool hasStudyReport(quint64 lessonId) const;
    QSharedPointer<LessonStudyReport> getStudyReport(quint64 lessonId) const;
    bool hasEvaluateInfo(quint64 lessonId) const;
    QSharedPointer<LessonEvaluateInfo> getEvaluateInfo(quint64 lessonId) const;

    // A lesson record the client built, written on this thread's connection as
    // addSnapshotLessonNotSendSignal writes it, then made the cached record. The record must be
    // the caller's own, never one a read handed out: other threads read those without a lock.
    bool putSnapshotLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                           QSharedPointer<SnapshotLesson> lesson);

    // Lesson writes. Each compares time tags first (strictly newer writes): the details record
    // answers true for a stale record, the single-field writers false. Writers without a
    // connection argument use this thread's, so they join the thread's open transaction.
    bool setLessonInfo(quint64 schoolId, quint64 courseId, quint64 lessonId,
                       const ServerProxy::RedidOrfo& info, std::shared_ptr<SQLite::Database> db);
    // As setLessonInfo, telling a stale record apart from a written one.
    WriteResult writeLessonInfo(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                const ServerProxy::RedidOrfo& info,
                                const std::shared_ptr<SQLite::Database>& db);
    // uid is the user's own; the write does not depend on it.
    bool setLessonIdentity(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 uid,
                           const MessageProcessor::ClassUser_s& user, std::shared_ptr<SQLite::Database> db);
    // As setLessonIdentity, telling a stale role, and a lesson without a row, apart from a written one.
    WriteResult writeLessonIdentity(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 uid,
                                    const MessageProcessor::ClassUser_s& user,
                                    const std::shared_ptr<SQLite::Database>& db);
    bool setLessonStatus(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 timeTag, uchar status);
    bool setLessonTime(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 timeTag,
                       qint64 startTime, quint32 prelectTimeLength);
    bool setLessonPublicCourseware(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 timeTag,
                                   const QString& courseware);
    bool setLessonPrivateCourseware(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 timeTag,
                                    const std::vector<MessageProcessor::PrivateCourseware_s>& list);
    bool setLessonTeacher(quint64 schoolId, quint64 courseId, quint64 lessonId, quint64 timeTag,
                          quint64 teacherUid, QString teacherName);
    // Lessons that have no meeting note; an id already there stays as it is.
    bool setNoMeetingNoteLesson(QSet<quint64> lessonIds);

    // The class-ahead times the service sent: seconds before its start a lesson may be entered,
    // by the user's identity in it. The writer replaces them all; an identity missing reads 0.
    void setClassAheadTime(const QMap<quint32, qint64>& aheadByIdentity);
    qint64 getClassAheadTime(quint32 identity) const;

    // The lesson's blackboard image (big) or its thumbnail, from the image cache; null while there
    // is none. *failed: see ClassImageManager::getImage.
    QImage getLessonImage(quint64 schoolId, quint64 lessonId, bool* failed, bool big) const;

    // Bookkeeping of the snapshot synchronisation
    quint64 getSnapTime() const;
    // Puts the snapshot time back to previous while it is still saved as saved: a later snapshot
    // that has moved it on keeps its own.
    bool takeBackSnapTime(quint64 saved, quint64 previous) const;
    QMap<quint64, QVector<quint64>> getNullNameCourses() const;
    QMap<quint64, QVector<quint64>> getNullInfoCourses() const;
    QMap<quint64, QMap<quint64, QVector<quint64>>> getNeedInfoClasses() const;
    QMap<quint64, QMap<quint64, QVector<quint64>>> getNullVodClasses() const;
    // Lessons whose snapshot row names a newer recording than their stored one; a lesson without
    // a stored recording is not listed.
    QMap<quint64, QMap<quint64, QVector<quint64>>> getOutdatedVodClasses() const;
    quint64 getCourseMinIdentityTimeTag(quint64 uid, quint64 schoolId, quint64 courseId) const;
    QMap<quint64, QPair<quint64, quint64>> getMeetingNoteUnsureClasses() const;

signals:
    void signalSnapshotCourseChanged(qulonglong schoolId, qulonglong courseId);
    void signalSchoolInfoChanged(qulonglong schoolId);
    void signalCourseInfoChanged(qulonglong schoolId, qulonglong courseId);
    void signalCourseInfoCompleted(qulonglong schoolId, qulonglong courseId);
    void signalLessonInfoChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonsInfoChanged(std::vector<std::tuple<quint64, quint64, quint64>> lessons);
    void signalDateLessonChanged(QDate date);
    void signalLessonTimeChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonVodChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalRequestCourse(qulonglong schoolId, qulonglong courseId);
    void signalCourseNameChanged(qulonglong schoolId, qulonglong courseId, QString newName);
    void signalLessonRoleInvalid(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalCourseAdded(qulonglong schoolId, qulonglong courseId);
    void signalLessonAdded(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalRemoveCourse(qulonglong schoolId, qulonglong courseId);
    void signalRemoveLesson(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonSNListChanged(qulonglong lessonId, QSharedPointer<OrvEngine::LessonSNList> SNList);
    void signalLessonReportReceived(qulonglong lessonId, QSharedPointer<OrvEngine::LessonStudyReport> report);
    void signalLessonEvaluateReceived(qulonglong lessonId,
                                      QSharedPointer<OrvEngine::LessonEvaluateInfo> report);
    void signalLessonEnd(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalStudyReportGenerated(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalRequestCoursePixmap(qulonglong schoolId, qulonglong courseId);
    void signalCommonSceneCases(OrvEngine::DataStore::EnSceneCase scene, qulonglong schoolId,
                                qulonglong courseId, qulonglong lessonId, QVariant param);
    void updatedLessonImage(qulonglong lessonId);

private:
    // True, with the diagnostic report and a warning, when a key column (SID, CourseID, ClassID) of
    // a row to insert is 0: such a row is never written.
    bool refusedForZeroKey(const QString& table, const SqlColumnValues& values) const;
    bool writeSnapshotLessonRow(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                const SnapshotLesson& lesson,
                                const std::shared_ptr<SQLite::Database>& db) const;
    // Drops the SnapshotLesson entries of every lesson row of the course, also of rows a lesson
    // list left out, since a write over the course's rows changes them all.
    void dropCourseLessonEntries(quint64 schoolId, quint64 courseId,
                                 const QVector<QSharedPointer<SnapshotLesson>>& listed,
                                 const std::shared_ptr<SQLite::Database>& db);
    // signalDateLessonChanged and signalRemoveLesson for each lesson, in list order.
    void announceLessonsRemoved(quint64 schoolId, quint64 courseId,
                                const QVector<QSharedPointer<SnapshotLesson>>& lessons,
                                const std::shared_ptr<SQLite::Database>& db);

    // Row converters of the select lists the readers share (columns by position).
    static QSharedPointer<SnapshotLesson> snapshotLessonFromRow(const OrvSQLite::OrvSqlQuery& row);
    static QSharedPointer<SnapshotCourse> snapshotCourseFromRow(const OrvSQLite::OrvSqlQuery& row);
    static QSharedPointer<SchoolInfo> schoolInfoFromRow(const OrvSQLite::OrvSqlQuery& row);
    // Runs a select of the eleven SnapshotCourse columns with the values bound to their
    // placeholders; with keep, each row also answers later reads of its course.
    QVector<QSharedPointer<SnapshotCourse>> listCourses(const QString& sql, bool keep,
                                                        const SqlColumnValues& bindings = {}) const;
    bool writeListenerRows(quint64 lessonId, const LessonListenerMap& listeners,
                           const std::shared_ptr<SQLite::Database>& db);

    // The statements of one record, kept whole or not at all: in a transaction of its own, or in
    // a savepoint of the one the connection has open, so that the caller's goes on after a
    // failure. What the record reports waits until it is in and goes with it when it is undone.
    class RecordWrite
    {
    public:
        RecordWrite(DataStore& store, const std::shared_ptr<SQLite::Database>& db);
        ~RecordWrite();
        RecordWrite(const RecordWrite&) = delete;
        RecordWrite& operator=(const RecordWrite&) = delete;

        // Whether the record could be begun; writing without it would not be undone.
        bool began() const { return m_began; }
        // The connection to write and report on: the caller's while it has a transaction open,
        // else this thread's.
        const std::shared_ptr<SQLite::Database>& db() const { return m_db; }
        void hold(const PendingChange& change) { m_held.append({change, false}); }
        // Sent at once when the record is in, also inside the caller's transaction.
        void holdNow(const PendingChange& change) { m_held.append({change, true}); }
        // Keeps the record and passes on what it reported; false, with it undone, when it could
        // not be kept.
        bool finish();

    private:
        void close();
        void undoSavepoint();

        struct Held
        {
            PendingChange change;
            bool now;
        };

        DataStore& m_store;
        std::shared_ptr<SQLite::Database> m_db;
        std::optional<Transaction> m_own;
        RecordWrite* m_outer = nullptr;
        QVector<Held> m_held;
        bool m_began = false;
        bool m_open = false;
    };

    // Every announcement of the store goes through these. A change reported with a connection
    // that has a record write open waits for the record; one reported with a connection that has
    // a transaction open waits for its commit, and goes with a rollback or a failed commit;
    // otherwise it is dispatched at once.
    void notifyChange(const PendingChange& change, const std::shared_ptr<SQLite::Database>& db);
    // At once, also inside a transaction: for what a caller must hear of before its commit.
    void notifyChangeNow(const PendingChange& change);

    // The cached value, else what load reads (a StoreCache<V>::Loaded), kept as the cache allows.
    template <typename V, typename Load>
    V readThrough(StoreCache<V>& cache, quint64 key, const std::shared_ptr<SQLite::Database>& db,
                  Load&& load) const
    {
        return cache.readThrough(key, inTransaction(db), std::forward<Load>(load));
    }
    bool inTransaction(const std::shared_ptr<SQLite::Database>& db) const;
    // readThrough for a read on the calling thread's own connection, which load opens only when
    // the cache cannot answer: a cached answer costs no connection.
    template <typename V, typename Load>
    V readThroughOwnConnection(StoreCache<V>& cache, quint64 key, Load&& load) const
    {
        return cache.readThrough(key, threadInTransaction(), std::forward<Load>(load));
    }
    // Whether the calling thread has a transaction of the store open on its connection, known
    // without the connection; every transaction of the store is on its thread's connection.
    static bool threadInTransaction();
    static void noteThreadTransaction(bool open);
    // Drops an entry now and, inside a transaction on db, once more when it ends: a read on
    // another thread may cache the old row again before the commit.
    void dropCacheEntry(StoreCacheBase& cache, quint64 key, const std::shared_ptr<SQLite::Database>& db);

    struct DroppedEntry
    {
        StoreCacheBase* cache;
        quint64 key;
    };
    // What an open transaction holds back: its reported changes in report order, the direct
    // drops to repeat when it ends, and its callers' announcements.
    struct PendingTransaction
    {
        QVector<PendingChange> changes;
        QVector<DroppedEntry> drops;
        QVector<std::function<void()>> announcements;
    };

    void dispatchChange(const PendingChange& change, bool emitSignal);
    void registerTransaction(const std::shared_ptr<SQLite::Database>& db);
    void processCommitTransaction(const std::shared_ptr<SQLite::Database>& db, bool emitSignals);
    void discardTransactionChanges(const std::shared_ptr<SQLite::Database>& db);
    bool takePendingTransaction(SQLite::Database* db, PendingTransaction* pending);
    void clearCaches();
    // Lets the pool go when this store made it, so nothing of this user's file is served before
    // the next init.
    void releasePool();
    QSharedPointer<LessonInfo> lessonDetailsAtHand(const QSharedPointer<SnapshotLesson>& lesson) const;
    StoreCache<QSharedPointer<LessonInfo>>::Loaded
    readLessonInfo(quint64 lessonId, bool checkOutdated, const std::shared_ptr<SQLite::Database>& db) const;

    // Before the caches: they register with it.
    StoreCacheRegistry m_caches;
    mutable StoreCache<QSharedPointer<SnapshotCourse>> m_snapshotCourseCache{m_caches, "SnapshotCourse"};
    mutable StoreCache<QString> m_courseNameCache{m_caches, "CourseName"};
    mutable StoreCache<QSharedPointer<SnapshotLesson>> m_snapshotLessonCache{m_caches, "SnapshotLesson"};
    mutable StoreCache<QSharedPointer<SchoolInfo>> m_schoolInfoCache{m_caches, "SchoolInfo"};
    mutable StoreCache<QSharedPointer<CourseInfo>> m_courseInfoCache{m_caches, "CourseInfo"};
    // A null value is an entry too: the lesson has no details.
    mutable StoreCache<QSharedPointer<LessonInfo>> m_lessonInfoCache{m_caches, "LessonInfo"};
    mutable StoreCache<QSharedPointer<LessonVod>> m_lessonVodCache{m_caches, "LessonVod"};
    mutable StoreCache<QSharedPointer<LessonListenerMap>> m_listenerCache{m_caches, "Listener"};
    // Memory only: no table behind them.
    mutable StoreCache<QSharedPointer<LessonStudyReport>> m_studyReportCache{m_caches, "StudyReport"};
    mutable StoreCache<QSharedPointer<LessonEvaluateInfo>> m_evaluateCache{m_caches, "Evaluation"};
    // Course id -> courseware text, dropped when the course's details are written.
    mutable StoreCache<QString> m_coursewareCache{m_caches, "Courseware"};

    // Identity -> seconds a lesson may be entered ahead of its start; guarded by *m_classAheadLock.
    mutable QMap<quint32, qint64> m_classAheadMap;
    QReadWriteLock* m_classAheadLock;

    // Keyed by the connection of an open transaction; guarded by m_mutex.
    QMap<SQLite::Database*, PendingTransaction> m_pendingChanges;
    // The innermost record write open on a connection; guarded by m_mutex. Only the thread of
    // the connection touches the record itself.
    QHash<SQLite::Database*, RecordWrite*> m_openRecords;
    // Guards the pending lists. Taken after s_poolMutex, never before it; never held while a
    // signal goes out.
    mutable QMutex m_mutex;

    // A child; its table writes take m_mutex.
    ClassImageManager* m_imageManager = nullptr;

    std::atomic<bool> m_open{false};

    mutable QMutex m_hookMutex;
    LessonDetailsHook m_lessonDetailsHook;

    // Process-wide: one pool for every store, replaced by each init.
    static QSharedPointer<CP::ConnectionPool<SQLite::Database>> s_connectionPool;
    // Held by init for its whole run and by threads waiting for the first pool.
    static QMutex s_poolMutex;
    static QWaitCondition s_poolCreated;
    static std::atomic<quint64> s_uid;
    // An init has been asked for and the store that asked is still there; guarded by s_poolMutex
    // for the waits, read without it by isOpenOrOpening.
    static std::atomic<bool> s_initExpected;
    // The serial of the pool getDatabase serves, 0 while there is none; lets a thread find its
    // connection without a lock.
    static std::atomic<quint64> s_poolSerial;
    // The store whose init made the current pool; guarded by s_poolMutex.
    static const DataStore* s_poolOwner;

    friend class DataStorePrivate::SqliteFactory;
    friend struct ::DataStoreTestAccess;
};

} // namespace OrvEngine
