// A whole snapshot sync of the engine against the simulated service, recorded as plain text and
// compared with the recording checked in as tests/support/data/sync-recording.txt: the public
// CourseEngine signals with their arguments, the courseengine.* log lines, every row of the
// store's file, the requests sent, and the file's indexes after a second start. Two syncs are
// recorded: the first, on a new file, writes every row new; the second, after the service's data
// changed, updates stored rows. The header of the expected file says how to write it anew.
#include <CourseEngineImpl.h>
#include <CourseInfo.h>
#include <DataStore.h>

#include "CourseEngineTestAccess.h"
#include "EngineFixture.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/StateStore.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSemaphore>
#include <QThread>
#include <QVector>
#include <QtTest>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

using namespace OrvEngine;
using EngineTest::engine;

namespace {

constexpr quint64 kUid = 10001;
// The service's clock, stopped: 2023-11-15 06:13:20 in the zone below.
constexpr qint64 kNow = 1700000000;
// A POSIX zone, so no zone database is needed.
constexpr const char* kZone = "CST-8";
constexpr int kTimeoutMs = 10000;

const QString kDataFile = QStringLiteral(COURSEENGINE_TEST_DATA_DIR "/sync-recording.json");
const QString kExpectedFile = QStringLiteral(COURSEENGINE_TEST_DATA_DIR "/sync-recording.txt");

const char* const kHeader =
    "# The recording of tests/engine/tst_syncrecording.cpp: the engine against the simulated\n"
    "# service with the data of tests/support/data/sync-recording.json, the service's clock stopped\n"
    "# at 1700000000 (2023-11-15 06:13:20 in the zone CST-8, which the suite sets). The suite fails\n"
    "# when a run records anything else; lines starting with '#' are not compared.\n"
    "#\n"
    "# Two syncs: the first from init() on a new file; the second, by the same engine, once the\n"
    "# service's data has changed (a lesson ended with a recording, one moved, one renamed, one\n"
    "# deleted, one new, a recording changed, a course renamed, the user master of another and\n"
    "# paying for a third), so that stored rows are updated. Each runs until the engine has settled:\n"
    "# the snapshot and its follow-ups, the settle step 200 ms after signalSnapshotCompleted (the\n"
    "# scheduler's reminders, the schools), the classroom counts, and the actions the engine\n"
    "# buffers (the lesson-info batch, the lesson details every new lesson asks for ten seconds\n"
    "# on), which the suite runs once all else is done, in the order buffered. The service holds\n"
    "# its answers and hands them over in the order their requests went out, each once the engine\n"
    "# has done with the one before; a snapshot's fragments come together.\n"
    "#\n"
    "# Each sync has these sections:\n"
    "# - signals: every signal of CourseEngine (enumerated through its QMetaObject; the heading\n"
    "#   counts those connected) in the order emitted, with its arguments;\n"
    "# - log: every courseengine.* line as \"type: text\", grouped by category (in name order) and,\n"
    "#   within one, by the thread that logged it (engine, test, service, then any other by its\n"
    "#   name), each group in the order logged: lines of one thread keep their order, those of\n"
    "#   different threads may interleave differently from run to run;\n"
    "# - tables: every table of the store's file by name with its columns, then its rows ordered by\n"
    "#   all their columns;\n"
    "# - requests sent: how many of each name.\n"
    "# Last, the file's indexes (sqlite_master: name, table, sql) after the engine was released and\n"
    "# initialised again on the same file: since the speed work a new file gets the index on\n"
    "# SnapshotClass.ClassID at its second start instead of at its creation, so only after a\n"
    "# second start does every file have every index.\n"
    "#\n"
    "# Normalised: the data folder's path (a temporary folder) would read <folder>. Left out: the\n"
    "# store's lines about a slow query (\"[getLessonInfo] Total query took N ms ...\",\n"
    "# \"[timeTagIsOutdated] ... took N ms ...\"), which appear only when a query took longer than a\n"
    "# few milliseconds.\n"
    "#\n"
    "# To write it anew after an intended change, run the suite with COURSEENGINE_WRITE_RECORDING\n"
    "# naming the file, then look at what changed (git diff) before committing it:\n"
    "#   COURSEENGINE_WRITE_RECORDING=$PWD/tests/support/data/sync-recording.txt "
    "build/bin/tst_syncrecording\n"
    "# COURSEENGINE_RECORDING_TRACE=PATH writes PATH.first-sync and PATH.second-sync besides: the\n"
    "# signals and log lines of each sync in the one order they came, not compared.\n";

// ---- Texts of values -------------------------------------------------------------------------

QString quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else
            out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString snapshotLessonText(const SnapshotLesson& l)
{
    return QStringLiteral("SnapshotLesson{school %1, course %2, lesson %3, infoTimeTag %4, type %5, "
                          "status %6, prelectResult %7, startTime %8, vodTimeTag %9, identityTimeTag "
                          "%10, identity %11, released %12, identifyConfirmed %13}")
        .arg(l.schoolId)
        .arg(l.courseId)
        .arg(l.lessonId)
        .arg(l.infoTimeTag)
        .arg(l.type)
        .arg(l.status)
        .arg(l.prelectResult)
        .arg(l.startTime)
        .arg(l.vodTimeTag)
        .arg(l.identityTimeTag)
        .arg(l.identity)
        .arg(boolText(l.released))
        .arg(l.identifyConfirmed);
}

QString lessonInfoText(const LessonInfo& l)
{
    return QStringLiteral("LessonInfo{lesson %1, timeTag %2, name %3, teacher %4 %5, type %6, status %7, "
                          "prelectResult %8, index %9, classAttribute %10, startTime %11, length %12, "
                          "studyType %13}")
        .arg(l.lessonId)
        .arg(l.timeTag)
        .arg(quoted(l.className))
        .arg(l.teacherUid)
        .arg(quoted(l.teacherName))
        .arg(l.type)
        .arg(l.status)
        .arg(l.prelectResult)
        .arg(l.redidOrdex)
        .arg(l.classAttribute)
        .arg(l.startTime)
        .arg(l.prelectTimeLength)
        .arg(l.studyType);
}

// One argument of a signal as its type reads: numbers and texts as QVariant writes them, the
// engine's records by their fields, anything else as QDebug writes its QVariant.
QString argumentText(int type, const QByteArray& typeName, const void* value)
{
    if (!value)
        return QStringLiteral("<none>");
    if (typeName == "std::vector<std::tuple<quint64,quint64,quint64>>") {
        const auto& lessons = *static_cast<const std::vector<std::tuple<quint64, quint64, quint64>>*>(value);
        QStringList texts;
        for (const auto& [school, course, lesson] : lessons)
            texts.append(QStringLiteral("(%1 %2 %3)").arg(school).arg(course).arg(lesson));
        return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (typeName == "std::vector<uint64_t>") {
        const auto& ids = *static_cast<const std::vector<uint64_t>*>(value);
        QStringList texts;
        for (uint64_t id : ids)
            texts.append(QString::number(id));
        return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (typeName == "QSharedPointer<OrvEngine::SnapshotLesson>") {
        const auto& lesson = *static_cast<const QSharedPointer<SnapshotLesson>*>(value);
        return lesson ? snapshotLessonText(*lesson) : QStringLiteral("null");
    }
    if (typeName == "QSharedPointer<OrvEngine::LessonStudyReport>") {
        const auto& report = *static_cast<const QSharedPointer<LessonStudyReport>*>(value);
        if (!report)
            return QStringLiteral("null");
        return QStringLiteral("LessonStudyReport{valid %1, url %2, error %3}")
            .arg(boolText(report->valid), quoted(report->url), quoted(report->m_errorString));
    }
    if (typeName == "OrvEngine::LessonInfo")
        return lessonInfoText(*static_cast<const LessonInfo*>(value));
    if (typeName == "OrvEngine::TeacherChangedInfo") {
        const auto& c = *static_cast<const TeacherChangedInfo*>(value);
        return QStringLiteral("TeacherChangedInfo{school %1, course %2, lesson %3, new %4 %5, old %6 %7}")
            .arg(c.schoolId)
            .arg(c.courseId)
            .arg(c.lessonId)
            .arg(c.newTeacherUid)
            .arg(quoted(c.newTeacherName))
            .arg(c.oldTeacherUid)
            .arg(quoted(c.oldTeacherName));
    }
    if (typeName == "OrvEngine::PublicCourseSearchResult") {
        const auto& r = *static_cast<const PublicCourseSearchResult*>(value);
        return QStringLiteral("PublicCourseSearchResult{serialNumber %1, snIdentity %2, userIdentity %3, "
                              "school %4 %5, course %6 %7, %8}")
            .arg(quoted(r.serialNumber))
            .arg(r.snIdentity)
            .arg(r.userIdentity)
            .arg(r.school.schoolId)
            .arg(quoted(r.school.name))
            .arg(r.course.courseId)
            .arg(quoted(r.course.courseName))
            .arg(lessonInfoText(r.lesson));
    }
    if (typeName.endsWith('*'))
        return *static_cast<void* const*>(value) ? QStringLiteral("<pointer>") : QStringLiteral("nullptr");
    if (type == QMetaType::UnknownType)
        return QStringLiteral("<%1>").arg(QString::fromLatin1(typeName));
    const QVariant variant(type, value);
    if (type == QMetaType::Bool)
        return boolText(variant.toBool());
    if (type == QMetaType::QDate)
        return variant.toDate().toString(Qt::ISODate);
    if (type == QMetaType::QString)
        return quoted(variant.toString());
    if (variant.canConvert<QString>())
        return variant.toString();
    QString text;
    QDebug(&text).nospace() << variant;
    return text;
}

// ---- The recording ---------------------------------------------------------------------------

// Counts signals and log lines together, for the trace of the run in the order things happened.
std::atomic<int> g_sequence{0};

struct TraceLine
{
    int sequence;
    QString text;
};

// Every signal of CourseEngine, connected directly, so each is written out on the thread that
// emits it, in the order emitted.
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(const QObject* engine)
        : m_engine(engine)
        , m_engineThread(engine->thread())
    {
        const QMetaObject& meta = CourseEngine::staticMetaObject;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            // A signal with default arguments is listed again for each; only the whole one is
            // emitted.
            if (method.methodType() != QMetaMethod::Signal || (method.attributes() & QMetaMethod::Cloned))
                continue;
            const int slot = QObject::staticMetaObject.methodCount() + m_signals.size();
            if (QMetaObject::connect(engine, i, this, slot, Qt::DirectConnection))
                m_signals.append(method);
            else
                m_failed.append(QString::fromLatin1(method.methodSignature()));
        }
    }

    int count() const { return m_signals.size(); }
    QStringList failed() const { return m_failed; }
    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        QStringList texts;
        for (const TraceLine& line : m_lines)
            texts.append(line.text);
        return texts;
    }
    QVector<TraceLine> trace() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    void stop() { QObject::disconnect(m_engine, nullptr, this, nullptr); }

