/*
 * Checks what the store's writers leave behind: their return value, the rows in the file, the
 * cached records and the signals with their order. Starting rows are inserted directly, past the
 * store, so caches and signal list stay untouched until a test reads or writes through it.
 * Failures are provoked with triggers that refuse a statement, a foreign key that fails the
 * commit, or a write lock held by a second connection. A recurring check reads the same records
 * through the used store and through a second one on the same database: the two must agree, so a
 * cache entry that no longer matches its row shows up.
 */
#include "DataStore.h"

#include "DataStoreTestAccess.h"
#include "SnapshotFragments.h"
#include "StoreTestSupport.h"

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace StoreTest;
using OrvEngine::DataStore;
using OrvEngine::SchoolInfo;
using OrvEngine::SnapshotCourse;
using OrvEngine::SnapshotLesson;
using OrvSQLite::OrvSqlQuery;

namespace {

// The expected signal texts spell these ids out as "1 10", and some statements name them directly,
// so a change here has to be repeated there.
const quint64 kSchool = 1;
const quint64 kCourse = 10;

// 2023-12-31 20:00 UTC, already 2024-01-01 in the zone the tests use (UTC+8).
const qint64 kLateEvening = 1704052800;
// 1704052800 + 172800 = 1704225600, which is 2024-01-03 in the tests' zone. The two start times
// therefore fall on different calendar days, and a moved lesson touches two dates.
const qint64 kTwoDaysLater = kLateEvening + 2 * 86400;

// One text per statement, joined by '|': a details tag of 100 and a snapshot tag of 200 give
// "100|200".
QString rows(const QStringList& statements)
{
    QStringList texts;
    for (const QString& sql : statements)
        texts.append(row(sql));
    return texts.join('|');
}

// A school stored with details and snapshot at the tag.
bool storeSchool(quint64 timeTag)
{
    // Goes past the store, so no cache is filled and nothing is announced. The && keeps the second
    // insert from running when the first has failed.
    const DatabasePtr db = DataStore::getDatabase();
    return insertRow(db, "SchoolInfo",
                     {{"SID", id(kSchool)},
                      {"TimeTag", id(timeTag)},
                      {"Status", 1},
                      {"Type", 1},
                      {"Name", "old"}}) &&
           insertRow(db, "SnapshotSchool", {{"SID", id(kSchool)}, {"TimeTag", id(timeTag)}});
}

// A course stored with details and a snapshot row whose versions are all the tag.
bool storeCourse(quint64 timeTag, bool isMaster = false)
{
    // Details and snapshot agree in tag, status, type and name. The tests then change one side and
    // watch what the store does with the other.
    const DatabasePtr db = DataStore::getDatabase();
    return insertRow(db, "CourseInfo",
                     {{"SID", id(kSchool)},
                      {"CourseID", id(kCourse)},
                      {"TimeTag", id(timeTag)},
                      {"MasterUID", 5},
                      {"Status", 1},
                      {"Type", 1},
                      {"ExpiryTime", 1000},
                      {"CourseName", "old"},
                      {"AutoAppointTeacherUID", 0},
                      {"Courseware", "old courseware"}}) &&
           insertRow(db, "SnapshotCourse",
                     {{"SID", id(kSchool)},
                      {"CourseID", id(kCourse)},
                      {"InfoTimeTag", id(timeTag)},
                      {"Type", 1},
                      {"Status", 1},
                      {"CourseName", "old"},
                      {"IdentityTimeTag", id(timeTag)},
                      {"IsMaster", int(isMaster)}});
}

// A lesson of the course; identity 0 or released rows are left out of the valid-lesson lists.
bool storeLesson(quint64 lessonId, qint64 startTime, int identity = 1, int released = 0)
{
    // The two tags are fixed at 100, the tag most tests also give the course and the lesson's
    // details. A pushed 200 is therefore newer and a pushed 50 is older.
    return insertRow(DataStore::getDatabase(), "SnapshotClass",
                     {{"SID", id(kSchool)},
                      {"CourseID", id(kCourse)},
                      {"ClassID", id(lessonId)},
                      {"InfoTimeTag", 100},
                      {"Type", 1},
                      {"Status", 1},
                      {"PrelectResult", 1},
                      {"StartTime", startTime},
                      {"IdentityTimeTag", 100},
                      {"Identity", identity},
                      {"Released", released},
                      {"IdentityConfirmed", 1}});
}

MessageProcessor::SchoolInfo_s schoolRecord(quint64 timeTag)
{
    // Status, type and name differ from the row storeSchool() writes, so a write that goes through
    // is visible in the file.
    MessageProcessor::SchoolInfo_s school;
    school.SID = kSchool;
    school.TimeTag = timeTag;
    school.Status = 2;
    school.Type = 3;
    school.Name = "\xe5\xad\xa6\xe6\xa0\xa1"; // UTF-8
    school.OwnerIDCard = "card";
    school.Hours = 12;
    return school;
}

// The default name differs from the stored "old", which also makes the write change the snapshot
// row. Passing "old" gives the case where status, type and name equal the snapshot's and that row
// is left alone.
MessageProcessor::CourseInfo_s courseRecord(quint64 timeTag, const std::string& name = "new")
{
    MessageProcessor::CourseInfo_s course;
    course.SID = kSchool;
    course.CourseID = kCourse;
    course.TimeTag = timeTag;
    course.MasterUID = 6;
    course.Status = 1;
    course.Type = 1;
    course.ExpiryTime = 2000;
    course.CourseName = name;
    course.Courseware = "new courseware";
    return course;
}

// Sets a payment identity, the released mark and the master mark together, none of which
// storeCourse() gives the same value.
MessageProcessor::CourseUser_s standing(quint64 identityTimeTag)
{
    MessageProcessor::CourseUser_s user;
    user.IdentityTimeTag = identityTimeTag;
    user.AutoPayIdentity = 2;
    user.Released = 1;
    user.IsMaster = 1;
    return user;
}

// Details of lesson 20 of the course, stored at the tag.
bool storeLessonDetails(quint64 lessonId, quint64 timeTag)
{
    // The start time equals the one the tests give lesson 20 in its snapshot row, so details and
    // snapshot agree before a write.
    return insertRow(DataStore::getDatabase(), "RedidOrfo",
                     {{"SID", id(kSchool)},
                      {"CourseID", id(kCourse)},
                      {"ClassID", id(lessonId)},
                      {"TimeTag", id(timeTag)},
                      {"Status", 1},
                      {"Type", 1},
                      {"RedidOrdex", 1},
                      {"ClassAttribute", 0},
                      {"StartTime", kLateEvening},
                      {"StudyType", 0},
                      {"PrelectTimeLength", 3600},
                      {"TeacherUID", 9},
                      {"ClassName", "lesson"}});
}

// The school, the course and lesson 20 with its details, each at tag 100.
bool storeSchoolCourseAndLesson()
{
    return storeSchool(100) && storeCourse(100) && storeLesson(20, kLateEvening) &&
           storeLessonDetails(20, 100);
}

// The values of a record that was read, joined by spaces; "none" for a record not found.
template <typename Record>
QString recordText(const QSharedPointer<Record>& record, QVariantList (*values)(const Record&))
{
    // A missing record becomes text too, so "not found" can be compared between two stores like
    // any other result. The accessor is a plain function pointer: a lambda converts to it but
    // cannot be used to deduce Record, which is why calls with a lambda name the type.
    if (!record)
        return QStringLiteral("none");
    QStringList texts;
    for (const QVariant& value : values(*record))
        texts.append(value.toString());
    return texts.join(' ');
}

QVariantList courseValues(const OrvEngine::CourseInfo& c)
{
    // 64-bit unsigned values pass through id(), as they do when rows are written.
    return {id(c.timeTag), c.courseName, c.status, id(c.masterUid), c.expiryTime};
}

QVariantList lessonValues(const OrvEngine::LessonInfo& l)
{
    return {id(l.timeTag),       l.status,         l.startTime,
            l.prelectTimeLength, id(l.teacherUid), l.presetPublicCourseware,
            l.maxSetNum};
}

// Every read of the school, the course and lesson 20 that the caches serve, as texts: two stores
// reading one file must give the same.
QStringList everyRead(const DataStore& store)
{
    // Has two uses: its texts are compared, and its reads fill the caches before a write is
    // tested. The reads stand in a braced list, which C++ evaluates from left to right, so any two
    // stores are read in the same order.
    const auto db = DataStore::getDatabase();
    return {"school " + recordText<SchoolInfo>(store.getSchoolInfo(kSchool),
                                               [](const SchoolInfo& s) {
                                                   return QVariantList{id(s.timeTag), s.status};
                                               }),
            "course checked " + recordText(store.getCourseInfo(kCourse, true), courseValues),
            "course unchecked " + recordText(store.getCourseInfo(kCourse, false), courseValues),
            "course name " + store.getCourseName(kCourse),
            "courseware " + std::get<1>(store.getCourseware(kCourse)->value()),
            "snapshot course " +
                recordText<SnapshotCourse>(store.getSnapshotCourse(kCourse, db),
                                           [](const SnapshotCourse& c) {
                                               return QVariantList{id(c.infoTimeTag), c.courseName, c.status,
                                                                   c.expired, id(c.identityTimeTag)};
                                           }),
            "lesson checked " + recordText(store.getLessonInfo(20, true), lessonValues),
            "lesson unchecked " + recordText(store.getLessonInfo(20, false), lessonValues),
            "snapshot lesson " +
                recordText<SnapshotLesson>(store.getSnapshotLesson(20, db), [](const SnapshotLesson& l) {
                    return QVariantList{id(l.infoTimeTag), l.status,   int(l.prelectResult),
                                        l.startTime,       l.identity, l.released};
                })};
}

TestData::CourseFragment courseFragment(quint64 infoTimeTag)
{
    // Carries the details flag, so the fragment announces a new details version for the course.
    // The stored details stay at their old tag.
    return TestData::courseFragment(kSchool, kCourse, OrvEngine::FragmentFlag::CourseDetails, infoTimeTag);
}

TestData::ClassFragment lessonFragment(quint64 infoTimeTag)
{
    // Keeps lesson 20 at the start time it has in the fixture, so the announced version is what
    // changes.
    return TestData::lessonFragment(20, OrvEngine::FragmentFlag::LessonDetails, infoTimeTag,
                                    uint(kLateEvening));
}

// Runs the write in a transaction of its own, as a snapshot fragment is written.
bool inTransaction(DataStore& store, const std::function<bool(const DatabasePtr&)>& write)
{
    // A refused write rolls the transaction back and returns false. Otherwise the result is that
    // of the commit, so true means that the rows are in the file.
    const DatabasePtr db = store.transactionBegin();
    if (!write(db)) {
        store.transactionRollback(db);
        return false;
    }
    return store.transactionCommit(db, true);
}

// Lesson 20's side rows: the students' setting and one private courseware.
bool storeLessonSideRows()
{
    // These values read "2:4" and "51:old" in kLessonSideRows.
    const DatabasePtr db = DataStore::getDatabase();
    return insertRow(db, "ClassSettingsList",
                     {{"ClassID", id(20)}, {"UserSetting", 2}, {"StudentAutoSet", 0}, {"MaxSetNum", 4}}) &&
           insertRow(db, "ClassPresetPrivateCoursewareList",
                     {{"ClassID", id(20)}, {"UID", 51}, {"PresetPrivateCourseware", "old"}});
}

// Details of lesson 20 that end it, move it two days on and name other side rows.
ServerProxy::RedidOrfo lessonRecord(quint64 timeTag)
{
    // Differs from the stored lesson in several ways at once. PrelectResult goes from 1 to 3, the
    // start moves two days, the setting's maximum goes from 4 to 6, and the courseware belongs to
    // user 52 instead of 51.
    ServerProxy::RedidOrfo info;
    info.setCID(20);
    info.setTimeTag(timeTag);
    info.setClassName("lesson");
    info.setTypeValue(1);
    info.setStatus(1);
    info.setPrelectResult(3);
    info.setRedidOrdex(1);
    info.setStartTime(quint32(kTwoDaysLater));
    info.setPrelectTimeLength(1800);
    info.setClassUserSetting_vec({{2, 1, 6}});
    info.setPrivateCourseware_vec({{52, "new"}});
    return info;
}

// Every row of the tables the writers touch.
QString fileRows()
{
    // Reads the file with its own queries, so a cached record cannot hide a changed row. The order
    // by rowid makes two texts of an unchanged file equal. CourseSnaptime is not in the list, so a
    // changed snap time leaves the text as it is.
    QStringList texts;
    for (const char* table : {"SchoolInfo", "SnapshotSchool", "CourseInfo", "SnapshotCourse", "SnapshotClass",
                              "RedidOrfo", "ClassSettingsList", "ClassPresetPrivateCoursewareList"}) {
        OrvSqlQuery query(DataStore::getDatabase());
        if (!query.exec(QStringLiteral("select * from %1 order by rowid").arg(QLatin1String(table))))
            return QStringLiteral("failed: ") + query.lastError();
        // exec() already stands on the first row, so the loop tests before it steps; an empty
        // table adds nothing.
        for (; query.hasRow(); query.getNextRow()) {
            QStringList values;
            for (int i = 0; i < query.columnCount(); ++i)
                values.append(query.value(i).toString());
            texts.append(QLatin1String(table) + ':' + values.join(','));
        }
    }
    return texts.join('\n');
}

// The lesson's side rows and the details' tag, as one text.
const char* const kLessonSideRows =
    "select (select group_concat(UserSetting || ':' || MaxSetNum) from ClassSettingsList), "
    "(select group_concat(UID || ':' || PresetPrivateCourseware) from ClassPresetPrivateCoursewareList), "
    "(select TimeTag from RedidOrfo)";

} // namespace

