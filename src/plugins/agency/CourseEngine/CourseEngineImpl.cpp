#include "CourseEngineImpl.h"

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

} // namespace

CourseEngineImpl::CourseEngineImpl(QObject* parent)
    : CourseEngine(parent)
    , m_store(new DataStore(this))
    , m_memberInClassroomLock(new QReadWriteLock(QReadWriteLock::NonRecursive))
    , m_eventManager(new EventManager(m_store, this))
    , m_delayPool(std::make_shared<TP::DelayTaskPool>(1))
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
    qInfo() << "OrvEngine::CourseEngineImpl::~CourseEngineImpl";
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

void CourseEngineImpl::createListeners()
{
    m_enterListener = std::make_shared<SignalListener<EnterClassroomInform::Response>>(
        [this](std::shared_ptr<EnterClassroomInform::Response> response) {
            responseEnterClassroomInform(std::move(response));
        },
        this);
    m_quitListener = std::make_shared<SignalListener<QuitRedidOrformResponse>>(
        [this](std::shared_ptr<QuitRedidOrformResponse> response) {
            responseQuitRedidOrform(std::move(response));
        },
        this);
    m_userNumberListener = std::make_shared<SignalListener<GetUserNumberInClassroom::Response>>(
        [this](std::shared_ptr<GetUserNumberInClassroom::Response> response) {
            responseGetUserNumberInClassroom(std::move(response));
        },
        this);
    m_classAheadListener = std::make_shared<SignalListener<ClassAheadTime::Response>>(
        [this](std::shared_ptr<ClassAheadTime::Response> response) {
            // init drops what the store held: an answer before it would be lost.
            afterInit([this, response] { onClassAheadTimeResponse(response); });
        },
        this);
    m_accessLossListener = std::make_shared<SignalListener<KL::AccessDisconnected>>(
        [this](std::shared_ptr<KL::AccessDisconnected> message) { onBasicBreakdown(std::move(message)); },
        Qt::UniqueConnection, this);
}

void CourseEngineImpl::connectStore()
{
    constexpr auto Q = Qt::QueuedConnection;
    // The store emits on whichever thread wrote, with no lock held; receivers that may write to
    // the store are reached queued, so that a write never runs inside the emission of another.
    connect(m_store, &DataStore::signalSnapshotCourseChanged, this,
            &CourseEngine::signalSnapshotCourseChanged, Q);
    connect(m_store, &DataStore::signalSchoolInfoChanged, this, &CourseEngine::signalSchoolInfoChanged, Q);
    connect(m_store, &DataStore::signalCourseInfoChanged, this, &CourseEngine::signalCourseInfoChanged, Q);
    connect(m_store, &DataStore::signalCourseInfoCompleted, this, &CourseEngine::signalCourseInfoCompleted,
            Q);
    connect(m_store, &DataStore::signalCourseNameChanged, this, &CourseEngine::signalCourseNameChanged, Q);
    connect(m_store, &DataStore::signalLessonInfoChanged, this, &CourseEngine::signalLessonInfoChanged, Q);
    connect(m_store, &DataStore::signalLessonsInfoChanged, this, &CourseEngine::signalLessonsInfoChanged, Q);
    connect(m_store, &DataStore::signalLessonTimeChanged, this, &CourseEngineImpl::onLessonTimeChanged, Q);
    connect(m_store, &DataStore::signalLessonRoleInvalid, this, &CourseEngine::signalLessonRoleInvalid, Q);
    connect(m_store, &DataStore::signalCourseAdded, this, &CourseEngine::signalCourseAdded, Q);
    connect(m_store, &DataStore::signalLessonAdded, this, &CourseEngineImpl::onLessonAdd, Q);
    connect(m_store, &DataStore::signalRemoveCourse, this, &CourseEngine::signalRemoveCourse, Q);
    connect(m_store, &DataStore::signalRemoveLesson, this, &CourseEngineImpl::onRemoveLesson, Q);
    connect(m_store, &DataStore::signalDateLessonChanged, this, &CourseEngine::signalDateLessonChanged, Q);
    connect(m_store, &DataStore::signalLessonVodChanged, this, &CourseEngine::signalLessonVodChanged, Q);
    connect(m_store, &DataStore::signalRequestCoursePixmap, this, &CourseEngineImpl::onRequestCoursePicture,
            Q);
    connect(
        m_store, &DataStore::signalCommonSceneCases, this,
        [this](DataStore::EnSceneCase scene, qulonglong schoolId, qulonglong courseId, qulonglong lessonId,
               QVariant param) { onCommonSceneCases(scene, schoolId, courseId, lessonId, std::move(param)); },
        Q);
    connect(m_store, &DataStore::updatedLessonImage, this, &CourseEngine::updatedLessonImage, Q);

    connect(this, &CourseEngine::signalSnapshotCompleted, this, &CourseEngineImpl::onSnapshotComplete);

    connect(m_eventManager, &EventManager::signalLessonTicTac, this, &CourseEngine::signalLessonTicTac);
    connect(m_eventManager, &EventManager::signalLessonBeforeRemind, this,
            &CourseEngine::signalLessonBeforeRemind);
    connect(m_eventManager, &EventManager::signalLessonOneHour, this, &CourseEngine::signalLessonOneHour);
    connect(m_eventManager, &EventManager::signalLessonPrepare, this, &CourseEngineImpl::onLessonPrepare);
    connect(m_eventManager, &EventManager::signalLessonStart, this, &CourseEngineImpl::onLessonStart);

    connect(m_store, &DataStore::signalLessonEnd, this, &CourseEngineImpl::onLessonEnd, Q);
    connect(AvatarManager::instance(), &AvatarManager::clusterAvatarChanged, this,
            afterInit(&CourseEngineImpl::onClusterAvatarChanged), Q);
    connect(this, &CourseEngine::signalCourseMasterChanged, this, &CourseEngineImpl::onCourseMasterChanged);

    ServerProxySignals* hub = ServerProxySignals::instance();
    connect(hub, &ServerProxySignals::responseGetBatchSchoolInfo, this,
            afterInit(&CourseEngineImpl::responseGetBatchSchoolInfo), Q);
    connect(this, &CourseEngine::signalLessonMissedFromCourseRecentLessons, this,
            &CourseEngineImpl::onLessonMissedFromCourseRecentLessons);
    connect(hub, &ServerProxySignals::responseGetSchoolInfo, this,
            afterInit(&CourseEngineImpl::responseGetSchoolInfo));
    connect(hub, &ServerProxySignals::responseGetRedidOrfo, this,
            afterInit(&CourseEngineImpl::responseGetRedidOrfo), Q);
}

