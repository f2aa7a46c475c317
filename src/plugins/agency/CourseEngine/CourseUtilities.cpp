/*
 * Small helpers shared by the engine: text lookup by id through Qt's id-based translation, and
 * conversions of lessons into log text, id strings and a map by course. They keep no state.
 */
#include "CourseUtilities.h"
#include "CourseLogging.h"

#include <QCoreApplication>
#include <QDebug>

namespace OrvEngine {

QString trId(const char* id)
{
    // A count of -1 tells qtTrId that there is no number, so no plural form is chosen.
    return qtTrId(id, -1);
}

QString trIdN(const char* id, int n)
{
    return qtTrId(id, n);
}

QString CourseUtilities::snapshotLessonToString(QSharedPointer<SnapshotLesson> lesson)
{
    return lesson ? lessonText(*lesson) : QString();
}

QStringList CourseUtilities::idStrOfLessons(const QVector<QSharedPointer<SnapshotLesson>>& lessons)
{
    QStringList ids;
    ids.reserve(lessons.size());
    for (const QSharedPointer<SnapshotLesson>& lesson : lessons) {
        // Callers pass lessons read from the store; a null one is left out, not dereferenced.
        if (lesson) {
            ids.append(QString::number(lesson->lessonId));
        }
    }
    return ids;
}

void CourseUtilities::convertLessonsInfo(const std::vector<std::tuple<quint64, quint64, quint64>>& lessons,
                                         QMap<quint64, QPair<quint64, QVector<quint64>>>& lessonsByCourse)
{
    // The result replaces what the caller's map held. For (1, 10, 100), (1, 10, 101), (1, 11, 102)
    // it becomes 10 -> (1, [100, 101]) and 11 -> (1, [102]).
    lessonsByCourse.clear();
    for (const auto& [schoolId, courseId, lessonId] : lessons) {
        qCInfo(lcPresence) << schoolId << courseId << lessonId;
        auto found = lessonsByCourse.find(courseId);
        if (found == lessonsByCourse.end()) {
            // The first triple of a course sets its school; later ones add only their lesson id,
            // in input order and without a check for duplicates.
            lessonsByCourse.insert(courseId, qMakePair(schoolId, QVector<quint64>{lessonId}));
        } else {
            found->second.append(lessonId);
        }
    }
}

} // namespace OrvEngine
