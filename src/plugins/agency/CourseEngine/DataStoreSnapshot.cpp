// Writes of the snapshot tables: the fragments of the snapshot synchronisation, whole rows the
// engine builds itself, the user's role in a lesson, and lessons leaving the snapshot.

#include "CourseCodes.h"
#include "CourseLogging.h"
#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>
#include <QStringList>

#include <array>
#include <memory>
#include <utility>

namespace OrvEngine {

using DataStoreSql::snapshotLessonColumns;
using DataStoreSql::u64;
using DataStoreSql::warnFailed;
using DataStoreSql::whereEquals;

namespace {

// Start times below this are no real lesson times.
constexpr qint64 kEarliestStartTime = 3000;

int flagBit(quint16 flags, int bit)
{
    return (flags >> bit) & 1;
}

// A fragment's group is stale when the service announces a version older than the stored one,
// which a later push may already have written; an equal version is written again.
bool olderThanStored(quint64 fragmentTag, quint64 storedTag)
{
    return fragmentTag < storedTag;
}

void warnWrongStartTime(const SnapshotLesson& lesson)
{
    if (lesson.startTime < kEarliestStartTime)
        qCWarning(lcStore) << "wrong snapshot saved" << lesson.lessonId << lesson.status;
}

} // namespace

bool DataStore::setSnapTime(quint64 snapTime, std::shared_ptr<SQLite::Database> db) const
{
    qCInfo(lcStore) << "save course timetag" << timeTagToString(snapTime);
    OrvSQLite::OrvSqlQuery query(std::move(db));
    query.prepare(QStringLiteral("UPDATE CourseSnaptime SET LastSnap=:snapTime;"));
    query.bindValue(QStringLiteral(":snapTime"), snapTime);
    if (!query.exec()) {
        warnFailed(query);
        return false;
    }
    return true;
}

bool DataStore::setSnapCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment,
                              std::shared_ptr<SQLite::Database> db)
{
    return SnapshotWriter(*this, std::move(db)).setSnapCourse(fragment);
}

bool DataStore::setSnapLesson(quint64 schoolId, quint64 courseId,
                              const GetDataSnapshotNewResponse::ClassFragment& fragment,
                              std::shared_ptr<SQLite::Database> db)
{
    return SnapshotWriter(*this, std::move(db)).setSnapLesson(schoolId, courseId, fragment);
}

namespace {

// The column groups a fragment announces are its flag bits 0 to 2.
constexpr quint16 kCourseGroups = FragmentFlag::CourseDetails | FragmentFlag::CourseStanding;
constexpr quint16 kLessonGroups =
    FragmentFlag::LessonDetails | FragmentFlag::LessonRecording | FragmentFlag::LessonRole;

// One row of a snapshot table in column order: fixed names, and the values as the bits of
// 64-bit integers, which every column of these tables is.
class SnapRow
{
public:
    void add(const char* column, quint64 value)
    {
        m_columns[std::size_t(m_size)] = column;
        m_values[std::size_t(m_size)] = value;
        ++m_size;
    }
    void addBit(const char* column, quint16 flags, int bit) { add(column, quint64(flagBit(flags, bit))); }
    bool isEmpty() const { return m_size == 0; }

    // Binds the values from the first placeholder on and, after them, the key when given.
    void bind(OrvSQLite::OrvSqlQuery& statement, const quint64* key = nullptr) const
    {
        for (int i = 0; i < m_size; ++i)
            statement.bindAt(i, m_values[std::size_t(i)]);
        if (key)
            statement.bindAt(m_size, *key);
    }

    // A row known to be absent is inserted, not replaced; one that may be there already is left
    // as it is when it is.
    QString insertSql(const char* table, bool orIgnore = false) const
    {
        QStringList placeholders;
        for (int i = 0; i < m_size; ++i)
            placeholders.append(QStringLiteral("?"));
        return QStringLiteral("INSERT %1INTO %2 (%3) VALUES (%4)")
            .arg(QLatin1String(orIgnore ? "OR IGNORE " : ""), QLatin1String(table),
                 columns().join(QLatin1Char(',')), placeholders.join(QLatin1Char(',')));
    }

