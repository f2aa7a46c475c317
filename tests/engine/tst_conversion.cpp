/*
 * Checks how the engine turns service structures into its own records, and how it decides that a
 * lesson's teacher or a course's master has changed. The conversion tests call static functions of
 * CourseEngineImpl with values at the edges of their types and compare the result field by field.
 * The change tests compare a received structure with stored rows: openEngine() makes an engine
 * over a fresh folder, exec() inserts the rows by SQL, and CourseEngineTestAccess calls the
 * comparison directly. Everything runs on the test's own thread, so nothing has to be waited for.
 */
#include <CourseEngineImpl.h>

#include "CourseEngineTestAccess.h"
#include "StoreTestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <limits>
#include <string>

using namespace OrvEngine;

// Reaches the engine's comparisons, which only its handlers call.
class tst_Conversion : public QObject
{
    Q_OBJECT

private slots:
    void schoolFields();
    void unsignedTimesStayPositive_data();
    void unsignedTimesStayPositive();
    void courseFromCourseware_data();
    void courseFromCourseware();
    void lessonFields();
    void lessonNameLosesVariationSelectors_data();
    void lessonNameLosesVariationSelectors();
    void maxSetNumCountsFromOne_data();
    void maxSetNumCountsFromOne();
    void lessonVodFields();
    void snapshotLessonFields_data();
    void snapshotLessonFields();
    void lessonDayIsLocal_data();
    void lessonDayIsLocal();

    void trialLesson_data();
    void trialLesson();
    void teacherChange();
    void courseMasterChanges();

private:
    // An engine over a fresh store, on this thread.
    bool openEngine();
    bool exec(const QString& sql);

    // Declared before the engine so that it is destroyed after it: members go in reverse order,
    // and the store's folder must outlast the engine using it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CourseEngineImpl> m_engine;
};

namespace {

// toStdString() encodes as UTF-8, the form in which the service structures hold their text.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Every field, so that a comparison names the one that differs.
QString fieldsOf(const SnapshotLesson& lesson)
{
    // Each arg() fills the lowest marker still left, so the calls below must stay in the order of
    // the numbers. A new field needs its marker and its call at the same position.
    return QStringLiteral("ids %1/%2/%3 details %4 %5 %6 %7 %8 vod %9 role %10 %11 %12 confirmed %13")
        .arg(lesson.schoolId)
        .arg(lesson.courseId)
        .arg(lesson.lessonId)
        .arg(lesson.infoTimeTag)
        .arg(lesson.type)
        .arg(lesson.status)
        .arg(lesson.prelectResult)
        .arg(lesson.startTime)
        .arg(lesson.vodTimeTag)
        .arg(lesson.identityTimeTag)
        .arg(lesson.identity)
        .arg(lesson.released ? QLatin1String("true") : QLatin1String("false"))
        .arg(lesson.identifyConfirmed);
}

} // namespace

// Uses values that a signed or narrower step in the conversion would alter: the largest 64-bit id,
// a tag and an attribute with the top bit set, and the full ranges of status and type.
void tst_Conversion::schoolFields()
{
    MessageProcessor::SchoolInfo_s in;
    in.SID = std::numeric_limits<quint64>::max();
    in.OwnerUID = 77;
    in.TimeTag = 0x8000000000000001ull;
    in.Status = 255;
    in.Type = 65535;
    in.Authentication = 200;
    in.Attribute = 0x80000101u;
    in.OwnerUserName = utf8(QStringLiteral("ow\u00e9"));
    in.OwnerTrueName = utf8(QStringLiteral("\u5f20\u4e09"));
    in.OwnerIDCard = "id";
    in.OwnerMobile = "mob";
    // Mixes Chinese characters with one beyond 16 bits, which takes two QChars, so decoding as
    // anything but UTF-8 shows up.
    in.Name = utf8(QStringLiteral("\u5b66\u6821 \U0001F600"));
    in.PhotoURL = "https://img.example.com/s.png";
    in.Notice = "notice";
    in.Brief = "brief";
    in.Keywords = "kw";
    in.Hours = 250;

    const SchoolInfo out = CourseEngineImpl::toSchoolInfo(in);
    QCOMPARE(out.schoolId, in.SID);
    QCOMPARE(out.timeTag, in.TimeTag);
    QCOMPARE(out.status, 255);
    QCOMPARE(out.type, 65535);
    QCOMPARE(out.authentication, 200);
    QCOMPARE(out.attribute, 0x80000101u);
    QCOMPARE(out.ownerUserName, QStringLiteral("ow\u00e9"));
    QCOMPARE(out.ownerTrueName, QStringLiteral("\u5f20\u4e09"));
    QCOMPARE(out.ownerIDCard, QStringLiteral("id"));
    QCOMPARE(out.ownerMobile, QStringLiteral("mob"));
    QCOMPARE(out.name, QStringLiteral("\u5b66\u6821 \U0001F600"));
    QCOMPARE(out.photoUrl, QStringLiteral("https://img.example.com/s.png"));
    QCOMPARE(out.notice, QStringLiteral("notice"));
    QCOMPARE(out.brief, QStringLiteral("brief"));
    QCOMPARE(out.keywords, QStringLiteral("kw"));
    QCOMPARE(out.hours, 250);

    // Kept as the service gives them; they are checked where they are fetched.
    for (const char* address : {"img/s.png", "file:///etc/passwd"}) {
        in.PhotoURL = address;
        QCOMPARE(CourseEngineImpl::toSchoolInfo(in).photoUrl, QString::fromLatin1(address));
    }
}

