#pragma once

// Lessons: requests for their details, recordings, members and serial numbers, the answers and
// the pushes about them.

#include <ORVServerProxy/IRequest.h>
#include <ORVServerProxy/MessageProcessor.h>
#include <ORVServerProxy/RedidOrfo.h>

#include <string>
#include <vector>

class ORVSERVERPROXY_EXPORT GetBatchRedidOrfo : public RequestMessage
{
public:
    // A course's lessons; no lesson ids asks for every lesson of the course.
    struct BatchCourseInfo
    {
        quint64 courseId = 0;
        std::vector<quint64> lessonIds;
    };

    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 schoolId, std::vector<BatchCourseInfo> courses, bool flag);
        ~Request() override;
        const char* name() const override;

        quint64 schoolId = 0;
        std::vector<BatchCourseInfo> courses;
        bool flag = false;
    };

    GetBatchRedidOrfo(quint64 schoolId, std::vector<BatchCourseInfo> courses, bool flag);
    const Request& request() const { return typedRequest<Request>(); }
};

class ORVSERVERPROXY_EXPORT GetClassVODList : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 schoolId, quint64 courseId, std::vector<quint64> lessonIds, bool flag);
        ~Request() override;
        const char* name() const override;

        quint64 schoolId = 0;
        quint64 courseId = 0;
        std::vector<quint64> lessonIds;
        bool flag = false;
    };

    GetClassVODList(quint64 schoolId, quint64 courseId, std::vector<quint64> lessonIds, bool flag);
    const Request& request() const { return typedRequest<Request>(); }
};

// Note the order: lesson, course, school.
class ORVSERVERPROXY_EXPORT GetClassUserList : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 lessonId, quint64 courseId, quint64 schoolId, quint8 option);
        ~Request() override;
        const char* name() const override;

        quint64 lessonId = 0;
        quint64 courseId = 0;
        quint64 schoolId = 0;
        quint8 option = 0;
    };

    GetClassUserList(quint64 lessonId, quint64 courseId, quint64 schoolId, quint8 option);
    const Request& request() const { return typedRequest<Request>(); }
};

class ORVSERVERPROXY_EXPORT GetBatchClassIdentityNum : public RequestMessage
{
public:
    struct IdentityInfo
    {
        quint64 lessonId = 0;
    };

    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 schoolId, quint64 courseId, std::vector<IdentityInfo> lessons);
        ~Request() override;
        const char* name() const override;

        quint64 schoolId = 0;
        quint64 courseId = 0;
        std::vector<IdentityInfo> lessons;
    };

    GetBatchClassIdentityNum(quint64 schoolId, quint64 courseId, std::vector<IdentityInfo> lessons);
    const Request& request() const { return typedRequest<Request>(); }
};

// Note the order: lesson, course, school.
class ORVSERVERPROXY_EXPORT GetClassSNList : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 lessonId, quint64 courseId, quint64 schoolId);
        ~Request() override;
        const char* name() const override;

        quint64 lessonId = 0;
        quint64 courseId = 0;
        quint64 schoolId = 0;
    };

    GetClassSNList(quint64 lessonId, quint64 courseId, quint64 schoolId);
    const Request& request() const { return typedRequest<Request>(); }
};

class ORVSERVERPROXY_EXPORT GetClassSNInfo : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(std::string serialNumber, quint64 uid);
        ~Request() override;
        const char* name() const override;

        std::string serialNumber;
        quint64 uid = 0;
    };

    GetClassSNInfo(std::string serialNumber, quint64 uid);
    const Request& request() const { return typedRequest<Request>(); }
};

// One part of a multi-part answer; the last part has GetContinue 0.
class ORVSERVERPROXY_EXPORT GetBatchRedidOrfoResponse : public MessageProcessor
{
public:
    struct SuccessRedidOrfo_s
    {
        quint64 SID = 0;
        quint64 CourseID = 0;
        ServerProxy::RedidOrfo ClassInfo;
    };

