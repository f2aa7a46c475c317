/*
 * Feeds service messages and store signals to a running engine and checks what it stores,
 * announces and requests in return. The engine starts on the snapshot described by data(), whose
 * lessons each stand for one case, so a test chooses a case by choosing a lesson id. A message
 * arrives as a push from the simulated service or by calling its handler, and some reactions are
 * started by invoking a slot or emitting a signal. Before counting signals, most tests settle the
 * service and drain the engine's thread, because a check for zero made too early would prove
 * nothing.
 */
#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "CourseEngineTestAccess.h"
#include "EngineFixture.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/StateStore.h>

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
// The shift leaves the low 24 bits free. Lesson ids such as 900001 are below 16777216 and fit
// there, so kTag + id differs for each lesson, and adding 1 gives a newer tag for the same one.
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
// In the snapshot without the user's role (not confirmed): the user teaches the first, is no
// member of the second, and the third has ended.
constexpr quint64 kUnconfirmed = 900009;
constexpr quint64 kUnconfirmedNotMine = 900010;
constexpr quint64 kUnconfirmedEnded = 900011;

// The tag is one above the kTag used for roles in lesson(), so the standing given by a member list
// is the newer one. Tags are written as text because they are about 2.85e16, above 2^53, where a
// double no longer holds every whole number and the + 1 could be lost.
QJsonObject member(quint64 uid, int identity)
{
    return QJsonObject{
        {"uid", qint64(uid)}, {"identity", identity}, {"identityTimeTag", QString::number(kTag + 1)}};
}

DataStore* store()
{
    return engine()->dataStore();
}

// Reads the row through the calling thread's connection. Null means that the lesson has no row,
// which several tests expect.
QSharedPointer<SnapshotLesson> snapshotLesson(quint64 lessonId)
{
    return store()->getSnapshotLesson(lessonId, DataStore::getDatabase());
}

// The base case that data() varies: a lesson two hours ahead and one hour long, with a recording,
// and the user in it as a student. classAheadAnswer() compares its leads with the 7200 seconds, so
// a change here changes the states expected there.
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

// Gives the whole document the service answers from. Special lessons are made by overwriting
// fields of the base lesson, so each differs only in what its case needs.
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
    // The role object is replaced as a whole, so identity and tag are repeated next to the
    // released flag.
    QJsonObject released = lesson(kReleasedLesson);
    released["role"] =
        QJsonObject{{"identity", 1}, {"identityTimeTag", QString::number(kTag)}, {"released", 1}};
    QJsonObject added = lesson(kNewLesson);
    // The service knows the lesson, but the snapshot does not bring it. It can reach the store
    // only through a push or a request.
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
    // The member list makes the user identity 3 while the role from lesson() stays 1. This shows
    // which source the engine used: lessonAdded() expects 1 from the role, and
    // missedLessonTakesTheUsersRole() expects 3 from the members.
    added["members"] = QJsonArray{member(kUid, 3)};
    // The details alone: the role group is not announced.
    const auto unconfirmed = [](quint64 id, const QJsonArray& members) {
        QJsonObject l = lesson(id);
        l["snapshotFlags"] = 1;
        l["members"] = members;
        return l;
    };
    QJsonObject ended = unconfirmed(kUnconfirmedEnded, QJsonArray{member(kUid, 3)});
    // The member list names the user just as in the first unconfirmed lesson, so only the ending
    // can explain why no members are asked for.
    ended["prelectResult"] = 3;
    return QJsonObject{
        {"uid", qint64(kUid)},
        {"schools", QJsonArray{QJsonObject{{"id", qint64(kSchool)}}}},
        {"courses", QJsonArray{course(kCourse, true), course(kOtherCourse, false)}},
        {"lessons",
         QJsonArray{lesson(kLessonA), lesson(kLessonB), lesson(kLessonC), released, added, slave, other,
                    joint, unconfirmed(kUnconfirmed, QJsonArray{member(2, 1), member(kUid, 3)}),
                    unconfirmed(kUnconfirmedNotMine, QJsonArray{member(2, 1)}), ended}}};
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
    void classAheadAnswer_data();
    void classAheadAnswer();
    void sceneCaseFetchesMissingDetailsLater_data();
    void sceneCaseFetchesMissingDetailsLater();
    void missedLessonTakesTheUsersRole_data();
    void missedLessonTakesTheUsersRole();

