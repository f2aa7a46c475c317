#pragma once

#include "CourseInfo.h"

#include <QObject>
#include <QSharedPointer>

namespace OrvEngine {

class DataStore;

// Turns the user's lessons of the next two days into timed reminders.
class EventManager : public QObject
{
    Q_OBJECT

public:
    EventManager(DataStore* store, QObject* parent = nullptr);
    ~EventManager() override;

signals:
    void signalLessonTicTac(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonBeforeRemind(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonOneHour(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonPrepare(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void signalLessonStart(qulonglong schoolId, qulonglong courseId, qulonglong lessonId);
    void startEventTimer(int interval);
    void stopEventTimer();

public slots:
    void initLessons();
    void addLesson(QSharedPointer<OrvEngine::SnapshotLesson> lesson);
    void removeLesson(qulonglong lessonId);
    void adjustLessonInfo(qulonglong lessonId);
    void clearEvent();
    void threadFinished();

private:
    DataStore* m_store = nullptr;
};

} // namespace OrvEngine
