// The store's face of the blackboard-image cache.

#include "DataStore.h"

#include "ClassImageManager.h"

namespace OrvEngine {

QImage DataStore::getLessonImage(quint64 schoolId, quint64 lessonId, bool* failed, bool big) const
{
    return m_imageManager->getImage(schoolId, lessonId, failed, big);
}

} // namespace OrvEngine
