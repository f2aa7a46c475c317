/*
 * Exercises the nine-character numbers that open a public lesson: which strings are accepted, what
 * a search for one announces, how a refusal is worded, which course picture is downloaded, and how
 * the numbers of a lesson are listed. Each test gets a new core engine and simulated service in a
 * fresh folder, and the engine tests then load one school, course and lesson and wait for the
 * first snapshot before they call the engine. Answers come through signals from the engine's
 * thread, so the tests wait on queued spies and drain that thread before checking that nothing
 * more happened. One local HTTP server serves the pictures for the whole run.
 */
#include <CourseCodes.h>
#include <CourseEngineImpl.h>

#include "EngineTestSupport.h"
#include "LocalHttpServer.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/AvatarManager.h>
#include <OrvCoreEngine/CoreEngine.h>

#include <QImage>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using EngineTest::QueuedSignalSpy;
using StoreTest::LogRecorder;

namespace {

constexpr quint64 kUid = 10001;
// The school, course and lesson ids all differ, so a request or result that swaps two of them
// fails a comparison.
constexpr quint64 kSchool = 501;
constexpr quint64 kCourse = 7001;
constexpr quint64 kLesson = 900001;
constexpr qint64 kStart = 1709604000;
// The numbers of the lesson: one for students, one for auditors.
const QString kStudentNumber = QStringLiteral("ac3dkm9pz");
// Both numbers have the legal form, so a search for either one goes on to the service instead of
// failing on the spot.
const QString kAuditorNumber = QStringLiteral("x7x7x7x7x");

QByteArray pngBytes(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return LocalHttpServer::encodedImage(image, "PNG");
}

using AskedUrls = QVector<QUrl>;

// Keeps the order in which the manager lists its downloads, because the picture test compares
// whole lists: a picture fetched beforehand must come first and the one the search asked for
// second.
AskedUrls askedUrls(const ClusterID& cluster)
{
    AskedUrls urls;
    for (const AvatarManager::AskedDownload& asked : AvatarManager::instance()->askedAvatarDownloads()) {
        if (asked.cluster == cluster)
            urls.append(asked.url);
    }
    return urls;
}

} // namespace

// Qt Test finds the cases through the private slots: it runs init() and cleanup() around every
// data row, and a slot ending in _data supplies the rows for the slot of the same name without the
// suffix.
class tst_SerialNumbers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serialNumberForm_data();
    void serialNumberForm();
    void illegalNumberFailsAtOnceAndAsksNothing_data();
    void illegalNumberFailsAtOnceAndAsksNothing();
    void searchAnnouncesWhatTheNumberOpens_data();
    void searchAnnouncesWhatTheNumberOpens();
    void searchFailureNamesTheReason_data();
    void searchFailureNamesTheReason();
    void searchFetchesTheCoursePictureUnlessHeld_data();
    void searchFetchesTheCoursePictureUnlessHeld();

    void lessonNumbersAreAskedByLessonCourseSchool();
    void lessonNumberListKeepsTheLastOfAnIdentity();

private:
    // Not a slot, so Qt Test does not run it as a case. Tests call it themselves, since photoUrl
    // has to be in the service's data before the snapshot is requested.
    void startEngine(const QString& photoUrl = QString());

    // Listens from initTestCase() on and is shared by all rows, while the three pointers below are
    // renewed by init() and emptied by cleanup().
    LocalHttpServer m_http;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreEngine> m_core;
    std::unique_ptr<SimulatedService> m_service;
};

void tst_SerialNumbers::initTestCase()
{
    // Proxy variables of the environment must not reroute the local server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_http.listen());
    // The two pictures differ in size, so their bytes differ as well as their addresses.
    m_http.setRoute("/a.png", LocalHttpServer::Route(200, "image/png", pngBytes(QSize(5, 3))));
    m_http.setRoute("/b.png", LocalHttpServer::Route(200, "image/png", pngBytes(QSize(2, 2))));
}

void tst_SerialNumbers::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_core = std::make_unique<CoreEngine>();
    m_core->setMyUid(kUid);
    // Course pictures may have relative addresses; with this base, "/a.png" is expected to lead to
    // the local server.
    m_core->setWebBaseUrl(m_http.baseUrl());
    m_service = std::make_unique<SimulatedService>();
    m_service->install();
    // The manager is a singleton that outlives the core engine made here. Without clearing,
    // downloads asked for in an earlier row would show up in askedAvatarDownloads() and spoil the
    // exact comparisons.
    AvatarManager::instance()->clear();
}