    // By the table's primary key, so one row at most: OR FAIL undoes nothing, which spares SQLite
    // the statement journal it would keep (and encrypt) for every update.
    QString updateSql(const char* table, const char* key) const
    {
        return QStringLiteral("UPDATE OR FAIL %1 SET %2=? WHERE %3=?")
            .arg(QLatin1String(table), columns().join(QStringLiteral("=?,")), QLatin1String(key));
    }

    // For the report of a refused row.
    SqlColumnValues columnValues() const
    {
        SqlColumnValues values;
        for (int i = 0; i < m_size; ++i)
            values.emplace_back(QLatin1String(m_columns[std::size_t(i)]), u64(m_values[std::size_t(i)]));
        return values;
    }

private:
    QStringList columns() const
    {
        QStringList names;
        for (int i = 0; i < m_size; ++i)
            names.append(QLatin1String(m_columns[std::size_t(i)]));
        return names;
    }

    static constexpr int kMaxColumns = 13;
    std::array<const char*, kMaxColumns> m_columns{};
    std::array<quint64, kMaxColumns> m_values{};
    int m_size = 0;
};

SnapRow courseGroupColumns(const GetDataSnapshotNewResponse::CourseFragment& fragment, quint16 groups)
{
    SnapRow row;
    if (groups & FragmentFlag::CourseDetails) {
        row.add("InfoTimeTag", fragment.InfoTimeTag);
        row.add("Type", fragment.Type);
        row.add("Status", fragment.Status);
        row.addBit("Expired", fragment.Flags, FragmentFlag::CourseExpiredBit);
    }
    if (groups & FragmentFlag::CourseStanding) {
        row.add("IdentityTimeTag", fragment.IdentityTimeTag);
        row.add("AutoPayIdentity", fragment.AutoPayIdentity);
        row.addBit("IsMaster", fragment.Flags, FragmentFlag::CourseMasterBit);
        row.addBit("Released", fragment.Flags, FragmentFlag::CourseReleasedBit);
    }
    return row;
}

// The ids of a new lesson come first, as the table has them.
SnapRow lessonColumns(quint64 schoolId, quint64 courseId,
                      const GetDataSnapshotNewResponse::ClassFragment& fragment, quint16 groups, bool withIds)
{
    SnapRow row;
    if (withIds) {
        row.add("SID", schoolId);
        row.add("CourseID", courseId);
        row.add("ClassID", fragment.ClassID);
    }
    if (groups & FragmentFlag::LessonDetails) {
        row.add("InfoTimeTag", fragment.InfoTimeTag);
        row.add("Type", fragment.Type);
        row.add("Status", fragment.Status);
        row.add("PrelectResult", fragment.PrelectResult);
        row.add("StartTime", quint64(fragment.StartTime));
    }
    if (groups & FragmentFlag::LessonRecording)
        row.add("VodTimeTag", fragment.VodTimeTag);
    if (groups & FragmentFlag::LessonRole) {
        row.add("IdentityTimeTag", fragment.IdentityTimeTag);
        row.add("Identity", fragment.Identity);
        row.addBit("Released", fragment.Flags, FragmentFlag::LessonReleasedBit);
        row.add("IdentityConfirmed", 1);
    }
    return row;
}

// A group the fragment announces, its version there and in the stored row.
struct GroupVersion
{
    quint16 group;
    quint64 announced;
    quint64 stored;
    const char* skipped; // the line that says it was left alone
};

// The groups without those whose announced version is older than the stored one.
template <std::size_t N>
quint16 withoutStaleGroups(quint16 groups, const GroupVersion (&versions)[N], quint64 id, bool* stale)
{
    for (const GroupVersion& version : versions) {
        if ((groups & version.group) && olderThanStored(version.announced, version.stored)) {
            qCInfo(lcSnapshot) << version.skipped << id;
            groups &= quint16(~version.group);
            *stale = true;
        }
    }
    return groups;
}

} // namespace