private:
    // Holds the simulated service and starts the engine against it. The tests reach the service
    // through it, and use settle() to let pushes and answers be delivered.
    EngineTest::ServiceFixture m_fixture;
};

void tst_LessonPushes::init()
{
    QVERIFY(m_fixture.setUp(kUid));
    // The document has to be loaded before the engine starts, because the engine's snapshot is
    // answered from it. The last check makes sure that lesson A's row is there before a test
    // relies on it.
    QVERIFY(m_fixture.service->loadJson(data()));
    QVERIFY(m_fixture.startEngine(kUid));
    QVERIFY(snapshotLesson(kLessonA));
}

void tst_LessonPushes::cleanup()
{
    m_fixture.tearDown();
    // This object is shared by all tests, and one of them switches it to manual mode. It is put
    // back here and not at the end of that test, because a failed check returns from the test
    // early.
    StateStore* state = StateStore::instance();
    state->clearBufferedActions();
    state->setManualMode(false);
}

void tst_LessonPushes::pushWithBadCodeWritesNothing_data()
{
    QTest::addColumn<QString>("handler");
    // The name serves both as the row's title and as the choice of branch in the test. The last
    // name is handled by the final else, so a new handler needs a branch of its own before that.
    for (const char* handler : {"responseClassAddedInform", "responseRedidOrfoModified",
                                "responseGetRedidOrfo", "responseModifyClassStatusInform",
                                "responsePublicClasswareModifyInform", "responsePrivateClasswareModifyInform",
                                "responseClassVODChangedInform", "responseClassTimeChangedInform"})
        QTest::newRow(handler) << QString::fromLatin1(handler);
}

