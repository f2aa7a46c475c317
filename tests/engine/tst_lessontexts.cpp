/*
 * Checks the texts built for a lesson's countdown, length and start time, and the helpers that
 * list lesson ids and group lessons by course. A data function fills its table before init() runs
 * for the rows, so the tables rely only on what initTestCase() set up: the time zone, the C locale
 * and m_now. init() then installs a core engine whose clock stands still and a test translator,
 * which reach the lesson classes through global state and not as arguments. Expected texts are
 * translation ids, with any numbers appended after colons.
 */
#include "CourseInfo.h"
#include "CourseUtilities.h"
#include "StoreTestSupport.h"
#include "TestTranslator.h"

#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>

#include <QDateTime>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>
#include <tuple>
#include <vector>

using namespace OrvEngine;

using LessonsByCourse = QMap<quint64, QPair<quint64, QVector<quint64>>>;
using Triples = std::vector<std::tuple<quint64, quint64, quint64>>;

namespace {

// Eight hours east of UTC all year, so a local day differs from the UTC one for part of it.
constexpr char kZone[] = "CST-8";

constexpr OrvBaseUtils::DateTimeFlags kDate = OrvBaseUtils::Year | OrvBaseUtils::Month | OrvBaseUtils::Day;
constexpr OrvBaseUtils::DateTimeFlags kTimeOfDay = OrvBaseUtils::Hour | OrvBaseUtils::Minute;

// Reads the date and time in the process's local zone, so it gives the intended instant only after
// initTestCase() has set kZone: 2024-03-05 10:00 then means 02:00 UTC of that day.
qint64 localSecs(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::LocalTime).toSecsSinceEpoch();
}

// The service's clock as a core engine that reports it in UTC rather than local time.
class UtcCoreEngine : public CoreEngine
{
public:
    // The conversion changes the form and not the instant: 00:30 on 5 March comes back as 16:30 on
    // 4 March, marked Qt::UTC. Code that takes the date from it without going back to local time
    // gets the day before.
    QDateTime serverDateTime() const override { return CoreEngine::serverDateTime().toUTC(); }
};

// The progress goes into prelectResult; the tables use 1 for scheduled, 2 for under way and 3 for
// ended.
SnapshotLesson snapshotLesson(qint64 startTime, quint8 progress)
{
    SnapshotLesson lesson;
    lesson.lessonId = 7;
    lesson.startTime = startTime;
    lesson.prelectResult = progress;
    return lesson;
}

} // namespace

class tst_LessonTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each row and not once per function, so a row that swaps the engine or drops the
    // translator does not affect the next one.
    void init();
    void cleanup();

    void countdownAndElapsed_data();
    void countdownAndElapsed();
    void countdownWithoutTranslatorShowsTheIds();
    void length_data();
    void length();
    void relativeStart_data();
    void relativeStart();
    void relativeStartWithServerTimeInUtc_data();
    void relativeStartWithServerTimeInUtc();
    void morningWordWhateverTheDate_data();
    void morningWordWhateverTheDate();
    void startWithFlagsUsesTheDefaultLocale_data();
    void startWithFlagsUsesTheDefaultLocale();
    void dateUsesTheUiLocaleAndIgnoresToday();

    void lessonIdsInOrder();
    void lessonsGroupedByCourse_data();
    void lessonsGroupedByCourse();

private:
    // The service's time, standing still at now.
    void startClock(std::unique_ptr<CoreEngine> core, qint64 now);

    QTemporaryDir m_dir;
    // Owns the engine that CoreEngine::instance() hands out. setInstance() is given the bare
    // pointer, so the engine has to stay here for as long as texts are being built.
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<TestTranslator> m_translator;
    // 2024-03-05 10:00 local time.
    qint64 m_now = 0;
};

void tst_LessonTexts::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The zone is set before the first localSecs() call, which computes m_now below; the data
    // functions that run later depend on it too.
    StoreTest::useTimeZone(kZone);
    // Fixes digits and separators in the expected texts, whatever locale the machine itself uses.
    QLocale::setDefault(QLocale::c());
    m_now = localSecs(QDate(2024, 3, 5), QTime(10, 0));
}

void tst_LessonTexts::init()
{
    // One file per test function, shared by its rows, so a UiLocaleLang written by one function is
    // not stored in the file that another one uses.
    OrvSettings::setStorageFile(
        m_dir.filePath(QStringLiteral("settings-%1.ini").arg(QTest::currentTestFunction())));
    startClock(std::make_unique<CoreEngine>(), m_now);
    m_translator = std::make_unique<TestTranslator>();
}