// Signals are gathered as texts in one list, so a test can compare both which ones came and in
// what order. The two cache helpers plant placeholder lessons and tell which of them a write has
// left behind.
class tst_DataStoreWrites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void olderVersionsAreLeftAlone_data();
    void olderVersionsAreLeftAlone();
    void courseDetailsTellStaleFromFailed();
    void courseDetailsInTransactionReportAfterCommit_data();
    void courseDetailsInTransactionReportAfterCommit();

    void schoolStatusOfUnknownSchoolWarns();
    void pushedSchoolStatusIsReadBack();
    void failedSchoolWriteKeepsTheOtherRow_data();
    void failedSchoolWriteKeepsTheOtherRow();

    void deletedCourseRemovesLessonsThenCourse();
    void deletedCourseLeavesNoUnlistedLessonToSchedule();
    void failedDeletionAnnouncesOnlyWhatWasWritten_data();
    void failedDeletionAnnouncesOnlyWhatWasWritten();
    void releasedLessonsFollowTheMasterRole_data();
    void releasedLessonsFollowTheMasterRole();
    void expiryWithoutSnapshotRowWritesNothing();
    void nameOfAnotherVersionChangesNoRow();

    void freshStoreReadsWhatTheWriterLeft_data();
    void freshStoreReadsWhatTheWriterLeft();
    void undoneTransactionAnnouncesNothing_data();
    void undoneTransactionAnnouncesNothing();

    void refusedWriteIsActedOnNowhere_data();
    void refusedWriteIsActedOnNowhere();
    void refusedSideRowsStayUntilARetryWritesThem_data();
    void refusedSideRowsStayUntilARetryWritesThem();
    void removedLessonIsServedByNoCache_data();
    void removedLessonIsServedByNoCache();

private:
    // Used by the signal handlers in init(). The line is appended when the handler runs, so the
    // list keeps the order of emission.
    void record(const QString& entry) { m_signals.append(entry); }
    void fillLessonCache(std::initializer_list<quint64> lessonIds);
    QList<quint64> cachedLessons(std::initializer_list<quint64> lessonIds) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DataStore> m_store;
    QStringList m_signals;
};

void tst_DataStoreWrites::initTestCase()
{
    // In a POSIX zone text the sign is reversed: "CST-8" lies eight hours ahead of UTC. The
    // expected dates depend on it, since kLateEvening is still 2023-12-31 in UTC.
    useTimeZone("CST-8");
}

void tst_DataStoreWrites::init()
{
    QVERIFY(openFreshStore(m_dir, m_store));
    // The test object serves all tests, so the list would otherwise still hold the texts of the
    // one before.
    m_signals.clear();

    const DataStore* s = m_store.get();
    // The shared helper and the connections below append to the same list. Tests compare it right
    // after a write, without running an event loop, so the handlers have to run during the emit.
    // The connections end with the store, which is replaced for every test. A changed lesson time
    // is not in this list; tests that need it connect to that signal themselves.
    recordCourseAndLessonSignals(s, this, &m_signals);
    connect(s, &DataStore::signalSchoolInfoChanged, this,
            [=](qulonglong a) { record("SchoolInfoChanged " + joinIds({a})); });
    connect(s, &DataStore::signalCourseInfoCompleted, this, [=](qulonglong a, qulonglong b) {
        record("CourseInfoCompleted " + joinIds({a, b}));
    });
    connect(s, &DataStore::signalRequestCoursePixmap, this, [=](qulonglong a, qulonglong b) {
        record("RequestCoursePixmap " + joinIds({a, b}));
    });
    connect(s, &DataStore::signalCourseNameChanged, this, [=](qulonglong a, qulonglong b, QString name) {
        record("CourseNameChanged " + joinIds({a, b}) + ' ' + name);
    });
    connect(s, &DataStore::signalRemoveCourse, this, [=](qulonglong a, qulonglong b) {
        record("RemoveCourse " + joinIds({a, b}));
    });
    connect(s, &DataStore::signalLessonRoleInvalid, this, [=](qulonglong a, qulonglong b, qulonglong c) {
        record("LessonRoleInvalid " + joinIds({a, b, c}));
    });
    connect(s, &DataStore::signalDateLessonChanged, this,
            [=](QDate date) { record("DateLessonChanged " + date.toString(Qt::ISODate)); });
}

