#pragma once

#include "CourseEngineGlobal.h"

#include <OrvBase/OrvBaseUtils.h>

#include <QMap>
#include <QPair>
#include <QPixmap>
#include <QSharedPointer>
#include <QString>

// The value records that the engine's parts hand to each other and to the client. They are plain
// copyable values with public members; the compiler's special members copy and move them field by
// field. They cross threads as QSharedPointer of the record or by value (see CourseMetaTypes.h).

namespace OrvEngine {

// The user's role in a lesson; the numbers are the service's identity codes (0, "not a member",
// has no enumerator). Maps keyed by it order by the number.
enum LessonRole : int
{
    Student = 1,
    Auditor = 2,
    Teacher = 3,
    Assistant = 4,
    Auditor2 = 130,
    SchoolHead = 193,
    SchoolHeadAssistant = 194,
    Inspector = 255,
};

enum CameraResolution : int
{
    Level0 = 0,
    Level1 = 1,
    Level2 = 2,
    None = 3, // no secondary camera
};

// The low byte of a school's attribute, taken as a number.
enum ServiceType : int
{
    DefaultService = 0,
    // The only value the engine tests: such a school's trial courses follow the trial-lesson rules.
    TrialLessonService = 2,
};

struct COURSEENGINE_EXPORT SchoolInfo
{
    quint64 schoolId = 0;
    quint64 timeTag = 0;
    int status = 0; // 255: the school's service is stopped
    int type = 0;
    int authentication = 0;
    quint32 attribute = 0; // low byte: ServiceType; 0x100: trial version
    QString ownerUserName;
    QString ownerTrueName;
    QString ownerIDCard;
    QString ownerMobile;
    QString name;
    QString photoUrl;
    QString notice;
    QString brief;
    QString keywords;
    qint64 createTime = 0;
    qint32 hours = 0;

    ServiceType serviceType() const;
    bool isTrialVersion() const;
};

struct COURSEENGINE_EXPORT CourseInfo
{
    quint64 schoolId = 0;
    quint64 courseId = 0;
    quint64 timeTag = 0;
    quint64 masterUid = 0;
    int status = 0;   // 1: normal
    quint16 type = 0; // 1 normal, 3 public, 6 trial
    quint32 attribute = 0;
    quint32 coursewareAttr = 0;
    QString courseName;
    QString brief;
    QString courseware; // JSON text
    QString photoUrl;
    QString headImgSrc;
    QString headImgTextColor;
    QPixmap pixmap;
    qint64 createTime = 0;
    qint64 expiryTime = 0;

    QPair<quint64, quint64> key() const;
    bool isPublic() const;
    bool isTrial() const;

    bool everyoneCanJoin() const;
    bool disableAddFriendInGroup() const;
    bool teacherCanAddLesson() const;
    bool disableCreateTempClass() const;
    bool displayJoinEntry() const;
    bool everyoneCanLeave() const;
    bool studentCanChangeNickname() const;

    // By name in the user's locale, equal names by id.
    bool operator<(const CourseInfo& other) const;
    // Only the fields the client shows take part; time tag, status, type, attributes, courseware,
    // header image, picture and creation time do not.
    bool operator==(const CourseInfo& other) const;
    bool operator!=(const CourseInfo& other) const;
};

class COURSEENGINE_EXPORT LessonInfo
{
public:
    quint64 lessonId = 0;
    quint64 timeTag = 0;
    QString className;
    quint64 teacherUid = 0;
    QString teacherName;
    QString notice;
    bool studentAutoSet = false;
    quint32 maxSetNum = 0;
    // Carried for the client; the engine sets and tests none of them.
    bool extraFlag1 = false;
    bool extraFlag2 = false;
    bool extraFlag3 = false;
    int studyType = 1; // 2: open-ended, no end
    quint16 type = 1;
    int status = 1;           // 1: normal
    quint8 prelectResult = 0; // 1 scheduled, 2 and 3 under way, 3 and up ended
    quint32 redidOrdex = 0;   // index within the course
    quint64 classAttribute = 0;
    qint64 startTime = 0;
    qint64 prelectTimeLength = 0;
    QString brief;
    QString presetPublicCourseware;

    qint64 endTime() const;
    qint64 getLessonLength() const;
    bool isEnded() const;
    CameraResolution resolution() const;
    CameraResolution secondaryResolution() const;
    bool haveSecondaryCamera() const;
    bool canInvite() const;
    bool hasMeetingNote() const;
    bool haveMeetingNote() const;

    // The texts the client shows for the lesson. Words come from the client's catalogue (trId);
    // "now" is the service's time; start times are taken in local time.
    // The start's date in the user-interface locale.
    QString fuzzyDateText() const;
    // The start in the default locale, with the parts the flags name.
    QString startTimeText(OrvBaseUtils::DateTimeFlags flags) const;
    // The time left before the start, or the time since; empty more than a day ahead.
    QString tickText() const;
    static QString tickText(qint64 startTime);
    // The length in whole minutes, any part of a minute counting as one; "∞" for an
    // open-ended lesson.
    QString lengthText() const;

    // Open-ended lessons first, then by start, name and id.
    bool operator<(const LessonInfo& other) const;
    // Only the fields the client shows take part.
    bool operator==(const LessonInfo& other) const;
    bool operator!=(const LessonInfo& other) const;
};

struct COURSEENGINE_EXPORT LessonVod
{
    quint64 timeTag = 0;
    quint8 activity = 0;
    QString upload;
    QString download;
    bool m_playbackValid = true; // nothing in the engine clears it