// What the writers find of a row before they write it.
struct DataStore::SnapshotWriter::StoredRow
{
    bool known = false;
    quint64 id = 0;
    // The time tags of the groups in their order; NULL reads as 0.
    std::array<quint64, 3> tags{};
};

// Each prepared when first needed, for the writer's connection.
struct DataStore::SnapshotWriter::Statements
{
    using Slot = std::unique_ptr<OrvSQLite::OrvSqlQuery>;

    explicit Statements(std::shared_ptr<SQLite::Database> connection)
        : db(std::move(connection))
    {}

    template <typename Sql>
    OrvSQLite::OrvSqlQuery& prepared(Slot& slot, Sql&& sql)
    {
        if (!slot) {
            slot = std::make_unique<OrvSQLite::OrvSqlQuery>(db);
            slot->prepare(sql());
        }
        return *slot;
    }

    std::shared_ptr<SQLite::Database> db;
    Slot courseLookup;
    Slot lessonLookup;
    Slot detailsDelete;
    // By the groups the row carries.
    std::array<Slot, kCourseGroups + 1> courseInserts;
    std::array<Slot, kCourseGroups + 1> courseUpdates;
    std::array<Slot, kLessonGroups + 1> lessonInserts;
    std::array<Slot, kLessonGroups + 1> lessonInsertsIfNew;
    std::array<Slot, kLessonGroups + 1> lessonUpdates;
};

DataStore::SnapshotWriter::SnapshotWriter(DataStore& store, std::shared_ptr<SQLite::Database> db)
    : m_store(store)
    , m_db(std::move(db))
    , m_statements(std::make_unique<Statements>(m_db))
{}

DataStore::SnapshotWriter::~SnapshotWriter() = default;

bool DataStore::SnapshotWriter::setSnapCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment)
{
    return writeSnapCourse(fragment) != WriteResult::Failed;
}

bool DataStore::SnapshotWriter::setSnapLesson(quint64 schoolId, quint64 courseId,
                                              const GetDataSnapshotNewResponse::ClassFragment& fragment)
{
    return writeSnapLesson(schoolId, courseId, fragment) != WriteResult::Failed;
}

DataStore::WriteResult
DataStore::SnapshotWriter::writeSnapCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment)
{
    StoredRow stored;
    // Taken for a new course, a failed lookup would write the course again from nothing.
    OrvSQLite::OrvSqlQuery& lookup = m_statements->prepared(m_statements->courseLookup, [] {
        return QStringLiteral(
            "SELECT CourseID,InfoTimeTag,IdentityTimeTag FROM SnapshotCourse WHERE CourseID=?");
    });
    if (!readStoredRow(lookup, fragment.CourseID, &stored))
        return WriteResult::Failed;
    bool stale = false;
    quint16 groups = fragment.Flags & kCourseGroups;
    if (stored.known) {
        const GroupVersion versions[] = {
            {FragmentFlag::CourseDetails, fragment.InfoTimeTag, stored.tags[0],
             "stale snapshot course details skipped"},
            {FragmentFlag::CourseStanding, fragment.IdentityTimeTag, stored.tags[1],
             "stale snapshot course standing skipped"},
        };
        groups = withoutStaleGroups(groups, versions, fragment.CourseID, &stale);
        if (groups == 0)
            return stale ? WriteResult::Stale : WriteResult::Unchanged;
    }
    const bool ok = stored.known ? updateKnownCourse(fragment, groups) : insertNewCourse(fragment, groups);
    if (!ok)
        return WriteResult::Failed;

    m_store.notifyChange(
        PendingChange::course(ChangeKind::SnapshotCourseChanged, fragment.SID, fragment.CourseID), m_db);
    if (groups & FragmentFlag::CourseDetails) {
        m_store.notifyChange(
            PendingChange::course(ChangeKind::CourseInfoChanged, fragment.SID, fragment.CourseID), m_db);
    }
    return WriteResult::Written;
}

