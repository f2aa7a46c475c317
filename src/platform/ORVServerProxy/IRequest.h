#pragma once

#include <ORVServerProxy/ServerProxyGlobal.h>

#include <QtGlobal>

#include <memory>

// A request to the service as the transport receives it. The subclasses carry the request's
// fields as public members.
class ORVSERVERPROXY_EXPORT IRequest
{
public:
    IRequest(const IRequest&) = delete;
    IRequest& operator=(const IRequest&) = delete;
    virtual ~IRequest();

    // Taken when the request is built, so the caller can wait for its answer before sending.
    // Never 0, and unique among the requests in flight.
    quint32 GetSequence() const { return m_sequence; }
    // The request class's name, e.g. "GetCourseInfo".
    virtual const char* name() const = 0;

protected:
    IRequest();

private:
    const quint32 m_sequence;
};

// Base of the request classes: holds the request built by the constructor.
class ORVSERVERPROXY_EXPORT RequestMessage
{
public:
    std::shared_ptr<IRequest> getRequest() const { return m_request; }
    quint32 GetSequence() const { return m_request->GetSequence(); }
    // Hands the request to the transport; safe on any thread.
    void send() const;

protected:
    explicit RequestMessage(std::shared_ptr<IRequest> request);
    ~RequestMessage();

    template <typename Request>
    Request& typedRequest() const
    {
        return static_cast<Request&>(*m_request);
    }

private:
    std::shared_ptr<IRequest> m_request;
};