void tst_LessonTexts::cleanup()
{
    // Also runs after a failed row. A test may already have reset the translator itself, and
    // resetting an empty pointer does nothing.
    m_translator.reset();
    m_core.reset();
}

// A test may call this again to put another engine in place of the one from init(). The assignment
// destroys the previous engine before setInstance() names its successor, so nothing may ask for
// the time between those two lines.
void tst_LessonTexts::startClock(std::unique_ptr<CoreEngine> core, qint64 now)
{
    m_core = std::move(core);
    CoreEngine::setInstance(m_core.get());
    // Stopped first, so the time does not move on between the two calls.
    m_core->setClockRate(0);
    m_core->setServerTime(now);
}

// Positive offsets lie before the start; zero and negative ones lie after it. Seconds are cut off,
// not rounded: 119 s reads as 1 minute, and 7500 s as 2 hours 5 minutes.
void tst_LessonTexts::countdownAndElapsed_data()
{
    QTest::addColumn<qint64>("startIn");
    QTest::addColumn<QString>("text");

    // The value streamed must have exactly the column's type, hence qint64(59): a bare 59 is an
    // int and QtTest would abort on it. String literals are turned into QString by QtTest itself.
    QTest::newRow("59 s ahead") << qint64(59) << "ID_CourseInfo_LessThan1M";
    QTest::newRow("60 s ahead") << qint64(60) << "ID_CourseInfo_LessThan:1";
    QTest::newRow("119 s ahead, whole minutes") << qint64(119) << "ID_CourseInfo_LessThan:1";
    // The change to hours differs on the two sides of the start. Ahead of it, 3600 s is still 60
    // minutes and 3601 s is the first to read 1:0; after it, 3599 s is 59 minutes and 3600 s
    // already reads 1:0.
    QTest::newRow("an hour ahead still in minutes") << qint64(3600) << "ID_CourseInfo_LessThan:60";
    QTest::newRow("3601 s ahead") << qint64(3601) << "ID_CourseInfo_LessThanHM:1:0";
    QTest::newRow("2 h 5 min ahead") << qint64(7500) << "ID_CourseInfo_LessThanHM:2:5";
    QTest::newRow("a day ahead") << qint64(86400) << "ID_CourseInfo_LessThanHM:24:0";
    QTest::newRow("86401 s ahead") << qint64(86401) << "";

    QTest::newRow("starting now") << qint64(0) << "ID_CourseInfo_StartLessThan1M";
    QTest::newRow("59 s since") << qint64(-59) << "ID_CourseInfo_StartLessThan1M";
    QTest::newRow("60 s since") << qint64(-60) << "ID_CourseInfo_StartLessThan:1";
    QTest::newRow("3599 s since") << qint64(-3599) << "ID_CourseInfo_StartLessThan:59";
    QTest::newRow("an hour since already in hours") << qint64(-3600) << "ID_CourseInfo_StartLessThanHM:1:0";
    // This is 99 h 59 min 59 s, the last second that is still counted. From 360000 s on the text
    // is fixed, so a year gives the same one as 100 hours.
    QTest::newRow("359999 s since") << qint64(-359999) << "ID_CourseInfo_StartLessThanHM:99:59";
    QTest::newRow("100 hours since") << qint64(-360000) << "ID_CourseInfo_MoreThan100Hour";
    QTest::newRow("a year since") << qint64(-366 * 86400) << "ID_CourseInfo_MoreThan100Hour";
}

void tst_LessonTexts::countdownAndElapsed()
{
    QFETCH(qint64, startIn);
    QFETCH(QString, text);

    const qint64 start = m_now + startIn;
    LessonInfo lesson;
    lesson.startTime = start;
    // The member, the static overload and the snapshot lesson must agree on the same start, so the
    // table is run through all three.
    QCOMPARE(lesson.tickText(), text);
    QCOMPARE(LessonInfo::tickText(start), text);
    QCOMPARE(snapshotLesson(start, 1).tickText(), text);
}

void tst_LessonTexts::countdownWithoutTranslatorShowsTheIds()
{
    // With no translator the id itself becomes the text. It has no placeholder for a number, so
    // the 10 minutes do not appear.
    m_translator.reset();
    QCOMPARE(LessonInfo::tickText(m_now + 600), QStringLiteral("ID_CourseInfo_LessThan"));
    // The service's clock counts, not this machine's.
    m_core->setServerTime(m_now - 86400);
    // With the clock set back a day the start is 86400 + 600 = 87000 s ahead, past the 86400 s
    // that the countdown covers.
    QCOMPARE(LessonInfo::tickText(m_now + 600), QString());
}

