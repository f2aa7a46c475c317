// Snapshot synchronisation: the changes since the stored snapshot time, fragment by fragment, each
// in one store transaction.
#include "CourseEngineImpl.h"
#include "CourseEngineReply.h"
#include "ResponseGate.h"
#include "eventmanager.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvUtils/AsyncFuture.h>
#include <OrvUtils/FutureHelpers.h>

#include <QTimer>

namespace OrvEngine {

namespace {

constexpr quint16 kCourseDetails = 1u << 0;
constexpr quint16 kCourseStanding = 1u << 1;
constexpr quint16 kCourseMaster = 1u << 14;
constexpr quint16 kLessonRecording = 1u << 1;
constexpr quint16 kLessonJoint = 1u << 14;

constexpr int kSnapshotSettleMs = 200;

bool isJointMasterType(quint16 type)
{
    return type == 1 || type == 3 || type == 7 || type == 8;
}

} // namespace

// The bookkeeping of one snapshot: a second snapshot started while this one runs keeps its own,
// so no snapshot time is ever saved past a fragment that was rolled back.
struct CourseEngineImpl::SnapshotRun
{
    quint64 lastTag = 0;
    bool allOk = true;
    QStringList errors;
    LessonMap vodChangedLessons;
    LessonTripleSet slaveClassLists;
    LessonTripleSet masterClassLists;
};

int CourseEngineImpl::requestSnapshot()
{
    auto run = std::make_shared<SnapshotRun>();
    run->lastTag = m_store->getSnapTime();
    qInfo() << "request snapshot last time tag:" << run->lastTag;

    GetDataSnapshotNew request(run->lastTag);
    auto* reply = new CourseEngineReply(request.GetSequence(), this);
    reply->waitResponse(
        &ServerProxySignals::responseGetDataSnapshot,
        [this, run](QSharedPointer<GetDataSnapshotNewResponse> fragment) {
            // A fragment of another snapshot time is not this snapshot's.
            if (fragment->GetLastSnapTime() != run->lastTag)
                return false;
            return responseGetDataSnapshot(fragment, run);
        },
        [](QSharedPointer<GetDataSnapshotNewResponse> fragment) {
            return int(fragment->GetFragmentIndex()) == int(fragment->GetFragmentNum()) - 1;
        });
    request.send();
    return 0;
}

bool CourseEngineImpl::responseGetDataSnapshot(const QSharedPointer<GetDataSnapshotNewResponse>& fragment,
                                               const std::shared_ptr<SnapshotRun>& run)
{
    if (!isResponseOk(*fragment))
        return false;

    const quint64 lastTag = fragment->GetLastSnapTime();
    const std::shared_ptr<SQLite::Database> db = m_store->transactionBegin();
    qInfo() << "Start Transaction";

    const auto check = [&run](bool ok, const char* error) {
        if (!ok)
            run->errors.append(QString::fromLatin1(error));
        run->allOk = run->allOk && ok;
    };

    QMap<quint64, QVector<quint64>> newMasterCourses;
    for (const GetDataSnapshotNewResponse::CourseFragment& course : fragment->GetCourseFragmentList()) {
        const QSharedPointer<SnapshotCourse> old = m_store->getSnapshotCourse(course.CourseID, db);
        if (course.Flags & (kCourseDetails | kCourseStanding))
            check(m_store->setSnapCourse(course, db), "updateSnapCourse error");

        for (const GetDataSnapshotNewResponse::ClassFragment& lesson : course.ClassList) {
            qInfo() << "Sync SnapLesson: " << course.SID << course.CourseID << lesson.ClassID << lesson.Flags
                    << lesson.PrelectResult;
            check(m_store->setSnapLesson(course.SID, course.CourseID, lesson, db), "setSnapLesson error");
            if (lastTag != 0 && (lesson.Flags & kLessonRecording))
                run->vodChangedLessons[course.SID][course.CourseID].append(lesson.ClassID);
            const auto triple = std::make_tuple(course.SID, course.CourseID, lesson.ClassID);
            if (isJointMasterType(lesson.Type) && (lesson.Flags & kLessonJoint))
                run->slaveClassLists.insert(triple);
            else if (lesson.Type == 9)
                run->masterClassLists.insert(triple);
        }

        if ((course.Flags & kCourseStanding) && lastTag != 0) {
            const bool isMaster = course.Flags & kCourseMaster;
            const bool becameMaster = isMaster && (!old || !old->isMaster);
            if (becameMaster && !newMasterCourses.value(course.SID).contains(course.CourseID))
                newMasterCourses[course.SID].append(course.CourseID);
            else if (old && !isMaster && old->isMaster)
                check(m_store->cancelCourseMaster(course.SID, course.CourseID, db),
                      "cancelCourseMaster error");
        }
    }

    const QString tags = QStringLiteral("(lastTimeTag:%1,nextTimeTag:%2)")
                             .arg(DataStore::timeTagToString(lastTag),
                                  DataStore::timeTagToString(fragment->GetNextSnapTime()));
    const bool isLast = int(fragment->GetFragmentIndex()) == int(fragment->GetFragmentNum()) - 1;
    if (isLast && run->allOk)
        check(m_store->setSnapTime(fragment->GetNextSnapTime(), db), "setSnapTime error");

    m_dataReady = true;

    if (run->allOk) {
        run->allOk = m_store->transactionCommit(db, true) && run->allOk;
        qInfo() << "Commit Transaction" << run->allOk;
    } else {
        // This fragment's writes go, and so do those of every later fragment of this snapshot.
        m_store->transactionRollback(db);
    }

    if (isLast && run->allOk) {
        m_store->removeAllSchoolInfo();
        runSnapshotFollowUps(run);
    } else if (isLast) {
        if (CoreEngine* core = CoreEngine::instance()) {
            core->reportDiagnostic(QStringLiteral("CourseEngine"), QStringLiteral("snapshot"),
                                   tags + run->errors.join(QLatin1Char(',')));
        }
    }

    requestBatchLessonInfoCourse(newMasterCourses);
    emit signalSnapshotReceived(fragment->GetFragmentIndex(), fragment->GetFragmentNum());
    return true;
}

void CourseEngineImpl::runSnapshotFollowUps(const std::shared_ptr<SnapshotRun>& run)
{
    qInfo() << "vodChangedLessons:" << run->vodChangedLessons;
    auto followUps = AsyncFuture::combine()
                     << requestMasterAndSlaveClassList(run->masterClassLists, run->slaveClassLists, true)
                     << requestSnapshotCourseName() << requestNeededRedidOrfo()
                     << requestBatchVodInfo(run->vodChangedLessons) << requestNullCourseInfo();
    // Never runs for a canceled follow-up: the snapshot then stays uncompleted.
    followUps.context(this, [this] {
        qInfo() << "course snapshot init finished, emit signalSnapshotCompleted";
        m_courseSnapshotCompleted = true;
        emit signalSnapshotCompleted();
    });
}

void CourseEngineImpl::onSnapshotComplete()
{
    QTimer::singleShot(kSnapshotSettleMs, this, [this] {
        m_eventManager->initLessons();
        requestBatchSchoolInfo();
    });
}

} // namespace OrvEngine
