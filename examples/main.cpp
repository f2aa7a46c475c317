// A console client that plays the desktop client: it obtains the engine, initialises it for a
// user, starts synchronisation against the simulated service, prints every signal the engine
// sends, lets the service add and cancel a lesson once the engine has settled, lists the user's
// courses, and releases the engine at the end.

#include "SignalPrinter.h"

#include <CourseEngine.h>
#include <SchoolInfoAbnormalManager.h>

#include <OrvBase/OrvBaseUtils.h>
#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <SimulatedService.h>

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace OrvEngine;

namespace {

// Anything Qt or the engine reports as critical, and any signal Qt could not queue, fails the run.
std::atomic<int> s_failures{0};
QtMessageHandler s_defaultHandler = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg ||
        message.contains(QLatin1String("Cannot queue arguments")))
        ++s_failures;
    s_defaultHandler(type, context, message);
}

// The trigger of a school's warning strip when the user turns to the school's tab.

// The status the service gives a deleted lesson.
constexpr quint8 kLessonDeleted = 255;

struct Options
{
    QString dataFile;
    QString dataDir;
    quint64 uid = 0;
    int seconds = 0;
};

bool parseOptions(const QCoreApplication& app, Options* options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the course engine against the simulated service."));
    parser.addHelpOption();
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("The simulated service's data file."),
                                  QStringLiteral("FILE"), QStringLiteral(COURSEENGINE_EXAMPLE_DATA));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("The user's data folder."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption uid(QStringLiteral("uid"),
                                 QStringLiteral("The signed-in user (default: the data's)."),
                                 QStringLiteral("N"));
    const QCommandLineOption seconds(
        QStringLiteral("seconds"),
        QStringLiteral("Run N seconds instead of stopping once the engine settled."), QStringLiteral("N"));
    parser.addOptions({data, dataDir, uid, seconds});
    parser.process(app);

    options->dataFile = parser.value(data);
    options->dataDir = parser.isSet(dataDir) ? parser.value(dataDir)
                                             : QDir::temp().filePath(QStringLiteral("courseengine-example"));
    bool ok = true;
    if (parser.isSet(uid)) {
        options->uid = parser.value(uid).toULongLong(&ok);
        if (!ok || options->uid == 0) {
            std::fprintf(stderr, "--uid needs a positive number\n");
            return false;
        }
    }
    if (parser.isSet(seconds)) {
        options->seconds = parser.value(seconds).toInt(&ok);
        if (!ok || options->seconds <= 0) {
            std::fprintf(stderr, "--seconds needs a positive number\n");
            return false;
        }
    }
    return true;
}

// The lesson the service adds once the engine has settled: the first lesson of the data that
// the snapshot leaves out although it announces its course. Null when there is none.
const SimulatedData::Lesson* lessonToAdd(const SimulatedData& data)
{
    for (const SimulatedData::Lesson& lesson : data.lessons) {
        const SimulatedData::Course* course = data.course(lesson.courseId);
        if (!lesson.inSnapshot && course && course->inSnapshot)
            return &lesson;
    }
    return nullptr;
}

void printCourses(const char* title, const QVector<QSharedPointer<SnapshotCourse>>& courses)
{
    std::printf("  %s: %d\n", title, int(courses.size()));
    for (const QSharedPointer<SnapshotCourse>& course : courses) {
        std::printf("    school %llu, course %llu: \"%s\"\n",
                    static_cast<unsigned long long>(course->schoolId),
                    static_cast<unsigned long long>(course->courseId), qPrintable(course->courseName));
    }
}

// The data folder and the settings file live where the user's data is asked to be.
bool setUpDataFolder(const Options& options)
{
    if (!QDir().mkpath(options.dataDir)) {
        std::fprintf(stderr, "cannot create the data folder %s\n", qPrintable(options.dataDir));
        return false;
    }
    OrvBaseUtils::setServer2path(options.dataDir);
    OrvSettings::setStorageFile(QDir(options.dataDir).filePath(QStringLiteral("settings.ini")));
    return true;
}

