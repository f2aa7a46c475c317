/*
 * Checks how DataStore reads schools and courses by writing rows straight into the database,
 * reading them back through the store and comparing the fields. The school and course tests set
 * time tags in the snapshot tables against those of the detail tables, then look at what a read
 * leaves in the caches, also after a rolled-back transaction. The remaining tests feed small JSON
 * texts and addresses to static DataStore functions that need no rows. init() opens a fresh store
 * before every test function and data row, so rows and cached entries do not carry over from one
 * to the next.
 */
#include "DataStore.h"

#include "DataStoreTestAccess.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <tuple>

using namespace StoreTest;
using OrvEngine::CoreEngine;
using OrvEngine::CourseInfo;
using OrvEngine::DataStore;
using OrvEngine::SchoolInfo;
using OrvSQLite::OrvSqlQuery;

namespace {

// Both ids have their top bit set and so exceed the signed 64-bit maximum. A read or a cache key
// that loses the unsigned value would miss the row or return another id.
const quint64 kSchool = 0x8000000000000001ull;
const quint64 kCourse = 0xF00000000000000Aull;

// With "insert or replace", schoolOutdated() can write the same school twice, first with the tag
// under test and then with tag 1.
bool insertSchool(const DatabasePtr& db, quint64 schoolId, quint64 timeTag)
{
    // Several values sit near the edge of a type: 65535 fills 16 bits, 0x80000101 has bit 31 set,
    // and 4000000000 is past 2147483647, the largest signed 32-bit number. A field that is too
    // narrow therefore shows up in the comparison.
    return insertRow(db, QStringLiteral("SchoolInfo"),
                     {{"SID", id(schoolId)},
                      {"TimeTag", id(timeTag)},
                      {"Status", 255},
                      {"Type", 65535},
                      {"Authentication", 2},
                      {"Attribute", 0x80000101u},
                      {"OwnerUserName", "owner"},
                      {"OwnerTrueName", QStringLiteral("\u5f20\u4e09")},
                      {"OwnerIDCard", "card"},
                      {"OwnerMobile", "mobile"},
                      {"Name", QStringLiteral("\u5b66\u6821")},
                      {"PhotoURL", "https://s.example.com/s.png"},
                      {"Notice", "notice"},
                      {"Brief", "brief"},
                      {"Keywords", "kw"},
                      {"CreateTime", qint64(4000000000)},
                      {"Hours", 12}},
                     "insert or replace");
}

// Every column distinct, so a mixed-up position shows.
bool insertCourse(const DatabasePtr& db, quint64 courseId, quint64 timeTag,
                  const QString& courseware = QString())
{
    // ExpiryTime and CreateTime differ by one second, so a swap of the two is noticed, and both
    // exceed signed 32 bits. The course name contains the id, which keeps the names of several
    // courses apart.
    return insertRow(db, QStringLiteral("CourseInfo"),
                     {{"SID", id(kSchool)},
                      {"CourseID", id(courseId)},
                      {"TimeTag", id(timeTag)},
                      {"MasterUID", id(0x8000000000000077ull)},
                      {"Status", 3},
                      {"Type", 6},
                      {"Attribute", 0xfffffff0u},
                      {"ExpiryTime", qint64(4000000001)},
                      {"PublicStudentLimit", 9},
                      {"CourseName", QStringLiteral("\u8bfe\u7a0b %1").arg(courseId)},
                      {"AutoAppointTeacherUID", 8},
                      {"PhotoURL", "https://s.example.com/p.png"},
                      {"Brief", "course brief"},
                      {"Courseware", courseware},
                      {"CreateTime", qint64(4000000002)}},
                     "insert or replace");
}

// The name "snap <id>" differs from the one insertCourse() writes, so a test can tell which of the
// two tables a name came from. InfoTimeTag is the value a checked course read holds against
// CourseInfo.TimeTag.
bool insertSnapshotCourse(const DatabasePtr& db, quint64 courseId, quint64 infoTimeTag)
{
    return insertRow(db, QStringLiteral("SnapshotCourse"),
                     {{"SID", id(kSchool)},
                      {"CourseID", id(courseId)},
                      {"InfoTimeTag", id(infoTimeTag)},
                      {"Type", 1},
                      {"Status", 1},
                      {"CourseName", QStringLiteral("snap %1").arg(courseId)}},
                     "insert or replace");
}

// Compares by value, because comparing two QSharedPointers would compare addresses, and separate
// reads build separate objects. std::tie() lists the members on both sides in the same order; a
// new member of CourseInfo goes unchecked until it is added to both lists.
bool sameCourse(const CourseInfo& a, const CourseInfo& b)
{
    return std::tie(a.schoolId, a.courseId, a.timeTag, a.masterUid, a.status, a.type, a.attribute,
                    a.coursewareAttr, a.courseName, a.brief, a.courseware, a.photoUrl, a.headImgSrc,
                    a.headImgTextColor, a.createTime, a.expiryTime) ==
           std::tie(b.schoolId, b.courseId, b.timeTag, b.masterUid, b.status, b.type, b.attribute,
                    b.coursewareAttr, b.courseName, b.brief, b.courseware, b.photoUrl, b.headImgSrc,
                    b.headImgTextColor, b.createTime, b.expiryTime);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row with init() and cleanup() around it.
class tst_DataStoreCourses : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void schoolOutdated_data();
    void schoolOutdated();
    void schoolFieldsAndBatch();
    void courseOutdated_data();
    void courseOutdated();
    void successIsCachedMissIsNot();
    void readInsideTransactionLeavesCacheAlone();
    void batchCoursesMatchSingleRead();
    void courseNameAndSchoolId();
    void coursewareIsKeptUntilDropped();
    void parseCourseImg_data();
    void parseCourseImg();
    void parseHeadImg_data();
    void parseHeadImg();
    void parseCourseAttr_data();
    void parseCourseAttr();
    void webUrlResolvesTheServiceAddresses_data();
    void webUrlResolvesTheServiceAddresses();

private:
    // Declared before the store, so that implicit destruction, which runs in reverse order, also
    // takes the store down before its directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DataStore> m_store;
};

void tst_DataStoreCourses::init()
{
    // A failure here makes Qt Test skip the test function, so the tests can use m_store without
    // checking it.
    QVERIFY(openFreshStore(m_dir, m_store));
}

void tst_DataStoreCourses::cleanup()
{
    // The store goes first. In the reverse order QTemporaryDir would delete the directory under a
    // live store, and some platforms refuse to delete files that are still open.
    m_store.reset();
    m_dir.reset();
}

// The rows pin one rule: a school is found when it has both a snapshot row and details, and the
// detail tag is at least the snapshot tag. Snapshot 6 against details 5 is refused, 5 against 5
// and 4 against 5 are accepted. Where a has... column is false, the tag beside it is a filler that
// is not written.
void tst_DataStoreCourses::schoolOutdated_data()
{
    QTest::addColumn<bool>("hasSnapshot");
    QTest::addColumn<quint64>("snapshotTag");
    QTest::addColumn<bool>("hasDetails");
    QTest::addColumn<quint64>("detailTag");
    QTest::addColumn<bool>("expectFound");
    QTest::newRow("no snapshot row") << false << quint64(0) << true << quint64(5) << false;
    QTest::newRow("snapshot newer") << true << quint64(6) << true << quint64(5) << false;
    QTest::newRow("equal") << true << quint64(5) << true << quint64(5) << true;
    QTest::newRow("details newer") << true << quint64(4) << true << quint64(5) << true;
    QTest::newRow("details missing") << true << quint64(5) << false << quint64(0) << false;
    // Both tags lie outside the signed 64-bit range, with the details newer by one, so the school
    // has to be found.
    QTest::newRow("tags above 2^63") << true << quint64(0x8000000000000000ull) << true
                                     << quint64(0x8000000000000001ull) << true;
}

void tst_DataStoreCourses::schoolOutdated()
{
    QFETCH(bool, hasSnapshot);
    QFETCH(quint64, snapshotTag);
    QFETCH(bool, hasDetails);
    QFETCH(quint64, detailTag);
    QFETCH(bool, expectFound);

    const DatabasePtr db = DataStore::getDatabase();
    if (hasSnapshot)
        QVERIFY(insertRow(db, "SnapshotSchool", {{"SID", id(kSchool)}, {"TimeTag", id(snapshotTag)}},
                          "insert or replace"));
    if (hasDetails)
        QVERIFY(insertSchool(db, kSchool, detailTag));

    // Created after the rows are written, so that the warning looked for below comes from the read
    // and not from the inserts.
    LogRecorder log;
    const QSharedPointer<SchoolInfo> school = m_store->getSchoolInfo(kSchool);
    QCOMPARE(!school.isNull(), expectFound);
    // Checked in both directions: a refusal has to warn, and a successful read must not.
    QCOMPARE(log.warned("schoolinfo expired or not exist in database"), !expectFound);
    if (expectFound)
        return;

    // Nothing was cached: once the rows agree, the school is found.
    QVERIFY(insertRow(db, "SnapshotSchool", {{"SID", id(kSchool)}, {"TimeTag", id(1)}}, "insert or replace"));
    // Both tags are now 1, whatever the data row began with. For "snapshot newer" this replaces 6
    // against 5, so a refusal that had been remembered would be the one thing left to make the
    // next read fail.
    QVERIFY(insertSchool(db, kSchool, 1));
    QVERIFY(m_store->getSchoolInfo(kSchool));
}

// Reads one school through the checked path to compare its fields, then reads several by id in one
// call.
void tst_DataStoreCourses::schoolFieldsAndBatch()
{
    const DatabasePtr db = DataStore::getDatabase();
    QVERIFY(insertRow(db, "SnapshotSchool", {{"SID", id(kSchool)}, {"TimeTag", id(7)}}, "insert or replace"));
    QVERIFY(insertSchool(db, kSchool, 7));
    // School 3 gets details but no snapshot row, so getSchoolInfo() would refuse it while the
    // batch read below has to return it.
    QVERIFY(insertSchool(db, 3, 1));

    const QSharedPointer<SchoolInfo> school = m_store->getSchoolInfo(kSchool);
    QVERIFY(school);
    QCOMPARE(school->schoolId, kSchool);
    // QCOMPARE wants both sides to have the same type, hence the casts and literal suffixes in
    // these comparisons.
    QCOMPARE(school->timeTag, quint64(7));
    QCOMPARE(school->status, 255);
    QCOMPARE(school->type, 65535);
    QCOMPARE(school->authentication, 2);
    QCOMPARE(school->attribute, 0x80000101u);
    // Non-ASCII text shows that names survive the way into the database and back.
    QCOMPARE(school->ownerTrueName, QStringLiteral("\u5f20\u4e09"));
    QCOMPARE(school->ownerIDCard, QStringLiteral("card"));
    QCOMPARE(school->ownerMobile, QStringLiteral("mobile"));
    QCOMPARE(school->name, QStringLiteral("\u5b66\u6821"));
    QCOMPARE(school->photoUrl, QStringLiteral("https://s.example.com/s.png"));
    QCOMPARE(school->keywords, QStringLiteral("kw"));
    QCOMPARE(school->createTime, qint64(4000000000));
    QCOMPARE(school->hours, 12);

    // The batch read needs no snapshot row and skips missing ids.
    const auto schools = m_store->getSchoolInfos({3, 99, kSchool});
    // Three ids are asked for and two have rows; 99 leaves no null entry behind in the result.
    QCOMPARE(schools.size(), 2);
    // Collected into a set because the order of a batch result is not part of what is tested.
    QSet<quint64> ids;
    for (const auto& s : schools)
        ids.insert(s->schoolId);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(ids, (QSet<quint64>{3, kSchool}));
    QVERIFY(m_store->getSchoolInfos({}).isEmpty());
}

// The details have tag 5 in every row. With the check on, a missing snapshot row or snapshot tag 6
// refuses the course; with the check off, the snapshot has no influence.
void tst_DataStoreCourses::courseOutdated_data()
{
    QTest::addColumn<bool>("hasSnapshot");
    QTest::addColumn<quint64>("snapshotTag");
    QTest::addColumn<bool>("checkOutdated");
    QTest::addColumn<bool>("expectFound");
    QTest::newRow("no snapshot, checked") << false << quint64(0) << true << false;
    QTest::newRow("no snapshot, unchecked") << false << quint64(0) << false << true;
    QTest::newRow("snapshot newer, checked") << true << quint64(6) << true << false;
    QTest::newRow("snapshot newer, unchecked") << true << quint64(6) << false << true;
    QTest::newRow("equal, checked") << true << quint64(5) << true << true;
}

void tst_DataStoreCourses::courseOutdated()
{
    QFETCH(bool, hasSnapshot);
    QFETCH(quint64, snapshotTag);
    QFETCH(bool, checkOutdated);
    QFETCH(bool, expectFound);

    const DatabasePtr db = DataStore::getDatabase();
    QVERIFY(insertCourse(db, kCourse, 5));
    if (hasSnapshot)
        QVERIFY(insertSnapshotCourse(db, kCourse, snapshotTag));

    LogRecorder log;
    QCOMPARE(!m_store->getCourseInfo(kCourse, checkOutdated).isNull(), expectFound);
    // The warning has to accompany a refusal and be absent from a successful read, including an
    // unchecked one that finds no snapshot row.
    QCOMPARE(log.warned("courseinfo expired or not exist in database"), !expectFound);
    if (!expectFound) {
        // The refusal cached nothing: an unchecked read still goes to the file.
        QVERIFY(m_store->getCourseInfo(kCourse, false));
    }
}

// Follows one course through the cache: miss, unchecked read, checked read, then reads after its
// row has gone.
void tst_DataStoreCourses::successIsCachedMissIsNot()
{
    const DatabasePtr db = DataStore::getDatabase();
    // Done before any row exists. If this miss were remembered, the checked read further down
    // would still come back empty after both rows are in place.
    QVERIFY(!m_store->getCourseInfo(kCourse, true));
    QVERIFY(insertCourse(db, kCourse, 5));
    QVERIFY(insertSnapshotCourse(db, kCourse, 5));
    // An unchecked read caches nothing: checked reads answer from the cache.
    QVERIFY(m_store->getCourseInfo(kCourse, false));
    QVERIFY(!DataStoreTestAccess::courseInfoCache(*m_store).contains(kCourse));
    const QSharedPointer<CourseInfo> first = m_store->getCourseInfo(kCourse, true);
    QVERIFY(first);

    // Plain SQL goes around the store, so the cache is not told of the deletion. From here on a
    // course can come from nowhere but the cache.
    QVERIFY(run(db, QStringLiteral("delete from CourseInfo")));
    // Comparing the shared pointers compares addresses, which proves that the same object is
    // handed out again rather than an equal copy.
    QCOMPARE(m_store->getCourseInfo(kCourse, true), first);
    // An unchecked read does not fill the cache, but it does use an entry that is already there.
    QCOMPARE(m_store->getCourseInfo(kCourse, false), first);

    DataStoreTestAccess::dropCacheEntry(*m_store, DataStoreTestAccess::courseInfoCache(*m_store), kCourse,
                                        db);
    // With the entry gone the read reaches the emptied table. The unchecked form is used so that
    // the snapshot test cannot be the reason for the miss.
    QVERIFY(!m_store->getCourseInfo(kCourse, false));
}

// Rows written in a transaction must be readable inside it without getting into the caches, or a
// rollback would leave the store serving data that was never committed.
void tst_DataStoreCourses::readInsideTransactionLeavesCacheAlone()
{
    const DatabasePtr db = m_store->transactionBegin();
    QVERIFY(db);
    QVERIFY(insertRow(db, "SnapshotSchool", {{"SID", id(kSchool)}, {"TimeTag", id(1)}}, "insert or replace"));
    QVERIFY(insertSchool(db, kSchool, 1));
    QVERIFY(insertCourse(db, kCourse, 1, R"({"CourseImg":{"Path":"a/","Spic":"b"}})"));
    QVERIFY(insertSnapshotCourse(db, kCourse, 1));

    // The transaction sees its own rows...
    QVERIFY(m_store->getSchoolInfo(kSchool));
    // getSchoolInfo() and getCourseInfo() are given no database handle, yet they have to see the
    // uncommitted rows; the store finds the open transaction by itself.
    QVERIFY(m_store->getCourseInfo(kCourse, true));
    QCOMPARE(m_store->getCourseName(kCourse), QStringLiteral("snap %1").arg(kCourse));
    QVERIFY(m_store->getSnapshotCourse(kCourse, db));
    // The first tuple element says whether the course has a details row, the second is the
    // courseware text.
    QVERIFY(std::get<0>(m_store->getCourseware(kCourse)->value()));
    QVERIFY(m_store->transactionRollback(db));

    // ...and nobody is served them once they are rolled back.
    QVERIFY(!m_store->getSchoolInfo(kSchool));
    // Read unchecked, because the snapshot row was rolled back as well: a checked read would be
    // refused for that alone and would not reveal a details entry left in the cache.
    QVERIFY(!m_store->getCourseInfo(kCourse, false));
    QVERIFY(m_store->getCourseName(kCourse).isEmpty());
    QVERIFY(!m_store->getSnapshotCourse(kCourse, DataStore::getDatabase()));
    QVERIFY(!std::get<0>(m_store->getCourseware(kCourse)->value()));
}

void tst_DataStoreCourses::batchCoursesMatchSingleRead()
{
    const DatabasePtr db = DataStore::getDatabase();
    // No raw strings here: moc reads the "//" of an address in one as a comment.
    const QString courseware =
        QStringLiteral("{\"CourseImg\":{\"Path\":\"https://cdn.example.com/img/"
                       "\",\"Spic\":\"a.png\"},\"HeadImg\":{\"imgSrc\":\"https://cdn.example.com/"
                       "h.png\",\"imgTextColor\":\"#fff\"},\"Attr\":\"1f\"}");
    // Course kCourse has a picture in its courseware and course 2 has none, so between them they
    // cover both sources of the photo address.
    QVERIFY(insertCourse(db, kCourse, 5, courseware));
    QVERIFY(insertCourse(db, 2, 6));

    const QSharedPointer<CourseInfo> single = m_store->getCourseInfo(kCourse, false);
    QVERIFY(single);
    QCOMPARE(single->schoolId, kSchool);
    QCOMPARE(single->courseId, kCourse);
    QCOMPARE(single->timeTag, quint64(5));
    QCOMPARE(single->masterUid, 0x8000000000000077ull);
    QCOMPARE(single->status, 3);
    QCOMPARE(single->type, quint16(6));
    QCOMPARE(single->attribute, 0xfffffff0u);
    QCOMPARE(single->courseName, QStringLiteral("\u8bfe\u7a0b %1").arg(kCourse));
    QCOMPARE(single->brief, QStringLiteral("course brief"));
    QCOMPARE(single->courseware, courseware);
    QCOMPARE(single->photoUrl, QStringLiteral("https://cdn.example.com/img/a.png"));
    QCOMPARE(single->headImgSrc, QStringLiteral("https://cdn.example.com/h.png"));
    QCOMPARE(single->headImgTextColor, QStringLiteral("#fff"));
    // The courseware does contain "Attr":"1f", which parseCourseAttr() turns into 31, but a read
    // from the file leaves this field at 0.
    QCOMPARE(single->coursewareAttr, 0u); // set only from the service's record
    QCOMPARE(single->createTime, qint64(4000000002));
    QCOMPARE(single->expiryTime, qint64(4000000001));

    // 404 has no row and is left out of the result. The order is not tested, so the course is
    // searched for by id.
    const auto batch = m_store->getCourseInfos({kCourse, 404, 2});
    QCOMPARE(batch.size(), 2);
    const auto it = std::find_if(batch.cbegin(), batch.cend(),
                                 [](const QSharedPointer<CourseInfo>& c) { return c->courseId == kCourse; });
    // QVERIFY leaves the function on failure, so the end iterator is not dereferenced below.
    QVERIFY(it != batch.cend());
    // The unchecked single read cached nothing, so the batch had to build its own object; both
    // ways of reading have to fill the fields alike.
    QVERIFY(sameCourse(**it, *single));
    // Without a picture in the courseware the row's own address stays.
    const QSharedPointer<CourseInfo> other = m_store->getCourseInfo(2, false);
    QCOMPARE(other->photoUrl, QStringLiteral("https://s.example.com/p.png"));
    QVERIFY(other->headImgSrc.isEmpty());
    // Relative addresses are the service's own: kept as the courseware gives them.
    const QString relativeCourseware = QStringLiteral(
        "{\"CourseImg\":{\"Path\":\"/img/\",\"Spic\":\"a.png\"},\"HeadImg\":{\"imgSrc\":\"p.png\","
        "\"imgTextColor\":\"#fff\"}}");
    QVERIFY(insertCourse(db, 3, 7, relativeCourseware));
    const QSharedPointer<CourseInfo> relative = m_store->getCourseInfo(3, false);
    // "/img/" plus "a.png" gives "/img/a.png", and the leading slash is then dropped. No host is
    // added here; webUrl() does that later.
    QCOMPARE(relative->photoUrl, QStringLiteral("img/a.png"));
    QCOMPARE(relative->headImgSrc, QStringLiteral("p.png"));
    QCOMPARE(relative->headImgTextColor, QStringLiteral("#fff"));
    QVERIFY(m_store->getCourseInfos({}).isEmpty());
}

void tst_DataStoreCourses::courseNameAndSchoolId()
{
    const DatabasePtr db = DataStore::getDatabase();
    LogRecorder log;
    // Two passes, because a name cached as empty would still pass the first check; the warning in
    // the second pass shows that the row was asked for again.
    for (int i = 0; i < 2; ++i) {
        log.clear();
        QVERIFY(m_store->getCourseName(kCourse).isEmpty());
        QVERIFY(log.warned("no coursename found"));
    }
    // 0 is the answer for a course without a snapshot row.
    QCOMPARE(m_store->getSchoolId(kCourse), quint64(0));

    QVERIFY(insertSnapshotCourse(db, kCourse, 1));
    QCOMPARE(m_store->getCourseName(kCourse), QStringLiteral("snap %1").arg(kCourse));
    QCOMPARE(m_store->getSchoolId(kCourse), kSchool);
    // Changes name and school behind the store's back, so the two checks below show which value is
    // cached and which is read afresh.
    QVERIFY(run(db, QStringLiteral("update SnapshotCourse set CourseName='renamed', SID=4")));
    QCOMPARE(m_store->getCourseName(kCourse), QStringLiteral("snap %1").arg(kCourse));
    // Unlike the name, the school id follows the row: it was kSchool a moment ago and is now 4.
    QCOMPARE(m_store->getSchoolId(kCourse), quint64(4));
}

void tst_DataStoreCourses::coursewareIsKeptUntilDropped()
{
    const DatabasePtr db = DataStore::getDatabase();
    LogRecorder log;
    // The second pass has to log the same complaint, which shows that an absent course is looked
    // up again and not kept.
    for (int i = 0; i < 2; ++i) {
        log.clear();
        const auto absent = m_store->getCourseware(kCourse);
        // The result is already set when the call returns, so value() can be read at once.
        QVERIFY(absent->isSet());
        QCOMPARE(absent->value(), std::make_tuple(false, QString()));
        QVERIFY(log.text().contains("oops get courseware while no course info"));
    }

    QVERIFY(insertCourse(db, kCourse, 1, QStringLiteral(R"({"Attr":"1"})")));
    log.clear();
    QCOMPARE(m_store->getCourseware(kCourse)->value(),
             std::make_tuple(true, QStringLiteral(R"({"Attr":"1"})")));
    QVERIFY(log.text().contains("get courseware"));

    QVERIFY(run(db, QStringLiteral("update CourseInfo set Courseware='{}'")));
    log.clear();
    QCOMPARE(m_store->getCourseware(kCourse)->value(),
             std::make_tuple(true, QStringLiteral(R"({"Attr":"1"})")));
    // The read that went to the file logged "get courseware". Silence here, along with the old
    // text, means that the cache answered.
    QVERIFY(log.lines().isEmpty());

    DataStoreTestAccess::dropCacheEntry(*m_store, DataStoreTestAccess::coursewareCache(*m_store), kCourse,
                                        db);
    // Once the entry is dropped, the text written by the update above becomes visible.
    QCOMPARE(m_store->getCourseware(kCourse)->value(), std::make_tuple(true, QStringLiteral("{}")));
}

// Path and Spic are joined when both members are present and the result is not empty, otherwise
// the fallback is used. Either way one leading slash is removed.
void tst_DataStoreCourses::parseCourseImg_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("expected");
    QTest::newRow("path and spic") << QByteArray(R"({"CourseImg":{"Path":"/img/","Spic":"a.png"}})")
                                   << QStringLiteral("/p.png") << QStringLiteral("img/a.png");
    QTest::newRow("spic missing") << QByteArray(R"({"CourseImg":{"Path":"/img/"}})")
                                  << QStringLiteral("/p.png") << QStringLiteral("p.png");
    QTest::newRow("not json, no fallback") << QByteArray("garbage") << QString() << QString();
    // Just one slash goes: "//p.png" becomes "/p.png", not "p.png".
    QTest::newRow("not json") << QByteArray("garbage") << QStringLiteral("//p.png")
                              << QStringLiteral("/p.png");
    QTest::newRow("empty members") << QByteArray(R"({"CourseImg":{"Path":"","Spic":""}})")
                                   << QStringLiteral("x.png") << QStringLiteral("x.png");
    // Spic is present but is no string, so it counts as empty text: "h/" plus nothing gives "h/",
    // not "h/5".
    QTest::newRow("number member") << QByteArray(R"({"CourseImg":{"Path":"h/","Spic":5}})") << QString()
                                   << QStringLiteral("h/");
}

