/*
 * Tells Qt about the message types at run time, so that queued signals can carry them as
 * arguments. registerMetaTypes() does the work in the initialiser of a static, and
 * registerMessages() expands each group into one registration per pointer type. The list goes hand
 * in hand with the declarations in MetaTypes.h: a type declared there but not listed here still
 * compiles, and this function leaves it unregistered.
 */
#include "MetaTypes.h"

namespace {

// The comma folds run left to right over the pack, once for each pointer type, so a pack of seven
// messages makes fourteen registrations. The cast to void discards the returned id and keeps the
// comma the built-in one.
template <typename... Messages>
void registerMessages()
{
    (static_cast<void>(qRegisterMetaType<QSharedPointer<Messages>>()), ...);
    (static_cast<void>(qRegisterMetaType<std::shared_ptr<Messages>>()), ...);
}

} // namespace

namespace ServerProxy {

void registerMetaTypes()
{
    // A function-local static runs once; other callers wait until it has run.
    static const bool registered = [] {
        qRegisterMetaType<std::shared_ptr<MessageProcessor>>();
        qRegisterMetaType<std::shared_ptr<ClientMessage>>();
        qRegisterMetaType<CustomMessageInformResponse>();
        registerMessages<GetSchoolInfoResponse, GetBatchSchoolInfoResponse, SchoolInfoChangedInformResponse,
                         SchoolStatusChangedResponse, AppointSchoolAssistantInformResponse,
                         CancelSchoolAssistantInformResponse, GetSchoolAssistantServiceListResponse>();
        registerMessages<GetCourseInfoResponse, GetBatchCourseInfoResponse, GetCourseRelativeInfoResponse,
                         GetCourseClassListResponse, CourseInfoModifiedResponse, CourseStatusChangedResponse,
                         CourseExpiredInformResponse, CourseInfoChangedInformResponse,
                         CourseUserChangedNotifyResponse, CourseBuyUnsubscribeNoticeResponse,
                         CourseAutoBuyNoticeResponse, GetBatchCourseName::Response>();
        registerMessages<GetBatchRedidOrfoResponse, GetClassVODListResponse, GetClassUserListResponse,
                         GetBatchClassIdentityNumResponse, GetClassSNInfoResponse, GetClassSNListResponse,
                         GetRedidOrfoResponse, ClassAddedInformResponse, RedidOrfoModifiedResponse,
                         ModifyClassStatusInformResponse, PublicClasswareModifyInformResponse,
                         PrivateClasswareModifyInformResponse, ClassTimeChangedInformResponse,
                         ClassVODChangedInformResponse, CustomMessageInformResponse>();
        registerMessages<GetDataSnapshotNewResponse>();
        registerMessages<ClassAheadTime::Response, GetUserNumberInClassroom::Response,
                         EnterClassroomInform::Response, QuitRedidOrformResponse,
                         GetClassTimeStatisticsResponse>();
        registerMessages<KL::AccessDisconnected, JointClass>();
        return true;
    }();
    // The variable exists only for its initialiser; its value is never read.
    Q_UNUSED(registered)
}

} // namespace ServerProxy