void tst_SerialNumbers::cleanup()
{
    // The course engine goes first, while the service and the core engine it works with still
    // exist; the folder goes last, after everything that may keep files in it.
    CourseEngine::release();
    m_service.reset();
    m_core.reset();
    m_dir.reset();
}

void tst_SerialNumbers::startEngine(const QString& photoUrl)
{
    // QJsonValue has no constructor for quint64, so the ids are cast to qint64. The searches
    // expect these fields back, for instance length 2700 as prelectTimeLength and type 3 as
    // Type::Public.
    const QJsonObject lesson{
        {"schoolId", qint64(kSchool)},
        {"courseId", qint64(kCourse)},
        {"id", qint64(kLesson)},
        {"name", QStringLiteral("Open day \u516c\u5f00\u8bfe")},
        {"teacherUid", 20001},
        {"startTime", kStart},
        {"length", 2700},
        {"type", 3},
        // The user is not in the lesson.
        {"inSnapshot", false},
        {"serialNumbers", QJsonArray{QJsonObject{{"identity", 1}, {"sn", kStudentNumber}},
                                     QJsonObject{{"identity", 2}, {"sn", kAuditorNumber}}}}};
    const QJsonObject data{{"uid", qint64(kUid)},
                           {"schools", QJsonArray{QJsonObject{{"id", qint64(kSchool)}, {"name", "Hilltop"}}}},
                           {"courses", QJsonArray{QJsonObject{{"schoolId", qint64(kSchool)},
                                                              {"id", qint64(kCourse)},
                                                              {"type", 3},
                                                              {"status", 1},
                                                              {"name", "Public course"},
                                                              {"photoUrl", photoUrl},
                                                              {"inSnapshot", false}}}},
                           {"lessons", QJsonArray{lesson}}};
    QVERIFY2(m_service->loadJson(data), qPrintable(m_service->lastError()));

    CourseEngine* e = CourseEngine::instance();
    // The spy is connected before the request, so the completion signal cannot be missed.
    QueuedSignalSpy completed(e, &CourseEngine::signalSnapshotCompleted);
    e->init(kUid);
    e->request();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    // Drops the requests recorded during the start, so that later counts and sent.front() concern
    // only what the test itself asks for.
    m_service->clearSentRequests();
}

void tst_SerialNumbers::serialNumberForm_data()
{
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<bool>("legal");

    // The four legal rows together use every accepted character: the lower-case letters except b,
    // l and o, and the digits 0 to 9.
    QTest::newRow("letters") << "acdefghij" << true;
    QTest::newRow("more letters") << "kmnpqrstu" << true;
    QTest::newRow("last letters and digits") << "vwxyz0189" << true;
    QTest::newRow("digits") << "012345678" << true;
    // This row and the next two each put one excluded letter among otherwise legal ones at the
    // right length, so only the alphabet can reject them.
    QTest::newRow("with b") << "acdefghib" << false;
    QTest::newRow("with l") << "lcdefghij" << false;
    QTest::newRow("with o") << "acdeoghij" << false;
    QTest::newRow("upper case") << "ACDEFGHIJ" << false;
    QTest::newRow("one upper-case letter") << "acdefghiJ" << false;
    QTest::newRow("8 characters") << "acdefghi" << false;
    QTest::newRow("10 characters") << "acdefghijk" << false;
    QTest::newRow("legal nine and one more") << "acdefghij0" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("null") << QString() << false;
    QTest::newRow("blank inside") << "acdef hij" << false;
    QTest::newRow("dash") << "acd-fghij" << false;
    // A check by Unicode class, such as QChar::isLetter() or isDigit(), would accept the
    // characters of this row and the next two; the rows hold the check to the ASCII set.
    QTest::newRow("accented letter") << QStringLiteral("acdefgh\u00e9j") << false;
    QTest::newRow("full-width digit") << QStringLiteral("acdefgh\uff11j") << false;
    QTest::newRow("Chinese") << QStringLiteral("\u516c\u5f00\u8bfe\u516c\u5f00\u8bfe\u516c\u5f00\u8bfe")
                             << false;
    // Nine UTF-16 units, as the length counts them.
    QTest::newRow("lone surrogate") << QStringLiteral("acdefghi") + QString::fromUcs4(U"\U0001F600").left(1)
                                    << false;
    // Seven letters plus the two UTF-16 units of one emoji make a length of nine, so the length
    // test alone would let this through.
    QTest::newRow("seven letters and a surrogate pair")
        << QStringLiteral("acdefgh") + QString::fromUcs4(U"\U0001F600") << false;
}