    struct FailedRedidOrfo_s
    {
        quint64 CourseID = 0;
        quint64 ClassID = 0;
    };

    ~GetBatchRedidOrfoResponse() override;

    quint64 GetSID() const { return sid; }
    const std::vector<SuccessRedidOrfo_s>& GetSuccessClassList() const { return successClassList; }
    const std::vector<FailedRedidOrfo_s>& GetFailedClassList() const { return failedClassList; }
    quint8 GetContinue() const { return continueFlag; }

    quint64 sid = 0;
    std::vector<SuccessRedidOrfo_s> successClassList;
    std::vector<FailedRedidOrfo_s> failedClassList;
    quint8 continueFlag = 0;
};

// A single answer, or one part of a multi-part one; the last part has GetContinue 0.
class ORVSERVERPROXY_EXPORT GetClassVODListResponse : public MessageProcessor
{
public:
    ~GetClassVODListResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    // The number of entries in GetVODList.
    quint16 GetClassNum() const { return classNum; }
    const std::vector<VOD_Info_s>& GetVODList() const { return vodList; }
    quint8 GetContinue() const { return continueFlag; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint16 classNum = 0;
    std::vector<VOD_Info_s> vodList;
    quint8 continueFlag = 0;
};

class ORVSERVERPROXY_EXPORT GetClassUserListResponse : public MessageProcessor
{
public:
    struct ClassUserInfo_s
    {
        quint64 SID = 0;
        quint64 UID = 0;
        quint64 CourseID = 0;
        quint64 IdentityTimeTag = 0;
        quint8 Identity = 0;
        quint8 Released = 0;
    };

    ~GetClassUserListResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetCID() const { return cid; }
    const std::vector<ClassUserInfo_s>& GetClassUserList() const { return classUserList; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 cid = 0;
    std::vector<ClassUserInfo_s> classUserList;
};

class ORVSERVERPROXY_EXPORT GetBatchClassIdentityNumResponse : public MessageProcessor
{
public:
    // How many members of one identity a lesson has; 8 bytes.
    struct IdentityNum_s
    {
        quint32 Reserved = 0;
        quint8 Identity = 0;
        quint8 Padding = 0;
        quint16 Count = 0;
    };

    struct IdentityInfo_s
    {
        quint64 SID = 0;
        quint64 ClassID = 0;
        quint64 CourseID = 0;
        std::vector<IdentityNum_s> IdentityNumList;
    };

    ~GetBatchClassIdentityNumResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    const std::vector<IdentityInfo_s>& GetIdentityInfo() const { return identityInfo; }

    quint64 sid = 0;
    quint64 courseId = 0;
    std::vector<IdentityInfo_s> identityInfo;
};

class ORVSERVERPROXY_EXPORT GetClassSNInfoResponse : public MessageProcessor
{
public:
    ~GetClassSNInfoResponse() override;

    const std::string& GetSN() const { return sn; }
    quint8 GetSNIdentity() const { return snIdentity; }
    quint8 GetUserIdentity() const { return userIdentity; }
    const SchoolInfo_s& GetSchoolInfo() const { return schoolInfo; }
    const CourseInfo_s& GetCourseInfo() const { return courseInfo; }
    const ServerProxy::RedidOrfo& getRedidOrfo() const { return redidOrfo; }

    std::string sn;
    quint8 snIdentity = 0;
    quint8 userIdentity = 0;
    SchoolInfo_s schoolInfo;
    CourseInfo_s courseInfo;
    ServerProxy::RedidOrfo redidOrfo;
};

class ORVSERVERPROXY_EXPORT GetClassSNListResponse : public MessageProcessor
{
public:
    struct SN_Identity_S
    {
        quint32 Reserved = 0;
        quint8 Identity = 0;
        std::string SN;
    };

    ~GetClassSNListResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetCID() const { return cid; }
    const std::vector<SN_Identity_S>& GetSNList() const { return snList; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 cid = 0;
    std::vector<SN_Identity_S> snList;
};

class ORVSERVERPROXY_EXPORT GetRedidOrfoResponse : public MessageProcessor
{
public:
    ~GetRedidOrfoResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    const ServerProxy::RedidOrfo& getRedidOrfo() const { return redidOrfo; }

