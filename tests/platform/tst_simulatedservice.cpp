/*
 * Exercises a simulated server from the client's side, through the same request classes, hub
 * signals and listeners that client code uses. A test typically loads JSON data into a service,
 * installs it, sends requests or triggers pushes, and compares what comes back by content,
 * sequence, code and thread. Answers run from a request's send to the service, onto its answer
 * thread, and out through the ServerProxySignals hub to recorders or listeners. Recorders must be
 * connected before anything is sent, and the answer thread is drained before a test concludes that
 * nothing more is coming. A few tests use SimulatedData alone, without a service or threads.
 */
#include "SimulatedService.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/ServerProxySignals.h>
#include <OrvUtils/Listeners.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using OrvEngine::ServerProxySignals;

namespace {

// One of the faults the fault tables name: "hold", "code", "drop" or "unknown sequence".
void applyFault(SimulatedService& service, const QString& fault, const QString& name, quint32 code)
{
    // Whatever matches none of the first three names lands in the last branch, so the tables'
    // "unknown" ends in setUnknownSequence. Only "code" uses the code argument, and "hold" uses
    // neither name nor code, since it is a switch on the whole service and not on one request.
    // Callers apply the fault before they send, so that it is in force when the answer is made.
    if (fault == QLatin1String("hold"))
        service.setHoldAnswers(true);
    else if (fault == QLatin1String("code"))
        service.setResponseCode(name, code);
    else if (fault == QLatin1String("drop"))
        service.setDropped(name);
    else
        service.setUnknownSequence(name);
}

// The directory macro must expand to a string literal, because it is joined to "/sample.json" at
// compile time inside QStringLiteral. The tests that load this sample rely on user 10001, lesson
// 900001 and exactly three class-ahead entries, so an edit to the sample has to keep these.
QString samplePath()
{
    return QStringLiteral(COURSEENGINE_TEST_DATA_DIR "/sample.json");
}

// Listens for class-ahead answers as the engine does, noting on which threads they travel.
struct AheadTimeProbe
{
    // The first callback takes the answer for use; the second sees it on its way, notes the thread
    // and hands it on as a ListenAble. Both capture this, so the probe has to stay at one address
    // for as long as its listener lives.
    AheadTimeProbe()
        : listener(
              [this](std::shared_ptr<ClassAheadTime::Response> response) {
                  std::lock_guard<std::mutex> locker(mutex);
                  received = response;
                  calledOn = QThread::currentThread();
              },
              [this](std::shared_ptr<ClassAheadTime::Response> response) {
                  std::lock_guard<std::mutex> locker(mutex);
                  deliveredOn = QThread::currentThread();
                  return std::shared_ptr<ListenAble>(std::move(response));
              })
    {}

    // Returns a copy of the pointer made under the lock, null until an answer has come. That lets
    // a test poll it in a QTRY macro and afterwards keep the answer without holding the mutex.
    std::shared_ptr<ClassAheadTime::Response> response()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return received;
    }

    // Guards the three fields below, which the callbacks may write on a thread other than the one
    // that reads them.
    std::mutex mutex;
    std::shared_ptr<ClassAheadTime::Response> received;
    QThread* calledOn = nullptr;
    // Thread on which the second callback ran. It follows the service's answer thread setting,
    // whereas calledOn is expected to be the test's own thread under either setting.
    QThread* deliveredOn = nullptr;
    // Declared last, so that it is built after the fields its callbacks write and destroyed before
    // them.
    SignalListener<ClassAheadTime::Response> listener;
};

// Five courses of the user (7004 is not theirs) and lessons that show where each one goes.
const char snapshotJson[] = R"({
    "uid": 10001,
    "snapshotTime": "28551105800000000",
    "courses": [
        { "schoolId": 501, "id": 7001, "timeTag": "28551105723891713", "type": 1, "status": 1,
          "standing": { "identityTimeTag": "28551105723891714", "autoPayIdentity": 2, "isMaster": true } },
        { "schoolId": 501, "id": 7002, "timeTag": "28551105723891715", "type": 3, "status": 2, "expired": true,
          "standing": { "identityTimeTag": "28551105723891716", "released": true } },
        { "schoolId": 502, "id": 7003, "snapshotFlags": 2 },
        { "schoolId": 502, "id": 7004, "inSnapshot": false },
        { "schoolId": 502, "id": 7005 },
        { "schoolId": 502, "id": 7006 }
    ],
    "lessons": [
        { "schoolId": 501, "courseId": 7001, "id": 900001, "timeTag": "28551105723891717", "type": 1,
          "status": 1, "prelectResult": 2, "startTime": 1700000000, "classAttribute": "4611686018427387908",
          "role": { "identity": 3, "identityTimeTag": "28551105723891718" },
          "recording": { "timeTag": "28551105723891719", "activity": 6 } },
        { "schoolId": 501, "courseId": 7002, "id": 900002, "type": 9,
          "role": { "identity": 2, "released": true } },
        { "schoolId": 501, "courseId": 7001, "id": 900003 },
        { "schoolId": 502, "courseId": 7004, "id": 900004 },
        { "schoolId": 502, "courseId": 7999, "id": 900005 },
        { "schoolId": 502, "courseId": 7003, "id": 900006, "inSnapshot": false },
        { "schoolId": 502, "courseId": 7003, "id": 900007, "snapshotFlags": 16386 }
    ]
})";
// The same value as snapshotTime in the JSON above, so the two must change together. The fragment
// test uses it as a boundary: a request with this time gets an empty answer, one with a time
// smaller by 1 gets every course of the snapshot.
constexpr quint64 snapshotJsonTime = 28551105800000000ull;

// Parses anew on each call, so a test may insert or remove keys in its own object without touching
// another test's data. The time tags are written as text because values such as 28551105800000000
// lie above 2^53, where a double can no longer hold every whole number.
QJsonObject snapshotData()
{
    return QJsonDocument::fromJson(QByteArray(snapshotJson)).object();
}

// Two courses in two schools; the first is the user's own and has a name beyond ASCII.
const char coursesJson[] = R"({
    "uid": 10001,
    "courses": [
        { "schoolId": 501, "id": 7001, "timeTag": "28551105723891713", "masterUid": 10001, "status": 1,
          "type": 1, "name": "代数",
          "standing": { "identityTimeTag": "28551105723891714", "autoPayIdentity": 2, "released": true,
                        "isMaster": true } },
        { "schoolId": 502, "id": 7002, "timeTag": "28551105723891715", "masterUid": 20002, "status": 2,
          "type": 3, "name": "Open lectures", "standing": { "identityTimeTag": "28551105723891716" } }
    ]
})";

// Used by the course info and push tests. Course 7002 belongs to school 502 here but to 501 in the
// other two data sets, so expected ids can't be carried over from one set to another.
QJsonObject coursesData()
{
    return QJsonDocument::fromJson(QByteArray(coursesJson)).object();
}

// What describeCourse must print for course 7001 of coursesJson. It repeats both the data and the
// layout of that function, so a change to either has to be made here as well.
const QString course7001 =
    QStringLiteral("[501/7001 tag=28551105723891713 master=10001 status=1 type=1 name=代数]");
// What describeCourse prints for a record without data: every number 0 and the name empty. An
// answer about a course the data lacks is expected to carry this.
const QString emptyCourse = QStringLiteral("[0/0 tag=0 master=0 status=0 type=0 name=]");

// Records the snapshot messages the hub emits, and the thread that emits each.
struct SnapshotProbe
{
    struct Received
    {
        QSharedPointer<GetDataSnapshotNewResponse> message;
        QThread* thread = nullptr;
    };

    SnapshotProbe()
    {
        // The direct connection runs the lambda on the thread that emits. With the default
        // connection type the context object's thread would decide, so the call would be queued to
        // the test thread and currentThread would say nothing about the emitter. It also means
        // that the list is written on a foreign thread, hence the lock.
        QObject::connect(
            ServerProxySignals::instance(), &ServerProxySignals::responseGetDataSnapshot, &context,
            [this](QSharedPointer<GetDataSnapshotNewResponse> message) {
                std::lock_guard<std::mutex> locker(mutex);
                messages.push_back({message, QThread::currentThread()});
            },
            Qt::DirectConnection);
    }

    // Hands out a copy taken under the lock, so the caller can walk it while further messages
    // arrive. The messages themselves are shared, not copied.
    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return messages;
    }
    // Takes the lock through received(), so it must not be called with the mutex held: the mutex
    // is not recursive.
    int count() { return int(received().size()); }

    std::mutex mutex;
    // In order of arrival, which is what the fragment tests compare with their tables.
    std::vector<Received> messages;
    // Last, so that the connection goes before what it writes to.
    QObject context;
};

// Gives the course ids of one message in their order, for instance "7001,7002". A message without
// courses gives an empty text, which the tables use to expect a message that is there but lists
// nothing.
QString courseIdsOf(const GetDataSnapshotNewResponse& message)
{
    QStringList ids;
    for (const auto& course : message.GetCourseFragmentList())
        ids.append(QString::number(course.CourseID));
    return ids.join(QLatin1Char(','));
}