void CourseEngineImpl::wirePushes()
{
    if (s_pushesWired)
        return;
    s_pushesWired = true;

    // The hub emits on the library's threads; the engine as receiver brings every push here.
    ServerProxySignals* hub = ServerProxySignals::instance();
    connect(hub, &ServerProxySignals::responseSchoolInfoChangedInform, this,
            afterInit(&CourseEngineImpl::responseSchoolInfoChangedInform));
    connect(hub, &ServerProxySignals::responseSchoolStatusChanged, this,
            afterInit(&CourseEngineImpl::responseSchoolStatusChanged));
    connect(hub, &ServerProxySignals::responseSchoolAssistantAppointedInform, this,
            afterInit(&CourseEngineImpl::responseSchoolAssistantAppointedInform));
    connect(hub, &ServerProxySignals::responseSchoolAssistantCancelledInform, this,
            afterInit(&CourseEngineImpl::responseSchoolAssistantCancelledInform));
    connect(hub, &ServerProxySignals::responseGetSchoolAssistant, this,
            afterInit(&CourseEngineImpl::responseGetSchoolAssistant));
    connect(hub, &ServerProxySignals::responseCourseInfoModified, this,
            afterInit(&CourseEngineImpl::responseCourseInfoModified));
    connect(hub, &ServerProxySignals::responseCourseStatusChanged, this,
            afterInit(&CourseEngineImpl::responseCourseStatusChanged));
    connect(hub, &ServerProxySignals::responseCourseExpiredInform, this,
            afterInit(&CourseEngineImpl::responseCourseExpiredInform));
    connect(hub, &ServerProxySignals::responseClassAddedInform, this,
            [this](QSharedPointer<ClassAddedInformResponse> response) {
                afterInit([this, response] { responseClassAddedInform(response, false); });
            });
    connect(hub, &ServerProxySignals::responseRedidOrfoModified, this,
            [this](QSharedPointer<RedidOrfoModifiedResponse> response) {
                afterInit([this, response] { responseRedidOrfoModified(response, false); });
            });
    connect(hub, &ServerProxySignals::responseGetClassSNList, this,
            afterInit(&CourseEngineImpl::responseGetClassSNList));
    connect(hub, &ServerProxySignals::responseGetClassSNInfo, this,
            afterInit(&CourseEngineImpl::responseGetClassSNInfo));
    connect(hub, &ServerProxySignals::responseClassVODChangedInform, this,
            afterInit(&CourseEngineImpl::responseClassVODChangedInform));
    connect(hub, &ServerProxySignals::responseModifyClassStatusInform, this,
            afterInit(&CourseEngineImpl::responseModifyClassStatusInform));
    connect(hub, &ServerProxySignals::responsePublicClasswareModifyInform, this,
            afterInit(&CourseEngineImpl::responsePublicClasswareModifyInform));
    connect(hub, &ServerProxySignals::responsePrivateClasswareModifyInform, this,
            afterInit(&CourseEngineImpl::responsePrivateClasswareModifyInform));
    connect(hub, &ServerProxySignals::responsePopupStudyReportInform, this,
            afterInit(&CourseEngineImpl::responsePopupLessonReportInform));
    connect(hub, &ServerProxySignals::responseCourseUserChangeNotify, this,
            afterInit(&CourseEngineImpl::responseCourseUserChangedNotify));
    connect(hub, &ServerProxySignals::responseCourseInfoChangedInformNotify, this,
            afterInit(&CourseEngineImpl::responseCourseInfoChangedInformNotify));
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
        QMetaObject::invokeMethod(
            this, [this, myUid] { init(myUid); }, Qt::QueuedConnection);
        return;
    }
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
        qWarning() << "snapshot requested before init, deferred";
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
    QWriteLocker locker(m_memberInClassroomLock);
    qInfo() << "memberInClassroom.clear()";
    m_memberInClassroom.clear();
}

void CourseEngineImpl::threadFinished()
{
    // Timers belong to the engine's thread: stop them there, before the engine is deleted from
    // the client's thread.
    m_batchSchoolInfoTimer->stop();
    m_classroomBatchTimer.stop();
    m_eventManager->threadFinished();
}

bool CourseEngineImpl::isCourseSnapshotCompleted()
{
    return m_courseSnapshotCompleted;
}

bool CourseEngineImpl::isDataReady()
{
    return m_dataReady;
}

QPair<uint, uint> CourseEngineImpl::getInClassroomCount(quint64 lessonId)
{
    QReadLocker locker(m_memberInClassroomLock);
    return m_memberInClassroom.value(lessonId, qMakePair(0u, 0u));
}

} // namespace OrvEngine