// Gives each handler a message that would change or add something if its response code were
// ignored. The handler has to return false, log one warning with the code, and leave rows,
// details, signals and requests as they were.
void tst_LessonPushes::pushWithBadCodeWritesNothing()
{
    QFETCH(QString, handler);
    // May be null, since lesson A's details need not be stored at this point. The comparison at
    // the end allows for that.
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
    // A copy with a newer tag and status 0. Being newer than what the service gave out, it cannot
    // be turned down as stale, so only the response code can explain that nothing is written.
    ServerProxy::RedidOrfo changed = a->info;
    changed.setTimeTag(kTag + kLessonA + 1);
    changed.setStatus(0);
    // Works for any of the message types, since it touches only fields they share. The message is
    // a shared pointer, so the caller gets back the object it passed in.
    const auto refused = [](auto message) {
        message->SetResponseCode(0x7F);
        message->sid = kSchool;
        message->courseId = kCourse;
        return message;
    };
    // For messages that carry the lesson id and the tag themselves. The others carry them inside
    // the details or the recording entry, which is why those branches call refused() directly.
    const auto refusedOfLesson = [&](auto message) {
        message = refused(message);
        message->cid = kLessonA;
        message->timeTag = kTag + kLessonA + 1;
        return message;
    };
    // Starts as true, so a branch that did not set it would fail the check for false below.
    bool result = true;
    if (handler == "responseClassAddedInform") {
        auto m = refused(QSharedPointer<ClassAddedInformResponse>::create());
        m->cid = kNewLesson;
        m->redidOrfo = m_fixture.service->sharedData()->lesson(kNewLesson)->info;
        result = invokeHandler(CourseEngineTestAccess::responseClassAddedInform, m);
    } else if (handler == "responseRedidOrfoModified") {
        auto m = refused(QSharedPointer<RedidOrfoModifiedResponse>::create());
        m->redidOrfo = changed;
        result = invokeHandler(CourseEngineTestAccess::responseRedidOrfoModified, m);
    } else if (handler == "responseGetRedidOrfo") {
        auto m = refused(QSharedPointer<GetRedidOrfoResponse>::create());
        m->redidOrfo = changed;
        result = invokeHandler(CourseEngineTestAccess::responseGetRedidOrfo, m);
    } else if (handler == "responseModifyClassStatusInform") {
        auto m = refusedOfLesson(QSharedPointer<ModifyClassStatusInformResponse>::create());
        m->status = 0;
        result = invokeHandler(CourseEngineTestAccess::responseModifyClassStatusInform, m);
    } else if (handler == "responsePublicClasswareModifyInform") {
        auto m = refusedOfLesson(QSharedPointer<PublicClasswareModifyInformResponse>::create());
        m->publicCourseware = "{\"changed\":1}";
        result = invokeHandler(CourseEngineTestAccess::responsePublicClasswareModifyInform, m);
    } else if (handler == "responsePrivateClasswareModifyInform") {
        auto m = refusedOfLesson(QSharedPointer<PrivateClasswareModifyInformResponse>::create());
        m->privateCoursewareList.resize(1);
        result = invokeHandler(CourseEngineTestAccess::responsePrivateClasswareModifyInform, m);
    } else if (handler == "responseClassVODChangedInform") {
        auto m = refused(QSharedPointer<ClassVODChangedInformResponse>::create());
        MessageProcessor::VOD_Info_s entry = a->recording;
        // One above the recording's own tag, again so that the entry counts as newer.
        entry.TimeTag += 1;
        m->vodList.push_back(entry);
        result = invokeHandler(CourseEngineTestAccess::responseClassVODChangedInform, m);
    } else {
        auto m = refusedOfLesson(QSharedPointer<ClassTimeChangedInformResponse>::create());
        // Ten minutes later and a length of 60 instead of 3600, so that both values would be a
        // change.
        m->startTime = a->info.getStartTime() + 600;
        m->prelectTimeLength = 60;
        result = invokeHandler(CourseEngineTestAccess::responseClassTimeChangedInform, m);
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
    // Both have to be null or both set. Once this holds, testing after alone is enough to read
    // both below.
    QCOMPARE(bool(after), bool(before));
    if (after) {
        QCOMPARE(after->timeTag, before->timeTag);
        QCOMPARE(after->presetPublicCourseware, before->presetPublicCourseware);
    }
    // A refused push must not make the engine ask for the data either.
    QCOMPARE(m_fixture.service->sentRequests().size(), 0);
}

void tst_LessonPushes::recordingsAnnouncedAfterOneCommit()
{
    // Heard on the engine's thread as the store emits: the commit line must be out by then.
    QStringList heardBeforeCommit;
    LogRecorder log;
    QObject receiver;
    // A queued connection would prove nothing here: by the time its slot ran, the commit line
    // would be in the log in any case. Run directly, the slot sees the log as it stands at the
    // moment of the emission.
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
    // One transaction for the three recordings together, not one for each.
    QCOMPARE(log.lines({QtInfoMsg}).filter("Start Transaction").size(), 1);
    QCOMPARE(log.lines({QtInfoMsg}).filter("Commit Transaction").size(), 1);
    QList<quint64> announced;
    // The third argument of the signal is the lesson id. The list is then compared in the order in
    // which the lessons were pushed.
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
    // Only zero or more than zero counts here, while the next column is an exact number.
    QTest::addColumn<int>("infoChanged");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("request");
    // The joint-lesson request the push waits for before it writes.
    QTest::addColumn<QString>("jointRequest");

    // Such a lesson is passed over entirely: no row, no signal and no request.
    QTest::newRow("a joint slave lesson the user teaches")
        << kSlaveITeach << false << 0 << 0 << QString() << QString();
    // The course's relative information brings the lesson, and with it its announcement.
    QTest::newRow("a course not in the snapshot")
        << kOtherCourseLesson << true << 0 << 1 << QStringLiteral("GetCourseRelativeInfo") << QString();
    QTest::newRow("existing, not released") << kLessonA << true << 1 << 0 << QString() << QString();
    // The row stays in the store, but the client hears nothing about a lesson the user was
    // released from.
    QTest::newRow("existing, released") << kReleasedLesson << true << 0 << 0 << QString() << QString();
    QTest::newRow("new") << kNewLesson << true << 1 << 1 << QString() << QString();
    QTest::newRow("a new joint master lesson")
        << kJointMaster << true << 1 << 1 << QString() << QStringLiteral("GetSlaveClassList");
}

// Pushes one added lesson and checks its row, the two signals and the requests it caused. Joint
// lessons take an extra step, because the engine handles their push in two passes with a request
// in between.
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
    // Answers are held back only for the joint lesson, so that the state between the two passes
    // can be looked at.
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
        // New answers are let through again before the held one is released, so nothing that the
        // second pass may ask for gets stuck.
        m_fixture.service->setHoldAnswers(false);
        m_fixture.service->releaseHeld();
        QVERIFY(m_fixture.settle());
        // The second pass runs once the answer's future has told the engine.
        QTRY_VERIFY_WITH_TIMEOUT(snapshotLesson(lessonId), 10000);
        drainEngineThread();
    }
    // The request went out as the engine handled the push; its answer is delivered after that.
    if (!request.isEmpty())
        QVERIFY(m_fixture.settle());

    const QSharedPointer<SnapshotLesson> row = snapshotLesson(lessonId);
    QCOMPARE(bool(row), inSnapshot);
    // Signals for other lessons of the course may come along, so only those with the pushed
    // lesson's id are looked at.
    QCOMPARE(std::count_if(infoSpy.cbegin(), infoSpy.cend(),
                           [&](const QList<QVariant>& s) { return s.at(2).toULongLong() == lessonId; }) > 0,
             infoChanged > 0);
    QTRY_COMPARE_WITH_TIMEOUT(addedSpy.count(), added, 10000);
    QStringList names;
    for (const SimulatedService::SentRequest& sent : m_fixture.service->sentRequests())
        names << sent.name;
    // Checked for every row, so it also shows that a push for a course in the snapshot does not
    // fetch the course's relative information.
    QCOMPARE(names.contains(QStringLiteral("GetCourseRelativeInfo")), !request.isEmpty());
    // A newly written row has its identity confirmed and takes it from the role, here 1. Its
    // recording tag is 0 even though the service has a recording for the lesson.
    if (lessonId == kNewLesson || lessonId == kJointMaster) {
        QCOMPARE(row->identifyConfirmed, 1u);
        QCOMPARE(row->vodTimeTag, 0ull);
        QCOMPARE(row->identity, 1);
        QVERIFY(store()->getLessonInfo(lessonId, false));
    }
}