    int qt_metacall(QMetaObject::Call call, int id, void** args) override
    {
        id = QObject::qt_metacall(call, id, args);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod)
            return id;
        if (id < m_signals.size())
            record(m_signals.at(id), args);
        return id - m_signals.size();
    }

private:
    void record(const QMetaMethod& method, void** args)
    {
        QStringList values;
        const QList<QByteArray> typeNames = method.parameterTypes();
        for (int i = 0; i < method.parameterCount(); ++i)
            values.append(argumentText(method.parameterType(i), typeNames.at(i), args[i + 1]));
        QString line = QString::fromLatin1(method.name()) + QLatin1Char('(') +
                       values.join(QStringLiteral(", ")) + QLatin1Char(')');
        // They all come from the engine's thread; one that does not says so.
        if (QThread::currentThread() != m_engineThread)
            line += QStringLiteral("  [not on the engine's thread]");
        QMutexLocker locker(&m_mutex);
        m_lines.append({g_sequence++, line});
    }

    const QObject* m_engine;
    QThread* m_engineThread;
    QVector<QMetaMethod> m_signals;
    QStringList m_failed;
    mutable QMutex m_mutex;
    QVector<TraceLine> m_lines;
};

// The courseengine.* lines logged while it records, with their category, type and thread.
class LogTap
{
public:
    struct Line
    {
        int sequence;
        QString thread;
        QString category;
        QtMsgType type;
        QString text;
    };

