#pragma once

#include <QLoggingCategory>

namespace OrvEngine {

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

// A line formatted by the C library into a buffer of its own, for a log call's "%s": Qt's own
// printf-style formatting costs more than the writing of the line, and some lines are written
// for every lesson. Longer lines are cut.
class LogLine
{
public:
    explicit LogLine(const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);

    const char* text() const { return m_text; }

private:
    char m_text[160];
};

} // namespace OrvEngine
