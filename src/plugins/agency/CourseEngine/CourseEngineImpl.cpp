#include "CourseEngineImpl.h"
#include "CourseLogging.h"

#include "CourseEngineReply.h"
#include "CourseMetaTypes.h"
#include "LessonStateRules.h"
#include "eventmanager.h"

#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/AvatarManager.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/ServerProxySignals.h>

#include <QMetaType>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

#include <utility>

namespace OrvEngine {

namespace {

constexpr int kDefaultBatchSchoolInfoInterval = 300000;
constexpr int kClassroomBatchInterval = 1000;

// The pushes are wired once per process; a later engine wires them again after this one is gone.
bool s_pushesWired = false;

// A setting that is not a positive number of milliseconds would fire the batch request on every
// pass of the event loop.
int readBatchSchoolInfoInterval()
{
    bool ok = false;
    const int interval =
        OrvSettings::instance(QString())
            ->getSetting(QStringLiteral("BatchGetSchoolInfoInterval"), kDefaultBatchSchoolInfoInterval)
            .toInt(&ok);
    return ok && interval > 0 ? interval : kDefaultBatchSchoolInfoInterval;
}

constexpr int kDefaultRequestTimeLimit = 60000;

int readRequestTimeLimit()
{
    bool ok = false;
    const int limit = OrvSettings::instance(QString())
                          ->getSetting(QStringLiteral("CourseRequestTimeLimit"), kDefaultRequestTimeLimit)
                          .toInt(&ok);
    return ok && limit > 0 ? limit : kDefaultRequestTimeLimit;
}

} // namespace

CourseEngineImpl::CourseEngineImpl(QObject* parent)
    : CourseEngine(parent)
    , m_store(new DataStore(this))
    , m_memberInClassroomLock(new QReadWriteLock(QReadWriteLock::NonRecursive))
    , m_eventManager(new EventManager(m_store, this))
    , m_delayPool(std::make_shared<TP::DelayTaskPool>(1))
    , m_requestTimeLimitMs(readRequestTimeLimit())
{
    m_lessonStateRules = std::make_unique<LessonStateRules>(this, m_store);
    m_eventManager->setLessonContext(this);
    // A child, so that it moves to the engine's thread with the engine and processBatch runs
    // there even when the first instance() came from a thread without an event loop.
    m_classroomBatchTimer.setParent(this);

    registerMetaTypes();
    createListeners();
    connectStore();

    // The store lists a teacher's type-4 lesson only once its details are at hand; asking for them
    // makes the engine fetch what is missing, so a later read can list it.
    m_store->setLessonDetailsHook([this](const QSharedPointer<SnapshotLesson>& lesson) {
        const QFuture<QSharedPointer<LessonInfo>> details = requestLessonInfo(lesson);
        return details.isResultReadyAt(0) ? details.resultAt(0) : QSharedPointer<LessonInfo>();
    });

    m_batchSchoolInfoTimer = new QTimer(this);
    m_batchSchoolInfoTimer->setInterval(readBatchSchoolInfoInterval());
    // A tick before init is dropped: the snapshot that init allows asks for the schools anyway.
    connect(m_batchSchoolInfoTimer, &QTimer::timeout, this, [this] {
        if (m_initialised)
            requestBatchSchoolInfo();
    });
    m_classroomBatchTimer.setInterval(kClassroomBatchInterval);
    connect(&m_classroomBatchTimer, &QTimer::timeout, this, &CourseEngineImpl::processBatch);

    // Started by the engine's thread once the engine has moved there: a timer running before the
    // move would be handed over between the threads, and lost if the engine is released first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_batchSchoolInfoTimer->start();
            m_classroomBatchTimer.start();
        },
        Qt::QueuedConnection);
}

