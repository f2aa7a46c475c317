/*
 * Drives course requests, course pushes and course pictures through a real engine, a store in a
 * fresh folder and a simulated service that records what is sent and can hold its answers back.
 * startEngine() loads the service's data, waits for the snapshot and clears the record, so a
 * test's message counts start from zero; storeDetails() adds the full course details where a test
 * needs them. Pushes enter either by a direct call of the handler, which gives its result, or
 * through the service. Outcomes are read from futures, queued signals and the database, after a
 * wait or a drain of the engine thread.
 */
#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "CourseEngineTestAccess.h"
#include "EngineTestSupport.h"
#include "LocalHttpServer.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/AvatarManager.h>
#include <OrvCoreEngine/CoreEngine.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <thread>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using EngineTest::invokeHandler;
using StoreTest::LogRecorder;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
// The user's course, with two lessons.
constexpr quint64 kCourse = 7001;
constexpr quint64 kLessonA = 900001;
constexpr quint64 kLessonB = 900002;
// A course the service knows and the user is not in.
constexpr quint64 kOtherCourse = 7002;
// The shift leaves the low 24 bits free, and the ids used here are far below 2^24 = 16777216.
// Adding an id or 1 therefore changes only the low bits and gives a slightly newer tag: the
// course's own tag is kCourseTag + 7001, and a push with one more is newer than that.
constexpr quint64 kCourseTag = 1700000000ull << 24;

// Asked for anew on each call, so that no pointer to a released engine's store is kept.
DataStore* store()
{
    return engine()->dataStore();
}

// Gives the first column of the first row. A failed query and an empty result both give an invalid
// QVariant, which toInt() turns into 0, so a caller that looks for a missing row has to ask
// isValid().
QVariant scalar(const QString& sql)
{
    OrvSQLite::OrvSqlQuery query(DataStore::getDatabase());
    if (!query.exec(sql) || !query.hasRow())
        return {};
    return query.value(0);
}

// The time tag decides whether the store takes the record: a tag above the stored one is written,
// one below is ignored. Status 2 closes the course.
MessageProcessor::CourseInfo_s courseRecord(quint64 schoolId, quint64 courseId, quint64 timeTag,
                                            quint8 status, const std::string& name)
{
    MessageProcessor::CourseInfo_s course;
    course.SID = schoolId;
    course.CourseID = courseId;
    course.TimeTag = timeTag;
    course.Status = status;
    course.Type = 1;
    course.CourseName = name;
    return course;
}

QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before it is encoded. The result is a
    // real PNG that can be decoded when it arrives.
    image.fill(Qt::darkCyan);
    return LocalHttpServer::encodedImage(image, "PNG");
}

} // namespace

class tst_CourseRequests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestRoad_data();
    void requestRoad();
    void unforcedRequestsShareOneMessage();
    void forcedRequestSendsAgainAndTakesTheEntry();
    void connectionLossCancelsAndDropsTheEntry();
    void refusedAnswerCompletesWithoutStoring();
    void requestFromAThreadWithoutEventLoop();

    void courseInfoModified_data();
    void courseInfoModified();
    void pushWithBadCodeWritesNothing_data();
    void pushWithBadCodeWritesNothing();
    void deletedStatusRemovesTheCourse();
    void expiryMarksTheCourse();
    void buyUnsubscribe_data();
    void buyUnsubscribe();
    void autoBuyWritesTheStanding();
    void courseUserChangeIsAnnounced();

    void pictureIsDownloadedAndAnnounced_data();
    void pictureIsDownloadedAndAnnounced();
    void avatarChangeNamesTheCoursesSchool();

private:
    QJsonObject data(const QJsonObject& courseware = QJsonObject()) const;
    void startEngine(const QJsonObject& courseware = QJsonObject());
    // The details as stored after the service answered a request for them.
    void storeDetails();

    // Renewed for each test, so that no test sees courses or details stored by another.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<SimulatedService> m_service;
};

// Describes one school with two courses. Only kCourse is in the snapshot and both lessons belong
// to it, so the service knows kOtherCourse while the user's store has no row for it.
QJsonObject tst_CourseRequests::data(const QJsonObject& courseware) const
{
    // Tags are passed as text: kCourseTag is about 2.9e16, above 2^53, so a JSON number read as a
    // double would lose its low digits, the very ones that tell newer from older. The courseware
    // is JSON inside a JSON string, hence the separate toJson(). The standing has the tag
    // kCourseTag, so kCourseTag + 1 is enough to replace it.
    const auto course = [&](quint64 id, bool inSnapshot) {
        return QJsonObject{{"schoolId", qint64(kSchool)},
                           {"id", qint64(id)},
                           {"timeTag", QString::number(kCourseTag + id)},
                           {"status", 1},
                           {"type", 1},
                           {"name", QStringLiteral("Alg\u00e8bre %1").arg(id)},
                           {"courseware", QString::fromUtf8(QJsonDocument(courseware).toJson())},
                           {"standing", QJsonObject{{"identityTimeTag", QString::number(kCourseTag)}}},
                           {"inSnapshot", inSnapshot}};
    };
    // Both lessons name kCourse, which is why tests that release or remove the course expect two
    // lessons to change.
    const auto lesson = [](quint64 id, int startIn) {
        return QJsonObject{
            {"schoolId", qint64(kSchool)},
            {"courseId", qint64(kCourse)},
            {"id", qint64(id)},
            {"timeTag", QString::number(kCourseTag + id)},
            {"startIn", startIn},
            {"length", 3600},
            {"role", QJsonObject{{"identity", 1}, {"identityTimeTag", QString::number(kCourseTag)}}}};
    };
    return QJsonObject{{"uid", qint64(kUid)},
                       {"schools", QJsonArray{QJsonObject{{"id", qint64(kSchool)}}}},
                       {"courses", QJsonArray{course(kCourse, true), course(kOtherCourse, false)}},
                       {"lessons", QJsonArray{lesson(kLessonA, 7200), lesson(kLessonB, 90000)}}};
}

