/*
 * Records each request the library sends and replays an answer for it from loaded data. A request
 * comes in through the link and the gate to send, which logs it, looks up its answerer by name and
 * queues the work; answer then builds the parts, applies faults, and either holds each part or
 * hands it to deliverPart. Pushes skip that path and go straight to the queue. One mutex, m_mutex,
 * guards the data pointer, answerers, log, faults and held parts. It is not recursive and post
 * takes it through answerContext, so code here releases it before posting.
 */
#include "SimulatedService.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>

#include <algorithm>

// The transport the library holds. It reaches the service through the gate, which the service
// closes before it goes, so a request sent meanwhile from another thread is dropped instead of
// reaching a destroyed service.
class SimulatedService::Link : public ServerProxy::Transport
{
public:
    explicit Link(std::shared_ptr<Gate> gate)
        : m_gate(std::move(gate))
    {}

    // Runs on the sender's thread. The service's send only records and queues, so no answer comes
    // back through the gate while it is locked.
    void send(const std::shared_ptr<IRequest>& request) override
    {
        // Held for the whole call, not just the pointer check: the destructor takes the same mutex
        // to clear the pointer, so it waits for a send in progress to finish.
        std::lock_guard<std::mutex> locker(m_gate->mutex);
        if (m_gate->service)
            m_gate->service->send(request);
    }

private:
    // Shared with the service, so the gate outlives it for as long as the library or a sending
    // thread still holds the link.
    std::shared_ptr<Gate> m_gate;
};

// m_data starts as an empty data set and is replaced only by a successful load, so it is not null
// and readers dereference it without a check.
SimulatedService::SimulatedService(QObject* parent)
    : QObject(parent)
    , m_gate(std::make_shared<Gate>())
    , m_data(std::make_shared<SimulatedData>())
{
    ServerProxy::registerMetaTypes();
    m_gate->service = this;
    m_link = std::make_shared<Link>(m_gate);
    m_thread.setObjectName(QStringLiteral("SimulatedService"));
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread. That is why the destructor deletes it by hand.
    m_serviceContext = new QObject;
    m_serviceContext->moveToThread(&m_thread);
    m_thread.start();
    // The answerer table is filled without m_mutex: the link is not installed until install() is
    // called, so no request can arrive yet.
    installDefaultAnswerers();
    installSerialNumberAnswerers();
}

// The order matters: first the library lets go of the link, then the gate closes to threads that
// still hold it, and only then does the thread stop. An action already running finishes before
// wait returns, so it still finds the members it uses.
SimulatedService::~SimulatedService()
{
    uninstall();
    {
        std::lock_guard<std::mutex> locker(m_gate->mutex);
        m_gate->service = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
    // The thread is gone: whatever was still queued to it is dropped with its context.
    delete m_serviceContext;
}

void SimulatedService::install()
{
    ServerProxy::setTransport(m_link);
}

void SimulatedService::uninstall()
{
    // Clears the transport only if it is this service's own link, so destroying one service does
    // not unseat another that was installed after it.
    if (isInstalled())
        ServerProxy::setTransport(nullptr);
}

bool SimulatedService::isInstalled() const
{
    return ServerProxy::transport() == m_link;
}

// Logs the request and queues its answer; a null request is ignored and not logged. The answerer
// is copied here, so replacing or removing it afterwards does not change the answer to a request
// already sent.
void SimulatedService::send(const std::shared_ptr<IRequest>& request)
{
    if (!request)
        return;
    const SentRequest sent{QString::fromLatin1(request->name()), request->GetSequence(), request};
    Answerer answerer;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_sent.push_back(sent);
        answerer = m_answerers.value(sent.name);
    }
    // Queued to the owner thread, so a slot runs neither on the sender's thread nor under the
    // gate's lock. With AnswerThread::Owner this event is queued ahead of the answer on the same
    // object, so requestSent comes first; with the service thread the two have no fixed order.
    QMetaObject::invokeMethod(
        this, [this, name = sent.name, sequence = sent.sequence] { emit requestSent(name, sequence); },
        Qt::QueuedConnection);
    // Must stay outside the locked block above, since post locks m_mutex again to pick the
    // context.
    if (answerer)
        post([this, sent, answerer] { answer(sent, answerer); });
}