// Waits until everything queued to the answer thread before it has run.
bool drain(SimulatedService& service)
{
    // The flag is shared with the posted closure and does not live on this stack, because after a
    // timeout the closure may still run once this function has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    service.post([done] { *done = true; });
    // qWaitFor keeps processing events while it waits, so this also works when the answer thread
    // is the calling thread itself; a plain blocking wait would then never see the closure run.
    // Returns false if 10 seconds pass, which callers turn into a failure with QVERIFY.
    return QTest::qWaitFor([done] { return done->load(); }, 10000);
}

// Records what the hub emits on one signal, as text, with the thread that emitted it.
class HubRecorder
{
public:
    template <typename Response>
    void record(void (ServerProxySignals::*signal)(QSharedPointer<Response>),
                std::function<QString(const Response&)> describe)
    {
        // Callers name Response explicitly, as in record<GetCourseInfoResponse>, because a lambda
        // passed as describe gives the compiler nothing to deduce a std::function's parameter
        // from. The slot runs directly on the emitting thread, and describe is copied into it, so
        // the lambda given may be a temporary. One recorder can be connected to many signals and
        // then keeps all their messages in one list, in the order they came.
        QObject::connect(
            ServerProxySignals::instance(), signal, &m_context,
            [this, describe](QSharedPointer<Response> message) {
                // Formatted before the lock is taken, since only the two lists need guarding.
                // Sequence and code are appended here for every kind of message, so a describe
                // function gives only what is peculiar to its type. A result looks like
                // "InfoChanged 501/7001 seq=0 code=0".
                const QString text = QStringLiteral("%1 seq=%2 code=%3")
                                         .arg(describe(*message))
                                         .arg(message->GetSequence())
                                         .arg(message->GetResponseCode());
                std::lock_guard<std::mutex> locker(m_mutex);
                // Both appends happen under one lock, so the entry at an index of one list always
                // belongs to the entry at the same index of the other.
                m_texts.append(text);
                m_threads.append(QThread::currentThread());
            },
            Qt::DirectConnection);
    }

    QStringList texts()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_texts;
    }
    QVector<QThread*> threads()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_threads;
    }

private:
    // Guards both lists; the slots write them on the emitting thread while the test thread polls.
    std::mutex m_mutex;
    QStringList m_texts;
    QVector<QThread*> m_threads;
    // Last, so that the connections go before what they write to.
    QObject m_context;
};

// The school and course id in the brackets are those of the record itself. The functions that call
// this print the message's own ids in front of it, so a test can see when the two differ, as in
// "GetCourseInfo 999/7001 [501/7001 ...". The name is read as UTF-8, which keeps one such as 代数
// intact.
QString describeCourse(const MessageProcessor::CourseInfo_s& course)
{
    return QStringLiteral("[%1/%2 tag=%3 master=%4 status=%5 type=%6 name=%7]")
        .arg(course.SID)
        .arg(course.CourseID)
        .arg(course.TimeTag)
        .arg(course.MasterUID)
        .arg(course.Status)
        .arg(course.Type)
        .arg(QString::fromStdString(course.CourseName));
}

// The uid printed is the one the standing carries. The JSON gives no uid inside "standing", and
// the expected texts have 10001 there, the uid at the top of the data. The two flags appear as 0
// or 1.
QString describeStanding(const MessageProcessor::CourseUser_s& standing)
{
    return QStringLiteral("[uid=%1 tag=%2 autoPay=%3 released=%4 master=%5]")
        .arg(standing.UID)
        .arg(standing.IdentityTimeTag)
        .arg(standing.AutoPayIdentity)
        .arg(standing.Released)
        .arg(standing.IsMaster);
}

// Prints the ids of the answer and then its record, since they come from different places: the ids
// from the request, the record from the loaded data.
void recordCourseInfoAnswers(HubRecorder& recorder)
{
    recorder.record<GetCourseInfoResponse>(&ServerProxySignals::responseGetCourseInfo,
                                           [](const GetCourseInfoResponse& m) {
                                               return QStringLiteral("GetCourseInfo %1/%2 %3")
                                                   .arg(m.GetSID())
                                                   .arg(m.GetCourseID())
                                                   .arg(describeCourse(m.GetCourseInfo()));
                                           });
}

// Connects the signals of all seven course pushes to one recorder. A push that emitted a second
// signal, or the wrong one, would therefore show as an extra line or another leading word, not go
// unnoticed.
void recordCoursePushes(HubRecorder& recorder)
{
    recorder.record<CourseInfoModifiedResponse>(&ServerProxySignals::responseCourseInfoModified,
                                                [](const CourseInfoModifiedResponse& m) {
                                                    return QStringLiteral("InfoModified %1/%2 %3")
                                                        .arg(m.GetSID())
                                                        .arg(m.GetCourseID())
                                                        .arg(describeCourse(m.GetCourseInfo()));
                                                });
    recorder.record<CourseStatusChangedResponse>(
        &ServerProxySignals::responseCourseStatusChanged, [](const CourseStatusChangedResponse& m) {
            return QStringLiteral("StatusChanged %1/%2 tag=%3 status=%4")
                .arg(m.GetSID())
                .arg(m.GetCourseID())
                .arg(m.GetTimeTag())
                .arg(m.GetStatus());
        });
    recorder.record<CourseExpiredInformResponse>(
        &ServerProxySignals::responseCourseExpiredInform, [](const CourseExpiredInformResponse& m) {
            return QStringLiteral("Expired %1/%2 tag=%3 name=%4 expire=%5")
                .arg(m.GetSID())
                .arg(m.GetCourseID())
                .arg(m.GetTimeTag())
                .arg(QString::fromStdString(m.GetCourseName()))
                .arg(m.GetExpireTime());
        });
    recorder.record<CourseInfoChangedInformResponse>(
        &ServerProxySignals::responseCourseInfoChangedInformNotify,
        [](const CourseInfoChangedInformResponse& m) {
            return QStringLiteral("InfoChanged %1/%2").arg(m.GetSID()).arg(m.GetCourseID());
        });
    recorder.record<CourseUserChangedNotifyResponse>(
        &ServerProxySignals::responseCourseUserChangeNotify, [](const CourseUserChangedNotifyResponse& m) {
            return QStringLiteral("UserChanged %1/%2").arg(m.GetSID()).arg(m.GetCourseID());
        });
    recorder.record<CourseBuyUnsubscribeNoticeResponse>(
        &ServerProxySignals::responseCourseBuyUnsubscribeNotice,
        [](const CourseBuyUnsubscribeNoticeResponse& m) {
            // The operation is an argument of the push, whereas the standing after it comes from
            // the loaded data.
            return QStringLiteral("BuyUnsubscribe %1/%2 op=%3 %4")
                .arg(m.GetSID())
                .arg(m.GetCourseID())
                .arg(m.GetOperation())
                .arg(describeStanding(m.GetRelation()));
        });
    recorder.record<CourseAutoBuyNoticeResponse>(&ServerProxySignals::responseCourseAutoBuyNotice,
                                                 [](const CourseAutoBuyNoticeResponse& m) {
                                                     return QStringLiteral("AutoBuy %1/%2 %3")
                                                         .arg(m.GetSID())
                                                         .arg(m.GetCourseID())
                                                         .arg(describeStanding(m.GetRelation()));
                                                 });
}

// Three lessons of course 7001 (the last without a recording, the first with members), in parts
// of two entries.
const char lessonsJson[] = R"({
    "uid": 10001,
    "answerPartEntries": 2,
    "courses": [
        { "schoolId": 501, "id": 7001, "timeTag": "28551105723891713", "name": "Algebra",
          "standing": { "identityTimeTag": "28551105723891714", "isMaster": true } },
        { "schoolId": 501, "id": 7002, "name": "Geometry" }
    ],
    "lessons": [
        { "schoolId": 501, "courseId": 7001, "id": 900001, "timeTag": "28551105723891717",
          "recording": { "timeTag": "28551105723891719", "activity": 6 },
          "members": [ { "uid": 1, "identity": 1 }, { "uid": 2, "identity": 1 }, { "uid": 3, "identity": 3 } ] },
        { "schoolId": 501, "courseId": 7001, "id": 900002, "recording": { "timeTag": "7" } },
        { "schoolId": 501, "courseId": 7001, "id": 900003, "type": 9, "jointMasterId": 900001 }
    ]
})";

// Joins one text per item with commas and gives an empty text for an empty list. That is why
// expected lines contain pieces such as "failed= more=1", and two spaces in a row where a list
// between two spaces is empty.
template <typename T, typename Describe>
QString joined(const std::vector<T>& items, Describe describe)
{
    QStringList texts;
    for (const T& item : items)
        texts.append(describe(item));
    return texts.join(QLatin1Char(','));
}