void tst_DataStoreWrites::cleanup()
{
    // The store has to let go of the database before its directory is removed.
    m_store.reset();
    m_dir.reset();
}

void tst_DataStoreWrites::fillLessonCache(std::initializer_list<quint64> lessonIds)
{
    // The records are empty, since the tests that use this only ask whether the entry is still
    // there after a write.
    for (quint64 lessonId : lessonIds)
        DataStoreTestAccess::snapshotLessonCache(*m_store).insert(lessonId,
                                                                  QSharedPointer<SnapshotLesson>::create());
}

// Returns those of the given lessons that are still cached, in the given order. An empty list
// means that a write has dropped every one of them.
QList<quint64> tst_DataStoreWrites::cachedLessons(std::initializer_list<quint64> lessonIds) const
{
    QList<quint64> cached;
    for (quint64 lessonId : lessonIds) {
        if (DataStoreTestAccess::snapshotLessonCache(*m_store).contains(lessonId))
            cached.append(lessonId);
    }
    return cached;
}

void tst_DataStoreWrites::olderVersionsAreLeftAlone_data()
{
    // "result" is the writer's return value, and "changed" tells whether any of the probed columns
    // differs afterwards. The two are separate because a stale push may count as success, and an
    // update that matches no row does too.
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<quint64>("storedTag");
    QTest::addColumn<quint64>("tag");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QStringList>("expectedSignals");

    // What is expected of one writer in one of the four situations.
    struct Outcome
    {
        bool result;
        bool changed;
        QStringList signalTexts;
    };
    // Stored tag none, equal to the pushed one, greater than it, and older than it.
    const auto add = [](const char* writer, const Outcome& none, const Outcome& equal, const Outcome& greater,
                        const Outcome& older) {
        const QString name = QLatin1String(writer);
        // Nothing is stored and tag 200 is pushed. The other three rows store tag 100 and push
        // 100, 50 and 200.
        QTest::newRow(qPrintable(name + "/none"))
            << name << false << quint64(0) << quint64(200) << none.result << none.changed << none.signalTexts;
        QTest::newRow(qPrintable(name + "/equal")) << name << true << quint64(100) << quint64(100)
                                                   << equal.result << equal.changed << equal.signalTexts;
        QTest::newRow(qPrintable(name + "/stored greater"))
            << name << true << quint64(100) << quint64(50) << greater.result << greater.changed
            << greater.signalTexts;
        QTest::newRow(qPrintable(name + "/stored older"))
            << name << true << quint64(100) << quint64(200) << older.result << older.changed
            << older.signalTexts;
    };
    // Writers disagree about a push that is not newer: some report success because nothing is left
    // to do, others report false. In both cases no row changes and no signal goes out, and the
    // table below fixes which writer does which.
    const Outcome staleTrue{true, false, {}};
    const Outcome staleFalse{false, false, {}};
    const QStringList snapshotChanged{"SnapshotCourseChanged 1 10"};
    const QStringList courseWritten{"CourseInfoCompleted 1 10", "CourseInfoChanged 1 10",
                                    "RequestCoursePixmap 1 10"};

    // The full school record can create the row, so it is written and announced even when nothing
    // was stored.
    add("setSchoolInfo", {true, true, {"SchoolInfoChanged 1"}}, staleTrue, staleTrue,
        {true, true, {"SchoolInfoChanged 1"}});
    // A status cannot create a school: with nothing stored the result is false. When it is
    // written, no signal goes out.
    add("setSchoolStatus", staleFalse, staleFalse, staleFalse, {true, true, {}});
    // Without a snapshot row there is no old name to differ from, so the first case has neither a
    // snapshot change nor a name change. With the older row stored, the name goes from "old" to
    // "new" and both are announced. Outside a transaction the snapshot change comes first.
    add("setCourseInfo", {true, true, courseWritten}, staleTrue, staleTrue,
        {true, true, QStringList(snapshotChanged) << courseWritten << "CourseNameChanged 1 10 new"});
    // Without a details row the update matches nothing, which is no failure.
    add("setCourseStatus", {true, false, {"CourseInfoChanged 1 10"}}, staleFalse, staleFalse,
        {true, true, {"CourseInfoChanged 1 10"}});
    // Needs a stored course. On success both the snapshot row and the details row have changed,
    // hence two signals.
    add("setCourseExpiredTime", staleFalse, staleFalse, staleFalse,
        {true, true, {"SnapshotCourseChanged 1 10", "CourseInfoChanged 1 10"}});
    // With nothing stored the update matches no row, but the result is still true and the change
    // is still announced. The same goes for setCourseIdentity below; the two differ in what they
    // return for a stale push.
    add("setCourseAutoPayIdentity", {true, false, snapshotChanged}, staleFalse, staleFalse,
        {true, true, snapshotChanged});
    // The master is changed without any signal.
    add("setCourseMaster", staleFalse, staleFalse, staleFalse, {true, true, {}});
    add("setCourseIdentity", {true, false, snapshotChanged}, staleTrue, staleTrue,
        {true, true, snapshotChanged});
    // The name needs the very version the snapshot announces.
    add("setCourseName", staleTrue, {true, true, {}}, staleTrue, staleTrue);

    // Tags compare unsigned: above 2^63 is newer, not negative.
    QTest::newRow("setCourseStatus/stored above 2^63")
        << QStringLiteral("setCourseStatus") << true << quint64(0x8000000000000000ull) << quint64(5) << false
        << false << QStringList();
    // The reverse case: 2^63 pushed over a stored 5 has to win, although as a signed number it
    // would be negative.
    QTest::newRow("setSchoolStatus/pushed above 2^63")
        << QStringLiteral("setSchoolStatus") << true << quint64(5) << quint64(0x8000000000000000ull) << true
        << true << QStringList();
}

void tst_DataStoreWrites::olderVersionsAreLeftAlone()
{
    QFETCH(QString, writer);
    QFETCH(bool, stored);
    QFETCH(quint64, storedTag);
    QFETCH(quint64, tag);
    QFETCH(bool, result);
    QFETCH(bool, changed);
    QFETCH(QStringList, expectedSignals);

    // The name decides which fixture is stored and which tables are probed.
    const bool school = writer.startsWith(QLatin1String("setSchool"));
    if (stored)
        QVERIFY(school ? storeSchool(storedTag) : storeCourse(storedTag));
    // The details row and the snapshot row are both read, since several writers change the two
    // together and a stale push must leave both as they were.
    const QStringList probe =
        school
            ? QStringList{"select TimeTag,Status,Name from SchoolInfo where SID=1",
                          "select TimeTag from SnapshotSchool where SID=1"}
            : QStringList{
                  "select TimeTag,MasterUID,Status,ExpiryTime,CourseName from CourseInfo where CourseID=10",
                  "select InfoTimeTag,CourseName,Expired,IdentityTimeTag,AutoPayIdentity,Released,"
                  "IsMaster from SnapshotCourse where CourseID=10"};
    const QString before = rows(probe);
    const DatabasePtr db = DataStore::getDatabase();

    bool ok = false;
    {
        LogRecorder log;
        // The writers take different arguments, so they are called by name. The pushed values (9,
        // 3, 4242, 77) differ from the stored ones, so a write that goes through shows in the
        // probe.
        if (writer == "setSchoolInfo")
            ok = m_store->setSchoolInfo(kSchool, schoolRecord(tag));
        else if (writer == "setSchoolStatus")
            ok = m_store->setSchoolStatus(kSchool, tag, 9);
        else if (writer == "setCourseInfo")
            ok = m_store->setCourseInfo(kSchool, kCourse, courseRecord(tag), db);
        else if (writer == "setCourseStatus")
            ok = m_store->setCourseStatus(kSchool, kCourse, tag, 3);
        else if (writer == "setCourseExpiredTime")
            ok = m_store->setCourseExpiredTime(kSchool, kCourse, tag, "new", 4242);
        else if (writer == "setCourseAutoPayIdentity")
            ok = m_store->setCourseAutoPayIdentity(kSchool, kCourse, standing(tag), db);
        else if (writer == "setCourseMaster")
            ok = m_store->setCourseMaster(kSchool, kCourse, tag, 77);
        else if (writer == "setCourseIdentity")
            ok = m_store->setCourseIdentity(kSchool, kCourse, standing(tag));
        else if (writer == "setCourseName")
            ok = m_store->setCourseName(kCourse, tag, "fetched", db);
        else
            QFAIL("unknown writer");
    }
    QCOMPARE(ok, result);
    // Compares texts from before and after. A write that stores equal values would count as
    // unchanged.
    QCOMPARE(rows(probe) != before, changed);
    QCOMPARE(m_signals, expectedSignals);
}

