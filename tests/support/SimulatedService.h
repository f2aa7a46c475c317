#pragma once

#include "SimulatedData.h"

#include <ORVServerProxy/ServerProxy.h>
#include <OrvCoreEngine/ServerProxySignals.h>

#include <QDebug>
#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The service as the engine's tests see it: the transport of the server-proxy library that records
// every request sent and answers from its data, the way the library delivers (hub signals,
// listener registry), on a thread of its own.
//
// Answers are never given inside send: they are queued to the answer thread, so a caller that
// sends while holding a lock is not re-entered. Requests without an answerer are recorded and left
// unanswered. Faults can be set per request name: answers held until released, a response code,
// a dropped part, a sequence nobody asked for.
class SimulatedService : public QObject, public ServerProxy::Transport
{
    Q_OBJECT

public:
    // Where answers and pushes are delivered: the service's own thread (the default; the hub then
    // emits there), or queued to the thread the service belongs to.
    enum class AnswerThread
    {
        Service,
        Owner,
    };

    // Every part of an answer.
    static constexpr int AllParts = -1;
    // The sequence of an answer to no request.
    static constexpr quint32 UnknownSequence = 0xFFFFFFF0u;
    // The code of an answer about a course the data does not have.
    static constexpr quint32 NotFoundCode = 0x04040004u;
    // The code of an answer to a search for a serial number no lesson of the data has.
    static constexpr quint32 SerialNumberUnknownCode = 0x0404003Eu;

    struct SentRequest
    {
        QString name;
        quint32 sequence = 0;
        std::shared_ptr<IRequest> request;
    };

    // One message of an answer; deliver runs on the answer thread with the sequence and code the
    // message is to carry.
    struct AnswerPart
    {
        std::function<void(quint32 sequence, quint32 responseCode)> deliver;
        quint32 responseCode = 0;
    };

    // Builds the messages of the answer to a request, in the order they go out.
    using Answerer =
        std::function<std::vector<AnswerPart>(const SentRequest& request, const SimulatedData& data)>;

    // An answer part emitted on a hub signal.
    template <typename Response>
    static AnswerPart hubPart(void (OrvEngine::ServerProxySignals::*signal)(QSharedPointer<Response>),
                              std::function<void(Response&)> fill, quint32 responseCode = 0);
    // An answer part delivered through the listener registry under Response::MessageId.
    template <typename Response>
    static AnswerPart listenerPart(std::function<void(Response&)> fill, quint32 responseCode = 0);
    // An answerer of requests of one class; a request of another class is logged and left
    // unanswered.
    template <typename Request>
    static Answerer answererOf(
        std::function<std::vector<AnswerPart>(const Request& request, const SimulatedData& data)> answer);

    explicit SimulatedService(QObject* parent = nullptr);
    ~SimulatedService() override;

    // Becomes (stops being) the library's transport.
    void install();
    void uninstall();
    bool isInstalled() const;

    // Safe on any thread.
    void send(const std::shared_ptr<IRequest>& request) override;

    bool loadFile(const QString& path);
    bool loadJson(const QJsonObject& json);
    // As above, with the failure's text in error.
    bool loadFile(const QString& path, QString* error);
    QString lastError() const;
    SimulatedData data() const;
    // The data without a copy; a later load replaces it and leaves this one as it is.
    std::shared_ptr<const SimulatedData> sharedData() const;
    // The signed-in user of the data.
    quint64 userId() const;

    void setAnswerThread(AnswerThread thread);
    AnswerThread answerThread() const;
    QThread* serviceThread() { return &m_thread; }

    // Replaces the answerer of a request name ("GetCourseInfo", as IRequest::name gives it).
    void setAnswerer(const QString& requestName, Answerer answerer);
    void removeAnswerer(const QString& requestName);

    QVector<SentRequest> sentRequests() const;
    int sentCount(const QString& requestName) const;
    void clearSentRequests();
    // The sent requests of one class, e.g. sentRequestsOf<GetCourseInfo::Request>().
    template <typename Request>
    std::vector<std::shared_ptr<Request>> sentRequestsOf() const;
    // Answer parts delivered so far.
    int deliveredCount() const { return m_delivered; }

    // Held answer parts wait until released, in order, or one by one in any order.
    void setHoldAnswers(bool hold);
    int heldCount() const;
    void releaseHeld();
    bool releaseHeldPart(int index);
    void discardHeld();

    // Faults stay until cleared and apply to every later answer to the request name.
    void setResponseCode(const QString& requestName, quint32 code, int part = AllParts);
    void setDropped(const QString& requestName, int part = AllParts);
    void setUnknownSequence(const QString& requestName, int part = AllParts);
    void clearFaults();