// Each answer in parts as "Name entries more=continue".
void recordPartAnswers(HubRecorder& recorder)
{
    // Successes and failures are printed apart because they share the entry limit of a part: with
    // two entries a part, courses 7001, 7002 and 7999 give "ok=7001,7002 failed=" and then "ok=
    // failed=7999".
    recorder.record<GetBatchCourseInfoResponse>(
        &ServerProxySignals::responseGetBatchCourseInfo, [](const GetBatchCourseInfoResponse& m) {
            return QStringLiteral("CourseInfo %1 ok=%2 failed=%3 more=%4")
                .arg(m.GetSID())
                .arg(joined(
                    m.GetSuccessCourseList(),
                    [](const MessageProcessor::CourseInfo_s& c) { return QString::number(c.CourseID); }))
                .arg(joined(m.GetFailedCourseList(), [](quint64 id) { return QString::number(id); }))
                .arg(m.GetContinue());
        });
    // Each entry is course/lesson, since one request may name several courses and a lesson id
    // alone would not show under which course it was asked for.
    recorder.record<GetBatchRedidOrfoResponse>(
        &ServerProxySignals::responseGetBatchRedidOrfo, [](const GetBatchRedidOrfoResponse& m) {
            return QStringLiteral("RedidOrfo %1 ok=%2 failed=%3 more=%4")
                .arg(m.GetSID())
                .arg(joined(m.GetSuccessClassList(),
                            [](const GetBatchRedidOrfoResponse::SuccessRedidOrfo_s& e) {
                                return QStringLiteral("%1/%2").arg(e.CourseID).arg(e.ClassInfo.getCID());
                            }))
                .arg(joined(m.GetFailedClassList(),
                            [](const GetBatchRedidOrfoResponse::FailedRedidOrfo_s& e) {
                                return QStringLiteral("%1/%2").arg(e.CourseID).arg(e.ClassID);
                            }))
                .arg(m.GetContinue());
        });
    // Each recording is lesson@time tag, and n is the count the message states, printed beside the
    // list so that the two can be seen to agree.
    recorder.record<GetClassVODListResponse>(
        &ServerProxySignals::responseGetClassVODList, [](const GetClassVODListResponse& m) {
            return QStringLiteral("VODList %1/%2 n=%3 %4 more=%5")
                .arg(m.GetSID())
                .arg(m.GetCourseID())
                .arg(m.GetClassNum())
                .arg(joined(m.GetVODList(),
                            [](const MessageProcessor::VOD_Info_s& v) {
                                return QStringLiteral("%1@%2").arg(v.ClassID).arg(v.TimeTag);
                            }))
                .arg(m.GetContinue());
        });
    recorder.record<GetClassUserListResponse>(
        &ServerProxySignals::responseGetClassUserList, [](const GetClassUserListResponse& m) {
            return QStringLiteral("UserList %1/%2/%3 %4")
                .arg(m.GetSID())
                .arg(m.GetCourseID())
                .arg(m.GetCID())
                .arg(joined(m.GetClassUserList(), [](const GetClassUserListResponse::ClassUserInfo_s& u) {
                    return QStringLiteral("%1:%2").arg(u.UID).arg(u.Identity);
                }));
        });
    // Each lesson is followed by its counts as identity x count. Members with identities 1, 1 and
    // 3 give "900001[1x2,3x1]", and a lesson without members gives an empty pair of brackets.
    recorder.record<GetBatchClassIdentityNumResponse>(
        &ServerProxySignals::responseGetBatchClassIdentityNum, [](const GetBatchClassIdentityNumResponse& m) {
            return QStringLiteral("IdentityNum %1/%2 %3")
                .arg(m.GetSID())
                .arg(m.GetCourseID())
                .arg(joined(
                    m.GetIdentityInfo(), [](const GetBatchClassIdentityNumResponse::IdentityInfo_s& l) {
                        return QStringLiteral("%1[%2]").arg(l.ClassID).arg(joined(
                            l.IdentityNumList, [](const GetBatchClassIdentityNumResponse::IdentityNum_s& n) {
                                return QStringLiteral("%1x%2").arg(n.Identity).arg(n.Count);
                            }));
                    }));
        });
    // The course part, with flags, name and standing, is printed for each message, so the expected
    // texts show that every part repeats it while the lesson entries move on. An entry is
    // lesson:flags@recording tag, with tag 0 for a lesson without a recording.
    recorder.record<GetCourseRelativeInfoResponse>(
        &ServerProxySignals::responseGetCourseRelativeInfo, [](const GetCourseRelativeInfoResponse& m) {
            return QStringLiteral("RelativeInfo %1/%2 flags=%3 %4 %5 %6 more=%7")
                .arg(m.GetSID())
                .arg(m.GetCourseID())
                .arg(m.GetCourseFlags())
                .arg(QString::fromStdString(m.GetCourseInfo().CourseName))
                .arg(describeStanding(m.GetCourseUser()))
                .arg(joined(
                    m.GetClassRelativeInfoList(),
                    [](const GetCourseRelativeInfoResponse::ClassRelativeInfo_s& e) {
                        return QStringLiteral("%1:%2@%3").arg(e.ClassID).arg(e.Flags).arg(e.VODInfo.TimeTag);
                    }))
                .arg(m.GetContinue());
        });
    recorder.record<GetCourseClassListResponse>(
        &ServerProxySignals::responseGetCourseClassList, [](const GetCourseClassListResponse& m) {
            return QStringLiteral("ClassList %1/%2 %3 more=%4")
                .arg(m.GetSID())
                .arg(m.GetCourseID())
                .arg(joined(m.GetRedidOrfoList(),
                            [](const ServerProxy::RedidOrfo& l) { return QString::number(l.getCID()); }))
                .arg(m.GetContinue());
        });
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot whose name ends in _data fills
// the table for the slot of the same name without that ending. The class has no members, so tests
// share no service or data; each builds what it needs and its destructors take it down again.
class tst_SimulatedService : public QObject
{
    Q_OBJECT

private slots:
    void recordsEveryRequestAndLeavesUnknownOnesUnanswered();
    void answersBySequenceOnTheAnswerThread_data();
    void answersBySequenceOnTheAnswerThread();
    void faultsChangeTheAnswer_data();
    void faultsChangeTheAnswer();
    void loadingChecksTheData_data();
    void loadingChecksTheData();
    void idsAreReadExactlyOrRefused_data();
    void idsAreReadExactlyOrRefused();
    void snapshotArrivesInFragments_data();
    void snapshotArrivesInFragments();
    void snapshotAnnouncesEachCourseAndLesson_data();
    void snapshotAnnouncesEachCourseAndLesson();
    void snapshotFragmentsCopyTheDataFields();
    void snapshotFaultHitsOneFragment_data();
    void snapshotFaultHitsOneFragment();
    void relativeTimesCountFromTheLoadTime_data();
    void relativeTimesCountFromTheLoadTime();
    void generatedDataIsWholeAndRepeatable_data();
    void generatedDataIsWholeAndRepeatable();
    void answersInPartsCarryTheData_data();
    void answersInPartsCarryTheData();
    void courseNamesAndJointLessonsComeThroughTheRegistry();
    void courseInfoAnswerCarriesTheRecord_data();
    void courseInfoAnswerCarriesTheRecord();
    void courseInfoAnswerObeysFaults_data();
    void courseInfoAnswerObeysFaults();
    void coursePushesCarryTheDataFields_data();
    void coursePushesCarryTheDataFields();
    void pushEmitsOnTheServiceThread();
    void dropConnectionReportsBreakdownAndDeliversAccessLoss();
    void destroyingWhileAnotherThreadSendsIsSafe();
};

void tst_SimulatedService::recordsEveryRequestAndLeavesUnknownOnesUnanswered()
{
    SimulatedService service;
    service.install();
    // A request without an answerer.
    service.removeAnswerer(QStringLiteral("GetCourseClassList"));
    // Watches the service's own signal, which reports a request as name and sequence whether or
    // not an answer follows.
    QSignalSpy sent(&service, &SimulatedService::requestSent);

    const GetCourseClassList first(501, 7001);
    first.send();
    // Sends from a second thread. The first send has returned before the thread starts and the
    // thread is joined before the checks, so the order of the two recorded requests, 7001 and then
    // 7002, is fixed.
    std::thread worker([] { GetCourseClassList(501, 7002).send(); });
    worker.join();

    QTRY_COMPARE(sent.count(), 2);
    QCOMPARE(service.sentCount(QStringLiteral("GetCourseClassList")), 2);
    QCOMPARE(sent.first().at(0).toString(), QStringLiteral("GetCourseClassList"));
    QCOMPARE(sent.first().at(1).value<quint32>(), first.GetSequence());
    const auto requests = service.sentRequestsOf<GetCourseClassList::Request>();
    QCOMPARE(int(requests.size()), 2);
    QCOMPARE(requests[0]->courseId, quint64(7001));
    QCOMPARE(requests[1]->courseId, quint64(7002));

    // An answer would have been queued to the answer thread ahead of the closure that drain posts.
    // Only after the drain does a count of 0 mean that none was made; before it, an answer could
    // simply be late.
    QVERIFY(drain(service));
    QCOMPARE(service.deliveredCount(), 0);
}

void tst_SimulatedService::answersBySequenceOnTheAnswerThread_data()
{
    QTest::addColumn<bool>("ownThread");
    QTest::newRow("service thread") << true;
    QTest::newRow("owner thread") << false;
}

void tst_SimulatedService::answersBySequenceOnTheAnswerThread()
{
    QFETCH(bool, ownThread);
    SimulatedService service;
    QVERIFY2(service.loadFile(samplePath()), qPrintable(service.lastError()));
    // Chosen before install, so that the setting is in force when the first request comes in.
    service.setAnswerThread(ownThread ? SimulatedService::AnswerThread::Service
                                      : SimulatedService::AnswerThread::Owner);
    service.install();
    AheadTimeProbe probe;

    const ClassAheadTime request;
    request.send();
    // This can be checked only in owner mode. With a service thread the answer may already have
    // gone out by the time send returns, so a count here would depend on timing.
    if (!ownThread) {
        // Queued to this very thread, which is still here: nothing was answered inside send.
        QCOMPARE(service.deliveredCount(), 0);
    }

    QTRY_VERIFY_WITH_TIMEOUT(probe.response() != nullptr, 10000);
    const auto response = probe.response();
    QCOMPARE(response->GetSequence(), request.GetSequence());
    QCOMPARE(response->GetResponseCode(), quint32(0));
    // Identity 1 is expected twice, with 600 at index 0 and 900 at index 2. Entries for the same
    // identity are thus handed on in data order, neither merged nor sorted.
    QCOMPARE(int(response->GetIdentityList().size()), 3);
    QCOMPARE(int(response->GetIdentityList()[0].Identity), 1);
    QCOMPARE(response->GetIdentityList()[0].AheadTime, quint32(600));
    QCOMPARE(int(response->GetIdentityList()[2].Identity), 1);
    QCOMPARE(response->GetIdentityList()[2].AheadTime, quint32(900));
    // The fields may have been written on the service thread, so they are read under the probe's
    // lock. It is taken only now, after the waiting, because response() locks the same mutex and
    // would block forever on it.
    std::lock_guard<std::mutex> locker(probe.mutex);
    QCOMPARE(probe.deliveredOn, ownThread ? service.serviceThread() : QThread::currentThread());
    QCOMPARE(probe.calledOn, QThread::currentThread());
}

// In a row with answered false, code and ownSequence are not looked at. The hold row expects an
// ordinary answer, since holding only delays it.
void tst_SimulatedService::faultsChangeTheAnswer_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<bool>("ownSequence");
    QTest::newRow("held until released") << "hold" << true << 0u << true;
    QTest::newRow("non-zero code") << "code" << true << 0x0404003Eu << true;
    QTest::newRow("dropped") << "drop" << false << 0u << true;
    QTest::newRow("unknown sequence") << "unknown" << true << 0u << false;
}