    LogTap(QThread* engineThread, QThread* serviceThread)
    {
        s_engineThread = engineThread;
        s_serviceThread = serviceThread;
        s_testThread = QThread::currentThread();
        {
            QMutexLocker locker(&s_mutex);
            s_lines.clear();
        }
        s_previous = qInstallMessageHandler(&LogTap::handle);
    }
    ~LogTap() { stop(); }
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;

    void stop()
    {
        if (!s_previous)
            return;
        qInstallMessageHandler(s_previous);
        s_previous = nullptr;
    }
    QVector<Line> lines() const
    {
        QMutexLocker locker(&s_mutex);
        return s_lines;
    }

private:
    static QString threadName()
    {
        QThread* current = QThread::currentThread();
        if (current == s_engineThread.load())
            return QStringLiteral("engine");
        if (current == s_testThread.load())
            return QStringLiteral("test");
        if (current == s_serviceThread.load())
            return QStringLiteral("service");
        // A thread of a pool by its name, as Qt names it; a thread without one as "other".
        const QString name = current ? current->objectName() : QString();
        return name.isEmpty() ? QStringLiteral("other") : name;
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        const QString category = QString::fromLatin1(context.category ? context.category : "default");
        if (!category.startsWith(QLatin1String("courseengine."))) {
            if (QtMessageHandler previous = s_previous)
                previous(type, context, message);
            return;
        }
        const QString thread = threadName();
        QMutexLocker locker(&s_mutex);
        s_lines.append({g_sequence++, thread, category, type, message});
    }