void tst_CourseRequests::init()
{
    // The folder comes first, and the core engine with its user id and the service follow, so that
    // all of it is in place when startEngine() creates the engine.
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    m_core->setMyUid(kUid);
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
}

void tst_CourseRequests::cleanup()
{
    // The engine goes first, because its thread may still use the service, the core engine and the
    // database. The folder goes last, when nobody needs the files in it.
    CourseEngine::release();
    m_service.reset();
    m_core.reset();
    m_dir.reset();
}

void tst_CourseRequests::startEngine(const QJsonObject& courseware)
{
    QVERIFY(m_service->loadJson(data(courseware)));
    CourseEngine* e = CourseEngine::instance();
    // Set up before init() and request(), so that a quick completion is not missed.
    EngineTest::QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    e->init(kUid);
    e->request();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QVERIFY(store()->getSnapshotCourse(kCourse, DataStore::getDatabase()));
    // What the engine sends as it settles after the snapshot is not the test's.
    QTRY_VERIFY_WITH_TIMEOUT(!CourseEngineTestAccess::isSettling(engine()), 10000);
    // Order matters: the service hands over what it still has, the drain lets the engine work
    // through it, and only then is the record cleared. Cleared earlier, it could pick up messages
    // the test did not cause.
    QVERIFY(m_service->waitUntilDelivered());
    drainEngineThread();
    m_service->clearSentRequests();
}

void tst_CourseRequests::storeDetails()
{
    // Forced, so that a message goes out whatever is stored or in flight. The service must not be
    // holding answers here, or the wait below runs out.
    const QFuture<QSharedPointer<CourseInfo>> answer = engine()->requestCourseInfo(kSchool, kCourse, true);
    QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 10000);
    QVERIFY(!answer.isCanceled());
    QVERIFY(store()->getCourseInfo(kCourse, true));
    // Drops this helper's own GetCourseInfo from the counts.
    m_service->clearSentRequests();
}

// The rows fix which check wins. A request in flight and stored details both win over a broken
// connection, so "in flight, connection down" shares the future and "stored, connection down"
// completes; only a request that would have to be sent is canceled. Force passes over the entry in
// flight and the stored details and sends.
void tst_CourseRequests::requestRoad_data()
{
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<quint64>("courseId");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("outdated");
    QTest::addColumn<bool>("inFlight");
    QTest::addColumn<bool>("brokenDown");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QString>("warning");

    // outcome: "canceled" or "completed" at once, "shared" (the future in flight), "sent".
    QTest::newRow("no school") << quint64(0) << kCourse << false << false << false << false << false
                               << "canceled" << 0 << "wrong id";
    QTest::newRow("no course") << kSchool << quint64(0) << false << false << false << false << false
                               << "canceled" << 0 << "wrong id";
    QTest::newRow("in flight") << kSchool << kCourse << false << false << true << false << false << "shared"
                               << 0 << QString();
    QTest::newRow("in flight, forced")
        << kSchool << kCourse << false << false << true << false << true << "sent" << 1 << QString();
    QTest::newRow("in flight, connection down")
        << kSchool << kCourse << false << false << true << true << false << "shared" << 0 << QString();
    QTest::newRow("stored") << kSchool << kCourse << true << false << false << false << false << "completed"
                            << 0 << QString();
    QTest::newRow("stored, forced") << kSchool << kCourse << true << false << false << false << true << "sent"
                                    << 1 << QString();
    QTest::newRow("stored, outdated")
        << kSchool << kCourse << true << true << false << false << false << "sent" << 1 << QString();
    QTest::newRow("not stored") << kSchool << kCourse << false << false << false << false << false << "sent"
                                << 1 << QString();
    QTest::newRow("connection down") << kSchool << kCourse << false << false << false << true << false
                                     << "canceled" << 0 << "future canceled because of breakdown";
    QTest::newRow("stored, connection down")
        << kSchool << kCourse << true << false << false << true << false << "completed" << 0 << QString();
}

