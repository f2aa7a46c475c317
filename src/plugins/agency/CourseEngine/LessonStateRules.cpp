#include "LessonStateRules.h"
#include "CourseCodes.h"
#include "CourseLogging.h"

#include "DataStore.h"
#include "LessonContext.h"
#include "ServerClock.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/SchoolSettingManager.h>

#include <QDateTime>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtDebug>

#include <optional>

namespace OrvEngine {

namespace {

bool isNonMember(int identity)
{
    return identity == kNotMember || identity == LessonRole::SchoolHead ||
           identity == LessonRole::SchoolHeadAssistant || identity == LessonRole::Inspector;
}

// A text that is no JSON sets *parsed to false; a document that is no object reads as an empty one.
QJsonObject parseObject(const QString& json, bool* parsed)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    *parsed = error.error == QJsonParseError::NoError;
    return document.object();
}

// The service writes these numbers as decimal strings; anything else reads 0.
int decimalOf(const QJsonValue& value)
{
    return value.toString().toInt(nullptr, 10);
}

} // namespace

LessonStateRules::LessonStateRules(LessonContext* context, const DataStore* store)
    : m_context(context)
    , m_store(store)
{}

LessonState LessonStateRules::getLessonState(const QSharedPointer<SnapshotLesson>& lesson) const
{
    return lesson ? getLessonState(lesson, serverNow()) : LessonState::NotStarted;
}