    static inline std::atomic<QThread*> s_engineThread{nullptr};
    static inline std::atomic<QThread*> s_serviceThread{nullptr};
    static inline std::atomic<QThread*> s_testThread{nullptr};
    static inline std::atomic<QtMessageHandler> s_previous{nullptr};
    static inline QMutex s_mutex;
    static inline QVector<Line> s_lines;
};

// Every level of every courseengine.* category on, whatever QT_LOGGING_RULES says: the
// per-lesson lines are part of the recording.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

void allEngineLinesOn(QLoggingCategory* category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    if (QByteArray(category->categoryName()).startsWith("courseengine.")) {
        for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
            category->setEnabled(type, true);
    }
}

QString typeText(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("debug");
    case QtInfoMsg:
        return QStringLiteral("info");
    case QtWarningMsg:
        return QStringLiteral("warning");
    case QtCriticalMsg:
        return QStringLiteral("critical");
    case QtFatalMsg:
        return QStringLiteral("fatal");
    }
    return QStringLiteral("?");
}

// What varies from run to run, and only that part: the temporary data folder.
class Normaliser
{
public:
    explicit Normaliser(const QString& folder)
        : m_folder(QDir::cleanPath(folder))
    {}

    QString operator()(QString text) const
    {
        if (!m_folder.isEmpty())
            text.replace(m_folder, QStringLiteral("<folder>"));
        return text;
    }

private:
    QString m_folder;
};

// The store's lines about a slow query: logged only when a query took longer than a few
// milliseconds, so whether there is one at all depends on the machine.
bool isSlowQueryLine(const LogTap::Line& line)
{
    static const QRegularExpression slow(
        QStringLiteral("^\\[(getLessonInfo|timeTagIsOutdated)\\] .* took \\d+ ?ms"));
    return line.category == QLatin1String("courseengine.store") && slow.match(line.text).hasMatch();
}

// Signals and log lines in the order they came, threads and all: not compared (lines of different
// threads interleave in any order), for a look at a run.
QString traceText(const QVector<TraceLine>& signalLines, const QVector<LogTap::Line>& logLines,
                  const Normaliser& normalise)
{
    std::map<int, QString> byOrder;
    for (const TraceLine& line : signalLines)
        byOrder.emplace(line.sequence, QStringLiteral("[signal] ") + line.text);
    for (const LogTap::Line& line : logLines) {
        byOrder.emplace(line.sequence,
                        QStringLiteral("[%1] %2 %3: %4")
                            .arg(line.thread, line.category, typeText(line.type), normalise(line.text)));
    }
    QString text;
    for (const auto& [sequence, line] : byOrder)
        text += line + QLatin1Char('\n');
    return text;
}

// The log lines by category (in name order) and, within one, by thread (engine, test, service,
// then any other by name): lines of different threads may interleave in any order, those of one
// thread may not.
QStringList logSection(const QVector<LogTap::Line>& lines, const Normaliser& normalise)
{
    const auto threadKey = [](const QString& thread) {
        const int known =
            QStringList{QStringLiteral("engine"), QStringLiteral("test"), QStringLiteral("service")}.indexOf(
                thread);
        return qMakePair(known < 0 ? 3 : known, thread);
    };
    std::map<QString, std::map<QPair<int, QString>, QStringList>> groups;
    for (const LogTap::Line& line : lines) {
        if (isSlowQueryLine(line))
            continue;
        groups[line.category][threadKey(line.thread)].append(typeText(line.type) + QLatin1String(": ") +
                                                             normalise(line.text));
    }
    QStringList out;
    for (const auto& [category, byThread] : groups) {
        for (const auto& [thread, texts] : byThread) {
            out.append(QStringLiteral("-- %1 [%2]").arg(category, thread.second));
            out.append(texts);
        }
    }
    return out;
}