// A row created here holds the ids and the announced groups; the other columns take their
// defaults, and the course's name stays NULL until the batch of names writes it.
bool DataStore::SnapshotWriter::insertNewCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment,
                                                quint16 groups)
{
    SnapRow row = courseGroupColumns(fragment, groups);
    row.add("SID", fragment.SID);
    row.add("CourseID", fragment.CourseID);
    if ((fragment.SID == 0 || fragment.CourseID == 0) &&
        m_store.refusedForZeroKey(QStringLiteral("SnapshotCourse"), row.columnValues())) {
        return false;
    }
    OrvSQLite::OrvSqlQuery& insert = m_statements->prepared(
        m_statements->courseInserts[groups], [&row] { return row.insertSql("SnapshotCourse"); });
    row.bind(insert);
    return insert.exec();
}

// Leaves the columns of the groups not announced as they are.
bool DataStore::SnapshotWriter::updateKnownCourse(const GetDataSnapshotNewResponse::CourseFragment& fragment,
                                                  quint16 groups)
{
    const SnapRow row = courseGroupColumns(fragment, groups);
    OrvSQLite::OrvSqlQuery& update = m_statements->prepared(
        m_statements->courseUpdates[groups], [&row] { return row.updateSql("SnapshotCourse", "CourseID"); });
    row.bind(update, &fragment.CourseID);
    if (!update.exec()) {
        warnFailed(update);
        return false;
    }
    return true;
}

DataStore::WriteResult
DataStore::SnapshotWriter::writeSnapLesson(quint64 schoolId, quint64 courseId,
                                           const GetDataSnapshotNewResponse::ClassFragment& fragment)
{
    const quint64 lessonId = fragment.ClassID;
    quint16 groups = fragment.Flags & kLessonGroups;
    if (m_lessonsNew && insertedAsNew(schoolId, courseId, fragment, groups)) {
        infoLine(lcSnapshot(), "0 () %llu", qulonglong(lessonId));
        announceNewLesson(schoolId, courseId, lessonId, groups);
        return WriteResult::Written;
    }
    StoredRow stored;
    OrvSQLite::OrvSqlQuery& lookup = m_statements->prepared(m_statements->lessonLookup, [] {
        return QStringLiteral(
            "SELECT ClassID,InfoTimeTag,VodTimeTag,IdentityTimeTag FROM SnapshotClass WHERE ClassID=?");
    });
    if (!readStoredRow(lookup, lessonId, &stored))
        return WriteResult::Failed;
    // What the lookup found, and the lesson.
    if (stored.known)
        infoLine(lcSnapshot(), "1 (%llu) %llu", qulonglong(stored.id), qulonglong(lessonId));
    else
        infoLine(lcSnapshot(), "0 () %llu", qulonglong(lessonId));

    if (!stored.known)
        return insertNewLesson(schoolId, courseId, fragment, groups);

    bool stale = false;
    const GroupVersion versions[] = {
        {FragmentFlag::LessonDetails, fragment.InfoTimeTag, stored.tags[0],
         "stale snapshot lesson details skipped"},
        {FragmentFlag::LessonRecording, fragment.VodTimeTag, stored.tags[1],
         "stale snapshot lesson recording skipped"},
        {FragmentFlag::LessonRole, fragment.IdentityTimeTag, stored.tags[2],
         "stale snapshot lesson role skipped"},
    };
    groups = withoutStaleGroups(groups, versions, lessonId, &stale);
    // A fragment that brings nothing new for a known lesson is no failure: failing would roll the
    // snapshot back every time the service sends it again.
    if (groups == 0) {
        if (!stale)
            qCInfo(lcSnapshot) << "nothing to update in SnapshotClass for" << lessonId << "flags"
                               << fragment.Flags;
        return stale ? WriteResult::Stale : WriteResult::Unchanged;
    }
    return updateKnownLesson(fragment, groups);
}