void tst_CourseRequests::requestRoad()
{
    QFETCH(quint64, schoolId);
    QFETCH(quint64, courseId);
    QFETCH(bool, stored);
    QFETCH(bool, outdated);
    QFETCH(bool, inFlight);
    QFETCH(bool, brokenDown);
    QFETCH(bool, force);
    QFETCH(QString, outcome);
    QFETCH(int, messages);
    QFETCH(QString, warning);
    startEngine();
    CourseEngineImpl* e = engine();
    if (stored)
        storeDetails();
    if (outdated) {
        // The snapshot announces newer details than those stored.
        GetDataSnapshotNewResponse::CourseFragment fragment;
        fragment.SID = kSchool;
        fragment.CourseID = kCourse;
        fragment.Flags = 1;
        // One above the tag of the stored details, kCourseTag + 7001, so the snapshot now knows of
        // something newer and the stored details no longer answer a request.
        fragment.InfoTimeTag = kCourseTag + kCourse + 1;
        fragment.Type = 1;
        fragment.Status = 1;
        QVERIFY(store()->setSnapCourse(fragment, DataStore::getDatabase()));
    }
    // Answers wait, so that what the table holds is seen before any answer.
    m_service->setHoldAnswers(true);
    // Stays default-built when nothing is in flight. It then shares no state with a real answer,
    // so the comparisons below hold for those rows too.
    QFuture<QSharedPointer<CourseInfo>> pending;
    if (inFlight) {
        pending = e->requestCourseInfo(kSchool, kCourse, false);
        QTRY_COMPARE(m_service->sentCount(QStringLiteral("GetCourseInfo")), 1);
        // The request in flight has sent a message of its own. Without this, "in flight, forced"
        // would count 2 instead of 1.
        m_service->clearSentRequests();
    }
    // Set after the request in flight has gone out; set earlier, it would cancel that request and
    // there would be nothing to share.
    m_core->setBreakdown(brokenDown);

    LogRecorder log;
    const QFuture<QSharedPointer<CourseInfo>> answer = e->requestCourseInfo(schoolId, courseId, force);
    if (!warning.isEmpty())
        QVERIFY2(log.warned(warning), qPrintable(log.text()));
    // Compared without waiting: the message has to be out by the time requestCourseInfo() returns.
    QCOMPARE(m_service->sentCount(QStringLiteral("GetCourseInfo")), messages);
    if (outcome == "canceled") {
        // A canceled answer also has to be finished, so that a caller waiting for it is not left
        // hanging.
        QVERIFY(answer.isCanceled() && answer.isFinished());
    } else if (outcome == "completed") {
        QVERIFY(answer.isFinished() && !answer.isCanceled());
        QCOMPARE(answer.result()->courseId, kCourse);
    } else if (outcome == "shared") {
        // QFuture compares the shared state, not the results, so equality means the very same
        // request.
        QVERIFY(answer == pending);
    } else {
        QVERIFY(!(answer == pending));
        // The request just sent is the one a later caller shares.
        QVERIFY(e->requestCourseInfo(kSchool, kCourse, false) == answer);
        // Holding is switched off before the release, so that no later answer is caught. For "in
        // flight, forced" this lets both answers go.
        m_service->setHoldAnswers(false);
        m_service->releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 10000);
        QVERIFY(!answer.isCanceled());
        QCOMPARE(answer.result()->courseId, kCourse);
    }
    // A refused call must leave no entry. The "no school" row passes a valid course id, under
    // which an entry could have been made.
    if (schoolId == 0 || courseId == 0)
        QVERIFY(!CourseEngineTestAccess::hasPendingCourse(e, kCourse));
}

void tst_CourseRequests::unforcedRequestsShareOneMessage()
{
    startEngine();
    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy completedSignal(e, &CourseEngine::signalCourseInfoCompleted);
    m_service->setHoldAnswers(true);

    const QFuture<QSharedPointer<CourseInfo>> first = e->requestCourseInfo(kSchool, kCourse, false);
    const QFuture<QSharedPointer<CourseInfo>> second = e->requestCourseInfo(kSchool, kCourse, false);
    QVERIFY(first == second);
    // One held answer shows that the service received one message for the two calls.
    QTRY_COMPARE(m_service->heldCount(), 1);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetCourseInfo")), 1);
    const auto sent = m_service->sentRequestsOf<GetCourseInfo::Request>();
    QCOMPARE(sent.at(0)->schoolId, kSchool);
    QCOMPARE(sent.at(0)->courseId, kCourse);

    m_service->releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 10000);
    QVERIFY(!first.isCanceled());
    const QSharedPointer<CourseInfo> course = first.result();
    QCOMPARE(course->courseId, kCourse);
    QCOMPARE(course->schoolId, kSchool);
    QCOMPARE(course->courseName, QStringLiteral("Alg\u00e8bre 7001"));
    // The signal comes through a queue and may arrive after the future has finished, so it is
    // polled for.
    QTRY_COMPARE(completedSignal.count(), 1);
    QCOMPARE(completedSignal.at(0), (QVariantList{kSchool, kCourse}));

    // Answered: the entry is gone and the stored details answer the next request.
    QVERIFY(!CourseEngineTestAccess::hasPendingCourse(e, kCourse));
    // The service is still holding answers, so a future that is finished at once can only come
    // from the stored details. The count of messages below stays at 1 for the same reason.
    const QFuture<QSharedPointer<CourseInfo>> third = e->requestCourseInfo(kSchool, kCourse, false);
    QVERIFY(third.isFinished() && !third.isCanceled());
    QCOMPARE(third.result()->timeTag, kCourseTag + kCourse);
    QCOMPARE(m_service->sentCount(QStringLiteral("GetCourseInfo")), 1);
}