QString sqlValueText(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    switch (int(value.type())) {
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
        return QStringLiteral("x'%1'").arg(QString::fromLatin1(value.toByteArray().toHex()));
    default:
        return quoted(value.toString());
    }
}

QStringList queryRows(const QString& sql, QString* error)
{
    OrvSQLite::OrvSqlQuery query(DataStore::getDatabase());
    QStringList rows;
    if (!query.exec(sql)) {
        *error = sql + QLatin1String(": ") + query.lastError();
        return rows;
    }
    for (; query.hasRow(); query.getNextRow()) {
        QStringList values;
        for (int i = 0; i < query.columnCount(); ++i)
            values.append(sqlValueText(query.value(i)));
        rows.append(values.join(QStringLiteral(" | ")));
    }
    return rows;
}

// One column of every row, as text.
QStringList queryTexts(const QString& sql, QString* error, int column = 0)
{
    OrvSQLite::OrvSqlQuery query(DataStore::getDatabase());
    QStringList texts;
    if (!query.exec(sql)) {
        *error = sql + QLatin1String(": ") + query.lastError();
        return texts;
    }
    for (; query.hasRow(); query.getNextRow())
        texts.append(query.value(column).toString());
    return texts;
}

// Every table of the file, by name, its columns, then its rows ordered by every column.
QStringList tablesSection(QString* error)
{
    QStringList out;
    const QStringList tables =
        queryTexts(QStringLiteral("select name from sqlite_master where type='table' order by name"), error);
    for (const QString& table : tables) {
        const QStringList names =
            queryTexts(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table), error, 1);
        QStringList order;
        for (int i = 0; i < names.size(); ++i)
            order.append(QString::number(i + 1));
        out.append(QStringLiteral("-- %1 (%2)").arg(table, names.join(QStringLiteral(" | "))));
        out.append(queryRows(
            QStringLiteral("select * from \"%1\" order by %2").arg(table, order.join(QLatin1Char(','))),
            error));
    }
    return out;
}

QStringList indexesSection(QString* error)
{
    return queryRows(QStringLiteral("select name, tbl_name, sql from sqlite_master where type='index' "
                                    "order by name"),
                     error);
}

QStringList requestsSection(const SimulatedService& service)
{
    std::map<QString, int> counts;
    for (const SimulatedService::SentRequest& sent : service.sentRequests())
        ++counts[sent.name];
    QStringList out;
    for (const auto& [name, count] : counts)
        out.append(QStringLiteral("%1 %2").arg(name).arg(count));
    return out;
}

// The lines that are compared, each with its number in the file: not those of the header, nor
// empty ones at the start or the end.
struct NumberedLine
{
    int number;
    QString text;
};

QVector<NumberedLine> comparedLines(const QString& text)
{
    QVector<NumberedLine> lines;
    const QStringList all = text.split(QLatin1Char('\n'));
    for (int i = 0; i < all.size(); ++i) {
        if (!all.at(i).startsWith(QLatin1Char('#')) && !(lines.isEmpty() && all.at(i).isEmpty()))
            lines.append({i + 1, all.at(i)});
    }
    while (!lines.isEmpty() && lines.constLast().text.isEmpty())
        lines.removeLast();
    return lines;
}

