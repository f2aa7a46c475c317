/*
 * Checks the message layer of ServerProxy without a server: outgoing requests end in a
 * RecordingTransport, and incoming messages are fed in through deliverMessage or emitted on the
 * ServerProxySignals hub. The transport is shared by the whole process, so a test that installs
 * one has to remove it again, by TransportScope or by hand. The sending tests follow sequence
 * numbers and ids from the constructor to the transport, also with several threads at work.
 * Further tests check that the hub's argument types can be queued between threads, how registered
 * creators turn an id into a message, and a few value classes. Creators stay registered after a
 * test, so a test that delivers kProbeId assigns its own creator first.
 */
#include "RecordingTransport.h"

#include <ORVServerProxy/ServerProxy.h>
#include <OrvCoreEngine/ServerProxySignals.h>

#include <QMetaMethod>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using OrvEngine::ServerProxySignals;

namespace {

// Installs a transport for the length of a test.
struct TransportScope
{
    explicit TransportScope(std::shared_ptr<ServerProxy::Transport> transport)
    {
        ServerProxy::setTransport(std::move(transport));
    }
    // Runs also when a failed QCOMPARE leaves the test function early, so the transport does not
    // stay installed for the next test.
    ~TransportScope() { ServerProxy::setTransport(nullptr); }
};

// Builds one request, reads its sequence as a caller waiting for the answer does, then sends it.
struct RequestCase
{
    // Names the data row and is also what name() of the sent request has to return.
    const char* name;
    // Returns the sequence as it was before sending, to be compared with the one the transport
    // received.
    std::function<quint32()> buildReadAndSend;
};

// For messages that give access to their request through getRequest(). Message has to be named at
// the call, because the compiler cannot deduce it from a lambda passed as std::function.
template <typename Message>
std::function<quint32()> viaGetRequest(std::function<Message()> build)
{
    return [build] {
        const Message message = build();
        // Taken before send(), since an answer could arrive as soon as the request is out and the
        // caller must already know which number to wait for.
        const quint32 sequence = message.getRequest()->GetSequence();
        message.send();
        return sequence;
    };
}

// Built at first use and kept until the program ends, so references to the cases and their names
// stay valid. The data function and the test both index into this list, so its order links a row
// to its case.
const std::vector<RequestCase>& requestCases()
{
    static const std::vector<RequestCase> cases = {
        {"GetSchoolInfo",
         [] {
             GetSchoolInfo message(1);
             const quint32 sequence = message.GetSequence();
             message.send();
             return sequence;
         }},
        {"GetCourseInfo", viaGetRequest<GetCourseInfo>([] { return GetCourseInfo(1, 2); })},
        {"GetBatchSchoolInfo", viaGetRequest<GetBatchSchoolInfo>([] {
             return GetBatchSchoolInfo({1, 2}, 8, false);
         })},
        {"GetBatchCourseInfo", viaGetRequest<GetBatchCourseInfo>([] {
             return GetBatchCourseInfo(1, {2, 3}, false);
         })},
        {"GetBatchRedidOrfo", viaGetRequest<GetBatchRedidOrfo>([] {
             return GetBatchRedidOrfo(1, {{2, {3, 4}}, {5, {}}}, false);
         })},
        {"GetBatchCourseName",
         [] {
             GetBatchCourseName message(1, {2, 3});
             // Two courses fit into one message, so the set holds one sequence and its first
             // element belongs to the single request sent. batchCourseNameSplitsAt255 covers
             // larger batches.
             const quint32 sequence = *message.getRequests().begin();
             message.send();
             return sequence;
         }},
        {"GetClassVODList", viaGetRequest<GetClassVODList>([] { return GetClassVODList(1, 2, {3}, false); })},
        {"GetClassUserList", viaGetRequest<GetClassUserList>([] { return GetClassUserList(3, 2, 1, 1); })},
        {"GetCourseClassList", viaGetRequest<GetCourseClassList>([] { return GetCourseClassList(1, 2); })},
        {"GetCourseRelativeInfo",
         [] {
             GetCourseRelativeInfo message(1, 2, 3);
             const quint32 sequence = message.GetSequence();
             message.send();
             return sequence;
         }},
        {"GetDataSnapshotNew", viaGetRequest<GetDataSnapshotNew>([] { return GetDataSnapshotNew(7); })},
        {"GetBatchClassIdentityNum", viaGetRequest<GetBatchClassIdentityNum>([] {
             return GetBatchClassIdentityNum(1, 2, {{3}, {4}});
         })},
        {"GetClassTimeStatistics",
         viaGetRequest<GetClassTimeStatistics>([] { return GetClassTimeStatistics(3, 2, 1); })},
        {"GetClassSNList", viaGetRequest<GetClassSNList>([] { return GetClassSNList(3, 2, 1); })},
        {"GetClassSNInfo", viaGetRequest<GetClassSNInfo>([] { return GetClassSNInfo("a2c3d4e5f", 9); })},
        {"GetUserNumberInClassroom",
         viaGetRequest<GetUserNumberInClassroom>([] { return GetUserNumberInClassroom(2, 1, 3); })},
        {"ClassAheadTime", viaGetRequest<ClassAheadTime>([] { return ClassAheadTime(); })},
        {"GetMasterClass",
         [] {
             // Here the request is made first and handed to JointClass::send afterwards, so the
             // sequence is read from the request itself.
             const std::shared_ptr<IRequest> request = JointClass::makeGetMasterClassRequest(1, 2, 3);
             const quint32 sequence = request->GetSequence();
             JointClass::send(request);
             return sequence;
         }},
        {"GetSlaveClassList",
         [] {
             const std::shared_ptr<IRequest> request = JointClass::makeGetSlaveClassListRequest(1, 2, 3);
             const quint32 sequence = request->GetSequence();
             JointClass::send(request);
             return sequence;
         }},
    };
    return cases;
}

// Test messages of their own, so creators can be registered and replaced freely.
constexpr quint32 kProbeId = 0x7E000001;

// This type and the next add nothing to the base. They differ just in type, so that a dynamic_cast
// can tell which creator made a message.
struct FirstProbe : MessageProcessor
{};

struct SecondProbe : MessageProcessor
{};

} // namespace

