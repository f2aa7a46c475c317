#include "CourseLogging.h"

#include <cstdarg>
#include <cstdio>

namespace OrvEngine {

Q_LOGGING_CATEGORY(lcSnapshot, "courseengine.snapshot")

LogLine::LogLine(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(m_text, sizeof m_text, format, arguments) < 0)
        m_text[0] = '\0';
    va_end(arguments);
}

} // namespace OrvEngine