// The engine must not write a joint lesson before it knows the lessons joined to it. If that
// answer is lost, the push leaves nothing behind: no row, no details and no signal.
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
    // Throwing the held answer away after the connection is dropped makes sure that it cannot
    // arrive once answers flow again.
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
    // The details have to be stored before the next step, which reads the courseware through this
    // pointer without testing it for null.
    QTRY_VERIFY_WITH_TIMEOUT(store()->getLessonInfo(kLessonA, false), 10000);

    // One above the tag that the details were stored with, so the courseware push is the newer of
    // the two.
    const quint64 newer = kTag + kLessonA + 1;
    QVERIFY(m_fixture.service->pushPublicCourseware(kLessonA, newer, QStringLiteral("{\"deck\":2}")));
    QVERIFY(m_fixture.settle());
    QTRY_COMPARE_WITH_TIMEOUT(store()->getLessonInfo(kLessonA, false)->presetPublicCourseware,
                              QStringLiteral("{\"deck\":2}"), 10000);

    QVERIFY(m_fixture.service->pushLessonStatus(kLessonB, kTag + kLessonB + 1, 0));
    QVERIFY(m_fixture.settle());
    // The row stays readable with status 0, so the pointer may be followed here. The push does not
    // delete it.
    QTRY_COMPARE_WITH_TIMEOUT(snapshotLesson(kLessonB)->status, 0, 10000);
}

