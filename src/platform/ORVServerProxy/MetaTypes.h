/*
 * Makes the message pointers usable as Qt meta-types in two steps. The declarations here work at
 * compile time and let qRegisterMetaType<T>() accept each type; registerMetaTypes() then enters
 * the types by name at run time. A new message needs both, a declaration here and an entry in the
 * lists in MetaTypes.cpp. The run-time step has to come before the first queued delivery, and
 * SignalTemplateHelper takes care of that for its own signals by calling it in its constructor.
 */
#pragma once

// The messages' names in Qt's meta-type system. Every message crosses threads in a queued signal
// (the hub's QSharedPointer, the listeners' std::shared_ptr); Qt drops a queued call whose
// argument type it cannot resolve, so the names are spelled exactly as the signals write them.

#include <ORVServerProxy/ClassroomMessages.h>
#include <ORVServerProxy/ClientMessages.h>
#include <ORVServerProxy/CourseMessages.h>
#include <ORVServerProxy/JointClass.h>
#include <ORVServerProxy/LessonMessages.h>
#include <ORVServerProxy/SchoolMessages.h>
#include <ORVServerProxy/SnapshotMessages.h>

#include <QMetaType>
#include <QSharedPointer>

#include <memory>

// These three do not fit the macro below, which declares two pointer types for a message and not
// the message itself. The first two travel only as std::shared_ptr to a general type, and the
// third is also declared by value, so it must stay copyable. For GetSchoolInfoResponse the macro
// yields QSharedPointer<GetSchoolInfoResponse> and std::shared_ptr<GetSchoolInfoResponse>.
// Q_DECLARE_METATYPE specialises a Qt template, so the lines must stay outside any namespace, with
// nested names written in full, as in KL::AccessDisconnected.
Q_DECLARE_METATYPE(std::shared_ptr<MessageProcessor>)
Q_DECLARE_METATYPE(std::shared_ptr<ClientMessage>)
Q_DECLARE_METATYPE(CustomMessageInformResponse)

#define ORVSERVERPROXY_DECLARE_MESSAGE(Message)                                                              \
    Q_DECLARE_METATYPE(QSharedPointer<Message>)                                                              \
    Q_DECLARE_METATYPE(std::shared_ptr<Message>)

ORVSERVERPROXY_DECLARE_MESSAGE(GetSchoolInfoResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetBatchSchoolInfoResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(SchoolInfoChangedInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(SchoolStatusChangedResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(AppointSchoolAssistantInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(CancelSchoolAssistantInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetSchoolAssistantServiceListResponse)

ORVSERVERPROXY_DECLARE_MESSAGE(GetCourseInfoResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetBatchCourseInfoResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetCourseRelativeInfoResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetCourseClassListResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(CourseInfoModifiedResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(CourseStatusChangedResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(CourseExpiredInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(CourseInfoChangedInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(CourseUserChangedNotifyResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(CourseBuyUnsubscribeNoticeResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(CourseAutoBuyNoticeResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetBatchCourseName::Response)

ORVSERVERPROXY_DECLARE_MESSAGE(GetBatchRedidOrfoResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetClassVODListResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetClassUserListResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetBatchClassIdentityNumResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetClassSNInfoResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetClassSNListResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetRedidOrfoResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(ClassAddedInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(RedidOrfoModifiedResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(ModifyClassStatusInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(PublicClasswareModifyInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(PrivateClasswareModifyInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(ClassTimeChangedInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(ClassVODChangedInformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(CustomMessageInformResponse)

ORVSERVERPROXY_DECLARE_MESSAGE(GetDataSnapshotNewResponse)

ORVSERVERPROXY_DECLARE_MESSAGE(ClassAheadTime::Response)
ORVSERVERPROXY_DECLARE_MESSAGE(GetUserNumberInClassroom::Response)
ORVSERVERPROXY_DECLARE_MESSAGE(EnterClassroomInform::Response)
ORVSERVERPROXY_DECLARE_MESSAGE(QuitRedidOrformResponse)
ORVSERVERPROXY_DECLARE_MESSAGE(GetClassTimeStatisticsResponse)

ORVSERVERPROXY_DECLARE_MESSAGE(KL::AccessDisconnected)
ORVSERVERPROXY_DECLARE_MESSAGE(JointClass)

#undef ORVSERVERPROXY_DECLARE_MESSAGE

namespace ServerProxy {

// Registers every type above under its name. Idempotent and safe on any thread.
ORVSERVERPROXY_EXPORT void registerMetaTypes();

} // namespace ServerProxy