void tst_CourseRequests::forcedRequestSendsAgainAndTakesTheEntry()
{
    startEngine();
    CourseEngineImpl* e = engine();
    m_service->setHoldAnswers(true);

    const QFuture<QSharedPointer<CourseInfo>> unforced = e->requestCourseInfo(kSchool, kCourse, false);
    const QFuture<QSharedPointer<CourseInfo>> forced = e->requestCourseInfo(kSchool, kCourse, true);
    QVERIFY(!(unforced == forced));
    // Both requests are with the service before any answer is let go, so the order of the answers
    // is the test's choice.
    QTRY_COMPARE(m_service->heldCount(), 2);
    // There is one entry per course, and the forced request has taken it over from the first. This
    // third call joins the forced one and sends nothing.
    QVERIFY(e->requestCourseInfo(kSchool, kCourse, false) == forced);

    // The first answer leaves the forced request's entry in place.
    QVERIFY(m_service->releaseHeldPart(0));
    QTRY_VERIFY_WITH_TIMEOUT(unforced.isFinished(), 10000);
    // The future may finish before the engine has tidied its table, so the drain comes before the
    // look at the entry.
    drainEngineThread();
    // An answer may remove the entry only if the entry is its own. If the first answer removed it
    // here, a later unforced call would send again although the forced request is still open.
    QVERIFY(CourseEngineTestAccess::hasPendingCourse(e, kCourse));
    QVERIFY(!forced.isFinished());

    m_service->releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(forced.isFinished(), 10000);
    QVERIFY(!unforced.isCanceled() && !forced.isCanceled());
    QVERIFY(!CourseEngineTestAccess::hasPendingCourse(e, kCourse));
}

void tst_CourseRequests::connectionLossCancelsAndDropsTheEntry()
{
    startEngine();
    m_service->setHoldAnswers(true);
    const QFuture<QSharedPointer<CourseInfo>> answer = engine()->requestCourseInfo(kSchool, kCourse, false);
    QTRY_COMPARE(m_service->heldCount(), 1);
    QVERIFY(CourseEngineTestAccess::hasPendingCourse(engine(), kCourse));

    m_service->dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(answer.isCanceled(), 10000);
    QVERIFY(answer.isFinished());
    // Polled on its own, since the entry may go slightly later than the future is canceled. An
    // entry left behind would hand the canceled future to the next caller.
    QTRY_VERIFY(!CourseEngineTestAccess::hasPendingCourse(engine(), kCourse));

    // A late answer finds nobody waiting; the next request goes out again.
    m_service->restoreConnection();
    m_service->releaseHeld();
    // Gives the late answer time to do harm before the future is looked at again.
    drainEngineThread();
    QVERIFY(answer.isCanceled());
    // The request that follows has to be answered, or its wait would run out.
    m_service->setHoldAnswers(false);
    const QFuture<QSharedPointer<CourseInfo>> again = engine()->requestCourseInfo(kSchool, kCourse, false);
    QVERIFY(!(again == answer));
    QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), 10000);
    QVERIFY(!again.isCanceled());
}

void tst_CourseRequests::refusedAnswerCompletesWithoutStoring()
{
    startEngine();
    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy completedSignal(e, &CourseEngine::signalCourseInfoCompleted);
    // A nonzero code refuses the answer. The log gives it in upper-case hex, so 0x1A2B is looked
    // for as "1A2B".
    m_service->setResponseCode(QStringLiteral("GetCourseInfo"), 0x1A2B);

    LogRecorder log;
    const QFuture<QSharedPointer<CourseInfo>> answer = e->requestCourseInfo(kSchool, kCourse, false);
    QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 10000);
    QVERIFY(!answer.isCanceled());
    // The future completes rather than being canceled, and its result still names the course and
    // school that were asked for.
    QCOMPARE(answer.result()->courseId, kCourse);
    QCOMPARE(answer.result()->schoolId, kSchool);
    QVERIFY2(log.warned(QStringLiteral("response code: 1A2B")), qPrintable(log.text()));
    drainEngineThread();
    // Checked after the drain, so that zero means the signal was not sent rather than not yet
    // delivered.
    QCOMPARE(completedSignal.count(), 0);
    // With nothing stored, the next request goes to the service again, as in the "not stored" row
    // of requestRoad.
    QVERIFY(!store()->getCourseInfo(kCourse, false));
    QVERIFY(!CourseEngineTestAccess::hasPendingCourse(e, kCourse));
}