void tst_LessonTexts::length_data()
{
    QTest::addColumn<int>("studyType");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QString>("text");

    // Lengths round up to whole minutes, unlike the countdown: 61 s becomes 2 minutes, and 3599 s
    // becomes 60 minutes and so a full hour. The minutes are left out when they come to zero, and
    // 3601 s is 61 minutes, hence 1:1.
    QTest::newRow("no length") << 1 << qint64(0) << "ID_CourseInfo_XM:0";
    QTest::newRow("59 s is a minute") << 1 << qint64(59) << "ID_CourseInfo_XM:1";
    QTest::newRow("60 s") << 1 << qint64(60) << "ID_CourseInfo_XM:1";
    QTest::newRow("61 s is two minutes") << 1 << qint64(61) << "ID_CourseInfo_XM:2";
    QTest::newRow("3599 s rounds up to an hour") << 1 << qint64(3599) << "ID_CourseInfo_XH:1";
    QTest::newRow("an hour") << 1 << qint64(3600) << "ID_CourseInfo_XH:1";
    QTest::newRow("3601 s") << 1 << qint64(3601) << "ID_CourseInfo_XHM:1:1";
    QTest::newRow("2 h 30 min") << 1 << qint64(9000) << "ID_CourseInfo_XHM:2:30";
    // Study type 2 gives the infinity sign whatever the length, including zero.
    QTest::newRow("open-ended") << 2 << qint64(3601) << QStringLiteral("\u221e");
    QTest::newRow("open-ended without length") << 2 << qint64(0) << QStringLiteral("\u221e");
}

void tst_LessonTexts::length()
{
    QFETCH(int, studyType);
    QFETCH(qint64, length);
    QFETCH(QString, text);

    LessonInfo lesson;
    lesson.studyType = studyType;
    lesson.prelectTimeLength = length;
    QCOMPARE(lesson.lengthText(), text);
}

void tst_LessonTexts::relativeStart_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("text");

    // Has to be the day of m_now, since the words for today, yesterday and tomorrow are judged
    // against the clock that init() sets.
    const QDate today(2024, 3, 5);
    // The morning or afternoon word needs both a start today and progress 2. The same noon with
    // progress 1 or 3 reads as today, and yesterday with progress 2 stays yesterday. Noon itself
    // still counts as morning; 12:01 is the first minute of the afternoon.
    QTest::newRow("today noon under way") << localSecs(today, QTime(12, 0)) << 2 << "ID_CourseInfo_AM 12:00";
    QTest::newRow("today 12:01 under way") << localSecs(today, QTime(12, 1)) << 2 << "ID_CourseInfo_PM 12:01";
    QTest::newRow("today 11:59 under way")
        << localSecs(today, QTime(11, 59)) << 2 << "ID_CourseInfo_AM 11:59";
    QTest::newRow("today noon scheduled") << localSecs(today, QTime(12, 0)) << 1 << "ID_today 12:00";
    QTest::newRow("today noon ended") << localSecs(today, QTime(12, 0)) << 3 << "ID_today 12:00";
    QTest::newRow("today at midnight") << localSecs(today, QTime(0, 0)) << 1 << "ID_today 00:00";
    QTest::newRow("yesterday late") << localSecs(today.addDays(-1), QTime(23, 59)) << 1
                                    << "ID_yesterday 23:59";
    QTest::newRow("yesterday under way")
        << localSecs(today.addDays(-1), QTime(9, 0)) << 2 << "ID_yesterday 09:00";
    QTest::newRow("tomorrow early") << localSecs(today.addDays(1), QTime(0, 30)) << 1 << "ID_tomorrow 00:30";
    QTest::newRow("in two days") << localSecs(today.addDays(2), QTime(10, 0)) << 1 << "2024-03-07 10:00";
    QTest::newRow("two days ago") << localSecs(today.addDays(-2), QTime(10, 0)) << 2 << "2024-03-03 10:00";
    // Same day and month as today, so a comparison that ignored the year would take it for today.
    QTest::newRow("a year ago") << localSecs(today.addYears(-1), QTime(10, 0)) << 1 << "2023-03-05 10:00";
}

void tst_LessonTexts::relativeStart()
{
    QFETCH(qint64, start);
    QFETCH(int, progress);
    QFETCH(QString, text);

    QCOMPARE(snapshotLesson(start, quint8(progress)).startTimeText(), text);
}