// Who is in a lesson's classroom, as the client shows it beside the lesson.
void connectClassroomCounts(CourseEngine* engine, QObject* context)
{
    QObject::connect(engine, &CourseEngine::signalInClassroomCountChanged, context,
                     [engine](qulonglong, qulonglong, qulonglong lessonId, uint, uint) {
                         const QPair<uint, uint> count = engine->getInClassroomCount(lessonId);
                         std::printf("classroom of lesson %llu: %u of %u members in\n",
                                     static_cast<unsigned long long>(lessonId), count.first, count.second);
                         std::fflush(stdout);
                     });
}

// Today's lessons as the client would list them, once the snapshot is in.
void connectTodaysLessons(CourseEngine* engine, const CoreEngine& core, QObject* context)
{
    QObject::connect(engine, &CourseEngine::signalSnapshotCompleted, context, [engine, &core] {
        const QDate today = core.serverDateTime().date();
        const auto lessons = engine->getDateLessons(today);
        std::printf("lessons of %s:\n", qPrintable(today.toString(Qt::ISODate)));
        for (auto it = lessons.cbegin(); it != lessons.cend(); ++it) {
            for (const QSharedPointer<SnapshotLesson>& lesson : it.value()) {
                std::printf(
                    "  role %d: lesson %llu of course %llu at %s, state %u\n", int(it.key()),
                    static_cast<unsigned long long>(lesson->lessonId),
                    static_cast<unsigned long long>(lesson->courseId),
                    qPrintable(QDateTime::fromSecsSinceEpoch(lesson->startTime).toString(Qt::ISODate)),
                    unsigned(engine->getLessonState(lesson)));
                // The attendance, asked for by name as the client does.
                QMetaObject::invokeMethod(engine, "requestClassTimeStatistics", Qt::DirectConnection,
                                          Q_ARG(qulonglong, lesson->schoolId),
                                          Q_ARG(qulonglong, lesson->courseId),
                                          Q_ARG(qulonglong, lesson->lessonId));
            }
        }
        std::fflush(stdout);
    });
}

// The details of one course, as the client prints them once its request has ended.
void printCourseDetailsWhenFinished(QFutureWatcher<QSharedPointer<CourseInfo>>* courseDetails,
                                    QObject* context)
{
    QObject::connect(courseDetails, &QFutureWatcherBase::finished, context, [courseDetails] {
        const QFuture<QSharedPointer<CourseInfo>> answer = courseDetails->future();
        if (answer.isCanceled() || answer.resultCount() == 0) {
            std::printf("course details: not available\n");
        } else {
            const CourseInfo& course = *answer.result();
            std::printf(
                "course %llu of school %llu: \"%s\", status %u, type %u, master %llu, time tag %llu, "
                "expires %s, picture \"%s\"\n",
                static_cast<unsigned long long>(course.courseId),
                static_cast<unsigned long long>(course.schoolId), qPrintable(course.courseName),
                unsigned(course.status), unsigned(course.type),
                static_cast<unsigned long long>(course.masterUid),
                static_cast<unsigned long long>(course.timeTag),
                course.expiryTime
                    ? qPrintable(QDateTime::fromSecsSinceEpoch(course.expiryTime).toString(Qt::ISODate))
                    : "never",
                qPrintable(course.photoUrl));
        }
        std::fflush(stdout);
    });
}