void tst_DataStoreWrites::courseDetailsTellStaleFromFailed()
{
    QVERIFY(storeCourse(100));
    const DatabasePtr db = DataStore::getDatabase();
    // Tag 100 over 100 is stale, not failed. setCourseInfo() returns one bool: true for stale,
    // false for a failure, as the check further down shows.
    QCOMPARE(m_store->writeCourseInfo(kSchool, kCourse, courseRecord(100), db),
             DataStore::WriteResult::Stale);

    // A refused snapshot update keeps the details out and announces nothing.
    QVERIFY(refuse("SnapshotCourse", "update"));
    {
        LogRecorder log;
        QCOMPARE(m_store->writeCourseInfo(kSchool, kCourse, courseRecord(200), db),
                 DataStore::WriteResult::Failed);
        QVERIFY(log.warned("refused"));
    }
    QVERIFY(!m_store->setCourseInfo(kSchool, kCourse, courseRecord(200), db));
    // The snapshot update failed, so the details at tag 200 must not have gone in either.
    // Otherwise a retry with the same tag would count as stale.
    QCOMPARE(row("select TimeTag,CourseName from CourseInfo"), QStringLiteral("100,old"));
    QCOMPARE(m_signals, QStringList());

    // Same status, type and name: the snapshot row is not touched, so the details go in.
    QCOMPARE(m_store->writeCourseInfo(kSchool, kCourse, courseRecord(200, "old"), db),
             DataStore::WriteResult::Written);
    QCOMPARE(row("select TimeTag,CourseName from CourseInfo"), QStringLiteral("200,old"));
}

void tst_DataStoreWrites::courseDetailsInTransactionReportAfterCommit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("snapshotRow");
    QTest::addColumn<QStringList>("committedSignals");

    // When status, type and name are equal, the snapshot row is not written and keeps InfoTimeTag
    // 100 although the details move to 200.
    QTest::newRow("same fields") << "old"
                                 << "100,old,1,1"
                                 << QStringList{"CourseInfoCompleted 1 10", "CourseInfoChanged 1 10",
                                                "RequestCoursePixmap 1 10"};
    // A new name does write the snapshot row, and its InfoTimeTag then moves to 200 with the name.
    // Two more signals follow from that.
    QTest::newRow("new name") << "new"
                              << "200,new,1,1"
                              << QStringList{"CourseInfoCompleted 1 10", "SnapshotCourseChanged 1 10",
                                             "CourseInfoChanged 1 10", "RequestCoursePixmap 1 10",
                                             "CourseNameChanged 1 10 new"};
}

void tst_DataStoreWrites::courseDetailsInTransactionReportAfterCommit()
{
    QFETCH(QString, name);
    QFETCH(QString, snapshotRow);
    QFETCH(QStringList, committedSignals);

    QVERIFY(storeCourse(100));
    // Fills the details cache, and the courseware cache two lines further, so the test can tell
    // when each entry is dropped.
    QVERIFY(m_store->getCourseInfo(kCourse, true));
    QVERIFY(DataStoreTestAccess::courseInfoCache(*m_store).contains(kCourse));
    const auto courseware = m_store->getCourseware(kCourse);
    QCOMPARE(std::get<1>(courseware->value()), QStringLiteral("old courseware"));
    QVERIFY(DataStoreTestAccess::coursewareCache(*m_store).contains(kCourse));

    const DatabasePtr db = m_store->transactionBegin();
    QVERIFY(m_store->setCourseInfo(kSchool, kCourse, courseRecord(200, name.toStdString()), db));
    // This one signal goes out during the write. The others wait for the commit, because a
    // rollback could still undo what they announce.
    QCOMPARE(m_signals, QStringList{"CourseInfoCompleted 1 10"});
    // The courseware entry goes at once, unlike the details entry checked next.
    QVERIFY(!DataStoreTestAccess::coursewareCache(*m_store).contains(kCourse));
    // The cached details go with the reported change, at the commit.
    QVERIFY(DataStoreTestAccess::courseInfoCache(*m_store).contains(kCourse));

    QVERIFY(m_store->transactionCommit(db, true));
    // CourseInfoCompleted comes first here because it was emitted during the write. In
    // olderVersionsAreLeftAlone(), without a transaction, the snapshot change precedes it.
    QCOMPARE(m_signals, committedSignals);
    QVERIFY(!DataStoreTestAccess::courseInfoCache(*m_store).contains(kCourse));
    QCOMPARE(row("select InfoTimeTag,CourseName,Status,Type from SnapshotCourse"), snapshotRow);
    // Both reads after the commit go back to the file and find the new version.
    QCOMPARE(std::get<1>(m_store->getCourseware(kCourse)->value()), QStringLiteral("new courseware"));
    QCOMPARE(m_store->getCourseInfo(kCourse, false)->timeTag, quint64(200));
}

void tst_DataStoreWrites::schoolStatusOfUnknownSchoolWarns()
{
    LogRecorder log;
    // School 7 is not in the file. The call returns false and warns with the id, and no row is
    // created: the tag is still 0 afterwards.
    QVERIFY(!m_store->setSchoolStatus(7, 200, 9));
    QVERIFY(log.lines({QtWarningMsg}).contains("school not found! 7"));
    QCOMPARE(m_store->getSchoolTimeTag(7), quint64(0));
}

void tst_DataStoreWrites::pushedSchoolStatusIsReadBack()
{
    QVERIFY(storeSchool(100));
    QCOMPARE(m_store->getSchoolTimeTag(kSchool), quint64(100));
    // Reads the old status first, so the later read would return 1 if the store went on serving
    // what it had read before.
    QCOMPARE(m_store->getSchoolInfo(kSchool)->status, 1);

    QVERIFY(m_store->setSchoolStatus(kSchool, 200, 255));
    // The status is written while the tag in SchoolInfo stays at 100, although 200 was pushed. The
    // details are still those of version 100.
    QCOMPARE(row("select Status,TimeTag from SchoolInfo"), QStringLiteral("255,100"));
    QCOMPARE(m_store->getSchoolInfo(kSchool)->status, 255);
    QCOMPARE(m_signals, QStringList());
}

void tst_DataStoreWrites::failedSchoolWriteKeepsTheOtherRow_data()
{
    QTest::addColumn<QString>("refusedTable");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<bool>("cacheDropped");

    // The details stay at 100 while the snapshot row moves to 200. The school's two rows are
    // written independently, so one may go in without the other.
    QTest::newRow("details refused") << "SchoolInfo"
                                     << "100|200" << true;
    // The reverse: the details reach 200 and the snapshot row stays at 100.
    QTest::newRow("snapshot refused") << "SnapshotSchool"
                                      << "200|100" << true;
}

void tst_DataStoreWrites::failedSchoolWriteKeepsTheOtherRow()
{
    QFETCH(QString, refusedTable);
    QFETCH(QString, tags);
    QFETCH(bool, cacheDropped);

    QVERIFY(storeSchool(100));
    // Puts the school in the cache, so that its removal after the failed write can be observed.
    QVERIFY(m_store->getSchoolInfo(kSchool));
    QVERIFY(DataStoreTestAccess::schoolInfoCache(*m_store).contains(kSchool));
    QVERIFY(refuse(refusedTable, "insert"));

    // One refused row is enough for false and for silence, even though the other row was written.
    QVERIFY(!m_store->setSchoolInfo(kSchool, schoolRecord(200)));
    QCOMPARE(rows({"select TimeTag from SchoolInfo", "select TimeTag from SnapshotSchool"}), tags);
    // The entry has to go in both cases: with one of the two rows changed, the cached record may
    // no longer match the file.
    QCOMPARE(!DataStoreTestAccess::schoolInfoCache(*m_store).contains(kSchool), cacheDropped);
    QCOMPARE(m_signals, QStringList());
}

void tst_DataStoreWrites::deletedCourseRemovesLessonsThenCourse()
{
    QVERIFY(storeCourse(100));
    QVERIFY(storeLesson(21, kTwoDaysLater));
    QVERIFY(storeLesson(20, kLateEvening));
    QVERIFY(storeLesson(22, kLateEvening, 0)); // not listed, still the course's row
    // Placeholders for the three lessons and, next, for the course. Lesson 22 is included because
    // an unlisted lesson must leave the cache too.
    fillLessonCache({20, 21, 22});
    DataStoreTestAccess::snapshotCourseCache(*m_store).insert(kCourse,
                                                              QSharedPointer<SnapshotCourse>::create());

    // Status 255 takes the deletion path. Other statuses, such as 3 in
    // olderVersionsAreLeftAlone(), announce no removal.
    QVERIFY(m_store->setCourseStatus(kSchool, kCourse, 200, 255));
    // Lessons are announced by start time: 20 comes before 21 although it was stored later. Each
    // gives its date and its removal, and the course follows last. Lesson 22 with identity 0 is
    // marked in the file but not announced.
    QCOMPARE(m_signals,
             QStringList({"DateLessonChanged 2024-01-01", "RemoveLesson 1 10 20",
                          "DateLessonChanged 2024-01-03", "RemoveLesson 1 10 21", "RemoveCourse 1 10"}));
    // Deleting a course marks its rows with 255 and keeps them; compare
    // removedLessonIsServedByNoCache(), where the row itself goes.
    QCOMPARE(row("select group_concat(Status) from SnapshotClass"), QStringLiteral("255,255,255"));
    QCOMPARE(row("select Status from SnapshotCourse"), QStringLiteral("255"));
    // The tag stays at 100 although 200 was pushed, as it does for a school's status.
    QCOMPARE(row("select Status,TimeTag from CourseInfo"), QStringLiteral("255,100"));
    QCOMPARE(cachedLessons({20, 21, 22}), QList<quint64>());
    QVERIFY(!DataStoreTestAccess::snapshotCourseCache(*m_store).contains(kCourse));
}

