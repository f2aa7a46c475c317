#include "eventmanager.h"

#include "DataStore.h"

namespace OrvEngine {

EventManager::EventManager(DataStore* store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
}

EventManager::~EventManager() = default;

void EventManager::initLessons() {}

void EventManager::addLesson(QSharedPointer<SnapshotLesson> lesson)
{
    Q_UNUSED(lesson)
}

void EventManager::removeLesson(qulonglong lessonId)
{
    Q_UNUSED(lessonId)
}

void EventManager::adjustLessonInfo(qulonglong lessonId)
{
    Q_UNUSED(lessonId)
}

void EventManager::clearEvent() {}

void EventManager::threadFinished() {}

} // namespace OrvEngine
