// Uses the installed engine through its public interface only: the singleton and its thread, a
// request answered at once, the records with their meta types, the utilities, and the release.

#include <CourseEngine.h>
#include <CourseTrackUtil.h>
#include <CourseUtilities.h>

#include <QFuture>
#include <QGuiApplication>
#include <QMetaType>
#include <QSharedPointer>
#include <QThread>
#include <QVariant>

#include <cstdio>

using namespace OrvEngine;

namespace {

int s_failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++s_failures;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);

    CourseEngine* engine = CourseEngine::instance();
    check(engine != nullptr, "instance() gives the engine");
    check(CourseEngine::instance() == engine, "instance() gives the same engine twice");
    check(engine->thread() != app.thread(), "the engine lives on a thread of its own");
    check(engine->thread()->objectName() == QLatin1String("QThread-CourseEngineImpl"),
          "the engine's thread carries its name");
    check(!engine->isDataReady(), "no data before init");

    const QMetaObject::Connection connection =
        QObject::connect(engine, &CourseEngine::signalSnapshotCompleted, &app, [] {});
    check(bool(connection), "the engine's signals connect");

    const QFuture<QSharedPointer<CourseInfo>> course = engine->requestCourseInfo(0, 0, false);
    check(course.isCanceled(), "a course request without ids is canceled");

    auto lesson = QSharedPointer<SnapshotLesson>::create();
    lesson->lessonId = 42;
    check(CourseUtilities::snapshotLessonToString(lesson).startsWith(QLatin1String("lessonId 42 ")),
          "a lesson's log text starts with its id");
    check(CourseUtilities::snapshotLessonToString({}).isEmpty(), "no log text for no lesson");

    CourseInfo info;
    info.courseId = 7;
    const QVariant variant = QVariant::fromValue(info);
    check(QByteArray(variant.typeName()) == "OrvEngine::CourseInfo", "the records travel by their names");
    check(variant.value<CourseInfo>().courseId == 7, "a record keeps its fields in a variant");

    check(CourseTrackUtil::getUserType(LessonRole::Teacher) !=
              CourseTrackUtil::getUserType(LessonRole::Student),
          "teachers and students have their own words");
    check(!CourseTrackUtil::getClassRole(ClusterMemberInfo::Teacher, 0).isEmpty(), "an identity has a word");

    CourseEngine::release();
    CourseEngine::release();

    if (s_failures == 0)
        std::printf("consumer: ok\n");
    return s_failures == 0 ? 0 : 1;
}
