#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "CourseEngineTestAccess.h"
#include "EngineFixture.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <QJsonArray>
#include <QtTest>

using namespace OrvEngine;
using EngineTest::drainEngineThread;
using EngineTest::engine;
using EngineTest::invokeHandler;
using EngineTest::QueuedSignalSpy;
using StoreTest::LogRecorder;

namespace {

constexpr quint64 kUid = 10001;
constexpr quint64 kSchool = 501;
constexpr quint64 kCourse = 7001;
// A course the user is not in.
constexpr quint64 kOtherCourse = 7002;
constexpr quint64 kTag = 1700000000ull << 24;
// In the snapshot, the user a student.
constexpr quint64 kLessonA = 900001;
constexpr quint64 kLessonB = 900002;
constexpr quint64 kLessonC = 900003;
// In the snapshot, the user released from it.
constexpr quint64 kReleasedLesson = 900004;
// Known to the service, not yet in the snapshot.
constexpr quint64 kNewLesson = 900005;
// A joint slave lesson the user teaches, not in the snapshot.
constexpr quint64 kSlaveITeach = 900006;
// A lesson of the course the user is not in.
constexpr quint64 kOtherCourseLesson = 900007;
// A joint master lesson of the user's course, not yet in the snapshot.
constexpr quint64 kJointMaster = 900008;
// The class attribute's joint-lesson bit (62).
const char* const kJointBit = "4611686018427387904";

DataStore* store()
{
    return engine()->dataStore();
}

QSharedPointer<SnapshotLesson> snapshotLesson(quint64 lessonId)
{
    return store()->getSnapshotLesson(lessonId, DataStore::getDatabase());
}

QJsonObject lesson(quint64 id, quint64 courseId = kCourse)
{
    return QJsonObject{
        {"schoolId", qint64(kSchool)},
        {"courseId", qint64(courseId)},
        {"id", qint64(id)},
        {"timeTag", QString::number(kTag + id)},
        {"startIn", 7200},
        {"length", 3600},
        {"status", 1},
        {"type", 1},
        {"recording", QJsonObject{{"timeTag", QString::number(kTag + id)},
                                  {"download", QStringLiteral("https://vod.example/%1").arg(id)}}},
        {"role", QJsonObject{{"identity", 1}, {"identityTimeTag", QString::number(kTag)}}}};
}

QJsonObject data()
{
    const auto course = [](quint64 id, bool inSnapshot) {
        return QJsonObject{{"schoolId", qint64(kSchool)},
                           {"id", qint64(id)},
                           {"timeTag", QString::number(kTag + id)},
                           {"status", 1},
                           {"type", 1},
                           {"name", QStringLiteral("Course %1").arg(id)},
                           {"standing", QJsonObject{{"identityTimeTag", QString::number(kTag)}}},
                           {"inSnapshot", inSnapshot}};
    };
    QJsonObject released = lesson(kReleasedLesson);
    released["role"] =
        QJsonObject{{"identity", 1}, {"identityTimeTag", QString::number(kTag)}, {"released", 1}};
    QJsonObject added = lesson(kNewLesson);
    added["inSnapshot"] = false;
    QJsonObject slave = lesson(kSlaveITeach);
    slave["inSnapshot"] = false;
    slave["type"] = 9;
    slave["role"] = QJsonObject{{"identity", 3}, {"identityTimeTag", QString::number(kTag)}};
    QJsonObject other = lesson(kOtherCourseLesson, kOtherCourse);
    other["inSnapshot"] = false;
    QJsonObject joint = lesson(kJointMaster);
    joint["inSnapshot"] = false;
    joint["classAttribute"] = kJointBit;
    return QJsonObject{{"uid", qint64(kUid)},
                       {"schools", QJsonArray{QJsonObject{{"id", qint64(kSchool)}}}},
                       {"courses", QJsonArray{course(kCourse, true), course(kOtherCourse, false)}},
                       {"lessons", QJsonArray{lesson(kLessonA), lesson(kLessonB), lesson(kLessonC), released,
                                              added, slave, other, joint}}};
}

} // namespace