// The interesting rows are those above 2147483647. Passed through a signed 32-bit integer,
// 2147483648 would become -2147483648 and 4294967295 would become -1.
void tst_Conversion::unsignedTimesStayPositive_data()
{
    QTest::addColumn<quint32>("seconds");
    QTest::newRow("zero") << 0u;
    QTest::newRow("2^31-1") << 2147483647u;
    QTest::newRow("2^31") << 2147483648u;
    QTest::newRow("max") << 4294967295u;
}

// Feeds one value into the time fields of a school, a course and a lesson, because each has a
// conversion of its own that could lose the sign.
void tst_Conversion::unsignedTimesStayPositive()
{
    QFETCH(quint32, seconds);
    // Widened straight from the unsigned value, so 4294967295 stays 4294967295.
    const qint64 expected = qint64(seconds);

    MessageProcessor::SchoolInfo_s school;
    school.CreateTime = seconds;
    QCOMPARE(CourseEngineImpl::toSchoolInfo(school).createTime, expected);

    MessageProcessor::CourseInfo_s course;
    course.CreateTime = seconds;
    course.ExpiryTime = seconds;
    const CourseInfo courseOut = CourseEngineImpl::toCourseInfo(course);
    QCOMPARE(courseOut.createTime, expected);
    QCOMPARE(courseOut.expiryTime, expected);

    ServerProxy::RedidOrfo lesson;
    lesson.setStartTime(seconds);
    lesson.setPrelectTimeLength(seconds);
    const LessonInfo lessonOut = CourseEngineImpl::toLessonInfo(lesson);
    QCOMPARE(lessonOut.startTime, expected);
    QCOMPARE(lessonOut.prelectTimeLength, expected);
}