void tst_SimulatedService::faultsChangeTheAnswer()
{
    QFETCH(QString, fault);
    QFETCH(bool, answered);
    QFETCH(quint32, code);
    QFETCH(bool, ownSequence);
    const QString name = QStringLiteral("ClassAheadTime");
    SimulatedService service;
    QVERIFY(service.loadFile(samplePath()));
    service.install();
    applyFault(service, fault, name, code);
    AheadTimeProbe probe;

    const ClassAheadTime request;
    request.send();
    // After this the answer has been made, and delivered, held or dropped. The listener's callback
    // still has to run on this thread, which is why the checks for silence below also call
    // processEvents: without it an answer could be waiting unseen in the event queue.
    QVERIFY(drain(service));
    if (fault == QLatin1String("hold")) {
        QCoreApplication::processEvents();
        QVERIFY(!probe.response());
        QCOMPARE(service.heldCount(), 1);
        service.releaseHeld();
    }

    // There is no event to wait for when nothing should come, so the test relies on the drain and
    // processEvents before it looks. The service must not count a dropped answer as delivered
    // either.
    if (!answered) {
        QCoreApplication::processEvents();
        QVERIFY(!probe.response());
        QCOMPARE(service.deliveredCount(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(probe.response() != nullptr, 10000);
    QCOMPARE(probe.response()->GetResponseCode(), code);
    // With the sequence fault the answer still arrives and its code stays 0; only its sequence no
    // longer matches the request.
    QCOMPARE(probe.response()->GetSequence(),
             ownSequence ? request.GetSequence() : SimulatedService::UnknownSequence);
}

// errorPart is the path of the offending value, with list positions counted from 0, such as
// data.lessons[0].role.identity. The row is meant to fail on that one value, so the rest of its
// JSON has to be acceptable.
void tst_SimulatedService::loadingChecksTheData_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("unknown keys are ignored")
        << QByteArray(R"({"uid": 5, "later": {"x": 1}, "lessons": []})") << true << QString();
    // 18446744073709551615 is 2^64 - 1, the largest value a quint64 holds. Written as text it has
    // to load.
    QTest::newRow("time tag beyond a double, as text")
        << QByteArray(R"({"courses": [{"id": 1, "timeTag": "18446744073709551615"}]})") << true << QString();
    QTest::newRow("negative id") << QByteArray(R"({"schools": [{"id": -1}]})") << false
                                 << QStringLiteral("data.schools[0].id");
    // 256 is the first value that no longer fits into 8 bits; it must be refused and not wrapped
    // to 0.
    QTest::newRow("identity out of range")
        << QByteArray(R"({"classAheadTimes": [{"identity": 256, "lead": 1}]})") << false
        << QStringLiteral("data.classAheadTimes[0].identity");
    QTest::newRow("text where a number is expected")
        << QByteArray(R"({"lessons": [{"id": 3, "role": {"identity": "teacher"}}]})") << false
        << QStringLiteral("data.lessons[0].role.identity");
    QTest::newRow("no course per snapshot message")
        << QByteArray(R"({"snapshotFragmentCourses": 0})") << false
        << QStringLiteral("data.snapshotFragmentCourses");
    // Two sources for one start time contradict each other, so the load fails instead of
    // preferring one. The error names the relative key.
    QTest::newRow("relative and absolute start together")
        << QByteArray(R"({"lessons": [{"id": 3, "startTime": 1700000000, "startIn": 60}]})") << false
        << QStringLiteral("data.lessons[0].startIn");
    // 99999999999 seconds are more than 3000 years, so the result is negative whatever the clock
    // says at load time and can't be held in an unsigned start time.
    QTest::newRow("relative start before 1970")
        << QByteArray(R"({"lessons": [{"id": 3, "startIn": -99999999999}]})") << false
        << QStringLiteral("data.lessons[0].startIn");
    QTest::newRow("snapshot flags beyond 16 bits")
        << QByteArray(R"({"courses": [{"id": 3, "snapshotFlags": 65536}]})") << false
        << QStringLiteral("data.courses[0].snapshotFlags");
}

void tst_SimulatedService::loadingChecksTheData()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QString, errorPart);
    SimulatedService service;
    // Good data goes in first, so that the failing rows can show below that a refused load leaves
    // it in place.
    QVERIFY(service.loadFile(samplePath()));

    QCOMPARE(service.loadJson(QJsonDocument::fromJson(json).object()), ok);
    if (ok) {
        QVERIFY(service.lastError().isEmpty());
        return;
    }
    QVERIFY2(service.lastError().contains(errorPart), qPrintable(service.lastError()));
    // A failed load keeps the data loaded before.
    QCOMPARE(service.data().uid, quint64(10001));
    QVERIFY(service.data().lesson(900001));
}

// The limit for a bare number is 9223372036854775807, or 2^63 - 1. Above it a number no longer
// fits a signed 64-bit integer and comes out of the JSON parser as a double, whose lower digits
// may be gone, so it has to be refused. Text has no such limit: 18446744073709551615 in quotes is
// accepted while the same digits without quotes are not.
void tst_SimulatedService::idsAreReadExactlyOrRefused_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("small number") << QByteArray("900001") << true << quint64(900001);
    // A double would make it 2^53, another lesson's id.
    QTest::newRow("number just above 2^53")
        << QByteArray("9007199254740993") << true << quint64(9007199254740993ull);
    QTest::newRow("largest signed number")
        << QByteArray("9223372036854775807") << true << quint64(9223372036854775807ull);
    QTest::newRow("number above 2^63") << QByteArray("9223372036854775809") << false << quint64(0);
    QTest::newRow("largest unsigned number") << QByteArray("18446744073709551615") << false << quint64(0);
    QTest::newRow("largest unsigned text")
        << QByteArray("\"18446744073709551615\"") << true << quint64(18446744073709551615ull);
    QTest::newRow("fraction") << QByteArray("900001.5") << false << quint64(0);
}

void tst_SimulatedService::idsAreReadExactlyOrRefused()
{
    QFETCH(QByteArray, id);
    QFETCH(bool, ok);
    QFETCH(quint64, expected);
    SimulatedService service;
    // The id is pasted into the JSON text, with or without its quotes, so that it passes through
    // the parser just as it would from a file. Building the object in code would skip the very
    // step under test.
    const QJsonObject json =
        QJsonDocument::fromJson(R"({"lessons": [{"courseId": 7001, "id": )" + id + "}]}").object();
    // A row whose text is not valid JSON would give an empty object here and test nothing, so that
    // is ruled out first.
    QVERIFY(!json.isEmpty());

    QCOMPARE(service.loadJson(json), ok);
    if (!ok) {
        QVERIFY2(service.lastError().contains("data.lessons[0].id"), qPrintable(service.lastError()));
        return;
    }
    // Checks the stored id and the lookup by id separately. A rounded id such as 9007199254740992
    // in place of 9007199254740993 would fail both.
    QCOMPARE(service.data().lessons.size(), size_t(1));
    QCOMPARE(quint64(service.data().lessons.front().info.getCID()), expected);
    QVERIFY(service.data().lesson(expected));
}

