/*
 * Checks the engine's plain records rule by rule: defaults, flag bits, ordering, equality, log
 * text and the copying of fields. Most checks are tables, with a data slot that supplies rows of
 * input and expected answer and a test slot that builds a record, asks it and compares. The
 * helpers at the top make records comparable by turning flags into a list of names and whole
 * records into tuples. filledSearchResult supplies the filled record that the equality tests
 * change one field at a time and the copy test passes around. No engine is started and the tests
 * share no state, so they can run in any order.
 */
#include "CourseCodes.h"
#include "CourseInfo.h"
#include "CourseUtilities.h"
#include "TestTranslator.h"

#include <QCoreApplication>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

using namespace OrvEngine;

using CourseEdit = void (*)(CourseInfo&);
using LessonEdit = void (*)(LessonInfo&);
// The edits are captureless lambdas converted to plain function pointers. Declaring the pointer
// types lets them sit in a test table, and the rows spell out the conversion because the streamed
// type must match the column type exactly.
Q_DECLARE_METATYPE(CourseEdit)
Q_DECLARE_METATYPE(LessonEdit)

namespace {

// Asks every flag getter and lists those that answer true, always in this order, so an expected
// list must be written in the same order. Comparing the whole list also proves that no other flag
// is raised: 0x05 has to give everyoneCanJoin and teacherCanAddLesson and nothing else.
QStringList courseFlagsSet(const CourseInfo& course)
{
    QStringList flags;
    if (course.everyoneCanJoin())
        flags << "everyoneCanJoin";
    if (course.disableAddFriendInGroup())
        flags << "disableAddFriendInGroup";
    if (course.teacherCanAddLesson())
        flags << "teacherCanAddLesson";
    if (course.disableCreateTempClass())
        flags << "disableCreateTempClass";
    if (course.displayJoinEntry())
        flags << "displayJoinEntry";
    if (course.everyoneCanLeave())
        flags << "everyoneCanLeave";
    if (course.studentCanChangeNickname())
        flags << "studentCanChangeNickname";
    return flags;
}

// Works like courseFlagsSet, but the names do not follow the bit order and one bit can raise
// several of them. 0x20, for example, gives both omoStationBroadcast and omoClass.
QStringList vodFlagsSet(const LessonVod& vod)
{
    QStringList flags;
    if (vod.liveEnabled())
        flags << "live";
    if (vod.recordEnabled())
        flags << "record";
    if (vod.recordCameraEnabled())
        flags << "recordCamera";
    if (vod.playbackEnabled())
        flags << "playback";
    if (vod.isZhuKeJieHuiFang())
        flags << "zhuKeJieHuiFang";
    if (vod.omoStationBoradcastEnabled())
        flags << "omoStationBroadcast";
    if (vod.isOMOClass())
        flags << "omoClass";
    if (vod.canPlayback())
        flags << "canPlayback";
    return flags;
}

// Sets the four fields that the lesson ordering tests play against each other. The rest keep their
// defaults.
LessonInfo lesson(quint64 id, int studyType, qint64 start, const QString& name)
{
    LessonInfo info;
    info.lessonId = id;
    info.studyType = studyType;
    info.startTime = start;
    info.className = name;
    return info;
}

// Each call creates a new object, so two calls with the same values give equal lessons at
// different addresses. The pointer comparison tests depend on that.
QSharedPointer<SnapshotLesson> snapshotLesson(quint64 id, qint64 start)
{
    auto snap = QSharedPointer<SnapshotLesson>::create();
    snap->lessonId = id;
    snap->startTime = start;
    return snap;
}

// Every field, so copies can be compared whole (the records' own equalities leave fields out).
auto allFields(const CourseInfo& c)
{
    // The pixmap is represented by its cache key because QPixmap has no equality of its own.
    // Copies share the key, while a pixmap built anew gets another one even if it looks the same.
    // A field added to the record must be added here too, or a copy that loses it goes unnoticed.
    return std::make_tuple(c.schoolId, c.courseId, c.timeTag, c.masterUid, c.status, c.type, c.attribute,
                           c.coursewareAttr, c.courseName, c.brief, c.courseware, c.photoUrl, c.headImgSrc,
                           c.headImgTextColor, c.pixmap.cacheKey(), c.createTime, c.expiryTime);
}

auto allFields(const LessonInfo& l)
{
    return std::make_tuple(l.lessonId, l.timeTag, l.className, l.teacherUid, l.teacherName, l.notice,
                           l.studentAutoSet, l.maxSetNum, l.extraFlag1, l.extraFlag2, l.extraFlag3,
                           l.studyType, l.type, l.status, l.prelectResult, l.redidOrdex, l.classAttribute,
                           l.startTime, l.prelectTimeLength, l.brief, l.presetPublicCourseware);
}

auto allFields(const SchoolInfo& s)
{
    return std::make_tuple(s.schoolId, s.timeTag, s.status, s.type, s.authentication, s.attribute,
                           s.ownerUserName, s.ownerTrueName, s.ownerIDCard, s.ownerMobile, s.name, s.photoUrl,
                           s.notice, s.brief, s.keywords, s.createTime, s.hours);
}

auto allFields(const SnapshotLesson& l)
{
    // The order is the same as that of the 13 values in copiesAndMovesKeepEveryField, which makes
    // the two easy to check against each other.
    return std::make_tuple(l.schoolId, l.courseId, l.lessonId, l.infoTimeTag, l.type, l.status,
                           l.prelectResult, l.startTime, l.vodTimeTag, l.identityTimeTag, l.identity,
                           l.released, l.identifyConfirmed);
}

// Neighbouring fields get different values, so that a copy which drops or swaps one shows up. The
// equality tests also start from these values: an edit proves something only if it really changes
// the field, so check the edits when changing a number here.
PublicCourseSearchResult filledSearchResult()
{
    PublicCourseSearchResult r;
    // Initialised by position, so the values must follow the order in which SchoolInfo declares
    // its members. Distinct numbers and texts make a shift visible.
    r.school = {11,       12,           13,         14,       15,       0x102,
                "owner",  "Owner Name", "id-card",  "mobile", "School", "http://s/p.png",
                "notice", "brief",      "keywords", 16,       17};
    CourseInfo& c = r.course;
    c.schoolId = 11;
    c.courseId = 21;
    c.timeTag = 22;
    c.masterUid = 23;
    // Must differ from the 0 that the equality test writes into it. The same goes for the type
    // below, which is edited from 3 to 6.
    c.status = 1;
    c.type = 3;
    // Binary 1010101, every second flag bit. The equality test replaces it with 0x7F.
    c.attribute = 0x55;
    c.coursewareAttr = 24;
    c.courseName = "Course";
    c.brief = "course brief";
    c.courseware = "{\"a\":1}";
    c.photoUrl = "http://c/p.png";
    c.headImgSrc = "http://c/h.png";
    c.headImgTextColor = "#ffffff";
    // A real pixmap, since null pixmaps all have the same cache key and could not show that the
    // picture was carried along.
    c.pixmap = QPixmap(2, 2);
    c.createTime = 25;
    c.expiryTime = 26;
    LessonInfo& l = r.lesson;
    l.lessonId = 31;
    l.timeTag = 32;
    l.className = "Lesson";
    l.teacherUid = 33;
    l.teacherName = "Teacher";
    l.notice = "lesson notice";
    l.studentAutoSet = true;
    l.maxSetNum = 34;
    l.extraFlag1 = true;
    l.extraFlag2 = false;
    l.extraFlag3 = true;
    // Has to stay different from 1, the value that the studyType edit writes to make two lessons
    // unequal.
    l.studyType = 2;
    l.type = 6;
    l.status = 2;
    l.prelectResult = 3;
    l.redidOrdex = 35;
    // Bit 62 together with the low six bits: a copy that passed through 32 bits would lose the
    // upper one.
    l.classAttribute = (quint64(1) << 62) | 0x3F;
    // Negative, so that a detour through an unsigned or narrower type could be noticed.
    l.startTime = -36;
    l.prelectTimeLength = 37;
    l.brief = "lesson brief";
    l.presetPublicCourseware = "preset";
    r.serialNumber = "SN-1";
    r.snIdentity = 2;
    r.userIdentity = 3;
    return r;
}

// The records are compared through allFields because their own equality ignores some fields. A
// failed check leaves only this helper: the test is marked as failed, but the caller carries on
// with its next statement.
void compareSearchResults(const PublicCourseSearchResult& actual, const PublicCourseSearchResult& expected)
{
    QVERIFY(allFields(actual.school) == allFields(expected.school));
    QVERIFY(allFields(actual.course) == allFields(expected.course));
    QVERIFY(allFields(actual.lesson) == allFields(expected.lesson));
    QCOMPARE(actual.serialNumber, expected.serialNumber);
    QCOMPARE(actual.snIdentity, expected.snIdentity);
    QCOMPARE(actual.userIdentity, expected.userIdentity);
}

} // namespace

