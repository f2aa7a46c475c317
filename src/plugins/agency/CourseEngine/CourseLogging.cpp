/*
 * Formats the engine's info lines with the C library's printf family and hands the finished text
 * to Qt's message handler. One template holds the format string and argument list for a lesson and
 * passes both to a callable: lessonText prints them into a buffer, while lessonInfoLine forwards
 * them to infoLine. infoLine asks the category before it formats, so a line whose category is off
 * costs no formatting.
 */
#include "CourseLogging.h"
#include "CourseInfo.h"

#include <QByteArray>

#include <algorithm>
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

namespace {

// A lesson's fields in the form and order of its text, handed to a printf-style write after a
// prefix and its separator: the one format of lessonText and lessonInfoLine.
template <typename Write>
auto writeLesson(const SnapshotLesson& lesson, const char* prefix, const char* separator, Write write)
{
    // Arguments to a variadic call are not converted to fit the format, so each is cast to the
    // exact type its conversion reads: qulonglong for %llu, int for %d. A new field needs its
    // conversion and its cast at the same position.
    return write(
        "%s%slessonId %llu identity %d prelectResult %d released %d status %d type %d startTime %lld "
        "vodTimeTag %llu identityTimeTag: %llu identifyConfirmed %d",
        prefix, separator, qulonglong(lesson.lessonId), int(lesson.identity), int(lesson.prelectResult),
        lesson.released ? 1 : 0, int(lesson.status), int(lesson.type), qlonglong(lesson.startTime),
        qulonglong(lesson.vodTimeTag), qulonglong(lesson.identityTimeTag), int(lesson.identifyConfirmed));
}

void writeInfoLine(const QLoggingCategory& category, const char* format, va_list arguments)
{
    // Most lines fit; a longer one is formatted again into a buffer of its size.
    char text[256];
    va_list again;
    // The first vsnprintf uses up arguments, so the copy for a second pass has to be taken before
    // it.
    va_copy(again, arguments);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    QByteArray longer;
    const char* line = text;
    if (length < 0) {
        // After a formatting error the buffer's content is not reliable; an empty line goes out
        // instead.
        text[0] = '\0';
    } else if (length >= int(sizeof text)) {
        // The returned length leaves out the terminator: 255 characters fit into text, 256 come
        // here. QByteArray keeps one byte beyond its size for the terminator, hence the length + 1
        // below.
        longer.resize(length);
        std::vsnprintf(longer.data(), std::size_t(length) + 1, format, again);
        line = longer.constData();
    }
    va_end(again);
    const QMessageLogContext context(nullptr, 0, nullptr, category.categoryName());
    qt_message_output(QtInfoMsg, context, QString::fromUtf8(line));
}

} // namespace

void infoLine(const QLoggingCategory& category, const char* format, ...)
{
    if (!category.isInfoEnabled())
        return;
    va_list arguments;
    va_start(arguments, format);
    writeInfoLine(category, format, arguments);
    va_end(arguments);
}

QString lessonText(const SnapshotLesson& lesson)
{
    return writeLesson(lesson, "", "", [](const char* format, auto... values) {
        // Long enough for every field at its widest.
        char text[256];
        const int length = std::snprintf(text, sizeof text, format, values...);
        // snprintf returns the length it wanted, not what it wrote. The limit of 255 keeps the
        // read inside the buffer if a text is cut.
        return length < 0 ? QString() : QString::fromLatin1(text, std::min(length, int(sizeof text) - 1));
    });
}

void lessonInfoLine(const QLoggingCategory& category, const char* prefix, const SnapshotLesson& lesson)
{
    writeLesson(lesson, prefix, " ",
                [&category](const char* format, auto... values) { infoLine(category, format, values...); });
}

} // namespace OrvEngine