// perMessage 0 leaves the key out of the data and so tests the default of two. The five courses in
// the snapshot then fill three messages, 7001,7002 and 7003,7005 and 7006; 7004 is skipped without
// leaving a gap.
void tst_SimulatedService::snapshotArrivesInFragments_data()
{
    QTest::addColumn<int>("perMessage");
    QTest::addColumn<bool>("withCourses");
    QTest::addColumn<quint64>("lastTime");
    QTest::addColumn<QStringList>("messages");
    const QStringList twoEach{"7001,7002", "7003,7005", "7006"};
    QTest::newRow("two courses a message by default") << 0 << true << quint64(0) << twoEach;
    QTest::newRow("an older time gets everything") << 0 << true << snapshotJsonTime - 1 << twoEach;
    QTest::newRow("one course a message")
        << 1 << true << quint64(0) << QStringList{"7001", "7002", "7003", "7005", "7006"};
    QTest::newRow("all in one message") << 9 << true << quint64(0) << QStringList{"7001,7002,7003,7005,7006"};
    // The list holds one empty text, not nothing: one message without courses is expected. A
    // client with nothing new to learn still gets an answer to its request.
    QTest::newRow("nothing changed since the snapshot time")
        << 0 << true << snapshotJsonTime << QStringList{QString()};
    QTest::newRow("no courses at all") << 0 << false << quint64(0) << QStringList{QString()};
}

void tst_SimulatedService::snapshotArrivesInFragments()
{
    QFETCH(int, perMessage);
    QFETCH(bool, withCourses);
    QFETCH(quint64, lastTime);
    QFETCH(QStringList, messages);
    QJsonObject json = snapshotData();
    if (perMessage > 0)
        json.insert(QStringLiteral("snapshotFragmentCourses"), perMessage);
    if (!withCourses)
        json.remove(QStringLiteral("courses"));
    // Declared before the service, so it is destroyed after it and is still there for whatever the
    // service emits up to its own end.
    SnapshotProbe probe;
    SimulatedService service;
    QVERIFY2(service.loadJson(json), qPrintable(service.lastError()));
    service.install();

    const GetDataSnapshotNew request(lastTime);
    request.send();

    // Waits for the expected number of messages, then drains and counts again. The wait alone
    // would pass as soon as the number is reached and miss a surplus message that follows.
    QTRY_COMPARE_WITH_TIMEOUT(probe.count(), messages.size(), 10000);
    QVERIFY(drain(service));
    const auto received = probe.received();
    QCOMPARE(int(received.size()), messages.size());
    for (int index = 0; index < messages.size(); ++index) {
        const GetDataSnapshotNewResponse& message = *received[std::size_t(index)].message;
        QCOMPARE(received[std::size_t(index)].thread, service.serviceThread());
        QCOMPARE(message.GetSequence(), request.GetSequence());
        QCOMPARE(message.GetResponseCode(), quint32(0));
        // The index counts from 0 and must equal the position of arrival, while the number of
        // fragments is the same in every message, so a receiver can tell from any one of them how
        // many to expect.
        QCOMPARE(int(message.GetFragmentIndex()), index);
        QCOMPARE(int(message.GetFragmentNum()), messages.size());
        // The last time is the request's own, returned unchanged, whereas the next time is that of
        // the loaded snapshot, also when the message lists no course.
        QCOMPARE(message.GetLastSnapTime(), lastTime);
        QCOMPARE(message.GetNextSnapTime(), snapshotJsonTime);
        QCOMPARE(courseIdsOf(message), messages[index]);
    }
}

void tst_SimulatedService::snapshotAnnouncesEachCourseAndLesson_data()
{
    QTest::addColumn<quint64>("courseId");
    QTest::addColumn<int>("flags");
    // Lesson id and flags, in the order announced.
    QTest::addColumn<QStringList>("lessons");
    // 0x4003 is bit 14 plus the two lowest bits. Of its lessons, 900001 has a recording and shows
    // 0x4007, while 900003 has none and shows 0x5, without the 0x2 bit.
    QTest::newRow("master: details, standing, bit 14; joint lesson with recording")
        << quint64(7001) << 0x4003 << QStringList{"900001:0x4007", "900003:0x5"};
    QTest::newRow("expired and released; released from its lesson")
        << quint64(7002) << 0xA003 << QStringList{"900002:0x8005"};
    // Flags given in the data replace the computed ones: the 2 of the course is announced as 0x2
    // and the 16386 of lesson 900007 as 0x4002. Lesson 900006 is missing because its inSnapshot is
    // false.
    QTest::newRow("flags given by the data; a lesson left out")
        << quint64(7003) << 0x2 << QStringList{"900007:0x4002"};
    QTest::newRow("course without lessons") << quint64(7005) << 0x3 << QStringList{};
}

void tst_SimulatedService::snapshotAnnouncesEachCourseAndLesson()
{
    QFETCH(quint64, courseId);
    QFETCH(int, flags);
    QFETCH(QStringList, lessons);
    SimulatedData data;
    QString error;
    QVERIFY2(SimulatedData::fromJson(snapshotData(), &data, &error), qPrintable(error));
    // Large enough to put all five courses into one message, so that a single list can be searched
    // below. It is set after loading because the field is plain data that snapshotMessages reads
    // when called.
    data.snapshotFragmentCourses = 100;

    const auto messages = data.snapshotMessages(0);
    QCOMPARE(int(messages.size()), 1);
    const auto& courses = messages.front();
    const auto course = std::find_if(courses.cbegin(), courses.cend(), [courseId](const auto& fragment) {
        return fragment.CourseID == courseId;
    });
    QVERIFY(course != courses.cend());
    QCOMPARE(int(course->Flags), flags);
    QStringList announced;
    // The second argument is the field width and the third the base, so 16391 is printed as 4007
    // behind the literal 0x.
    for (const auto& lesson : course->ClassList)
        announced.append(QStringLiteral("%1:0x%2").arg(lesson.ClassID).arg(lesson.Flags, 0, 16));
    QCOMPARE(announced, lessons);

    // Lessons of a course not in the snapshot, or of no course, are announced nowhere.
    int lessonCount = 0;
    // Four of the seven lessons remain: 900001, 900002, 900003 and 900007. 900004 hangs on course
    // 7004, which is not in the snapshot, 900005 on 7999, which the data lacks, and 900006 is left
    // out by its own setting.
    for (const auto& fragment : courses)
        lessonCount += int(fragment.ClassList.size());
    QCOMPARE(lessonCount, 4);
}

// The tags in the data differ only in their last digits, from 713 for the course to 719 for the
// recording. Each value is therefore used once, and two fields filled from each other's source
// would show up here.
void tst_SimulatedService::snapshotFragmentsCopyTheDataFields()
{
    SimulatedData data;
    QString error;
    QVERIFY2(SimulatedData::fromJson(snapshotData(), &data, &error), qPrintable(error));

    const auto messages = data.snapshotMessages(0);
    // Both levels are checked before front() is called, since front() on an empty vector is
    // undefined behaviour.
    QVERIFY(!messages.empty() && !messages.front().empty());
    const GetDataSnapshotNewResponse::CourseFragment& course = messages.front().front();
    QCOMPARE(course.CourseID, quint64(7001));
    QCOMPARE(course.SID, quint64(501));
    QCOMPARE(course.InfoTimeTag, quint64(28551105723891713ull));
    QCOMPARE(int(course.Type), 1);
    QCOMPARE(int(course.Status), 1);
    QCOMPARE(course.IdentityTimeTag, quint64(28551105723891714ull));
    QCOMPARE(int(course.AutoPayIdentity), 2);
    QVERIFY(!course.ClassList.empty());

    const GetDataSnapshotNewResponse::ClassFragment& lesson = course.ClassList.front();
    QCOMPARE(lesson.ClassID, quint64(900001));
    QCOMPARE(lesson.InfoTimeTag, quint64(28551105723891717ull));
    QCOMPARE(int(lesson.Type), 1);
    QCOMPARE(int(lesson.Status), 1);
    QCOMPARE(int(lesson.PrelectResult), 2);
    QCOMPARE(lesson.StartTime, quint32(1700000000));
    QCOMPARE(lesson.VodTimeTag, quint64(28551105723891719ull));
    QCOMPARE(lesson.IdentityTimeTag, quint64(28551105723891718ull));
    QCOMPARE(int(lesson.Identity), 3);
}

// The indexes are fragment indexes in the order of arrival. A dropped fragment 1 leaves 0 and 2;
// in the held row fragment 2 is let go first and 0 and 1 follow.
void tst_SimulatedService::snapshotFaultHitsOneFragment_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QVector<int>>("indexes");
    QTest::newRow("non-zero code") << "code" << QVector<int>{0, 1, 2};
    QTest::newRow("dropped") << "drop" << QVector<int>{0, 2};
    QTest::newRow("unknown sequence") << "unknown" << QVector<int>{0, 1, 2};
    QTest::newRow("held, the last released first") << "hold" << QVector<int>{2, 0, 1};
}