class tst_Records : public QObject
{
    Q_OBJECT

private slots:
    // A slot ending in _data fills the table for the slot of the same name without the ending,
    // which QtTest then runs once per row. The two names have to be changed together.
    void freshRecordsHaveTheirDefaults();

    void schoolServiceTypeAndTrialVersion_data();
    void schoolServiceTypeAndTrialVersion();

    void courseAttributeFlags_data();
    void courseAttributeFlags();
    void courseKindDependsOnTypeAndSchool_data();
    void courseKindDependsOnTypeAndSchool();
    void courseOrderIsByNameThenId_data();
    void courseOrderIsByNameThenId();
    void courseEqualityIgnoresHiddenFields_data();
    void courseEqualityIgnoresHiddenFields();

    void lessonTimesAndProgress_data();
    void lessonTimesAndProgress();
    void cameraResolutions_data();
    void cameraResolutions();
    void meetingNoteNeedsBit62AndAnEndedLesson_data();
    void meetingNoteNeedsBit62AndAnEndedLesson();
    void lessonOrder_data();
    void lessonOrder();
    void lessonSortPutsOpenEndedFirst();
    void lessonEqualityIgnoresHiddenFields_data();
    void lessonEqualityIgnoresHiddenFields();
    void jointMasterTypes_data();
    void jointMasterTypes();

    void vodActivityFlags_data();
    void vodActivityFlags();
    void reportSettersKeepTheOtherText();
    void serialNumberFallsBackToDefault_data();
    void serialNumberFallsBackToDefault();
    void listenerOrderIsRoleThenUid_data();
    void listenerOrderIsRoleThenUid();

    void snapshotCoursesAreOnePerCourse();
    void snapshotLessonOrder_data();
    void snapshotLessonOrder();
    void snapshotLessonPointersCompareByValue();

    void snapshotLessonLogText_data();
    void snapshotLessonLogText();

    void copiesAndMovesKeepEveryField();
    void translationPassesPluralNumber();
};

void tst_Records::freshRecordsHaveTheirDefaults()
{
    // A const object without an initialiser compiles only if the type sets its own members, so
    // this line already guards the defaults.
    const LessonInfo info;
    QCOMPARE(info.studyType, 1);
    QCOMPARE(info.type, quint16(1));
    QCOMPARE(info.status, 1);
    QCOMPARE(info.prelectResult, quint8(0));
    QCOMPARE(info.classAttribute, quint64(0));
    QVERIFY(!info.studentAutoSet);
    QVERIFY(info.className.isEmpty());

    const LessonVod vod;
    // The validity flag starts as true, yet playback is not possible: canPlayback needs an
    // activity bit as well, and a fresh record has none.
    QVERIFY(vod.playbackValid());
    QVERIFY(!vod.canPlayback());

    // Both kinds of report start as not valid and become valid only when an address is set.
    QVERIFY(!LessonStudyReport().reportValid());
    QVERIFY(!LessonEvaluateInfo().evaluateValid());

    const CourseInfo course;
    QVERIFY(course.pixmap.isNull());
    QCOMPARE(course.status, 0);
    QCOMPARE(int(LessonListener().role), 0);
    QCOMPARE(SnapshotLesson().identity, 0);
}

void tst_Records::schoolServiceTypeAndTrialVersion_data()
{
    QTest::addColumn<quint32>("attribute");
    QTest::addColumn<int>("serviceType");
    QTest::addColumn<bool>("trialVersion");

    QTest::newRow("none") << quint32(0) << 0 << false;
    QTest::newRow("service 2") << quint32(0x02) << 2 << false;
    QTest::newRow("trial only") << quint32(0x100) << 0 << true;
    // 0x102 splits into the low byte 0x02, the service type, and bit 8, the trial flag. The two
    // are read independently.
    QTest::newRow("trial with service 2") << quint32(0x102) << 2 << true;
    // The largest service type, 255, fills the bits right below the trial flag and must not raise
    // it.
    QTest::newRow("full low byte") << quint32(0xFF) << 255 << false;
    // The low byte is again 0x02. The byte above it is 0x0E, binary 1110, whose lowest bit is the
    // trial flag and is clear here although all its other neighbours are set.
    QTest::newRow("high bits do not leak into the service type") << quint32(0xFFFF0E02) << 2 << false;
}

