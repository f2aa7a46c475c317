/*
 * Answers questions about schools, courses, lessons and their snapshots straight from stored
 * fields: flag words, start times in seconds since the epoch and lengths in seconds. Most flag
 * questions go through one shared bit test. Display texts turn the start into local time, and the
 * relative ones compare it with the server's clock, so their result holds only for the moment of
 * the call. Full lessons and snapshots share the same helpers and countdown, so both read alike.
 * Equality is not uniform: some types compare many fields, while others derive it from their sort
 * order.
 */
#include "CourseInfo.h"
#include "CourseCodes.h"
#include "CourseUtilities.h"

#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>

#include <QDateTime>
#include <QLocale>

#include <tuple>

namespace OrvEngine {

namespace {

// A type-3 course of this school is not offered as a public course.
constexpr quint64 kSchoolWithoutPublicCourses = 2574554;

// Widened to 64 bits before the shift, since shifting a 32-bit int by 62 places is undefined.
constexpr quint64 kMeetingNoteBit = quint64(1) << 62;

// True when at least one bit of the mask is set, not only when all are; playbackEnabled relies on
// this with its two-bit mask.
bool hasBit(quint64 bits, quint64 mask)
{
    return (bits & mask) != 0;
}

constexpr OrvBaseUtils::DateTimeFlags kDate = OrvBaseUtils::Year | OrvBaseUtils::Month | OrvBaseUtils::Day;
constexpr OrvBaseUtils::DateTimeFlags kTimeOfDay = OrvBaseUtils::Hour | OrvBaseUtils::Minute;
constexpr OrvBaseUtils::DateTimeFlags kDateAndTime = kDate | kTimeOfDay;

constexpr qint64 kMinute = 60;
constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 86400;
constexpr qint64 kHundredHours = 100 * kHour;

// Both sides of a day comparison in local time: a server time in UTC would move the day near
// midnight.
QDateTime serverDateTime()
{
    // Without a core engine the machine's own clock stands in, so the relative texts still work
    // but follow the local time setting.
    const CoreEngine* core = CoreEngine::instance();
    return (core ? core->serverDateTime() : QDateTime::currentDateTime()).toLocalTime();
}

QDateTime localStart(qint64 startTime)
{
    return QDateTime::fromSecsSinceEpoch(startTime);
}

QString formatted(const QDateTime& start, OrvBaseUtils::DateTimeFlags flags)
{
    return QLocale().toString(start, OrvBaseUtils::dateTimeFormat(flags, true));
}

// The date follows the interface language from the settings, whereas formatted uses the
// application's default locale; the two can differ in language.
QString fuzzyDate(qint64 startTime)
{
    const QLocale uiLocale(OrvSettings::instance(QString())->getUiLocaleLang());
    return uiLocale.toString(localStart(startTime).date(), OrvBaseUtils::dateTimeFormat(kDate, true));
}

// 12:00 still counts as morning, 12:01 no longer.
QString morningWord(const QDateTime& start)
{
    const QTime time = start.time();
    // Only the hour and minute are looked at, so 12:00:59 is still morning, and so is 00:00.
    const bool morning = time.hour() < 12 || (time.hour() == 12 && time.minute() == 0);
    return trId(morning ? "ID_CourseInfo_AM" : "ID_CourseInfo_PM");
}

// Fills the hours first and the minutes second, dropping leftover seconds: 5430 seconds gives 1
// and 30. The translated text behind id needs both placeholders.
QString hoursAndMinutes(const char* id, qint64 secs)
{
    return trId(id).arg(secs / kHour).arg((secs % kHour) / kMinute);
}

} // namespace

ServiceType SchoolInfo::serviceType() const
{
    // The service type takes the low eight bits of the attribute and the trial flag the bit above
    // them: 0x103 reads as service type 3 with the trial flag set.
    return static_cast<ServiceType>(attribute & 0xFF);
}

bool SchoolInfo::isTrialVersion() const
{
    return hasBit(attribute, 0x100);
}

QPair<quint64, quint64> CourseInfo::key() const
{
    return qMakePair(schoolId, courseId);
}

bool CourseInfo::isPublic() const
{
    return type == Type::Public && schoolId != kSchoolWithoutPublicCourses;
}

bool CourseInfo::isTrial() const
{
    return type == Type::Trial;
}

bool CourseInfo::everyoneCanJoin() const
{
    return hasBit(attribute, 0x01);
}

bool CourseInfo::disableAddFriendInGroup() const
{
    return hasBit(attribute, 0x02);
}

bool CourseInfo::teacherCanAddLesson() const
{
    return hasBit(attribute, 0x04);
}

bool CourseInfo::disableCreateTempClass() const
{
    return hasBit(attribute, 0x08);
}

bool CourseInfo::displayJoinEntry() const
{
    return hasBit(attribute, 0x10);
}

bool CourseInfo::everyoneCanLeave() const
{
    return hasBit(attribute, 0x20);
}

bool CourseInfo::studentCanChangeNickname() const
{
    return hasBit(attribute, 0x40);
}

bool CourseInfo::operator<(const CourseInfo& other) const
{
    // Names sort as the user's locale expects. The course id decides only between names that
    // collate as equal, which keeps their order stable from one sort to the next.
    const int byName = QString::localeAwareCompare(courseName, other.courseName);
    if (byName != 0) {
        return byName < 0;
    }
    return courseId < other.courseId;
}

bool CourseInfo::operator==(const CourseInfo& other) const
{
    // Compares content as well as identity, so two records of one course differ once its name,
    // brief, photo or expiry changes. The type and the attribute flags are not compared.
    return schoolId == other.schoolId && courseId == other.courseId && courseName == other.courseName &&
           masterUid == other.masterUid && brief == other.brief && photoUrl == other.photoUrl &&
           expiryTime == other.expiryTime;
}

bool CourseInfo::operator!=(const CourseInfo& other) const
{
    return !(*this == other);
}

qint64 LessonInfo::endTime() const
{
    return startTime + prelectTimeLength;
}

qint64 LessonInfo::getLessonLength() const
{
    return prelectTimeLength;
}

bool LessonInfo::isEnded() const
{
    // Relies on the order of the Progress values: Ended and everything after it count as ended, so
    // a new state must be placed with this in mind.
    return prelectResult >= Progress::Ended;
}

CameraResolution LessonInfo::resolution() const
{
    // The higher bit wins when both are set: 0x6 gives Level2. Unlike the secondary camera there
    // is no None here; with neither bit the result is Level0.
    if (hasBit(classAttribute, 0x4)) {
        return CameraResolution::Level2;
    }
    return hasBit(classAttribute, 0x2) ? CameraResolution::Level1 : CameraResolution::Level0;
}

CameraResolution LessonInfo::secondaryResolution() const
{
    // The order matters: a higher level bit wins, and bit 3 alone means the lowest level.
    if (hasBit(classAttribute, 0x20)) {
        return CameraResolution::Level2;
    }
    if (hasBit(classAttribute, 0x10)) {
        return CameraResolution::Level1;
    }
    if (!hasBit(classAttribute, 0x8)) {
        return CameraResolution::None;
    }
    return CameraResolution::Level0;
}

bool LessonInfo::haveSecondaryCamera() const
{
    return secondaryResolution() != CameraResolution::None;
}

bool LessonInfo::canInvite() const
{
    return type == Type::Public || type == Type::Trial;
}

bool LessonInfo::hasMeetingNote() const
{
    return hasBit(classAttribute, kMeetingNoteBit);
}

bool LessonInfo::haveMeetingNote() const
{
    return isEnded() && hasMeetingNote();
}

QString LessonInfo::fuzzyDateText() const
{
    return fuzzyDate(startTime);
}

QString LessonInfo::startTimeText(OrvBaseUtils::DateTimeFlags flags) const
{
    return formatted(localStart(startTime), flags);
}

QString LessonInfo::tickText() const
{
    return tickText(startTime);
}

// The two sides count differently: ahead, a full hour still reads in minutes; since the start,
// it already reads in hours and minutes.
QString LessonInfo::tickText(qint64 startTime)
{
    const QDateTime now = serverDateTime();
    const QDateTime start = localStart(startTime);
    if (now < start) {
        const qint64 ahead = now.secsTo(start);
        if (ahead < kMinute) {
            return trId("ID_CourseInfo_LessThan1M");
        }
        // Exactly 3600 seconds ahead reads as 60 minutes; 3601 already goes to the next branch and
        // reads as 1 hour 0 minutes.
        if (ahead <= kHour) {
            return trIdN("ID_CourseInfo_LessThan", int(ahead / kMinute));
        }
        if (ahead <= kDay) {
            return hoursAndMinutes("ID_CourseInfo_LessThanHM", ahead);
        }
        // More than a day ahead there is no countdown, so callers must expect an empty text.
        return QString();
    }
    // A lesson starting at this very moment lands here with 0 seconds, not in the countdown.
    const qint64 since = start.secsTo(now);
    if (since < kMinute) {
        return trId("ID_CourseInfo_StartLessThan1M");
    }
    if (since < kHour) {
        return trIdN("ID_CourseInfo_StartLessThan", int(since / kMinute));
    }
    // Checked before the hours are formatted: 359999 seconds still reads as 99 hours 59 minutes,
    // 360000 as more than 100 hours.
    if (since >= kHundredHours) {
        return trId("ID_CourseInfo_MoreThan100Hour");
    }
    return hoursAndMinutes("ID_CourseInfo_StartLessThanHM", since);
}

QString LessonInfo::lengthText() const
{
    // An open-ended lesson shows the infinity sign, whatever its stored length.
    if (studyType == StudyType::OpenEnded) {
        return QString(QChar(0x221E));
    }
    // A started minute counts as a full one: 3541 seconds becomes 60 minutes and reads as 1 hour,
    // 3601 becomes 61 and reads as 1 hour 1 minute.
    const int minutes = int(prelectTimeLength / kMinute + (prelectTimeLength % kMinute != 0 ? 1 : 0));
    if (minutes < 60) {
        return trId("ID_CourseInfo_XM").arg(minutes);
    }
    if (minutes % 60 == 0) {
        return trId("ID_CourseInfo_XH").arg(minutes / 60);
    }
    return trId("ID_CourseInfo_XHM").arg(minutes / 60).arg(minutes % 60);
}

bool LessonInfo::operator<(const LessonInfo& other) const
{
    // Study type descending: open-ended lessons come first.
    if (studyType != other.studyType) {
        return studyType > other.studyType;
    }
    if (startTime != other.startTime) {
        return startTime < other.startTime;
    }
    // Reached only for lessons of the same study type and start; the id then settles equal names.
    if (className != other.className) {
        return className < other.className;
    }
    return lessonId < other.lessonId;
}

bool LessonInfo::operator==(const LessonInfo& other) const
{
    // Progress, lesson type and class attribute are left out, so a lesson that has merely ended
    // since still equals its earlier copy.
    return lessonId == other.lessonId && className == other.className && teacherUid == other.teacherUid &&
           notice == other.notice && maxSetNum == other.maxSetNum && studyType == other.studyType &&
           startTime == other.startTime && prelectTimeLength == other.prelectTimeLength;
}

bool LessonInfo::operator!=(const LessonInfo& other) const
{
    return !(*this == other);
}

bool LessonVod::liveEnabled() const
{
    return hasBit(activity, 0x02);
}

bool LessonVod::recordEnabled() const
{
    return hasBit(activity, 0x04);
}

bool LessonVod::recordCameraEnabled() const
{
    return hasBit(activity, 0x08);
}

bool LessonVod::playbackEnabled() const
{
    // Either of two bits, 0x01 or 0x10, enables playback; the second alone also answers
    // isZhuKeJieHuiFang.
    return hasBit(activity, 0x11);
}

bool LessonVod::isZhuKeJieHuiFang() const
{
    return hasBit(activity, 0x10);
}

bool LessonVod::omoStationBoradcastEnabled() const
{
    return hasBit(activity, 0x20);
}

bool LessonVod::isOMOClass() const
{
    return hasBit(activity, 0x20);
}

bool LessonVod::playbackValid() const
{
    return m_playbackValid;
}

bool LessonVod::canPlayback() const
{
    // The activity bits alone are not enough: m_playbackValid, which is kept apart from them, must
    // be true too.
    return playbackEnabled() && playbackValid();
}

bool LessonStudyReport::reportValid() const
{
    return valid;
}

QString LessonStudyReport::studyReportUrl() const
{
    return url;
}

QString LessonStudyReport::errorString() const
{
    return m_errorString;
}

void LessonStudyReport::setReportUrl(const QString& reportUrl)
{
    // An earlier error text stays in place, just as setErrorString keeps an earlier address. The
    // valid flag tells which of the two counts, so check reportValid before using either.
    url = reportUrl;
    valid = true;
}

void LessonStudyReport::setErrorString(const QString& error)
{
    m_errorString = error;
    valid = false;
}

bool LessonEvaluateInfo::evaluateValid() const
{
    return valid;
}

QString LessonEvaluateInfo::evaluateUrl() const
{
    return url;
}

QString LessonEvaluateInfo::errorString() const
{
    return m_errorString;
}

void LessonEvaluateInfo::setEvaluateUrl(const QString& evaluateUrl)
{
    // Works as in the study report: the last setter called decides evaluateValid, and the other
    // text is kept.
    url = evaluateUrl;
    valid = true;
}

void LessonEvaluateInfo::setErrorString(const QString& error)
{
    m_errorString = error;
    valid = false;
}

QString LessonSNList::getSN(quint8 identity, const QString& defaultValue) const
{
    // The default is returned only when the list has no entry for this identity.
    return snList.value(identity, defaultValue);
}

bool LessonListener::operator==(const LessonListener& other) const
{
    return role == other.role && uid == other.uid;
}

bool LessonListener::operator<(const LessonListener& other) const
{
    return std::tie(role, uid) < std::tie(other.role, other.uid);
}

bool SnapshotCourse::operator<(const SnapshotCourse& other) const
{
    return courseId < other.courseId;
}

bool SnapshotCourse::operator==(const SnapshotCourse& other) const
{
    // Equal means neither sorts before the other, which comes down to the same course id; other
    // fields may differ.
    return !(*this < other) && !(other < *this);
}

QString SnapshotLesson::fuzzyDateText() const
{
    return fuzzyDate(startTime);
}

QString SnapshotLesson::startTimeText(OrvBaseUtils::DateTimeFlags flags) const
{
    return formatted(localStart(startTime), flags);
}

QString SnapshotLesson::startTimeText() const
{
    const QDate today = serverDateTime().date();
    const QDateTime start = localStart(startTime);
    const QDate day = start.date();
    // The leading blank is part of the time text, so each day word below can be joined to it
    // directly.
    const QString time = QLatin1Char(' ') + formatted(start, kTimeOfDay);
    if (day == today) {
        // A lesson under way today shows the morning or afternoon word in place of "today".
        return (prelectResult == Progress::UnderWay ? morningWord(start) : trId("ID_today")) + time;
    }
    if (day.addDays(1) == today) {
        return trId("ID_yesterday") + time;
    }
    if (day.addDays(-1) == today) {
        return trId("ID_tomorrow") + time;
    }
    return formatted(start, kDateAndTime);
}

QString SnapshotLesson::startTimeTextARM() const
{
    const QDateTime start = localStart(startTime);
    return morningWord(start) + QLatin1Char(' ') + formatted(start, kTimeOfDay);
}

QString SnapshotLesson::tickText() const
{
    return LessonInfo::tickText(startTime);
}

bool SnapshotLesson::operator<(const SnapshotLesson& other) const
{
    // Start time first, then id. Equality below follows from this, so a lesson moved to another
    // time no longer equals its earlier snapshot.
    return std::tie(startTime, lessonId) < std::tie(other.startTime, other.lessonId);
}

bool SnapshotLesson::operator==(const SnapshotLesson& other) const
{
    return !(*this < other) && !(other < *this);
}

// Callers pass lessons read from the store, never null; a null pointer still orders before every
// lesson instead of being dereferenced.
bool operator<(const QSharedPointer<SnapshotLesson>& lhs, const QSharedPointer<SnapshotLesson>& rhs)
{
    if (!lhs || !rhs) {
        // True only when the left side alone is null. Two nulls are not less than each other,
        // which sorting requires.
        return !lhs && rhs;
    }
    return *lhs < *rhs;
}

bool operator==(const QSharedPointer<SnapshotLesson>& lhs, const QSharedPointer<SnapshotLesson>& rhs)
{
    // Two nulls are equal and a null never equals a lesson. Otherwise the lessons themselves are
    // compared, not their addresses, so separate copies can match.
    if (!lhs || !rhs) {
        return !lhs && !rhs;
    }
    return *lhs == *rhs;
}

} // namespace OrvEngine