void tst_SimulatedService::snapshotFaultHitsOneFragment()
{
    QFETCH(QString, fault);
    QFETCH(QVector<int>, indexes);
    const QString name = QStringLiteral("GetDataSnapshotNew");
    constexpr quint32 code = 0x0404003Eu;
    SnapshotProbe probe;
    SimulatedService service;
    QVERIFY(service.loadJson(snapshotData()));
    service.install();
    // applyFault would fault the whole answer. Here the last argument confines the fault to the
    // fragment with index 1, the middle one of three, so that the neighbours on both sides can be
    // checked for side effects.
    if (fault == QLatin1String("code"))
        service.setResponseCode(name, code, 1);
    else if (fault == QLatin1String("drop"))
        service.setDropped(name, 1);
    else if (fault == QLatin1String("unknown"))
        service.setUnknownSequence(name, 1);
    else
        service.setHoldAnswers(true);

    const GetDataSnapshotNew request(0);
    request.send();
    if (fault == QLatin1String("hold")) {
        // All three fragments must be held before one is picked out; otherwise the release could
        // come before fragment 2 exists.
        QTRY_COMPARE_WITH_TIMEOUT(service.heldCount(), 3, 10000);
        QCOMPARE(probe.count(), 0);
        QVERIFY(service.releaseHeldPart(2));
        // Lets fragment 2 go out completely before the rest is released, which fixes the order 2,
        // 0, 1 that the table expects.
        QVERIFY(drain(service));
        service.releaseHeld();
    }

    QTRY_COMPARE_WITH_TIMEOUT(probe.count(), indexes.size(), 10000);
    QVERIFY(drain(service));
    const auto received = probe.received();
    QCOMPARE(int(received.size()), indexes.size());
    for (int i = 0; i < indexes.size(); ++i) {
        const GetDataSnapshotNewResponse& message = *received[std::size_t(i)].message;
        // Told by the fragment's own index and not by i, because after a drop or a release out of
        // order the position in the list no longer equals the index.
        const bool hit = message.GetFragmentIndex() == 1;
        QCOMPARE(int(message.GetFragmentIndex()), indexes[i]);
        // The number stays 3 even when one fragment was dropped, so the receiver can notice the
        // loss.
        QCOMPARE(int(message.GetFragmentNum()), 3);
        QCOMPARE(message.GetResponseCode(), hit && fault == QLatin1String("code") ? code : 0u);
        QCOMPARE(message.GetSequence(), hit && fault == QLatin1String("unknown")
                                            ? SimulatedService::UnknownSequence
                                            : request.GetSequence());
    }
}

// The load time is fixed at 1700000000 in the test, so 3600 gives 1700003600 and -600 gives
// 1699999400. An absolute startTime is not shifted.
void tst_SimulatedService::relativeTimesCountFromTheLoadTime_data()
{
    QTest::addColumn<QByteArray>("lesson");
    QTest::addColumn<quint32>("startTime");
    QTest::newRow("in an hour") << QByteArray(R"({"id": 1, "startIn": 3600})") << 1700003600u;
    QTest::newRow("ten minutes ago") << QByteArray(R"({"id": 1, "startIn": -600})") << 1699999400u;
    QTest::newRow("as text") << QByteArray(R"({"id": 1, "startIn": "7200"})") << 1700007200u;
    QTest::newRow("absolute start stays")
        << QByteArray(R"({"id": 1, "startTime": 1600000000})") << 1600000000u;
}

void tst_SimulatedService::relativeTimesCountFromTheLoadTime()
{
    QFETCH(QByteArray, lesson);
    QFETCH(quint32, startTime);
    // Passed to fromJson in place of the current time, so the expected values don't depend on when
    // the test runs.
    constexpr qint64 now = 1700000000;
    const QJsonObject json{{QStringLiteral("lessons"), QJsonArray{QJsonDocument::fromJson(lesson).object()}}};
    SimulatedData data;
    QString error;

    QVERIFY2(SimulatedData::fromJson(json, &data, &error, now), qPrintable(error));
    QCOMPARE(data.loadTime, now);
    QVERIFY(data.lesson(1));
    QCOMPARE(data.lesson(1)->info.getStartTime(), startTime);
    // Without a snapshot time the load time serves, as a time tag.
    QCOMPARE(data.snapshotTime, quint64(now) << 24);
}

void tst_SimulatedService::generatedDataIsWholeAndRepeatable_data()
{
    QTest::addColumn<int>("schools");
    QTest::addColumn<int>("courses");
    QTest::addColumn<int>("lessons");
    QTest::addColumn<int>("expectedSchools");
    QTest::addColumn<int>("expectedLessons");
    QTest::newRow("one of each") << 1 << 1 << 1 << 1 << 1;
    QTest::newRow("uneven shares") << 3 << 7 << 50 << 3 << 50;
    QTest::newRow("benchmark size") << 4 << 200 << 20000 << 4 << 20000;
    // The two last rows are not alike. Courses without a school get one made for them, so 0
    // becomes 1, but lessons without a course are not made at all, so 10 becomes 0.
    QTest::newRow("courses need a school") << 0 << 3 << 10 << 1 << 10;
    QTest::newRow("lessons need a course") << 2 << 0 << 10 << 2 << 0;
}

void tst_SimulatedService::generatedDataIsWholeAndRepeatable()
{
    QFETCH(int, schools);
    QFETCH(int, courses);
    QFETCH(int, lessons);
    QFETCH(int, expectedSchools);
    QFETCH(int, expectedLessons);

    const QJsonObject json = SimulatedData::generate(schools, courses, lessons);
    // Two calls with equal arguments must give equal JSON, so nothing in it may come from a clock
    // or an unseeded random source.
    QCOMPARE(SimulatedData::generate(schools, courses, lessons), json);
    SimulatedData data;
    QString error;
    QVERIFY2(SimulatedData::fromJson(json, &data, &error), qPrintable(error));
    QCOMPARE(int(data.schools.size()), expectedSchools);
    QCOMPARE(int(data.courses.size()), courses);
    QCOMPARE(int(data.lessons.size()), expectedLessons);

    // The ids are gathered in sets, where a duplicate adds nothing. A set as large as the number
    // asked for therefore proves that all ids differ.
    QSet<quint64> courseIds, lessonIds;
    for (const auto& course : data.courses) {
        QVERIFY(data.school(course.info.SID));
        courseIds.insert(course.info.CourseID);
    }
    QCOMPARE(courseIds.size(), courses);
    // Each lesson must lead to an existing course and name the same school as that course. The
    // schoolId is stored in both places, so they could drift apart.
    for (const auto& lesson : data.lessons) {
        const SimulatedData::Course* course = data.course(lesson.courseId);
        QVERIFY(course);
        QCOMPARE(lesson.schoolId, course->info.SID);
        QVERIFY(lesson.info.getStartTime() >= 3000);
        // A time tag at or after the snapshot time would make a record newer than the snapshot
        // that is supposed to contain it.
        QVERIFY(lesson.info.getTimeTag() < data.snapshotTime);
        lessonIds.insert(lesson.info.getCID());
    }
    QCOMPARE(lessonIds.size(), expectedLessons);

    // A first snapshot announces all of it, two courses a message.
    const auto messages = data.snapshotMessages(0);
    // Rounds up to whole messages: 7 courses need (7 + 1) / 2 = 4, and 200 need 201 / 2 = 100. The
    // max covers 0 courses, where one empty message is still sent.
    QCOMPARE(int(messages.size()), std::max(1, (courses + 1) / 2));
    int announced = 0;
    for (const auto& message : messages) {
        for (const auto& course : message)
            announced += int(course.ClassList.size());
    }
    QCOMPARE(announced, expectedLessons);
}

void tst_SimulatedService::answersInPartsCarryTheData_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("answer");

    // The data allows two entries a part and three courses are asked for, so the unknown 7999
    // falls into the second part. more is 1 on every part but the last.
    QTest::newRow("course details") << "GetBatchCourseInfo"
                                    << QStringList{"CourseInfo 501 ok=7001,7002 failed= more=1",
                                                   "CourseInfo 501 ok= failed=7999 more=0"};
    // A course without lesson ids stands for all its lessons; a lesson of another course fails.
    QTest::newRow("lesson details") << "GetBatchRedidOrfo"
                                    << QStringList{"RedidOrfo 501 ok=7001/900001,7001/900002 failed= more=1",
                                                   "RedidOrfo 501 ok=7001/900003 failed=7002/900001 more=0"};
    // All three lessons are asked for, but 900003 has no recording and is left out. The two that
    // remain fill one part exactly, and no empty part may follow.
    QTest::newRow("recordings") << "GetClassVODList"
                                << QStringList{
                                       "VODList 501/7001 n=2 900001@28551105723891719,900002@7 more=0"};
    // Lesson 900001 exists but belongs to course 7001, so under 7002 there is nothing to list. An
    // answer with n=0 still has to come.
    QTest::newRow("nothing to list") << "GetClassVODList, none"
                                     << QStringList{"VODList 501/7002 n=0  more=0"};
    QTest::newRow("members") << "GetClassUserList" << QStringList{"UserList 501/7001/900001 1:1,2:1,3:3"};
    // Lesson 900003 is known and has no members, so it appears with empty brackets, whereas 900099
    // is in the request but not in the data and does not appear.
    QTest::newRow("member counts") << "GetBatchClassIdentityNum"
                                   << QStringList{"IdentityNum 501/7001 900001[1x2,3x1],900003[]"};
    QTest::newRow("relative information")
        << "GetCourseRelativeInfo"
        << QStringList{"RelativeInfo 501/7001 flags=3 Algebra [uid=10001 tag=28551105723891714 autoPay=0 "
                       "released=0 master=1] 900001:1@28551105723891719,900002:1@7 more=1",
                       "RelativeInfo 501/7001 flags=3 Algebra [uid=10001 tag=28551105723891714 autoPay=0 "
                       "released=0 master=1] 900003:1@0 more=0"};
    QTest::newRow("course lessons") << "GetCourseClassList"
                                    << QStringList{"ClassList 501/7001 900001,900002 more=1",
                                                   "ClassList 501/7001 900003 more=0"};
}