void tst_Records::schoolServiceTypeAndTrialVersion()
{
    QFETCH(quint32, attribute);
    QFETCH(int, serviceType);
    QFETCH(bool, trialVersion);

    SchoolInfo school;
    school.attribute = attribute;
    // Converted to int so that both sides have the type of the column and a failure prints a
    // number.
    QCOMPARE(int(school.serviceType()), serviceType);
    QCOMPARE(school.isTrialVersion(), trialVersion);
}

void tst_Records::courseAttributeFlags_data()
{
    QTest::addColumn<quint32>("attribute");
    QTest::addColumn<QStringList>("flags");

    QTest::newRow("none") << quint32(0) << QStringList();
    // One row for each bit proves that every getter reads its own bit and no other, because the
    // whole list of raised flags is compared.
    QTest::newRow("bit 0") << quint32(0x01) << QStringList{"everyoneCanJoin"};
    QTest::newRow("bit 1") << quint32(0x02) << QStringList{"disableAddFriendInGroup"};
    QTest::newRow("bit 2") << quint32(0x04) << QStringList{"teacherCanAddLesson"};
    QTest::newRow("bit 3") << quint32(0x08) << QStringList{"disableCreateTempClass"};
    QTest::newRow("bit 4") << quint32(0x10) << QStringList{"displayJoinEntry"};
    QTest::newRow("bit 5") << quint32(0x20) << QStringList{"everyoneCanLeave"};
    QTest::newRow("bit 6") << quint32(0x40) << QStringList{"studentCanChangeNickname"};
    // The first bit above the seven flags must raise none of them.
    QTest::newRow("bit 7 is no flag") << quint32(0x80) << QStringList();
    // 0x7F sets bits 0 to 6. The names stand in the order in which courseFlagsSet asks for them.
    QTest::newRow("all") << quint32(0x7F) << QStringList{"everyoneCanJoin",         "disableAddFriendInGroup",
                                                         "teacherCanAddLesson",     "disableCreateTempClass",
                                                         "displayJoinEntry",        "everyoneCanLeave",
                                                         "studentCanChangeNickname"};
}

void tst_Records::courseAttributeFlags()
{
    QFETCH(quint32, attribute);
    QFETCH(QStringList, flags);

    CourseInfo course;
    course.attribute = attribute;
    QCOMPARE(courseFlagsSet(course), flags);
}

void tst_Records::courseKindDependsOnTypeAndSchool_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<bool>("isPublic");
    QTest::addColumn<bool>("isTrial");

    QTest::newRow("public") << 3 << quint64(1) << true << false;
    // Type 3 normally makes a course public, but not in this one school.
    QTest::newRow("public in the excepted school") << 3 << quint64(2574554) << false << false;
    // The next higher id is public again, so the exception is an exact match and not a range.
    QTest::newRow("public in a neighbouring school") << 3 << quint64(2574555) << true << false;
    QTest::newRow("normal") << 1 << quint64(1) << false << false;
    QTest::newRow("trial") << 6 << quint64(1) << false << true;
    // The exception concerns public courses only: a trial course of the same school remains a
    // trial course.
    QTest::newRow("trial in the excepted school") << 6 << quint64(2574554) << false << true;
    QTest::newRow("other type") << 2 << quint64(1) << false << false;
}

void tst_Records::courseKindDependsOnTypeAndSchool()
{
    QFETCH(int, type);
    QFETCH(quint64, schoolId);
    QFETCH(bool, isPublic);
    QFETCH(bool, isTrial);

    CourseInfo course;
    course.type = quint16(type);
    course.schoolId = schoolId;
    course.courseId = 77;
    QCOMPARE(course.isPublic(), isPublic);
    QCOMPARE(course.isTrial(), isTrial);
    // The key puts the school first and the course second. The two ids have the same type, so a
    // swap would compile and only a check like this one notices it.
    QCOMPARE(course.key(), qMakePair(schoolId, quint64(77)));
}

void tst_Records::courseOrderIsByNameThenId_data()
{
    QTest::addColumn<QString>("nameA");
    QTest::addColumn<quint64>("idA");
    QTest::addColumn<QString>("nameB");
    QTest::addColumn<quint64>("idB");
    QTest::addColumn<bool>("aBeforeB");
    QTest::addColumn<bool>("bBeforeA");

    // The name and the id point in opposite directions, so only the name can have decided.
    QTest::newRow("name wins over id") << "b" << quint64(1) << "a" << quint64(2) << false << true;
    QTest::newRow("equal names by id") << "a" << quint64(5) << "a" << quint64(9) << true << false;
    // Read as signed, the largest id would be -1 and would come before 1.
    QTest::newRow("ids compare unsigned")
        << "a" << quint64(1) << "a" << std::numeric_limits<quint64>::max() << true << false;
    // Neither comes before the other, as std::sort and the ordered containers require of equal
    // elements.
    QTest::newRow("same name and id") << "a" << quint64(5) << "a" << quint64(5) << false << false;
}

void tst_Records::courseOrderIsByNameThenId()
{
    QFETCH(QString, nameA);
    QFETCH(quint64, idA);
    QFETCH(QString, nameB);
    QFETCH(quint64, idB);
    QFETCH(bool, aBeforeB);
    QFETCH(bool, bBeforeA);

    CourseInfo a;
    a.courseName = nameA;
    a.courseId = idA;
    CourseInfo b;
    b.courseName = nameB;
    b.courseId = idB;
    // Both directions are asked because one alone would not notice a comparison that answers true
    // either way.
    QCOMPARE(a < b, aBeforeB);
    QCOMPARE(b < a, bBeforeA);
}