class tst_ServerProxy : public QObject
{
    Q_OBJECT

private slots:
    void sequenceReadBeforeSendIsTheOneSent_data();
    void sequenceReadBeforeSendIsTheOneSent();
    void constructorArgumentsKeepTheirOrder_data();
    void constructorArgumentsKeepTheirOrder();
    void concurrentRequestsGetUniqueSequences();
    void sendFromSeveralThreadsWhileTheTransportChanges();
    void sendWithoutTransportDropsWithLogLine();
    void batchCourseNameSplitsAt255_data();
    void batchCourseNameSplitsAt255();

    void everyHubSignalCarriesARegisteredType();
    void listenerMessageTypesAreRegistered_data();
    void listenerMessageTypesAreRegistered();
    void hubAnswerFromStdThreadReachesSlotOnAnotherThread();

    void creatorIsReplacedOnReassign();
    void invokerRunsOnceAfterDecoding();
    void unknownMessageIdIsDropped();

    void updateOnlineUserNumAdjustsInPlace_data();
    void updateOnlineUserNumAdjustsInPlace();
    void defaultLessonDetailsAreValid();
    void userSettingLookups_data();
    void userSettingLookups();
};

void tst_ServerProxy::sequenceReadBeforeSendIsTheOneSent_data()
{
    // Holds an index into requestCases(), so RequestCase itself needs no metatype to be a data
    // column.
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < requestCases().size(); ++i)
        QTest::newRow(requestCases()[i].name) << int(i);
}

void tst_ServerProxy::sequenceReadBeforeSendIsTheOneSent()
{
    QFETCH(int, row);
    const RequestCase& testCase = requestCases()[std::size_t(row)];
    // The test keeps its own share of the transport, because it reads the recorded requests after
    // sending.
    auto transport = std::make_shared<RecordingTransport>();
    TransportScope scope(transport);

    const quint32 sequence = testCase.buildReadAndSend();

    const auto sent = transport->requests();
    // Checked first because front() needs an element. With more than one request it would also be
    // unclear which of them the sequence belongs to.
    QCOMPARE(int(sent.size()), 1);
    // 0 must not be handed out as a sequence. concurrentRequestsGetUniqueSequences checks the same
    // for a large number of requests.
    QVERIFY(sequence != 0);
    QCOMPARE(sent.front()->GetSequence(), sequence);
    QCOMPARE(QByteArray(sent.front()->name()), QByteArray(testCase.name));
}