void tst_SimulatedService::answersInPartsCarryTheData()
{
    QFETCH(QString, request);
    QFETCH(QStringList, answer);
    // Stands before the service so that it outlives it, and is connected before anything is sent.
    HubRecorder recorder;
    recordPartAnswers(recorder);
    SimulatedService service;
    QVERIFY2(service.loadJson(QJsonDocument::fromJson(QByteArray(lessonsJson)).object()),
             qPrintable(service.lastError()));
    service.install();

    // Each branch below sends a temporary of another type, so the sequence is copied out before
    // the object is gone. The generic lambda saves repeating that for every type.
    quint32 sequence = 0;
    const auto send = [&sequence](const auto& message) {
        sequence = message.GetSequence();
        message.send();
    };
    if (request == "GetBatchCourseInfo")
        send(GetBatchCourseInfo(501, {7001, 7002, 7999}, false));
    else if (request == "GetBatchRedidOrfo")
        send(GetBatchRedidOrfo(501, {{7001, {}}, {7002, {900001}}}, false));
    else if (request == "GetClassVODList")
        send(GetClassVODList(501, 7001, {900001, 900002, 900003}, false));
    else if (request == "GetClassVODList, none")
        send(GetClassVODList(501, 7002, {900001}, false));
    else if (request == "GetClassUserList")
        send(GetClassUserList(900001, 7001, 501, 1));
    else if (request == "GetBatchClassIdentityNum")
        send(GetBatchClassIdentityNum(501, 7001, {{900001}, {900003}, {900099}}));
    else if (request == "GetCourseRelativeInfo")
        send(GetCourseRelativeInfo(501, 7001, 0));
    else
        send(GetCourseClassList(501, 7001));

    // Waits for the expected number of parts, then drains so that a surplus part would be in the
    // list when it is compared.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.texts().size(), answer.size(), 10000);
    QVERIFY(drain(service));
    QStringList expected;
    // All parts of one answer carry the sequence of their request and code 0, so the same ending
    // is added to each.
    for (const QString& part : answer)
        expected.append(QStringLiteral("%1 seq=%2 code=0").arg(part).arg(sequence));
    QCOMPARE(recorder.texts(), expected);
}

void tst_SimulatedService::courseNamesAndJointLessonsComeThroughTheRegistry()
{
    SimulatedService service;
    QVERIFY(service.loadJson(QJsonDocument::fromJson(QByteArray(lessonsJson)).object()));
    service.install();

    std::mutex mutex;
    QStringList received;
    // 256 courses: two messages, each answered on its own.
    std::vector<quint64> courses{7001};
    // Adds 255 ids, 8001 to 8255, to the one known course, 256 in all. The first message takes 255
    // of them, with 7001 found and 254 failing; the last id alone makes up the second, so failed
    // is 254 and then 1.
    for (quint64 id = 8001; id < 8256; ++id)
        courses.push_back(id);
    const GetBatchCourseName names(501, courses);
    // A single request object stands for several messages here, each with its own sequence. The
    // set is needed before sending, since the listener is set up for these sequences.
    const std::set<quint32> sequences = names.getRequests();
    QCOMPARE(int(sequences.size()), 2);
    SignalListener<GetBatchCourseName::Response> nameListener(
        [&](std::shared_ptr<GetBatchCourseName::Response> response) {
            std::lock_guard<std::mutex> locker(mutex);
            received.append(
                QStringLiteral("names %1 first=%2 failed=%3 own=%4")
                    .arg(response->GetSID())
                    .arg(response->getSuccessCourses().empty()
                             ? QString()
                             : QString::fromStdString(response->getSuccessCourses().front().CourseName))
                    .arg(response->getFailedCourses().size())
                    .arg(sequences.count(response->GetSequence())));
        },
        sequences);
    // Answers to both joint lesson requests come as the same type, so responseType has to be
    // checked first to pick the accessor that matches.
    SignalListener<JointClass> jointListener([&](std::shared_ptr<JointClass> message) {
        std::lock_guard<std::mutex> locker(mutex);
        if (message->responseType == JointClass::MasterClass)
            received.append(QStringLiteral("master %1 seq=%2")
                                .arg(message->getRequestMasterClassResponse()->masterLessonId)
                                .arg(message->getRequestMasterClassResponse()->GetSequence()));
        else
            received.append(QStringLiteral("slaves %1 seq=%2")
                                .arg(message->getRequestSlaveClassListResponse()->slaveClasses.size())
                                .arg(message->getRequestSlaveClassListResponse()->GetSequence()));
    });
    names.send();
    // Lesson 900003 names 900001 as its joint master in the data. Asking for the master of 900003
    // must therefore give 900001, and asking for the slaves of 900001 must give one lesson.
    const std::shared_ptr<IRequest> master = JointClass::makeGetMasterClassRequest(501, 7001, 900003);
    const std::shared_ptr<IRequest> slaves = JointClass::makeGetSlaveClassListRequest(501, 7001, 900001);
    JointClass::send(master);
    JointClass::send(slaves);

    // Four messages are due: two with names, one with the master and one with the slaves. They are
    // compared in the order in which their requests were sent.
    QTRY_COMPARE_WITH_TIMEOUT(int(received.size()), 4, 10000);
    QVERIFY(drain(service));
    QCOMPARE(received,
             (QStringList{"names 501 first=Algebra failed=254 own=1", "names 501 first= failed=1 own=1",
                          QStringLiteral("master 900001 seq=%1").arg(master->GetSequence()),
                          QStringLiteral("slaves 1 seq=%1").arg(slaves->GetSequence())}));
}

void tst_SimulatedService::courseInfoAnswerCarriesTheRecord_data()
{
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<quint64>("courseId");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<quint32>("code");
    QTest::newRow("known course") << quint64(501) << quint64(7001)
                                  << QStringLiteral("GetCourseInfo 501/7001 ") + course7001 << 0u;
    // The ids are the request's, even where the data files the course under another school.
    QTest::newRow("ids as requested")
        << quint64(999) << quint64(7001) << QStringLiteral("GetCourseInfo 999/7001 ") + course7001 << 0u;
    // The answer is still sent, with the requested ids and an empty record. Only the code tells
    // that the course was not found.
    QTest::newRow("course the data lacks")
        << quint64(501) << quint64(7999) << QStringLiteral("GetCourseInfo 501/7999 ") + emptyCourse
        << SimulatedService::NotFoundCode;
}

void tst_SimulatedService::courseInfoAnswerCarriesTheRecord()
{
    QFETCH(quint64, schoolId);
    QFETCH(quint64, courseId);
    QFETCH(QString, answer);
    QFETCH(quint32, code);
    HubRecorder recorder;
    recordCourseInfoAnswers(recorder);
    SimulatedService service;
    QVERIFY2(service.loadJson(coursesData()), qPrintable(service.lastError()));
    service.install();

    // A second request with other ids goes first, so two answers are under way at once. Mixing up
    // ids, sequences or order between them would fail the comparisons below.
    const GetCourseInfo other(502, 7002);
    const GetCourseInfo request(schoolId, courseId);
    other.send();
    request.send();

    QTRY_COMPARE_WITH_TIMEOUT(recorder.texts().size(), 2, 10000);
    QVERIFY(drain(service));
    const QStringList texts = recorder.texts();
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts[0].startsWith(QStringLiteral("GetCourseInfo 502/7002 [502/7002 ")), qPrintable(texts[0]));
    QVERIFY(texts[0].endsWith(QStringLiteral(" seq=%1 code=0").arg(other.GetSequence())));
    QCOMPARE(texts[1], QStringLiteral("%1 seq=%2 code=%3").arg(answer).arg(request.GetSequence()).arg(code));
    QCOMPARE(recorder.threads(), (QVector<QThread*>{service.serviceThread(), service.serviceThread()}));
    // If this code were 0, the row for the missing course could not be told from success.
    QVERIFY(SimulatedService::NotFoundCode != 0);
}

void tst_SimulatedService::courseInfoAnswerObeysFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<quint64>("courseId");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<bool>("ownSequence");
    QTest::newRow("held until released") << "hold" << quint64(7001) << true << 0u << true;
    QTest::newRow("code on a known course") << "code" << quint64(7001) << true << 0x0404003Eu << true;
    // A code set as a fault wins over the one the service would choose by itself. In the last row
    // only the sequence is replaced, so the not-found code stays.
    QTest::newRow("code over the not-found code") << "code" << quint64(7999) << true << 0x0404003Eu << true;
    QTest::newRow("dropped") << "drop" << quint64(7001) << false << 0u << true;
    QTest::newRow("unknown sequence, course lacking")
        << "unknown" << quint64(7999) << true << SimulatedService::NotFoundCode << false;
}

