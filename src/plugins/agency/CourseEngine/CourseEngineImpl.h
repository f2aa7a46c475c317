#pragma once

#include "CourseEngine.h"
#include "DataStore.h"
#include "LessonContext.h"

#include <ORVServerProxy/ServerProxy.h>
#include <OrvBase/ComposeKey.h>
#include <OrvCommonEngine/ClusterID.h>
#include <OrvUtils/AsyncFuture.h>
#include <OrvUtils/Listeners.h>
#include <OrvUtils/LockedHash.h>
#include <OrvUtils/PendingRequests.h>
#include <OrvUtils/TaskPool.h>

#include <QList>
#include <QMutex>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// Lets the engine's tests set and read state that only the service's answers reach otherwise.
struct CourseEngineTestAccess;

namespace OrvEngine {

class CourseEngineReply;
class EventManager;
class ServerProxySignals;
class LessonStateRules;

class CourseEngineImpl : public CourseEngine, public LessonContext
{
    Q_OBJECT

public:
    explicit CourseEngineImpl(QObject* parent = nullptr);
    ~CourseEngineImpl() override;

    QFuture<void> requestCourseRelativeInfo(quint64 schoolId, quint64 courseId) override;
    QMap<LessonRole, QVector<QSharedPointer<SnapshotLesson>>> getDateLessons(const QDate& date) override;
    QFuture<QSharedPointer<LessonInfo>> requestLessonInfo(QSharedPointer<SnapshotLesson> lesson) override;
    QFuture<QSharedPointer<LessonInfo>> requestLessonInfo(quint64 schoolId, quint64 courseId,
                                                          quint64 lessonId) override;
    QFuture<QSharedPointer<LessonVod>> requestLessonVod(quint64 schoolId, quint64 courseId,
                                                        quint64 lessonId) override;
    QFuture<QVector<QSharedPointer<UnitInfo>>> requestUnitInfo(quint64 schoolId, quint64 courseId,
                                                               const QString& clusterRole,
                                                               const QString& classRole,
                                                               const QString& categoryName) override;
    QFuture<qint64> requestClassCount(quint64 schoolId, quint64 courseId,
                                      const QString& categoryName) override;
    QFuture<QVector<QSharedPointer<CategoryInfo>>> requestCateGoryInfo(quint64 schoolId, quint64 courseId,
                                                                       const QString& clusterRole,
                                                                       const QString& classRole) override;
    QVector<QSharedPointer<SnapshotLesson>> getLessonList(quint64 schoolId, quint64 courseId,
                                                          bool withReleasedIfMaster) override;
    QFuture<int> getMaxLessonIndex(quint64 schoolId, quint64 courseId) override;
    QFuture<QSharedPointer<LessonStudyReport>>
    requestStudyReport(QSharedPointer<SnapshotLesson> lesson,
                       QSharedPointer<OpaqueCommonPod> target) override;
    QFuture<QSharedPointer<LessonStudyReport>>
    requestStudyReport(QSharedPointer<SnapshotLesson> lesson) override;
    QFuture<QSharedPointer<LessonEvaluateInfo>>
    requestEvaluateReport(QSharedPointer<SnapshotLesson> lesson) override;
    bool isDataReady() override;
    quint64 getSchoolId(quint64 courseId) const override;
    QPair<uint, uint> getInClassroomCount(quint64 lessonId) override;
    QVector<QSharedPointer<SnapshotCourse>> getPublicCourses() override;
    QVector<QSharedPointer<SnapshotCourse>> getRecentCourses() override;
    QVector<QSharedPointer<SnapshotCourse>> getNoneGroupCourses() override;
    QVector<QSharedPointer<SnapshotLesson>> getCourseRecentLessons(quint64 schoolId,
                                                                   quint64 courseId) const override;
    int unfinishedLessonCount(quint64 courseId) override;
    QFuture<QSharedPointer<SchoolInfo>> requestSchoolInfo(quint64 schoolId, bool force = false) override;
    QFuture<QSharedPointer<QVector<QSharedPointer<SchoolInfo>>>>
    requestBatchSchoolInfos(QVector<quint64> schoolIds, bool force = false) override;
    QFuture<QSharedPointer<CourseInfo>> requestCourseInfo(quint64 schoolId, quint64 courseId,
                                                          bool force = false) override;
    QVector<QSharedPointer<CourseInfo>> getCourseInfos(QVector<quint64> courseIds) override;
    QSharedPointer<orv_async::SharedPromise<std::tuple<bool, QString>>>
    getCourseware(quint64 schoolId, quint64 courseId) override;
    QFuture<QSharedPointer<LessonListenerMap>>
    requestLessonUserList(quint64 schoolId, quint64 courseId, quint64 lessonId, bool useCache) override;
    QString getCourseName(quint64 courseId) override;
    QSharedPointer<SnapshotCourse> getSnapshotCourse(quint64 courseId) override;
    QSharedPointer<SnapshotLesson> getSnapshotLesson(quint64 lessonId) override;
    QPixmap getCoursePicture(quint64 courseId) override;
    QVector<QSharedPointer<SnapshotCourse>> getAllCourses() override;
    QVector<QSharedPointer<SnapshotCourse>> getAllCoursesbyType(ushort type) override;
    void searchPublicCourse(const QString& serialNumber) override;
    bool canEnterLesson(quint64 lessonId) override;
    bool isInLessonTime(const LessonInfo& lesson, uint role) override;
    LessonState getLessonState(QSharedPointer<SnapshotLesson> lesson) override;
    LessonState getLessonState(quint64 lessonId) override;
    bool checkPrelectResult5(quint64 lessonId) override;
    bool checkPrelectResult4or5(quint64 lessonId) override;
    qint64 secsToLessonPrepare(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const override;
    qint64 secsToLessonStart(QSharedPointer<SnapshotLesson> lesson, qint64 now) override;
    bool isStudentLessonWithoutAutoPay(quint64 lessonId) override;
    bool isTrialLessonOfTrialCourse(quint64 lessonId) override;
    bool isTrialLessonOfNormalCourse(quint64 lessonId) override;
    int parseTeachMode(const QString& attribute) override;
    bool isAttributeBit8Set(const quint64& attribute) override;
    int parseSubjectId(const QString& attribute) override;
    bool hasClassSource(const QString& attribute) override;
    QImage getLessonImage(quint64 schoolId, quint64 lessonId, bool* failed, bool big) override;
    void requestLessonVodInfos(quint64 schoolId, quint64 courseId,
                               const QVector<quint64>& lessonIds) override;
    void requestLessonIdentityNumber(quint64 schoolId, quint64 courseId,
                                     const QVector<quint64>& lessonIds) override;
    QSharedPointer<SnapshotLesson> addSnapshotLesson(quint64 schoolId, quint64 courseId,
                                                     QSharedPointer<LessonInfo> lesson) override;
    QSharedPointer<LessonInfo> getLessonInfo(QSharedPointer<SnapshotLesson> lesson) override;
    QSet<quint64> getLessonIdsByDb(quint64 schoolId, quint64 courseId) override;
    QSharedPointer<LessonListenerMap> getLessonListeners(quint64 lessonId) override;
    bool getLessonIdentityNumber(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                 QMap<int, int>& identityNumbers) override;
    qint64 getLessonPrepareSecs(quint64 lessonId) override;

    // Internal accessors (not part of the client's interface).
    DataStore* dataStore() const { return m_store; }
    EventManager* eventManager() const { return m_eventManager; }
    // How long a request waits for its answer, or for the next part of one, before it ends
    // canceled: the setting "CourseRequestTimeLimit" (milliseconds), 60 s without it.
    int requestTimeLimitMs() const { return m_requestTimeLimitMs; }
    quint64 myUid() const { return m_myUid.load(); }
    int batchSchoolInfoInterval() const;
    // Whether the follow-ups of a stored snapshot are still out: its completion, or its lack of
    // one, is yet to come.
    bool snapshotFollowUpsRunning() const { return m_followUpsRunning.load() > 0; }

    // The lesson-state rules and the scheduler reach the engine through these.
    QSharedPointer<SnapshotLesson> contextSnapshotLesson(quint64 lessonId) override;
    QSharedPointer<SnapshotCourse> contextSnapshotCourse(quint64 courseId) override;
    QFuture<QSharedPointer<LessonInfo>>
    contextRequestLessonInfo(const QSharedPointer<SnapshotLesson>& lesson) override;
    QFuture<QSharedPointer<SchoolInfo>> contextRequestSchoolInfo(quint64 schoolId) override;
    LessonState contextLessonState(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) override;

    // The service's records as the client's; no side effects.
    static SchoolInfo toSchoolInfo(const MessageProcessor::SchoolInfo_s& school);
    static CourseInfo toCourseInfo(const MessageProcessor::CourseInfo_s& course);
    static LessonInfo toLessonInfo(const ServerProxy::RedidOrfo& lesson);
    static LessonVod toLessonVod(const MessageProcessor::VOD_Info_s& vod);
    // A lesson's snapshot row. New, of these ids, from its details and the user's role in it.
    static QSharedPointer<SnapshotLesson> toSnapshotLesson(quint64 schoolId, quint64 courseId,
                                                           quint64 lessonId,
                                                           const ServerProxy::RedidOrfo& details,
                                                           const MessageProcessor::ClassUser_s& role,
                                                           quint64 vodTimeTag);
    // A copy of the stored row (null: a new one) with the details' fields; a stored row keeps its
    // ids.
    static QSharedPointer<SnapshotLesson> toSnapshotLesson(const QSharedPointer<SnapshotLesson>& stored,
                                                           quint64 schoolId, quint64 courseId,
                                                           const ServerProxy::RedidOrfo& details);
    // A copy of the stored row (null: a new one) with the record's fields and these ids; only a
    // stored row takes the record's time tag.
    static QSharedPointer<SnapshotLesson> toSnapshotLesson(const QSharedPointer<SnapshotLesson>& stored,
                                                           quint64 schoolId, quint64 courseId,
                                                           const LessonInfo& details);
    static LessonSNList toLessonSNList(const std::vector<GetClassSNListResponse::SN_Identity_S>& entries);

    // Nine characters, each a digit or a lower-case letter other than b, l and o.
    static bool isSerialNumberLegal(const QString& serialNumber);

    // Replies still waiting; those left when the engine goes are deleted with it.
    void trackReply(CourseEngineReply* reply);
    void untrackReply(CourseEngineReply* reply);

    // From here on the engine's thread leaves the service's answers still queued to it, and the
    // snapshot fragment at hand, unhandled, so that release() need not wait for them; a snapshot
    // time is saved only once every fragment is stored, so the next start asks for them again.
    void beginRelease();
    bool isReleasing() const;

public slots:
    void init(qulonglong myUid) override;
    void request() override;
    QFuture<void> requestBatchLessonInfo(QMap<quint64, QMap<quint64, QVector<quint64>>> lessonIds) override;
    int requestClassSNList(qulonglong schoolId, qulonglong courseId, qulonglong lessonId) override;

    bool isCourseSnapshotCompleted() override;
    QFuture<void> requestBatchCourseName(QMap<quint64, QVector<quint64>> courses);
    QFuture<void> requestBatchCourseInfo(QMap<quint64, QVector<quint64>> courses);
    QFuture<void> requestBatchLessonInfoCourse(QMap<quint64, QVector<quint64>> courses);
    QFuture<void> requestBatchVodInfo(QMap<quint64, QMap<quint64, QVector<quint64>>> lessons);
    void threadFinished();
    void processBatch();

private:
    friend struct ::CourseEngineTestAccess;

    // Runs work on the engine's thread now, or, before init has opened the store, once init has
    // run, in arrival order: a read of the store here would wait for the very init it holds up.
    void afterInit(std::function<void()> work);
    // The handler as a receiver that waits for init the same way.
    template <typename R, typename... Args>
    auto afterInit(R (CourseEngineImpl::*handler)(Args...))
    {
        return [this, handler](Args... args) {
            afterInit([this, handler, args...] { (this->*handler)(args...); });
        };
    }

    // What changed between the stored state and a fresh answer of the service.
    bool isTrialLesson(quint64 lessonId);
    // The change of teacher the received details make against the stored ones; none when they
    // name the same teacher or no details are stored.
    std::optional<TeacherChangedInfo>
    lessonTeacherChange(const QSharedPointer<SnapshotLesson>& lesson,
                        const GetCourseRelativeInfoResponse::ClassRelativeInfo_s& received) const;
    bool isCourseMasterUidChanged(const QSharedPointer<SnapshotCourse>& course,
                                  const MessageProcessor::CourseInfo_s& received) const;
    bool isCourseMasterFlagChanged(const QSharedPointer<SnapshotCourse>& course,
                                   const MessageProcessor::CourseUser_s& received) const;

    // The last leg of a request for one record that callers share while it is in flight, once its
    // RequestGate (CourseEngineRequestRoad.h: ids, the pending table, the store, the connection)
    // is open: the reply waits for the answer (handled by handler, after which the entry leaves
    // the table), the future is filed under key, and the request is sent.
    template <typename Key, typename Record, typename Message, typename Response, typename Handler>
    QFuture<QSharedPointer<Record>>
    sendSharedRequest(PendingRequests<Key, QSharedPointer<Record>>& pending, const Key& key, Message& request,
                      void (ServerProxySignals::*answer)(QSharedPointer<Response>), Handler handler);

    // The wait for an answer in parts: every part goes through handler, false cancels the future,
    // and the part for which isLast is true completes it. Made before the request is sent.
    template <typename Response, typename Handler, typename IsLast>
    QFuture<void> waitForParts(const RequestMessage& request,
                               void (ServerProxySignals::*answer)(QSharedPointer<Response>), Handler handler,
                               IsLast isLast);

    QSharedPointer<CourseInfo> handleCourseInfoReply(quint64 schoolId, quint64 courseId,
                                                     const QSharedPointer<GetCourseInfoResponse>& response);

    void registerMetaTypes();
    // The wiring: a hub message to its handler, a listener of the server proxy, a store signal
    // to the engine. Handlers that read or write the store wait for init (afterInit).
    template <typename Message, typename R>
    void wire(void (ServerProxySignals::*signal)(Message), R (CourseEngineImpl::*handler)(Message));
    // A handler that runs a second time by itself: the hub's message is its first run.
    template <typename Message, typename R>
    void wire(void (ServerProxySignals::*signal)(Message), R (CourseEngineImpl::*handler)(Message, bool));
    template <typename Message, typename R>
    std::shared_ptr<SignalListener<Message>> listen(R (CourseEngineImpl::*handler)(std::shared_ptr<Message>));
    template <typename Signal, typename Receiver>
    void relay(Signal storeSignal, Receiver receiver);
    void createListeners();
    void connectStore();
    void wirePushes();

    using LessonMap = QMap<quint64, QMap<quint64, QVector<quint64>>>;
    using LessonTripleSet = std::set<std::tuple<quint64, quint64, quint64>>;
    struct SnapshotRun;

    Q_INVOKABLE int requestClassAheadTime();
    // The schools of every course in one batch request; -1 when there are none.
    Q_INVOKABLE int requestBatchSchoolInfo();
    int requestBatchSchoolInfoOf(const QVector<QSharedPointer<SnapshotCourse>>& courses);
    QSharedPointer<SchoolInfo> handleSchoolInfoReply(quint64 schoolId,
                                                     const QSharedPointer<GetSchoolInfoResponse>& response);
    QSharedPointer<QVector<QSharedPointer<SchoolInfo>>>
    handleBatchSchoolInfoReply(const QSharedPointer<GetBatchSchoolInfoResponse>& response);

    // Batch requests. The part callback sees every part of a lesson-details answer after the
    // part's lessons have been stored.
    using LessonPartCallback = std::function<void(QSharedPointer<GetBatchRedidOrfoResponse>)>;
    QFuture<void> requestBatchLessonInfoImpl(const LessonMap& lessonIds, const LessonPartCallback& callback);
    QFuture<void> requestBatchLessonInfoCourseImpl(const QMap<quint64, QVector<quint64>>& courseIds,
                                                   const LessonPartCallback& callback);
    void sendBatchLessonInfo(AsyncFuture::Combinator& batch, quint64 schoolId,
                             std::vector<GetBatchRedidOrfo::BatchCourseInfo> courses,
                             const LessonPartCallback& callback);
    // Settled once every message of the request has been answered, or at the first failure.
    QFuture<void> waitForCourseNames(const GetBatchCourseName& request);
    Q_INVOKABLE bool responseGetBatchCourseName(std::shared_ptr<GetBatchCourseName::Response> response);
    Q_INVOKABLE bool responseGetBatchCourseInfo(QSharedPointer<GetBatchCourseInfoResponse> response);
    Q_INVOKABLE bool responseGetBatchRedidOrfo(QSharedPointer<GetBatchRedidOrfoResponse> response);
    Q_INVOKABLE bool responseGetClassVODList(QSharedPointer<GetClassVODListResponse> response);

    // Lesson requests. Single lesson-details requests wait 50 ms and go out together.
    void runLessonInfoBatch();
    void onLessonInfoPart(const QSharedPointer<GetBatchRedidOrfoResponse>& part);
    void settleBatchLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                           const ServerProxy::RedidOrfo& lesson, bool failed);
    using LessonInfoDeferred = AsyncFuture::Deferred<QSharedPointer<LessonInfo>>;
    // Cancels those of the batch's lessons that no answer settled.
    void
    cancelUnansweredLessons(const QVector<QPair<ComposeKey, QSharedPointer<LessonInfoDeferred>>>& lessons);
    QSharedPointer<LessonVod> handleLessonVodReply(const QSharedPointer<GetClassVODListResponse>& response);
    Q_INVOKABLE bool responseGetClassVODLists(QSharedPointer<GetClassVODListResponse> response);
    QSharedPointer<LessonListenerMap>
    handleLessonUserListReply(quint64 schoolId, quint64 courseId, quint64 lessonId,
                              const QSharedPointer<GetClassUserListResponse>& response);
    bool handleLessonIdentityNumberReply(quint64 schoolId, quint64 courseId,
                                         const QSharedPointer<GetBatchClassIdentityNumResponse>& response);