class tst_LessonPushes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pushWithBadCodeWritesNothing_data();
    void pushWithBadCodeWritesNothing();
    void recordingsAnnouncedAfterOneCommit();
    void lessonAdded_data();
    void lessonAdded();
    void jointLessonWithoutItsAnswerIsNotWritten();
    void simplePushesReachTheStore();
    void lessonEndAnnouncesNoCountsOutsideTheLock();
    void lessonModified_data();
    void lessonModified();
    void lessonAddRule_data();
    void lessonAddRule();
    void prepareThenStartResetsOnce();

private:
    EngineTest::ServiceFixture m_fixture;
};

void tst_LessonPushes::init()
{
    QVERIFY(m_fixture.setUp(kUid));
    QVERIFY(m_fixture.service->loadJson(data()));
    QVERIFY(m_fixture.startEngine(kUid));
    QVERIFY(snapshotLesson(kLessonA));
}

void tst_LessonPushes::cleanup()
{
    m_fixture.tearDown();
}

void tst_LessonPushes::pushWithBadCodeWritesNothing_data()
{
    QTest::addColumn<QString>("handler");
    for (const char* handler : {"responseClassAddedInform", "responseRedidOrfoModified",
                                "responseGetRedidOrfo", "responseModifyClassStatusInform",
                                "responsePublicClasswareModifyInform", "responsePrivateClasswareModifyInform",
                                "responseClassVODChangedInform", "responseClassTimeChangedInform"})
        QTest::newRow(handler) << QString::fromLatin1(handler);
}

