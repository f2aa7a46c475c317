// Schools: one school or several asked for by the client (and the school warnings), the periodic
// batch request for the schools of every course, their answers and the service's school pushes.
// Every school record stored also puts the school's brief into the core engine's state store.
#include "CourseEngineImpl.h"
#include "CourseEngineRequestRoad.h"
#include "CourseLogging.h"
#include "ResponseGate.h"

#include <OrvCoreEngine/StateStore.h>
#include <OrvUtils/FutureHelpers.h>

#include <QStringList>

#include <set>

namespace OrvEngine {

namespace {

// The arguments the batch request goes out with.
constexpr quint16 kBatchSchoolInfoOption = 8;
constexpr bool kBatchSchoolInfoFlag = false;
// Only batch entries with this result carry a school.
constexpr quint32 kSchoolFound = 0;

// A record without its own id is the school the answer names.
MessageProcessor::SchoolInfo_s withSchoolId(MessageProcessor::SchoolInfo_s school, quint64 schoolId)
{
    if (school.SID == 0)
        school.SID = schoolId;
    return school;
}

// The brief follows only a record the store took: an older one or a refused write leaves the
// brief of the newer record in place.
void storeSchool(DataStore& store, quint64 schoolId, const MessageProcessor::SchoolInfo_s& school)
{
    if (store.writeSchoolInfo(schoolId, school) == DataStore::WriteResult::Written)
        StateStore::instance()->setSchoolInfoBrief(QString::fromStdString(school.Brief), schoolId);
}

} // namespace

QFuture<QSharedPointer<SchoolInfo>> CourseEngineImpl::requestSchoolInfo(quint64 schoolId, bool force)
{
    // Unlike a course, a school is read first, its request in flight wins even over force, and no
    // id is refused: school 0 is asked for like any other.
    const QSharedPointer<SchoolInfo> stored = m_store->getSchoolInfo(schoolId);
    RequestGate<QSharedPointer<SchoolInfo>> gate;
    gate.unlessPending(m_schoolRequests, schoolId);
    if (!force)
        gate.unlessStored(stored);
    if (!gate.connected().open())
        return gate.answer();

    GetSchoolInfo request(schoolId);
    return sendSharedRequest(m_schoolRequests, schoolId, request, &ServerProxySignals::responseGetSchoolInfo,
                             [this, schoolId](const QSharedPointer<GetSchoolInfoResponse>& response) {
                                 return handleSchoolInfoReply(schoolId, response);
                             });
}

QSharedPointer<SchoolInfo>
CourseEngineImpl::handleSchoolInfoReply(quint64, const QSharedPointer<GetSchoolInfoResponse>& response)
{
    responseGetSchoolInfo(response);
    // A refused request completes too, with a record that names no school (id 0): callers tell a
    // failed answer by it. The brief is the store's business: it follows a written record only.
    if (!isAccepted(response, quietly))
        return QSharedPointer<SchoolInfo>::create(toSchoolInfo(MessageProcessor::SchoolInfo_s()));
    const MessageProcessor::SchoolInfo_s school = withSchoolId(response->GetSchoolInfo(), response->GetSID());
    return QSharedPointer<SchoolInfo>::create(toSchoolInfo(school));
}

QFuture<QSharedPointer<QVector<QSharedPointer<SchoolInfo>>>>
CourseEngineImpl::requestBatchSchoolInfos(QVector<quint64> schoolIds, bool)
{
    if (!RequestGate<>().connected().open())
        return makeCanceledFuture<QSharedPointer<QVector<QSharedPointer<SchoolInfo>>>>();
    const std::set<quint64> ordered(schoolIds.cbegin(), schoolIds.cend());
    GetBatchSchoolInfo request(std::vector<quint64>(ordered.cbegin(), ordered.cend()), kBatchSchoolInfoOption,
                               kBatchSchoolInfoFlag);
    // Not shared: every caller gets the answer to its own list.
    auto* reply = new CourseEngineReply(request, this);
    const auto answered =
        reply->waitResponse(&ServerProxySignals::responseGetBatchSchoolInfo,
                            [this](const QSharedPointer<GetBatchSchoolInfoResponse>& response) {
                                return handleBatchSchoolInfoReply(response);
                            });
    request.send();
    return answered;
}

QSharedPointer<QVector<QSharedPointer<SchoolInfo>>>
CourseEngineImpl::handleBatchSchoolInfoReply(const QSharedPointer<GetBatchSchoolInfoResponse>& response)
{
    responseGetBatchSchoolInfo(response);
    auto schools = QSharedPointer<QVector<QSharedPointer<SchoolInfo>>>::create();
    for (const GetBatchSchoolInfoResponse::BatchSchoolInfo& entry : response->GetSchoolInfoList()) {
        if (entry.ResultCode == kSchoolFound)
            schools->append(
                QSharedPointer<SchoolInfo>::create(toSchoolInfo(withSchoolId(entry.SchoolInfo, entry.SID))));
    }
    return schools;
}

int CourseEngineImpl::requestBatchSchoolInfo()
{
    return requestBatchSchoolInfoOf(getAllCourses());
}

int CourseEngineImpl::requestBatchSchoolInfoOf(const QVector<QSharedPointer<SnapshotCourse>>& courses)
{
    std::set<quint64> schools;
    QStringList courseIds;
    for (const QSharedPointer<SnapshotCourse>& course : courses) {
        schools.insert(course->schoolId);
        courseIds.append(QString::number(course->courseId));
    }
    if (schools.empty())
        return -1;
    const std::vector<uint64_t> schoolIds(schools.cbegin(), schools.cend());
    emit signalBatchRequestGetSchoolSetting(schoolIds);
    qCInfo(lcRequests).noquote() << "get batch school infos course count" << courses.size()
                                 << courseIds.join(',') << " school count" << schoolIds.size();
    // The answer reaches responseGetBatchSchoolInfo through the hub, like everyone's.
    GetBatchSchoolInfo request(std::vector<quint64>(schoolIds.cbegin(), schoolIds.cend()),
                               kBatchSchoolInfoOption, kBatchSchoolInfoFlag);
    request.send();
    return 0;
}

bool CourseEngineImpl::responseGetSchoolInfo(QSharedPointer<GetSchoolInfoResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const MessageProcessor::SchoolInfo_s school = withSchoolId(response->GetSchoolInfo(), schoolId);
    storeSchool(*m_store, schoolId, school);
    return true;
}

void CourseEngineImpl::responseGetBatchSchoolInfo(QSharedPointer<GetBatchSchoolInfoResponse> response)
{
    if (!response)
        return;
    for (const GetBatchSchoolInfoResponse::BatchSchoolInfo& entry : response->GetSchoolInfoList()) {
        if (entry.ResultCode != kSchoolFound)
            continue;
        const MessageProcessor::SchoolInfo_s school = withSchoolId(entry.SchoolInfo, entry.SID);
        storeSchool(*m_store, school.SID, school);
    }
}

bool CourseEngineImpl::responseSchoolInfoChangedInform(
    QSharedPointer<SchoolInfoChangedInformResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const MessageProcessor::SchoolInfo_s school = withSchoolId(response->GetSchoolInfo(), schoolId);
    // Compared before the write: the school's settings follow its attribute.
    const QSharedPointer<SchoolInfo> stored = m_store->getSchoolInfo(schoolId);
    if (!stored || stored->attribute != school.Attribute)
        emit signalRequestGetSchoolSetting(schoolId);
    storeSchool(*m_store, schoolId, school);
    return true;
}

bool CourseEngineImpl::responseSchoolStatusChanged(QSharedPointer<SchoolStatusChangedResponse> response)
{
    if (!isAccepted(response))
        return false;
    // An older status than the stored one is refused by the store; the push is handled either way.
    m_store->setSchoolStatus(response->GetSID(), response->GetTimeTag(), response->GetStatus());
    return true;
}

// The assistant messages carry nothing the engine keeps.
bool CourseEngineImpl::responseSchoolAssistantAppointedInform(
    QSharedPointer<AppointSchoolAssistantInformResponse> response)
{
    return isAccepted(response);
}

bool CourseEngineImpl::responseSchoolAssistantCancelledInform(
    QSharedPointer<CancelSchoolAssistantInformResponse> response)
{
    return isAccepted(response);
}

bool CourseEngineImpl::responseGetSchoolAssistant(
    QSharedPointer<GetSchoolAssistantServiceListResponse> response)
{
    return isAccepted(response);
}

} // namespace OrvEngine