    // Snapshot synchronisation.
    Q_INVOKABLE int requestSnapshot();
    bool responseGetDataSnapshot(const QSharedPointer<GetDataSnapshotNewResponse>& fragment,
                                 const std::shared_ptr<SnapshotRun>& run);
    // The steps of one fragment, each inside its transaction up to its end.
    struct FragmentPlace;
    static FragmentPlace placeFragment(SnapshotRun& run, int index, int count);
    // The courses and lessons of one fragment, inside its transaction; false when the engine is
    // being released before they were all written.
    bool storeSnapshotCourses(const GetDataSnapshotNewResponse& fragment, SnapshotRun& run,
                              const std::shared_ptr<SQLite::Database>& db,
                              QMap<quint64, QVector<quint64>>& newMasterCourses);
    bool storeSnapshotCourse(const GetDataSnapshotNewResponse::CourseFragment& course, SnapshotRun& run,
                             DataStore::SnapshotWriter& writer, const std::shared_ptr<SQLite::Database>& db,
                             QMap<quint64, QVector<quint64>>& newMasterCourses);
    void storeSnapshotLesson(const GetDataSnapshotNewResponse::CourseFragment& course, std::size_t position,
                             SnapshotRun& run, DataStore::SnapshotWriter& writer);
    static void collectLessonFollowUps(const GetDataSnapshotNewResponse::CourseFragment& course,
                                       const GetDataSnapshotNewResponse::ClassFragment& lesson,
                                       SnapshotRun& run);
    void followMasterChange(const GetDataSnapshotNewResponse::CourseFragment& course,
                            const QSharedPointer<SnapshotCourse>& old, SnapshotRun& run,
                            const std::shared_ptr<SQLite::Database>& db,
                            QMap<quint64, QVector<quint64>>& newMasterCourses);
    void saveSnapshotTime(const GetDataSnapshotNewResponse& fragment, SnapshotRun& run,
                          const std::shared_ptr<SQLite::Database>& db);
    static void endFragmentTransaction(DataStore::Transaction& transaction, SnapshotRun& run);
    void finishSnapshot(const GetDataSnapshotNewResponse& fragment, const std::shared_ptr<SnapshotRun>& run);
    static void skipRecordWithoutIds(const QString& record);
    void runSnapshotFollowUps(const std::shared_ptr<SnapshotRun>& run);
    QFuture<void> requestMasterAndSlaveClassList(const LessonTripleSet& masterClassLists,
                                                 const LessonTripleSet& slaveClassLists, bool mergeLocal);
    Q_INVOKABLE QFuture<void> requestSnapshotCourseName();
    Q_INVOKABLE QFuture<void> requestNeededRedidOrfo();
    Q_INVOKABLE QFuture<void> requestNullCourseInfo();
    Q_INVOKABLE QFuture<void> requestNullVodInfo();
    Q_INVOKABLE QFuture<void> requestGetCourseClassList(quint64 schoolId, quint64 courseId);
    // What the store lacks, handed to the batch: completed when nothing lacks, canceled while
    // the connection is down.
    template <typename Gap, typename Batch>
    static QFuture<void> fillGap(const Gap& gap, Batch batch);
    // The slave lessons of a joint master lesson, or the master of a slave lesson.
    // Ends the joint-lesson requests still waiting, their futures canceled: their answers went
    // with the connection.
    void dropJointLessonRequests();
    // Ends everything of the user signed in until now, before init opens another user's file:
    // requests and their waits canceled, the snapshot's bookkeeping, readiness, the scheduler's
    // events and the classroom counts gone.
    void endPreviousUser();
    // The counts and the count requests in flight, all gone.
    void clearClassroomCounts();
    QFuture<void> requestJointLessons(const std::tuple<quint64, quint64, quint64>& lesson,
                                      JointClass::ResponseType type);
    Q_INVOKABLE bool responseGetCourseRelativeInfo(QSharedPointer<GetCourseRelativeInfoResponse> response);
    // The parts of one answer of relative information, in this order inside its transaction:
    // the course, then its lessons; what these change in the client's lists is acted on only
    // once the transaction has committed.
    struct RelativeLessonMoves;
    void storeRelativeCourse(const GetCourseRelativeInfoResponse& response,
                             DataStore::Transaction& transaction);
    RelativeLessonMoves storeRelativeLessons(const GetCourseRelativeInfoResponse& response,
                                             DataStore::Transaction& transaction);
    void announceRelativeLessonMoves(const RelativeLessonMoves& moves);
    Q_INVOKABLE bool responseGetCourseClassList(QSharedPointer<GetCourseClassListResponse> response);