void tst_CourseRequests::requestFromAThreadWithoutEventLoop()
{
    startEngine();
    m_service->setHoldAnswers(true);
    // As from a thread-pool task: the thread asks and goes on, it never runs an event loop.
    const auto ask = [] {
        QFuture<QSharedPointer<CourseInfo>> answer;
        // The thread ends as soon as it has asked, so nothing can be delivered to it later: the
        // answer and the loss of connection have to be handled on another thread. Force is needed
        // for the second use, because the first answer has stored the details and an unforced call
        // would be served from them.
        std::thread caller([&answer] { answer = engine()->requestCourseInfo(kSchool, kCourse, true); });
        // The join also makes the future written by the thread safe to read here.
        caller.join();
        return answer;
    };

    const QFuture<QSharedPointer<CourseInfo>> answered = ask();
    QTRY_COMPARE(m_service->heldCount(), 1);
    m_service->releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(answered.isFinished(), 10000);
    QVERIFY(!answered.isCanceled());

    const QFuture<QSharedPointer<CourseInfo>> lost = ask();
    QTRY_COMPARE(m_service->heldCount(), 1);
    m_service->dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(lost.isCanceled(), 10000);
    QTRY_VERIFY(!CourseEngineTestAccess::hasPendingCourse(engine(), kCourse));
}

void tst_CourseRequests::courseInfoModified_data()
{
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<quint64>("courseId");
    QTest::addColumn<bool>("detailsStored");
    // Added to the course's own tag: 1 makes the push newer than the stored details, -1 makes it
    // older.
    QTest::addColumn<qint64>("tagStep");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<bool>("reported");

    // When the school id is the user's own id, a push for an unknown course counts as handled and
    // is not reported. Any other school gives false and one report.
    QTest::newRow("not in it, the school itself")
        << kUid << kOtherCourse << false << qint64(1) << 1 << true << false << false << false;
    QTest::newRow("not in it, another school")
        << kSchool << kOtherCourse << false << qint64(1) << 1 << false << false << false << true;
    QTest::newRow("in it, valid") << kSchool << kCourse << true << qint64(1) << 1 << true << true << false
                                  << false;
    // A newer push with status 2 is stored and also removes the course.
    QTest::newRow("in it, closed") << kSchool << kCourse << true << qint64(1) << 2 << true << true << true
                                   << false;
    // A push older than the stored details is ignored altogether, even though it closes the
    // course, yet it counts as handled.
    QTest::newRow("in it, closed, older than stored")
        << kSchool << kCourse << true << qint64(-1) << 2 << true << false << false << false;
}

void tst_CourseRequests::courseInfoModified()
{
    QFETCH(quint64, schoolId);
    QFETCH(quint64, courseId);
    QFETCH(bool, detailsStored);
    QFETCH(qint64, tagStep);
    QFETCH(int, status);
    QFETCH(bool, result);
    QFETCH(bool, written);
    QFETCH(bool, removed);
    QFETCH(bool, reported);
    startEngine();
    if (detailsStored)
        storeDetails();
    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy removedSignal(e, &CourseEngine::signalRemoveCourse);

    // A step of -1 becomes 2^64 - 1 as quint64, and the unsigned sum wraps around, so for course
    // 7001 the tag is kCourseTag + 7000.
    const quint64 tag = kCourseTag + courseId + quint64(tagStep);
    auto push = QSharedPointer<CourseInfoModifiedResponse>::create();
    push->sid = schoolId;
    push->courseId = courseId;
    push->courseInfo = courseRecord(schoolId, courseId, tag, quint8(status), "Renamed");
    LogRecorder log;
    QCOMPARE(invokeHandler(CourseEngineTestAccess::responseCourseInfoModified, push), result);
    drainEngineThread();

    const QSharedPointer<CourseInfo> stored = store()->getCourseInfo(courseId, false);
    // A course without stored details gives a null pointer, which counts as not written.
    QCOMPARE(stored && stored->timeTag == tag, written);
    QCOMPARE(removedSignal.count(), removed ? 1 : 0);
    const QVariant snapshotStatus =
        scalar(QStringLiteral("select Status from SnapshotCourse where CourseID=%1").arg(courseId));
    // The push says 2 but the snapshot ends up with 255, the status of a removed course. A course
    // the user is not in must not gain a snapshot row, so its status is an invalid QVariant.
    if (courseId == kCourse)
        QCOMPARE(snapshotStatus.toInt(), removed ? 255 : 1);
    else
        QVERIFY(!snapshotStatus.isValid());

    const QVector<CoreEngine::DiagnosticReport> reports = m_core->diagnosticReports();
    QCOMPARE(reports.size(), reported ? 1 : 0);
    // The report names the ids from the push, here "SID:501,CourseID:7002".
    if (reported) {
        QCOMPARE(reports.at(0).module, QStringLiteral("CourseEngine"));
        QCOMPARE(reports.at(0).kind, QStringLiteral("WrongCourseInfoModifyInform"));
        QCOMPARE(reports.at(0).text, QStringLiteral("SID:%1,CourseID:%2").arg(schoolId).arg(courseId));
        QVERIFY(log.warned(QStringLiteral("receive CourseInfoModified, but I'm not in this course")));
    }
}