// Courseware is JSON text that can replace the course's photo and add an attribute and a head
// image. Each part is taken only when it is complete and of the right type; otherwise the field
// keeps its fallback or default.
void tst_Conversion::courseFromCourseware_data()
{
    QTest::addColumn<QByteArray>("courseware");
    QTest::addColumn<QString>("photoUrl");
    QTest::addColumn<quint32>("attr");
    QTest::addColumn<QString>("expectedPhoto");
    QTest::addColumn<QString>("headSrc");
    QTest::addColumn<QString>("headColor");

    // The photo address the course itself carries. It comes out again unless the courseware
    // supplies a whole image address.
    const QString fallback = QStringLiteral("http://p.example.com/p.png");
    QTest::newRow("no courseware") << QByteArray() << fallback << 0u << fallback << QString() << QString();
    // Text that does not parse is treated like no courseware at all: the conversion still
    // succeeds.
    QTest::newRow("not json") << QByteArray("{oops") << fallback << 0u << fallback << QString() << QString();
    // The image address is Path followed by Spic, and Attr is read as hex digits: "1f" gives 31.
    QTest::newRow("image and attribute")
        << QByteArray(R"({"CourseImg":{"Path":"https://c.example.com/img/","Spic":"a.png"},"Attr":"1f"})")
        << fallback << 31u << QStringLiteral("https://c.example.com/img/a.png") << QString() << QString();
    // Path alone names a folder and not a picture, so it does not displace the photo.
    QTest::newRow("image without Spic keeps the photo")
        << QByteArray(R"({"CourseImg":{"Path":"https://c.example.com/"}})") << fallback << 0u << fallback
        << QString() << QString();
    // Attr counts only as a JSON string. The number 31 is ignored and leaves 0, the same result as
    // the non-hex "zz" in the next row.
    QTest::newRow("attribute as number")
        << QByteArray(R"({"Attr":31})") << fallback << 0u << fallback << QString() << QString();
    QTest::newRow("attribute not hex")
        << QByteArray(R"({"Attr":"zz"})") << fallback << 0u << fallback << QString() << QString();
    // All 32 bits set. Parsing into a signed integer would overflow here, so the text has to be
    // read as unsigned.
    QTest::newRow("full attribute") << QByteArray(R"({"Attr":"ffffffff"})") << fallback << 0xffffffffu
                                    << fallback << QString() << QString();
    QTest::newRow("head image")
        << QByteArray(R"({"HeadImg":{"imgSrc":"https://h.example.com/h.png","imgTextColor":"#ffffff"}})")
        << fallback << 0u << fallback << QStringLiteral("https://h.example.com/h.png")
        << QStringLiteral("#ffffff");
    // Address and text colour are taken together or not at all: without the colour the address is
    // dropped as well.
    QTest::newRow("head image without colour")
        << QByteArray(R"({"HeadImg":{"imgSrc":"https://h.example.com/h.png"}})") << fallback << 0u << fallback
        << QString() << QString();
    // Relative addresses are the service's own: kept, without their leading "/".
    QTest::newRow("relative image")
        << QByteArray(
               R"({"CourseImg":{"Path":"/img/","Spic":"a.png"},"HeadImg":{"imgSrc":"/h.png","imgTextColor":"#000"}})")
        << fallback << 0u << QStringLiteral("img/a.png") << QStringLiteral("h.png") << QStringLiteral("#000");
}

// Only the courseware, the photo and the expectations vary between rows. The other fields are the
// same each time and must come through whatever state the courseware is in.
void tst_Conversion::courseFromCourseware()
{
    QFETCH(QByteArray, courseware);
    QFETCH(QString, photoUrl);
    QFETCH(quint32, attr);
    QFETCH(QString, expectedPhoto);
    QFETCH(QString, headSrc);
    QFETCH(QString, headColor);

    MessageProcessor::CourseInfo_s in;
    in.SID = 1;
    in.CourseID = 0xF000000000000002ull;
    in.TimeTag = 3;
    in.MasterUID = 0x8000000000000004ull;
    in.Status = 200;
    in.Type = 65535;
    // Independent of the attribute inside the courseware: this one stays 0xfffffffe even in the
    // rows where coursewareAttr is 0 or 31.
    in.Attribute = 0xfffffffeu;
    in.CourseName = utf8(QStringLiteral("\u8bfe\u7a0b\U0001F4DA"));
    in.Brief = utf8(QStringLiteral("\u7b80\u4ecb"));
    in.PhotoURL = utf8(photoUrl);
    in.Courseware = courseware.toStdString();

    const CourseInfo out = CourseEngineImpl::toCourseInfo(in);
    QCOMPARE(out.schoolId, in.SID);
    QCOMPARE(out.courseId, in.CourseID);
    QCOMPARE(out.timeTag, in.TimeTag);
    QCOMPARE(out.masterUid, in.MasterUID);
    QCOMPARE(out.status, 200);
    QCOMPARE(out.type, quint16(65535));
    QCOMPARE(out.attribute, 0xfffffffeu);
    QCOMPARE(out.courseName, QStringLiteral("\u8bfe\u7a0b\U0001F4DA"));
    QCOMPARE(out.brief, QStringLiteral("\u7b80\u4ecb"));
    // The raw text is kept as received, including text that could not be parsed.
    QCOMPARE(out.courseware, QString::fromUtf8(courseware));
    QCOMPARE(out.coursewareAttr, attr);
    QCOMPARE(out.photoUrl, expectedPhoto);
    QCOMPARE(out.headImgSrc, headSrc);
    QCOMPARE(out.headImgTextColor, headColor);
    // The conversion only passes the address on; it does not load a picture.
    QVERIFY(out.pixmap.isNull());
}

// Ids, tags and the class attribute have their highest bit set, and the numeric fields hold large
// values, so a signed or shortened copy would differ.
void tst_Conversion::lessonFields()
{
    ServerProxy::RedidOrfo in;
    in.setCID(0x8000000000000009ull);
    in.setTimeTag(0xFFFFFFFFFFFFFFFFull);
    in.setTeacherUID(0x8000000000000001ull);
    in.setTeacherName(utf8(QStringLiteral("\u674e\u8001\u5e08")));
    in.setNotice(utf8(QStringLiteral("\u901a\u77e5")));
    in.setStudyType(2);
    in.setTypeValue(65535);
    in.setStatus(255);
    in.setPrelectResult(3);
    in.setRedidOrdex(4294967295u);
    // Combines a named bit with bit 63, which has to survive even though nothing here gives it a
    // name.
    in.setClassAttribute(
        ServerProxy::ClassAttribute(ServerProxy::ClassAttribute::JointClassBit | (1ull << 63)));
    in.setBrief("b");
    // The first number of a setting says whom it is for, and 2 is the student. The second decides
    // studentAutoSet and the third feeds maxSetNum. If the first entry were used by mistake,
    // maxSetNum would be 51 instead of 8.
    in.setClassUserSetting_vec({{1, 2, 50}, {2, 2, 7}});

    const LessonInfo out = CourseEngineImpl::toLessonInfo(in);
    // A lesson as constructed, used to show which fields the conversion leaves alone.
    const LessonInfo defaults;
    QCOMPARE(out.lessonId, in.getCID());
    QCOMPARE(out.timeTag, in.getTimeTag());
    QCOMPARE(out.teacherUid, in.getTeacherUID());
    QCOMPARE(out.teacherName, QStringLiteral("\u674e\u8001\u5e08"));
    QCOMPARE(out.notice, QStringLiteral("\u901a\u77e5"));
    QCOMPARE(out.studyType, 2);
    QCOMPARE(out.type, quint16(65535));
    QCOMPARE(out.status, 255);
    QCOMPARE(out.prelectResult, quint8(3));
    QCOMPARE(out.redidOrdex, 4294967295u);
    QCOMPARE(out.classAttribute, ServerProxy::ClassAttribute::JointClassBit | (1ull << 63));
    QCOMPARE(out.brief, QStringLiteral("b"));
    // Only the student setting (2) counts.
    QVERIFY(out.studentAutoSet);
    QCOMPARE(out.maxSetNum, 8u);
    QCOMPARE(out.presetPublicCourseware, defaults.presetPublicCourseware);
    QCOMPARE(out.extraFlag1, defaults.extraFlag1);

    // The same student setting with 1 as its second number, which switches studentAutoSet off.
    in.setClassUserSetting_vec({{2, 1, 7}});
    QVERIFY(!CourseEngineImpl::toLessonInfo(in).studentAutoSet);
}

// Only U+FE0F is removed, wherever it stands, and the characters around it close up.
void tst_Conversion::lessonNameLosesVariationSelectors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("Math \u6570\u5b66") << QStringLiteral("Math \u6570\u5b66");
    // A name made of nothing but selectors becomes empty. QString compares null and empty as
    // equal, so QString() serves as the expectation for either.
    QTest::newRow("only selectors") << QStringLiteral("\uFE0F\uFE0F") << QString();
    QTest::newRow("between letters") << QStringLiteral("a\uFE0Fb\u2764\uFE0Fc")
                                     << QStringLiteral("ab\u2764c");
    // U+FE0E is a variation selector as well but is not removed, so the filter must match one code
    // point and not the whole range.
    QTest::newRow("other selector kept") << QStringLiteral("x\uFE0Ey") << QStringLiteral("x\uFE0Ey");
    // The emoji is stored as two QChars, and both must remain when the selector after them goes.
    QTest::newRow("astral kept") << QStringLiteral("\U0001F600\uFE0F") << QStringLiteral("\U0001F600");
}

void tst_Conversion::lessonNameLosesVariationSelectors()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    ServerProxy::RedidOrfo in;
    in.setClassName(utf8(name));
    QCOMPARE(CourseEngineImpl::toLessonInfo(in).className, expected);
}

// The result is the setting's count plus one in unsigned 32-bit arithmetic: 0 gives 1, 5 gives 6,
// and 4294967295 wraps round to 0. A lesson without a setting gives 1, the same as a count of
// zero.
void tst_Conversion::maxSetNumCountsFromOne_data()
{
    QTest::addColumn<bool>("hasSetting");
    QTest::addColumn<quint32>("count");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("no setting") << false << 0u << 1u;
    QTest::newRow("zero") << true << 0u << 1u;
    QTest::newRow("five") << true << 5u << 6u;
    QTest::newRow("wraps") << true << 4294967295u << 0u;
}

void tst_Conversion::maxSetNumCountsFromOne()
{
    QFETCH(bool, hasSetting);
    QFETCH(quint32, count);
    QFETCH(quint32, expected);
    ServerProxy::RedidOrfo in;
    // Without this the lesson has no settings, which is the first row. The leading 2 marks the
    // student setting, the one the conversion reads.
    if (hasSetting)
        in.setClassUserSetting_vec({{2, 0, count}});
    QCOMPARE(CourseEngineImpl::toLessonInfo(in).maxSetNum, expected);
}

// Checks the tag with its top bit set, the full byte of the activity and text beyond ASCII in both
// addresses.
void tst_Conversion::lessonVodFields()
{
    MessageProcessor::VOD_Info_s in;
    in.SID = 1;
    in.ClassID = 2;
    in.TimeTag = 0x8000000000000003ull;
    in.Activity = 0xff;
    in.Upload = utf8(QStringLiteral("up\u00fc"));
    in.Download = utf8(QStringLiteral("\u4e0b\u8f7d"));
    const LessonVod out = CourseEngineImpl::toLessonVod(in);
    QCOMPARE(out.timeTag, in.TimeTag);
    QCOMPARE(out.activity, quint8(0xff));
    QCOMPARE(out.upload, QStringLiteral("up\u00fc"));
    QCOMPARE(out.download, QStringLiteral("\u4e0b\u8f7d"));
    // The service structure is not the source of this flag, so it must still have the value of a
    // newly made record.
    QCOMPARE(out.m_playbackValid, LessonVod().m_playbackValid);
}

// The expected text is in the format of fieldsOf(). The input numbers all differ, so each number
// in the result shows which source its field was taken from.
void tst_Conversion::snapshotLessonFields_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("expected");
    // Arguments: ids 1/2/3, recording tag 60. Details: id 30, tag 40, type 41, status 42,
    // progress 43, start 44; role: tag 50, identity 51, released 2. Record: id 31, tag 70, type
    // 71, status 72, progress 73, start 74. Stored row: 7/8/9, 10 ... 18, released.
    QTest::newRow("details and role")
        << QStringLiteral("role") << false
        << QStringLiteral("ids 1/2/3 details 40 41 42 43 44 vod 60 role 50 51 true confirmed 1");
    // With no stored row, school and course come from the arguments and the lesson id from the
    // details, 30. Recording and role fields stay at their defaults.
    QTest::newRow("details, new row")
        << QStringLiteral("details") << false
        << QStringLiteral("ids 1/2/30 details 40 41 42 43 44 vod 0 role 0 0 false confirmed 0");
    // With a stored row the arguments 1 and 2 are ignored: ids, recording tag and role are the
    // row's own, and only the fields from the details change.
    QTest::newRow("details keep a stored row's ids and role")
        << QStringLiteral("details") << true
        << QStringLiteral("ids 7/8/9 details 40 41 42 43 44 vod 15 role 16 17 true confirmed 18");
    // A new row made from a record gets 0 as its details tag, not the record's 70.
    QTest::newRow("record, new row without its tag")
        << QStringLiteral("record") << false
        << QStringLiteral("ids 1/2/31 details 0 71 72 73 74 vod 0 role 0 0 false confirmed 0");
    // Here the ids are replaced, 7/8/9 by 1/2/31, and the tag 70 is taken over, while the
    // recording tag and the role stay with the stored row.
    QTest::newRow("record onto a stored row, ids and tag its own")
        << QStringLiteral("record") << true
        << QStringLiteral("ids 1/2/31 details 70 71 72 73 74 vod 15 role 16 17 true confirmed 18");
}

// Builds every source once, picks the conversion named by the row and compares the result as text.
// It then checks that the stored row was not touched.
void tst_Conversion::snapshotLessonFields()
{
    QFETCH(QString, source);
    QFETCH(bool, stored);
    QFETCH(QString, expected);

    ServerProxy::RedidOrfo details;
    details.setCID(30);
    details.setTimeTag(40);
    details.setTypeValue(41);
    details.setStatus(42);
    details.setPrelectResult(43);
    details.setStartTime(44);
    MessageProcessor::ClassUser_s role;
    role.IdentityTimeTag = 50;
    role.Identity = 51;
    role.Released = 2; // any non-zero value releases
    LessonInfo record;
    record.lessonId = 31;
    record.timeTag = 70;
    record.type = 71;
    record.status = 72;
    record.prelectResult = 73;
    record.startTime = 74;
    // Initialised in the order the members are declared, so reordering the fields of
    // SnapshotLesson would shift these values.
    SnapshotLesson row{7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, true, 18};
    const QString rowBefore = fieldsOf(row);
    // A null pointer stands for a lesson that is not in the snapshot yet.
    const QSharedPointer<SnapshotLesson> storedRow =
        stored ? QSharedPointer<SnapshotLesson>::create(row) : QSharedPointer<SnapshotLesson>();

    // The two calls that take a stored row look alike; the overload is chosen by the type of the
    // last argument, service details or the engine's own record.
    QSharedPointer<SnapshotLesson> out;
    if (source == QLatin1String("role"))
        out = CourseEngineImpl::toSnapshotLesson(1, 2, 3, details, role, 60);
    else if (source == QLatin1String("details"))
        out = CourseEngineImpl::toSnapshotLesson(storedRow, 1, 2, details);
    else
        out = CourseEngineImpl::toSnapshotLesson(storedRow, 1, 2, record);
    QVERIFY(out);
    QCOMPARE(fieldsOf(*out), expected);
    // The stored record is shared: it is copied, never changed.
    if (storedRow) {
        // A separate object is required as well as equal contents, because other holders of the
        // stored pointer would otherwise see a change.
        QVERIFY(out.data() != storedRow.data());
        QCOMPARE(fieldsOf(*storedRow), rowBefore);
    }
}

// Each start is given in UTC and the expected day in the row's zone, so the two differ when the
// offset carries the time past midnight.
void tst_Conversion::lessonDayIsLocal_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDate>("day");
    // POSIX zones: "UTC-08" is eight hours east of UTC.
    QTest::newRow("utc") << QByteArray("UTC0") << QDateTime(QDate(2021, 1, 1), QTime(23, 59), Qt::UTC)
                         << QDate(2021, 1, 1);
    // 20:00 UTC plus eight hours is 04:00 on the following day.
    QTest::newRow("east, next day") << QByteArray("UTC-08")
                                    << QDateTime(QDate(2021, 1, 1), QTime(20, 0), Qt::UTC)
                                    << QDate(2021, 1, 2);
    // 03:00 UTC less five hours is 22:00 on the day before, which here also falls in the previous
    // year.
    QTest::newRow("west, previous day")
        << QByteArray("UTC+05") << QDateTime(QDate(2021, 1, 1), QTime(3, 0), Qt::UTC) << QDate(2020, 12, 31);
}

// The time zone belongs to the whole process, so the test changes it for a single call and puts it
// back.
void tst_Conversion::lessonDayIsLocal()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, start);
    QFETCH(QDate, day);
    const QByteArray before = qgetenv("TZ");
    // qgetenv() returns an empty value both for an unset and for an empty variable. This keeps the
    // two apart, so that an unset TZ is unset again afterwards.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zone);
    const QDate listed = DataStore::localDate(start.toSecsSinceEpoch());
    if (hadZone)
        qputenv("TZ", before);
    else
        qunsetenv("TZ");
    // Compared only after the zone is restored: a failing QCOMPARE returns at once and would
    // otherwise leave the changed zone to the tests that follow.
    QCOMPARE(listed, day);
}

