#pragma once

// Courses: requests for their details, names, relative information and lesson lists, the answers
// and the pushes about them.

#include <ORVServerProxy/IRequest.h>
#include <ORVServerProxy/ListenAble.h>
#include <ORVServerProxy/MessageProcessor.h>
#include <ORVServerProxy/RedidOrfo.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

class ORVSERVERPROXY_EXPORT GetCourseInfo : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 schoolId, quint64 courseId);
        ~Request() override;
        const char* name() const override;

        quint64 schoolId = 0;
        quint64 courseId = 0;
    };

    GetCourseInfo(quint64 schoolId, quint64 courseId);
    const Request& request() const { return typedRequest<Request>(); }
};

class ORVSERVERPROXY_EXPORT GetBatchCourseInfo : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 schoolId, std::vector<quint64> courseIds, bool flag);
        ~Request() override;
        const char* name() const override;

        quint64 schoolId = 0;
        std::vector<quint64> courseIds;
        bool flag = false;
    };

    GetBatchCourseInfo(quint64 schoolId, std::vector<quint64> courseIds, bool flag);
    const Request& request() const { return typedRequest<Request>(); }
};

// The names of a school's courses. A long list goes out as several messages, each answered on its
// own through the listener registry (Listener<GetBatchCourseName::Response>), not the hub.
class ORVSERVERPROXY_EXPORT GetBatchCourseName
{
public:
    static constexpr std::size_t MaxCoursesPerMessage = 255;

    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 schoolId, std::vector<quint64> courseIds);
        ~Request() override;
        const char* name() const override;

        quint64 schoolId = 0;
        std::vector<quint64> courseIds;
    };

    // The answer to one of the messages.
    class ORVSERVERPROXY_EXPORT Response : public ClientMessage
    {
    public:
        struct SuccessCourse
        {
            quint64 CourseID = 0;
            quint64 InfoTimeTag = 0;
            std::string CourseName;
        };

        ~Response() override;

        // The sequence of the message answered.
        quint32 GetSequence() const { return sequence; }
        quint32 GetResponseCode() const { return responseCode; }
        quint64 GetSID() const { return sid; }
        const std::vector<SuccessCourse>& getSuccessCourses() const { return successCourses; }
        const std::vector<quint64>& getFailedCourses() const { return failedCourses; }

        quint32 sequence = 0;
        quint32 responseCode = 0;
        quint64 sid = 0;
        std::vector<SuccessCourse> successCourses;
        std::vector<quint64> failedCourses;
    };

    // Courses in groups of at most MaxCoursesPerMessage, one message each; no course gives one
    // empty message.
    GetBatchCourseName(quint64 schoolId, const std::vector<quint64>& courseIds);
    ~GetBatchCourseName();

    // The sequences of the messages.
    std::set<quint32> getRequests() const;
    const std::vector<std::shared_ptr<Request>>& requests() const { return m_requests; }
    // Sends every message; safe on any thread.
    void send() const;

private:
    std::vector<std::shared_ptr<Request>> m_requests;
};

class ORVSERVERPROXY_EXPORT GetCourseRelativeInfo : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 schoolId, quint64 courseId, quint64 minIdentityTimeTag);
        ~Request() override;
        const char* name() const override;

        quint64 schoolId = 0;
        quint64 courseId = 0;
        quint64 minIdentityTimeTag = 0;
    };

    GetCourseRelativeInfo(quint64 schoolId, quint64 courseId, quint64 minIdentityTimeTag);
    const Request& request() const { return typedRequest<Request>(); }
};

class ORVSERVERPROXY_EXPORT GetCourseClassList : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 schoolId, quint64 courseId);
        ~Request() override;
        const char* name() const override;

        quint64 schoolId = 0;
        quint64 courseId = 0;
    };

    GetCourseClassList(quint64 schoolId, quint64 courseId);
    const Request& request() const { return typedRequest<Request>(); }
};

class ORVSERVERPROXY_EXPORT GetCourseInfoResponse : public MessageProcessor
{
public:
    ~GetCourseInfoResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    const CourseInfo_s& GetCourseInfo() const { return courseInfo; }

    quint64 sid = 0;
    quint64 courseId = 0;
    CourseInfo_s courseInfo;
};

// One part of a multi-part answer; the last part has GetContinue 0.
class ORVSERVERPROXY_EXPORT GetBatchCourseInfoResponse : public MessageProcessor
{
public:
    ~GetBatchCourseInfoResponse() override;