CourseEngineImpl::~CourseEngineImpl()
{
    qCInfo(lcSync) << "OrvEngine::CourseEngineImpl::~CourseEngineImpl";
    // Nothing that waits for the service outlives the engine it would call.
    QSet<CourseEngineReply*> replies;
    {
        QMutexLocker locker(&m_repliesLock);
        replies.swap(m_replies);
    }
    for (CourseEngineReply* reply : qAsConst(replies)) {
        reply->release();
        delete reply;
    }
    // The delay pool's worker may still be running a task that reads the classroom counts: stop
    // it before the lock it uses goes.
    m_delayPool->shutdown();
    delete m_memberInClassroomLock;
    m_memberInClassroomLock = nullptr;
    s_pushesWired = false;
}

void CourseEngineImpl::registerMetaTypes()
{
    // Every type that a queued signal of the engine, the store or the hub carries: a queued call
    // Qt cannot deliver is a change lost without a trace.
    registerCourseMetaTypes();
}

template <typename Message, typename R>
void CourseEngineImpl::wire(void (ServerProxySignals::*signal)(Message),
                            R (CourseEngineImpl::*handler)(Message))
{
    // The hub emits on the library's threads; the engine as receiver brings every message here.
    connect(ServerProxySignals::instance(), signal, this, afterInit(handler), Qt::QueuedConnection);
}

template <typename Message, typename R>
void CourseEngineImpl::wire(void (ServerProxySignals::*signal)(Message),
                            R (CourseEngineImpl::*handler)(Message, bool))
{
    connect(
        ServerProxySignals::instance(), signal, this,
        [this, handler](Message message) {
            afterInit([this, handler, message] { (this->*handler)(message, false); });
        },
        Qt::QueuedConnection);
}

template <typename Message, typename R>
std::shared_ptr<SignalListener<Message>>
CourseEngineImpl::listen(R (CourseEngineImpl::*handler)(std::shared_ptr<Message>))
{
    // Called on the engine's thread, where the listener belongs.
    return std::make_shared<SignalListener<Message>>(afterInit(handler), this);
}

template <typename Signal, typename Receiver>
void CourseEngineImpl::relay(Signal storeSignal, Receiver receiver)
{
    // The store emits on whichever thread wrote, with no lock held; receivers that may write to
    // the store are reached queued, so that a write never runs inside the emission of another.
    connect(m_store, storeSignal, this, receiver, Qt::QueuedConnection);
}

void CourseEngineImpl::createListeners()
{
    m_enterListener = listen(&CourseEngineImpl::responseEnterClassroomInform);
    m_quitListener = listen(&CourseEngineImpl::responseQuitRedidOrform);
    m_userNumberListener = listen(&CourseEngineImpl::responseGetUserNumberInClassroom);
    // init drops what the store held: an answer before it would be lost.
    m_classAheadListener = listen(&CourseEngineImpl::onClassAheadTimeResponse);
    // The loss of the connection touches no store: heard at once, also before init.
    m_accessLossListener = std::make_shared<SignalListener<KL::AccessDisconnected>>(
        [this](std::shared_ptr<KL::AccessDisconnected> message) { onBasicBreakdown(std::move(message)); },
        Qt::UniqueConnection, this);
}

