// Uses the installed engine through its public interface only: the singleton and its thread, a
// request answered at once, the records with their meta types, the utilities, and the release;
// and, as a client sets the engine up, the data folder and settings file of the base library, the
// core engine and the server proxy's transport, so that each installed library links.

#include <CourseEngine.h>
#include <CourseTrackUtil.h>
#include <CourseUtilities.h>
#include <ORVServerProxy/ServerProxy.h>
#include <OrvBase/OrvBaseUtils.h>
#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>

#include <QFuture>
#include <QGuiApplication>
#include <QMetaType>
#include <QSharedPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <cstdio>
#include <memory>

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

// Drops what it is given: the consumer sends nothing, it only hands the proxy a transport.
class NullTransport : public ServerProxy::Transport
{
public:
    void send(const std::shared_ptr<IRequest>&) override {}
};

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);

    QTemporaryDir dataDir;
    check(dataDir.isValid(), "a temporary data folder");
    OrvBaseUtils::setServer2path(dataDir.path());
    check(OrvBaseUtils::getServer2path() == dataDir.path(), "the data folder is the one set");
    const QString settingsFile = dataDir.filePath(QStringLiteral("settings.ini"));
    OrvSettings::setStorageFile(settingsFile);
    check(OrvSettings::storageFile() == settingsFile, "the settings file is the one set");

    CoreEngine core;
    core.setMyUid(1001);
    check(CoreEngine::instance() == &core && core.myUid() == 1001, "the core engine is installed");

    const auto transport = std::make_shared<NullTransport>();
    ServerProxy::setTransport(transport);
    check(ServerProxy::transport() == transport, "the server proxy holds the transport");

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
    ServerProxy::setTransport(nullptr);

    if (s_failures == 0)
        std::printf("consumer: ok\n");
    return s_failures == 0 ? 0 : 1;
}