void tst_SerialNumbers::serialNumberForm()
{
    QFETCH(QString, serialNumber);
    QFETCH(bool, legal);

    QCOMPARE(CourseEngineImpl::isSerialNumberLegal(serialNumber), legal);
}

void tst_SerialNumbers::illegalNumberFailsAtOnceAndAsksNothing_data()
{
    QTest::addColumn<QString>("serialNumber");

    QTest::newRow("8 characters") << "acdefghi";
    QTest::newRow("10 characters") << "acdefghijk";
    QTest::newRow("empty") << "";
    // The student's number in capitals: it must be refused, not converted to lower case and looked
    // up.
    QTest::newRow("upper case") << "AC3DKM9PZ";
    QTest::newRow("with o") << "ac3dkm9po";
}

void tst_SerialNumbers::illegalNumberFailsAtOnceAndAsksNothing()
{
    QFETCH(QString, serialNumber);
    startEngine();

    // A plain QSignalSpy records in the emitting thread during the emit, so the count can be
    // checked right after the call without running an event loop.
    QSignalSpy failed(engine(), &CourseEngine::signalSearchPublicCourseFail);
    QSignalSpy found(engine(), &CourseEngine::signalSearchPublicCourseOK);
    engine()->searchPublicCourse(serialNumber);
    // Within the call, on the caller's thread.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), serialNumber);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("ID_CourseEngineImpl_NumberNotLegal"));

    // Gives the engine's thread the chance to send a request or emit a second signal before the
    // counts below rule both out.
    drainEngineThread();
    QCOMPARE(m_service->sentCount(QStringLiteral("GetClassSNInfo")), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(found.count(), 0);
}

void tst_SerialNumbers::searchAnnouncesWhatTheNumberOpens_data()
{
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<quint32>("snIdentity");

    // The lesson data lists the student's number under identity 1 and the auditor's under 2; the
    // result must name the role of the number searched for.
    QTest::newRow("student's number") << kStudentNumber << quint32(LessonRole::Student);
    QTest::newRow("auditor's number") << kAuditorNumber << quint32(LessonRole::Auditor);
}

void tst_SerialNumbers::searchAnnouncesWhatTheNumberOpens()
{
    QFETCH(QString, serialNumber);
    QFETCH(quint32, snIdentity);
    startEngine();

    // The answer arrives through the engine's thread, so unlike in the illegal-number test the
    // result has to be waited for.
    QueuedSignalSpy found(engine(), &CourseEngine::signalSearchPublicCourseOK);
    QueuedSignalSpy failed(engine(), &CourseEngine::signalSearchPublicCourseFail);
    engine()->searchPublicCourse(serialNumber);
    QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 10000);
    QCOMPARE(failed.count(), 0);

    const auto sent = m_service->sentRequestsOf<GetClassSNInfo::Request>();
    QCOMPARE(int(sent.size()), 1);
    QCOMPARE(QString::fromStdString(sent.front()->serialNumber), serialNumber);
    QCOMPARE(sent.front()->uid, kUid);

    const auto result = found.at(0).at(0).value<PublicCourseSearchResult>();
    QCOMPARE(result.serialNumber, serialNumber);
    QCOMPARE(result.snIdentity, snIdentity);
    // snIdentity tells what the number grants, userIdentity what the user already is. The lesson
    // was loaded with inSnapshot false, so here the user is no member whichever number is used.
    QCOMPARE(result.userIdentity, quint32(kNotMember));
    QCOMPARE(result.school.schoolId, kSchool);
    QCOMPARE(result.school.name, QStringLiteral("Hilltop"));
    QCOMPARE(result.course.schoolId, kSchool);
    QCOMPARE(result.course.courseId, kCourse);
    QCOMPARE(result.course.courseName, QStringLiteral("Public course"));
    QVERIFY(result.course.isPublic());
    QCOMPARE(result.lesson.lessonId, kLesson);
    QCOMPARE(result.lesson.className, QStringLiteral("Open day \u516c\u5f00\u8bfe"));
    QCOMPARE(result.lesson.teacherUid, quint64(20001));
    QCOMPARE(result.lesson.startTime, kStart);
    QCOMPARE(result.lesson.prelectTimeLength, qint64(2700));
    QCOMPARE(result.lesson.type, Type::Public);
}

