#pragma once

#include "CourseEngineGlobal.h"
#include "CourseInfo.h"

#include <QDate>
#include <QFuture>
#include <QImage>
#include <QMap>
#include <QMultiMap>
#include <QObject>
#include <QPair>
#include <QPixmap>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <tuple>
#include <vector>

class QWidget;
class OpaqueCommonPod;

namespace orv_async {
template <typename T>
class SharedPromise;
} // namespace orv_async

namespace OrvEngine {

class CourseEngineImpl;

// Where a lesson stands on the service's clock.
enum LessonState : quint32
{
    NotStarted = 0,
    Preparing = 1,
    InProgress = 2,
    Ended = 3,
};

using LessonTriple = std::tuple<quint64, quint64, quint64>;
using LessonListenerMap = QMultiMap<LessonRole, QSharedPointer<LessonListener>>;
using BatchLessonIds = QMap<quint64, QMap<quint64, QVector<quint64>>>;

// The course engine as the client sees it: one object living on its own thread. The order of the
// virtual operations and of the signals is the binary contract with the client; never reorder.
class COURSEENGINE_EXPORT CourseEngine : public QObject
{
    Q_OBJECT

public:
    ~CourseEngine() override;

    // Threads: instance() and release() may be called from any thread but the engine's own;
    // init(), request() and the requests return at once on any thread, the engine doing the work
    // on its own thread; the getters read the store on the calling thread, with a connection of
    // that thread; the signals are emitted on the engine's thread (connect queued, or with a
    // receiver living on the client's thread).

    // Creates the engine and its thread on the first call; safe from any thread.
    static CourseEngine* instance();
    // Stops the engine's thread and deletes thread and engine; a second call does nothing. Two
    // calls at once, or one beside instance(), are safe; an engine pointer obtained earlier must
    // no longer be used once it has begun.
    static void release();