    // Runs the action on the answer thread.
    void post(std::function<void()> action);
    // Returns once the answer thread has run what was posted to it before the call (answers,
    // pushes, deliveries), running this thread's events meanwhile; false after timeoutMs.
    bool waitUntilDelivered(int timeoutMs = 10000);
    // Emits a hub signal on the answer thread.
    template <typename Argument>
    void push(void (OrvEngine::ServerProxySignals::*signal)(Argument), const Argument& message);
    // Delivers a message of the service through the listener registry on the answer thread.
    void deliver(quint32 messageId, std::function<void(MessageProcessor&)> decode);

    // Course pushes built from the data as it is now, emitted on the hub on the answer thread with
    // sequence 0 and the given code. False, and nothing pushed, when the data lacks the course.
    bool pushCourseInfoModified(quint64 courseId, quint32 responseCode = 0);
    bool pushCourseStatusChanged(quint64 courseId, quint64 timeTag, quint8 status, quint32 responseCode = 0);
    bool pushCourseExpiredInform(quint64 courseId, quint64 timeTag, quint32 expireTime,
                                 quint32 responseCode = 0);
    bool pushCourseBuyUnsubscribeNotice(quint64 courseId, quint8 operation, quint32 responseCode = 0);
    bool pushCourseAutoBuyNotice(quint64 courseId, quint32 responseCode = 0);
    // These carry the ids alone, so they go out for any course, known to the data or not.
    bool pushCourseInfoChangedInform(quint64 schoolId, quint64 courseId, quint32 responseCode = 0);
    bool pushCourseUserChanged(quint64 schoolId, quint64 courseId, quint32 responseCode = 0);

    // School pushes, emitted on the hub on the answer thread with sequence 0 and the given code.
    // The school-changed push carries the data's record: false, and nothing pushed, when the data
    // lacks the school. The others carry the values given, for any school.
    bool pushSchoolInfoChanged(quint64 schoolId, quint32 responseCode = 0);
    bool pushSchoolStatusChanged(quint64 schoolId, quint64 timeTag, quint8 status, quint32 responseCode = 0);
    bool pushSchoolAssistantAppointed(quint64 schoolId, quint32 responseCode = 0);
    bool pushSchoolAssistantCancelled(quint64 schoolId, quint32 responseCode = 0);
    bool pushSchoolAssistantList(quint64 schoolId, quint32 responseCode = 0);

    // Lesson pushes built from the data's lesson as it is now (its school, course, record and
    // role), emitted on the hub on the answer thread with sequence 0 and the given code. False,
    // and nothing pushed, when the data lacks the lesson.
    bool pushLessonAdded(quint64 lessonId, quint32 responseCode = 0);
    bool pushLessonModified(quint64 lessonId, quint32 responseCode = 0);
    bool pushLessonDetails(quint64 lessonId, quint32 responseCode = 0);
    bool pushLessonStatus(quint64 lessonId, quint64 timeTag, quint8 status, quint32 responseCode = 0);
    bool pushPublicCourseware(quint64 lessonId, quint64 timeTag, const QString& courseware,
                              quint32 responseCode = 0);
    bool pushPrivateCourseware(quint64 lessonId, quint64 timeTag,
                               const std::vector<MessageProcessor::PrivateCourseware_s>& list,
                               quint32 responseCode = 0);
    // One push with the recordings of the lessons given, all of one course, in the order given.
    bool pushRecordings(const std::vector<quint64>& lessonIds, quint32 responseCode = 0);

    // The connection breaks: the core engine reports the breakdown at once, and
    // KL::AccessDisconnected reaches its listeners from the answer thread.
    void dropConnection();
    void restoreConnection();

signals:
    // Emitted on the service's owner thread for every request sent.
    void requestSent(const QString& name, quint32 sequence);

private:
    // Lets the installed transport reach the service only while it exists.
    struct Gate
    {
        std::mutex mutex;
        SimulatedService* service = nullptr;
    };
    class Link;

    enum class FaultKind
    {
        ResponseCode,
        Drop,
        UnknownSequence,
    };
    struct Fault
    {
        FaultKind kind = FaultKind::ResponseCode;
        int part = AllParts;
        quint32 code = 0;
    };
    struct PendingPart
    {
        QString name;
        quint32 sequence = 0;
        quint32 responseCode = 0;
        std::function<void(quint32, quint32)> deliver;
    };