void tst_CourseRequests::pushWithBadCodeWritesNothing_data()
{
    QTest::addColumn<QString>("handler");
    QTest::newRow("modified") << "responseCourseInfoModified";
    QTest::newRow("status") << "responseCourseStatusChanged";
    QTest::newRow("expiry") << "responseCourseExpiredInform";
    QTest::newRow("auto buy") << "responseCourseAutoBuyNotice";
    QTest::newRow("buy unsubscribe") << "responseCourseBuyUnsubscribeNotice";
    QTest::newRow("user changed") << "responseCourseUserChangedNotify";
}

void tst_CourseRequests::pushWithBadCodeWritesNothing()
{
    QFETCH(QString, handler);
    startEngine();
    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy removed(e, &CourseEngine::signalRemoveCourse);
    EngineTest::QueuedSignalSpy userChanged(e, &CourseEngine::signalCourseUserChanged);
    // Newer than what the store has, so that the response code is the only reason left for writing
    // nothing.
    const quint64 newer = kCourseTag + kCourse + 1;
    MessageProcessor::CourseUser_s released;
    released.IdentityTimeTag = newer;
    released.Released = 1;

    // Each push as the service would send it to change the course, but refused.
    const auto refused = [](auto message) {
        // Any handler that went on in spite of this code would change the course, because the rest
        // of the push is filled in as for a real change.
        message->SetResponseCode(0x7F);
        message->sid = kSchool;
        message->courseId = kCourse;
        return message;
    };
    // Starts as true, so that a handler has to return false for the test to pass.
    bool result = true;
    if (handler == "responseCourseInfoModified") {
        auto m = refused(QSharedPointer<CourseInfoModifiedResponse>::create());
        m->courseInfo = courseRecord(kSchool, kCourse, newer, 2, "x");
        result = invokeHandler(CourseEngineTestAccess::responseCourseInfoModified, m);
    } else if (handler == "responseCourseStatusChanged") {
        auto m = refused(QSharedPointer<CourseStatusChangedResponse>::create());
        m->timeTag = newer;
        m->status = 255;
        result = invokeHandler(CourseEngineTestAccess::responseCourseStatusChanged, m);
    } else if (handler == "responseCourseExpiredInform") {
        auto m = refused(QSharedPointer<CourseExpiredInformResponse>::create());
        m->timeTag = newer;
        result = invokeHandler(CourseEngineTestAccess::responseCourseExpiredInform, m);
    } else if (handler == "responseCourseAutoBuyNotice") {
        auto m = refused(QSharedPointer<CourseAutoBuyNoticeResponse>::create());
        m->relation = released;
        result = invokeHandler(CourseEngineTestAccess::responseCourseAutoBuyNotice, m);
    } else if (handler == "responseCourseBuyUnsubscribeNotice") {
        auto m = refused(QSharedPointer<CourseBuyUnsubscribeNoticeResponse>::create());
        m->operation = 1;
        m->relation = released;
        result = invokeHandler(CourseEngineTestAccess::responseCourseBuyUnsubscribeNotice, m);
    } else {
        // Also taken for a name that none of the branches above knows, so a new data row needs a
        // branch of its own.
        result = invokeHandler(CourseEngineTestAccess::responseCourseUserChangedNotify,
                               refused(QSharedPointer<CourseUserChangedNotifyResponse>::create()));
    }
    QVERIFY(!result);
    drainEngineThread();
    QCOMPARE(removed.count(), 0);
    QCOMPARE(userChanged.count(), 0);
    const QSharedPointer<SnapshotCourse> course =
        store()->getSnapshotCourse(kCourse, DataStore::getDatabase());
    // Read from the database as well as from the signals, since a handler could write without
    // announcing it.
    QCOMPARE(int(course->status), 1);
    QVERIFY(!course->expired);
    QVERIFY(!course->released);
    QCOMPARE(scalar(QStringLiteral("select count(*) from SnapshotClass where Released=1")).toInt(), 0);
}

void tst_CourseRequests::deletedStatusRemovesTheCourse()
{
    // Which date a lesson falls on depends on the time zone, and the signals counted below go by
    // date.
    StoreTest::useTimeZone("UTC");
    startEngine();
    storeDetails();
    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy removed(e, &CourseEngine::signalRemoveCourse);
    EngineTest::QueuedSignalSpy dates(e, &CourseEngine::signalDateLessonChanged);
    EngineTest::QueuedSignalSpy changed(e, &CourseEngine::signalCourseInfoChanged);

    // Through the hub, as the service pushes it.
    QVERIFY(m_service->pushCourseStatusChanged(kCourse, kCourseTag + kCourse + 1, 255));

    QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 10000);
    QCOMPARE(removed.at(0), (QVariantList{kSchool, kCourse}));
    // The store's, one per date, and the removal's own, one per lesson still in the snapshot.
    QTRY_COMPARE_WITH_TIMEOUT(dates.count(), 4, 10000);
    drainEngineThread();
    // A removal is announced as such and not also as a change of the course's details.
    QCOMPARE(changed.count(), 0);
    // The details are kept and marked with 255 instead of being deleted, and so are the rows of
    // the two lessons. The lesson list leaves them out.
    QCOMPARE(store()->getCourseInfo(kCourse, false)->status, quint8(255));
    QCOMPARE(scalar(QStringLiteral("select count(*) from SnapshotClass where Status=255")).toInt(), 2);
    QVERIFY(store()->getLessonList(kSchool, kCourse, true, DataStore::getDatabase()).isEmpty());
}