void tst_LessonPushes::pushWithBadCodeWritesNothing()
{
    QFETCH(QString, handler);
    const QSharedPointer<LessonInfo> before = store()->getLessonInfo(kLessonA, false);
    CourseEngineImpl* e = engine();
    QueuedSignalSpy infoChanged(e, &CourseEngine::signalLessonInfoChanged);
    QueuedSignalSpy added(e, &CourseEngine::signalLessonAdded);
    QueuedSignalSpy removed(e, &CourseEngine::signalRemoveLesson);
    QueuedSignalSpy vodChanged(e, &CourseEngine::signalLessonVodChanged);
    QueuedSignalSpy timeChanged(store(), &DataStore::signalLessonTimeChanged);
    LogRecorder log;

    // Each push as the service would send it to change lesson A or add a new one, but refused.
    const SimulatedData::Lesson* a = m_fixture.service->sharedData()->lesson(kLessonA);
    ServerProxy::RedidOrfo changed = a->info;
    changed.setTimeTag(kTag + kLessonA + 1);
    changed.setStatus(0);
    const auto refused = [](auto message) {
        message->SetResponseCode(0x7F);
        message->sid = kSchool;
        message->courseId = kCourse;
        return message;
    };
    const auto refusedOfLesson = [&](auto message) {
        message = refused(message);
        message->cid = kLessonA;
        message->timeTag = kTag + kLessonA + 1;
        return message;
    };
    const QByteArray name = handler.toLatin1();
    bool result = true;
    if (handler == "responseClassAddedInform") {
        auto m = refused(QSharedPointer<ClassAddedInformResponse>::create());
        m->cid = kNewLesson;
        m->redidOrfo = m_fixture.service->sharedData()->lesson(kNewLesson)->info;
        result = invokeHandler(name.constData(), m);
    } else if (handler == "responseRedidOrfoModified") {
        auto m = refused(QSharedPointer<RedidOrfoModifiedResponse>::create());
        m->redidOrfo = changed;
        result = invokeHandler(name.constData(), m);
    } else if (handler == "responseGetRedidOrfo") {
        auto m = refused(QSharedPointer<GetRedidOrfoResponse>::create());
        m->redidOrfo = changed;
        result = invokeHandler(name.constData(), m);
    } else if (handler == "responseModifyClassStatusInform") {
        auto m = refusedOfLesson(QSharedPointer<ModifyClassStatusInformResponse>::create());
        m->status = 0;
        result = invokeHandler(name.constData(), m);
    } else if (handler == "responsePublicClasswareModifyInform") {
        auto m = refusedOfLesson(QSharedPointer<PublicClasswareModifyInformResponse>::create());
        m->publicCourseware = "{\"changed\":1}";
        result = invokeHandler(name.constData(), m);
    } else if (handler == "responsePrivateClasswareModifyInform") {
        auto m = refusedOfLesson(QSharedPointer<PrivateClasswareModifyInformResponse>::create());
        m->privateCoursewareList.resize(1);
        result = invokeHandler(name.constData(), m);
    } else if (handler == "responseClassVODChangedInform") {
        auto m = refused(QSharedPointer<ClassVODChangedInformResponse>::create());
        MessageProcessor::VOD_Info_s entry = a->recording;
        entry.TimeTag += 1;
        m->vodList.push_back(entry);
        result = invokeHandler(name.constData(), m);
    } else {
        auto m = refusedOfLesson(QSharedPointer<ClassTimeChangedInformResponse>::create());
        m->startTime = a->info.getStartTime() + 600;
        m->prelectTimeLength = 60;
        result = invokeHandler(name.constData(), m);
    }
    QVERIFY(!result);
    drainEngineThread();
    QCOMPARE(EngineTest::responseCodeWarnings(log, "7F"), 1);
    QCOMPARE(infoChanged.count(), 0);
    QCOMPARE(added.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(vodChanged.count(), 0);
    QCOMPARE(timeChanged.count(), 0);
    QVERIFY(!snapshotLesson(kNewLesson));
    QCOMPARE(snapshotLesson(kLessonA)->status, 1);
    const QSharedPointer<LessonInfo> after = store()->getLessonInfo(kLessonA, false);
    QCOMPARE(bool(after), bool(before));
    if (after) {
        QCOMPARE(after->timeTag, before->timeTag);
        QCOMPARE(after->presetPublicCourseware, before->presetPublicCourseware);
    }
    QCOMPARE(m_fixture.service->sentRequests().size(), 0);
}

void tst_LessonPushes::recordingsAnnouncedAfterOneCommit()
{
    // Heard on the engine's thread as the store emits: the commit line must be out by then.
    QStringList heardBeforeCommit;
    LogRecorder log;
    QObject receiver;
    connect(
        store(), &DataStore::signalLessonVodChanged, &receiver,
        [&](qulonglong, qulonglong, qulonglong lessonId) {
            if (!log.text().contains("Commit Transaction"))
                heardBeforeCommit << QString::number(lessonId);
        },
        Qt::DirectConnection);
    QueuedSignalSpy vodChanged(engine(), &CourseEngine::signalLessonVodChanged);

    QVERIFY(m_fixture.service->pushRecordings({kLessonA, kLessonB, kLessonC}));
    QVERIFY(m_fixture.settle());

    QTRY_COMPARE_WITH_TIMEOUT(vodChanged.count(), 3, 10000);
    QVERIFY2(heardBeforeCommit.isEmpty(), qPrintable(heardBeforeCommit.join(',')));
    QCOMPARE(log.lines({QtInfoMsg}).filter("Start Transaction").size(), 1);
    QCOMPARE(log.lines({QtInfoMsg}).filter("Commit Transaction").size(), 1);
    QList<quint64> announced;
    for (const QList<QVariant>& signal : vodChanged)
        announced << signal.at(2).toULongLong();
    QCOMPARE(announced, (QList<quint64>{kLessonA, kLessonB, kLessonC}));
    for (const quint64 lessonId : {kLessonA, kLessonB, kLessonC}) {
        const QSharedPointer<LessonVod> vod = store()->getLessonVod(lessonId);
        QVERIFY(vod);
        QCOMPARE(vod->download, QStringLiteral("https://vod.example/%1").arg(lessonId));
    }
}

void tst_LessonPushes::lessonAdded_data()
{
    QTest::addColumn<quint64>("lessonId");
    QTest::addColumn<bool>("inSnapshot");
    QTest::addColumn<int>("infoChanged");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("request");
    // The joint-lesson request the push waits for before it writes.
    QTest::addColumn<QString>("jointRequest");

    QTest::newRow("a joint slave lesson the user teaches")
        << kSlaveITeach << false << 0 << 0 << QString() << QString();
    // The course's relative information brings the lesson, and with it its announcement.
    QTest::newRow("a course not in the snapshot")
        << kOtherCourseLesson << true << 0 << 1 << QStringLiteral("GetCourseRelativeInfo") << QString();
    QTest::newRow("existing, not released") << kLessonA << true << 1 << 0 << QString() << QString();
    QTest::newRow("existing, released") << kReleasedLesson << true << 0 << 0 << QString() << QString();
    QTest::newRow("new") << kNewLesson << true << 1 << 1 << QString() << QString();
    QTest::newRow("a new joint master lesson")
        << kJointMaster << true << 1 << 1 << QString() << QStringLiteral("GetSlaveClassList");
}

void tst_LessonPushes::lessonAdded()
{
    QFETCH(quint64, lessonId);
    QFETCH(bool, inSnapshot);
    QFETCH(int, infoChanged);
    QFETCH(int, added);
    QFETCH(QString, request);
    QFETCH(QString, jointRequest);

    CourseEngineImpl* e = engine();
    QueuedSignalSpy infoSpy(e, &CourseEngine::signalLessonInfoChanged);
    QueuedSignalSpy addedSpy(e, &CourseEngine::signalLessonAdded);
    m_fixture.service->setHoldAnswers(!jointRequest.isEmpty());
    QVERIFY(m_fixture.service->pushLessonAdded(lessonId));
    QVERIFY(m_fixture.settle());
    drainEngineThread();
    if (!jointRequest.isEmpty()) {
        // The first pass only asks for the joint lessons.
        QCOMPARE(m_fixture.service->sentCount(jointRequest), 1);
        QCOMPARE(m_fixture.service->sentRequestsOf<JointClass::GetSlaveClassListRequest>().front()->lessonId,
                 lessonId);
        QVERIFY(!snapshotLesson(lessonId));
        QVERIFY(!store()->getLessonInfo(lessonId, false));
        QCOMPARE(infoSpy.count(), 0);
        QCOMPARE(addedSpy.count(), 0);
        m_fixture.service->setHoldAnswers(false);
        m_fixture.service->releaseHeld();
        QVERIFY(m_fixture.settle());
        drainEngineThread();
    }

    const QSharedPointer<SnapshotLesson> row = snapshotLesson(lessonId);
    QCOMPARE(bool(row), inSnapshot);
    QCOMPARE(std::count_if(infoSpy.cbegin(), infoSpy.cend(),
                           [&](const QList<QVariant>& s) { return s.at(2).toULongLong() == lessonId; }) > 0,
             infoChanged > 0);
    QCOMPARE(addedSpy.count(), added);
    QStringList names;
    for (const SimulatedService::SentRequest& sent : m_fixture.service->sentRequests())
        names << sent.name;
    QCOMPARE(names.contains(QStringLiteral("GetCourseRelativeInfo")), !request.isEmpty());
    if (lessonId == kNewLesson || lessonId == kJointMaster) {
        QCOMPARE(row->identifyConfirmed, 1u);
        QCOMPARE(row->vodTimeTag, 0ull);
        QCOMPARE(row->identity, 1);
        QVERIFY(store()->getLessonInfo(lessonId, false));
    }
}

void tst_LessonPushes::jointLessonWithoutItsAnswerIsNotWritten()
{
    CourseEngineImpl* e = engine();
    QueuedSignalSpy infoSpy(e, &CourseEngine::signalLessonInfoChanged);
    QueuedSignalSpy addedSpy(e, &CourseEngine::signalLessonAdded);
    m_fixture.service->setHoldAnswers(true);
    QVERIFY(m_fixture.service->pushLessonAdded(kJointMaster));
    QVERIFY(m_fixture.settle());
    QCOMPARE(m_fixture.service->sentCount(QStringLiteral("GetSlaveClassList")), 1);

    // The answer goes with the connection.
    m_fixture.service->dropConnection();
    m_fixture.service->discardHeld();
    m_fixture.service->setHoldAnswers(false);
    QVERIFY(m_fixture.settle());
    drainEngineThread();

    QVERIFY(!snapshotLesson(kJointMaster));
    QVERIFY(!store()->getLessonInfo(kJointMaster, false));
    QCOMPARE(infoSpy.count(), 0);
    QCOMPARE(addedSpy.count(), 0);
}

void tst_LessonPushes::simplePushesReachTheStore()
{
    QVERIFY(m_fixture.service->pushLessonDetails(kLessonA));
    QVERIFY(m_fixture.settle());
    QTRY_VERIFY_WITH_TIMEOUT(store()->getLessonInfo(kLessonA, false), 10000);

    const quint64 newer = kTag + kLessonA + 1;
    QVERIFY(m_fixture.service->pushPublicCourseware(kLessonA, newer, QStringLiteral("{\"deck\":2}")));
    QVERIFY(m_fixture.settle());
    QTRY_COMPARE_WITH_TIMEOUT(store()->getLessonInfo(kLessonA, false)->presetPublicCourseware,
                              QStringLiteral("{\"deck\":2}"), 10000);

    QVERIFY(m_fixture.service->pushLessonStatus(kLessonB, kTag + kLessonB + 1, 0));
    QVERIFY(m_fixture.settle());
    QTRY_COMPARE_WITH_TIMEOUT(snapshotLesson(kLessonB)->status, 0, 10000);
}

void tst_LessonPushes::lessonEndAnnouncesNoCountsOutsideTheLock()
{
    CourseEngineImpl* e = engine();
    CourseEngineTestAccess::setClassroomCount(e, kLessonA, 3, 5);
    // Connected directly: it runs on the engine's thread inside the emission and reads the counts,
    // which waits for ever while the emitter holds their lock.
    QList<QPair<uint, uint>> readInside;
    QObject receiver;
    connect(
        e, &CourseEngine::signalInClassroomCountChanged, &receiver,
        [&](qulonglong, qulonglong, qulonglong lessonId, uint, uint) {
            readInside << CourseEngine::instance()->getInClassroomCount(lessonId);
        },
        Qt::DirectConnection);
    QueuedSignalSpy ended(e, &CourseEngine::signalLessonEnd);
    QueuedSignalSpy counts(e, &CourseEngine::signalInClassroomCountChanged);

    emit store()->signalLessonEnd(kSchool, kCourse, kLessonA);
    QTRY_COMPARE_WITH_TIMEOUT(counts.count(), 1, 10000);

    QCOMPARE(ended.count(), 1);
    QCOMPARE(counts.first().at(3).toUInt(), 0u);
    QCOMPARE(counts.first().at(4).toUInt(), 0u);
    QCOMPARE(readInside, (QList<QPair<uint, uint>>{qMakePair(0u, 0u)}));
}

void tst_LessonPushes::lessonModified_data()
{
    QTest::addColumn<quint16>("type");
    QTest::addColumn<quint8>("status");
    QTest::addColumn<quint64>("courseId");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("line");

    QTest::newRow("status 0") << quint16(1) << quint8(0) << kCourse << true << 1 << QString();
    QTest::newRow("a temporary lesson")
        << quint16(2) << quint8(0) << kCourse << true << 0 << "temp class, should ignore";
    QTest::newRow("a course of another school")
        << quint16(1) << quint8(0) << kOtherCourse << false << 0 << "SID:501,CourseID:7002,ClassID:900001";
}

void tst_LessonPushes::lessonModified()
{
    QFETCH(quint16, type);
    QFETCH(quint8, status);
    QFETCH(quint64, courseId);
    QFETCH(bool, result);
    QFETCH(int, removed);
    QFETCH(QString, line);

    QueuedSignalSpy removedSpy(engine(), &CourseEngine::signalRemoveLesson);
    LogRecorder log;
    auto message = QSharedPointer<RedidOrfoModifiedResponse>::create();
    message->sid = kSchool;
    message->courseId = courseId;
    message->redidOrfo = m_fixture.service->sharedData()->lesson(kLessonA)->info;
    message->redidOrfo.setTimeTag(kTag + kLessonA + 1);
    message->redidOrfo.setTypeValue(type);
    message->redidOrfo.setStatus(status);
    QCOMPARE(invokeHandler("responseRedidOrfoModified", message), result);
    drainEngineThread();

    QCOMPARE(removedSpy.count(), removed);
    if (!line.isEmpty())
        QVERIFY2(log.text().contains(line), qPrintable(log.text()));
    const QSharedPointer<LessonInfo> info = store()->getLessonInfo(kLessonA, false);
    QCOMPARE(info && info->timeTag == kTag + kLessonA + 1, removed == 1);
}

void tst_LessonPushes::lessonAddRule_data()
{
    QTest::addColumn<quint64>("lessonId");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("line");

    QTest::newRow("a member") << kLessonA << 1 << "lesson add special case ";
    QTest::newRow("released") << kReleasedLesson << 0 << "oops lesson not add ";
    QTest::newRow("not in the snapshot") << kNewLesson << 0 << "add null lesson";
}

void tst_LessonPushes::lessonAddRule()
{
    QFETCH(quint64, lessonId);
    QFETCH(int, added);
    QFETCH(QString, line);

    QueuedSignalSpy addedSpy(engine(), &CourseEngine::signalLessonAdded);
    QueuedSignalSpy dates(engine(), &CourseEngine::signalDateLessonChanged);
    LogRecorder log;
    QVERIFY(QMetaObject::invokeMethod(engine(), "onLessonAdd", Qt::BlockingQueuedConnection,
                                      Q_ARG(qulonglong, kSchool), Q_ARG(qulonglong, kCourse),
                                      Q_ARG(qulonglong, lessonId)));
    drainEngineThread();
    QCOMPARE(addedSpy.count(), added);
    QCOMPARE(dates.count(), added);
    QVERIFY2(log.text().contains(line), qPrintable(log.text()));
}

void tst_LessonPushes::prepareThenStartResetsOnce()
{
    LogRecorder log;
    const auto call = [](const char* reaction) {
        return QMetaObject::invokeMethod(engine(), reaction, Qt::BlockingQueuedConnection,
                                         Q_ARG(qulonglong, kSchool), Q_ARG(qulonglong, kCourse),
                                         Q_ARG(qulonglong, kLessonA));
    };
    QueuedSignalSpy prepared(engine(), &CourseEngine::signalLessonPrepare);
    QueuedSignalSpy started(engine(), &CourseEngine::signalLessonStart);
    QVERIFY(call("onLessonPrepare"));
    QVERIFY(call("onLessonStart"));
    drainEngineThread();

    QCOMPARE(prepared.count(), 1);
    QCOMPARE(started.count(), 1);
    QCOMPARE(log.lines({QtInfoMsg}).filter("init to {0,0} and requestClassTimeStatistics").size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service->sentRequestsOf<GetUserNumberInClassroom::Request>().size(),
                              size_t(1), 10000);
}

QTEST_MAIN(tst_LessonPushes)

#include "tst_lessonpushes.moc"