// A first start or new lessons: the row goes in without the read before it, which only a stored
// lesson needs. Once one turns out stored, the lessons after it are read first again, as a new
// version of stored lessons has them all stored. False, with nothing written, for a lesson stored
// already, a failed insert or a missing key: the read and its answer tell those apart.
bool DataStore::SnapshotWriter::insertedAsNew(quint64 schoolId, quint64 courseId,
                                              const GetDataSnapshotNewResponse::ClassFragment& fragment,
                                              quint16 groups)
{
    if (schoolId == 0 || courseId == 0 || fragment.ClassID == 0)
        return false;
    const SnapRow row = lessonColumns(schoolId, courseId, fragment, groups, true);
    OrvSQLite::OrvSqlQuery& insert = m_statements->prepared(
        m_statements->lessonInsertsIfNew[groups], [&row] { return row.insertSql("SnapshotClass", true); });
    row.bind(insert);
    if (!insert.exec())
        return false;
    if (insert.numRowsAffected() == 1)
        return true;
    m_lessonsNew = false;
    return false;
}

// The row's key and the time tags of its groups; false when the lookup failed.
bool DataStore::SnapshotWriter::readStoredRow(OrvSQLite::OrvSqlQuery& lookup, quint64 id, StoredRow* stored)
{
    lookup.bindAt(0, id);
    if (!lookup.exec()) {
        warnFailed(lookup);
        return false;
    }
    stored->known = lookup.hasRow();
    stored->id = lookup.uint64Value(0);
    // A lookup with fewer tags reads 0 for the rest.
    for (std::size_t i = 0; i < stored->tags.size(); ++i)
        stored->tags[i] = lookup.uint64Value(int(i) + 1);
    // Standing on the row would make every later write to the table save the read's place first.
    lookup.finish();
    return true;
}

DataStore::WriteResult
DataStore::SnapshotWriter::insertNewLesson(quint64 schoolId, quint64 courseId,
                                           const GetDataSnapshotNewResponse::ClassFragment& fragment,
                                           quint16 groups)
{
    const SnapRow row = lessonColumns(schoolId, courseId, fragment, groups, true);
    bool ok = false;
    if ((schoolId == 0 || courseId == 0 || fragment.ClassID == 0) &&
        m_store.refusedForZeroKey(QStringLiteral("SnapshotClass"), row.columnValues())) {
        ok = false;
    } else {
        OrvSQLite::OrvSqlQuery& insert = m_statements->prepared(
            m_statements->lessonInserts[groups], [&row] { return row.insertSql("SnapshotClass"); });
        row.bind(insert);
        ok = insert.exec();
    }
    announceNewLesson(schoolId, courseId, fragment.ClassID, groups);
    return ok ? WriteResult::Written : WriteResult::Failed;
}

// Whatever the insert did: the engine fetches the new lesson's details when it hears of it, and
// a rollback of the fragment does not take the announcement back.
void DataStore::SnapshotWriter::announceNewLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                                  quint16 groups)
{
    m_store.dropCacheEntry(m_store.m_snapshotLessonCache, lessonId, m_db);
    if (groups & (FragmentFlag::LessonDetails | FragmentFlag::LessonRole)) {
        m_store.dropCacheEntry(m_store.m_lessonInfoCache, lessonId, m_db);
        m_store.notifyChangeNow(
            PendingChange::sceneCase(RefreshLessonInfo, schoolId, courseId, lessonId, QVariant(true)));
    }
}

DataStore::WriteResult
DataStore::SnapshotWriter::updateKnownLesson(const GetDataSnapshotNewResponse::ClassFragment& fragment,
                                             quint16 groups)
{
    const SnapRow row = lessonColumns(0, 0, fragment, groups, false);
    OrvSQLite::OrvSqlQuery& update = m_statements->prepared(
        m_statements->lessonUpdates[groups], [&row] { return row.updateSql("SnapshotClass", "ClassID"); });
    row.bind(update, &fragment.ClassID);
    if (!update.exec()) {
        warnFailed(update);
        return WriteResult::Failed;
    }
    dropUpdatedLessonEntries(fragment.ClassID, groups);
    return WriteResult::Written;
}