void CourseEngineImpl::connectStore()
{
    relay(&DataStore::signalSnapshotCourseChanged, &CourseEngine::signalSnapshotCourseChanged);
    relay(&DataStore::signalSchoolInfoChanged, &CourseEngine::signalSchoolInfoChanged);
    relay(&DataStore::signalCourseInfoChanged, &CourseEngine::signalCourseInfoChanged);
    relay(&DataStore::signalCourseInfoCompleted, &CourseEngine::signalCourseInfoCompleted);
    relay(&DataStore::signalCourseNameChanged, &CourseEngine::signalCourseNameChanged);
    relay(&DataStore::signalLessonInfoChanged, &CourseEngine::signalLessonInfoChanged);
    relay(&DataStore::signalLessonsInfoChanged, &CourseEngine::signalLessonsInfoChanged);
    relay(&DataStore::signalLessonTimeChanged, &CourseEngineImpl::onLessonTimeChanged);
    relay(&DataStore::signalLessonRoleInvalid, &CourseEngine::signalLessonRoleInvalid);
    relay(&DataStore::signalCourseAdded, &CourseEngine::signalCourseAdded);
    relay(&DataStore::signalLessonAdded, &CourseEngineImpl::onLessonAdd);
    relay(&DataStore::signalRemoveCourse, &CourseEngine::signalRemoveCourse);
    relay(&DataStore::signalRemoveLesson, &CourseEngineImpl::onRemoveLesson);
    relay(&DataStore::signalDateLessonChanged, &CourseEngine::signalDateLessonChanged);
    relay(&DataStore::signalLessonVodChanged, &CourseEngine::signalLessonVodChanged);
    relay(&DataStore::signalRequestCoursePixmap, &CourseEngineImpl::onRequestCoursePicture);
    // Gathered where they are raised, handled here by one queued call.
    connect(
        m_store, &DataStore::signalCommonSceneCases, this,
        [this](DataStore::EnSceneCase scene, qulonglong schoolId, qulonglong courseId, qulonglong lessonId,
               QVariant param) {
            gatherSceneCase(
                DataStore::PendingChange::sceneCase(scene, schoolId, courseId, lessonId, std::move(param)));
        },
        Qt::DirectConnection);
    relay(&DataStore::updatedLessonImage, &CourseEngine::updatedLessonImage);
    relay(&DataStore::signalLessonEnd, &CourseEngineImpl::onLessonEnd);
    // Every school answer, also those to requests of others: the store keeps the newest.
    wire(&ServerProxySignals::responseGetBatchSchoolInfo, &CourseEngineImpl::responseGetBatchSchoolInfo);
    wire(&ServerProxySignals::responseGetSchoolInfo, &CourseEngineImpl::responseGetSchoolInfo);
    // Every lesson details answer likewise, also one that comes before the first request().
    wire(&ServerProxySignals::responseGetRedidOrfo, &CourseEngineImpl::responseGetRedidOrfo);

    connect(this, &CourseEngine::signalSnapshotCompleted, this, &CourseEngineImpl::onSnapshotComplete);
    connect(this, &CourseEngine::signalCourseMasterChanged, this, &CourseEngineImpl::onCourseMasterChanged);
    connect(this, &CourseEngine::signalLessonMissedFromCourseRecentLessons, this,
            &CourseEngineImpl::onLessonMissedFromCourseRecentLessons);

    connect(m_eventManager, &EventManager::signalLessonTicTac, this, &CourseEngine::signalLessonTicTac);
    connect(m_eventManager, &EventManager::signalLessonBeforeRemind, this,
            &CourseEngine::signalLessonBeforeRemind);
    connect(m_eventManager, &EventManager::signalLessonOneHour, this, &CourseEngine::signalLessonOneHour);
    connect(m_eventManager, &EventManager::signalLessonPrepare, this, &CourseEngineImpl::onLessonPrepare);
    connect(m_eventManager, &EventManager::signalLessonStart, this, &CourseEngineImpl::onLessonStart);

    connect(AvatarManager::instance(), &AvatarManager::clusterAvatarChanged, this,
            afterInit(&CourseEngineImpl::onClusterAvatarChanged), Qt::QueuedConnection);
}

