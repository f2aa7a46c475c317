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

void infoLine(const QLoggingCategory& category, const char* format, ...)
{
    if (!category.isInfoEnabled())
        return;
    char text[160];
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(text, sizeof text, format, arguments) < 0)
        text[0] = '\0';
    va_end(arguments);
    const QMessageLogContext context(nullptr, 0, nullptr, category.categoryName());
    qt_message_output(QtInfoMsg, context, QString::fromUtf8(text));
}

} // namespace OrvEngine