    // An answerer of one message to each request of the class Request (see answererOf).
    template <typename Request>
    static Answerer
    singleAnswer(std::function<AnswerPart(const Request& request, const SimulatedData& data)> build);
    void installDefaultAnswerers();
    void installSerialNumberAnswerers();
    void installSchoolAnswerers();
    void installClassroomAnswerers();
    // The batch, lesson and follow-up requests (SimulatedServiceAnswers.cpp).
    void installCourseAndLessonAnswerers();
    // The course of the current data; none, with a line naming the push, when the data lacks it.
    std::optional<SimulatedData::Course> courseFor(const char* push, quint64 courseId) const;
    std::optional<SimulatedData::Lesson> lessonFor(const char* push, quint64 lessonId) const;
    template <typename Response>
    void pushMessage(void (OrvEngine::ServerProxySignals::*signal)(QSharedPointer<Response>),
                     QSharedPointer<Response> message, quint32 responseCode);
    QObject* answerContext() const;
    void answer(const SentRequest& request, const Answerer& answerer);
    void deliverPart(const PendingPart& part);
    void addFault(const QString& requestName, Fault fault);

    QThread m_thread;
    QObject* m_serviceContext = nullptr;
    std::shared_ptr<Gate> m_gate;
    std::shared_ptr<Link> m_link;

    mutable std::mutex m_mutex;
    // Answers read it on the service thread while a test may load new data.
    std::shared_ptr<const SimulatedData> m_data;
    QString m_lastError;
    AnswerThread m_answerThread = AnswerThread::Service;
    QHash<QString, Answerer> m_answerers;
    QVector<SentRequest> m_sent;
    QHash<QString, QVector<Fault>> m_faults;
    bool m_holdAnswers = false;
    QVector<PendingPart> m_held;
    std::atomic<int> m_delivered{0};
};

template <typename Response>
SimulatedService::AnswerPart
SimulatedService::hubPart(void (OrvEngine::ServerProxySignals::*signal)(QSharedPointer<Response>),
                          std::function<void(Response&)> fill, quint32 responseCode)
{
    return {[signal, fill](quint32 sequence, quint32 code) {
                auto message = QSharedPointer<Response>::create();
                if (fill)
                    fill(*message);
                message->SetSequence(sequence);
                message->SetResponseCode(code);
                emit(OrvEngine::ServerProxySignals::instance()->*signal)(message);
            },
            responseCode};
}

template <typename Response>
SimulatedService::AnswerPart SimulatedService::listenerPart(std::function<void(Response&)> fill,
                                                            quint32 responseCode)
{
    return {[fill](quint32 sequence, quint32 code) {
                ServerProxy::deliverMessage(Response::MessageId, [&](MessageProcessor& message) {
                    auto* response = dynamic_cast<Response*>(&message);
                    if (!response)
                        return;
                    if (fill)
                        fill(*response);
                    response->SetSequence(sequence);
                    response->SetResponseCode(code);
                });
            },
            responseCode};
}

template <typename Request>
SimulatedService::Answerer SimulatedService::answererOf(
    std::function<std::vector<AnswerPart>(const Request& request, const SimulatedData& data)> answer)
{
    return [answer](const SentRequest& sent, const SimulatedData& data) {
        const auto request = std::dynamic_pointer_cast<Request>(sent.request);
        if (!request) {
            qWarning() << "not the request class answered here, left unanswered:" << sent.name
                       << sent.sequence;
            return std::vector<AnswerPart>();
        }
        return answer(*request, data);
    };
}

template <typename Response>
void SimulatedService::pushMessage(void (OrvEngine::ServerProxySignals::*signal)(QSharedPointer<Response>),
                                   QSharedPointer<Response> message, quint32 responseCode)
{
    message->SetSequence(0);
    message->SetResponseCode(responseCode);
    push(signal, message);
}

template <typename Request>
SimulatedService::Answerer SimulatedService::singleAnswer(
    std::function<AnswerPart(const Request& request, const SimulatedData& data)> build)
{
    return answererOf<Request>([build](const Request& request, const SimulatedData& data) {
        return std::vector<AnswerPart>{build(request, data)};
    });
}

template <typename Request>
std::vector<std::shared_ptr<Request>> SimulatedService::sentRequestsOf() const
{
    std::vector<std::shared_ptr<Request>> requests;
    std::lock_guard<std::mutex> locker(m_mutex);
    for (const SentRequest& sent : m_sent) {
        if (auto typed = std::dynamic_pointer_cast<Request>(sent.request))
            requests.push_back(std::move(typed));
    }
    return requests;
}

template <typename Argument>
void SimulatedService::push(void (OrvEngine::ServerProxySignals::*signal)(Argument), const Argument& message)
{
    post([signal, message] { emit(OrvEngine::ServerProxySignals::instance()->*signal)(message); });
}