void tst_Records::courseEqualityIgnoresHiddenFields_data()
{
    QTest::addColumn<CourseEdit>("edit");
    QTest::addColumn<bool>("equal");

    // In the rows marked true the edited field takes no part in equality: two courses that differ
    // only there count as equal. Code that must notice such a change cannot rely on == and has to
    // compare the field itself.
    QTest::newRow("timeTag") << CourseEdit([](CourseInfo& c) { c.timeTag += 1; }) << true;
    QTest::newRow("status") << CourseEdit([](CourseInfo& c) { c.status = 0; }) << true;
    QTest::newRow("type") << CourseEdit([](CourseInfo& c) { c.type = 6; }) << true;
    QTest::newRow("attribute") << CourseEdit([](CourseInfo& c) { c.attribute = 0x7F; }) << true;
    QTest::newRow("coursewareAttr") << CourseEdit([](CourseInfo& c) { c.coursewareAttr = 9; }) << true;
    QTest::newRow("courseware") << CourseEdit([](CourseInfo& c) { c.courseware = "{}"; }) << true;
    QTest::newRow("headImgSrc") << CourseEdit([](CourseInfo& c) { c.headImgSrc = "x"; }) << true;
    QTest::newRow("headImgTextColor") << CourseEdit([](CourseInfo& c) { c.headImgTextColor = "x"; }) << true;
    // A new pixmap of another size, so the picture really differs and is still ignored.
    QTest::newRow("pixmap") << CourseEdit([](CourseInfo& c) { c.pixmap = QPixmap(3, 3); }) << true;
    QTest::newRow("createTime") << CourseEdit([](CourseInfo& c) { c.createTime = 1; }) << true;

    // From here on each field takes part, and a change to it alone must make the courses unequal.
    QTest::newRow("schoolId") << CourseEdit([](CourseInfo& c) { c.schoolId += 1; }) << false;
    QTest::newRow("courseId") << CourseEdit([](CourseInfo& c) { c.courseId += 1; }) << false;
    QTest::newRow("courseName") << CourseEdit([](CourseInfo& c) { c.courseName = "other"; }) << false;
    QTest::newRow("masterUid") << CourseEdit([](CourseInfo& c) { c.masterUid += 1; }) << false;
    QTest::newRow("brief") << CourseEdit([](CourseInfo& c) { c.brief = "other"; }) << false;
    QTest::newRow("photoUrl") << CourseEdit([](CourseInfo& c) { c.photoUrl = "other"; }) << false;
    QTest::newRow("expiryTime") << CourseEdit([](CourseInfo& c) { c.expiryTime += 1; }) << false;
}

void tst_Records::courseEqualityIgnoresHiddenFields()
{
    QFETCH(CourseEdit, edit);
    QFETCH(bool, equal);

    // Starts from a filled record, so an edit such as clearing the status is a real change.
    const CourseInfo original = filledSearchResult().course;
    CourseInfo changed = original;
    edit(changed);
    QCOMPARE(changed == original, equal);
    // Equality is asked from both sides, and != has to be its exact opposite.
    QCOMPARE(original == changed, equal);
    QCOMPARE(changed != original, !equal);
}

void tst_Records::lessonTimesAndProgress_data()
{
    QTest::addColumn<int>("prelectResult");
    QTest::addColumn<bool>("ended");

    // The limit lies between 2 and 3: a lesson counts as ended from 3 upwards.
    QTest::newRow("not scheduled") << 0 << false;
    QTest::newRow("scheduled") << 1 << false;
    QTest::newRow("under way") << 2 << false;
    QTest::newRow("3") << 3 << true;
    QTest::newRow("4") << 4 << true;
    QTest::newRow("5") << 5 << true;
}

void tst_Records::lessonTimesAndProgress()
{
    QFETCH(int, prelectResult);
    QFETCH(bool, ended);

    LessonInfo info;
    info.prelectResult = quint8(prelectResult);
    info.startTime = -100;
    info.prelectTimeLength = 2700;
    QCOMPARE(info.isEnded(), ended);
    // The end is the start plus the length: -100 + 2700 = 2600. The negative start shows that the
    // sum is signed and nothing is cut off at zero. Neither the end nor the length depends on the
    // progress.
    QCOMPARE(info.endTime(), qint64(2600));
    QCOMPARE(info.getLessonLength(), qint64(2700));
}

void tst_Records::cameraResolutions_data()
{
    QTest::addColumn<quint64>("classAttribute");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<int>("secondary");
    QTest::addColumn<bool>("haveSecondary");

    // Without any bit the main camera has Level0, whereas the secondary one has None, meaning that
    // there is no such camera.
    QTest::newRow("nothing") << quint64(0) << int(Level0) << int(None) << false;
    QTest::newRow("bit 1") << quint64(0x2) << int(Level1) << int(None) << false;
    QTest::newRow("bit 2") << quint64(0x4) << int(Level2) << int(None) << false;
    // Bit 2 is the stronger one, so the answer is Level2 whether or not bit 1 is set as well.
    QTest::newRow("bits 1 and 2: bit 2 wins") << quint64(0x6) << int(Level2) << int(None) << false;
    // Bit 3 alone switches the secondary camera on at its lowest level. It leaves the main
    // resolution untouched.
    QTest::newRow("only bit 3") << quint64(0x8) << int(Level0) << int(Level0) << true;
    // Bits 4 and 5 each imply the secondary camera even when bit 3 is missing, so testing bit 3
    // alone would not tell whether there is one.
    QTest::newRow("bit 4 without bit 3") << quint64(0x10) << int(Level0) << int(Level1) << true;
    QTest::newRow("bit 5 without bit 3") << quint64(0x20) << int(Level0) << int(Level2) << true;
    // 0x38 sets bits 3, 4 and 5. The highest decides, as it does for the main camera.
    QTest::newRow("bits 3, 4, 5: bit 5 wins") << quint64(0x38) << int(Level0) << int(Level2) << true;
    QTest::newRow("bits 3 and 4") << quint64(0x18) << int(Level0) << int(Level1) << true;
    QTest::newRow("all six") << quint64(0x3E) << int(Level2) << int(Level2) << true;
}

void tst_Records::cameraResolutions()
{
    QFETCH(quint64, classAttribute);
    QFETCH(int, resolution);
    QFETCH(int, secondary);
    QFETCH(bool, haveSecondary);

    LessonInfo info;
    info.classAttribute = classAttribute;
    QCOMPARE(int(info.resolution()), resolution);
    QCOMPARE(int(info.secondaryResolution()), secondary);
    QCOMPARE(info.haveSecondaryCamera(), haveSecondary);
}

void tst_Records::meetingNoteNeedsBit62AndAnEndedLesson_data()
{
    QTest::addColumn<quint64>("classAttribute");
    QTest::addColumn<int>("prelectResult");
    QTest::addColumn<bool>("hasNote");
    QTest::addColumn<bool>("haveNote");

    // The 1 is widened before the shift, because shifting a 32-bit value by 62 is undefined.
    const quint64 bit62 = quint64(1) << 62;
    // The two getters with similar names part here: hasMeetingNote looks at the bit alone, while
    // haveMeetingNote also needs the lesson to have ended.
    QTest::newRow("bit 62, under way") << bit62 << 2 << true << false;
    QTest::newRow("bit 62, ended") << bit62 << 3 << true << true;
    QTest::newRow("bit 62, progress 5") << bit62 << 5 << true << true;
    QTest::newRow("no bit, ended") << quint64(0) << 3 << false << false;
    // What a 32-bit shift by 62 would test instead.
    QTest::newRow("bit 30, ended") << (quint64(1) << 30) << 3 << false << false;
    // The neighbouring top bit must not be taken for bit 62.
    QTest::newRow("bit 63, ended") << (quint64(1) << 63) << 3 << false << false;
}

