#pragma once

#include "CourseEngineGlobal.h"
#include "CourseInfo.h"

#include <QMap>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <tuple>
#include <vector>

namespace OrvEngine {

// Every user-visible text of the engine is looked up by id in the client's catalogue.
COURSEENGINE_EXPORT QString trId(const char* id);
// The plural form of the id's text for n.
COURSEENGINE_EXPORT QString trIdN(const char* id, int n);

class COURSEENGINE_EXPORT CourseUtilities
{
public:
    // The one-line text by which log lines name a lesson; empty for a null pointer.
    static QString snapshotLessonToString(QSharedPointer<SnapshotLesson> lesson);
    // Each lesson's id in decimal, in the vector's order.
    static QStringList idStrOfLessons(const QVector<QSharedPointer<SnapshotLesson>>& lessons);
    // The (school, course, lesson) triples grouped by course: course -> (school, its lessons in
    // order). The map is emptied first; a course keeps the school of its first triple.
    static void convertLessonsInfo(const std::vector<std::tuple<quint64, quint64, quint64>>& lessons,
                                   QMap<quint64, QPair<quint64, QVector<quint64>>>& lessonsByCourse);

private:
    CourseUtilities() = default;
};

} // namespace OrvEngine