// The first differing lines of both sides and a few after them, each with its line number in its
// file, and the section they are in; empty when both are the same.
QString firstDifference(const QVector<NumberedLine>& expected, const QVector<NumberedLine>& actual)
{
    int first = 0;
    while (first < expected.size() && first < actual.size() &&
           expected.at(first).text == actual.at(first).text)
        ++first;
    if (first == expected.size() && first == actual.size())
        return QString();
    QString section = QStringLiteral("(none)");
    for (int i = first - 1; i >= 0; --i) {
        if (expected.at(i).text.startsWith(QLatin1String("== "))) {
            section = expected.at(i).text;
            break;
        }
    }
    constexpr int kShown = 6;
    QString out = QStringLiteral("The recording differs from the expected one in the section \"%1\" "
                                 "(%2 lines compared expected, %3 recorded):\n")
                      .arg(section)
                      .arg(expected.size())
                      .arg(actual.size());
    const auto side = [&](const char* name, const QVector<NumberedLine>& lines) {
        out += QStringLiteral("  %1:\n").arg(QLatin1String(name));
        for (int i = first; i < first + kShown; ++i) {
            if (i >= lines.size()) {
                out += QStringLiteral("    <end>\n");
                break;
            }
            out += QStringLiteral("    %1: %2\n").arg(lines.at(i).number, 4).arg(lines.at(i).text);
        }
    };
    side("expected (line: text)", expected);
    side("recorded (line: text)", actual);
    return out;
}

bool writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

// The service's data for the second sync: what changed on the service since the first.
QString timeTagText(qint64 secs, int tick)
{
    return QString::number((quint64(secs) << 24) + quint64(tick));
}

void changeEntry(QJsonObject* data, const char* list, qint64 id, const QJsonObject& fields)
{
    QJsonArray entries = data->value(QLatin1String(list)).toArray();
    for (int i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries.at(i).toObject();
        if (entry.value(QStringLiteral("id")).toVariant().toLongLong() != id)
            continue;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            entry.insert(it.key(), it.value());
        entries.replace(i, entry);
    }
    data->insert(QLatin1String(list), entries);
}

QJsonObject changedData(QJsonObject data)
{
    // Newer than every tag of the first data, older than the new snapshot time.
    const qint64 later = kNow - 50000;
    data.insert(QStringLiteral("snapshotTime"), timeTagText(kNow, 1000));
    // The lesson under way has ended, with a recording.
    changeEntry(&data, "lessons", 900102,
                {{"timeTag", timeTagText(later, 1)},
                 {"prelectResult", 3},
                 {"recording", QJsonObject{{"timeTag", timeTagText(later, 2)},
                                           {"activity", 6},
                                           {"download", "https://vod.example/900102"}}}});
    // A lesson within the hour moves ten minutes on.
    changeEntry(&data, "lessons", 900103, {{"timeTag", timeTagText(later, 3)}, {"startTime", kNow + 3000}});
    // The lecture is renamed.
    changeEntry(&data, "lessons", 900201,
                {{"timeTag", timeTagText(later, 4)}, {"name", "Open lecture, online"}});
    // A lesson is deleted.
    changeEntry(&data, "lessons", 900406, {{"timeTag", timeTagText(later, 5)}, {"status", 255}});
    // An ended lesson's recording changed.
    changeEntry(&data, "lessons", 900405,
                {{"recording", QJsonObject{{"timeTag", timeTagText(later, 6)},
                                           {"activity", 2},
                                           {"download", "https://vod.example/900405-cut"}}}});
    // A course is renamed; the user becomes master of another; a third one the user now pays for.
    changeEntry(&data, "courses", 7004, {{"timeTag", timeTagText(later, 7)}, {"name", "Chemistry II"}});
    changeEntry(&data, "courses", 7005,
                {{"standing", QJsonObject{{"identityTimeTag", timeTagText(later, 8)}, {"isMaster", true}}}});
    changeEntry(
        &data, "courses", 7002,
        {{"standing", QJsonObject{{"identityTimeTag", timeTagText(later, 9)}, {"autoPayIdentity", 1}}}});
    // A new lesson in seven hours.
    QJsonArray lessons = data.value(QStringLiteral("lessons")).toArray();
    lessons.append(
        QJsonObject{{"schoolId", 502},
                    {"courseId", 7004},
                    {"id", 900407},
                    {"timeTag", timeTagText(later, 10)},
                    {"name", "Chemistry 6"},
                    {"teacherUid", 20003},
                    {"teacherName", "Teacher"},
                    {"prelectResult", 1},
                    {"index", 6},
                    {"startTime", kNow + 25200},
                    {"length", 2700},
                    {"role", QJsonObject{{"identity", 1}, {"identityTimeTag", timeTagText(later, 11)}}}});
    data.insert(QStringLiteral("lessons"), lessons);
    return data;
}