    // A client calls, in this order: instance(); connects the signals it needs, so that none of
    // the first snapshot's is missed; init(uid); request(); then the getters and requests, for
    // as long as it runs; release() once, at the end.
    //
    // Getters (get*, is*, can*, check*, has*, parse*, secs*, unfinishedLessonCount; not
    // getMaxLessonIndex and getCourseware, which answer later) answer at once from the store and
    // its caches. Before any init(), after release() and while the user's file cannot be opened
    // they answer as an empty store: null, empty, 0 or false.
    //
    // Requests that return a QFuture never leave it pending: it completes with the answer (at
    // once when the store already holds it, unless force asks the service) or ends canceled
    // when the service refuses it with a code, the connection to the service is lost, no answer
    // or further part of one comes within the time limit (the setting CourseRequestTimeLimit, in
    // milliseconds, 60000 by default, read when the engine is made), no transport is set
    // (ServerProxy::setTransport), the connection is down when it is sent, it comes before
    // init() (there is no store for its answer), or release() comes first. Requests without a
    // result (searchPublicCourse, requestLessonVodInfos, requestLessonIdentityNumber) answer
    // through the signals.
    //
    // Records handed out (QSharedPointer<SnapshotCourse>, <SnapshotLesson>, <LessonInfo>,
    // <CourseInfo>, <SchoolInfo> and the others, by getters and in futures) are the very objects
    // the engine's caches hold and give every other caller: read them, never change them; copy
    // one to change it.
    virtual QFuture<void> requestCourseRelativeInfo(quint64 schoolId, quint64 courseId) = 0;
    virtual QMap<LessonRole, QVector<QSharedPointer<SnapshotLesson>>> getDateLessons(const QDate& date) = 0;
    virtual QFuture<QSharedPointer<LessonInfo>> requestLessonInfo(QSharedPointer<SnapshotLesson> lesson) = 0;
    virtual QFuture<QSharedPointer<LessonInfo>> requestLessonInfo(quint64 schoolId, quint64 courseId,
                                                                  quint64 lessonId) = 0;
    virtual QFuture<QSharedPointer<LessonVod>> requestLessonVod(quint64 schoolId, quint64 courseId,
                                                                quint64 lessonId) = 0;
    virtual QFuture<QVector<QSharedPointer<UnitInfo>>> requestUnitInfo(quint64 schoolId, quint64 courseId,
                                                                       const QString& clusterRole,
                                                                       const QString& classRole,
                                                                       const QString& categoryName) = 0;
    virtual QFuture<qint64> requestClassCount(quint64 schoolId, quint64 courseId,
                                              const QString& categoryName) = 0;
    virtual QFuture<QVector<QSharedPointer<CategoryInfo>>> requestCateGoryInfo(quint64 schoolId,
                                                                               quint64 courseId,
                                                                               const QString& clusterRole,
                                                                               const QString& classRole) = 0;
    virtual QVector<QSharedPointer<SnapshotLesson>> getLessonList(quint64 schoolId, quint64 courseId,
                                                                  bool withReleasedIfMaster) = 0;
    virtual QFuture<int> getMaxLessonIndex(quint64 schoolId, quint64 courseId) = 0;
    virtual QFuture<QSharedPointer<LessonStudyReport>>
    requestStudyReport(QSharedPointer<SnapshotLesson> lesson, QSharedPointer<OpaqueCommonPod> target) = 0;
    virtual QFuture<QSharedPointer<LessonStudyReport>>
    requestStudyReport(QSharedPointer<SnapshotLesson> lesson) = 0;
    virtual QFuture<QSharedPointer<LessonEvaluateInfo>>
    requestEvaluateReport(QSharedPointer<SnapshotLesson> lesson) = 0;
    // True once the first snapshot fragment after init() has been handled; false again at init()
    // for another user and when the connection to the service is lost, until a later request()
    // has handled one.
    // Until then getDateLessons, getSchoolId, getPublicCourses, getRecentCourses,
    // getNoneGroupCourses, getCourseRecentLessons, unfinishedLessonCount, getCourseName,
    // getAllCourses and getAllCoursesbyType answer empty; the other getters read the store as it is.
    virtual bool isDataReady() = 0;
    virtual quint64 getSchoolId(quint64 courseId) const = 0;
    virtual QPair<uint, uint> getInClassroomCount(quint64 lessonId) = 0;
    virtual QVector<QSharedPointer<SnapshotCourse>> getPublicCourses() = 0;
    virtual QVector<QSharedPointer<SnapshotCourse>> getRecentCourses() = 0;
    virtual QVector<QSharedPointer<SnapshotCourse>> getNoneGroupCourses() = 0;
    virtual QVector<QSharedPointer<SnapshotLesson>> getCourseRecentLessons(quint64 schoolId,
                                                                           quint64 courseId) const = 0;
    virtual int unfinishedLessonCount(quint64 courseId) = 0;
    virtual QFuture<QSharedPointer<SchoolInfo>> requestSchoolInfo(quint64 schoolId, bool force = false) = 0;
    virtual QFuture<QSharedPointer<QVector<QSharedPointer<SchoolInfo>>>>
    requestBatchSchoolInfos(QVector<quint64> schoolIds, bool force = false) = 0;
    virtual QFuture<QSharedPointer<CourseInfo>> requestCourseInfo(quint64 schoolId, quint64 courseId,
                                                                  bool force = false) = 0;
    virtual QVector<QSharedPointer<CourseInfo>> getCourseInfos(QVector<quint64> courseIds) = 0;
    virtual QSharedPointer<orv_async::SharedPromise<std::tuple<bool, QString>>>
    getCourseware(quint64 schoolId, quint64 courseId) = 0;
    virtual QFuture<QSharedPointer<LessonListenerMap>>
    requestLessonUserList(quint64 schoolId, quint64 courseId, quint64 lessonId, bool useCache) = 0;
    virtual QString getCourseName(quint64 courseId) = 0;
    virtual QSharedPointer<SnapshotCourse> getSnapshotCourse(quint64 courseId) = 0;
    virtual QSharedPointer<SnapshotLesson> getSnapshotLesson(quint64 lessonId) = 0;
    virtual QPixmap getCoursePicture(quint64 courseId) = 0;
    virtual QVector<QSharedPointer<SnapshotCourse>> getAllCourses() = 0;
    virtual QVector<QSharedPointer<SnapshotCourse>> getAllCoursesbyType(ushort type) = 0;
    virtual void searchPublicCourse(const QString& serialNumber) = 0;
    virtual bool canEnterLesson(quint64 lessonId) = 0;
    virtual bool isInLessonTime(const LessonInfo& lesson, uint role) = 0;
    virtual LessonState getLessonState(QSharedPointer<SnapshotLesson> lesson) = 0;
    virtual LessonState getLessonState(quint64 lessonId) = 0;
    virtual bool checkPrelectResult5(quint64 lessonId) = 0;
    virtual bool checkPrelectResult4or5(quint64 lessonId) = 0;
    virtual qint64 secsToLessonPrepare(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const = 0;
    virtual qint64 secsToLessonStart(QSharedPointer<SnapshotLesson> lesson, qint64 now) = 0;
    virtual bool isStudentLessonWithoutAutoPay(quint64 lessonId) = 0;
    virtual bool isTrialLessonOfTrialCourse(quint64 lessonId) = 0;
    virtual bool isTrialLessonOfNormalCourse(quint64 lessonId) = 0;
    virtual int parseTeachMode(const QString& attribute) = 0;
    virtual bool isAttributeBit8Set(const quint64& attribute) = 0;
    virtual int parseSubjectId(const QString& attribute) = 0;
    virtual bool hasClassSource(const QString& attribute) = 0;
    virtual QImage getLessonImage(quint64 schoolId, quint64 lessonId, bool* failed, bool big) = 0;
    virtual void requestLessonVodInfos(quint64 schoolId, quint64 courseId,
                                       const QVector<quint64>& lessonIds) = 0;
    virtual void requestLessonIdentityNumber(quint64 schoolId, quint64 courseId,
                                             const QVector<quint64>& lessonIds) = 0;
    virtual QSharedPointer<SnapshotLesson> addSnapshotLesson(quint64 schoolId, quint64 courseId,
                                                             QSharedPointer<LessonInfo> lesson) = 0;
    virtual QSharedPointer<LessonInfo> getLessonInfo(QSharedPointer<SnapshotLesson> lesson) = 0;
    virtual QSet<quint64> getLessonIdsByDb(quint64 schoolId, quint64 courseId) = 0;
    virtual QSharedPointer<LessonListenerMap> getLessonListeners(quint64 lessonId) = 0;
    virtual bool getLessonIdentityNumber(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                         QMap<int, int>& identityNumbers) = 0;
    virtual qint64 getLessonPrepareSecs(quint64 lessonId) = 0;
    virtual bool isCourseSnapshotCompleted() = 0;

public slots:
    // Opens the user's file, history/Course<uid>S_3.0.db under OrvBaseUtils::getServer2path() as
    // it is at this call; for another user it first ends everything of the previous one (requests,
    // readiness, reminders, classroom counts).
    virtual void init(qulonglong myUid) = 0;
    // Starts one snapshot synchronisation. The engine never starts one itself, also not after the
    // connection came back: call it again then.
    virtual void request() = 0;
    virtual QFuture<void>
    requestBatchLessonInfo(QMap<quint64, QMap<quint64, QVector<quint64>>> lessonIds) = 0;
    // Its answer is read but neither stored nor announced.
    virtual int requestClassSNList(qulonglong schoolId, qulonglong courseId, qulonglong lessonId) = 0;

signals:
    // Emitted on the engine's thread: connect with a receiver living on the client's thread (or
    // queued). They carry ids more than records: read what changed again through the getters.
    void signalGetClassAheadTime();
    // Each fragment of a snapshot as it is stored, then the completion once every fragment and
    // the follow-ups fetching what the snapshot left missing are stored.
    void signalSnapshotReceived(int fragmentIndex, int fragmentTotal);
    void signalSnapshotCompleted();
    void signalSchoolInfoChanged(qulonglong schoolId);
    void signalCourseAdded(qulonglong schoolId, qulonglong courseId);
    void signalRemoveCourse(qulonglong schoolId, qulonglong courseId);
    void signalCourseInfoChanged(qulonglong schoolId, qulonglong courseId);
    void signalCourseInfoCompleted(qulonglong schoolId, qulonglong courseId);
    void signalCourseUserChanged(qulonglong schoolId, qulonglong courseId);
    void signalCoursePixmapChanged(qulonglong schoolId, qulonglong courseId);
    void signalCourseNameChanged(qulonglong schoolId, qulonglong courseId, QString newName);
    void signalCourseMasterChanged(qulonglong schoolId, qulonglong courseId);
    void signalLessonAdded(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalRemoveLesson(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonInfoChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonsInfoChanged(std::vector<std::tuple<quint64, quint64, quint64>> lessons);
    void signalLessonUserChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalSnapshotCourseChanged(qulonglong schoolId, qulonglong courseId);
    void signalLessonRoleInvalid(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalSearchPublicCourseOK(OrvEngine::PublicCourseSearchResult result);
    void signalSearchPublicCourseFail(QString serialNumber, QString errorString);
    void signalDateLessonChanged(QDate date);
    void signalLessonTimeChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalCreatePublicLessonOk(qulonglong schoolId, qulonglong courseId,
                                    OrvEngine::LessonInfo lessonInfo, bool needShowMessageBox = true,
                                    bool showIm = true);
    void signalCreateClassAndKejieOk(qulonglong schoolId, qulonglong courseId,
                                     OrvEngine::LessonInfo lessonInfo, bool needShowMessageBox = true,
                                     bool showIm = true);
    void signalRecordSettingBtnClicked(QWidget* parent);
    void signalInClassroomCountChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId,
                                       uint inClassroom, uint total);
    void signalLessonVodChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalStudyReportReceived(qulonglong lessonId, QSharedPointer<OrvEngine::LessonStudyReport> report);
    // The lesson reminders, on the service's clock, for the lessons of the stored snapshot.
    void signalLessonTicTac(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonBeforeRemind(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonOneHour(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonPrepare(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonStart(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonEnd(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalStudyReportGenerated(QSharedPointer<OrvEngine::SnapshotLesson> lesson);
    void signalRequestGetSchoolSetting(qulonglong schoolid);
    void signalBatchRequestGetSchoolSetting(std::vector<uint64_t> schoolids);
    void signalLessonTeacherChanged(OrvEngine::TeacherChangedInfo changedInfo);
    void updatedLessonImage(qulonglong lessonId);
    void signalLessonIdentityNumberChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonMissedFromCourseRecentLessons(qulonglong schoolId, qulonglong courseId,
                                                   qulonglong lessonId);

protected:
    // Only the engine's own implementation derives from the interface.
    explicit CourseEngine(QObject* parent = nullptr);

private:
    static std::atomic<CourseEngineImpl*> m_pInstance;
    static QThread* m_pThread;
    static QReadWriteLock m_instanceLock;
};

} // namespace OrvEngine