bool SimulatedService::loadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_lastError = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // Text such as [1, 2] parses without error but is no object, so it ends in "not a JSON
    // object"; malformed text gets the parser's message and offset instead.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_lastError = parseError.error != QJsonParseError::NoError
                          ? QStringLiteral("%1: %2 at offset %3")
                                .arg(path, parseError.errorString())
                                .arg(parseError.offset)
                          : QStringLiteral("%1: not a JSON object").arg(path);
        return false;
    }
    return loadJson(document.object());
}

// Replaces the data as a whole or not at all: parsing fills a local object, and a failure leaves
// the previous data in place.
bool SimulatedService::loadJson(const QJsonObject& json)
{
    SimulatedData data;
    QString error;
    const bool ok = SimulatedData::fromJson(json, &data, &error);
    // Built before the lock is taken, so other threads wait only for the pointer swap. An answer
    // under way keeps the old data alive through its own pointer.
    auto loaded = ok ? std::make_shared<const SimulatedData>(std::move(data)) : nullptr;
    std::lock_guard<std::mutex> locker(m_mutex);
    if (ok)
        m_data = std::move(loaded);
    // Written on success too, so the text of an earlier failure does not linger.
    m_lastError = error;
    return ok;
}

// The error pointer may be null. It is filled after a success as well, with whatever text the load
// left.
bool SimulatedService::loadFile(const QString& path, QString* error)
{
    const bool ok = loadFile(path);
    if (error)
        *error = lastError();
    return ok;
}

quint64 SimulatedService::userId() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_data->uid;
}

QString SimulatedService::lastError() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_lastError;
}

SimulatedData SimulatedService::data() const
{
    return *sharedData();
}

std::shared_ptr<const SimulatedData> SimulatedService::sharedData() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_data;
}

// Affects later posts only: the context is picked when an action is queued, so those already
// queued stay on their old thread.
void SimulatedService::setAnswerThread(AnswerThread thread)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_answerThread = thread;
}

SimulatedService::AnswerThread SimulatedService::answerThread() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_answerThread;
}

// An empty answerer has the same effect as none, because send tests it before queueing.
void SimulatedService::setAnswerer(const QString& requestName, Answerer answerer)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_answerers.insert(requestName, std::move(answerer));
}

void SimulatedService::removeAnswerer(const QString& requestName)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_answerers.remove(requestName);
}

// The list is a copy, but its entries share the request objects with the log.
QVector<SimulatedService::SentRequest> SimulatedService::sentRequests() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_sent;
}

int SimulatedService::sentCount(const QString& requestName) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return int(std::count_if(m_sent.cbegin(), m_sent.cend(),
                             [&requestName](const SentRequest& sent) { return sent.name == requestName; }));
}

// Clears the log only. Answers already queued carry their own copy of the request and still go
// out.
void SimulatedService::clearSentRequests()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_sent.clear();
}

// Checked when an answer is built, not when its request is sent. Turning it off does not release
// the parts already held; releaseHeld does.
void SimulatedService::setHoldAnswers(bool hold)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_holdAnswers = hold;
}

int SimulatedService::heldCount() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_held.size();
}

void SimulatedService::releaseHeld()
{
    QVector<PendingPart> released;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // Empties the held list in one step, so parts held from now on wait for the next release.
        // The batch is posted as one action, which keeps its order and lets no other posted action
        // in between.
        released.swap(m_held);
    }
    if (!released.isEmpty())
        post([this, released] {
            for (const PendingPart& part : released)
                deliverPart(part);
        });
}

// Taking a part shifts those after it: with three held, releasing index 0 makes the former index 1
// the new 0. True means the part was queued, not that it has been delivered; an index out of range
// changes nothing.
bool SimulatedService::releaseHeldPart(int index)
{
    PendingPart part;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (index < 0 || index >= m_held.size())
            return false;
        part = m_held.takeAt(index);
    }
    post([this, part] { deliverPart(part); });
    return true;
}

// Discarded parts are not delivered and do not add to deliveredCount.
void SimulatedService::discardHeld()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_held.clear();
}

// The part is a zero-based index into the list the answerer returns, or AllParts.
void SimulatedService::setResponseCode(const QString& requestName, quint32 code, int part)
{
    addFault(requestName, {FaultKind::ResponseCode, part, code});
}

void SimulatedService::setDropped(const QString& requestName, int part)
{
    addFault(requestName, {FaultKind::Drop, part, 0});
}