void tst_ServerProxy::constructorArgumentsKeepTheirOrder_data()
{
    // The messages whose ids do not come in the order school, course, lesson.
    QTest::addColumn<int>("kind");
    QTest::newRow("GetClassUserList(lesson, course, school, 1)") << 0;
    QTest::newRow("GetUserNumberInClassroom(course, school, lesson)") << 1;
    QTest::newRow("GetClassTimeStatistics(lesson, course, school)") << 2;
    QTest::newRow("GetClassSNList(lesson, course, school)") << 3;
}

// Builds each message without sending it and reads the ids back from its request by field name.
void tst_ServerProxy::constructorArgumentsKeepTheirOrder()
{
    QFETCH(int, kind);
    // Three different values, so that a swap of two ids shows. The compiler cannot help here,
    // since it accepts quint64 arguments in whatever order they come.
    constexpr quint64 school = 11, course = 22, lesson = 33;
    quint64 gotSchool = 0, gotCourse = 0, gotLesson = 0;
    switch (kind) {
    case 0: {
        const GetClassUserList message(lesson, course, school, 1);
        const auto& request = message.request();
        gotSchool = request.schoolId, gotCourse = request.courseId, gotLesson = request.lessonId;
        QCOMPARE(request.option, quint8(1));
        break;
    }
    case 1: {
        const GetUserNumberInClassroom message(course, school, lesson);
        const auto& request = message.request();
        gotSchool = request.schoolId, gotCourse = request.courseId, gotLesson = request.lessonId;
        break;
    }
    case 2: {
        const GetClassTimeStatistics message(lesson, course, school);
        const auto& request = message.request();
        gotSchool = request.schoolId, gotCourse = request.courseId, gotLesson = request.lessonId;
        break;
    }
    // Stands for kind 3, the last row of the table.
    default: {
        const GetClassSNList message(lesson, course, school);
        const auto& request = message.request();
        gotSchool = request.schoolId, gotCourse = request.courseId, gotLesson = request.lessonId;
        break;
    }
    }
    QCOMPARE(gotSchool, school);
    QCOMPARE(gotCourse, course);
    QCOMPARE(gotLesson, lesson);
}

// Builds requests in eight threads at once and checks that no sequence is handed out twice.
void tst_ServerProxy::concurrentRequestsGetUniqueSequences()
{
    constexpr int threadCount = 8;
    constexpr int perThread = 2000;
    // One list per thread, created before the threads start. Each thread appends to its own list
    // and the outer vector keeps its size, so no lock is needed.
    std::vector<std::vector<quint32>> sequences(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&sequences, t] {
            for (int i = 0; i < perThread; ++i)
                sequences[std::size_t(t)].push_back(GetCourseInfo(1, quint64(i)).GetSequence());
        });
    }
    // The lists may be read only after all threads have ended.
    for (std::thread& thread : threads)
        thread.join();

    std::set<quint32> unique;
    for (const auto& list : sequences)
        unique.insert(list.begin(), list.end());
    // 8 threads with 2000 requests each make 16000 numbers. A number given out twice would leave
    // fewer in the set.
    QCOMPARE(int(unique.size()), threadCount * perThread);
    QVERIFY(!unique.count(0));
}