// Checks that the end of a lesson resets its classroom counts and announces the zeros only after
// the lock on the counts has been let go.
void tst_LessonPushes::lessonEndAnnouncesNoCountsOutsideTheLock()
{
    CourseEngineImpl* e = engine();
    // Counts other than zero to begin with, or the reset to zero could not be seen.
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

    // Emitted from the test thread while the engine reacts on its own thread, so the result has to
    // be waited for.
    emit store()->signalLessonEnd(kSchool, kCourse, kLessonA);
    QTRY_COMPARE_WITH_TIMEOUT(counts.count(), 1, 10000);

    QCOMPARE(ended.count(), 1);
    // The counts are the last two arguments, after school, course and lesson.
    QCOMPARE(counts.first().at(3).toUInt(), 0u);
    QCOMPARE(counts.first().at(4).toUInt(), 0u);
    // The slot read the counts inside the emission and already got the zeros, so they are reset
    // before the signal goes out and not after it.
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
    // The handler returns true although it does nothing: the message counts as handled, and only
    // the log line shows that it was ignored.
    QTest::newRow("a temporary lesson")
        << quint16(2) << quint8(0) << kCourse << true << 0 << "temp class, should ignore";
    // The details inside the message belong to kCourse while the message names kOtherCourse. The
    // handler returns false and logs the ids it was given.
    QTest::newRow("a course of another school")
        << quint16(1) << quint8(0) << kOtherCourse << false << 0 << "SID:501,CourseID:7002,ClassID:900001";
}

// Sends changed details of lesson A straight to the handler. Status and type decide whether the
// lesson is removed, ignored or refused.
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
    QCOMPARE(invokeHandler(CourseEngineTestAccess::responseRedidOrfoModified, message), result);
    drainEngineThread();

    QCOMPARE(removedSpy.count(), removed);
    if (!line.isEmpty())
        QVERIFY2(log.text().contains(line), qPrintable(log.text()));
    const QSharedPointer<LessonInfo> info = store()->getLessonInfo(kLessonA, false);
    // The tag shows whether the details were written. That is expected only in the row that
    // removes the lesson, so its new details are stored along with the removal and are not
    // dropped.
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

// Calls the engine's reaction to an added lesson directly. A lesson the user belongs to is
// announced along with a change of its date, while a released or unknown lesson leaves only a log
// line.
void tst_LessonPushes::lessonAddRule()
{
    QFETCH(quint64, lessonId);
    QFETCH(int, added);
    QFETCH(QString, line);

    QueuedSignalSpy addedSpy(engine(), &CourseEngine::signalLessonAdded);
    QueuedSignalSpy dates(engine(), &CourseEngine::signalDateLessonChanged);
    LogRecorder log;
    // The call blocks until the engine's thread has run the slot. It must come from another
    // thread, because a blocking queued call to one's own thread waits for ever.
    QVERIFY(QMetaObject::invokeMethod(engine(), "onLessonAdd", Qt::BlockingQueuedConnection,
                                      Q_ARG(qulonglong, kSchool), Q_ARG(qulonglong, kCourse),
                                      Q_ARG(qulonglong, lessonId)));
    drainEngineThread();
    QCOMPARE(addedSpy.count(), added);
    QCOMPARE(dates.count(), added);
    QVERIFY2(log.text().contains(line), qPrintable(log.text()));
}

// Both the preparing and the start of a lesson may reset its classroom counts. When they follow
// each other, both are announced, but the reset and the request for the statistics happen once.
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
    // The request leaves after the slots have returned, so it is waited for instead of being
    // checked at once.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service->sentRequestsOf<GetUserNumberInClassroom::Request>().size(),
                              size_t(1), 10000);
}