void SimulatedService::setUnknownSequence(const QString& requestName, int part)
{
    addFault(requestName, {FaultKind::UnknownSequence, part, 0});
}

void SimulatedService::clearFaults()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_faults.clear();
}

// Faults on one name add up and are applied in the order they were set: after code 5 and then code
// 7 for the same part, the part carries 7.
void SimulatedService::addFault(const QString& requestName, Fault fault)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_faults[requestName].push_back(fault);
}

// Queues even when the caller is already on the answer thread, so the action runs after the
// current one. Callers must not hold m_mutex.
void SimulatedService::post(std::function<void()> action)
{
    QMetaObject::invokeMethod(answerContext(), std::move(action), Qt::QueuedConnection);
}

// Posts a marker behind the work already queued and waits for it to run. Held parts are not waited
// for, and with AnswerThread::Owner the loop below is what runs the queue when the caller is on
// the owner thread.
bool SimulatedService::waitUntilDelivered(int timeoutMs)
{
    // Shared with the marker, which may still run after a timeout has ended this call.
    const auto done = std::make_shared<std::atomic<bool>>(false);
    post([done] { *done = true; });
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    // The timer lives on the calling thread and polls the flag, so the answer thread does not
    // touch the loop, which is a local of this call.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (*done || clock.hasExpired(timeoutMs))
            loop.quit();
    });
    poll.start();
    loop.exec();
    return *done;
}

void SimulatedService::deliver(quint32 messageId, std::function<void(MessageProcessor&)> decode)
{
    post([messageId, decode] { ServerProxy::deliverMessage(messageId, decode); });
}

// Returns a copy, because the course belongs to a data set that a later load may release once the
// local pointer is gone.
std::optional<SimulatedData::Course> SimulatedService::courseFor(const char* push, quint64 courseId) const
{
    const std::shared_ptr<const SimulatedData> data = sharedData();
    if (const SimulatedData::Course* course = data->course(courseId))
        return *course;
    qWarning() << "no course" << courseId << "in the data, nothing pushed:" << push;
    return std::nullopt;
}

// Like the other pushes, this one does not go through answer or deliverPart: faults and holding do
// not apply, and deliveredCount does not change. The message is filled on the calling thread, so a
// load made after the call does not alter it.
bool SimulatedService::pushCourseInfoModified(quint64 courseId, quint32 responseCode)
{
    const auto course = courseFor("CourseInfoModified", courseId);
    if (!course)
        return false;
    auto message = QSharedPointer<CourseInfoModifiedResponse>::create();
    message->sid = course->info.SID;
    message->courseId = courseId;
    message->courseInfo = course->info;
    pushMessage(&OrvEngine::ServerProxySignals::responseCourseInfoModified, message, responseCode);
    return true;
}

bool SimulatedService::pushCourseStatusChanged(quint64 courseId, quint64 timeTag, quint8 status,
                                               quint32 responseCode)
{
    const auto course = courseFor("CourseStatusChanged", courseId);
    if (!course)
        return false;
    auto message = QSharedPointer<CourseStatusChangedResponse>::create();
    message->sid = course->info.SID;
    message->courseId = courseId;
    message->timeTag = timeTag;
    message->status = status;
    pushMessage(&OrvEngine::ServerProxySignals::responseCourseStatusChanged, message, responseCode);
    return true;
}

bool SimulatedService::pushCourseExpiredInform(quint64 courseId, quint64 timeTag, quint32 expireTime,
                                               quint32 responseCode)
{
    const auto course = courseFor("CourseExpiredInform", courseId);
    if (!course)
        return false;
    auto message = QSharedPointer<CourseExpiredInformResponse>::create();
    message->sid = course->info.SID;
    message->courseId = courseId;
    message->timeTag = timeTag;
    message->courseName = course->info.CourseName;
    message->expireTime = expireTime;
    pushMessage(&OrvEngine::ServerProxySignals::responseCourseExpiredInform, message, responseCode);
    return true;
}

bool SimulatedService::pushCourseBuyUnsubscribeNotice(quint64 courseId, quint8 operation,
                                                      quint32 responseCode)
{
    const auto course = courseFor("CourseBuyUnsubscribeNotice", courseId);
    if (!course)
        return false;
    auto message = QSharedPointer<CourseBuyUnsubscribeNoticeResponse>::create();
    message->sid = course->info.SID;
    message->courseId = courseId;
    message->operation = operation;
    message->relation = course->standing;
    // The standing is the signed-in user's; the data leaves its user out.
    message->relation.UID = userId();
    pushMessage(&OrvEngine::ServerProxySignals::responseCourseBuyUnsubscribeNotice, message, responseCode);
    return true;
}