    // Classroom counts.
    Q_INVOKABLE QFuture<void> requestGetUserNumberInClassroom(qulonglong schoolId, qulonglong courseId,
                                                              qulonglong lessonId);
    void enqueueClassroomCountRequest(quint64 schoolId, quint64 courseId, quint64 lessonId);
    // The lesson's counts back to none and asked for again; under the counts' write lock.
    void resetClassroomCount(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    // True once the count request is queued on the delay pool; false, with the warning, for a zero
    // id or a broken connection.
    bool commitClassroomCountRequest(quint64 schoolId, quint64 courseId, quint64 lessonId);
    // Under the counts' write lock: asks for the lesson's count unless a request is in flight.
    void requestClassroomCountOnce(quint64 schoolId, quint64 courseId, quint64 lessonId);
    struct MemberChange;
    // Applied under the counts' lock, announced after it.
    void applyMemberChange(const MemberChange& change);
    void logMissedClassSnapInfo(quint64 lessonId, quint64 courseId, bool withDetails);
    Q_INVOKABLE QFuture<void> requestClassTimeStatistics(qulonglong schoolId, qulonglong courseId,
                                                         qulonglong lessonId);
    Q_INVOKABLE bool responseClassTimeStatistics(QSharedPointer<GetClassTimeStatisticsResponse> response);

    // Study reports and evaluations: the record of a reply, kept when good.
    Q_INVOKABLE QSharedPointer<OrvEngine::LessonStudyReport>
    saveLessonStudyReport(qulonglong schoolId, qulonglong courseId, qulonglong lessonId, QString url,
                          int networkError, int errorNo, QString errorString,
                          QSharedPointer<OpaqueCommonPod> pod = QSharedPointer<OpaqueCommonPod>());
    Q_INVOKABLE QSharedPointer<OrvEngine::LessonEvaluateInfo>
    saveEvalateReport(qulonglong schoolId, qulonglong courseId, qulonglong lessonId, QString url,
                      int networkError, int errorNo, QString errorString);
    // The road of a lesson's report or evaluation: the request in flight, the answer kept, a broken
    // connection, the post. assumedErrorNo is what a reply counts as until its "errno" is read
    // (none: the reply's own error number).
    template <typename Record, typename Save>
    QFuture<QSharedPointer<Record>>
    requestLessonAddress(const char* what, const QSharedPointer<SnapshotLesson>& lesson,
                         PendingRequests<quint64, QSharedPointer<Record>>& pending,
                         QSharedPointer<Record> (DataStore::*kept)(quint64) const, const QString& path,
                         std::optional<int> assumedErrorNo, Save save);
    // What the web services are told the user is in the lesson.
    quint64 identifyOf(const SnapshotLesson& lesson);
    void onStudyReport(uint tag, const QByteArray& appendixData);

    // Store and scheduler reactions.
    Q_INVOKABLE void onLessonTimeChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    Q_INVOKABLE void onLessonAdd(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    Q_INVOKABLE void onRemoveLesson(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    // The client hears of the lesson, then of its day.
    void announceLessonAdded(quint64 schoolId, quint64 courseId, quint64 lessonId, qint64 startTime);
    Q_INVOKABLE void onRequestCoursePicture(qulonglong schoolId, qulonglong courseId);
    Q_INVOKABLE void onCommonSceneCases(OrvEngine::DataStore::EnSceneCase scene, qulonglong schoolId,
                                        qulonglong courseId, qulonglong lessonId, QVariant param);
    // The store's scene cases, gathered as they are raised (a snapshot raises one for every new
    // lesson) and handled in the order raised by one queued call, not one wake-up of the engine's
    // thread each.
    void gatherSceneCase(DataStore::PendingChange sceneCase);
    void handleGatheredSceneCases();
    Q_INVOKABLE void onSnapshotComplete();
    Q_INVOKABLE void onLessonPrepare(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    Q_INVOKABLE void onLessonStart(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    Q_INVOKABLE void onLessonEnd(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    Q_INVOKABLE void onClusterAvatarChanged(std::vector<OrvEngine::ClusterID> clusters);
    Q_INVOKABLE void onCourseMasterChanged(qulonglong schoolId, qulonglong courseId);
    Q_INVOKABLE void onLessonRoleUpdated(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    Q_INVOKABLE void onLessonMissedFromCourseRecentLessons(qulonglong schoolId, qulonglong courseId,
                                                           qulonglong lessonId);

    // Listener callbacks.
    bool responseEnterClassroomInform(std::shared_ptr<EnterClassroomInform::Response> response);
    bool responseQuitRedidOrform(std::shared_ptr<QuitRedidOrformResponse> response);
    bool responseGetUserNumberInClassroom(std::shared_ptr<GetUserNumberInClassroom::Response> response);
    void onClassAheadTimeResponse(std::shared_ptr<ClassAheadTime::Response> response);
    void onBasicBreakdown(std::shared_ptr<KL::AccessDisconnected> message);

    // Answers that always reach the engine, and the service's pushes.
    Q_INVOKABLE bool responseGetSchoolInfo(QSharedPointer<GetSchoolInfoResponse> response);
    Q_INVOKABLE void responseGetBatchSchoolInfo(QSharedPointer<GetBatchSchoolInfoResponse> response);
    Q_INVOKABLE bool responseGetRedidOrfo(QSharedPointer<GetRedidOrfoResponse> response);
    Q_INVOKABLE bool
    responseSchoolInfoChangedInform(QSharedPointer<SchoolInfoChangedInformResponse> response);
    Q_INVOKABLE bool responseSchoolStatusChanged(QSharedPointer<SchoolStatusChangedResponse> response);
    Q_INVOKABLE bool
    responseSchoolAssistantAppointedInform(QSharedPointer<AppointSchoolAssistantInformResponse> response);
    Q_INVOKABLE bool
    responseSchoolAssistantCancelledInform(QSharedPointer<CancelSchoolAssistantInformResponse> response);
    Q_INVOKABLE bool
    responseGetSchoolAssistant(QSharedPointer<GetSchoolAssistantServiceListResponse> response);
    Q_INVOKABLE bool responseGetCourseInfo(QSharedPointer<GetCourseInfoResponse> response);
    Q_INVOKABLE bool responseCourseInfoModified(QSharedPointer<CourseInfoModifiedResponse> response);
    Q_INVOKABLE bool responseCourseStatusChanged(QSharedPointer<CourseStatusChangedResponse> response);
    Q_INVOKABLE bool responseCourseExpiredInform(QSharedPointer<CourseExpiredInformResponse> response);
    // Pushes about joint lessons run twice: the second time once their master and slave lists
    // are in.
    Q_INVOKABLE bool responseClassAddedInform(QSharedPointer<ClassAddedInformResponse> response,
                                              bool isRecursion = false);
    Q_INVOKABLE bool responseRedidOrfoModified(QSharedPointer<RedidOrfoModifiedResponse> response,
                                               bool isRecursion = false);
    // Asks for a joint lesson's lists and runs handler again with them; false for other lessons.
    template <typename Response>
    bool completeJointLessonFirst(const QSharedPointer<Response>& response,
                                  bool (CourseEngineImpl::*handler)(QSharedPointer<Response>, bool));
    Q_INVOKABLE bool responseGetClassSNList(QSharedPointer<GetClassSNListResponse> response);
    Q_INVOKABLE bool responseGetClassSNInfo(QSharedPointer<GetClassSNInfoResponse> response);
    Q_INVOKABLE bool responseClassVODChangedInform(QSharedPointer<ClassVODChangedInformResponse> response);
    Q_INVOKABLE bool
    responseModifyClassStatusInform(QSharedPointer<ModifyClassStatusInformResponse> response);
    Q_INVOKABLE bool
    responsePublicClasswareModifyInform(QSharedPointer<PublicClasswareModifyInformResponse> response);
    Q_INVOKABLE bool
    responsePrivateClasswareModifyInform(QSharedPointer<PrivateClasswareModifyInformResponse> response);
    Q_INVOKABLE bool responsePopupLessonReportInform(CustomMessageInformResponse response);
    Q_INVOKABLE bool
    responseCourseUserChangedNotify(QSharedPointer<CourseUserChangedNotifyResponse> response);
    Q_INVOKABLE void
    responseCourseInfoChangedInformNotify(QSharedPointer<CourseInfoChangedInformResponse> response);
    // Not connected to the hub: the client invokes them by name.
    Q_INVOKABLE bool
    responseCourseBuyUnsubscribeNotice(QSharedPointer<CourseBuyUnsubscribeNoticeResponse> response);
    Q_INVOKABLE bool responseCourseAutoBuyNotice(QSharedPointer<CourseAutoBuyNoticeResponse> response);
    Q_INVOKABLE bool responseClassTimeChangedInform(QSharedPointer<ClassTimeChangedInformResponse> response);

    using IdentityNumbers = QMap<quint64, std::tuple<quint64, quint64, QMap<int, int>>>;

    DataStore* m_store = nullptr;
    // Written by init on the engine's thread, read from any.
    std::atomic<quint64> m_myUid{0};
    struct ClassroomCountEntry
    {
        quint64 schoolId = 0;
        quint64 courseId = 0;
        quint64 lessonId = 0;
        bool sent = false;
    };
    QList<ClassroomCountEntry> m_classroomBatch;
    QTimer m_classroomBatchTimer;
    QMutex m_classroomBatchLock;
    PendingRequests<quint64, QSharedPointer<SchoolInfo>> m_schoolRequests;
    PendingRequests<quint64, QSharedPointer<CourseInfo>> m_courseRequests;
    PendingRequests<quint64, QSharedPointer<LessonInfo>> m_lessonRequests;
    PendingRequests<quint64, QSharedPointer<LessonVod>> m_lessonVodRequests;
    PendingRequests<quint64, QSharedPointer<LessonStudyReport>> m_studyReportRequests;
    PendingRequests<ComposeKey, QSharedPointer<LessonStudyReport>> m_targetStudyReportRequests;
    LockedHash<ComposeKey, QSharedPointer<LessonStudyReport>> m_savedStudyReports;
    PendingRequests<quint64, QSharedPointer<LessonEvaluateInfo>> m_evaluateRequests;
    PendingRequests<quint64, QSharedPointer<LessonListenerMap>> m_lessonUserListRequests;
    LessonMap m_pendingLessonRequests;
    QMap<ComposeKey, QSharedPointer<AsyncFuture::Deferred<QSharedPointer<LessonInfo>>>>
        m_waitingLessonDeferreds;
    // Guards the pending lesson requests and the waiting deferreds, which the client's thread, the
    // engine's and the cleanup of a batch all change, and keeps one deferred per waiting lesson.
    QMutex m_lessonBatchLock;
    QSet<quint64> m_identityNumberRequests;
    // Guards m_identityNumberRequests.
    QMutex m_identityNumberRequestsLock;
    // The lessons whose count is asked for and not yet answered, each with the serial of its
    // request; guarded by m_memberInClassroomLock.
    QHash<quint64, quint64> m_classroomRequests;
    quint64 m_classroomRequestSerial = 0;
    QMap<quint64, QPair<uint, uint>> m_memberInClassroom;
    // The batch has said that it waits for the connection; said again only after it came back.
    bool m_classroomBatchToldBreakdown = false;
    QReadWriteLock* m_memberInClassroomLock = nullptr;
    std::atomic<bool> m_dataReady{false};
    IdentityNumbers m_lessonIdentityNumbers;
    mutable QReadWriteLock m_lessonIdentityNumbersLock;
    EventManager* m_eventManager = nullptr;
    std::unique_ptr<LessonStateRules> m_lessonStateRules;
    std::shared_ptr<SignalListener<GetUserNumberInClassroom::Response>> m_userNumberListener;
    std::shared_ptr<SignalListener<EnterClassroomInform::Response>> m_enterListener;
    std::shared_ptr<SignalListener<QuitRedidOrformResponse>> m_quitListener;
    std::map<quint32, std::shared_ptr<SignalListener<JointClass>>> m_slaveClassListListeners;
    std::map<quint32, std::shared_ptr<SignalListener<JointClass>>> m_masterClassListeners;
    std::shared_ptr<TP::DelayTaskPool> m_delayPool;
    std::shared_ptr<SignalListener<ClassAheadTime::Response>> m_classAheadListener;
    std::shared_ptr<SignalListener<KL::AccessDisconnected>> m_accessLossListener;
    std::atomic<bool> m_courseSnapshotCompleted{false};
    QTimer* m_batchSchoolInfoTimer = nullptr;
    // A snapshot's settle: 200 ms after it completes the scheduler reloads and the schools are
    // asked for. Made on the engine's thread by the first completion.
    QTimer* m_settleTimer = nullptr;
    bool m_initialised = false;
    // Snapshot requests that came before init; each one runs once init has opened the store.
    int m_snapshotsBeforeInit = 0;
    std::vector<std::function<void()>> m_workBeforeInit;
    QMutex m_repliesLock;
    QSet<CourseEngineReply*> m_replies;
    std::atomic<bool> m_releasing{false};
    std::atomic<int> m_followUpsRunning{0};
    // Guards m_sceneCases: the store raises them on whichever thread writes.
    QMutex m_sceneCasesLock;
    QVector<DataStore::PendingChange> m_sceneCases;
    // Moves on with every change of user: work begun for an earlier one finds it changed and
    // leaves the new user's file and signals alone.
    quint64 m_userGeneration = 0;
    const int m_requestTimeLimitMs;
};

} // namespace OrvEngine
