#pragma once

// Classrooms: member counts, members entering and quitting, attendance, and the class-ahead
// times. The messages with a MessageId reach their listeners through the registry.

#include <ORVServerProxy/IRequest.h>
#include <ORVServerProxy/MessageProcessor.h>

#include <limits>
#include <vector>

// The lead times per identity: how long before a lesson each role may enter.
class ORVSERVERPROXY_EXPORT ClassAheadTime : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request();
        ~Request() override;
        const char* name() const override;
    };

    class ORVSERVERPROXY_EXPORT Response : public MessageProcessor
    {
    public:
        static constexpr quint32 MessageId = 0x04060390;

        struct IdentityInfo
        {
            quint32 Reserved = 0;
            quint8 Identity = 0;
            // Seconds.
            quint32 AheadTime = 0;
        };

        ~Response() override;

        const std::vector<IdentityInfo>& GetIdentityList() const { return identityList; }

        std::vector<IdentityInfo> identityList;
    };

    ClassAheadTime();
};

// Note the order: course, school, lesson.
class ORVSERVERPROXY_EXPORT GetUserNumberInClassroom : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(quint64 courseId, quint64 schoolId, quint64 lessonId);
        ~Request() override;
        const char* name() const override;

        quint64 courseId = 0;
        quint64 schoolId = 0;
        quint64 lessonId = 0;
    };

    class ORVSERVERPROXY_EXPORT Response : public MessageProcessor
    {
    public:
        static constexpr quint32 MessageId = 0x04060091;

        ~Response() override;

        quint64 getSchoolID() const { return schoolId; }
        quint64 getCourseID() const { return courseId; }
        // The lesson id.
        quint64 getClassroomID() const { return classroomId; }
        quint32 getOnlineUserNumber() const { return onlineUserNumber; }
        quint32 getTotalUserNumber() const { return totalUserNumber; }

        quint64 schoolId = 0;
        quint64 courseId = 0;
        quint64 classroomId = 0;
        quint32 onlineUserNumber = 0;
        quint32 totalUserNumber = 0;
    };

    GetUserNumberInClassroom(quint64 courseId, quint64 schoolId, quint64 lessonId);
    const Request& request() const { return typedRequest<Request>(); }
};

class ORVSERVERPROXY_EXPORT EnterClassroomInform
{
public:
    // A member entered a classroom.
    class ORVSERVERPROXY_EXPORT Response : public MessageProcessor
    {
    public:
        static constexpr quint32 MessageId = 0x040600A1;

        ~Response() override;

        quint64 getSchoolID() const { return schoolId; }
        quint64 getCourseID() const { return courseId; }
        quint64 getClassID() const { return classId; }
        quint8 GetClientID() const { return clientId; }
        const UserInfo& GetUserInfo() const { return userInfo; }

        // Counts this member in: increments the classroom's in-classroom count in place. False,
        // and the count untouched, when the arrival does not apply (updateApplicable false, or
        // the count is at its maximum).
        bool updateOnlineUserNum(quint32& onlineUserNumber) const
        {
            if (!updateApplicable || onlineUserNumber == std::numeric_limits<quint32>::max())
                return false;
            ++onlineUserNumber;
            return true;
        }

        quint64 schoolId = 0;
        quint64 courseId = 0;
        quint64 classId = 0;
        quint8 clientId = 0;
        UserInfo userInfo;
        bool updateApplicable = true;
    };
};

// A member quit a classroom.
class ORVSERVERPROXY_EXPORT QuitRedidOrformResponse : public MessageProcessor
{
public:
    static constexpr quint32 MessageId = 0x040600A4;

    ~QuitRedidOrformResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetCID() const { return cid; }
    quint64 GetUID() const { return uid; }
    quint8 GetIdentity() const { return identity; }
    quint8 GetClientID() const { return clientId; }

    // Counts this member out: decrements the in-classroom count in place. False, and the count
    // untouched, at 0 or when updateApplicable is false.
    bool updateOnlineUserNum(quint32& onlineUserNumber) const
    {
        if (!updateApplicable || onlineUserNumber == 0)
            return false;
        --onlineUserNumber;
        return true;
    }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 cid = 0;
    quint64 uid = 0;
    quint8 identity = 0;
    quint8 clientId = 0;
    bool updateApplicable = true;
};

// Note the order: lesson, course, school.
class ORVSERVERPROXY_EXPORT GetClassTimeStatistics : public RequestMessage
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

    GetClassTimeStatistics(quint64 lessonId, quint64 courseId, quint64 schoolId);
    const Request& request() const { return typedRequest<Request>(); }
};

// The attendance of a lesson.
class ORVSERVERPROXY_EXPORT GetClassTimeStatisticsResponse : public MessageProcessor
{
public:
    struct classtime_s
    {
        quint64 SID = 0;
        quint64 UID = 0;
        quint8 Identity = 0;
        // Seconds since the epoch; 0 when the member has not entered, or not left.
        quint32 EnterTime = 0;
        quint32 LeaveTime = 0;
        quint32 Duration = 0;
        quint64 CourseID = 0;
    };

    ~GetClassTimeStatisticsResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetCourseID() const { return courseId; }
    quint64 GetCID() const { return cid; }
    const std::vector<classtime_s>& GetClassTimeList() const { return classTimeList; }

    quint64 sid = 0;
    quint64 courseId = 0;
    quint64 cid = 0;
    std::vector<classtime_s> classTimeList;
};
