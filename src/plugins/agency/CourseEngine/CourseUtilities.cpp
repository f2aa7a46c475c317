#include "CourseUtilities.h"

#include <QCoreApplication>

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
    for (const QSharedPointer<SnapshotLesson>& lesson : lessons)
        ids.append(QString::number(lesson->lessonId));
    return ids;
}

} // namespace OrvEngine