// Swaps the transport over and over while six threads send, then counts what the transports
// received together.
void tst_ServerProxy::sendFromSeveralThreadsWhileTheTransportChanges()
{
    constexpr int threadCount = 6;
    constexpr int perThread = 500;
    // Keeps each transport that was ever installed, since a request may still arrive at one that
    // has just been replaced and its records are counted at the end.
    std::vector<std::shared_ptr<RecordingTransport>> transports{std::make_shared<RecordingTransport>()};
    // Installed before the threads start, because a request sent without a transport is dropped
    // and would be missing from the total.
    ServerProxy::setTransport(transports.back());
    // Counted down by each sender when it is done, so the swapping goes on for as long as someone
    // is still sending.
    std::atomic<int> running{threadCount};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&running] {
            for (int i = 0; i < perThread; ++i)
                GetUserNumberInClassroom(1, 2, quint64(i)).send();
            --running;
        });
    }
    // Every request reaches exactly one of the transports, whichever was installed when it left.
    while (running > 0) {
        transports.push_back(std::make_shared<RecordingTransport>());
        ServerProxy::setTransport(transports.back());
        std::this_thread::yield();
    }
    for (std::thread& thread : threads)
        thread.join();
    // Comes after the joins, so no sender can meet the empty transport.
    ServerProxy::setTransport(nullptr);

    std::set<quint32> sequences;
    std::size_t total = 0;
    for (const auto& transport : transports) {
        for (const auto& request : transport->requests()) {
            sequences.insert(request->GetSequence());
            ++total;
        }
    }
    // 6 threads with 500 requests each make 3000. The total alone could hide one lost request
    // behind one delivered twice, so the number of distinct sequences has to match as well.
    QCOMPARE(int(total), threadCount * perThread);
    QCOMPARE(int(sequences.size()), threadCount * perThread);
}

void tst_ServerProxy::sendWithoutTransportDropsWithLogLine()
{
    // Set explicitly, so the test does not depend on what ran before it.
    ServerProxy::setTransport(nullptr);
    const GetCourseInfo message(1, 2);
    // Has to be announced before send(). QtTest fails the test if the line does not appear, and
    // the anchored pattern also checks the name and sequence in it.
    QTest::ignoreMessage(
        QtInfoMsg,
        QRegularExpression(
            QStringLiteral("^request dropped, no transport: GetCourseInfo %1$").arg(message.GetSequence())));
    message.send();
}

// messageSizes lists the number of courses in each message sent: 600 courses become 255, 255 and
// 90. An empty list still sends one message, with no courses in it.
void tst_ServerProxy::batchCourseNameSplitsAt255_data()
{
    QTest::addColumn<int>("courseCount");
    QTest::addColumn<QVector<int>>("messageSizes");
    QTest::newRow("none: one empty message") << 0 << QVector<int>{0};
    QTest::newRow("one") << 1 << QVector<int>{1};
    QTest::newRow("exactly 255") << 255 << QVector<int>{255};
    QTest::newRow("256") << 256 << QVector<int>{255, 1};
    QTest::newRow("600") << 600 << QVector<int>{255, 255, 90};
}

void tst_ServerProxy::batchCourseNameSplitsAt255()
{
    QFETCH(int, courseCount);
    QFETCH(QVector<int>, messageSizes);
    // Ascending ids from 1000 on, so a lost, doubled or moved id can be recognised. With 256
    // courses, id 1255 has to travel alone in the second message.
    std::vector<quint64> courseIds;
    for (int i = 0; i < courseCount; ++i)
        courseIds.push_back(quint64(1000 + i));
    auto transport = std::make_shared<RecordingTransport>();
    TransportScope scope(transport);

    const GetBatchCourseName batch(7, courseIds);
    // Taken before sending, as by a caller that has to know which answers belong to the batch.
    const std::set<quint32> announced = batch.getRequests();
    batch.send();

    const auto sent = transport->requests();
    // Compared before the loop, which uses the indexes of messageSizes to read from sent.
    QCOMPARE(int(sent.size()), messageSizes.size());
    std::vector<quint64> sentIds;
    std::set<quint32> sentSequences;
    for (int i = 0; i < messageSizes.size(); ++i) {
        // The transport records requests by their base type. The cast gives null for a request of
        // another kind, which the next line turns into a failure.
        const auto request = std::dynamic_pointer_cast<GetBatchCourseName::Request>(sent[std::size_t(i)]);
        QVERIFY(request);
        QCOMPARE(request->schoolId, quint64(7));
        QCOMPARE(int(request->courseIds.size()), messageSizes[i]);
        sentIds.insert(sentIds.end(), request->courseIds.begin(), request->courseIds.end());
        sentSequences.insert(request->GetSequence());
    }
    // The parts put together must give the input list again, in the same order across the message
    // borders.
    QCOMPARE(sentIds, courseIds);
    // Each announced sequence must have been sent and no other, or a caller would wait for an
    // answer that cannot come.
    QCOMPARE(sentSequences, announced);
}