void tst_DataStoreCourses::parseCourseImg()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    QCOMPARE(DataStore::parseCourseImg(json, fallback), expected);
}

// Both members of HeadImg are required. A source without a colour counts as a failure, and then
// neither output is changed.
void tst_DataStoreCourses::parseHeadImg_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("src");
    QTest::addColumn<QString>("color");
    QTest::newRow("both") << QByteArray(R"({"HeadImg":{"imgSrc":"/h.png","imgTextColor":"#ffffff"}})") << true
                          << QStringLiteral("h.png") << QStringLiteral("#ffffff");
    QTest::newRow("colour missing") << QByteArray(R"({"HeadImg":{"imgSrc":"/h.png"}})") << false
                                    << QStringLiteral("untouched") << QStringLiteral("untouched");
    QTest::newRow("not json") << QByteArray("[1]") << false << QStringLiteral("untouched")
                              << QStringLiteral("untouched");
}

void tst_DataStoreCourses::parseHeadImg()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QString, src);
    QFETCH(QString, color);
    // Preset markers, so that an output overwritten on a failed parse is noticed, even if it was
    // overwritten with an empty string.
    QString outSrc = QStringLiteral("untouched");
    QString outColor = QStringLiteral("untouched");
    QCOMPARE(DataStore::parseHeadImg(json, outSrc, outColor), ok);
    QCOMPARE(outSrc, src);
    QCOMPARE(outColor, color);
}

