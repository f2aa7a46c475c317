// The simulated service's schools: the answers to the school requests and the school pushes.
#include "SimulatedService.h"

#include <QDebug>

namespace {

// A push that names the school alone.
template <typename Response>
QSharedPointer<Response> schoolMessage(quint64 schoolId)
{
    auto message = QSharedPointer<Response>::create();
    message->sid = schoolId;
    return message;
}

} // namespace

void SimulatedService::installSchoolAnswerers()
{
    // The data's record under the requested id; a school the data lacks gets NotFoundCode and an
    // empty record, still under that id.
    m_answerers.insert(QStringLiteral("GetSchoolInfo"),
                       singleAnswer<GetSchoolInfo::Request>(
                           [](const GetSchoolInfo::Request& request, const SimulatedData& data) {
                               const quint64 schoolId = request.schoolId;
                               const MessageProcessor::SchoolInfo_s* school = data.school(schoolId);
                               const auto record = school ? *school : MessageProcessor::SchoolInfo_s();
                               return hubPart<GetSchoolInfoResponse>(
                                   &OrvEngine::ServerProxySignals::responseGetSchoolInfo,
                                   [schoolId, record](GetSchoolInfoResponse& response) {
                                       response.sid = schoolId;
                                       response.schoolInfo = record;
                                   },
                                   school ? 0u : NotFoundCode);
                           }));

    // One message with an entry per requested id, in the request's order: result 0 and the
    // record for a school of the data, NotFoundCode and an empty record for any other.
    m_answerers.insert(
        QStringLiteral("GetBatchSchoolInfo"),
        singleAnswer<GetBatchSchoolInfo::Request>(
            [](const GetBatchSchoolInfo::Request& request, const SimulatedData& data) {
                std::vector<GetBatchSchoolInfoResponse::BatchSchoolInfo> entries;
                for (quint64 schoolId : request.schoolIds) {
                    GetBatchSchoolInfoResponse::BatchSchoolInfo entry;
                    entry.SID = schoolId;
                    if (const MessageProcessor::SchoolInfo_s* school = data.school(schoolId))
                        entry.SchoolInfo = *school;
                    else
                        entry.ResultCode = NotFoundCode;
                    entries.push_back(entry);
                }
                return hubPart<GetBatchSchoolInfoResponse>(
                    &OrvEngine::ServerProxySignals::responseGetBatchSchoolInfo,
                    [entries](GetBatchSchoolInfoResponse& response) { response.schoolInfoList = entries; });
            }));
}

bool SimulatedService::pushSchoolInfoChanged(quint64 schoolId, quint32 responseCode)
{
    const std::shared_ptr<const SimulatedData> data = sharedData();
    const MessageProcessor::SchoolInfo_s* school = data->school(schoolId);
    if (!school) {
        qWarning() << "no school" << schoolId << "in the data, nothing pushed: SchoolInfoChangedInform";
        return false;
    }
    auto message = QSharedPointer<SchoolInfoChangedInformResponse>::create();
    message->sid = schoolId;
    message->schoolInfo = *school;
    pushMessage(&OrvEngine::ServerProxySignals::responseSchoolInfoChangedInform, message, responseCode);
    return true;
}

bool SimulatedService::pushSchoolStatusChanged(quint64 schoolId, quint64 timeTag, quint8 status,
                                               quint32 responseCode)
{
    auto message = QSharedPointer<SchoolStatusChangedResponse>::create();
    message->sid = schoolId;
    message->timeTag = timeTag;
    message->status = status;
    pushMessage(&OrvEngine::ServerProxySignals::responseSchoolStatusChanged, message, responseCode);
    return true;
}

bool SimulatedService::pushSchoolAssistantAppointed(quint64 schoolId, quint32 responseCode)
{
    pushMessage(&OrvEngine::ServerProxySignals::responseSchoolAssistantAppointedInform,
                schoolMessage<AppointSchoolAssistantInformResponse>(schoolId), responseCode);
    return true;
}

bool SimulatedService::pushSchoolAssistantCancelled(quint64 schoolId, quint32 responseCode)
{
    pushMessage(&OrvEngine::ServerProxySignals::responseSchoolAssistantCancelledInform,
                schoolMessage<CancelSchoolAssistantInformResponse>(schoolId), responseCode);
    return true;
}

bool SimulatedService::pushSchoolAssistantList(quint64 schoolId, quint32 responseCode)
{
    pushMessage(&OrvEngine::ServerProxySignals::responseGetSchoolAssistant,
                schoolMessage<GetSchoolAssistantServiceListResponse>(schoolId), responseCode);
    return true;
}