void CourseEngineImpl::wirePushes()
{
    if (s_pushesWired)
        return;
    s_pushesWired = true;

    // One row per message the engine handles; a message whose handler is not built is not wired.
    wire(&ServerProxySignals::responseSchoolInfoChangedInform,
         &CourseEngineImpl::responseSchoolInfoChangedInform);
    wire(&ServerProxySignals::responseSchoolStatusChanged, &CourseEngineImpl::responseSchoolStatusChanged);
    wire(&ServerProxySignals::responseSchoolAssistantAppointedInform,
         &CourseEngineImpl::responseSchoolAssistantAppointedInform);
    wire(&ServerProxySignals::responseSchoolAssistantCancelledInform,
         &CourseEngineImpl::responseSchoolAssistantCancelledInform);
    wire(&ServerProxySignals::responseGetSchoolAssistant, &CourseEngineImpl::responseGetSchoolAssistant);
    wire(&ServerProxySignals::responseCourseInfoModified, &CourseEngineImpl::responseCourseInfoModified);
    wire(&ServerProxySignals::responseCourseStatusChanged, &CourseEngineImpl::responseCourseStatusChanged);
    wire(&ServerProxySignals::responseCourseExpiredInform, &CourseEngineImpl::responseCourseExpiredInform);
    wire(&ServerProxySignals::responseCourseUserChangeNotify,
         &CourseEngineImpl::responseCourseUserChangedNotify);
    wire(&ServerProxySignals::responseCourseInfoChangedInformNotify,
         &CourseEngineImpl::responseCourseInfoChangedInformNotify);
    wire(&ServerProxySignals::responseGetClassSNInfo, &CourseEngineImpl::responseGetClassSNInfo);
    wire(&ServerProxySignals::responseGetClassSNList, &CourseEngineImpl::responseGetClassSNList);
    wire(&ServerProxySignals::responsePopupStudyReportInform,
         &CourseEngineImpl::responsePopupLessonReportInform);
    wire(&ServerProxySignals::responseClassAddedInform, &CourseEngineImpl::responseClassAddedInform);
    wire(&ServerProxySignals::responseRedidOrfoModified, &CourseEngineImpl::responseRedidOrfoModified);
    wire(&ServerProxySignals::responseModifyClassStatusInform,
         &CourseEngineImpl::responseModifyClassStatusInform);
    wire(&ServerProxySignals::responsePublicClasswareModifyInform,
         &CourseEngineImpl::responsePublicClasswareModifyInform);
    wire(&ServerProxySignals::responsePrivateClasswareModifyInform,
         &CourseEngineImpl::responsePrivateClasswareModifyInform);
    wire(&ServerProxySignals::responseClassVODChangedInform,
         &CourseEngineImpl::responseClassVODChangedInform);
}

void CourseEngineImpl::trackReply(CourseEngineReply* reply)
{
    QMutexLocker locker(&m_repliesLock);
    m_replies.insert(reply);
}

void CourseEngineImpl::untrackReply(CourseEngineReply* reply)
{
    QMutexLocker locker(&m_repliesLock);
    m_replies.remove(reply);
}

int CourseEngineImpl::batchSchoolInfoInterval() const
{
    return m_batchSchoolInfoTimer->interval();
}

void CourseEngineImpl::init(qulonglong myUid)
{
    // The store's connections belong to the thread that opened them: init runs on the engine's
    // thread whoever calls it.
    if (QThread::currentThread() != thread()) {
        // Reads made meanwhile wait for it rather than answer as an empty store.
        DataStore::expectInit();
        QMetaObject::invokeMethod(
            this, [this, myUid] { init(myUid); }, Qt::QueuedConnection);
        return;
    }
    if (m_initialised && myUid != m_myUid)
        endPreviousUser();
    m_myUid = myUid;
    m_store->init(myUid);
    m_initialised = true;
    m_eventManager->storeOpened();
    // In arrival order; from here nothing more is put off.
    const std::vector<std::function<void()>> work = std::exchange(m_workBeforeInit, {});
    for (const std::function<void()>& step : work)
        step();
    for (int pending = std::exchange(m_snapshotsBeforeInit, 0); pending > 0; --pending)
        requestSnapshot();
}