// Holds the engine's thread while it lives: what is queued to it meanwhile is handled in the order
// queued, none of it before the last is in.
class EngineHold
{
public:
    explicit EngineHold(QObject* engine)
    {
        // Shared: the engine's thread may still be leaving acquire() when this is gone.
        QMetaObject::invokeMethod(
            engine,
            [gates = m_gates] {
                gates->entered.release();
                gates->release.acquire();
            },
            Qt::QueuedConnection);
        m_gates->entered.acquire();
    }
    ~EngineHold() { m_gates->release.release(); }
    EngineHold(const EngineHold&) = delete;
    EngineHold& operator=(const EngineHold&) = delete;

private:
    struct Gates
    {
        QSemaphore entered;
        QSemaphore release;
    };
    std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();
};

} // namespace

class tst_SyncRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void syncIsRecordedAsExpected();

private:
    // The service holds every answer back; this hands them to the engine one at a time, each once
    // the engine has done with the one before (its own queued steps included), until the
    // snapshot has completed and nothing it set off is left: the settle step, the classroom counts
    // the scheduler asked for, the buffered lesson-info actions and every answer to what they
    // sent. Answers come in the order their requests went out.
    bool deliverUntilSettled(const std::function<bool()>& completed);
    // One sync from start() and request() until the engine has settled, its sections appended.
    void recordSync(const QString& title, const std::function<void()>& start, QStringList* recording);

    EngineTest::ServiceFixture m_fixture;
};

void tst_SyncRecording::initTestCase()
{
    StoreTest::useTimeZone(kZone);
    g_previousFilter = QLoggingCategory::installFilter(&allEngineLinesOn);
    // The actions the engine buffers (the lesson-info batch, 50 ms; the lesson details each new
    // lesson of a snapshot asks for, 10 s) run when the test says so: once everything else is
    // done, in the order first buffered, as their delays would have them.
    StateStore::instance()->setManualMode(true);
}

void tst_SyncRecording::cleanupTestCase()
{
    StateStore::instance()->clearBufferedActions();
    StateStore::instance()->setManualMode(false);
    QLoggingCategory::installFilter(g_previousFilter);
}

void tst_SyncRecording::cleanup()
{
    m_fixture.tearDown();
}

bool tst_SyncRecording::deliverUntilSettled(const std::function<bool()>& completed)
{
    CourseEngineImpl* e = engine();
    SimulatedService& service = *m_fixture.service;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3 * kTimeoutMs) {
        // Taken before the drains below: what the settle step and the classroom batch send has
        // been sent, and its answers are held, by the time the held answers are counted.
        const bool batchSent = CourseEngineTestAccess::classroomBatch(e, true).size() ==
                               CourseEngineTestAccess::classroomBatch(e, false).size();
        const bool quiet = completed() && !CourseEngineTestAccess::isSettling(e) && batchSent;
        EngineTest::drainEngineThread();
        CourseEngineTestAccess::drainDelayPool(e);
        if (!service.waitUntilDelivered())
            return false;
        if (service.heldCount() > 0) {
            service.releaseHeldPart(0);
            if (!service.waitUntilDelivered())
                return false;
            continue;
        }
        // The settle step comes 200 ms after the completion; the classroom batch goes out a tick
        // (a second) at a time.
        if (!quiet) {
            QTest::qWait(10);
            continue;
        }
        if (StateStore::instance()->pendingActionCount() == 0)
            return true;
        // Queued together, run one after the other before anything they send is answered.
        EngineHold hold(e);
        StateStore::instance()->fireBufferedActions();
    }
    return false;
}