    quint64 sid = 0;
    quint64 courseId = 0;
    ServerProxy::RedidOrfo redidOrfo;
};

class ORVSERVERPROXY_EXPORT ClassAddedInformResponse : public MessageProcessor
{
public:
    ~ClassAddedInformResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetCID() const { return cid; }
    const ServerProxy::RedidOrfo& getRedidOrfo() const { return redidOrfo; }
    const ClassUser_s& GetClassUser() const { return classUser; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 cid = 0;
    ServerProxy::RedidOrfo redidOrfo;
    ClassUser_s classUser;
};

class ORVSERVERPROXY_EXPORT RedidOrfoModifiedResponse : public MessageProcessor
{
public:
    ~RedidOrfoModifiedResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    const ServerProxy::RedidOrfo& getRedidOrfo() const { return redidOrfo; }

    quint64 sid = 0;
    quint64 courseId = 0;
    ServerProxy::RedidOrfo redidOrfo;
};

class ORVSERVERPROXY_EXPORT ModifyClassStatusInformResponse : public MessageProcessor
{
public:
    ~ModifyClassStatusInformResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetCID() const { return cid; }
    quint64 GetTimeTag() const { return timeTag; }
    quint8 GetStatus() const { return status; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 cid = 0;
    quint64 timeTag = 0;
    quint8 status = 0;
};

class ORVSERVERPROXY_EXPORT PublicClasswareModifyInformResponse : public MessageProcessor
{
public:
    ~PublicClasswareModifyInformResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetCID() const { return cid; }
    quint64 GetTimeTag() const { return timeTag; }
    const std::string& GetPublicCourseware() const { return publicCourseware; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 cid = 0;
    quint64 timeTag = 0;
    std::string publicCourseware;
};

class ORVSERVERPROXY_EXPORT PrivateClasswareModifyInformResponse : public MessageProcessor
{
public:
    ~PrivateClasswareModifyInformResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetCID() const { return cid; }
    quint64 GetTimeTag() const { return timeTag; }
    const std::vector<PrivateCourseware_s>& GetPrivateCoursewareList() const { return privateCoursewareList; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 cid = 0;
    quint64 timeTag = 0;
    std::vector<PrivateCourseware_s> privateCoursewareList;
};

class ORVSERVERPROXY_EXPORT ClassTimeChangedInformResponse : public MessageProcessor
{
public:
    ~ClassTimeChangedInformResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetCID() const { return cid; }
    quint64 GetTimeTag() const { return timeTag; }
    quint32 GetStartTime() const { return startTime; }
    quint32 GetPrelectTimeLength() const { return prelectTimeLength; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 cid = 0;
    quint64 timeTag = 0;
    quint32 startTime = 0;
    quint32 prelectTimeLength = 0;
};

class ORVSERVERPROXY_EXPORT ClassVODChangedInformResponse : public MessageProcessor
{
public:
    ~ClassVODChangedInformResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    const std::vector<VOD_Info_s>& GetVODList() const { return vodList; }

    quint64 sid = 0;
    quint64 courseId = 0;
    std::vector<VOD_Info_s> vodList;
};

// A custom push (the study report popup among them). A value type: the hub passes it by value.
class ORVSERVERPROXY_EXPORT CustomMessageInformResponse : public MessageProcessor
{
public:
    CustomMessageInformResponse() = default;
    CustomMessageInformResponse(const CustomMessageInformResponse&) = default;
    CustomMessageInformResponse& operator=(const CustomMessageInformResponse&) = default;
    ~CustomMessageInformResponse() override;

    uint GetTag() const { return tag; }
    // For a study report: the lesson id as decimal text.
    const std::string& GetAppendixData() const { return appendixData; }

    uint tag = 0;
    std::string appendixData;
};