void tst_LessonTexts::relativeStartWithServerTimeInUtc_data()
{
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QString>("text");

    // At 00:30 local time the UTC day is still the day before.
    const QDate today(2024, 3, 5);
    // This is 16:30 on 4 March in UTC. Judged by that day, the 5 March start would read as
    // tomorrow and the 4 March start as today, so the rows fail unless both sides are compared in
    // local time.
    const qint64 justAfterMidnight = localSecs(today, QTime(0, 30));
    QTest::newRow("today") << justAfterMidnight << localSecs(today, QTime(9, 0)) << "ID_today 09:00";
    QTest::newRow("yesterday") << justAfterMidnight << localSecs(today.addDays(-1), QTime(9, 0))
                               << "ID_yesterday 09:00";
    QTest::newRow("tomorrow") << justAfterMidnight << localSecs(today.addDays(1), QTime(9, 0))
                              << "ID_tomorrow 09:00";
    // At 23:30 local time the UTC day is the same one.
    const qint64 lateEvening = localSecs(today, QTime(23, 30));
    QTest::newRow("today, late") << lateEvening << localSecs(today, QTime(9, 0)) << "ID_today 09:00";
}

void tst_LessonTexts::relativeStartWithServerTimeInUtc()
{
    QFETCH(qint64, now);
    QFETCH(qint64, start);
    QFETCH(QString, text);

    // Takes the place of the engine that init() installed for this row.
    startClock(std::make_unique<UtcCoreEngine>(), now);
    // Makes sure the override is in effect; with a local clock the rows below would pass without
    // trying the UTC case.
    QCOMPARE(CoreEngine::instance()->serverDateTime().timeSpec(), Qt::UTC);
    QCOMPARE(snapshotLesson(start, 1).startTimeText(), text);
}

void tst_LessonTexts::morningWordWhateverTheDate_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QString>("text");

    const QDate today(2024, 3, 5);
    QTest::newRow("midnight") << localSecs(today, QTime(0, 0)) << "ID_CourseInfo_AM 00:00";
    // The 59 seconds show that the split looks at hours and minutes only: 12:00:59 is still
    // morning, 12:01 is not.
    QTest::newRow("noon") << localSecs(today, QTime(12, 0, 59)) << "ID_CourseInfo_AM 12:00";
    QTest::newRow("12:01") << localSecs(today, QTime(12, 1)) << "ID_CourseInfo_PM 12:01";
    // The hour stays on the 24-hour clock even though a word for the half of the day stands before
    // it.
    QTest::newRow("late evening") << localSecs(today, QTime(23, 59)) << "ID_CourseInfo_PM 23:59";
    QTest::newRow("noon next week") << localSecs(today.addDays(7), QTime(12, 0)) << "ID_CourseInfo_AM 12:00";
    QTest::newRow("13:00 last month")
        << localSecs(today.addMonths(-1), QTime(13, 0)) << "ID_CourseInfo_PM 13:00";
}

void tst_LessonTexts::morningWordWhateverTheDate()
{
    QFETCH(qint64, start);
    QFETCH(QString, text);

    QCOMPARE(snapshotLesson(start, 1).startTimeTextARM(), text);
}

void tst_LessonTexts::startWithFlagsUsesTheDefaultLocale_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("text");

    // The flags travel through the table as int and are turned back into DateTimeFlags in the
    // test.
    QTest::newRow("date") << int(kDate) << "2024-03-07";
    QTest::newRow("time of day") << int(kTimeOfDay) << "08:05";
    QTest::newRow("date and time") << int(kDate | kTimeOfDay) << "2024-03-07 08:05";
}

void tst_LessonTexts::startWithFlagsUsesTheDefaultLocale()
{
    QFETCH(int, flags);
    QFETCH(QString, text);

    // Another locale for the user interface leaves these texts alone.
    OrvSettings::instance()->setSetting(QStringLiteral("UiLocaleLang"), QStringLiteral("ar_EG"));
    const qint64 start = localSecs(QDate(2024, 3, 7), QTime(8, 5));
    LessonInfo lesson;
    lesson.startTime = start;
    QCOMPARE(lesson.startTimeText(OrvBaseUtils::DateTimeFlags(flags)), text);
    QCOMPARE(snapshotLesson(start, 1).startTimeText(OrvBaseUtils::DateTimeFlags(flags)), text);
}