void tst_DataStoreWrites::deletedCourseLeavesNoUnlistedLessonToSchedule()
{
    QVERIFY(storeCourse(100));
    // A school head's lesson: never in the course's lesson list, yet the scheduler keeps events
    // for it.
    QVERIFY(storeLesson(30, QDateTime::currentSecsSinceEpoch() + 600, 193));
    // The lesson starts in 600 seconds, within the 3600 asked for. This shows that it was
    // scheduled before the deletion, so the empty list afterwards means something.
    QCOMPARE(m_store->getEventLessons(3600).size(), 1);

    // Called directly here; setCourseStatus() with 255 has the same effect on the lessons.
    QVERIFY(m_store->setCourseDeleted(kSchool, kCourse));
    QCOMPARE(row("select Status from SnapshotClass where ClassID=30"), QStringLiteral("255"));
    QVERIFY(m_store->getEventLessons(3600).isEmpty());
}

void tst_DataStoreWrites::failedDeletionAnnouncesOnlyWhatWasWritten_data()
{
    QTest::addColumn<QString>("refusedTable");
    QTest::addColumn<QString>("statuses");
    QTest::addColumn<QStringList>("expectedSignals");

    // The lessons and the course are marked together or not at all.
    QTest::newRow("lessons refused") << "SnapshotClass"
                                     << "1|1" << QStringList();
    // Covers the undoing as well: if the lessons are marked before the course row is refused, that
    // marking has to be taken back.
    QTest::newRow("course refused") << "SnapshotCourse"
                                    << "1|1" << QStringList();
}

void tst_DataStoreWrites::failedDeletionAnnouncesOnlyWhatWasWritten()
{
    QFETCH(QString, refusedTable);
    QFETCH(QString, statuses);
    QFETCH(QStringList, expectedSignals);

    QVERIFY(storeCourse(100));
    QVERIFY(storeLesson(20, kLateEvening));
    // The rows are marked by an update, so that is the statement to refuse.
    QVERIFY(refuse(refusedTable, "update"));

    LogRecorder log;
    QVERIFY(!m_store->setCourseDeleted(kSchool, kCourse));
    QVERIFY(log.warned("refused"));
    // Lesson and course both still have status 1, and nothing was announced about either.
    QCOMPARE(rows({"select Status from SnapshotClass", "select Status from SnapshotCourse"}), statuses);
    QCOMPARE(m_signals, expectedSignals);
}

void tst_DataStoreWrites::releasedLessonsFollowTheMasterRole_data()
{
    QTest::addColumn<bool>("isMaster");
    QTest::addColumn<QStringList>("expectedSignals");

    // The master keeps the course: the lessons' roles are reported as invalid, and the course
    // itself is reported as changed.
    QTest::newRow("master") << true
                            << QStringList{"LessonRoleInvalid 1 10 20", "LessonRoleInvalid 1 10 21",
                                           "SnapshotCourseChanged 1 10"};
    // For anyone else the released lessons disappear, and the course goes with them. The signals
    // equal those of a deleted course.
    QTest::newRow("not master") << false
                                << QStringList{"DateLessonChanged 2024-01-01", "RemoveLesson 1 10 20",
                                               "DateLessonChanged 2024-01-03", "RemoveLesson 1 10 21",
                                               "RemoveCourse 1 10"};
}

void tst_DataStoreWrites::releasedLessonsFollowTheMasterRole()
{
    QFETCH(bool, isMaster);
    QFETCH(QStringList, expectedSignals);

    // The flag is stored in the course row and also passed to the call below, so the two agree.
    QVERIFY(storeCourse(100, isMaster));
    QVERIFY(storeLesson(20, kLateEvening));
    QVERIFY(storeLesson(21, kTwoDaysLater));
    QVERIFY(storeLesson(23, kLateEvening, 0)); // not listed, yet released by the update
    fillLessonCache({20, 21, 23});
    // The whole row is kept as text to show that releasing lessons writes nothing to the course
    // row, even when a change of the course is announced.
    const QString course = row("select * from SnapshotCourse");

    QVERIFY(m_store->setCourseLessonsReleased(kSchool, kCourse, isMaster));
    QCOMPARE(m_signals, expectedSignals);
    // Lesson 23 is released too, although with identity 0 it is not among the announced ones.
    QCOMPARE(row("select group_concat(Released) from SnapshotClass"), QStringLiteral("1,1,1"));
    QCOMPARE(row("select * from SnapshotCourse"), course);
    QCOMPARE(cachedLessons({20, 21, 23}), QList<quint64>());

    // Nothing left to release: true, nothing announced.
    m_signals.clear();
    // The list was cleared first, so it would show anything the second call announces.
    QVERIFY(m_store->setCourseLessonsReleased(kSchool, kCourse, isMaster));
    QCOMPARE(m_signals, QStringList());
}

void tst_DataStoreWrites::expiryWithoutSnapshotRowWritesNothing()
{
    QVERIFY(storeCourse(100));
    // Leaves a details row without its snapshot row.
    QVERIFY(run(DataStore::getDatabase(), "delete from SnapshotCourse"));

    // Tag 200 is newer than the stored 100, so the missing row is what stops the write and not the
    // version. The details keep ExpiryTime 1000: neither row is written without the other.
    QVERIFY(!m_store->setCourseExpiredTime(kSchool, kCourse, 200, "old", 4242));
    QCOMPARE(row("select ExpiryTime,TimeTag from CourseInfo"), QStringLiteral("1000,100"));
    QCOMPARE(m_signals, QStringList());
}

void tst_DataStoreWrites::nameOfAnotherVersionChangesNoRow()
{
    QVERIFY(storeCourse(100));
    // This read and the next one cache the name and the snapshot row.
    QCOMPARE(m_store->getCourseName(kCourse), QStringLiteral("old"));
    QVERIFY(m_store->getSnapshotCourse(kCourse, DataStore::getDatabase()));

    // Tag 99 is not the announced 100, so no row matches; that is still a success. Both cached
    // entries are dropped all the same, and later reads go back to the file.
    QVERIFY(m_store->setCourseName(kCourse, 99, "fetched", DataStore::getDatabase()));
    QCOMPARE(row("select CourseName,InfoTimeTag from SnapshotCourse"), QStringLiteral("old,100"));
    QVERIFY(!DataStoreTestAccess::courseNameCache(*m_store).contains(kCourse));
    QVERIFY(!DataStoreTestAccess::snapshotCourseCache(*m_store).contains(kCourse));
    QCOMPARE(m_signals, QStringList());
}

using StoreWrite = std::function<bool(DataStore&)>;
// Lets a whole write be a column in a data table. The declaration has to come before the first
// addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(StoreWrite)

