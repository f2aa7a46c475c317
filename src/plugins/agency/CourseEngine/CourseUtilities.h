#pragma once

#include "CourseEngineGlobal.h"
#include "CourseInfo.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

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
    // Each lesson's id in decimal, in the vector's order; no pointer may be null.
    static QStringList idStrOfLessons(const QVector<QSharedPointer<SnapshotLesson>>& lessons);

private:
    CourseUtilities() = default;
};

} // namespace OrvEngine