void tst_SyncRecording::recordSync(const QString& title, const std::function<void()>& start,
                                   QStringList* recording)
{
    CourseEngine* e = CourseEngine::instance();
    SimulatedService& service = *m_fixture.service;
    const Normaliser normalise(m_fixture.dir->path());
    service.clearSentRequests();
    service.setHoldAnswers(true);
    SignalRecorder signalRecorder(e);
    QVERIFY2(signalRecorder.failed().isEmpty(), qPrintable(signalRecorder.failed().join(", ")));
    QVERIFY(signalRecorder.count() > 0);
    LogTap log(e->thread(), service.serviceThread());
    const int snapshotRequests = service.sentCount(QStringLiteral("GetDataSnapshotNew"));

    start();
    e->request();
    // The snapshot's fragments (and what else answers the requests sent with it) reach the engine
    // together, as they leave the service at once: all are queued before it handles the first.
    QVERIFY(QTest::qWaitFor(
        [&] { return service.sentCount(QStringLiteral("GetDataSnapshotNew")) == snapshotRequests + 1; },
        kTimeoutMs));
    EngineTest::drainEngineThread();
    QVERIFY(service.waitUntilDelivered());
    QVERIFY(service.heldCount() > 0);
    {
        EngineHold hold(e);
        service.releaseHeld();
        QVERIFY(service.waitUntilDelivered());
    }
    bool completed = false;
    QObject context;
    connect(e, &CourseEngine::signalSnapshotCompleted, &context, [&completed] { completed = true; });
    QVERIFY(deliverUntilSettled([&completed] { return completed; }));
    service.setHoldAnswers(false);
    signalRecorder.stop();
    log.stop();

    QString error;
    *recording << QStringLiteral("== %1: signals (%2 connected)").arg(title).arg(signalRecorder.count());
    *recording << signalRecorder.lines();
    *recording << QStringLiteral("== %1: log").arg(title);
    *recording << logSection(log.lines(), normalise);
    *recording << QStringLiteral("== %1: tables").arg(title);
    *recording << tablesSection(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    *recording << QStringLiteral("== %1: requests sent").arg(title);
    *recording << requestsSection(service);

    const QByteArray tracePath = qgetenv("COURSEENGINE_RECORDING_TRACE");
    if (!tracePath.isEmpty()) {
        const QString path = QString::fromLocal8Bit(tracePath) + QLatin1Char('.') +
                             QString(title).replace(QLatin1Char(' '), QLatin1Char('-'));
        writeText(path, traceText(signalRecorder.trace(), log.lines(), normalise));
    }
}

void tst_SyncRecording::syncIsRecordedAsExpected()
{
    QVERIFY(m_fixture.setUp(kUid));
    // Stopped, and set before the engine is there: a jump would reload the scheduler.
    m_fixture.core->setClockRate(0);
    m_fixture.core->setServerTime(kNow);
    QFile dataFile(kDataFile);
    QVERIFY2(dataFile.open(QIODevice::ReadOnly), qPrintable(kDataFile));
    const QJsonObject data = QJsonDocument::fromJson(dataFile.readAll()).object();
    QVERIFY2(m_fixture.service->loadJson(data), qPrintable(m_fixture.service->lastError()));

    QStringList recording;
    // A new file: every row is written new.
    recordSync(
        QStringLiteral("first sync"), [] { CourseEngine::instance()->init(kUid); }, &recording);
    if (QTest::currentTestFailed())
        return;
    // The same engine syncs again once the service's data has changed: stored rows are updated.
    QVERIFY2(m_fixture.service->loadJson(changedData(data)), qPrintable(m_fixture.service->lastError()));
    recordSync(
        QStringLiteral("second sync"), [] {}, &recording);
    if (QTest::currentTestFailed())
        return;

    // A second start on the same file: its version step makes the indexes a new file's first
    // start leaves for later.
    CourseEngine::release();
    m_fixture.initEngine(kUid);
    QVERIFY(m_fixture.settle());
    QString error;
    recording << QStringLiteral("== indexes after a second start");
    recording << indexesSection(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QString text = QString::fromLatin1(kHeader) + QLatin1Char('\n') +
                         recording.join(QLatin1Char('\n')) + QLatin1Char('\n');
    const QByteArray writeTo = qgetenv("COURSEENGINE_WRITE_RECORDING");
    if (!writeTo.isEmpty()) {
        QVERIFY2(writeText(QString::fromLocal8Bit(writeTo), text), writeTo.constData());
        qInfo("recording written to %s", writeTo.constData());
        return;
    }

    QFile expectedFile(kExpectedFile);
    QVERIFY2(expectedFile.open(QIODevice::ReadOnly), qPrintable(kExpectedFile));
    const QString difference =
        firstDifference(comparedLines(QString::fromUtf8(expectedFile.readAll())), comparedLines(text));
    if (!difference.isEmpty()) {
        // The whole of it, for a closer look.
        const QString actualPath =
            QDir(QCoreApplication::applicationDirPath()).filePath("sync-recording.actual.txt");
        writeText(actualPath, text);
        QFAIL(qPrintable(difference +
                         QStringLiteral("Expected: %1\nRecorded: %2").arg(kExpectedFile, actualPath)));
    }
}

QTEST_MAIN(tst_SyncRecording)
#include "tst_syncrecording.moc"