void tst_SimulatedService::courseInfoAnswerObeysFaults()
{
    QFETCH(QString, fault);
    QFETCH(quint64, courseId);
    QFETCH(bool, answered);
    QFETCH(quint32, code);
    QFETCH(bool, ownSequence);
    const QString name = QStringLiteral("GetCourseInfo");
    HubRecorder recorder;
    recordCourseInfoAnswers(recorder);
    SimulatedService service;
    QVERIFY(service.loadJson(coursesData()));
    service.install();
    applyFault(service, fault, name, code);

    const GetCourseInfo request(501, courseId);
    request.send();
    QVERIFY(drain(service));
    // No processEvents is needed here, unlike with AheadTimeProbe: the recorder is connected
    // directly, so whatever had been emitted by the time of the drain is already in its list.
    if (fault == QLatin1String("hold")) {
        QVERIFY(recorder.texts().isEmpty());
        QCOMPARE(service.heldCount(), 1);
        service.releaseHeld();
    }
    if (!answered) {
        QVERIFY(drain(service));
        QVERIFY(recorder.texts().isEmpty());
        QCOMPARE(service.deliveredCount(), 0);
        return;
    }

    QTRY_COMPARE_WITH_TIMEOUT(recorder.texts().size(), 1, 10000);
    const QString text = recorder.texts().front();
    // Compares only the beginning and the end of the text. The record in between depends on the
    // course and is checked in courseInfoAnswerCarriesTheRecord.
    QVERIFY2(text.startsWith(QStringLiteral("GetCourseInfo 501/%1 ").arg(courseId)), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(" seq=%1 code=%2")
                               .arg(ownSequence ? request.GetSequence() : SimulatedService::UnknownSequence)
                               .arg(code)),
             qPrintable(text));
}

// A schoolId of 0 marks pushes that take only a course id; the school in their message, such as
// 501 for 7001, must then come from the data. infoChanged and userChanged are given both ids and
// look nothing up, so userChanged also succeeds for course 7999.
void tst_SimulatedService::coursePushesCarryTheDataFields_data()
{
    QTest::addColumn<QString>("push");
    QTest::addColumn<quint64>("schoolId");
    QTest::addColumn<quint64>("courseId");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    const QString standing7001 =
        QStringLiteral("[uid=10001 tag=28551105723891714 autoPay=2 released=1 master=1]");
    const QString standing7002 =
        QStringLiteral("[uid=10001 tag=28551105723891716 autoPay=0 released=0 master=0]");

    QTest::newRow("info modified") << "infoModified" << quint64(0) << quint64(7001) << 0u << true
                                   << QStringLiteral("InfoModified 501/7001 ") + course7001;
    QTest::newRow("info modified with a code")
        << "infoModified" << quint64(0) << quint64(7001) << 0x0404003Eu << true
        << QStringLiteral("InfoModified 501/7001 ") + course7001;
    QTest::newRow("status changed") << "statusChanged" << quint64(0) << quint64(7002) << 0u << true
                                    << QStringLiteral(
                                           "StatusChanged 502/7002 tag=28551105800000000 status=2");
    // The tag and the expiry time are arguments of the push, while school and name come from the
    // data. 1700086400 is one day, 86400 seconds, after 1700000000.
    QTest::newRow("expired") << "expired" << quint64(0) << quint64(7001) << 0u << true
                             << QStringLiteral(
                                    "Expired 501/7001 tag=28551105800000000 name=代数 expire=1700086400");
    QTest::newRow("info changed") << "infoChanged" << quint64(501) << quint64(7001) << 0u << true
                                  << QStringLiteral("InfoChanged 501/7001");
    QTest::newRow("user changed, a course the data lacks")
        << "userChanged" << quint64(503) << quint64(7999) << 9u << true
        << QStringLiteral("UserChanged 503/7999");
    QTest::newRow("buy or unsubscribe") << "buyUnsubscribe" << quint64(0) << quint64(7001) << 0u << true
                                        << QStringLiteral("BuyUnsubscribe 501/7001 op=1 ") + standing7001;
    QTest::newRow("auto buy") << "autoBuy" << quint64(0) << quint64(7002) << 0u << true
                              << QStringLiteral("AutoBuy 502/7002 ") + standing7002;
    // These five need the course's record to fill their message. For a course the data lacks they
    // must return false and emit nothing.
    for (const char* push : {"infoModified", "statusChanged", "expired", "buyUnsubscribe", "autoBuy"}) {
        QTest::addRow("%s, course the data lacks", push)
            << QString::fromLatin1(push) << quint64(0) << quint64(7999) << 0u << false << QString();
    }
}

void tst_SimulatedService::coursePushesCarryTheDataFields()
{
    QFETCH(QString, push);
    QFETCH(quint64, schoolId);
    QFETCH(quint64, courseId);
    QFETCH(quint32, code);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    constexpr quint64 timeTag = 28551105800000000ull;
    HubRecorder recorder;
    recordCoursePushes(recorder);
    SimulatedService service;
    QVERIFY2(service.loadJson(coursesData()), qPrintable(service.lastError()));

    // Has to be registered before the push, which prints the warning. It also acts as a check: Qt
    // Test fails the row if the announced message never comes.
    if (!ok)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no course 7999 ")));
    bool pushed = false;
    if (push == QLatin1String("infoModified"))
        pushed = service.pushCourseInfoModified(courseId, code);
    else if (push == QLatin1String("statusChanged"))
        pushed = service.pushCourseStatusChanged(courseId, timeTag, 2, code);
    else if (push == QLatin1String("expired"))
        pushed = service.pushCourseExpiredInform(courseId, timeTag, 1700086400u, code);
    else if (push == QLatin1String("infoChanged"))
        pushed = service.pushCourseInfoChangedInform(schoolId, courseId, code);
    else if (push == QLatin1String("userChanged"))
        pushed = service.pushCourseUserChanged(schoolId, courseId, code);
    else if (push == QLatin1String("buyUnsubscribe"))
        pushed = service.pushCourseBuyUnsubscribeNotice(courseId, 1, code);
    else
        pushed = service.pushCourseAutoBuyNotice(courseId, code);
    QCOMPARE(pushed, ok);

    QVERIFY(drain(service));
    if (!ok) {
        QVERIFY(recorder.texts().isEmpty());
        return;
    }
    // The sequence is 0 because a push answers no request. The expected list has a single entry,
    // so a second signal would fail the comparison too.
    QCOMPARE(recorder.texts(), QStringList{QStringLiteral("%1 seq=0 code=%2").arg(message).arg(code)});
    QCOMPARE(recorder.threads(), QVector<QThread*>{service.serviceThread()});
}

void tst_SimulatedService::pushEmitsOnTheServiceThread()
{
    SimulatedService service;
    std::mutex mutex;
    QThread* emittedOn = nullptr;
    quint64 courseId = 0;
    QObject receiver;
    // Connected by hand and directly, as the recorders do it, so that the lambda sees the emitting
    // thread. The message type is then free of any describe function.
    connect(
        ServerProxySignals::instance(), &ServerProxySignals::responseCourseInfoModified, &receiver,
        [&](QSharedPointer<CourseInfoModifiedResponse> response) {
            std::lock_guard<std::mutex> locker(mutex);
            emittedOn = QThread::currentThread();
            courseId = response->GetCourseID();
        },
        Qt::DirectConnection);

    auto push = QSharedPointer<CourseInfoModifiedResponse>::create();
    // The message is filled in here and not from the data: push emits any message given with the
    // signal that fits its type, and no data has been loaded.
    push->courseId = 7001;
    service.push(&ServerProxySignals::responseCourseInfoModified, push);

    QVERIFY(drain(service));
    // The two values were written on the service thread, so they are read under the same lock.
    std::lock_guard<std::mutex> locker(mutex);
    QCOMPARE(emittedOn, service.serviceThread());
    QCOMPARE(courseId, quint64(7001));
}

void tst_SimulatedService::dropConnectionReportsBreakdownAndDeliversAccessLoss()
{
    OrvEngine::CoreEngine core;
    SimulatedService service;
    int losses = 0;
    SignalListener<KL::AccessDisconnected> listener(
        [&losses](std::shared_ptr<KL::AccessDisconnected>) { ++losses; });

    service.dropConnection();
    // The breakdown must show as soon as dropConnection returns, without an event loop in between.
    // The listener's notice is waited for instead, as it may come only once events are processed.
    QVERIFY(core.isBreakdown());
    QTRY_COMPARE(losses, 1);

    service.restoreConnection();
    QVERIFY(!core.isBreakdown());
}

void tst_SimulatedService::destroyingWhileAnotherThreadSendsIsSafe()
{
    // Requests sent while no service is installed are dropped with a line each.
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    std::atomic<bool> stop{false};
    // Sends without pause, also between the rounds, so that requests meet a service that is being
    // installed, is running, is being destroyed or is absent.
    std::thread sender([&stop] {
        while (!stop)
            GetUserNumberInClassroom(1, 2, 3).send();
    });
    // Where a request meets the destructor is a matter of timing, so one round would prove little.
    // Twenty give different moments a chance.
    for (int round = 0; round < 20; ++round) {
        SimulatedService service;
        service.install();
        // Ensures that the sender has reached this very service before the scope ends and destroys
        // it. Otherwise a round could pass without the two threads ever meeting.
        QTRY_VERIFY_WITH_TIMEOUT(service.sentCount(QStringLiteral("GetUserNumberInClassroom")) > 0, 10000);
    }
    // The flag has to be set before the join, since the sender's loop ends only on it.
    stop = true;
    sender.join();
    // The filter rules apply to the whole process, so they are set back for whatever runs after
    // this test.
    QLoggingCategory::setFilterRules(QString());
}

// Supplies main with an application object, which the queued calls and waits above need for event
// processing. The moc output is included below because a class with Q_OBJECT defined in a source
// file has no header through which its meta-object code could be built.
QTEST_MAIN(tst_SimulatedService)
#include "tst_simulatedservice.moc"
