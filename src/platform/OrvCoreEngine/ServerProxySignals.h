/*
 * Gives received service messages one meeting point, so that receivers need not know who reads
 * them from the connection. The class only declares the signals; code holding the instance emits
 * them. With an automatic connection, Qt compares the emitting thread with the receiver's thread,
 * so the thread the hub itself belongs to does not decide where a slot runs. The shared pointer is
 * copied into a queued delivery and keeps the response alive until then, but all receivers see the
 * same object, possibly at the same time, and should treat it as read-only.
 */
#pragma once

#include <OrvCoreEngine/OrvCoreEngineGlobal.h>

#include <ORVServerProxy/ServerProxy.h>

#include <QObject>
#include <QSharedPointer>

namespace OrvEngine {

// The hub of the service's messages: one signal per message class, emitted for every such
// message received, on whatever thread received it. Receivers take their own thread as context.
class ORVCOREENGINE_EXPORT ServerProxySignals : public QObject
{
    Q_OBJECT

public:
    // Created on the first call, from any thread; never null.
    static ServerProxySignals* instance();

signals:
    // Answers to requests, matched to them by sequence number.
    void responseGetDataSnapshot(QSharedPointer<GetDataSnapshotNewResponse> response);
    // An answer reaches all connected receivers, not just the one that asked, so a receiver
    // compares the sequence number before taking it as its own.
    void responseGetCourseRelativeInfo(QSharedPointer<GetCourseRelativeInfoResponse> response);
    void responseGetCourseClassList(QSharedPointer<GetCourseClassListResponse> response);
    void responseGetBatchCourseInfo(QSharedPointer<GetBatchCourseInfoResponse> response);
    void responseGetBatchRedidOrfo(QSharedPointer<GetBatchRedidOrfoResponse> response);
    void responseGetClassVODList(QSharedPointer<GetClassVODListResponse> response);
    // The single and the batch answer have payload types of their own; a receiver that wants
    // school information from either request connects to both signals.
    void responseGetSchoolInfo(QSharedPointer<GetSchoolInfoResponse> response);
    void responseGetBatchSchoolInfo(QSharedPointer<GetBatchSchoolInfoResponse> response);
    void responseGetCourseInfo(QSharedPointer<GetCourseInfoResponse> response);
    void responseGetClassUserList(QSharedPointer<GetClassUserListResponse> response);
    void responseGetBatchClassIdentityNum(QSharedPointer<GetBatchClassIdentityNumResponse> response);
    void responseGetClassTimeStatisticsResponse(QSharedPointer<GetClassTimeStatisticsResponse> response);
    void responseGetRedidOrfo(QSharedPointer<GetRedidOrfoResponse> response);

    // Pushes.
    void responseSchoolInfoChangedInform(QSharedPointer<SchoolInfoChangedInformResponse> response);
    void responseSchoolStatusChanged(QSharedPointer<SchoolStatusChangedResponse> response);
    void
    responseSchoolAssistantAppointedInform(QSharedPointer<AppointSchoolAssistantInformResponse> response);
    void responseSchoolAssistantCancelledInform(QSharedPointer<CancelSchoolAssistantInformResponse> response);
    void responseGetSchoolAssistant(QSharedPointer<GetSchoolAssistantServiceListResponse> response);
    void responseCourseInfoModified(QSharedPointer<CourseInfoModifiedResponse> response);
    void responseCourseStatusChanged(QSharedPointer<CourseStatusChangedResponse> response);
    void responseCourseExpiredInform(QSharedPointer<CourseExpiredInformResponse> response);
    void responseCourseInfoChangedInformNotify(QSharedPointer<CourseInfoChangedInformResponse> response);
    void responseCourseUserChangeNotify(QSharedPointer<CourseUserChangedNotifyResponse> response);
    void responseCourseBuyUnsubscribeNotice(QSharedPointer<CourseBuyUnsubscribeNoticeResponse> response);
    void responseCourseAutoBuyNotice(QSharedPointer<CourseAutoBuyNoticeResponse> response);
    void responseClassAddedInform(QSharedPointer<ClassAddedInformResponse> response);
    void responseRedidOrfoModified(QSharedPointer<RedidOrfoModifiedResponse> response);
    void responseModifyClassStatusInform(QSharedPointer<ModifyClassStatusInformResponse> response);
    void responsePublicClasswareModifyInform(QSharedPointer<PublicClasswareModifyInformResponse> response);
    void responsePrivateClasswareModifyInform(QSharedPointer<PrivateClasswareModifyInformResponse> response);
    void responseClassTimeChangedInform(QSharedPointer<ClassTimeChangedInformResponse> response);
    void responseClassVODChangedInform(QSharedPointer<ClassVODChangedInformResponse> response);
    void responseGetClassSNList(QSharedPointer<GetClassSNListResponse> response);
    void responseGetClassSNInfo(QSharedPointer<GetClassSNInfoResponse> response);
    // Carries its payload by value, unlike the other signals: each queued delivery holds its own
    // copy, and a slot must accept the object itself instead of a shared pointer.
    void responsePopupStudyReportInform(CustomMessageInformResponse response);

private:
    // Private, so that instance() is the only way to a hub and the payload types are registered
    // before a receiver can connect.
    ServerProxySignals();
};

} // namespace OrvEngine
