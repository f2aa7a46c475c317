#include "CourseLogging.h"

#include <cstdarg>
#include <cstdio>

namespace OrvEngine {

Q_LOGGING_CATEGORY(lcSnapshot, "courseengine.snapshot")
Q_LOGGING_CATEGORY(lcStore, "courseengine.store")
Q_LOGGING_CATEGORY(lcSync, "courseengine.sync")
Q_LOGGING_CATEGORY(lcRequests, "courseengine.requests")
Q_LOGGING_CATEGORY(lcPushes, "courseengine.pushes")
Q_LOGGING_CATEGORY(lcReminders, "courseengine.reminders")
Q_LOGGING_CATEGORY(lcPresence, "courseengine.presence")
Q_LOGGING_CATEGORY(lcWarnings, "courseengine.warnings")
Q_LOGGING_CATEGORY(lcWeb, "courseengine.web")

LogLine::LogLine(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(m_text, sizeof m_text, format, arguments) < 0)
        m_text[0] = '\0';
    va_end(arguments);
}

} // namespace OrvEngine