void tst_CourseRequests::expiryMarksTheCourse()
{
    startEngine();
    storeDetails();
    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy snapshotChanged(e, &CourseEngine::signalSnapshotCourseChanged);
    EngineTest::QueuedSignalSpy infoChanged(e, &CourseEngine::signalCourseInfoChanged);

    // Above 2^31: a time after 2038 stays positive.
    QVERIFY(m_service->pushCourseExpiredInform(kCourse, kCourseTag + kCourse + 1, 0xF0000000u));

    QTRY_COMPARE_WITH_TIMEOUT(infoChanged.count(), 1, 10000);
    // Read without a wait of its own, so the snapshot's signal has to be delivered no later than
    // the one waited for above.
    QCOMPARE(snapshotChanged.count(), 1);
    QVERIFY(store()->getSnapshotCourse(kCourse, DataStore::getDatabase())->expired);
    // 0xF0000000 is 4026531840. Taken through a signed 32-bit value it would come back as
    // -268435456.
    QCOMPARE(store()->getCourseInfo(kCourse, false)->expiryTime, qint64(0xF0000000u));
}

void tst_CourseRequests::buyUnsubscribe_data()
{
    QTest::addColumn<int>("releasedFlag");
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("master");
    QTest::addColumn<bool>("standingWritten");
    QTest::addColumn<int>("lessonsReleased");
    QTest::addColumn<int>("removedCourses");
    QTest::addColumn<int>("invalidRoles");

    // Without the released flag nothing is written, not even the newer standing, although the push
    // counts as handled.
    QTest::newRow("still subscribed") << 0 << 1 << false << false << 0 << 0 << 0;
    // Operation 0 writes the course's standing and leaves its lessons alone; operation 1 releases
    // the two lessons as well.
    QTest::newRow("released, standing only") << 1 << 0 << false << true << 0 << 0 << 0;
    QTest::newRow("released with its lessons") << 1 << 1 << false << true << 2 << 1 << 0;
    // A master keeps the course: instead of one removal there is one invalid role for each of the
    // two lessons.
    QTest::newRow("master released with its lessons") << 1 << 1 << true << true << 2 << 0 << 2;
}

void tst_CourseRequests::buyUnsubscribe()
{
    QFETCH(int, releasedFlag);
    QFETCH(int, operation);
    QFETCH(bool, master);
    QFETCH(bool, standingWritten);
    QFETCH(int, lessonsReleased);
    QFETCH(int, removedCourses);
    QFETCH(int, invalidRoles);
    startEngine();
    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy removed(e, &CourseEngine::signalRemoveCourse);
    EngineTest::QueuedSignalSpy invalidRole(e, &CourseEngine::signalLessonRoleInvalid);

    auto push = QSharedPointer<CourseBuyUnsubscribeNoticeResponse>::create();
    push->sid = kSchool;
    push->courseId = kCourse;
    push->operation = quint8(operation);
    // One above the standing from the snapshot, so the tag is never the reason for a standing that
    // is not written.
    push->relation.IdentityTimeTag = kCourseTag + 1;
    push->relation.AutoPayIdentity = 7;
    push->relation.Released = quint8(releasedFlag);
    push->relation.IsMaster = master ? 1 : 0;
    QVERIFY(invokeHandler(CourseEngineTestAccess::responseCourseBuyUnsubscribeNotice, push));
    drainEngineThread();

    const QSharedPointer<SnapshotCourse> course =
        store()->getSnapshotCourse(kCourse, DataStore::getDatabase());
    // The snapshot does not set a 7 itself, so finding one shows that the push's standing was
    // stored.
    QCOMPARE(course->autoPayIdentity == 7, standingWritten);
    QCOMPARE(course->released, standingWritten);
    QCOMPARE(scalar(QStringLiteral("select count(*) from SnapshotClass where Released=1")).toInt(),
             lessonsReleased);
    QCOMPARE(removed.count(), removedCourses);
    QCOMPARE(invalidRole.count(), invalidRoles);
}

void tst_CourseRequests::autoBuyWritesTheStanding()
{
    startEngine();
    auto push = QSharedPointer<CourseAutoBuyNoticeResponse>::create();
    push->sid = kSchool;
    push->courseId = kCourse;
    push->relation.IdentityTimeTag = kCourseTag + 1;
    push->relation.AutoPayIdentity = 3;
    QVERIFY(invokeHandler(CourseEngineTestAccess::responseCourseAutoBuyNotice, push));
    // Read right after the handler returns, without a drain: the standing has to be written by
    // then.
    QCOMPARE(int(store()->getSnapshotCourse(kCourse, DataStore::getDatabase())->autoPayIdentity), 3);

    // An older standing is not written, and the push still counts as handled.
    push->relation.IdentityTimeTag = kCourseTag;
    // The push is used again with the snapshot's original tag, one below the one just written. A 4
    // in the store would mean that the older standing got through.
    push->relation.AutoPayIdentity = 4;
    QVERIFY(invokeHandler(CourseEngineTestAccess::responseCourseAutoBuyNotice, push));
    QCOMPARE(int(store()->getSnapshotCourse(kCourse, DataStore::getDatabase())->autoPayIdentity), 3);
}

