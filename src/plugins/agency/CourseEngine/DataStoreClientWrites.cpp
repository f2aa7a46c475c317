// Writes the client makes from its own thread.

#include "DataStore.h"

#include <OrvSqlCipherCppEngine/Database.h>

namespace OrvEngine {

bool DataStore::putSnapshotLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                  QSharedPointer<SnapshotLesson> lesson)
{
    const auto db = getDatabase();
    // Taken before the write: when any entry is dropped meanwhile, a writer on another thread may
    // have stored a newer row of this lesson, and the file's row is read again instead.
    const quint64 generation = m_snapshotLessonCache.generation();
    if (!addSnapshotLessonNotSendSignal(schoolId, courseId, lessonId, lesson, db))
        return false;
    // The cache holds committed rows only.
    if (inTransaction(db) || !m_snapshotLessonCache.keep(lessonId, lesson, generation))
        dropCacheEntry(m_snapshotLessonCache, lessonId, db);
    return true;
}

} // namespace OrvEngine
