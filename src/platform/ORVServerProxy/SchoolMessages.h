/*
 * Defines the data that school requests carry and that answers and pushes deliver. A request class
 * builds its nested Request in the constructor, passes it to RequestMessage and reads it back with
 * request(). The incoming classes derive from MessageProcessor and keep their fields public, so
 * the code that creates one can fill them in while readers use the getters. The number fields
 * start at 0, so one that was not filled looks like a real zero.
 */
#pragma once

// Schools: requests for their information, the answers and the pushes about them.

#include <ORVServerProxy/IRequest.h>
#include <ORVServerProxy/MessageProcessor.h>

#include <vector>

class ORVSERVERPROXY_EXPORT GetSchoolInfo : public RequestMessage
{
public:
    // The nested type carries its own export mark because on Windows the mark on the outer class
    // does not cover it, and its members are defined in Messages.cpp.
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        explicit Request(quint64 schoolId);
        ~Request() override;
        const char* name() const override;

        quint64 schoolId = 0;
    };

    explicit GetSchoolInfo(quint64 schoolId);
    const Request& request() const { return typedRequest<Request>(); }
};

class ORVSERVERPROXY_EXPORT GetBatchSchoolInfo : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        Request(std::vector<quint64> schoolIds, quint16 option, bool flag);
        ~Request() override;
        const char* name() const override;

        std::vector<quint64> schoolIds;
        quint16 option = 0;
        bool flag = false;
    };

    GetBatchSchoolInfo(std::vector<quint64> schoolIds, quint16 option, bool flag);
    const Request& request() const { return typedRequest<Request>(); }
};

class ORVSERVERPROXY_EXPORT GetSchoolInfoResponse : public MessageProcessor
{
public:
    ~GetSchoolInfoResponse() override;

    quint64 GetSID() const { return sid; }
    // Inside this class the plain name GetSchoolInfo means this getter and hides the request class
    // of the same name; ::GetSchoolInfo still reaches that one.
    const SchoolInfo_s& GetSchoolInfo() const { return schoolInfo; }

    quint64 sid = 0;
    SchoolInfo_s schoolInfo;
};

class ORVSERVERPROXY_EXPORT GetBatchSchoolInfoResponse : public MessageProcessor
{
public:
    struct BatchSchoolInfo
    {
        // Only entries with 0 carry a school.
        quint32 ResultCode = 0;
        quint64 SID = 0;
        SchoolInfo_s SchoolInfo;
    };

    ~GetBatchSchoolInfoResponse() override;

    // Returns the entries as stored, whatever their result, so the reader must test ResultCode
    // before using SchoolInfo.
    const std::vector<BatchSchoolInfo>& GetSchoolInfoList() const { return schoolInfoList; }

    // ResultCode starts at 0, so an entry added without setting it counts as one that carries a
    // school.
    std::vector<BatchSchoolInfo> schoolInfoList;
};

class ORVSERVERPROXY_EXPORT SchoolInfoChangedInformResponse : public MessageProcessor
{
public:
    ~SchoolInfoChangedInformResponse() override;

    quint64 GetSID() const { return sid; }
    const SchoolInfo_s& GetSchoolInfo() const { return schoolInfo; }

    quint64 sid = 0;
    SchoolInfo_s schoolInfo;
};

class ORVSERVERPROXY_EXPORT SchoolStatusChangedResponse : public MessageProcessor
{
public:
    ~SchoolStatusChangedResponse() override;

    quint64 GetSID() const { return sid; }
    quint64 GetTimeTag() const { return timeTag; }
    quint8 GetStatus() const { return status; }

    quint64 sid = 0;
    quint64 timeTag = 0;
    quint8 status = 0;
};

class ORVSERVERPROXY_EXPORT AppointSchoolAssistantInformResponse : public MessageProcessor
{
public:
    ~AppointSchoolAssistantInformResponse() override;

    quint64 GetSID() const { return sid; }

    quint64 sid = 0;
};

class ORVSERVERPROXY_EXPORT CancelSchoolAssistantInformResponse : public MessageProcessor
{
public:
    ~CancelSchoolAssistantInformResponse() override;

    quint64 GetSID() const { return sid; }

    quint64 sid = 0;
};

class ORVSERVERPROXY_EXPORT GetSchoolAssistantServiceListResponse : public MessageProcessor
{
public:
    ~GetSchoolAssistantServiceListResponse() override;

    quint64 GetSID() const { return sid; }

    quint64 sid = 0;
};