void tst_LessonTexts::dateUsesTheUiLocaleAndIgnoresToday()
{
    // A lesson of today reads as its plain date, without the word for today.
    LessonInfo lesson;
    lesson.startTime = localSecs(QDate(2024, 3, 5), QTime(23, 59));
    QCOMPARE(lesson.fuzzyDateText(), QStringLiteral("2024-03-05"));
    // Today with progress 2 is the case where startTimeText() switches to the morning or afternoon
    // word; the plain date must not.
    QCOMPARE(snapshotLesson(lesson.startTime, 2).fuzzyDateText(), QStringLiteral("2024-03-05"));

    // The settings' locale writes the digits; the default locale stays C.
    OrvSettings::instance()->setSetting(QStringLiteral("UiLocaleLang"), QStringLiteral("ar_EG"));
    // 2024-03-05 in Arabic-Indic digits: each code point is U+0660 plus the digit, so U+0662 is 2.
    // The hyphens stay as they are.
    const QString arabic = QStringLiteral("\u0662\u0660\u0662\u0664-\u0660\u0663-\u0660\u0665");
    QCOMPARE(lesson.fuzzyDateText(), arabic);
    QCOMPARE(snapshotLesson(lesson.startTime, 2).fuzzyDateText(), arabic);
    QCOMPARE(QLocale(), QLocale::c());
}

void tst_LessonTexts::lessonIdsInOrder()
{
    QVector<QSharedPointer<SnapshotLesson>> lessons;
    // The ids are neither sorted nor made unique: 30 stays ahead of 4, and 4 appears twice. The
    // largest quint64 would come out as -1 if it passed through a signed type on its way to text.
    for (const quint64 id : {quint64(30), quint64(4), std::numeric_limits<quint64>::max(), quint64(4)}) {
        auto lesson = QSharedPointer<SnapshotLesson>::create();
        lesson->lessonId = id;
        lessons.append(lesson);
    }
    QCOMPARE(CourseUtilities::idStrOfLessons(lessons), QStringList({"30", "4", "18446744073709551615", "4"}));
    QCOMPARE(CourseUtilities::idStrOfLessons({}), QStringList());
}

void tst_LessonTexts::lessonsGroupedByCourse_data()
{
    // A triple is school, course, lesson. The map's key is the course, and its value pairs the
    // school with the lesson ids, so {1, 10, 100} and {1, 10, 101} become 10 -> (1, [100, 101]).
    QTest::addColumn<Triples>("triples");
    QTest::addColumn<LessonsByCourse>("before");
    QTest::addColumn<LessonsByCourse>("grouped");

    const Triples example{{1, 10, 100}, {1, 10, 101}, {2, 20, 200}};
    const LessonsByCourse exampleGrouped{{10, {1, {100, 101}}}, {20, {2, {200}}}};
    QTest::newRow("by course") << example << LessonsByCourse() << exampleGrouped;
    // The map is rebuilt and not merged into: lesson 99 and school 9 vanish from course 10, and
    // course 30 goes altogether.
    QTest::newRow("earlier entries dropped")
        << example << LessonsByCourse{{10, {9, {99}}}, {30, {3, {300}}}} << exampleGrouped;
    // Course 10 arrives under school 1 and later under school 5. The first school stays, the later
    // lesson is still added, and 102 remains ahead of 100 because the ids are not sorted.
    QTest::newRow("first school kept, order of arrival")
        << Triples{{1, 10, 102}, {2, 20, 200}, {5, 10, 100}} << LessonsByCourse()
        << LessonsByCourse{{10, {1, {102, 100}}}, {20, {2, {200}}}};
    // Empty input clears the map too, so entries from an earlier call do not linger.
    QTest::newRow("nothing") << Triples() << LessonsByCourse{{10, {1, {100}}}} << LessonsByCourse();
}

void tst_LessonTexts::lessonsGroupedByCourse()
{
    QFETCH(Triples, triples);
    QFETCH(LessonsByCourse, before);
    QFETCH(LessonsByCourse, grouped);

    // Created before the call, so that it is in place when the lines are written.
    StoreTest::LogRecorder log;
    LessonsByCourse map = before;
    CourseUtilities::convertLessonsInfo(triples, map);
    QCOMPARE(map, grouped);
    // One info line per lesson, naming its three ids.
    const QStringList lines = log.lines({QtInfoMsg});
    // Guards the loop, which runs over the lines but indexes the triples: with more lines than
    // triples it would read past the end.
    QCOMPARE(lines.size(), int(triples.size()));
    for (int i = 0; i < lines.size(); ++i) {
        const auto& [schoolId, courseId, lessonId] = triples[std::size_t(i)];
        QCOMPARE(lines.at(i), QStringLiteral("%1 %2 %3").arg(schoolId).arg(courseId).arg(lessonId));
    }
}

QTEST_MAIN(tst_LessonTexts)
#include "tst_lessontexts.moc"