LessonState LessonStateRules::getLessonState(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const
{
    if (!lesson)
        return LessonState::NotStarted;

    const CoreEngine* core = CoreEngine::instance();
    const qint64 start = lesson->startTime;
    // Asked for at most once: each ask may start a fetch.
    std::optional<QSharedPointer<LessonInfo>> details;
    const auto lessonDetails = [&] {
        if (!details)
            details = detailsAtHand(lesson);
        return *details;
    };

    if (lesson->prelectResult >= Progress::Ended) {
        const std::shared_ptr<Org::SchoolSettingInfo> settings =
            Org::SchoolSettingManager::getInstance()->getShoolSettingInfo(lesson->schoolId, false);
        if (!settings || !settings->isAllowOvertimeEntry())
            return LessonState::Ended;
        // Progress 4 and 5 leave the lesson to the time rules; 3 ends once the grace is over.
        if (lesson->prelectResult == Progress::Ended) {
            const QSharedPointer<LessonInfo> info = lessonDetails();
            if (info && start + info->prelectTimeLength + kOvertimeEntryGrace <= now)
                return LessonState::Ended;
        }
    }

    if (!core)
        return LessonState::Ended;

    if (lesson->identity != kNotMember && !lesson->released) {
        const qint64 lead = isTrialLesson(*lesson) ? kTrialPrepareLead : prepareLead(lesson->identity);
        // Without a lead the prepare window reaches back without limit.
        if (now < start && (lead == 0 || start - lead <= now))
            return LessonState::Preparing;
    }

    if (start > now)
        return LessonState::NotStarted;

    const QSharedPointer<LessonInfo> info = lessonDetails();
    if (info && info->studyType != StudyType::OpenEnded &&
        start + info->prelectTimeLength + kEndedAfter < now)
        return LessonState::Ended;
    return LessonState::InProgress;
}

LessonState LessonStateRules::getLessonState(quint64 lessonId) const
{
    return getLessonState(m_context->contextSnapshotLesson(lessonId));
}

bool LessonStateRules::canEnterLesson(quint64 lessonId) const
{
    const QSharedPointer<SnapshotLesson> lesson = m_context->contextSnapshotLesson(lessonId);
    if (!lesson || lesson->released || isNonMember(lesson->identity))
        return false;
    const LessonState state = getLessonState(lesson);
    return state == LessonState::Preparing || state == LessonState::InProgress;
}

bool LessonStateRules::isInLessonTime(const LessonInfo& lesson, uint role) const
{
    if (role == uint(kNotMember))
        role = uint(LessonRole::Student);
    if (role < uint(LessonRole::Student) || role > uint(LessonRole::Assistant))
        return false;
    // Only the lesson's own type is known here, not its course's.
    const qint64 lead = lesson.type == Type::Trial ? kTrialPrepareLead : prepareLead(int(role));
    if (serverNow() < lesson.startTime - lead)
        return false;
    return !lesson.isEnded();
}

bool LessonStateRules::checkPrelectResult5(quint64 lessonId) const
{
    return hasLateProgress(lessonId, Progress::Last);
}

bool LessonStateRules::checkPrelectResult4or5(quint64 lessonId) const
{
    return hasLateProgress(lessonId, Progress::Closed);
}

qint64 LessonStateRules::secsToLessonPrepare(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const
{
    if (!lesson) {
        qCInfo(lcRequests) << "oops null snap lesson";
        return now;
    }
    if (now == 0)
        now = serverNow();
    const bool trial = isTrialLesson(*lesson);
    if (lesson->identity != kNotMember && !trial)
        return lessonPrepareTime(lesson) - now;
    return lesson->startTime - (trial ? kTrialPrepareLead : 0) - now;
}

qint64 LessonStateRules::secsToLessonStart(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const
{
    if (now == 0)
        now = serverNow();
    if (!lesson)
        return 0;
    return lesson->startTime - now;
}

qint64 LessonStateRules::getLessonPrepareSecs(quint64 lessonId) const
{
    const QSharedPointer<SnapshotLesson> lesson = m_context->contextSnapshotLesson(lessonId);
    if (!lesson || lesson->released || lesson->identity == kNotMember)
        return 0;
    return isTrialLesson(*lesson) ? kTrialPrepareLead : prepareLead(lesson->identity);
}

bool LessonStateRules::isTrialLesson(quint64 lessonId) const
{
    const QSharedPointer<SnapshotLesson> lesson = m_context->contextSnapshotLesson(lessonId);
    return lesson && isTrialLesson(*lesson);
}

bool LessonStateRules::isTrialLesson(const SnapshotLesson& lesson) const
{
    if (lesson.type != Type::Trial)
        return false;
    const QSharedPointer<SnapshotCourse> course = m_context->contextSnapshotCourse(lesson.courseId);
    return course && (course->type == Type::Trial || course->type == Type::Normal);
}

bool LessonStateRules::isStudentLessonWithoutAutoPay(quint64 lessonId) const
{
    const QSharedPointer<SnapshotLesson> lesson = m_context->contextSnapshotLesson(lessonId);
    if (!lesson || lesson->status != Status::Active || lesson->identity != LessonRole::Student)
        return false;
    const QSharedPointer<SnapshotCourse> course = m_context->contextSnapshotCourse(lesson->courseId);
    return course && course->status == Status::Active && course->autoPayIdentity == kNoAutoPay;
}

bool LessonStateRules::isTrialLessonOfTrialCourse(quint64 lessonId) const
{
    return isTrialLessonOfSchoolService(lessonId, Type::Trial);
}

bool LessonStateRules::isTrialLessonOfNormalCourse(quint64 lessonId) const
{
    return isTrialLessonOfSchoolService(lessonId, Type::Normal);
}

int LessonStateRules::parseTeachMode(const QString& json)
{
    bool parsed = false;
    const QJsonObject object = parseObject(json, &parsed);
    return parsed ? decimalOf(object.value(QStringLiteral("teachMode"))) : 0;
}

int LessonStateRules::parseSubjectId(const QString& json)
{
    bool parsed = false;
    const QJsonObject object = parseObject(json, &parsed);
    const QString key = QStringLiteral("subjectId");
    if (!parsed || !object.contains(key))
        return -1;
    return decimalOf(object.value(key));
}

bool LessonStateRules::hasClassSource(const QString& json)
{
    bool parsed = false;
    const QJsonObject object = parseObject(json, &parsed);
    return parsed && object.contains(QStringLiteral("classSource"));
}

bool LessonStateRules::isAttributeBit8Set(quint64 attribute)
{
    return (attribute >> 8) & 1;
}

qint64 LessonStateRules::prepareLead(int identity) const
{
    if (identity <= kNotMember || !m_store)
        return 0;
    return m_store->getClassAheadTime(quint32(identity));
}

bool LessonStateRules::hasLateProgress(quint64 lessonId, quint8 lowest) const
{
    const QSharedPointer<SnapshotLesson> lesson = m_context->contextSnapshotLesson(lessonId);
    if (!lesson || lesson->prelectResult < lowest || lesson->prelectResult > Progress::Last)
        return false;
    const int identity = lesson->identity;
    if (identity == LessonRole::Student || identity == LessonRole::Teacher ||
        identity == LessonRole::Assistant)
        return true;
    const QSharedPointer<SnapshotCourse> course = m_context->contextSnapshotCourse(lesson->courseId);
    return course && course->isMaster;
}

qint64 LessonStateRules::lessonPrepareTime(const QSharedPointer<SnapshotLesson>& lesson) const
{
    if (!lesson) {
        qCInfo(lcRequests) << "oops null snap lesson";
        return 0;
    }
    return lesson->startTime - prepareLead(lesson->identity);
}

QSharedPointer<LessonInfo> LessonStateRules::detailsAtHand(const QSharedPointer<SnapshotLesson>& lesson) const
{
    // Asking starts the fetch of missing details; this call goes on without them.
    const QFuture<QSharedPointer<LessonInfo>> details = m_context->contextRequestLessonInfo(lesson);
    return details.isResultReadyAt(0) ? details.resultAt(0) : QSharedPointer<LessonInfo>();
}

bool LessonStateRules::isTrialLessonOfSchoolService(quint64 lessonId, quint16 courseType) const
{
    // Both looked up before the school is asked for, so a lesson the store lacks sends nothing.
    const QSharedPointer<SnapshotLesson> lesson = m_context->contextSnapshotLesson(lessonId);
    if (!lesson)
        return false;
    const QSharedPointer<SnapshotCourse> course = m_context->contextSnapshotCourse(lesson->courseId);
    if (!course)
        return false;

    const QFuture<QSharedPointer<SchoolInfo>> school = m_context->contextRequestSchoolInfo(lesson->schoolId);
    if (!school.isFinished() && !school.isCanceled()) {
        QEventLoop loop;
        QFutureWatcher<QSharedPointer<SchoolInfo>> watcher;
        // Connected before the future is set, so an answer arriving in between still ends the loop.
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QObject::connect(&watcher, &QFutureWatcherBase::canceled, &loop, &QEventLoop::quit);
        watcher.setFuture(school);
        if (!school.isFinished() && !school.isCanceled())
            loop.exec(QEventLoop::AllEvents);
    }

    if (school.isCanceled() || !school.isResultReadyAt(0))
        return false;
    const QSharedPointer<SchoolInfo> info = school.resultAt(0);
    return info && info->serviceType() == TrialLessonService && lesson->type == Type::Trial &&
           course->type == courseType;
}

} // namespace OrvEngine