bool SimulatedService::pushCourseAutoBuyNotice(quint64 courseId, quint32 responseCode)
{
    const auto course = courseFor("CourseAutoBuyNotice", courseId);
    if (!course)
        return false;
    auto message = QSharedPointer<CourseAutoBuyNoticeResponse>::create();
    message->sid = course->info.SID;
    message->courseId = courseId;
    message->relation = course->standing;
    message->relation.UID = userId();
    pushMessage(&OrvEngine::ServerProxySignals::responseCourseAutoBuyNotice, message, responseCode);
    return true;
}

// Looks nothing up, so the result is true for any pair of ids.
bool SimulatedService::pushCourseInfoChangedInform(quint64 schoolId, quint64 courseId, quint32 responseCode)
{
    auto message = QSharedPointer<CourseInfoChangedInformResponse>::create();
    message->sid = schoolId;
    message->courseId = courseId;
    pushMessage(&OrvEngine::ServerProxySignals::responseCourseInfoChangedInformNotify, message, responseCode);
    return true;
}

bool SimulatedService::pushCourseUserChanged(quint64 schoolId, quint64 courseId, quint32 responseCode)
{
    auto message = QSharedPointer<CourseUserChangedNotifyResponse>::create();
    message->sid = schoolId;
    message->courseId = courseId;
    pushMessage(&OrvEngine::ServerProxySignals::responseCourseUserChangeNotify, message, responseCode);
    return true;
}

// The breakdown is set on the calling thread before the client message is queued, so a listener
// already finds it set. Without a core engine the message is still posted.
void SimulatedService::dropConnection()
{
    if (OrvEngine::CoreEngine* core = OrvEngine::CoreEngine::instance())
        core->setBreakdown(true);
    else
        qWarning() << "no core engine to report the breakdown";
    post([] { ServerProxy::deliverClientMessage(std::make_shared<KL::AccessDisconnected>()); });
}

// Only clears the breakdown; no client message is posted, and without a core engine nothing
// happens.
void SimulatedService::restoreConnection()
{
    if (OrvEngine::CoreEngine* core = OrvEngine::CoreEngine::instance())
        core->setBreakdown(false);
}

QObject* SimulatedService::answerContext() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // In Owner mode the service itself is the context. The cast is needed because this method is
    // const while queueing takes a non-const object.
    return m_answerThread == AnswerThread::Service ? m_serviceContext : const_cast<SimulatedService*>(this);
}

// Runs on the answer thread. The answerer is called without m_mutex, so it may call back into the
// service, and the data pointer taken first keeps its data set unchanged and alive until it
// returns.
void SimulatedService::answer(const SentRequest& request, const Answerer& answerer)
{
    const std::shared_ptr<const SimulatedData> data = sharedData();
    const std::vector<AnswerPart> parts = answerer(request, *data);
    QVector<PendingPart> ready;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // Read when the answer is built, so a fault set after the send but before this point still
        // applies. value() adds no entry for a name without faults.
        const QVector<Fault> faults = m_faults.value(request.name);
        for (int index = 0; index < int(parts.size()); ++index) {
            PendingPart part{request.name, request.sequence, parts[std::size_t(index)].responseCode,
                             parts[std::size_t(index)].deliver};
            bool dropped = false;
            for (const Fault& fault : faults) {
                // Faults go by position in the full answer: with parts 0, 1 and 2 and a drop on
                // part 1, parts 0 and 2 go out, and a fault on part 2 still hits the last one.
                if (fault.part != AllParts && fault.part != index)
                    continue;
                switch (fault.kind) {
                case FaultKind::ResponseCode:
                    part.responseCode = fault.code;
                    break;
                case FaultKind::Drop:
                    dropped = true;
                    break;
                case FaultKind::UnknownSequence:
                    part.sequence = UnknownSequence;
                    break;
                }
            }
            // Tested after all the faults, so a drop wins whatever the order they were set in. A
            // dropped part is neither held nor counted.
            if (dropped)
                continue;
            (m_holdAnswers ? m_held : ready).push_back(part);
        }
    }
    // Delivered after the lock is released, since listeners may send new requests or query the
    // service from inside the delivery.
    for (const PendingPart& part : ready)
        deliverPart(part);
}