void tst_Records::meetingNoteNeedsBit62AndAnEndedLesson()
{
    QFETCH(quint64, classAttribute);
    QFETCH(int, prelectResult);
    QFETCH(bool, hasNote);
    QFETCH(bool, haveNote);

    LessonInfo info;
    info.classAttribute = classAttribute;
    info.prelectResult = quint8(prelectResult);
    // Both getters are asked for the same record, so a mix-up of the two shows in the row where
    // the lesson is still under way.
    QCOMPARE(info.hasMeetingNote(), hasNote);
    QCOMPARE(info.haveMeetingNote(), haveNote);
}

void tst_Records::lessonOrder_data()
{
    QTest::addColumn<LessonInfo>("a");
    QTest::addColumn<LessonInfo>("b");
    QTest::addColumn<bool>("aBeforeB");
    QTest::addColumn<bool>("bBeforeA");

    // Study type 2 goes first whatever the times say: its start of 5000 lies well after the
    // other's 100.
    QTest::newRow("open-ended before an earlier ordinary lesson")
        << lesson(1, 2, 5000, "a") << lesson(2, 1, 100, "a") << true << false;
    // The first lesson has the larger id and the later name, so only its earlier start can put it
    // in front. The next rows are built the same way, each with the weaker keys pointing the other
    // way.
    QTest::newRow("same study type: earlier start first")
        << lesson(9, 1, 100, "z") << lesson(1, 1, 200, "a") << true << false;
    // Start times are signed: -5 has to come before 5 and not behind it as a huge unsigned number.
    QTest::newRow("negative start before positive")
        << lesson(9, 1, -5, "z") << lesson(1, 1, 5, "a") << true << false;
    QTest::newRow("same start: by name") << lesson(9, 1, 100, "a") << lesson(1, 1, 100, "b") << true << false;
    QTest::newRow("same start and name: by id")
        << lesson(1, 1, 100, "a") << lesson(2, 1, 100, "a") << true << false;
    // With all four keys equal neither lesson goes first, which keeps the order usable for
    // std::sort.
    QTest::newRow("identical keys") << lesson(1, 1, 100, "a") << lesson(1, 1, 100, "a") << false << false;
}

void tst_Records::lessonOrder()
{
    QFETCH(LessonInfo, a);
    QFETCH(LessonInfo, b);
    QFETCH(bool, aBeforeB);
    QFETCH(bool, bBeforeA);

    QCOMPARE(a < b, aBeforeB);
    QCOMPARE(b < a, bBeforeA);
}

void tst_Records::lessonSortPutsOpenEndedFirst()
{
    QVector<LessonInfo> lessons{lesson(5, 1, 300, "a"), lesson(4, 1, 100, "b"), lesson(3, 2, 900, "a"),
                                lesson(2, 1, 100, "a"), lesson(1, 1, 100, "a"), lesson(6, 2, 50, "z")};
    std::sort(lessons.begin(), lessons.end());

    QVector<quint64> ids;
    for (const LessonInfo& info : lessons) {
        ids << info.lessonId;
    }
    // The two of study type 2 lead, by start: 6 at 50, then 3 at 900. Of the three that start at
    // 100, name "a" precedes "b", and ids 1 and 2 settle the tie, giving 1, 2, 4. Lesson 5 at 300
    // comes last.
    QCOMPARE(ids, (QVector<quint64>{6, 3, 1, 2, 4, 5}));
}

void tst_Records::lessonEqualityIgnoresHiddenFields_data()
{
    QTest::addColumn<LessonEdit>("edit");
    QTest::addColumn<bool>("equal");

    // As for courses, a row marked true edits a field that equality passes over. Progress and
    // status are among them, so == does not notice that a lesson has begun or ended.
    QTest::newRow("timeTag") << LessonEdit([](LessonInfo& l) { l.timeTag += 1; }) << true;
    QTest::newRow("teacherName") << LessonEdit([](LessonInfo& l) { l.teacherName = "x"; }) << true;
    QTest::newRow("studentAutoSet") << LessonEdit([](LessonInfo& l) { l.studentAutoSet = !l.studentAutoSet; })
                                    << true;
    // The flags are flipped and not set, so each one changes whatever value the filled record
    // gives it. All three share a row because none of them is expected to count.
    QTest::newRow("extra flags") << LessonEdit([](LessonInfo& l) {
        l.extraFlag1 = !l.extraFlag1;
        l.extraFlag2 = !l.extraFlag2;
        l.extraFlag3 = !l.extraFlag3;
    }) << true;
    QTest::newRow("type") << LessonEdit([](LessonInfo& l) { l.type = 1; }) << true;
    QTest::newRow("status") << LessonEdit([](LessonInfo& l) { l.status = 1; }) << true;
    QTest::newRow("prelectResult") << LessonEdit([](LessonInfo& l) { l.prelectResult = 1; }) << true;
    QTest::newRow("redidOrdex") << LessonEdit([](LessonInfo& l) { l.redidOrdex += 1; }) << true;
    // Clears every attribute bit, including the meeting note's bit 62, and the lessons still count
    // as equal.
    QTest::newRow("classAttribute") << LessonEdit([](LessonInfo& l) { l.classAttribute = 0; }) << true;
    QTest::newRow("brief") << LessonEdit([](LessonInfo& l) { l.brief = "x"; }) << true;
    QTest::newRow("presetPublicCourseware")
        << LessonEdit([](LessonInfo& l) { l.presetPublicCourseware = "x"; }) << true;

    // These fields take part in equality, so changing one of them alone must make the lessons
    // differ.
    QTest::newRow("lessonId") << LessonEdit([](LessonInfo& l) { l.lessonId += 1; }) << false;
    QTest::newRow("className") << LessonEdit([](LessonInfo& l) { l.className = "x"; }) << false;
    QTest::newRow("teacherUid") << LessonEdit([](LessonInfo& l) { l.teacherUid += 1; }) << false;
    QTest::newRow("notice") << LessonEdit([](LessonInfo& l) { l.notice = "x"; }) << false;
    QTest::newRow("maxSetNum") << LessonEdit([](LessonInfo& l) { l.maxSetNum += 1; }) << false;
    QTest::newRow("studyType") << LessonEdit([](LessonInfo& l) { l.studyType = 1; }) << false;
    QTest::newRow("startTime") << LessonEdit([](LessonInfo& l) { l.startTime += 1; }) << false;
    QTest::newRow("prelectTimeLength")
        << LessonEdit([](LessonInfo& l) { l.prelectTimeLength += 1; }) << false;
}

