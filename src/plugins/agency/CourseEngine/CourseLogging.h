#pragma once

#include <QLoggingCategory>

namespace OrvEngine {

struct SnapshotLesson;

// The lines the snapshot synchronisation logs for every course and lesson it stores: on, as every
// category is, until the client turns them off, for instance with
// QT_LOGGING_RULES="courseengine.snapshot.info=false".
Q_DECLARE_LOGGING_CATEGORY(lcSnapshot)

// Every other line of the engine, by subsystem, each its own category of the courseengine family:
// the store and its file, the snapshot synchronisation with its follow-ups, the requests and their
// answers, the service's pushes, the lesson reminders, the classroom counts, the school warnings,
// the web services. QT_LOGGING_RULES="courseengine.*=false" quiets them all.
Q_DECLARE_LOGGING_CATEGORY(lcStore)
Q_DECLARE_LOGGING_CATEGORY(lcSync)
Q_DECLARE_LOGGING_CATEGORY(lcRequests)
Q_DECLARE_LOGGING_CATEGORY(lcPushes)
Q_DECLARE_LOGGING_CATEGORY(lcReminders)
Q_DECLARE_LOGGING_CATEGORY(lcPresence)
Q_DECLARE_LOGGING_CATEGORY(lcWarnings)
Q_DECLARE_LOGGING_CATEGORY(lcWeb)

// An info line formatted by the C library and handed to the message handler as it stands, only
// while its category is on: Qt's own printf-style formatting, and a second pass over a text
// already formatted, cost more than the writing of the line, and some lines are written for every
// lesson.
void infoLine(const QLoggingCategory& category, const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);

// The text by which log lines name a lesson, CourseUtilities::snapshotLessonToString's.
QString lessonText(const SnapshotLesson& lesson);
// The info line of prefix, a space and the lesson's text, as infoLine writes it.
void lessonInfoLine(const QLoggingCategory& category, const char* prefix, const SnapshotLesson& lesson);

} // namespace OrvEngine