    bool liveEnabled() const;
    bool recordEnabled() const;
    bool recordCameraEnabled() const;
    bool playbackEnabled() const;
    bool isZhuKeJieHuiFang() const;
    bool omoStationBoradcastEnabled() const;
    bool isOMOClass() const;
    bool playbackValid() const;
    bool canPlayback() const;
};

struct COURSEENGINE_EXPORT LessonStudyReport
{
    bool valid = false;
    QString url;
    QString m_errorString;

    bool reportValid() const;
    QString studyReportUrl() const;
    QString errorString() const;
    // Each setter leaves the other text as it is.
    void setReportUrl(const QString& reportUrl);
    void setErrorString(const QString& error);
};

struct COURSEENGINE_EXPORT LessonEvaluateInfo
{
    bool valid = false;
    QString url;
    QString m_errorString;

    bool evaluateValid() const;
    QString evaluateUrl() const;
    QString errorString() const;
    // Each setter leaves the other text as it is.
    void setEvaluateUrl(const QString& evaluateUrl);
    void setErrorString(const QString& error);
};

// A lesson's serial numbers, by the one-byte identity each one grants.
struct COURSEENGINE_EXPORT LessonSNList
{
    QMap<quint8, QString> snList;

    QString getSN(quint8 identity, const QString& defaultValue) const;
};

class COURSEENGINE_EXPORT LessonListener
{
public:
    quint64 uid = 0;
    LessonRole role = LessonRole(0); // 0 until the service names one
    bool released = false;
    quint64 identityTimeTag = 0; // as the service sent it; not kept in the database

    // Over (role, uid) only.
    bool operator==(const LessonListener& other) const;
    bool operator<(const LessonListener& other) const;
};

struct COURSEENGINE_EXPORT TeacherChangedInfo
{
    quint64 schoolId = 0;
    quint64 courseId = 0;
    quint64 lessonId = 0;
    quint64 newTeacherUid = 0;
    QString newTeacherName;
    quint64 oldTeacherUid = 0;
    QString oldTeacherName;
};

class COURSEENGINE_EXPORT CategoryInfo
{
public:
    QString name;
    quint64 categoryId = 0;
};

class COURSEENGINE_EXPORT UnitInfo
{
public:
    QString name;
    quint64 unitId = 0;
    qint32 reserved = 0; // carried for the client; the reply parser leaves it
};

struct COURSEENGINE_EXPORT PublicCourseSearchResult
{
    SchoolInfo school;
    CourseInfo course;
    LessonInfo lesson;
    QString serialNumber;
    quint32 snIdentity = 0;   // the identity the serial number grants
    quint32 userIdentity = 0; // the user's identity in the lesson
};

// The snapshot: which schools, courses and lessons the user has, with the time tags of the
// details that belong to each.

struct COURSEENGINE_EXPORT SnapshotSchool
{
    quint64 schoolId = 0;
    quint64 timeTag = 0;
};

struct COURSEENGINE_EXPORT SnapshotCourse
{
    quint64 schoolId = 0;
    quint64 courseId = 0;
    QString courseName;
    quint64 infoTimeTag = 0;
    quint16 type = 0;
    int status = 0;
    quint64 identityTimeTag = 0;
    int autoPayIdentity = 0; // 0: none
    bool released = false;
    bool isMaster = false;
    bool expired = false;

    // One entry per course: only the id takes part.
    bool operator<(const SnapshotCourse& other) const;
    bool operator==(const SnapshotCourse& other) const;
};

struct COURSEENGINE_EXPORT SnapshotLesson
{
    quint64 schoolId = 0;
    quint64 courseId = 0;
    quint64 lessonId = 0;
    quint64 infoTimeTag = 0;
    quint16 type = 0;
    int status = 0;
    quint8 prelectResult = 0;
    qint64 startTime = 0;
    quint64 vodTimeTag = 0;
    quint64 identityTimeTag = 0;
    int identity = 0; // a LessonRole number; 0: not a member
    bool released = false;
    quint32 identifyConfirmed = 0;

    // The texts of the lesson's start, as LessonInfo's.
    QString fuzzyDateText() const;
    QString startTimeText(OrvBaseUtils::DateTimeFlags flags) const;
    // The time of day after the word for today, yesterday or tomorrow (the morning or afternoon
    // word instead of today's while the lesson is under way); the date and time otherwise.
    QString startTimeText() const;
    // The morning or afternoon word and the time of day, whatever the date.
    QString startTimeTextARM() const;
    QString tickText() const;

    // By (start, id); equal means neither is less.
    bool operator<(const SnapshotLesson& other) const;
    bool operator==(const SnapshotLesson& other) const;
};

// Lessons compare by value, not by pointer (so QVector::indexOf and removeAll match equal lessons);
// a null pointer orders before every lesson. qHash of a QSharedPointer stays pointer-based, so these
// pointers are no keys for QSet or QHash.
COURSEENGINE_EXPORT bool operator<(const QSharedPointer<SnapshotLesson>& lhs,
                                   const QSharedPointer<SnapshotLesson>& rhs);
COURSEENGINE_EXPORT bool operator==(const QSharedPointer<SnapshotLesson>& lhs,
                                    const QSharedPointer<SnapshotLesson>& rhs);

} // namespace OrvEngine

// Every user of the records sees their meta-type declarations.
#include "CourseMetaTypes.h"