void tst_Records::lessonEqualityIgnoresHiddenFields()
{
    QFETCH(LessonEdit, edit);
    QFETCH(bool, equal);

    // The edit is made on a copy of a filled lesson, so the single edited field is the only
    // difference between the two.
    const LessonInfo original = filledSearchResult().lesson;
    LessonInfo changed = original;
    edit(changed);
    QCOMPARE(changed == original, equal);
    QCOMPARE(original == changed, equal);
    QCOMPARE(changed != original, !equal);
}

void tst_Records::jointMasterTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("mayBeMaster");

    for (int type = 0; type <= 10; ++type) {
        // The expected set is written out here: 1, 3, 7 and 8. The loop runs past the largest of
        // them, so gaps such as 2 and 4 to 6 are covered along with the values just above.
        const bool master = type == 1 || type == 3 || type == 7 || type == 8;
        QTest::addRow("type %d", type) << type << master;
    }
    QTest::newRow("type 255") << 255 << false;
}

void tst_Records::jointMasterTypes()
{
    QFETCH(int, type);
    QFETCH(bool, mayBeMaster);
    QCOMPARE(Type::isJointMaster(quint16(type)), mayBeMaster);
}

void tst_Records::vodActivityFlags_data()
{
    QTest::addColumn<int>("activity");
    QTest::addColumn<bool>("playbackValid");
    QTest::addColumn<QStringList>("flags");

    QTest::newRow("none") << 0x00 << true << QStringList();
    // The single bit raises two answers: the flag itself and canPlayback, which combines the
    // activity with the validity.
    QTest::newRow("0x01 alone plays back") << 0x01 << true << QStringList{"playback", "canPlayback"};
    QTest::newRow("live") << 0x02 << true << QStringList{"live"};
    QTest::newRow("record") << 0x04 << true << QStringList{"record"};
    QTest::newRow("record camera") << 0x08 << true << QStringList{"recordCamera"};
    // This bit counts as playback too, even without 0x01, and in addition raises a flag of its
    // own.
    QTest::newRow("0x10 alone plays back")
        << 0x10 << true << QStringList{"playback", "zhuKeJieHuiFang", "canPlayback"};
    // Both names are answers drawn from the one bit 0x20, and playback is not among them.
    QTest::newRow("omo") << 0x20 << true << QStringList{"omoStationBroadcast", "omoClass"};
    QTest::newRow("high bits are no flag") << 0xC0 << true << QStringList();
    // 0x11 sets both playback bits. With the validity gone the two flags still answer true and
    // only canPlayback drops out, so that is the one to ask before playing.
    QTest::newRow("playback not valid") << 0x11 << false << QStringList{"playback", "zhuKeJieHuiFang"};
}

void tst_Records::vodActivityFlags()
{
    QFETCH(int, activity);
    QFETCH(bool, playbackValid);
    QFETCH(QStringList, flags);

    LessonVod vod;
    vod.activity = quint8(activity);
    // Written directly, since a fresh record is valid and the last row needs one that is not.
    vod.m_playbackValid = playbackValid;
    QCOMPARE(vod.playbackValid(), playbackValid);
    QCOMPARE(vodFlagsSet(vod), flags);
}

void tst_Records::reportSettersKeepTheOtherText()
{
    LessonStudyReport report;
    report.setReportUrl("http://r/1");
    QVERIFY(report.reportValid());
    // Whichever setter ran last decides the validity, and neither clears the other's text. After
    // an error the old address is still there, and after a new address the old error is. Callers
    // must therefore ask reportValid before they use either text.
    report.setErrorString("failed");
    QVERIFY(!report.reportValid());
    QCOMPARE(report.studyReportUrl(), QString("http://r/1"));
    QCOMPARE(report.errorString(), QString("failed"));
    report.setReportUrl("http://r/2");
    QVERIFY(report.reportValid());
    QCOMPARE(report.errorString(), QString("failed"));

    // The evaluation follows the same rules as the study report.
    LessonEvaluateInfo evaluation;
    evaluation.setEvaluateUrl("http://e/1");
    QVERIFY(evaluation.evaluateValid());
    evaluation.setErrorString("failed");
    QVERIFY(!evaluation.evaluateValid());
    QCOMPARE(evaluation.evaluateUrl(), QString("http://e/1"));
    QCOMPARE(evaluation.errorString(), QString("failed"));
    evaluation.setEvaluateUrl("http://e/2");
    QVERIFY(evaluation.evaluateValid());
    QCOMPARE(evaluation.errorString(), QString("failed"));
}

void tst_Records::serialNumberFallsBackToDefault_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("expected");

    QTest::newRow("present") << 1 << "none"
                             << "SN-student";
    // An empty number that is stored comes back as it is. What counts is whether the key is there,
    // not whether its text is empty.
    QTest::newRow("present, stored empty") << 3 << "none"
                                           << "";
    QTest::newRow("absent") << 2 << "none"
                            << "none";
    QTest::newRow("absent, empty default") << 2 << ""
                                           << "";
    // 255 is the largest value a quint8 key can take, so the cast in the test leaves it unchanged.
    QTest::newRow("absent, top key") << 255 << "dflt"
                                     << "dflt";
}

void tst_Records::serialNumberFallsBackToDefault()
{
    QFETCH(int, key);
    QFETCH(QString, defaultValue);
    QFETCH(QString, expected);

    LessonSNList list;
    // Keys 1 and 3 are filled, which leaves 2 as a gap between them for the rows that expect the
    // default.
    list.snList.insert(1, "SN-student");
    list.snList.insert(3, "");
    QCOMPARE(list.getSN(quint8(key), defaultValue), expected);
}