void tst_ServerProxy::everyHubSignalCarriesARegisteredType()
{
    const QMetaObject& meta = ServerProxySignals::staticMetaObject;
    // The result is not used: creating the hub is expected to register the types that the loop
    // looks up.
    ServerProxySignals::instance();
    int signalCount = 0;
    // Starting at methodOffset leaves out what is inherited from QObject, such as its destroyed
    // signal.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        ++signalCount;
        QCOMPARE(method.parameterCount(), 1);
        // Qt queues a call only when it knows the argument's type by the name the signal uses.
        QVERIFY2(method.parameterType(0) != QMetaType::UnknownType, method.methodSignature().constData());
    }
    // A loop that found no signals would pass the checks above, so a minimum is required. New
    // signals may be added without touching this number.
    QVERIFY(signalCount >= 35);
}

// Qt finds these types by their exact spelling, so the std::shared_ptr and the QSharedPointer form
// of the same response are two separate entries.
void tst_ServerProxy::listenerMessageTypesAreRegistered_data()
{
    QTest::addColumn<QByteArray>("typeName");
    for (const char* name :
         {"std::shared_ptr<MessageProcessor>", "std::shared_ptr<ClientMessage>",
          "CustomMessageInformResponse", "std::shared_ptr<ClassAheadTime::Response>",
          "std::shared_ptr<EnterClassroomInform::Response>", "std::shared_ptr<QuitRedidOrformResponse>",
          "std::shared_ptr<GetUserNumberInClassroom::Response>",
          "QSharedPointer<GetUserNumberInClassroom::Response>", "std::shared_ptr<KL::AccessDisconnected>",
          "std::shared_ptr<JointClass>", "std::shared_ptr<GetBatchCourseName::Response>",
          "QSharedPointer<GetDataSnapshotNewResponse>"})
        QTest::newRow(name) << QByteArray(name);
}

void tst_ServerProxy::listenerMessageTypesAreRegistered()
{
    QFETCH(QByteArray, typeName);
    // Called again for each row, so a row can run by itself, and registering repeatedly has to do
    // no harm.
    ServerProxy::registerMetaTypes();
    QVERIFY(QMetaType::type(typeName.constData()) != QMetaType::UnknownType);
}

// Emits an answer from a thread that Qt did not start and expects the slot to run in the
// receiver's own thread.
void tst_ServerProxy::hubAnswerFromStdThreadReachesSlotOnAnotherThread()
{
    QThread engineThread;
    engineThread.start();
    // Has no parent, because Qt does not move an object with a parent to another thread. It is
    // therefore deleted by hand at the end.
    auto* receiver = new QObject;
    receiver->moveToThread(&engineThread);

    // Guards received and receivedOn, which the slot writes in engineThread while the test thread
    // polls them.
    std::mutex mutex;
    QSharedPointer<GetCourseInfoResponse> received;
    QThread* receivedOn = nullptr;
    // With receiver as the context, Qt compares its thread with the emitting one and queues the
    // call, for which the argument's type must be registered.
    connect(ServerProxySignals::instance(), &ServerProxySignals::responseGetCourseInfo, receiver,
            [&](QSharedPointer<GetCourseInfoResponse> response) {
                std::lock_guard<std::mutex> locker(mutex);
                received = response;
                receivedOn = QThread::currentThread();
            });

    auto sent = QSharedPointer<GetCourseInfoResponse>::create();
    sent->SetSequence(41);
    sent->sid = 5;
    sent->courseInfo.CourseName = "课程";
    // The thread holds its own share of the answer, and the queued call carries another, so the
    // object lives until the slot has run.
    std::thread library([sent] { emit ServerProxySignals::instance()->responseGetCourseInfo(sent); });
    // Shows just that the emit has returned. The slot may still be waiting in engineThread, hence
    // the timed wait below.
    library.join();

    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::lock_guard<std::mutex> locker(mutex);
            return !received.isNull();
        }(),
        10000);
    {
        std::lock_guard<std::mutex> locker(mutex);
        // The same object has to arrive: the queued call copies the pointer, not the response.
        QCOMPARE(received.data(), sent.data());
        QCOMPARE(receivedOn, &engineThread);
        QCOMPARE(received->GetSequence(), quint32(41));
        QCOMPARE(received->GetSID(), quint64(5));
        QCOMPARE(received->GetCourseInfo().CourseName, std::string("课程"));
    }

    // Deletes the receiver in its own thread, while that thread's event loop still runs. Blocking
    // until this is done also means that no later call of the slot can reach the local variables
    // it captured by reference.
    QMetaObject::invokeMethod(
        receiver, [receiver] { delete receiver; }, Qt::BlockingQueuedConnection);
    // Has to follow the blocking call, which would wait forever once the event loop had stopped.
    engineThread.quit();
    engineThread.wait();
}