void SimulatedService::deliverPart(const PendingPart& part)
{
    if (part.deliver)
        part.deliver(part.sequence, part.responseCode);
    // Counted after the delivery returns, and also for a part with no deliver function. The
    // counter is atomic because deliveredCount reads it without the lock.
    ++m_delivered;
}

// Inserting under a name already present replaces its answerer, so for a shared name the later
// insert wins.
void SimulatedService::installDefaultAnswerers()
{
    installSchoolAnswerers();
    installClassroomAnswerers();
    installCourseAndLessonAnswerers();
    m_answerers.insert(QStringLiteral("ClassAheadTime"), [](const SentRequest&, const SimulatedData& data) {
        // Copied into the part, which may be held long after the data it was built from has been
        // replaced.
        const std::vector<ClassAheadTime::Response::IdentityInfo> times = data.classAheadTimes;
        return std::vector<AnswerPart>{listenerPart<ClassAheadTime::Response>(
            [times](ClassAheadTime::Response& response) { response.identityList = times; })};
    });

    // The course record under the request's ids; a course the data lacks gets NotFoundCode and an
    // empty record.
    m_answerers.insert(
        QStringLiteral("GetCourseInfo"), [](const SentRequest& sent, const SimulatedData& data) {
            std::vector<AnswerPart> parts;
            const auto request = std::dynamic_pointer_cast<GetCourseInfo::Request>(sent.request);
            if (!request) {
                qWarning() << "not a course request, left unanswered:" << sent.name << sent.sequence;
                // An empty list means no message goes out at all, unlike the reply for a missing
                // course, which is a message with an error code.
                return parts;
            }
            // The ids are echoed from the request, so the reply names the course asked for even
            // when there is no record of it.
            const quint64 schoolId = request->schoolId;
            const quint64 courseId = request->courseId;
            const SimulatedData::Course* course = data.course(courseId);
            MessageProcessor::CourseInfo_s info;
            if (course)
                info = course->info;
            parts.push_back(hubPart<GetCourseInfoResponse>(
                &OrvEngine::ServerProxySignals::responseGetCourseInfo,
                [schoolId, courseId, info](GetCourseInfoResponse& response) {
                    response.sid = schoolId;
                    response.courseId = courseId;
                    response.courseInfo = info;
                },
                course ? 0u : NotFoundCode));
            // The code chosen above is only the default: a response code fault on this name
            // overrides it in answer.
            return parts;
        });

    // One message per group of courses, or one empty message when nothing changed; the fault
    // seams see each message as a part.
    m_answerers.insert(
        QStringLiteral("GetDataSnapshotNew"), [](const SentRequest& sent, const SimulatedData& data) {
            std::vector<AnswerPart> parts;
            const auto request = std::dynamic_pointer_cast<GetDataSnapshotNew::Request>(sent.request);
            if (!request) {
                qWarning() << "not a snapshot request, left unanswered:" << sent.name << sent.sequence;
                return parts;
            }
            // Not const, so that each group can be moved out of it in the loop instead of copied.
            std::vector<std::vector<SimulatedData::CourseFragment>> messages =
                data.snapshotMessages(request->lastSnapTime);
            // The reply repeats the request's own snapshot time and gives the data's as the next
            // one; each fragment carries both.
            const quint64 last = request->lastSnapTime;
            const quint64 next = data.snapshotTime;
            const auto count = quint16(messages.size());
            for (quint16 index = 0; index < count; ++index) {
                // Shared, so that holding or copying a part does not copy its courses.
                auto courses = std::make_shared<const std::vector<SimulatedData::CourseFragment>>(
                    std::move(messages[index]));
                // Each fragment states its place and the total: three groups give indexes 0, 1 and
                // 2, each with a count of 3. Dropping part 1 therefore leaves a visible gap, as
                // the others still say 3.
                parts.push_back(hubPart<GetDataSnapshotNewResponse>(
                    &OrvEngine::ServerProxySignals::responseGetDataSnapshot,
                    [last, next, index, count, courses](GetDataSnapshotNewResponse& response) {
                        response.lastSnapTime = last;
                        response.nextSnapTime = next;
                        response.fragmentIndex = index;
                        response.fragmentNum = count;
                        response.courseFragmentList = *courses;
                    }));
            }
            return parts;
        });
}