void tst_Records::listenerOrderIsRoleThenUid_data()
{
    QTest::addColumn<int>("roleA");
    QTest::addColumn<quint64>("uidA");
    QTest::addColumn<int>("roleB");
    QTest::addColumn<quint64>("uidB");
    QTest::addColumn<bool>("equal");
    QTest::addColumn<bool>("aBeforeB");

    // The role outranks the uid: the teacher has the smaller uid and still comes after the
    // student.
    QTest::newRow("role first") << int(Teacher) << quint64(1) << int(Student) << quint64(9) << false << false;
    // The uids are equal, so only the numeric values of the roles can decide, and the inspector's
    // is the larger one.
    QTest::newRow("role by number") << int(Inspector) << quint64(1) << int(Auditor2) << quint64(1) << false
                                    << false;
    QTest::newRow("same role: by uid")
        << int(Student) << quint64(1) << int(Student) << quint64(2) << false << true;
    QTest::newRow("same role and uid")
        << int(Student) << quint64(7) << int(Student) << quint64(7) << true << false;
}

void tst_Records::listenerOrderIsRoleThenUid()
{
    QFETCH(int, roleA);
    QFETCH(quint64, uidA);
    QFETCH(int, roleB);
    QFETCH(quint64, uidB);
    QFETCH(bool, equal);
    QFETCH(bool, aBeforeB);

    // released and identityTimeTag differ on purpose: they take no part.
    LessonListener a{uidA, LessonRole(roleA), true, 100};
    // The role column is an int, so it is converted back to the enumeration here.
    LessonListener b{uidB, LessonRole(roleB), false, 0};
    QCOMPARE(a == b, equal);
    QCOMPARE(a < b, aBeforeB);
    // Of two listeners that are not equal exactly one goes first, so the reverse answer follows
    // from the two columns and needs none of its own.
    QCOMPARE(b < a, !equal && !aBeforeB);
}

void tst_Records::snapshotCoursesAreOnePerCourse()
{
    SnapshotCourse first;
    first.courseId = 5;
    first.courseName = "first";
    first.status = 1;
    // The copy keeps courseId 5 while name, status, school and release flag are changed below. It
    // must still count as the same course.
    SnapshotCourse second = first;
    second.courseName = "second";
    second.status = 0;
    second.schoolId = 99;
    second.released = true;
    SnapshotCourse other;
    other.courseId = 4;

    QVERIFY(first == second);
    QVERIFY(!(first < second) && !(second < first));
    QVERIFY(!(first == other));
    QVERIFY(other < first);

    // The set sees second as a duplicate of first and drops it, so two of the three remain: 4,
    // then 5.
    std::set<SnapshotCourse> courses{first, second, other};
    QCOMPARE(courses.size(), size_t(2));
    QCOMPARE(courses.begin()->courseId, quint64(4));
    // std::set keeps the element it already has. To replace a course by a newer one with the same
    // id, the old one must be erased first.
    QCOMPARE(std::next(courses.begin())->courseName, QString("first"));
}

void tst_Records::snapshotLessonOrder_data()
{
    QTest::addColumn<qint64>("startA");
    QTest::addColumn<quint64>("idA");
    QTest::addColumn<qint64>("startB");
    QTest::addColumn<quint64>("idB");
    QTest::addColumn<bool>("aBeforeB");
    QTest::addColumn<bool>("bBeforeA");

    QTest::newRow("same start: by id")
        << qint64(100) << quint64(1) << qint64(100) << quint64(2) << true << false;
    // The first lesson has by far the larger id, so its earlier start must have decided.
    QTest::newRow("earlier start first whatever its id")
        << qint64(99) << quint64(1000) << qint64(100) << quint64(1) << true << false;
    // The start time is signed, so -1 lies before 0.
    QTest::newRow("negative start first")
        << qint64(-1) << quint64(9) << qint64(0) << quint64(1) << true << false;
    // Ids are unsigned: taken as signed, the maximum would be -1 and would come before 1.
    QTest::newRow("ids compare unsigned")
        << qint64(7) << quint64(1) << qint64(7) << std::numeric_limits<quint64>::max() << true << false;
    QTest::newRow("equal") << qint64(7) << quint64(3) << qint64(7) << quint64(3) << false << false;
}

void tst_Records::snapshotLessonOrder()
{
    QFETCH(qint64, startA);
    QFETCH(quint64, idA);
    QFETCH(qint64, startB);
    QFETCH(quint64, idB);
    QFETCH(bool, aBeforeB);
    QFETCH(bool, bBeforeA);

    const auto a = snapshotLesson(idA, startA);
    const auto b = snapshotLesson(idB, startB);
    // Fields outside the key take no part.
    a->identity = 3;
    // Together with the identity above this makes the two records differ even in the row that
    // expects them to be equal.
    b->prelectResult = 2;
    QCOMPARE(*a < *b, aBeforeB);
    QCOMPARE(*b < *a, bBeforeA);
    // Equality uses the same two keys as the order, so two lessons are equal exactly when neither
    // goes first.
    QCOMPARE(*a == *b, !aBeforeB && !bBeforeA);
    // The pointer operators answer the same for the records they point to.
    QCOMPARE(a < b, aBeforeB);
    // Ordering the pointers by address would give an answer that changes from run to run.
    QCOMPARE(b < a, bBeforeA);
    QCOMPARE(a == b, !aBeforeB && !bBeforeA);
}

void tst_Records::snapshotLessonPointersCompareByValue()
{
    const auto first = snapshotLesson(1, 100);
    const auto sameAsFirst = snapshotLesson(1, 100);
    const auto movedFirst = snapshotLesson(1, 200);
    // Makes sure that there really are two objects, or the equality below would prove nothing
    // about values.
    QVERIFY(first.data() != sameAsFirst.data());
    QVERIFY(first == sameAsFirst);
    QVERIFY(!(first == movedFirst));

    QVector<QSharedPointer<SnapshotLesson>> lessons{snapshotLesson(3, 300), snapshotLesson(2, 50), first};
    // indexOf uses the pointers' ==, so a separate lesson with the same id and start finds the
    // entry at index 2.
    QCOMPARE(lessons.indexOf(sameAsFirst), 2);
    // The id is the same, but the start moved from 100 to 200. A lesson whose start has changed is
    // therefore not found in a list that holds it with the old time.
    QVERIFY(!lessons.contains(movedFirst));
    // std::sort uses the pointers' <, so the starts 50, 100 and 300 give the ids 2, 1 and 3.
    std::sort(lessons.begin(), lessons.end());
    QCOMPARE(lessons.at(0)->lessonId, quint64(2));
    QCOMPARE(lessons.at(1)->lessonId, quint64(1));
    QCOMPARE(lessons.at(2)->lessonId, quint64(3));

    // A null pointer is ordered first instead of being dereferenced.
    const QSharedPointer<SnapshotLesson> null;
    QVERIFY(null < first);
    QVERIFY(!(first < null));
    // A null pointer equals another null pointer but no lesson, so a lookup with one cannot hit a
    // real entry.
    QVERIFY(!(null == first));
    QVERIFY(null == QSharedPointer<SnapshotLesson>());
}