void tst_SerialNumbers::searchFailureNamesTheReason_data()
{
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");

    // The data knows no lesson of this number: the service answers 0x0404003E.
    QTest::newRow("unknown number") << "zzzzzzzzz" << quint32(0)
                                    << "ID_CourseEngineImpl_SerialNumberIsInvalid"
                                    << "404003E";
    // Forces the same code for a number the data does know, which shows that the text follows from
    // the code and not from the lookup.
    QTest::newRow("invalid number") << kStudentNumber << quint32(0x0404003E)
                                    << "ID_CourseEngineImpl_SerialNumberIsInvalid"
                                    << "404003E";
    QTest::newRow("database failure")
        << kStudentNumber << quint32(9) << "ID_CourseEngineImpl_DatabaseAccessFailed"
        << "9";
    QTest::newRow("code 5") << kStudentNumber << quint32(5) << "ID_CourseEngineImpl_UnknownError"
                            << "5";
    // One above the code for an invalid number: the match must be exact, so this falls back to the
    // unknown error.
    QTest::newRow("a neighbouring code")
        << kStudentNumber << quint32(0x0404003F) << "ID_CourseEngineImpl_UnknownError"
        << "404003F";
}

void tst_SerialNumbers::searchFailureNamesTheReason()
{
    QFETCH(QString, serialNumber);
    QFETCH(quint32, code);
    QFETCH(QString, text);
    QFETCH(QString, logged);
    startEngine();
    // Code 0 in a row means no override, and the service answers from its data.
    if (code != 0)
        m_service->setResponseCode(QStringLiteral("GetClassSNInfo"), code);

    // Recording begins after the start, so warnings from the snapshot are not counted. The logged
    // column holds the code in hexadecimal without leading zeros, 0x0404003E as 404003E.
    LogRecorder log;
    QueuedSignalSpy found(engine(), &CourseEngine::signalSearchPublicCourseOK);
    QueuedSignalSpy failed(engine(), &CourseEngine::signalSearchPublicCourseFail);
    engine()->searchPublicCourse(serialNumber);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    drainEngineThread();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(found.count(), 0);
    QCOMPARE(failed.at(0).at(0).toString(), serialNumber);
    QCOMPARE(failed.at(0).at(1).toString(), text);
    QCOMPARE(EngineTest::responseCodeWarnings(log, logged), 1);
    QVERIFY(AvatarManager::instance()->askedAvatarDownloads().isEmpty());
}

void tst_SerialNumbers::searchFetchesTheCoursePictureUnlessHeld_data()
{
    // Here held is a picture downloaded before the search, empty for none, and asked lists all
    // downloads expected for the course, that earlier one included. With a searched and b held the
    // list is b, a; with a held already it stays at a alone.
    QTest::addColumn<QString>("photoUrl");
    QTest::addColumn<QString>("held");
    QTest::addColumn<AskedUrls>("asked");

    const QUrl a = m_http.url(QStringLiteral("/a.png"));
    const QUrl b = m_http.url(QStringLiteral("/b.png"));
    QTest::newRow("no picture held") << a.toString() << QString() << AskedUrls{a};
    QTest::newRow("same picture held") << a.toString() << a.toString() << AskedUrls{a};
    QTest::newRow("another picture held") << a.toString() << b.toString() << AskedUrls{b, a};
    QTest::newRow("relative address") << "/a.png" << QString() << AskedUrls{a};
    QTest::newRow("relative address of the picture held") << "/a.png" << a.toString() << AskedUrls{a};
    // Addresses with a file or javascript scheme must start no download, so the list keeps only
    // what was held before.
    QTest::newRow("file address") << "file:///etc/hostname" << QString() << AskedUrls{};
    QTest::newRow("script address") << "javascript:alert(1)" << b.toString() << AskedUrls{b};
    QTest::newRow("no address") << "" << b.toString() << AskedUrls{b};
}

