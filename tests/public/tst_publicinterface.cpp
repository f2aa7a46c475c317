// Built as a client builds: against the shipped library and its public headers only.

#include <CourseEngine.h>
#include <CourseInfo.h>
#include <CourseUtilities.h>

#include <QFuture>
#include <QSharedPointer>
#include <QThread>
#include <QVariant>
#include <QtTest>

#include <functional>

using namespace OrvEngine;

using Request = std::function<bool(CourseEngine*)>;
// QtTest carries the rows of a data table in QVariant, so addColumn and QFETCH need this alias
// declared as a metatype before they use it.
Q_DECLARE_METATYPE(Request)

class tst_PublicInterface : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void engineLivesOnItsOwnNamedThread();
    void requestWithoutIdsIsCanceledAtOnce_data();
    void requestWithoutIdsIsCanceledAtOnce();
    void getterAnswersEmptyBeforeTheSnapshot();
    void recordsTravelByTheirNames();
    void releaseIsHarmlessWhenRepeated();
};

void tst_PublicInterface::cleanup()
{
    // QtTest runs this after each test function and each data row, even when a failed check has
    // returned early, so no test hands its engine on to the next.
    CourseEngine::release();
}

void tst_PublicInterface::engineLivesOnItsOwnNamedThread()
{
    CourseEngine* engine = CourseEngine::instance();
    QVERIFY(engine);
    QCOMPARE(CourseEngine::instance(), engine);
    QVERIFY(engine->thread() != QThread::currentThread());
    QCOMPARE(engine->thread()->objectName(), QStringLiteral("QThread-CourseEngineImpl"));
    // The thread's start may lag behind instance(), so the check is polled until it holds or
    // QtTest's time limit runs out.
    QTRY_VERIFY(engine->thread()->isRunning());
}

void tst_PublicInterface::requestWithoutIdsIsCanceledAtOnce_data()
{
    QTest::addColumn<Request>("request");
    // Each row leaves one id at 0 and sets the other to 7, so either zero alone has to be enough
    // to cancel.
    QTest::newRow("course") << Request(
        [](CourseEngine* e) { return e->requestCourseInfo(0, 7, false).isCanceled(); });
    QTest::newRow("course of no school")
        << Request([](CourseEngine* e) { return e->requestCourseInfo(7, 0, true).isCanceled(); });
}

void tst_PublicInterface::requestWithoutIdsIsCanceledAtOnce()
{
    QFETCH(Request, request);
    // The row reads isCanceled() from the returned future without waiting, so the cancel must be
    // in place when the call returns.
    QVERIFY(request(CourseEngine::instance()));
}

void tst_PublicInterface::getterAnswersEmptyBeforeTheSnapshot()
{
    CourseEngine* engine = CourseEngine::instance();
    QVERIFY(!engine->isDataReady());
    QVERIFY(!engine->isCourseSnapshotCompleted());
    QCOMPARE(engine->getInClassroomCount(42), qMakePair(0u, 0u));
}

void tst_PublicInterface::recordsTravelByTheirNames()
{
    CourseInfo course;
    course.courseId = 7;
    course.courseName = QStringLiteral("Maths");
    const QVariant variant = QVariant::fromValue(course);
    QCOMPARE(QByteArray(variant.typeName()), QByteArray("OrvEngine::CourseInfo"));
    QCOMPARE(variant.value<CourseInfo>().courseName, course.courseName);

    auto lesson = QSharedPointer<SnapshotLesson>::create();
    lesson->lessonId = 42;
    // The space after 42 closes the number; without it an id such as 421 would match too.
    QVERIFY(CourseUtilities::snapshotLessonToString(lesson).startsWith(QLatin1String("lessonId 42 ")));
}

void tst_PublicInterface::releaseIsHarmlessWhenRepeated()
{
    CourseEngine* first = CourseEngine::instance();
    QVERIFY(first);
    CourseEngine::release();
    CourseEngine::release();
    CourseEngine* second = CourseEngine::instance();
    QVERIFY(second);
    // The two pointers are not compared, as a new object may land at the old address.
    QTRY_VERIFY(second->thread()->isRunning());
}

QTEST_MAIN(tst_PublicInterface)
#include "tst_publicinterface.moc"