void tst_CourseRequests::courseUserChangeIsAnnounced()
{
    startEngine();
    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy userChanged(e, &CourseEngine::signalCourseUserChanged);
    // The user is not in the second course, yet its change is announced too: this push is passed
    // on without asking the store.
    for (const quint64 courseId : {kCourse, kOtherCourse})
        QVERIFY(m_service->pushCourseUserChanged(kSchool, courseId));
    QTRY_COMPARE_WITH_TIMEOUT(userChanged.count(), 2, 10000);
    // The signals keep the order in which the pushes were sent.
    QCOMPARE(userChanged.at(0), (QVariantList{kSchool, kCourse}));
    QCOMPARE(userChanged.at(1), (QVariantList{kSchool, kOtherCourse}));
}

void tst_CourseRequests::pictureIsDownloadedAndAnnounced_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("web addresses") << false;
    // The service's own addresses, taken against its web base address.
    QTest::newRow("relative addresses") << true;
}

void tst_CourseRequests::pictureIsDownloadedAndAnnounced()
{
    QFETCH(bool, relative);
    LocalHttpServer server;
    QVERIFY(server.listen());
    // Set before the engine starts, so that relative addresses have a base from the first download
    // on.
    m_core->setWebBaseUrl(server.baseUrl());
    server.setRoute("/img/course.png", LocalHttpServer::Route(200, "image/png", pngBytes()));
    server.setRoute("/head.png", LocalHttpServer::Route(200, "image/png", pngBytes()));
    // With an empty origin the addresses become "/img/" with "course.png", and "/head.png". Both
    // rows must therefore lead to the same two routes of the local server.
    const QString origin = relative ? QString() : server.baseUrl();
    const QJsonObject courseware{
        {"CourseImg", QJsonObject{{"Path", origin + "/img/"}, {"Spic", "course.png"}}},
        {"HeadImg", QJsonObject{{"imgSrc", origin + "/head.png"}, {"imgTextColor", "#102030"}}}};
    startEngine(courseware);

    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy pixmapChanged(e, &CourseEngine::signalCoursePixmapChanged);
    // Storing the details asks for the picture; no school id is needed for it.
    storeDetails();
    // The signal names the school although the picture was not asked for with one.
    QTRY_COMPARE_WITH_TIMEOUT(pixmapChanged.count(), 1, 10000);
    QCOMPARE(pixmapChanged.at(0), (QVariantList{kSchool, kCourse}));
    QTRY_COMPARE(server.requestCount("/head.png"), 1);
    const ClusterID cluster(kCourse, CourseCluster);
    QTRY_COMPARE(AvatarManager::instance()->headImageTextColour(cluster), QStringLiteral("#102030"));

    // The picture has been fetched once already. Clearing the record makes the next count stand
    // for the explicit request alone.
    server.clearRequests();
    // The slot is called by name on the engine's thread and the test waits until it returns. That
    // would deadlock if the test ran on the engine's thread itself. The school id is 0, and the
    // picture still has to be fetched.
    QVERIFY(QMetaObject::invokeMethod(e, "onRequestCoursePicture", Qt::BlockingQueuedConnection,
                                      Q_ARG(qulonglong, 0), Q_ARG(qulonglong, kCourse)));
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/img/course.png"), 1, 10000);
    // The avatar manager is shared by the whole process, so the head image of this row is dropped
    // before the next row expects its own download.
    AvatarManager::instance()->clear();
}

void tst_CourseRequests::avatarChangeNamesTheCoursesSchool()
{
    startEngine();
    CourseEngineImpl* e = engine();
    EngineTest::QueuedSignalSpy pixmapChanged(e, &CourseEngine::signalCoursePixmapChanged);
    // One emission with two clusters has to give two signals, one for each cluster.
    emit AvatarManager::instance()->clusterAvatarChanged(
        {ClusterID(kCourse, CourseCluster), ClusterID(kOtherCourse, ClassCluster)});
    QTRY_COMPARE_WITH_TIMEOUT(pixmapChanged.count(), 2, 10000);
    // The avatar signal carries no school, so 501 has to be looked up from the stored course.
    QCOMPARE(pixmapChanged.at(0), (QVariantList{kSchool, kCourse}));
    // A cluster the store has no course for has no school.
    QCOMPARE(pixmapChanged.at(1), (QVariantList{quint64(0), kOtherCourse}));
}

// Supplies the application object that image handling and the queued signals need. The class is
// declared in a source file, so its moc output has to be included after it.
QTEST_MAIN(tst_CourseRequests)
#include "tst_courserequests.moc"