// The attribute is hexadecimal text, so "1f" is 1 * 16 + 15 = 31. Anything unusable gives 0, which
// a caller cannot tell from a stored 0.
void tst_DataStoreCourses::parseCourseAttr_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("hex string") << QByteArray(R"({"Attr":"1f"})") << 31u;
    QTest::newRow("missing") << QByteArray(R"({"Other":"1f"})") << 0u;
    // A JSON number is not accepted, even though 31 would be a fitting value.
    QTest::newRow("number") << QByteArray(R"({"Attr":31})") << 0u;
    QTest::newRow("not hex") << QByteArray(R"({"Attr":"zz"})") << 0u;
    // The largest value that fits in 32 bits. The "too wide" row below is one more, 2^32, and has
    // to give 0.
    QTest::newRow("all bits") << QByteArray(R"({"Attr":"FFFFFFFF"})") << 0xffffffffu;
    QTest::newRow("too wide") << QByteArray(R"({"Attr":"100000000"})") << 0u;
    QTest::newRow("not json") << QByteArray("1f") << 0u;
}

void tst_DataStoreCourses::parseCourseAttr()
{
    QFETCH(QByteArray, json);
    QFETCH(quint32, expected);
    QCOMPARE(DataStore::parseCourseAttr(json), expected);
}