void tst_LessonPushes::classAheadAnswer_data()
{
    QTest::addColumn<QJsonArray>("times");
    QTest::addColumn<quint32>("code");
    // The leads of identities 1, 3 and 4 afterwards.
    QTest::addColumn<QList<qint64>>("leads");
    QTest::addColumn<int>("answered");
    // Lesson A, two hours ahead, for its student.
    QTest::addColumn<int>("state");

    const auto lead = [](int identity, int seconds) {
        return QJsonObject{{"identity", identity}, {"lead", seconds}};
    };
    // Identity 4 had a lead of 60 from the first answer and is not in this one, so it falls to 0:
    // an answer replaces the earlier leads instead of adding to them. The student's 10800 is more
    // than the 7200 seconds left, so the lesson is already preparing.
    QTest::newRow("leads by identity") << QJsonArray{lead(1, 10800), lead(3, 1200)} << 0u
                                       << QList<qint64>{10800, 1200, 0} << 1 << int(LessonState::Preparing);
    // The second entry for identity 1 replaces the first. With 900 seconds of lead and 7200 left,
    // preparing has not begun.
    QTest::newRow("a later entry wins") << QJsonArray{lead(1, 10800), lead(1, 900)} << 0u
                                        << QList<qint64>{900, 0, 0} << 1 << int(LessonState::NotStarted);
    // Without a lead the lesson is preparing at any time before its start.
    QTest::newRow("an empty list") << QJsonArray{} << 0u << QList<qint64>{0, 0, 0} << 1
                                   << int(LessonState::Preparing);
    // The leads of the first answer stay: 600, 1800 and 60. The refused 10800 would have made the
    // lesson preparing, so the state shows it was not used.
    QTest::newRow("a bad code") << QJsonArray{lead(1, 10800)} << 0x7Fu << QList<qint64>{600, 1800, 60} << 0
                                << int(LessonState::NotStarted);
}

// Asks twice. The first answer sets known leads, so that the second can be seen to replace them
// or, with a bad code, to leave them alone.
void tst_LessonPushes::classAheadAnswer()
{
    QFETCH(QJsonArray, times);
    QFETCH(quint32, code);
    QFETCH(QList<qint64>, leads);
    QFETCH(int, answered);
    QFETCH(int, state);

    CourseEngineImpl* e = engine();
    QueuedSignalSpy answers(e, &CourseEngine::signalGetClassAheadTime);
    const auto ask = [e] {
        QVERIFY(QMetaObject::invokeMethod(e, "requestClassAheadTime", Qt::BlockingQueuedConnection));
    };
    QJsonObject document = data();
    document["classAheadTimes"] =
        QJsonArray{QJsonObject{{"identity", 1}, {"lead", 600}}, QJsonObject{{"identity", 3}, {"lead", 1800}},
                   QJsonObject{{"identity", 4}, {"lead", 60}}};
    QVERIFY(m_fixture.service->loadJson(document));
    ask();
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, 10000);
    QCOMPARE(store()->getClassAheadTime(4), qint64(60));

    document["classAheadTimes"] = times;
    QVERIFY(m_fixture.service->loadJson(document));
    // Set only after the first answer has been stored, since that one has to succeed.
    if (code != 0)
        m_fixture.service->setResponseCode(QStringLiteral("ClassAheadTime"), code);
    LogRecorder log;
    ask();
    QVERIFY(m_fixture.settle());
    drainEngineThread();

    // The first round gave one signal, and a good second answer gives another. A refused answer is
    // not announced.
    QCOMPARE(answers.count(), 1 + answered);
    QCOMPARE(EngineTest::responseCodeWarnings(log, "7F"), code != 0 ? 1 : 0);
    QCOMPARE((QList<qint64>{store()->getClassAheadTime(1), store()->getClassAheadTime(3),
                            store()->getClassAheadTime(4)}),
             leads);
    // What the state rules make of the student's lead.
    const QSharedPointer<SnapshotLesson> a = snapshotLesson(kLessonA);
    QCOMPARE(int(e->getLessonState(kLessonA)), state);
    QCOMPARE(e->getLessonPrepareSecs(kLessonA), leads.at(0));
    // Asked for the moment two hours before the start. A lead of 900 leaves 6300 seconds, and one
    // of 10800 gives -3600, which means that preparing began an hour earlier.
    QCOMPARE(e->secsToLessonPrepare(a, a->startTime - 7200), 7200 - leads.at(0));
}