// What the snapshot left missing (names, details) is fetched before it completes: the courses
// and lessons as the store holds them at the completion.
void connectCompletionReport(CourseEngine* engine, const std::shared_ptr<const SimulatedData>& data,
                             QObject* context)
{
    QObject::connect(engine, &CourseEngine::signalSnapshotCompleted, context, [engine, data] {
        std::printf("courses and lessons at the completion:\n");
        QVector<quint64> courseIds;
        for (const SimulatedData::Course& course : data->courses)
            courseIds.append(course.info.CourseID);
        QSet<quint64> detailed;
        for (const QSharedPointer<CourseInfo>& course : engine->getCourseInfos(courseIds))
            detailed.insert(course->courseId);
        for (quint64 courseId : qAsConst(courseIds)) {
            std::printf("  course %llu: name \"%s\", details %s\n", static_cast<unsigned long long>(courseId),
                        qPrintable(engine->getCourseName(courseId)),
                        detailed.contains(courseId) ? "stored" : "not stored");
        }
        for (const SimulatedData::Lesson& lesson : data->lessons) {
            const QSharedPointer<SnapshotLesson> snapshot = engine->getSnapshotLesson(lesson.info.getCID());
            if (!snapshot)
                continue;
            // Stored details answer at once; missing ones are asked for now.
            const QFuture<QSharedPointer<LessonInfo>> details = engine->requestLessonInfo(snapshot);
            const bool stored = details.isFinished() && !details.isCanceled();
            std::printf("  lesson %llu of course %llu: %s\n",
                        static_cast<unsigned long long>(snapshot->lessonId),
                        static_cast<unsigned long long>(snapshot->courseId),
                        stored ? qPrintable(QStringLiteral("\"%1\"").arg(details.result()->className))
                               : "details asked for");
        }
        std::fflush(stdout);
    });
}

// The details of the data's first course, asked for as the client does when the user opens it.
void requestFirstCourseDetails(CourseEngine* engine, const SimulatedData& data,
                               QFutureWatcher<QSharedPointer<CourseInfo>>* courseDetails, QObject* context)
{
    if (data.courses.empty())
        return;
    const MessageProcessor::CourseInfo_s& first = data.courses.front().info;
    QObject::connect(engine, &CourseEngine::signalSnapshotCompleted, context, [engine, courseDetails, first] {
        courseDetails->setFuture(engine->requestCourseInfo(first.SID, first.CourseID));
    });
}

// The warning strip of the first school, as the client decides it when its tab is shown.
void connectSchoolWarnings(CourseEngine* engine, const SimulatedData& data, QObject* context)
{
    if (data.schools.empty())
        return;
    const quint64 schoolId = data.schools.front().SID;
    SchoolInfoAbnormalManager& warnings = SchoolInfoAbnormalManager::instance();
    QObject::connect(&warnings, &SchoolInfoAbnormalManager::hideSchoolInfoAbnormalPopup, context,
                     [](qulonglong school) {
                         std::printf("school %llu: no warning\n", static_cast<unsigned long long>(school));
                         std::fflush(stdout);
                     });
    QObject::connect(&warnings, &SchoolInfoAbnormalManager::showSchoolInfoAbnormalPopup, context,
                     [](qulonglong school, int, int, const QString& teacherTip) {
                         std::printf("school %llu: warning \"%s\"\n", static_cast<unsigned long long>(school),
                                     qPrintable(teacherTip));
                         std::fflush(stdout);
                     });
    QObject::connect(engine, &CourseEngine::signalSnapshotCompleted, context, [&warnings, schoolId] {
        warnings.updateSchoolAbnormalInfo(schoolId, SchoolInfoAbnormalManager::SwitchTabTrigger, false);
    });
}

// What the client does once the snapshot is in and the engine has settled, one step at a time:
// each step's signals are printed under its heading before the next step starts.
std::vector<std::function<void()>> stepsAfterSettling(CourseEngine* engine, SimulatedService& service,
                                                      const SimulatedData* data)
{
    std::vector<std::function<void()>> steps;
    const SimulatedData::Lesson* added = data ? lessonToAdd(*data) : nullptr;
    if (added) {
        const quint64 lessonId = added->info.getCID();
        steps.emplace_back([engine, &service, added, lessonId] {
            std::printf("the service adds lesson %llu \"%s\" to course %llu:\n",
                        static_cast<unsigned long long>(lessonId), added->info.getClassName().c_str(),
                        static_cast<unsigned long long>(added->courseId));
            // The store keeps lessons between runs: one an earlier run added is no news.
            if (engine->getSnapshotLesson(lessonId))
                std::printf(
                    "  (the data folder holds it from an earlier run: the engine reports changed details)\n");
            std::fflush(stdout);
            service.pushLessonAdded(lessonId);
        });
        steps.emplace_back([&service, added, lessonId] {
            std::printf("the service cancels lesson %llu (status %u):\n",
                        static_cast<unsigned long long>(lessonId), unsigned(kLessonDeleted));
            std::fflush(stdout);
            // Newer than the details the lesson was added with, or the store keeps the old status.
            service.pushLessonStatus(lessonId, added->info.getTimeTag() + 1, kLessonDeleted);
        });
    } else {
        steps.emplace_back([] {
            std::printf("no lesson for the service to add: the snapshot announces every lesson of its "
                        "courses\n");
        });
    }
    steps.emplace_back([engine] {
        std::printf("the user's courses:\n");
        printCourses("recent", engine->getRecentCourses());
        printCourses("public", engine->getPublicCourses());
        printCourses("all", engine->getAllCourses());
        std::fflush(stdout);
    });
    return steps;
}

