// A course's details asked for by the client, the service's course pushes, and the reactions to
// course events (master change, picture, avatar change).
#include "CourseCodes.h"
#include "CourseEngineImpl.h"
#include "CourseEngineRequestRoad.h"
#include "CourseLogging.h"
#include "ResponseGate.h"

#include <OrvCoreEngine/AvatarManager.h>
#include <OrvCoreEngine/CoreEngine.h>

#include <QReadLocker>
#include <QUrl>

namespace OrvEngine {

namespace {

constexpr quint8 kReleased = 1;
constexpr quint8 kReleaseLessons = 1;

} // namespace

QFuture<QSharedPointer<CourseInfo>> CourseEngineImpl::requestCourseInfo(quint64 schoolId, quint64 courseId,
                                                                        bool force)
{
    RequestGate<QSharedPointer<CourseInfo>> gate;
    gate.ids(schoolId, courseId);
    // Forced, the request goes out whatever is in flight or stored.
    if (!force)
        gate.unlessPending(m_courseRequests, courseId).unlessStored([&] {
            return m_store->getCourseInfo(courseId, true);
        });
    if (!gate.connected().open())
        return gate.answer();

    qCInfo(lcRequests) << " GetCourseInfoRequest request ";
    GetCourseInfo request(schoolId, courseId);
    return sendSharedRequest(
        m_courseRequests, courseId, request, &ServerProxySignals::responseGetCourseInfo,
        [this, schoolId, courseId](const QSharedPointer<GetCourseInfoResponse>& response) {
            return handleCourseInfoReply(schoolId, courseId, response);
        });
}

QSharedPointer<CourseInfo>
CourseEngineImpl::handleCourseInfoReply(quint64 schoolId, quint64 courseId,
                                        const QSharedPointer<GetCourseInfoResponse>& response)
{
    responseGetCourseInfo(response);
    // The caller gets an answer also for a refused request: then the record carries no details,
    // only the ids it was asked for.
    auto course = QSharedPointer<CourseInfo>::create(toCourseInfo(response->GetCourseInfo()));
    if (course->courseId == 0) {
        course->schoolId = response->GetSID() ? response->GetSID() : schoolId;
        course->courseId = response->GetCourseID() ? response->GetCourseID() : courseId;
    }
    return course;
}

bool CourseEngineImpl::responseGetCourseInfo(QSharedPointer<GetCourseInfoResponse> response)
{
    if (!isAccepted(response))
        return false;
    m_store->setCourseInfo(response->GetSID(), response->GetCourseID(), response->GetCourseInfo(),
                           DataStore::getDatabase());
    return true;
}

bool CourseEngineImpl::responseCourseInfoModified(QSharedPointer<CourseInfoModifiedResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const quint64 courseId = response->GetCourseID();
    const auto db = DataStore::getDatabase();
    if (!m_store->getSnapshotCourse(courseId, db)) {
        // Only the school itself hears of the courses it has no place in.
        if (schoolId == m_myUid)
            return true;
        const QString text = QStringLiteral("SID:%2,CourseID:%3").arg(schoolId).arg(courseId);
        qCWarning(lcRequests).noquote()
            << "receive CourseInfoModified, but I'm not in this course and I'm not school," << text;
        if (CoreEngine* core = CoreEngine::instance())
            core->reportDiagnostic(QStringLiteral("CourseEngine"),
                                   QStringLiteral("WrongCourseInfoModifyInform"), text);
        return false;
    }
    const MessageProcessor::CourseInfo_s& course = response->GetCourseInfo();
    const DataStore::WriteResult written = m_store->writeCourseInfo(schoolId, courseId, course, db);
    // An older push than the stored details says nothing about the course now.
    if (written == DataStore::WriteResult::Written && course.Status != Status::Active)
        m_store->setCourseDeleted(schoolId, courseId);
    return true;
}

bool CourseEngineImpl::responseCourseStatusChanged(QSharedPointer<CourseStatusChangedResponse> response)
{
    if (!isAccepted(response))
        return false;
    m_store->setCourseStatus(response->GetSID(), response->GetCourseID(), response->GetTimeTag(),
                             response->GetStatus());
    return true;
}

bool CourseEngineImpl::responseCourseExpiredInform(QSharedPointer<CourseExpiredInformResponse> response)
{
    if (!isAccepted(response))
        return false;
    m_store->setCourseExpiredTime(response->GetSID(), response->GetCourseID(), response->GetTimeTag(),
                                  QString::fromStdString(response->GetCourseName()),
                                  qint64(response->GetExpireTime()));
    return true;
}

bool CourseEngineImpl::responseCourseAutoBuyNotice(QSharedPointer<CourseAutoBuyNoticeResponse> response)
{
    if (!isAccepted(response))
        return false;
    m_store->setCourseAutoPayIdentity(response->GetSID(), response->GetCourseID(), response->GetRelation(),
                                      DataStore::getDatabase());
    return true;
}

bool CourseEngineImpl::responseCourseBuyUnsubscribeNotice(
    QSharedPointer<CourseBuyUnsubscribeNoticeResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const quint64 courseId = response->GetCourseID();
    const MessageProcessor::CourseUser_s& relation = response->GetRelation();
    if (relation.Released != kReleased) {
        requestCourseRelativeInfo(schoolId, courseId);
        return true;
    }
    const DataStore::WriteResult written =
        m_store->writeCourseAutoPayIdentity(schoolId, courseId, relation, DataStore::getDatabase());
    // An older or refused standing releases nothing.
    if (written == DataStore::WriteResult::Written && response->GetOperation() == kReleaseLessons)
        m_store->setCourseLessonsReleased(schoolId, courseId, relation.IsMaster != 0);
    return true;
}

void CourseEngineImpl::responseCourseInfoChangedInformNotify(
    QSharedPointer<CourseInfoChangedInformResponse> response)
{
    if (!response)
        return;
    const quint64 schoolId = response->GetSID();
    const quint64 courseId = response->GetCourseID();
    requestCourseRelativeInfo(schoolId, courseId);
    qCInfo(lcRequests) << "Send Requset requestCourseRelativeInfo" << schoolId << courseId;
}

bool CourseEngineImpl::responseCourseUserChangedNotify(
    QSharedPointer<CourseUserChangedNotifyResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const quint64 courseId = response->GetCourseID();
    emit signalCourseUserChanged(schoolId, courseId);

    if (!getSnapshotCourse(courseId)) {
        requestCourseRelativeInfo(schoolId, courseId);
        return true;
    }
    const QVector<QSharedPointer<SnapshotLesson>> lessons = getLessonList(schoolId, courseId, true);
    qCInfo(lcRequests) << schoolId << courseId << "check lesson list";
    QSet<quint64> counted;
    {
        QReadLocker locker(m_memberInClassroomLock);
        for (auto it = m_memberInClassroom.cbegin(); it != m_memberInClassroom.cend(); ++it)
            counted.insert(it.key());
    }
    // The count requests take the classroom batch lock: never under the counts' lock.
    for (const QSharedPointer<SnapshotLesson>& lesson : lessons) {
        if (!counted.contains(lesson->lessonId))
            continue;
        qCInfo(lcRequests) << schoolId << courseId << lesson->lessonId
                           << "in list, requestClassTimeStatistics";
        enqueueClassroomCountRequest(schoolId, courseId, lesson->lessonId);
        requestGetUserNumberInClassroom(schoolId, courseId, lesson->lessonId);
    }
    return true;
}

void CourseEngineImpl::onCourseMasterChanged(qulonglong schoolId, qulonglong courseId)
{
    requestGetCourseClassList(schoolId, courseId);
}

void CourseEngineImpl::onRequestCoursePicture(qulonglong schoolId, qulonglong courseId)
{
    if (!RequestGate<>().ids(unchecked(schoolId), courseId).open())
        return;
    const QSharedPointer<CourseInfo> course = m_store->getCourseInfo(courseId, false);
    if (!course)
        return;
    const ClusterID cluster(courseId, CourseCluster);
    AvatarManager* avatars = AvatarManager::instance();
    // Only web addresses are asked for; a relative one is the service's own.
    const QUrl photo = DataStore::webUrl(course->photoUrl);
    if (!photo.isEmpty())
        avatars->downloadClusterAvatar(cluster, photo);
    const QUrl head = DataStore::webUrl(course->headImgSrc);
    if (!head.isEmpty())
        avatars->downloadHeadImage(cluster, head, course->headImgTextColor);
}

void CourseEngineImpl::onClusterAvatarChanged(std::vector<ClusterID> clusters)
{
    for (const ClusterID& cluster : clusters)
        emit signalCoursePixmapChanged(m_store->getSchoolId(cluster.id()), cluster.id());
}

} // namespace OrvEngine