void tst_Records::snapshotLessonLogText_data()
{
    QTest::addColumn<QSharedPointer<SnapshotLesson>>("lesson");
    QTest::addColumn<QString>("expected");

    auto example = QSharedPointer<SnapshotLesson>::create();
    example->lessonId = 7;
    example->identity = 3;
    example->prelectResult = 1;
    example->released = false;
    example->status = 1;
    example->type = 1;
    example->startTime = 900;
    // The text is compared to the letter: flags appear as 0 or 1, and identityTimeTag is the one
    // name followed by a colon. Fields left unset appear with their default of 0.
    QTest::newRow("example")
        << example
        << "lessonId 7 identity 3 prelectResult 1 released 0 status 1 type 1 startTime 900 "
           "vodTimeTag 0 identityTimeTag: 0 identifyConfirmed 0";

    // Values at the edge of their types. An id of 2^64 - 1 or a time tag of 2^63 would turn
    // negative if printed as signed, and the start of -3600 would become huge if printed as
    // unsigned.
    auto extremes = QSharedPointer<SnapshotLesson>::create();
    extremes->lessonId = std::numeric_limits<quint64>::max();
    extremes->identity = 255;
    extremes->prelectResult = 5;
    extremes->released = true;
    extremes->status = 255;
    extremes->type = 65535;
    extremes->startTime = -3600;
    extremes->vodTimeTag = quint64(1) << 63;
    extremes->identityTimeTag = 1234567890123ULL;
    extremes->identifyConfirmed = 42;
    extremes->schoolId = 111; // not in the text
    QTest::newRow("extremes") << extremes
                              << "lessonId 18446744073709551615 identity 255 prelectResult 5 released 1 "
                                 "status 255 type 65535 startTime -3600 vodTimeTag 9223372036854775808 "
                                 "identityTimeTag: 1234567890123 identifyConfirmed 42";

    // A null lesson gives a null string and is not dereferenced.
    QTest::newRow("null") << QSharedPointer<SnapshotLesson>() << QString();
}

void tst_Records::snapshotLessonLogText()
{
    QFETCH(QSharedPointer<SnapshotLesson>, lesson);
    QFETCH(QString, expected);

    const QString text = CourseUtilities::snapshotLessonToString(lesson);
    QCOMPARE(text, expected);
    // QCOMPARE treats a null and an empty QString as equal, so this second check is needed to tell
    // them apart.
    QCOMPARE(text.isNull(), expected.isNull());
}

void tst_Records::copiesAndMovesKeepEveryField()
{
    // Kept const as the yardstick, so every later object is compared with values that no copy or
    // move has touched.
    const PublicCourseSearchResult original = filledSearchResult();

    PublicCourseSearchResult copied(original);
    compareSearchResults(copied, original);
    PublicCourseSearchResult assigned;
    assigned = original;
    compareSearchResults(assigned, original);
    // Moving from copied is possible only after it has been compared, as its contents are
    // unspecified afterwards. The same holds for assigned below.
    PublicCourseSearchResult moved(std::move(copied));
    compareSearchResults(moved, original);
    PublicCourseSearchResult moveAssigned;
    moveAssigned = std::move(assigned);
    compareSearchResults(moveAssigned, original);
    // Two null pixmaps would also have equal cache keys, so this makes sure that a real picture
    // was carried along.
    QVERIFY(!moveAssigned.course.pixmap.isNull());

    SnapshotLesson snap;
    // Thirteen values by position, in the order that allFields lists them: the eighth, -8, is the
    // start time, and true is the release flag.
    snap = {1, 2, 3, 4, 5, 6, 7, -8, 9, 10, 11, true, 12};
    const SnapshotLesson snapCopy = snap;
    QVERIFY(allFields(snapCopy) == allFields(snap));
    const SnapshotLesson snapMoved = std::move(snap);
    // Compared with the earlier copy, since snap itself has just been moved from.
    QVERIFY(allFields(snapMoved) == allFields(snapCopy));

    LessonSNList list;
    list.snList.insert(2, "SN");
    const LessonSNList listCopy = list;
    QCOMPARE(listCopy.snList, list.snList);

    const TeacherChangedInfo change{1, 2, 3, 4, "new", 5, "old"};
    const TeacherChangedInfo changeCopy = change;
    // std::tie compares through references, so no field is copied once more for the comparison.
    QVERIFY(std::tie(changeCopy.schoolId, changeCopy.courseId, changeCopy.lessonId, changeCopy.newTeacherUid,
                     changeCopy.newTeacherName, changeCopy.oldTeacherUid, changeCopy.oldTeacherName) ==
            std::tie(change.schoolId, change.courseId, change.lessonId, change.newTeacherUid,
                     change.newTeacherName, change.oldTeacherUid, change.oldTeacherName));
}

void tst_Records::translationPassesPluralNumber()
{
    // Without a catalogue the id itself comes back.
    QCOMPARE(trId("ID_CourseInfo_XM"), QString("ID_CourseInfo_XM"));

    // Declared outside the block so that the strings outlive the translator and can be compared
    // after it is gone.
    QString single, plural, zero;
    {
        // The catalogue applies only while this object lives. The block ends its life, which the
        // last check of the test relies on.
        TestTranslator translator;
        single = trId("ID_CourseInfo_LessThan");
        plural = trIdN("ID_CourseInfo_LessThan", 5);
        // Zero is a count like any other and must be put in place of %n, not be taken for "no
        // number given".
        zero = trIdN("ID_CourseInfo_LessThan", 0);
    }

    // trId asks for no plural form, so %n stays as the catalogue wrote it.
    QCOMPARE(single, QString("ID_CourseInfo_LessThan:%n"));
    QCOMPARE(plural, QString("ID_CourseInfo_LessThan:5"));
    QCOMPARE(zero, QString("ID_CourseInfo_LessThan:0"));
    // Gone with the translator.
    QCOMPARE(trIdN("ID_CourseInfo_LessThan", 5), QString("ID_CourseInfo_LessThan"));
}

// Creates the GUI application object before the tests run, which the QPixmap members need. The
// include after it brings in the code that moc generates for a Q_OBJECT class defined in a source
// file.
QTEST_MAIN(tst_Records)
#include "tst_records.moc"