// May be called again within a test to start over with an empty store and nothing cached. On
// failure m_engine is left null, so callers must check the result before they use it.
bool tst_Conversion::openEngine()
{
    // The old engine goes first, while the folder that holds its store still exists.
    m_engine.reset();
    if (!StoreTest::useFreshFolder(m_dir))
        return false;
    m_engine = std::make_unique<CourseEngineImpl>();
    m_engine->dataStore()->init(StoreTest::kUid);
    return true;
}

// Works on the database that openEngine() has opened, so that call has to come first.
bool tst_Conversion::exec(const QString& sql)
{
    return StoreTest::run(DataStore::getDatabase(), sql);
}

// A lesson counts as a trial when its own type is 6, its course is in the snapshot and that course
// is not public, type 3. The type of the course alone does not make a lesson a trial, as the
// fourth row shows.
void tst_Conversion::trialLesson_data()
{
    QTest::addColumn<int>("lessonType");
    QTest::addColumn<int>("courseType");
    QTest::addColumn<bool>("courseInSnapshot");
    QTest::addColumn<bool>("expected");
    QTest::newRow("trial in trial course") << 6 << 6 << true << true;
    QTest::newRow("trial in normal course") << 6 << 1 << true << true;
    QTest::newRow("trial in public course") << 6 << 3 << true << false;
    QTest::newRow("normal in trial course") << 1 << 6 << true << false;
    QTest::newRow("course not in snapshot") << 6 << 6 << false << false;
}