void tst_ServerProxy::creatorIsReplacedOnReassign()
{
    MessageProcessor::getCreaterMap().assign(kProbeId, [] { return std::make_shared<FirstProbe>(); });
    bool first = false;
    // The decoder gets the message that the creator made and runs before deliverMessage returns,
    // so first can be read right afterwards. A failed cast gives null and leaves it false.
    QVERIFY(ServerProxy::deliverMessage(kProbeId,
                                        [&](MessageProcessor& m) { first = dynamic_cast<FirstProbe*>(&m); }));
    QVERIFY(first);

    // The id is already taken here, and the new creator has to replace the earlier one.
    MessageProcessor::getCreaterMap().assign(kProbeId, [] { return std::make_shared<SecondProbe>(); });
    bool second = false;
    QVERIFY(ServerProxy::deliverMessage(
        kProbeId, [&](MessageProcessor& m) { second = dynamic_cast<SecondProbe*>(&m); }));
    QVERIFY(second);
}

// Records the steps of one delivery as text and compares the whole list.
void tst_ServerProxy::invokerRunsOnceAfterDecoding()
{
    std::vector<QString> events;
    MessageProcessor::getCreaterMap().assign(kProbeId, [&events] {
        auto message = std::make_shared<FirstProbe>();
        // Set by the creator, before anything is decoded, so the invoker has to read the fields at
        // the time it is called.
        message->setCallbackInvoker([&events](const std::shared_ptr<ListenAble>& delivered) {
            // The invoker receives the message by its base type. If the cast failed, code and
            // sequence would be written as 0 and the comparison at the end would fail.
            const auto probe = std::dynamic_pointer_cast<FirstProbe>(delivered);
            events.push_back(QStringLiteral("invoked code %1 seq %2")
                                 .arg(probe ? probe->GetResponseCode() : 0)
                                 .arg(probe ? probe->GetSequence() : 0));
        });
        return message;
    });

    ServerProxy::deliverMessage(kProbeId, [&events](MessageProcessor& message) {
        events.push_back(QStringLiteral("decoded"));
        message.SetResponseCode(0x0404003E);
        message.SetSequence(12);
    });

    // One comparison covers order, number and content: an invoker that ran first, ran twice or saw
    // undecoded fields would give a different list.
    const std::vector<QString> expected{QStringLiteral("decoded"),
                                        QStringLiteral("invoked code %1 seq 12").arg(0x0404003E)};
    QCOMPARE(events, expected);
}

void tst_ServerProxy::unknownMessageIdIsDropped()
{
    bool decoded = false;
    // No creator is assigned to this id. The expected line shows it in hexadecimal, and the test
    // fails if the line is not logged.
    QTest::ignoreMessage(QtInfoMsg, "message dropped, no creator for id: 0x7E0000FF");
    // Dropping is reported by the return value, and the decoder must not be called, as there is no
    // message to fill.
    QVERIFY(!ServerProxy::deliverMessage(0x7E0000FF, [&](MessageProcessor&) { decoded = true; }));
    QVERIFY(!decoded);
}