void tst_LessonPushes::sceneCaseFetchesMissingDetailsLater_data()
{
    QTest::addColumn<quint64>("lessonId");
    QTest::addColumn<int>("scene");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("fetched");

    QTest::newRow("details missing") << kNewLesson << 0 << 1 << true;
    // One request for the lesson, however often the store asks within the delay.
    QTest::newRow("details missing, asked twice") << kNewLesson << 0 << 2 << true;
    QTest::newRow("details stored") << kLessonA << 0 << 1 << false;
    QTest::newRow("another scene") << kNewLesson << 1 << 1 << false;
}

// Follows a store signal through two delayed steps, first the check for missing details and then
// the batch request. Manual mode lets the test decide when each delay is over, so nothing depends
// on real time.
void tst_LessonPushes::sceneCaseFetchesMissingDetailsLater()
{
    QFETCH(quint64, lessonId);
    QFETCH(int, scene);
    QFETCH(int, times);
    QFETCH(bool, fetched);

    StateStore* state = StateStore::instance();
    state->setManualMode(true);
    // Drops actions left waiting from the engine's start, so that the list checked below holds
    // only what the signal adds.
    state->clearBufferedActions();
    CourseEngineImpl* e = engine();
    // A lesson the snapshot brings in has its row before its details.
    if (lessonId == kNewLesson) {
        auto row = QSharedPointer<SnapshotLesson>::create();
        row->schoolId = kSchool;
        row->courseId = kCourse;
        row->lessonId = lessonId;
        row->identity = 1;
        row->identifyConfirmed = 1;
        // Runs on the engine's thread. getDatabase() is called inside the lambda because a
        // connection belongs to the thread that asks for it.
        QVERIFY(QMetaObject::invokeMethod(
            e, [&] { store()->addSnapshotLesson(kSchool, kCourse, lessonId, row, DataStore::getDatabase()); },
            Qt::BlockingQueuedConnection));
    }
    // Lesson A gets its details in every row, although only the row with stored details depends on
    // them.
    QVERIFY(m_fixture.service->pushLessonDetails(kLessonA));
    QVERIFY(m_fixture.settle());
    QTRY_VERIFY_WITH_TIMEOUT(store()->getLessonInfo(kLessonA, true), 10000);
    QVERIFY(!store()->getLessonInfo(kNewLesson, true));
    QueuedSignalSpy infoChanged(e, &CourseEngine::signalLessonInfoChanged);
    LogRecorder log;

    for (int i = 0; i < times; ++i)
        emit store()->signalCommonSceneCases(DataStore::EnSceneCase(scene), kSchool, kCourse, lessonId, true);
    drainEngineThread();
    const QStringList lines =
        log.lines({QtInfoMsg}).filter(QStringLiteral("common scene cases scene %1").arg(scene));
    // Every emission is logged, even when several of them end in a single pending action.
    QCOMPARE(lines.size(), times);
    // The line as a QDebug stream writes it.
    QString expected;
    // The temporary stream is gone at the end of the statement, and only then is the text sure to
    // be complete. It puts a space after each item, hence trimmed() below.
    QDebug(&expected) << "common scene cases scene" << scene << kSchool << kCourse << lessonId
                      << QVariant(true);
    QCOMPARE(lines.first(), expected.trimmed());
    // The action's id contains the lesson id, so asking twice for one lesson leaves one entry.
    // Lesson A gets an entry too, although its details are stored: whether they are missing is
    // decided only when the action fires.
    QCOMPARE(state->pendingActionIds(),
             scene == 0 ? QStringList{QStringLiteral("try get class info %1").arg(lessonId)} : QStringList());
    QCOMPARE(m_fixture.service->sentRequests().size(), 0);

    // The delay over; then the batch of the details requests.
    state->fireBufferedActions();
    drainEngineThread();
    // The first firing runs the delayed check, which puts the details request into a batch that
    // waits as an action of its own. The drain in between gives the engine's thread time to add
    // it, or this second firing would find nothing.
    state->fireBufferedActions();
    QVERIFY(m_fixture.settle());
    drainEngineThread();

    QCOMPARE(m_fixture.service->sentCount(QStringLiteral("GetBatchRedidOrfo")), fetched ? 1 : 0);
    const QSharedPointer<LessonInfo> details = store()->getLessonInfo(lessonId, true);
    QCOMPARE(bool(details), lessonId == kLessonA || fetched);
    if (fetched) {
        QCOMPARE(details->timeTag, kTag + lessonId);
        const auto sent = m_fixture.service->sentRequestsOf<GetBatchRedidOrfo::Request>();
        QCOMPARE(sent.front()->courses.size(), std::size_t(1));
        // The batch names the lesson once, even in the row that asked twice.
        QCOMPARE(sent.front()->courses.front().lessonIds, std::vector<quint64>{lessonId});
    }
    // Stored as every batch of details is, without change signals.
    QCOMPARE(infoChanged.count(), 0);
}