void DataStore::SnapshotWriter::dropUpdatedLessonEntries(quint64 lessonId, quint16 groups)
{
    m_store.dropCacheEntry(m_store.m_snapshotLessonCache, lessonId, m_db);
    if (groups & (FragmentFlag::LessonDetails | FragmentFlag::LessonRole))
        m_store.dropCacheEntry(m_store.m_lessonInfoCache, lessonId, m_db);
    if (groups & FragmentFlag::LessonRecording)
        m_store.dropCacheEntry(m_store.m_lessonVodCache, lessonId, m_db);
    if (groups & FragmentFlag::LessonRole)
        forgetLessonDetails(lessonId);
}

// A new role may change what the details hold for the user: with them gone the next read finds
// none and the engine fetches them again. The delete belongs to the fragment's transaction.
void DataStore::SnapshotWriter::forgetLessonDetails(quint64 lessonId)
{
    OrvSQLite::OrvSqlQuery& remove = m_statements->prepared(
        m_statements->detailsDelete, [] { return QStringLiteral("DELETE FROM RedidOrfo WHERE ClassID=?"); });
    remove.bindAt(0, lessonId);
    if (!remove.exec())
        warnFailed(remove);
    infoLine(lcSnapshot(), "Need ReUpdate LessonInfo %llu", qulonglong(lessonId));
}

bool DataStore::removeAllSchoolInfo()
{
    const auto db = getDatabase();
    for (const char* table : {"SnapshotSchool", "SchoolInfo"}) {
        OrvSQLite::OrvSqlQuery query(db);
        if (!query.exec(QStringLiteral("DELETE FROM %1;").arg(QLatin1String(table)))) {
            warnFailed(query);
            return false;
        }
    }
    m_schoolInfoCache.clear();
    return true;
}

bool DataStore::setSnapSchool(quint64 schoolId, quint64 timeTag, std::shared_ptr<SQLite::Database> db)
{
    const bool ok = insertOrReplaceToTable(
        QStringLiteral("SnapshotSchool"),
        {{QStringLiteral("SID"), u64(schoolId)}, {QStringLiteral("TimeTag"), u64(timeTag)}}, db);
    dropCacheEntry(m_schoolInfoCache, schoolId, db);
    return ok;
}

bool DataStore::addSnapshotCourse(quint64 schoolId, quint64 courseId, QSharedPointer<SnapshotCourse> course,
                                  std::shared_ptr<SQLite::Database> db)
{
    if (!course) {
        qCWarning(lcStore) << "no snapshot course to save" << courseId;
        return false;
    }
    // Replaces the whole row; Expired is not written and so goes back to its default.
    const bool ok = insertOrReplaceToTable(QStringLiteral("SnapshotCourse"),
                                           {{QStringLiteral("SID"), u64(schoolId)},
                                            {QStringLiteral("CourseID"), u64(courseId)},
                                            {QStringLiteral("InfoTimeTag"), u64(course->infoTimeTag)},
                                            {QStringLiteral("Type"), int(course->type)},
                                            {QStringLiteral("Status"), course->status},
                                            {QStringLiteral("CourseName"), course->courseName},
                                            {QStringLiteral("IdentityTimeTag"), u64(course->identityTimeTag)},
                                            {QStringLiteral("AutoPayIdentity"), course->autoPayIdentity},
                                            {QStringLiteral("Released"), int(course->released)},
                                            {QStringLiteral("IsMaster"), int(course->isMaster)}},
                                           db);
    if (ok) {
        // A whole new row: its name and its details tag may both have moved.
        dropCacheEntry(m_courseNameCache, courseId, db);
        dropCacheEntry(m_courseInfoCache, courseId, db);
        notifyChange(PendingChange::course(ChangeKind::CourseAdded, schoolId, courseId), db);
    }
    return ok;
}