void tst_DataStoreWrites::freshStoreReadsWhatTheWriterLeft_data()
{
    // "before" brings the store into the starting state and "write" is the step under test. Both
    // return false when they fail, which ends the test.
    QTest::addColumn<StoreWrite>("before");
    QTest::addColumn<StoreWrite>("write");

    const StoreWrite nothing = [](DataStore&) { return true; };
    // The snapshot announces newer details than the stored ones.
    const StoreWrite snapshotAhead = [](DataStore& store) {
        // Course and lesson are announced at 300 while their stored details are at 100, so the
        // details count as outdated.
        return inTransaction(store, [&](const DatabasePtr& db) {
            return store.setSnapCourse(courseFragment(300), db) &&
                   store.setSnapLesson(kSchool, kCourse, lessonFragment(300), db);
        });
    };

    // Tag 50 is older than the stored 100, so the push writes nothing yet returns true. What the
    // store serves afterwards must still match the file, also while the snapshot asks for 300.
    QTest::newRow("stale course details behind the snapshot")
        << snapshotAhead << StoreWrite([](DataStore& store) {
               return store.setCourseInfo(kSchool, kCourse, courseRecord(50), DataStore::getDatabase());
           });
    QTest::newRow("stale course details") << nothing << StoreWrite([](DataStore& store) {
        return store.setCourseInfo(kSchool, kCourse, courseRecord(50), DataStore::getDatabase());
    });
    QTest::newRow("newer course details") << nothing << StoreWrite([](DataStore& store) {
        return store.setCourseInfo(kSchool, kCourse, courseRecord(200, "renamed"), DataStore::getDatabase());
    });
    QTest::newRow("course fragment, newer details") << nothing << StoreWrite([](DataStore& store) {
        return inTransaction(
            store, [&](const DatabasePtr& db) { return store.setSnapCourse(courseFragment(300), db); });
    });
    QTest::newRow("whole snapshot course row") << nothing << StoreWrite([](DataStore& store) {
        // Built from scratch, so the row takes the default values for fields not set here, where
        // the fragment above changes just what it carries.
        auto course = QSharedPointer<SnapshotCourse>::create();
        course->infoTimeTag = 300;
        course->courseName = QStringLiteral("renamed");
        course->type = 1;
        course->status = 1;
        return store.addSnapshotCourse(kSchool, kCourse, course, DataStore::getDatabase());
    });
    QTest::newRow("course name of the announced version") << nothing << StoreWrite([](DataStore& store) {
        // Tag 100 equals the stored InfoTimeTag, the one case in which a name is accepted.
        return store.setCourseName(kCourse, 100, QStringLiteral("renamed"), DataStore::getDatabase());
    });
    QTest::newRow("lesson fragment, newer details") << nothing << StoreWrite([](DataStore& store) {
        return inTransaction(store, [&](const DatabasePtr& db) {
            return store.setSnapLesson(kSchool, kCourse, lessonFragment(300), db);
        });
    });
    QTest::newRow("whole snapshot lesson row") << nothing << StoreWrite([](DataStore& store) {
        // Works on a copy. The record returned by the store is shared, so changing it directly
        // would alter what other holders see before anything is written; the next row tests
        // exactly that.
        auto lesson =
            QSharedPointer<SnapshotLesson>::create(*store.getSnapshotLesson(20, DataStore::getDatabase()));
        lesson->infoTimeTag = 300;
        return store.addSnapshotLesson(kSchool, kCourse, 20, lesson, DataStore::getDatabase());
    });
    QTest::newRow("cached lesson row changed in place") << nothing << StoreWrite([](DataStore& store) {
        // Changes the record the store handed out, so a cached lesson may already show 300 before
        // the row is written. After the write, file and cache have to agree again.
        const QSharedPointer<SnapshotLesson> lesson = store.getSnapshotLesson(20, DataStore::getDatabase());
        lesson->infoTimeTag = 300;
        return store.addSnapshotLessonNotSendSignal(kSchool, kCourse, 20, lesson, DataStore::getDatabase());
    });
}

void tst_DataStoreWrites::freshStoreReadsWhatTheWriterLeft()
{
    QFETCH(StoreWrite, before);
    QFETCH(StoreWrite, write);

    QVERIFY(storeCourse(100));
    QVERIFY(storeLesson(20, kLateEvening));
    QVERIFY(storeLessonDetails(20, 100));
    // Runs before the caches are filled, so the reads below see the prepared state.
    QVERIFY(before(*m_store));
    // Every cache holds what it may before the write.
    everyRead(*m_store);

    QVERIFY(write(*m_store));
    // Taken from the store that did the write, with whatever it has kept in its caches.
    const QStringList written = everyRead(*m_store);
    // A second store starts with caches of its own and reads the same database, so its answers
    // show what the file holds.
    const DataStore fresh;
    QCOMPARE(everyRead(fresh), written);
    // Read twice: what the first reads cached answers the same.
    QCOMPARE(everyRead(*m_store), written);
}

// The three ways in which the caller's transaction can end after a write that went well.
enum class Ending
{
    Commit,
    Rollback,
    FailedCommit,
};
Q_DECLARE_METATYPE(Ending)

void tst_DataStoreWrites::undoneTransactionAnnouncesNothing_data()
{
    QTest::addColumn<StoreWrite>("write");
    QTest::addColumn<Ending>("ending");
    // What the writer announces at once, also inside a transaction.
    QTest::addColumn<QStringList>("atOnce");

    // Fetches the handle when the write runs. Qt calls the _data function before init(), so the
    // store of the row is not open yet while this table is built.
    const auto db = [] { return DataStore::getDatabase(); };
    // The third element lists what the writer announces before the transaction ends. For all but
    // the course details it is empty.
    const QList<std::tuple<const char*, StoreWrite, QStringList>> writers{
        {"school details", [](DataStore& s) { return s.setSchoolInfo(kSchool, schoolRecord(200)); }, {}},
        {"course details",
         [db](DataStore& s) { return s.setCourseInfo(kSchool, kCourse, courseRecord(200, "renamed"), db()); },
         {"CourseInfoCompleted 1 10"}},
        {"course status", [](DataStore& s) { return s.setCourseStatus(kSchool, kCourse, 200, 2); }, {}},
        {"course deleted", [](DataStore& s) { return s.setCourseStatus(kSchool, kCourse, 200, 255); }, {}},
        {"course expired",
         [](DataStore& s) {
             return s.setCourseExpiredTime(kSchool, kCourse, 200, QStringLiteral("x"), 5000);
         },
         {}},
        {"course standing",
         [db](DataStore& s) { return s.setCourseAutoPayIdentity(kSchool, kCourse, standing(200), db()); },
         {}},
        {"course identity",
         [](DataStore& s) { return s.setCourseIdentity(kSchool, kCourse, standing(200)); },
         {}},
        {"lessons released to the master",
         [](DataStore& s) { return s.setCourseLessonsReleased(kSchool, kCourse, true); },
         {}},
        {"lessons released",
         [](DataStore& s) { return s.setCourseLessonsReleased(kSchool, kCourse, false); },
         {}},
        {"course fragment", [db](DataStore& s) { return s.setSnapCourse(courseFragment(300), db()); }, {}},
        {"whole snapshot course",
         [db](DataStore& s) {
             // Sets the announced version alone. The record differs from the stored row, which is
             // enough for the write to be announced.
             auto course = QSharedPointer<SnapshotCourse>::create();
             course->infoTimeTag = 300;
             return s.addSnapshotCourse(kSchool, kCourse, course, db());
         },
         {}},
        {"whole snapshot lesson, ended",
         [db](DataStore& s) {
             // A copy of the stored lesson with one field changed, so that the end of the lesson
             // is what the write brings.
             auto lesson = QSharedPointer<SnapshotLesson>::create(*s.getSnapshotLesson(20, db()));
             lesson->prelectResult = 3;
             return s.addSnapshotLesson(kSchool, kCourse, 20, lesson, db());
         },
         {}},
        {"lesson removed", [db](DataStore& s) { return s.removeLesson(kSchool, kCourse, 20, db()); }, {}},
    };
    // Three rows per writer. The committed one is the control: it shows that the write has
    // something to announce.
    for (const auto& [name, write, atOnce] : writers) {
        QTest::addRow("%s, committed", name) << write << Ending::Commit << atOnce;
        QTest::addRow("%s, rolled back", name) << write << Ending::Rollback << atOnce;
        QTest::addRow("%s, commit failed", name) << write << Ending::FailedCommit << atOnce;
    }
}