// Runs the event loop, taking the steps as the engine settles. The engine has settled once it has
// been quiet for a while since its last signal and since the last step (or the start), or at the
// latest a few seconds after that step. By default the run ends once it has settled after the
// last step, or without the steps when no snapshot completed; with seconds it runs that long.
void runUntilSettled(QCoreApplication& app, const SignalPrinter& printer,
                     const std::vector<std::function<void()>>& steps, const bool& snapshotCompleted,
                     int seconds)
{
    constexpr qint64 kQuietMs = 1500;
    constexpr qint64 kSettleLimitMs = 10000;
    QElapsedTimer running;
    running.start();
    QElapsedTimer sinceStep;
    sinceStep.start();
    std::size_t nextStep = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const bool settled = (printer.msSinceLastSignal() >= kQuietMs && sinceStep.elapsed() >= kQuietMs) ||
                             sinceStep.elapsed() >= kSettleLimitMs;
        if (settled && snapshotCompleted && nextStep < steps.size()) {
            steps[nextStep++]();
            sinceStep.restart();
            return;
        }
        const bool done = seconds > 0 ? running.elapsed() >= qint64(seconds) * 1000
                                      : settled && (nextStep == steps.size() || !snapshotCompleted);
        if (done)
            app.quit();
    });
    tick.start(100);
    app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("courseengine-example"));
    s_defaultHandler = qInstallMessageHandler(messageHandler);

    Options options;
    if (!parseOptions(app, &options) || !setUpDataFolder(options))
        return 2;

    SimulatedService service;
    QString error;
    if (!service.loadFile(options.dataFile, &error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(options.dataFile), qPrintable(error));
        return 2;
    }
    const quint64 uid = options.uid ? options.uid : service.userId();

    CoreEngine core;
    core.setMyUid(uid);
    service.install();

    std::printf("data %s, data folder %s, user %llu\n", qPrintable(options.dataFile),
                qPrintable(options.dataDir), static_cast<unsigned long long>(uid));

    // Every signal is connected before init, so none of the first snapshot's is missed.
    CourseEngine* engine = CourseEngine::instance();
    SignalPrinter printer(engine);
    connectClassroomCounts(engine, &app);
    connectTodaysLessons(engine, core, &app);
    QFutureWatcher<QSharedPointer<CourseInfo>> courseDetails;
    printCourseDetailsWhenFinished(&courseDetails, &app);
    const std::shared_ptr<const SimulatedData> data = service.sharedData();
    connectCompletionReport(engine, data, &app);
    if (data) {
        requestFirstCourseDetails(engine, *data, &courseDetails, &app);
        connectSchoolWarnings(engine, *data, &app);
    }
    bool snapshotCompleted = false;
    QObject::connect(engine, &CourseEngine::signalSnapshotCompleted, &app,
                     [&snapshotCompleted] { snapshotCompleted = true; });
    const std::vector<std::function<void()>> steps = stepsAfterSettling(engine, service, data.get());

    engine->init(uid);
    engine->request();
    runUntilSettled(app, printer, steps, snapshotCompleted, options.seconds);

    CourseEngine::release();
    service.uninstall();

    std::printf("%d signals; %s\n", printer.signalCount(), s_failures ? "FAILED" : "ok");
    return s_failures ? 1 : 0;
}