bool DataStore::writeSnapshotLessonRow(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                       const SnapshotLesson& lesson,
                                       const std::shared_ptr<SQLite::Database>& db) const
{
    return insertOrReplaceToTable(QStringLiteral("SnapshotClass"),
                                  {{QStringLiteral("SID"), u64(schoolId)},
                                   {QStringLiteral("CourseID"), u64(courseId)},
                                   {QStringLiteral("ClassID"), u64(lessonId)},
                                   {QStringLiteral("InfoTimeTag"), u64(lesson.infoTimeTag)},
                                   {QStringLiteral("Type"), int(lesson.type)},
                                   {QStringLiteral("Status"), lesson.status},
                                   {QStringLiteral("PrelectResult"), int(lesson.prelectResult)},
                                   {QStringLiteral("StartTime"), lesson.startTime},
                                   {QStringLiteral("VodTimeTag"), u64(lesson.vodTimeTag)},
                                   {QStringLiteral("IdentityTimeTag"), u64(lesson.identityTimeTag)},
                                   {QStringLiteral("Identity"), lesson.identity},
                                   {QStringLiteral("Released"), int(lesson.released)},
                                   {kIdentityConfirmedColumn, lesson.identifyConfirmed}},
                                  db);
}

bool DataStore::addSnapshotLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                  QSharedPointer<SnapshotLesson> lesson, std::shared_ptr<SQLite::Database> db)
{
    if (!lesson) {
        qCWarning(lcStore) << "no snapshot lesson to save" << lessonId;
        return false;
    }
    warnWrongStartTime(*lesson);
    // Read before the write. A caller that changed the cached record in place hands in this very
    // object, and then no change is seen.
    const QSharedPointer<SnapshotLesson> previous = getSnapshotLesson(lessonId, getDatabase());
    const bool ok = writeSnapshotLessonRow(schoolId, courseId, lessonId, *lesson, db);
    if (ok) {
        dropCacheEntry(m_snapshotLessonCache, lessonId, db);
        // The row's details tag may have moved: details cached under the old one may be outdated.
        dropCacheEntry(m_lessonInfoCache, lessonId, db);
        if (previous && previous->prelectResult < Progress::Ended && lesson->prelectResult >= Progress::Ended)
            notifyChange(PendingChange::lesson(ChangeKind::LessonEnd, schoolId, courseId, lessonId), db);
    }
    return ok;
}

bool DataStore::addSnapshotLessonNotSendSignal(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                               QSharedPointer<SnapshotLesson> lesson,
                                               std::shared_ptr<SQLite::Database> db)
{
    if (!lesson) {
        qCWarning(lcStore) << "no snapshot lesson to save" << lessonId;
        return false;
    }
    warnWrongStartTime(*lesson);
    const bool ok = writeSnapshotLessonRow(schoolId, courseId, lessonId, *lesson, db);
    // The SnapshotLesson cache agrees with the row already; the details cached for the lesson
    // may not, when the record's details tag moved.
    if (ok)
        dropCacheEntry(m_lessonInfoCache, lessonId, db);
    return ok;
}