// Writes the lesson, and the course if the row wants it, straight into the snapshot tables and
// then asks by lesson id alone.
void tst_Conversion::trialLesson()
{
    QFETCH(int, lessonType);
    QFETCH(int, courseType);
    QFETCH(bool, courseInSnapshot);
    QFETCH(bool, expected);
    QVERIFY(openEngine());
    QVERIFY(exec(
        QStringLiteral("insert into SnapshotClass (SID,CourseID,ClassID,Type,Status) values(1,10,100,%1,1)")
            .arg(lessonType)));
    // Left out in the last row: with no course to look at, the answer is false even though the
    // lesson has type 6.
    if (courseInSnapshot)
        QVERIFY(exec(QStringLiteral("insert into SnapshotCourse (SID,CourseID,Type,Status) values(1,10,%1,1)")
                         .arg(courseType)));
    QCOMPARE(CourseEngineTestAccess::isTrialLesson(m_engine.get(), 100), expected);
    // An id without a lesson row gives false and not an error.
    QVERIFY(!CourseEngineTestAccess::isTrialLesson(m_engine.get(), 404));
}

// The old teacher comes from the stored details and the new one from the received structure. The
// stored details are used only if they are as recent as the snapshot says.
void tst_Conversion::teacherChange()
{
    QVERIFY(openEngine());
    // InfoTimeTag 5 matches TimeTag 5 of the details inserted next, which makes those details
    // current.
    QVERIFY(exec(QStringLiteral("insert into SnapshotClass (SID,CourseID,ClassID,InfoTimeTag,Type,Status) "
                                "values(1,10,100,5,1,1)")));
    QVERIFY(exec(QStringLiteral(
        "insert into RedidOrfo (SID,CourseID,ClassID,TimeTag,Status,Type,RedidOrdex,ClassAttribute,StartTime,"
        "StudyType,PrelectTimeLength,TeacherUID,TeacherName) values(1,10,100,5,1,1,0,0,0,1,0,7,'old')")));
    const QSharedPointer<SnapshotLesson> lesson =
        m_engine->dataStore()->getSnapshotLesson(100, DataStore::getDatabase());
    QVERIFY(lesson);

    // Starts out with the teacher that is stored, uid 7 and name "old", so the first comparison
    // has to find no change.
    GetCourseRelativeInfoResponse::ClassRelativeInfo_s received;
    received.ClassInfo.setTeacherUID(7);
    received.ClassInfo.setTeacherName("old");
    QVERIFY(!CourseEngineTestAccess::lessonTeacherChange(m_engine.get(), lesson, received));
    // A lesson that is not in the snapshot has no earlier teacher, so a null pointer also means no
    // change.
    QVERIFY(!CourseEngineTestAccess::lessonTeacherChange(m_engine.get(), nullptr, received));

    received.ClassInfo.setTeacherUID(8);
    received.ClassInfo.setTeacherName(QStringLiteral("\u65b0\u8001\u5e08").toStdString());
    const std::optional<TeacherChangedInfo> change =
        CourseEngineTestAccess::lessonTeacherChange(m_engine.get(), lesson, received);
    // Checked before it is dereferenced below: reading an empty optional is undefined behaviour.
    QVERIFY(change);
    const TeacherChangedInfo changed = *change;
    QCOMPARE(changed.schoolId, quint64(1));
    QCOMPARE(changed.courseId, quint64(10));
    QCOMPARE(changed.lessonId, quint64(100));
    QCOMPARE(changed.newTeacherUid, quint64(8));
    QCOMPARE(changed.newTeacherName, QStringLiteral("\u65b0\u8001\u5e08"));
    QCOMPARE(changed.oldTeacherUid, quint64(7));
    QCOMPARE(changed.oldTeacherName, QStringLiteral("old"));

    // Details older than the snapshot announces are no evidence of a change, even of another
    // teacher. A fresh store, since the details above are cached.
    QVERIFY(openEngine());
    // The tag is now 6 while the details below still have 5, so the stored teacher may be out of
    // date.
    QVERIFY(exec(QStringLiteral("insert into SnapshotClass (SID,CourseID,ClassID,InfoTimeTag,Type,Status) "
                                "values(1,10,100,6,1,1)")));
    QVERIFY(exec(QStringLiteral(
        "insert into RedidOrfo (SID,CourseID,ClassID,TimeTag,Status,Type,RedidOrdex,ClassAttribute,StartTime,"
        "StudyType,PrelectTimeLength,TeacherUID,TeacherName) values(1,10,100,5,1,1,0,0,0,1,0,7,'old')")));
    // The received structure still names teacher 8 against the stored 7. Only the older tag keeps
    // this from being reported as a change.
    QVERIFY(!CourseEngineTestAccess::lessonTeacherChange(
        m_engine.get(), m_engine->dataStore()->getSnapshotLesson(100, DataStore::getDatabase()), received));
}