void CourseEngineImpl::endPreviousUser()
{
    qCInfo(lcSync) << "user changed, ending the work of" << m_myUid.load();
    ++m_userGeneration;
    QSet<CourseEngineReply*> replies;
    {
        QMutexLocker locker(&m_repliesLock);
        replies = m_replies;
    }
    // On this thread, which deletes replies only later: each is still there.
    for (CourseEngineReply* reply : qAsConst(replies))
        reply->cancel();
    dropJointLessonRequests();
    QMap<ComposeKey, QSharedPointer<LessonInfoDeferred>> waiting;
    {
        QMutexLocker locker(&m_lessonBatchLock);
        m_pendingLessonRequests.clear();
        waiting.swap(m_waitingLessonDeferreds);
    }
    for (const QSharedPointer<LessonInfoDeferred>& deferred : qAsConst(waiting))
        deferred->cancel();
    // Their futures are canceled; a caller asking now must not be handed one of them.
    m_schoolRequests.clear();
    m_courseRequests.clear();
    m_lessonRequests.clear();
    m_lessonVodRequests.clear();
    m_studyReportRequests.clear();
    m_targetStudyReportRequests.clear();
    m_savedStudyReports.clear();
    m_evaluateRequests.clear();
    m_lessonUserListRequests.clear();

    m_followUpsRunning = 0;
    m_snapshotsBeforeInit = 0;
    m_dataReady = false;
    m_courseSnapshotCompleted = false;
    if (m_settleTimer)
        m_settleTimer->stop();
    m_eventManager->clearEvent();
    clearClassroomCounts();
    {
        QMutexLocker locker(&m_classroomBatchLock);
        m_classroomBatch.clear();
    }
    {
        QMutexLocker locker(&m_identityNumberRequestsLock);
        m_identityNumberRequests.clear();
    }
    {
        QWriteLocker locker(&m_lessonIdentityNumbersLock);
        m_lessonIdentityNumbers.clear();
    }
}

void CourseEngineImpl::afterInit(std::function<void()> work)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_initialised)
        work();
    else
        m_workBeforeInit.push_back(std::move(work));
}

void CourseEngineImpl::request()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { request(); }, Qt::QueuedConnection);
        return;
    }
    wirePushes();
    requestClassAheadTime();
    CoreEngine* core = CoreEngine::instance();
    if (!core || core->isSnapshotDisabled())
        return;
    // The store blocks every caller until it is open: a snapshot asked for before init waits for
    // it instead of stalling the engine's thread for good.
    if (!m_initialised) {
        qCWarning(lcSync) << "snapshot requested before init, deferred";
        ++m_snapshotsBeforeInit;
        return;
    }
    requestSnapshot();
}

int CourseEngineImpl::requestClassAheadTime()
{
    ClassAheadTime request;
    request.send();
    return 0;
}

void CourseEngineImpl::onBasicBreakdown(std::shared_ptr<KL::AccessDisconnected> message)
{
    Q_UNUSED(message)
    m_dataReady = false;
    dropJointLessonRequests();
    qCInfo(lcSync) << "memberInClassroom.clear()";
    clearClassroomCounts();
}

void CourseEngineImpl::clearClassroomCounts()
{
    QWriteLocker locker(m_memberInClassroomLock);
    m_memberInClassroom.clear();
    // Their answers go with the connection or the user they were asked for.
    m_classroomRequests.clear();
}

void CourseEngineImpl::threadFinished()
{
    // Timers belong to the engine's thread: stop them there, before the engine is deleted from
    // the client's thread. Besides the engine's own, the delayed actions of the state store leave
    // single-shot timers among its children.
    for (QTimer* timer : findChildren<QTimer*>())
        timer->stop();
    {
        QMutexLocker locker(&m_repliesLock);
        for (CourseEngineReply* reply : qAsConst(m_replies))
            reply->stopTimeLimit();
    }
    m_eventManager->threadFinished();
    // Closed here, before release() returns: the client may move or remove the file then.
    DataStore::closeThreadConnection();
}

bool CourseEngineImpl::isCourseSnapshotCompleted()
{
    return m_courseSnapshotCompleted;
}

bool CourseEngineImpl::isDataReady()
{
    return m_dataReady;
}

} // namespace OrvEngine