std::tuple<bool, bool> DataStore::upsertRoleToSnapLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                                         QSharedPointer<LessonListener> me,
                                                         std::shared_ptr<SQLite::Database> db)
{
    if (!me) {
        qCWarning(lcStore) << "no member to save the role of" << lessonId;
        return std::make_tuple(false, false);
    }
    quint64 storedId = 0;
    quint64 storedIdentity = 0;
    quint64 storedConfirmed = 0;
    {
        OrvSQLite::OrvSqlQuery query(getDatabase());
        selectRowFromTable({QStringLiteral("ClassID"), QStringLiteral("Identity"), kIdentityConfirmedColumn},
                           QStringLiteral("SnapshotClass"), whereEquals(QStringLiteral("ClassID"), lessonId),
                           query);
        for (; query.hasRow(); query.getNextRow()) {
            storedId = query.value(0).toULongLong();
            storedIdentity = query.value(1).toULongLong();
            storedConfirmed = query.value(2).toULongLong();
        }
    }
    const bool recordExist = storedId != 0;

    SqlColumnValues values;
    if (!recordExist) {
        values.emplace_back(QStringLiteral("SID"), u64(schoolId));
        values.emplace_back(QStringLiteral("CourseID"), u64(courseId));
        values.emplace_back(QStringLiteral("ClassID"), u64(lessonId));
    }
    values.emplace_back(QStringLiteral("IdentityTimeTag"), u64(me->identityTimeTag));
    values.emplace_back(QStringLiteral("Identity"), int(me->role));
    values.emplace_back(QStringLiteral("Released"), int(me->released));
    values.emplace_back(kIdentityConfirmedColumn, 1);

    bool upsertResult = false;
    if (!recordExist) {
        upsertResult = insertOrReplaceToTable(QStringLiteral("SnapshotClass"), values, db);
        dropCacheEntry(m_snapshotLessonCache, lessonId, db);
    } else {
        upsertResult = updateValueToTable(QStringLiteral("SnapshotClass"), values,
                                          whereEquals(QStringLiteral("ClassID"), lessonId), db);
        if (upsertResult)
            dropCacheEntry(m_snapshotLessonCache, lessonId, db);
    }
    qCInfo(lcStore) << "from db cid:" << storedId << " identity:" << storedIdentity
                    << " identityConfirmed:" << storedConfirmed << " list:" << formatColumnValues(values)
                    << " recordExist" << recordExist << " upsertResult:" << upsertResult;
    return std::make_tuple(upsertResult, recordExist);
}

bool DataStore::removeLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                             std::shared_ptr<SQLite::Database> db)
{
    // Read before the row goes: its day is announced with the removal, since no reader finds it
    // afterwards.
    const QSharedPointer<SnapshotLesson> lesson = getSnapshotLesson(lessonId, db);
    OrvSQLite::OrvSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM SnapshotClass WHERE ClassID=:lessonId;"));
    query.bindValue(QStringLiteral(":lessonId"), lessonId);
    if (!query.exec()) {
        warnFailed(query);
        return false;
    }
    dropCacheEntry(m_snapshotLessonCache, lessonId, db);
    // Without the snapshot row a checked read finds the details outdated.
    dropCacheEntry(m_lessonInfoCache, lessonId, db);
    if (lesson)
        announceLessonsRemoved(schoolId, courseId, {lesson}, db);
    else
        notifyChange(PendingChange::lesson(ChangeKind::RemoveLesson, schoolId, courseId, lessonId), db);
    return true;
}

bool DataStore::cancelCourseMaster(quint64 schoolId, quint64 courseId, std::shared_ptr<SQLite::Database> db)
{
    // The standing of a stale fragment was not written; its lessons stay.
    if (selectULongLongFromTable(QStringLiteral("IsMaster"), QStringLiteral("SnapshotCourse"),
                                 whereEquals(QStringLiteral("CourseID"), courseId), db) != 0) {
        qCInfo(lcStore) << "still master of the course, no lesson removed" << schoolId << courseId;
        return true;
    }

    struct LessonKey
    {
        quint64 schoolId;
        quint64 courseId;
        quint64 lessonId;
    };
    // Collected first: deleting rows of a select still being stepped on the same connection is
    // undefined.
    QVector<LessonKey> lessons;
    {
        OrvSQLite::OrvSqlQuery query(db);
        static const QString sql =
            QStringLiteral("select ") + snapshotLessonColumns(QString()) +
            QStringLiteral(" from SnapshotClass where SID=? and CourseID=? and Status=1 and "
                           "(Identity=0 or Released=1);");
        query.prepare(sql);
        query.bindAt(0, schoolId);
        query.bindAt(1, courseId);
        if (!query.exec()) {
            warnFailed(query);
            return false;
        }
        for (; query.hasRow(); query.getNextRow()) {
            lessons.append(
                {query.value(0).toULongLong(), query.value(1).toULongLong(), query.value(2).toULongLong()});
        }
    }
    bool result = true;
    for (const LessonKey& lesson : qAsConst(lessons)) {
        // Every lesson is removed, also after a failure.
        const bool removed = removeLesson(lesson.schoolId, lesson.courseId, lesson.lessonId, db);
        result = result && removed;
    }
    return result;
}

} // namespace OrvEngine