// Http and https addresses pass and relative ones are resolved against the base. The file, data
// and javascript schemes give an empty URL, because the addresses come from course data and must
// not reach local files or run script.
void tst_DataStoreCourses::webUrlResolvesTheServiceAddresses_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url");

    const QString base = QStringLiteral("https://web.example.com");
    QTest::newRow("absolute") << base << "http://cdn.example.com/a.png"
                              << "http://cdn.example.com/a.png";
    QTest::newRow("relative") << base << "img/a.png"
                              << "https://web.example.com/img/a.png";
    // The trailing slash of the base matters: by the usual URL rules "p.png" replaces whatever
    // follows the last slash, so it lands under /app/.
    QTest::newRow("relative, base with a path") << "https://web.example.com/app/"
                                                << "p.png"
                                                << "https://web.example.com/app/p.png";
    QTest::newRow("relative without a base") << QString() << "img/a.png" << QString();
    QTest::newRow("empty") << base << QString() << QString();
    QTest::newRow("file") << base << "file:///etc/passwd" << QString();
    QTest::newRow("data") << base << "data:image/png;base64,AA" << QString();
    QTest::newRow("script") << base << "javascript:alert(1)" << QString();
    // An address starting with two slashes names its own host and takes just the scheme from the
    // base, here https.
    QTest::newRow("scheme-relative to another host") << base << "//other.example.com/a.png"
                                                     << "https://other.example.com/a.png";
    QTest::newRow("base that is no web address") << "file:///srv/"
                                                 << "a.png" << QString();
}

void tst_DataStoreCourses::webUrlResolvesTheServiceAddresses()
{
    QFETCH(QString, base);
    QFETCH(QString, address);
    QFETCH(QString, url);

    // webUrl() is static and is given the address alone, so the base reaches it through this
    // engine, which has to stay alive during the call.
    CoreEngine core;
    core.setWebBaseUrl(base);
    // A refused address is an empty QUrl, whose text is empty and so equals the QString() in the
    // table.
    QCOMPARE(DataStore::webUrl(address).toString(), url);
}

// Supplies main(). The .moc file has to be included below because the Q_OBJECT class is declared
// in this source file and not in a header.
QTEST_MAIN(tst_DataStoreCourses)
#include "tst_datastore_courses.moc"
