// Classroom presence: how many members are in each counted lesson's classroom and how many it
// has, asked for through the delay pool, followed through the members' enter and quit messages,
// and announced with signalInClassroomCountChanged, always after the counts' lock is released.
#include "CourseEngineImpl.h"
#include "CourseEngineReply.h"
#include "CourseEngineRequestRoad.h"
#include "CourseLogging.h"
#include "CourseUtilities.h"
#include "ResponseGate.h"

#include <OrvUtils/FutureHelpers.h>

#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

#include <functional>

namespace OrvEngine {

namespace {

// The request leaves this long after the pool's worker takes it, so requests queued together go
// out one delay apart.
constexpr int kCountRequestDelayMs = 100;
constexpr int kCountRequestsPerTick = 10;

// The members whose arrivals and departures move the count.
bool isCountedMember(quint8 identity)
{
    return identity == LessonRole::Student || identity == LessonRole::Auditor ||
           identity == LessonRole::Teacher || identity == LessonRole::Assistant;
}

// The members an attendance list counts; auditors are not.
bool isAttendingMember(quint8 identity)
{
    return identity == LessonRole::Student || identity == LessonRole::Teacher ||
           identity == LessonRole::Assistant;
}

QString courseDetailsText(const QSharedPointer<CourseInfo>& course)
{
    if (!course)
        return QString();
    return QStringLiteral("status:%1,type:%2,timeTag:%3,attribute:%4,classAttribute:%5")
        .arg(course->status)
        .arg(course->type)
        .arg(course->timeTag)
        .arg(course->attribute)
        .arg(course->coursewareAttr);
}

QString lessonDetailsText(const QSharedPointer<LessonInfo>& lesson)
{
    if (!lesson)
        return QString();
    return QStringLiteral("studyType:%1,type:%2,status:%3,prelectResult:%4,attribute:%5")
        .arg(lesson->studyType)
        .arg(lesson->type)
        .arg(lesson->status)
        .arg(lesson->prelectResult)
        .arg(lesson->classAttribute);
}

} // namespace

QPair<uint, uint> CourseEngineImpl::getInClassroomCount(quint64 lessonId)
{
    QReadLocker locker(m_memberInClassroomLock);
    return m_memberInClassroom.value(lessonId, qMakePair(0u, 0u));
}

bool CourseEngineImpl::commitClassroomCountRequest(quint64 schoolId, quint64 courseId, quint64 lessonId)
{
    if (!RequestGate<>().ids(schoolId, courseId, lessonId).connected().open())
        return false;
    // The task holds the ids alone: it runs on the pool's worker, which the engine stops before
    // it goes.
    m_delayPool->commit(kCountRequestDelayMs, [schoolId, courseId, lessonId] {
        GetUserNumberInClassroom request(courseId, schoolId, lessonId);
        request.send();
    });
    return true;
}

// The counts arrive through the listener, never through this future.
QFuture<void> CourseEngineImpl::requestGetUserNumberInClassroom(qulonglong schoolId, qulonglong courseId,
                                                                qulonglong lessonId)
{
    commitClassroomCountRequest(schoolId, courseId, lessonId);
    return makeCanceledFuture<void>();
}

void CourseEngineImpl::requestClassroomCountOnce(quint64 schoolId, quint64 courseId, quint64 lessonId)
{
    if (m_classroomRequests.contains(lessonId))
        return;
    // Marked only when the request went out: the count that answers it clears the mark, and so
    // does the time limit, after which no answer is waited for.
    if (!commitClassroomCountRequest(schoolId, courseId, lessonId))
        return;
    const quint64 serial = ++m_classroomRequestSerial;
    m_classroomRequests.insert(lessonId, serial);
    QTimer::singleShot(kCountRequestDelayMs + m_requestTimeLimitMs, this, [this, lessonId, serial] {
        QWriteLocker locker(m_memberInClassroomLock);
        const auto it = m_classroomRequests.find(lessonId);
        if (it == m_classroomRequests.end() || it.value() != serial)
            return;
        m_classroomRequests.erase(it);
        qCWarning(lcPresence).noquote() << "request timed out, canceled:"
                                        << "GetUserNumberInClassroom" << lessonId;
    });
}

void CourseEngineImpl::enqueueClassroomCountRequest(quint64 schoolId, quint64 courseId, quint64 lessonId)
{
    QMutexLocker locker(&m_classroomBatchLock);
    for (const ClassroomCountEntry& entry : qAsConst(m_classroomBatch)) {
        if (entry.schoolId == schoolId && entry.courseId == courseId && entry.lessonId == lessonId)
            return;
    }
    m_classroomBatch.append({schoolId, courseId, lessonId, false});
}

void CourseEngineImpl::processBatch()
{
    QMutexLocker locker(&m_classroomBatchLock);
    if (m_classroomBatch.isEmpty())
        return;
    // Down, nothing would go out: every entry waits for a later tick. Said once a breakdown, not at
    // every tick.
    if (!RequestGate<>().connected(warnsOnce(m_classroomBatchToldBreakdown)).open())
        return;
    m_classroomBatchToldBreakdown = false;
    int requested = 0;
    for (ClassroomCountEntry& entry : m_classroomBatch) {
        if (requested == kCountRequestsPerTick)
            break;
        if (entry.sent || !commitClassroomCountRequest(entry.schoolId, entry.courseId, entry.lessonId))
            continue;
        entry.sent = true;
        ++requested;
    }
}

bool CourseEngineImpl::responseGetUserNumberInClassroom(
    std::shared_ptr<GetUserNumberInClassroom::Response> response)
{
    if (!isAccepted(response)) {
        // Refused, the request has ended all the same: the next member message may ask again.
        if (response) {
            QWriteLocker locker(m_memberInClassroomLock);
            m_classroomRequests.remove(response->getClassroomID());
        }
        return false;
    }
    const quint64 schoolId = response->getSchoolID();
    const quint64 courseId = response->getCourseID();
    const quint64 lessonId = response->getClassroomID();
    const uint online = response->getOnlineUserNumber();
    const uint total = response->getTotalUserNumber();
    {
        QWriteLocker locker(m_memberInClassroomLock);
        qCInfo(lcPresence) << schoolId << courseId << lessonId << "(" << online << total << ")";
        m_classroomRequests.remove(lessonId);
        m_memberInClassroom.insert(lessonId, qMakePair(online, total));
    }
    emit signalInClassroomCountChanged(schoolId, courseId, lessonId, online, total);
    return true;
}

// One member's arrival or departure, as both messages tell it.
struct CourseEngineImpl::MemberChange
{
    quint64 schoolId = 0;
    quint64 courseId = 0;
    quint64 lessonId = 0;
    quint8 clientId = 0;
    quint8 identity = 0;
    quint64 uid = 0;
    bool arrival = false;
    // The message's own adjustment of the in-classroom count; false when it does not apply.
    std::function<bool(quint32&)> update;
};

bool CourseEngineImpl::responseEnterClassroomInform(std::shared_ptr<EnterClassroomInform::Response> response)
{
    if (!isAccepted(response, "responseData code:"))
        return false;
    const MessageProcessor::UserInfo& member = response->GetUserInfo();
    applyMemberChange({response->getSchoolID(), response->getCourseID(), response->getClassID(),
                       response->GetClientID(), member.Identity, member.UID, true,
                       [&response](quint32& count) { return response->updateOnlineUserNum(count); }});
    return true;
}

bool CourseEngineImpl::responseQuitRedidOrform(std::shared_ptr<QuitRedidOrformResponse> response)
{
    if (!isAccepted(response))
        return false;
    applyMemberChange({response->GetSID(), response->GetCourseID(), response->GetCID(),
                       response->GetClientID(), response->GetIdentity(), response->GetUID(), false,
                       [&response](quint32& count) { return response->updateOnlineUserNum(count); }});
    return true;
}

void CourseEngineImpl::applyMemberChange(const MemberChange& change)
{
    bool counted = false;
    bool announced = false;
    QPair<uint, uint> count;
    {
        QWriteLocker locker(m_memberInClassroomLock);
        const auto entry = m_memberInClassroom.find(change.lessonId);
        const bool hasEntry = entry != m_memberInClassroom.end();
        qCInfo(lcPresence) << change.schoolId << change.courseId << change.lessonId << change.clientId
                           << change.identity << change.uid << "memberInClassroom.contains(lessonId)"
                           << hasEntry;
        if (hasEntry && isCountedMember(change.identity)) {
            counted = true;
            const bool applied = change.update(entry->first);
            if (!applied) {
                qCInfo(lcPresence) << "updateOnlineUserNum failed, lessonId:" << change.lessonId
                                   << "current online user num:" << entry->first;
                requestClassroomCountOnce(change.schoolId, change.courseId, change.lessonId);
            }
            // A departure that cannot be applied still announces the count as it stands.
            if (applied || !change.arrival) {
                qCInfo(lcPresence) << change.schoolId << change.courseId << change.lessonId << change.identity
                                   << change.uid
                                   << (change.arrival ? "member in class ++" : "member in class --")
                                   << entry->first;
                count = *entry;
                announced = true;
            }
        }
    }
    if (!counted)
        logMissedClassSnapInfo(change.lessonId, change.courseId, change.arrival);
    if (announced)
        emit signalInClassroomCountChanged(change.schoolId, change.courseId, change.lessonId, count.first,
                                           count.second);
}

void CourseEngineImpl::logMissedClassSnapInfo(quint64 lessonId, quint64 courseId, bool withDetails)
{
    const QString lessonText = CourseUtilities::snapshotLessonToString(
        m_store->getSnapshotLesson(lessonId, DataStore::getDatabase()));
    if (!withDetails) {
        qCInfo(lcPresence).noquote() << "missed class snap info" << lessonText;
        return;
    }
    const QSharedPointer<CourseInfo> course = m_store->getCourseInfo(courseId, true);
    const QSharedPointer<LessonInfo> details = m_store->getLessonInfo(lessonId, true);
    qCInfo(lcPresence).noquote() << "missed class snap info" << lessonText << " gotCourseInfo"
                                 << !course.isNull() << courseDetailsText(course) << "gotLessonInfo"
                                 << !details.isNull() << lessonDetailsText(details);
}

QFuture<void> CourseEngineImpl::requestClassTimeStatistics(qulonglong schoolId, qulonglong courseId,
                                                           qulonglong lessonId)
{
    if (!RequestGate<>().ids(schoolId, courseId, lessonId).connected().open())
        return makeCanceledFuture<void>();
    GetClassTimeStatistics request(lessonId, courseId, schoolId);
    auto* reply = new CourseEngineReply(request, this);
    // One answer: stored and announced completes the future, anything else cancels it.
    const QFuture<void> answered =
        reply->waitResponse(&ServerProxySignals::responseGetClassTimeStatisticsResponse,
                            &CourseEngineImpl::responseClassTimeStatistics,
                            [](const QSharedPointer<GetClassTimeStatisticsResponse>&) { return true; });
    request.send();
    return answered;
}

bool CourseEngineImpl::responseClassTimeStatistics(QSharedPointer<GetClassTimeStatisticsResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const quint64 courseId = response->GetCourseID();
    const quint64 lessonId = response->GetCID();
    uint inClassroom = 0;
    uint total = 0;
    for (const GetClassTimeStatisticsResponse::classtime_s& member : response->GetClassTimeList()) {
        if (!isAttendingMember(member.Identity))
            continue;
        ++total;
        // Entered and not left yet.
        if (member.EnterTime != 0 && member.LeaveTime == 0)
            ++inClassroom;
    }
    {
        QWriteLocker locker(m_memberInClassroomLock);
        qCInfo(lcPresence) << schoolId << courseId << lessonId << "(" << inClassroom << total << ")";
        m_memberInClassroom.insert(lessonId, qMakePair(inClassroom, total));
    }
    emit signalInClassroomCountChanged(schoolId, courseId, lessonId, inClassroom, total);
    return true;
}

} // namespace OrvEngine
