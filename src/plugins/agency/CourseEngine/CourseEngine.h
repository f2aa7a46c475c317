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
    virtual void init(qulonglong myUid) = 0;
    virtual void request() = 0;
    virtual QFuture<void>
    requestBatchLessonInfo(QMap<quint64, QMap<quint64, QVector<quint64>>> lessonIds) = 0;
    virtual int requestClassSNList(qulonglong schoolId, qulonglong courseId, qulonglong lessonId) = 0;

signals:
    void signalGetClassAheadTime();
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
