#pragma once

// Joint lessons: the master lesson of a slave lesson, and the slave lessons of a master lesson.
// The answers come through the listener registry as a JointClass message.

#include <ORVServerProxy/IRequest.h>
#include <ORVServerProxy/ListenAble.h>
#include <ORVServerProxy/MessageProcessor.h>

#include <memory>

class ORVSERVERPROXY_EXPORT JointClass : public ClientMessage
{
public:
    enum ResponseType : quint8
    {
        MasterClass = 0,
        SlaveClassList = 1,
    };

    struct ORVSERVERPROXY_EXPORT GetMasterClassRequest : IRequest
    {
        GetMasterClassRequest(quint64 schoolId, quint64 courseId, quint64 lessonId);
        ~GetMasterClassRequest() override;
        const char* name() const override;

        quint64 schoolId = 0;
        quint64 courseId = 0;
        quint64 lessonId = 0;
    };

    struct ORVSERVERPROXY_EXPORT GetSlaveClassListRequest : IRequest
    {
        GetSlaveClassListRequest(quint64 schoolId, quint64 courseId, quint64 lessonId);
        ~GetSlaveClassListRequest() override;
        const char* name() const override;

        quint64 schoolId = 0;
        quint64 courseId = 0;
        quint64 lessonId = 0;
    };

    // The answer to a GetMasterClassRequest, with its sequence.
    class ORVSERVERPROXY_EXPORT MasterClassResponse : public MessageProcessor
    {
    public:
        ~MasterClassResponse() override;

        quint64 masterSchoolId = 0;
        quint64 masterCourseId = 0;
        quint64 masterLessonId = 0;
    };

    // The answer to a GetSlaveClassListRequest, with its sequence.
    class ORVSERVERPROXY_EXPORT SlaveClassListResponse : public MessageProcessor
    {
    public:
        struct SlaveClass
        {
            quint64 SID = 0;
            quint64 CourseID = 0;
            quint64 ClassID = 0;
        };

        ~SlaveClassListResponse() override;

        std::vector<SlaveClass> slaveClasses;
    };

    JointClass();
    ~JointClass() override;

    static std::shared_ptr<IRequest> makeGetMasterClassRequest(quint64 schoolId, quint64 courseId,
                                                               quint64 lessonId);
    static std::shared_ptr<IRequest> makeGetSlaveClassListRequest(quint64 schoolId, quint64 courseId,
                                                                  quint64 lessonId);
    // Hands the request to the transport; safe on any thread.
    static void send(const std::shared_ptr<IRequest>& request);

    // Never null; only the one of responseType carries an answer.
    std::shared_ptr<MasterClassResponse> getRequestMasterClassResponse() const { return masterClassResponse; }
    std::shared_ptr<SlaveClassListResponse> getRequestSlaveClassListResponse() const
    {
        return slaveClassListResponse;
    }

    // SlaveClassList or MasterClass.
    quint8 responseType = MasterClass;
    std::shared_ptr<MasterClassResponse> masterClassResponse;
    std::shared_ptr<SlaveClassListResponse> slaveClassListResponse;
};