    quint64 GetSID() const { return sid; }
    const std::vector<CourseInfo_s>& GetSuccessCourseList() const { return successCourseList; }
    const std::vector<quint64>& GetFailedCourseList() const { return failedCourseList; }
    quint8 GetContinue() const { return continueFlag; }

    quint64 sid = 0;
    std::vector<CourseInfo_s> successCourseList;
    std::vector<quint64> failedCourseList;
    quint8 continueFlag = 0;
};

// One part of a multi-part answer; the last part has GetContinue 0.
class ORVSERVERPROXY_EXPORT GetCourseRelativeInfoResponse : public MessageProcessor
{
public:
    // A lesson of the course with the user's role in it.
    struct ClassRelativeInfo_s
    {
        // Bit 0: ClassInfo holds the lesson's details.
        quint8 Flags = 0;
        ServerProxy::RedidOrfo ClassInfo;
        VOD_Info_s VODInfo;
        // The lesson id when the details are absent.
        quint64 ClassID = 0;
        ClassUser_s ClassUser;
    };

    ~GetCourseRelativeInfoResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    // Bit 0: GetCourseInfo holds the course's details; bit 1: GetCourseUser the user's standing.
    quint8 GetCourseFlags() const { return courseFlags; }
    const CourseInfo_s& GetCourseInfo() const { return courseInfo; }
    const CourseUser_s& GetCourseUser() const { return courseUser; }
    const std::vector<ClassRelativeInfo_s>& GetClassRelativeInfoList() const { return classRelativeInfoList; }
    quint8 GetContinue() const { return continueFlag; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint8 courseFlags = 0;
    CourseInfo_s courseInfo;
    CourseUser_s courseUser;
    std::vector<ClassRelativeInfo_s> classRelativeInfoList;
    quint8 continueFlag = 0;
};

// One part of a multi-part answer; the last part has GetContinue 0.
class ORVSERVERPROXY_EXPORT GetCourseClassListResponse : public MessageProcessor
{
public:
    ~GetCourseClassListResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    const std::vector<ServerProxy::RedidOrfo>& GetRedidOrfoList() const { return redidOrfoList; }
    quint8 GetContinue() const { return continueFlag; }

    quint64 sid = 0;
    quint64 courseId = 0;
    std::vector<ServerProxy::RedidOrfo> redidOrfoList;
    quint8 continueFlag = 0;
};

class ORVSERVERPROXY_EXPORT CourseInfoModifiedResponse : public MessageProcessor
{
public:
    ~CourseInfoModifiedResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    const CourseInfo_s& GetCourseInfo() const { return courseInfo; }

    quint64 sid = 0;
    quint64 courseId = 0;
    CourseInfo_s courseInfo;
};

class ORVSERVERPROXY_EXPORT CourseStatusChangedResponse : public MessageProcessor
{
public:
    ~CourseStatusChangedResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetTimeTag() const { return timeTag; }
    quint8 GetStatus() const { return status; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 timeTag = 0;
    quint8 status = 0;
};

class ORVSERVERPROXY_EXPORT CourseExpiredInformResponse : public MessageProcessor
{
public:
    ~CourseExpiredInformResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetTimeTag() const { return timeTag; }
    const std::string& GetCourseName() const { return courseName; }
    quint32 GetExpireTime() const { return expireTime; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 timeTag = 0;
    std::string courseName;
    quint32 expireTime = 0;
};

class ORVSERVERPROXY_EXPORT CourseInfoChangedInformResponse : public MessageProcessor
{
public:
    ~CourseInfoChangedInformResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }

    quint64 sid = 0;
    quint64 courseId = 0;
};

class ORVSERVERPROXY_EXPORT CourseUserChangedNotifyResponse : public MessageProcessor
{
public:
    ~CourseUserChangedNotifyResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }

    quint64 sid = 0;
    quint64 courseId = 0;
};

class ORVSERVERPROXY_EXPORT CourseBuyUnsubscribeNoticeResponse : public MessageProcessor
{
public:
    ~CourseBuyUnsubscribeNoticeResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint8 GetOperation() const { return operation; }
    const CourseUser_s& GetRelation() const { return relation; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint8 operation = 0;
    CourseUser_s relation;
};

class ORVSERVERPROXY_EXPORT CourseAutoBuyNoticeResponse : public MessageProcessor
{
public:
    ~CourseAutoBuyNoticeResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    const CourseUser_s& GetRelation() const { return relation; }

    quint64 sid = 0;
    quint64 courseId = 0;
    CourseUser_s relation;
};