void tst_LessonPushes::missedLessonTakesTheUsersRole_data()
{
    QTest::addColumn<quint64>("lessonId");
    QTest::addColumn<bool>("asked");
    // The row's identity afterwards, -1 for no row.
    QTest::addColumn<int>("identity");
    QTest::addColumn<int>("infoChanged");

    QTest::newRow("not confirmed, the user teaches") << kUnconfirmed << true << 3 << 1;
    // The members are asked for, but the user is not among them. The row keeps identity 0, and the
    // client is told nothing.
    QTest::newRow("not confirmed, the user no member") << kUnconfirmedNotMine << true << 0 << 0;
    QTest::newRow("confirmed") << kLessonA << false << 1 << 0;
    QTest::newRow("ended") << kUnconfirmedEnded << false << 0 << 0;
    // The row is made, but the client had no lesson to be told about.
    QTest::newRow("not in the snapshot") << kNewLesson << true << 3 << 0;
}

// The client reports a lesson missing from its list. If the user's role in it is unknown, the
// engine fetches the members, takes the role from them, and tells the client again only about a
// lesson that had a row before.
void tst_LessonPushes::missedLessonTakesTheUsersRole()
{
    QFETCH(quint64, lessonId);
    QFETCH(bool, asked);
    QFETCH(int, identity);
    QFETCH(int, infoChanged);

    CourseEngineImpl* e = engine();
    // Checks the starting point: of the lessons with a row, only lesson A is confirmed. The new
    // lesson has no row yet and is skipped.
    if (const QSharedPointer<SnapshotLesson> before = snapshotLesson(lessonId))
        QCOMPARE(before->identifyConfirmed != 0, lessonId == kLessonA);
    QueuedSignalSpy infoSpy(e, &CourseEngine::signalLessonInfoChanged);
    QueuedSignalSpy membersSpy(e, &CourseEngine::signalLessonUserChanged);
    LogRecorder log;
    // As the client reports it, from its own thread.
    emit e->signalLessonMissedFromCourseRecentLessons(kSchool, kCourse, lessonId);
    // Three steps are needed: the engine handles the signal and sends its request, the service
    // delivers the answer, and the engine stores it.
    drainEngineThread();
    QVERIFY(m_fixture.settle());
    drainEngineThread();

    QCOMPARE(m_fixture.service->sentCount(QStringLiteral("GetClassUserList")), asked ? 1 : 0);
    const QSharedPointer<SnapshotLesson> row = snapshotLesson(lessonId);
    QCOMPARE(row ? row->identity : -1, identity);
    // The identity counts as confirmed only if the user was found among the members. Lesson A was
    // confirmed before and caused no request, so it is left out.
    if (row && asked && identity != 0)
        QCOMPARE(row->identifyConfirmed, 1u);
    QCOMPARE(infoSpy.count(), infoChanged);
    QCOMPARE(log.lines({QtInfoMsg}).filter("trigger lessonInfoChanged ").size(), infoChanged);
    // The members asked for are stored as the lesson's member list.
    QCOMPARE(membersSpy.count(), asked ? 1 : 0);
    const auto members = m_fixture.service->sharedData()->lesson(lessonId)->members;
    // Where no members were asked for the list stays empty, even for the ended lesson, whose
    // members the service does know.
    QCOMPARE(store()->getLessonListeners(lessonId)->size(), asked ? int(members.size()) : 0);
}

QTEST_MAIN(tst_LessonPushes)

#include "tst_lessonpushes.moc"
