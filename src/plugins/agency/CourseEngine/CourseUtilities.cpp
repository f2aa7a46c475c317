#include "CourseUtilities.h"
#include "CourseLogging.h"

#include <QCoreApplication>
#include <QDebug>

namespace OrvEngine {

QString trId(const char* id)
{
    return qtTrId(id, -1);
}

QString trIdN(const char* id, int n)
{
    return qtTrId(id, n);
}

QString CourseUtilities::snapshotLessonToString(QSharedPointer<SnapshotLesson> lesson)
{
    if (!lesson) {
        return QString();
    }
    // One value per arg() call: the several-argument overload stops at %9, and a single call fills
    // the lowest placeholder left, so %10 gets the tenth value.
    return QStringLiteral(
               "lessonId %1 identity %2 prelectResult %3 released %4 status %5 type %6 startTime %7 "
               "vodTimeTag %8 identityTimeTag: %9 identifyConfirmed %10")
        .arg(quint64(lesson->lessonId))
        .arg(int(lesson->identity))
        .arg(int(lesson->prelectResult))
        .arg(lesson->released ? 1 : 0)
        .arg(int(lesson->status))
        .arg(int(lesson->type))
        .arg(qint64(lesson->startTime))
        .arg(quint64(lesson->vodTimeTag))
        .arg(quint64(lesson->identityTimeTag))
        .arg(int(lesson->identifyConfirmed));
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
    lessonsByCourse.clear();
    for (const auto& [schoolId, courseId, lessonId] : lessons) {
        qCInfo(lcPresence) << schoolId << courseId << lessonId;
        auto found = lessonsByCourse.find(courseId);
        if (found == lessonsByCourse.end()) {
            lessonsByCourse.insert(courseId, qMakePair(schoolId, QVector<quint64>{lessonId}));
        } else {
            found->second.append(lessonId);
        }
    }
}

} // namespace OrvEngine
