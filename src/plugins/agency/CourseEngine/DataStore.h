#pragma once

#include "CourseInfo.h"

#include <QDate>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>

#include <tuple>
#include <vector>

namespace OrvEngine {

// The user's course store: the encrypted database, its caches, and the change signals that every
// committed write becomes.
class DataStore : public QObject
{
    Q_OBJECT

public:
    enum EnSceneCase
    {
        RefreshLessonInfo = 0,
    };
    Q_ENUM(EnSceneCase)

    explicit DataStore(QObject* parent = nullptr);
    ~DataStore() override;

    // Opens (or creates) the database of the given user.
    void init(quint64 myUid);

signals:
    void signalSnapshotCourseChanged(qulonglong schoolId, qulonglong courseId);
    void signalSchoolInfoChanged(qulonglong schoolId);
    void signalCourseInfoChanged(qulonglong schoolId, qulonglong courseId);
    void signalCourseInfoCompleted(qulonglong schoolId, qulonglong courseId);
    void signalLessonInfoChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonsInfoChanged(std::vector<std::tuple<quint64, quint64, quint64>> lessons);
    void signalDateLessonChanged(QDate date);
    void signalLessonTimeChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonVodChanged(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalRequestCourse(qulonglong schoolId, qulonglong courseId);
    void signalCourseNameChanged(qulonglong schoolId, qulonglong courseId, QString newName);
    void signalLessonRoleInvalid(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalCourseAdded(qulonglong schoolId, qulonglong courseId);
    void signalLessonAdded(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalRemoveCourse(qulonglong schoolId, qulonglong courseId);
    void signalRemoveLesson(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonSNListChanged(qulonglong lessonId, QSharedPointer<OrvEngine::LessonSNList> SNList);
    void signalLessonReportReceived(qulonglong lessonId, QSharedPointer<OrvEngine::LessonStudyReport> report);
    void signalLessonEvaluateReceived(qulonglong lessonId, QSharedPointer<OrvEngine::LessonEvaluateInfo> report);
    void signalLessonEnd(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalStudyReportGenerated(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalRequestCoursePixmap(qulonglong schoolId, qulonglong courseId);
    void signalCommonSceneCases(OrvEngine::DataStore::EnSceneCase scene, qulonglong schoolId, qulonglong courseId,
                                qulonglong lessonId, QVariant param);
    void updatedLessonImage(qulonglong lessonId);

private:
    quint64 m_myUid = 0;
};

} // namespace OrvEngine