// Covers two comparisons, by the master's uid and by the user's own master flag. Both need the
// course's stored details and report no change without them.
void tst_Conversion::courseMasterChanges()
{
    QVERIFY(openEngine());
    // Course 10 has the master flag set and gets details with master 42 below. Course 11 has the
    // flag cleared and gets no details.
    QVERIFY(exec(QStringLiteral(
        "insert into SnapshotCourse (SID,CourseID,InfoTimeTag,Type,Status,IsMaster) values(1,10,5,1,1,1)")));
    QVERIFY(exec(QStringLiteral("insert into SnapshotCourse (SID,CourseID,InfoTimeTag,Type,Status,IsMaster) "
                                "values(1,11,5,1,1,0)")));
    QVERIFY(exec(QStringLiteral("insert into CourseInfo (SID,CourseID,TimeTag,MasterUID,Status,Type,"
                                "AutoAppointTeacherUID) values(1,10,5,42,1,1,0)")));
    const auto stored = m_engine->dataStore()->getSnapshotCourse(10, DataStore::getDatabase());
    const auto withoutDetails = m_engine->dataStore()->getSnapshotCourse(11, DataStore::getDatabase());
    QVERIFY(stored && withoutDetails);

    MessageProcessor::CourseInfo_s info;
    info.MasterUID = 42;
    // The received 42 equals the stored master. With 43 the same call reports a change, but only
    // for the course whose details are stored.
    QVERIFY(!CourseEngineTestAccess::isCourseMasterUidChanged(m_engine.get(), stored, info));
    info.MasterUID = 43;
    QVERIFY(CourseEngineTestAccess::isCourseMasterUidChanged(m_engine.get(), stored, info));
    QVERIFY(!CourseEngineTestAccess::isCourseMasterUidChanged(m_engine.get(), withoutDetails, info));
    QVERIFY(!CourseEngineTestAccess::isCourseMasterUidChanged(m_engine.get(), nullptr, info));

    MessageProcessor::CourseUser_s user;
    user.IsMaster = 2; // any non-zero value is the flag
    // The stored flag is 1 and the received value 2. Compared as numbers they would differ;
    // compared as flags both are set, so nothing has changed.
    QVERIFY(!CourseEngineTestAccess::isCourseMasterFlagChanged(m_engine.get(), stored, user));
    user.IsMaster = 0;
    // Clearing the flag for a course stored as mastered is a change.
    QVERIFY(CourseEngineTestAccess::isCourseMasterFlagChanged(m_engine.get(), stored, user));
    // Flags differ, but the course's details are not stored.
    user.IsMaster = 1;
    QVERIFY(!CourseEngineTestAccess::isCourseMasterFlagChanged(m_engine.get(), withoutDetails, user));
    QVERIFY(!CourseEngineTestAccess::isCourseMasterFlagChanged(m_engine.get(), nullptr, user));
}

QTEST_MAIN(tst_Conversion)
#include "tst_conversion.moc"