// applied is the value returned and after what the counter holds then. The counter is unsigned:
// adding 1 to 0xFFFFFFFF would wrap to 0, and taking 1 from 0 would wrap to 0xFFFFFFFF, so both
// are refused and leave it unchanged.
void tst_ServerProxy::updateOnlineUserNumAdjustsInPlace_data()
{
    QTest::addColumn<bool>("enter");
    QTest::addColumn<bool>("applicable");
    QTest::addColumn<quint32>("before");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<quint32>("after");
    QTest::newRow("enter counts in") << true << true << 3u << true << 4u;
    QTest::newRow("enter at the maximum") << true << true << 0xFFFFFFFFu << false << 0xFFFFFFFFu;
    QTest::newRow("enter not applicable") << true << false << 3u << false << 3u;
    QTest::newRow("quit counts out") << false << true << 3u << true << 2u;
    QTest::newRow("quit at 0") << false << true << 0u << false << 0u;
    QTest::newRow("quit not applicable") << false << false << 3u << false << 3u;
}

void tst_ServerProxy::updateOnlineUserNumAdjustsInPlace()
{
    QFETCH(bool, enter);
    QFETCH(bool, applicable);
    QFETCH(quint32, before);
    QFETCH(bool, applied);
    QFETCH(quint32, after);
    quint32 count = before;
    bool result = false;
    // Entering and leaving are two message classes with the same function, which changes the
    // caller's counter through a reference.
    if (enter) {
        EnterClassroomInform::Response message;
        message.updateApplicable = applicable;
        result = message.updateOnlineUserNum(count);
    } else {
        QuitRedidOrformResponse message;
        message.updateApplicable = applicable;
        result = message.updateOnlineUserNum(count);
    }
    QCOMPARE(result, applied);
    QCOMPARE(count, after);
}

void tst_ServerProxy::defaultLessonDetailsAreValid()
{
    // Failed entries carry a default-constructed one.
    const ServerProxy::RedidOrfo details;
    QCOMPARE(details.getCID(), quint64(0));
    QCOMPARE(details.getTimeTag(), quint64(0));
    QVERIFY(details.getClassName().empty());
    QCOMPARE(details.getClassAttribute().toInt(), quint64(0));
    QVERIFY(!details.getClassAttribute().isJointClass());
    QVERIFY(!details.isJointSlaveClass());
    QVERIFY(details.getPrivateCourseware_vec().empty());
    // Asking for a setting that is not there gives false here and 0 for the count below, not an
    // error.
    QVERIFY(!details.isAutoSetSetting(2));
    QCOMPARE(details.getMaxSettingCount(2), quint32(0));
}

// The lookups ask for setting 2. With auto-set value 2 it counts as set automatically, with 1 it
// does not, and the count is 5 in both rows. In the last row just setting 3 exists, so the answers
// are false and 0.
void tst_ServerProxy::userSettingLookups_data()
{
    QTest::addColumn<quint64>("userSetting");
    QTest::addColumn<quint8>("studentAutoSet");
    QTest::addColumn<bool>("autoSet");
    QTest::addColumn<quint32>("maxCount");
    QTest::newRow("setting 2, auto-set 2") << quint64(2) << quint8(2) << true << 5u;
    QTest::newRow("setting 2, auto-set 1") << quint64(2) << quint8(1) << false << 5u;
    QTest::newRow("only another setting") << quint64(3) << quint8(2) << false << 0u;
}

void tst_ServerProxy::userSettingLookups()
{
    QFETCH(quint64, userSetting);
    QFETCH(quint8, studentAutoSet);
    QFETCH(bool, autoSet);
    QFETCH(quint32, maxCount);
    ServerProxy::RedidOrfo details;
    // One entry made of setting, auto-set value and maximum count.
    details.setClassUserSetting_vec({{userSetting, studentAutoSet, 5}});
    QCOMPARE(details.isAutoSetSetting(2), autoSet);
    QCOMPARE(details.getMaxSettingCount(2), maxCount);
}

QTEST_MAIN(tst_ServerProxy)
#include "RecordingTransport.h"
#include "tst_serverproxy.moc"
