#pragma once

// The snapshot: which courses and lessons the user has, and what changed since a time tag.

#include <ORVServerProxy/IRequest.h>
#include <ORVServerProxy/MessageProcessor.h>

#include <vector>

class ORVSERVERPROXY_EXPORT GetDataSnapshotNew : public RequestMessage
{
public:
    struct ORVSERVERPROXY_EXPORT Request : IRequest
    {
        explicit Request(quint64 lastSnapTime);
        ~Request() override;
        const char* name() const override;

        quint64 lastSnapTime = 0;
    };

    explicit GetDataSnapshotNew(quint64 lastSnapTime);
    const Request& request() const { return typedRequest<Request>(); }
};

// One fragment of the answer; every fragment carries the request's sequence.
class ORVSERVERPROXY_EXPORT GetDataSnapshotNewResponse : public MessageProcessor
{
public:
    // One lesson of a course.
    struct ClassFragment
    {
        quint64 ClassID = 0;
        // Bit 0 details, 1 recording, 2 role, 14 joint lesson, 15 released.
        quint16 Flags = 0;
        quint64 InfoTimeTag = 0;
        quint16 Type = 0;
        quint8 Status = 0;
        quint8 PrelectResult = 0;
        // Seconds since the epoch.
        quint32 StartTime = 0;
        quint64 VodTimeTag = 0;
        quint64 IdentityTimeTag = 0;
        quint8 Identity = 0;
    };

    // One course of the user.
    struct CourseFragment
    {
        quint64 CourseID = 0;
        quint64 SID = 0;
        // Bit 0 details, 1 the user's standing, 13 expired, 14 master, 15 released.
        quint16 Flags = 0;
        quint64 InfoTimeTag = 0;
        quint16 Type = 0;
        quint8 Status = 0;
        quint64 IdentityTimeTag = 0;
        quint8 AutoPayIdentity = 0;
        std::vector<ClassFragment> ClassList;
    };

    ~GetDataSnapshotNewResponse() override;

    quint64 GetLastSnapTime() const { return lastSnapTime; }
    quint64 GetNextSnapTime() const { return nextSnapTime; }
    // From 0; the last fragment has GetFragmentNum() - 1.
    quint16 GetFragmentIndex() const { return fragmentIndex; }
    quint16 GetFragmentNum() const { return fragmentNum; }
    const std::vector<CourseFragment>& GetCourseFragmentList() const { return courseFragmentList; }

    quint64 lastSnapTime = 0;
    quint64 nextSnapTime = 0;
    quint16 fragmentIndex = 0;
    quint16 fragmentNum = 0;
    std::vector<CourseFragment> courseFragmentList;
};