void tst_DataStoreWrites::undoneTransactionAnnouncesNothing()
{
    QFETCH(StoreWrite, write);
    QFETCH(Ending, ending);
    QFETCH(QStringList, atOnce);

    // Tag 100 throughout, so the pushed 200 and 300 are accepted as newer.
    QVERIFY(storeSchoolCourseAndLesson());
    // A deferred foreign key fails the COMMIT itself.
    const DatabasePtr db = DataStore::getDatabase();
    QVERIFY(run(db, "create table Parent(id INTEGER PRIMARY KEY)"));
    // With "initially deferred" SQLite checks the reference at the COMMIT and not at the insert.
    // This needs foreign keys to be enforced on the store's connection.
    QVERIFY(run(db, "create table Child(pid INTEGER REFERENCES Parent(id) DEFERRABLE INITIALLY DEFERRED)"));

    // The transaction runs on the same handle that getDatabase() returns, so writers that fetch
    // the handle themselves take part in it.
    QCOMPARE(m_store->transactionBegin(), db);
    QVERIFY(write(*m_store));
    // Everything beyond the list has to wait, whatever the ending will be.
    QCOMPARE(m_signals, atOnce);
    switch (ending) {
    case Ending::Commit:
        QVERIFY(m_store->transactionCommit(db, true));
        // The writer announces something, or the rows below would prove nothing.
        QVERIFY2(m_signals.size() > atOnce.size(), qPrintable(m_signals.join('|')));
        // The checks after the switch are for the endings that undo the write, so the committed
        // case stops here.
        return;
    case Ending::Rollback:
        QVERIFY(m_store->transactionRollback(db));
        break;
    case Ending::FailedCommit:
        // There is no parent with id 7. The insert itself succeeds, and the commit is what fails.
        QVERIFY(run(db, "insert into Child(pid) values(7)"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^course transaction commit failed"));
        QVERIFY(!m_store->transactionCommit(db, true));
        break;
    }
    // The changes that were held back must be dropped and not sent later: the list is the same as
    // before the ending.
    QCOMPARE(m_signals, atOnce);
    // What the file kept is what a fresh store reads.
    const DataStore fresh;
    QCOMPARE(everyRead(*m_store), everyRead(fresh));
}

void tst_DataStoreWrites::refusedWriteIsActedOnNowhere_data()
{
    // The write under test, with the table and the verb of the statement that a trigger refuses.
    QTest::addColumn<StoreWrite>("write");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("verb");
    // Only the school's details and snapshot rows are written one without the other.
    QTest::addColumn<bool>("fileKept");
    // Alone, in the caller's transaction, or alone with the file's write lock held by another
    // connection until a BEGIN has failed for it.
    QTest::addColumn<QString>("mode");

    const auto db = [] { return DataStore::getDatabase(); };
    // Lambdas used in more than one row get a name. Such a write touches several tables, and it is
    // tried once for each statement that can be refused.
    const StoreWrite lessonDetails = [db](DataStore& s) {
        return s.setLessonInfo(kSchool, kCourse, 20, lessonRecord(200), db());
    };
    const StoreWrite lessonRemoved = [](DataStore& s) {
        return s.setLessonStatus(kSchool, kCourse, 20, 200, 255);
    };
    const StoreWrite schoolDetails = [](DataStore& s) { return s.setSchoolInfo(kSchool, schoolRecord(200)); };
    const StoreWrite courseDetails = [db](DataStore& s) {
        return s.setCourseInfo(kSchool, kCourse, courseRecord(200, "renamed"), db());
    };
    const StoreWrite courseDeleted = [](DataStore& s) {
        return s.setCourseStatus(kSchool, kCourse, 200, 255);
    };
    const StoreWrite courseExpired = [](DataStore& s) {
        return s.setCourseExpiredTime(kSchool, kCourse, 200, QStringLiteral("x"), 5000);
    };
    // One row of the list below. fileKept is false where the refusal of one statement still lets
    // another row through.
    struct Writer
    {
        const char* name;
        const char* table;
        const char* verb;
        StoreWrite write;
        bool fileKept;
    };
    // The refused statement may be the first or a later one of its write. The later ones matter
    // most, since rows that already went in have to be taken back.
    const QList<Writer> writers{
        {"lesson details, details row", "RedidOrfo", "insert", lessonDetails, true},
        {"lesson details, private courseware", "ClassPresetPrivateCoursewareList", "insert", lessonDetails,
         true},
        {"lesson details, settings", "ClassSettingsList", "insert", lessonDetails, true},
        {"lesson details, snapshot row", "SnapshotClass", "update", lessonDetails, true},
        {"lesson status, snapshot row", "SnapshotClass", "update", lessonRemoved, true},
        {"lesson status, details row", "RedidOrfo", "update", lessonRemoved, true},
        {"lesson time", "RedidOrfo", "update",
         [](DataStore& s) { return s.setLessonTime(kSchool, kCourse, 20, 200, kTwoDaysLater, 1800); }, true},
        {"lesson teacher", "RedidOrfo", "update",
         [](DataStore& s) {
             return s.setLessonTeacher(kSchool, kCourse, 20, 200, 10, QStringLiteral("new"));
         },
         true},
        {"lesson public courseware", "RedidOrfo", "update",
         [](DataStore& s) { return s.setLessonPublicCourseware(kSchool, kCourse, 20, 200, "public"); }, true},
        {"lesson private courseware", "ClassPresetPrivateCoursewareList", "insert",
         [](DataStore& s) {
             MessageProcessor::PrivateCourseware_s entry;
             entry.UID = 77;
             entry.PresetPrivateCourseware = "mine";
             return s.setLessonPrivateCourseware(kSchool, kCourse, 20, 200, {entry});
         },
         true},
        {"lesson identity", "SnapshotClass", "update",
         [db](DataStore& s) {
             MessageProcessor::ClassUser_s user;
             user.IdentityTimeTag = 200;
             user.Identity = 3;
             user.Released = 1;
             return s.setLessonIdentity(kSchool, kCourse, 20, kUid, user, db());
         },
         true},
        {"lesson role", "SnapshotClass", "update",
         [db](DataStore& s) {
             // The role is given as a record of the user in the lesson. The call returns a tuple
             // whose first element is the success.
             auto me = QSharedPointer<OrvEngine::LessonListener>::create();
             me->role = OrvEngine::LessonRole::Teacher;
             me->identityTimeTag = 200;
             return std::get<0>(s.upsertRoleToSnapLesson(kSchool, kCourse, 20, me, db()));
         },
         true},
        {"whole snapshot lesson, ended", "SnapshotClass", "insert",
         [db](DataStore& s) {
             auto lesson = QSharedPointer<SnapshotLesson>::create(*s.getSnapshotLesson(20, db()));
             lesson->prelectResult = 3;
             return s.addSnapshotLesson(kSchool, kCourse, 20, lesson, db());
         },
         true},
        {"lesson removed", "SnapshotClass", "delete",
         [db](DataStore& s) { return s.removeLesson(kSchool, kCourse, 20, db()); }, true},
        {"school details, details row", "SchoolInfo", "insert", schoolDetails, false},
        {"school details, snapshot row", "SnapshotSchool", "insert", schoolDetails, false},
        {"school status", "SchoolInfo", "update",
         [](DataStore& s) { return s.setSchoolStatus(kSchool, 200, 255); }, true},
        {"course details, snapshot row", "SnapshotCourse", "update", courseDetails, true},
        {"course details, details row", "CourseInfo", "insert", courseDetails, true},
        {"course status", "CourseInfo", "update",
         [](DataStore& s) { return s.setCourseStatus(kSchool, kCourse, 200, 2); }, true},
        {"course deleted, lessons", "SnapshotClass", "update", courseDeleted, true},
        {"course deleted, snapshot row", "SnapshotCourse", "update", courseDeleted, true},
        {"course deleted, details row", "CourseInfo", "update", courseDeleted, true},
        {"course expired, snapshot row", "SnapshotCourse", "update", courseExpired, true},
        {"course expired, details row", "CourseInfo", "update", courseExpired, true},
        {"lessons released", "SnapshotClass", "update",
         [](DataStore& s) { return s.setCourseLessonsReleased(kSchool, kCourse, false); }, true},
        {"course master", "CourseInfo", "update",
         [](DataStore& s) { return s.setCourseMaster(kSchool, kCourse, 200, 77); }, true},
        {"course identity", "SnapshotCourse", "update",
         [](DataStore& s) { return s.setCourseIdentity(kSchool, kCourse, standing(200)); }, true},
        {"course standing", "SnapshotCourse", "update",
         [db](DataStore& s) { return s.setCourseAutoPayIdentity(kSchool, kCourse, standing(200), db()); },
         true},
        {"whole snapshot course", "SnapshotCourse", "insert",
         [db](DataStore& s) {
             auto course = QSharedPointer<SnapshotCourse>::create();
             course->infoTimeTag = 300;
             return s.addSnapshotCourse(kSchool, kCourse, course, db());
         },
         true},
    };
    for (const Writer& writer : writers) {
        const QString table = QString::fromLatin1(writer.table);
        const QString verb = QString::fromLatin1(writer.verb);
        // The three modes use the same writer, so a difference between their results comes from
        // the mode.
        QTest::addRow("%s, alone", writer.name)
            << writer.write << table << verb << writer.fileKept << "alone";
        QTest::addRow("%s, in the caller's transaction", writer.name)
            << writer.write << table << verb << writer.fileKept << "transaction";
        // A file that refuses nothing loses nothing either.
        QTest::addRow("%s, BEGIN failed", writer.name) << writer.write << table << verb << true << "locked";
    }
}

void tst_DataStoreWrites::refusedWriteIsActedOnNowhere()
{
    QFETCH(StoreWrite, write);
    QFETCH(QString, table);
    QFETCH(QString, verb);
    QFETCH(bool, fileKept);
    QFETCH(QString, mode);
    const bool callersTransaction = mode == "transaction";
    const bool locked = mode == "locked";

    // The rows are at tag 100 and the side rows are present, so each write finds something to
    // change.
    QVERIFY(storeSchoolCourseAndLesson());
    QVERIFY(storeLessonSideRows());
    // Every cache holds what it may before the write.
    everyRead(*m_store);
    // Taken after the reads and before the trigger is made, as the state the file has to keep.
    const QString before = fileRows();
    // In locked mode the failure has to come from the lock alone, so no trigger is made.
    if (!locked)
        QVERIFY(refuse(table, verb));

    // A receiver local to the test ends these connections when the function returns, so the
    // lambdas are not called once the list they capture is gone.
    QObject receiver;
    QStringList moved;
    connect(m_store.get(), &DataStore::signalLessonAdded, &receiver,
            [&](qulonglong a, qulonglong b, qulonglong c) {
                moved.append("LessonAdded " + joinIds({a, b, c}));
            });
    connect(m_store.get(), &DataStore::signalLessonTimeChanged, &receiver,
            [&](qulonglong a, qulonglong b, qulonglong c) {
                moved.append("LessonTimeChanged " + joinIds({a, b, c}));
            });

    // Stays null unless the test plays the caller that owns a transaction.
    DatabasePtr db;
    if (callersTransaction) {
        db = m_store->transactionBegin();
        // An unrelated write earlier in the same transaction. It has to survive the refused one,
        // which shows that only the refused write was undone. Its table is not part of fileRows(),
        // so the comparison of the file is not disturbed.
        QVERIFY(m_store->setSnapTime(777, db));
    }
    {
        LogRecorder log;
        // Declared after the recorder and therefore destroyed before it. At the end of the block
        // the lock is gone and the file can be written again.
        std::unique_ptr<WriteLockHeldForOneBegin> lock;
        if (locked) {
            // A short wait, so that BEGIN gives up soon while the other connection holds the lock.
            // The timeout is set back to 0 after the block.
            DataStore::getDatabase()->setBusyTimeout(20);
            lock = std::make_unique<WriteLockHeldForOneBegin>();
            QVERIFY(lock->held());
        }
        QVERIFY(!write(*m_store));
    }
    DataStore::getDatabase()->setBusyTimeout(0);
    // The caller's transaction goes on after the refused write.
    if (callersTransaction) {
        // The commit has to succeed and 777 has to be in the file: a refused write must neither
        // end nor spoil the transaction it was called in.
        QVERIFY(m_store->transactionCommit(db, true));
        QCOMPARE(m_store->getSnapTime(), quint64(777));
    }

    // "Changed, read again" may go out: a read finds the truth. Nothing else may.
    QStringList announced = m_signals + moved;
    // Removes the two signals that merely ask for another read, then expects the rest to be empty.
    announced.erase(std::remove_if(announced.begin(), announced.end(),
                                   [](const QString& text) {
                                       return text.startsWith("CourseInfoChanged ") ||
                                              text.startsWith("CourseInfoCompleted ");
                                   }),
                    announced.end());
    QCOMPARE(announced, QStringList());
    // Checks both directions. Where fileKept is false the file must have changed, as with the
    // school's two independent rows.
    QCOMPARE(fileRows() == before, fileKept);
    const DataStore fresh;
    // Whether or not the file changed, the store must not serve values that the refused write had
    // put in its caches.
    QCOMPARE(everyRead(*m_store), everyRead(fresh));

    // The refusal was what failed it: once the file takes it, the same write goes in.
    if (!locked)
        QVERIFY(run(DataStore::getDatabase(), QStringLiteral("drop trigger refuse%1%2").arg(table, verb)));
    // Also shows that the failed attempt left nothing behind that would make the same tag count as
    // stale or the new attempt fail.
    QVERIFY(write(*m_store));
}

void tst_DataStoreWrites::refusedSideRowsStayUntilARetryWritesThem_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("callersTransaction");

    // The two tables hold side rows of a lesson. Each is refused once with the write on its own
    // and once inside an open transaction.
    for (const char* table : {"ClassPresetPrivateCoursewareList", "ClassSettingsList"}) {
        QTest::addRow("%s, alone", table) << QString::fromLatin1(table) << false;
        QTest::addRow("%s, in the caller's transaction", table) << QString::fromLatin1(table) << true;
    }
}

void tst_DataStoreWrites::refusedSideRowsStayUntilARetryWritesThem()
{
    QFETCH(QString, table);
    QFETCH(bool, callersTransaction);

    QVERIFY(storeSchoolCourseAndLesson());
    QVERIFY(storeLessonSideRows());
    // The setting 2 with maximum 4, the courseware of user 51, and the details' tag, all read by
    // one statement.
    QCOMPARE(row(kLessonSideRows), QStringLiteral("2:4,51:old,100"));
    QVERIFY(refuse(table, "insert"));

    // Collects the changed lesson time apart from m_signals, which does not hold it.
    QObject receiver;
    QStringList moved;
    connect(m_store.get(), &DataStore::signalLessonTimeChanged, &receiver,
            [&](qulonglong a, qulonglong b, qulonglong c) {
                moved.append("LessonTimeChanged " + joinIds({a, b, c}));
            });
    // Both branches lead to a usable handle; what differs is whether a transaction is open when
    // the write starts.
    const DatabasePtr db = callersTransaction ? m_store->transactionBegin() : DataStore::getDatabase();
    {
        LogRecorder log;
        // Uses the call that tells Stale from Failed, so a refusal cannot pass as an old version.
        QCOMPARE(m_store->writeLessonInfo(kSchool, kCourse, 20, lessonRecord(200), db),
                 DataStore::WriteResult::Failed);
        QVERIFY(log.warned("refused"));
    }
    // Read on the same connection, which also sees uncommitted changes. In the caller's
    // transaction this shows that the failed write was undone at once and not left for the commit.
    QCOMPARE(row(kLessonSideRows), QStringLiteral("2:4,51:old,100"));
    QCOMPARE(moved, QStringList());
    QCOMPARE(m_signals, QStringList());

    // The trigger is dropped while the caller's transaction is still open, so the retry runs in
    // the same transaction as the failure.
    QVERIFY(run(DataStore::getDatabase(), "drop trigger refuse" + table + "insert"));
    // The same tag 200 is accepted because the stored tag is still 100. Had the details row gone
    // in without its side rows, this would be Stale and the side rows would stay old.
    QCOMPARE(m_store->writeLessonInfo(kSchool, kCourse, 20, lessonRecord(200), db),
             DataStore::WriteResult::Written);
    // The changed time is announced during the write, before the commit.
    QCOMPARE(moved, QStringList{"LessonTimeChanged 1 10 20"});
    if (callersTransaction)
        QVERIFY(m_store->transactionCommit(db, true));
    // Side rows are replaced as a set: user 51's courseware is gone, user 52's has taken its
    // place, and the setting's maximum went from 4 to 6.
    QCOMPARE(row(kLessonSideRows), QStringLiteral("2:6,52:new,200"));
    QCOMPARE(m_store->getLessonInfo(20, true)->maxSetNum, 6u);
    // These are compared after the commit. The lesson ends because PrelectResult became 3, and
    // both its old and its new day are reported as changed. The parentheses keep the commas in the
    // braces from splitting the macro's arguments.
    QCOMPARE(m_signals, (QStringList{"LessonEnd 1 10 20", "DateLessonChanged 2024-01-01",
                                     "DateLessonChanged 2024-01-03"}));
}

void tst_DataStoreWrites::removedLessonIsServedByNoCache_data()
{
    QTest::addColumn<StoreWrite>("removal");
    QTest::addColumn<QStringList>("expectedSignals");

    // The removed lesson is announced in the same way whether it goes alone, in a transaction or
    // along with the mastership.
    const QStringList removed{"DateLessonChanged 2024-01-01", "RemoveLesson 1 10 20"};
    QTest::newRow("lesson removed") << StoreWrite([](DataStore& s) {
        return s.removeLesson(kSchool, kCourse, 20, DataStore::getDatabase());
    }) << removed;
    // The signals come after the commit; the list is read when inTransaction() has returned.
    QTest::newRow("lesson removed in a transaction") << StoreWrite([](DataStore& s) {
        return inTransaction(s,
                             [&](const DatabasePtr& db) { return s.removeLesson(kSchool, kCourse, 20, db); });
    }) << removed;
    // As a snapshot fragment that ends the user's mastership takes the course's lessons away.
    QTest::newRow("mastership cancelled") << StoreWrite([](DataStore& s) {
        // The fragment carries the standing at tag 200, newer than the stored 100. The lessons are
        // then removed in the same transaction, so both changes are kept or undone together.
        return inTransaction(s, [&](const DatabasePtr& db) {
            return s.setSnapCourse(TestData::courseFragment(kSchool, kCourse,
                                                            OrvEngine::FragmentFlag::CourseStanding, 200),
                                   db) &&
                   s.cancelCourseMaster(kSchool, kCourse, db);
        });
    }) << (QStringList{"SnapshotCourseChanged 1 10"} << removed);
}

void tst_DataStoreWrites::removedLessonIsServedByNoCache()
{
    QFETCH(StoreWrite, removal);
    QFETCH(QStringList, expectedSignals);

    // The user is stored as master of the course, which the mastership row then ends.
    QVERIFY(storeCourse(100, true));
    // Released: the user had it only as the course's master.
    QVERIFY(storeLesson(20, kLateEvening, 1, 1));
    QVERIFY(storeLessonDetails(20, 100));
    // Fills the caches. The two checks after it make sure that the lesson is served before its
    // removal, so the later miss is a real change.
    everyRead(*m_store);
    QVERIFY(m_store->getSnapshotLesson(20, DataStore::getDatabase()));
    QVERIFY(m_store->getLessonInfo(20, true));

    QVERIFY(removal(*m_store));
    QCOMPARE(m_signals, expectedSignals);
    // The row itself is deleted here and not marked with a status.
    QCOMPARE(row("select count(*) from SnapshotClass"), QStringLiteral("0"));
    // The snapshot lesson must not come back from the cache once its row is gone.
    QVERIFY(!m_store->getSnapshotLesson(20, DataStore::getDatabase()));
    // Compares the remaining reads too, among them the lesson's details and the course.
    const DataStore fresh;
    QCOMPARE(everyRead(*m_store), everyRead(fresh));
}

// Defines a main() of its own, so these tests are built as a separate program from the table
// tests.
QTEST_MAIN(tst_DataStoreWrites)
#include "tst_datastore_writes.moc"