void tst_SerialNumbers::searchFetchesTheCoursePictureUnlessHeld()
{
    QFETCH(QString, photoUrl);
    QFETCH(QString, held);
    QFETCH(AskedUrls, asked);
    startEngine(photoUrl);

    AvatarManager* avatars = AvatarManager::instance();
    const ClusterID cluster(kCourse, CourseCluster);
    if (!held.isEmpty()) {
        bool done = false;
        // The callback stores its ok flag, so a failed download leaves done false and ends in the
        // timeout instead of passing as a held picture.
        avatars->downloadClusterAvatar(cluster, QUrl(held), [&done](bool ok) { done = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    }

    QueuedSignalSpy found(engine(), &CourseEngine::signalSearchPublicCourseOK);
    engine()->searchPublicCourse(kStudentNumber);
    QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 10000);
    // Asked for before the result was announced.
    QCOMPARE(askedUrls(cluster), asked);
    // The last address asked for is the one the course must end up with, be it the new picture or
    // the one already held. With an empty list there is nothing to wait for.
    if (!asked.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(avatars->getClusterAvatarUrl(cluster), asked.last(), 10000);
}

void tst_SerialNumbers::lessonNumbersAreAskedByLessonCourseSchool()
{
    startEngine();
    LogRecorder log;

    // Nothing is waited for: the answer is still held when the call returns.
    m_service->setHoldAnswers(true);
    QCOMPARE(engine()->requestClassSNList(kSchool, kCourse, kLesson), 0);
    // The next lesson id is not in the data, yet the call returns 0 as well: the return value says
    // nothing about the answer to come.
    QCOMPARE(engine()->requestClassSNList(kSchool, kCourse, kLesson + 1), 0);
    const auto sent = m_service->sentRequestsOf<GetClassSNList::Request>();
    QCOMPARE(int(sent.size()), 2);
    QCOMPARE(sent.front()->lessonId, kLesson);
    QCOMPARE(sent.front()->courseId, kCourse);
    QCOMPARE(sent.front()->schoolId, kSchool);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->heldCount(), 2, 10000);

    // The lesson the service does not know is answered with a code, which the handler logs.
    const int delivered = m_service->deliveredCount();
    m_service->releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(m_service->deliveredCount() == delivered + 2, 10000);
    drainEngineThread();
    // One warning in all and one with 4040004 means that the known lesson's answer logged none.
    QCOMPARE(EngineTest::responseCodeWarnings(log), 1);
    QCOMPARE(EngineTest::responseCodeWarnings(log, QStringLiteral("4040004")), 1);
}

void tst_SerialNumbers::lessonNumberListKeepsTheLastOfAnIdentity()
{
    // Identity 1 occurs twice, with different first fields 0 and 7, and the later number must win,
    // so four entries become three. The last string is the UTF-8 form of one Chinese character and
    // checks the conversion to QString.
    const std::vector<GetClassSNListResponse::SN_Identity_S> entries{
        {0, 1, "acdefghij"}, {0, 2, "x7x7x7x7x"}, {7, 1, "kmnpqrstu"}, {0, 255, "\xe5\x85\xac"}};
    const LessonSNList list = CourseEngineImpl::toLessonSNList(entries);
    QCOMPARE(list.snList.size(), 3);
    QCOMPARE(list.getSN(1, QString()), QStringLiteral("kmnpqrstu"));
    QCOMPARE(list.getSN(2, QString()), QStringLiteral("x7x7x7x7x"));
    QCOMPARE(list.getSN(255, QString()), QStringLiteral("\u516c"));
    // An identity without an entry yields the caller's fallback, the second argument.
    QCOMPARE(list.getSN(3, QStringLiteral("none")), QStringLiteral("none"));
    QVERIFY(CourseEngineImpl::toLessonSNList({}).snList.isEmpty());
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(tst_SerialNumbers)
#include "tst_serialnumbers.moc"
