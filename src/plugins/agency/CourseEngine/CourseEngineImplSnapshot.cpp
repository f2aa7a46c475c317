// Snapshot synchronisation: the changes since the stored snapshot time, fragment by fragment, each
// in one store transaction.
#include "CourseCodes.h"
#include "CourseEngineImpl.h"
#include "CourseEngineReply.h"
#include "CourseLogging.h"
#include "ResponseGate.h"
#include "eventmanager.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvUtils/AsyncFuture.h>
#include <OrvUtils/FutureHelpers.h>

#include <QSet>
#include <QTimer>

namespace OrvEngine {

namespace {

constexpr int kSnapshotSettleMs = 200;

} // namespace

// The bookkeeping of one snapshot: a second snapshot started while this one runs keeps its own,
// so no snapshot time is ever saved past a fragment that was rolled back.
struct CourseEngineImpl::SnapshotRun
{
    quint64 lastTag = 0;
    bool allOk = true;
    QStringList errors;
    // The count the first fragment announced, and the indexes handled so far; the snapshot time
    // moves on only with the fragment that completes them, whatever order they came in.
    int fragmentCount = -1;
    QSet<int> handledFragments;
    LessonMap vodChangedLessons;
    LessonTripleSet slaveClassLists;
    LessonTripleSet masterClassLists;

    bool isComplete() const { return fragmentCount > 0 && handledFragments.size() == fragmentCount; }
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
        // The last index may come first: the answer is over once every index has been handled.
        [run](const QSharedPointer<GetDataSnapshotNewResponse>&) { return run->isComplete(); });
    request.send();
    return 0;
}

void CourseEngineImpl::beginRelease()
{
    m_releasing = true;
}

bool CourseEngineImpl::isReleasing() const
{
    return m_releasing;
}

void CourseEngineImpl::skipRecordWithoutIds(const QString& record)
{
    // Bad input, not a storage failure: the rest of the fragment is stored, and the record would
    // come back the same at every start.
    qWarning() << "snapshot record without ids skipped:" << record;
    if (CoreEngine* core = CoreEngine::instance())
        core->reportDiagnostic(QStringLiteral("CourseEngine"), QStringLiteral("snapshot record"), record);
}

bool CourseEngineImpl::storeSnapshotCourses(const GetDataSnapshotNewResponse& fragment, SnapshotRun& run,
                                            const std::shared_ptr<SQLite::Database>& db,
                                            QMap<quint64, QVector<quint64>>& newMasterCourses)
{
    const quint64 lastTag = fragment.GetLastSnapTime();
    const auto check = [&run](bool ok, const char* error) {
        if (!ok)
            run.errors.append(QString::fromLatin1(error));
        run.allOk = run.allOk && ok;
    };

    DataStore::SnapshotWriter writer(*m_store, db);
    for (const GetDataSnapshotNewResponse::CourseFragment& course : fragment.GetCourseFragmentList()) {
        if (course.SID == 0 || course.CourseID == 0) {
            skipRecordWithoutIds(QStringLiteral("course %1 of school %2 with %3 lessons, fragment %4")
                                     .arg(course.CourseID)
                                     .arg(course.SID)
                                     .arg(course.ClassList.size())
                                     .arg(fragment.GetFragmentIndex()));
            continue;
        }
        const QSharedPointer<SnapshotCourse> old = m_store->getSnapshotCourse(course.CourseID, db);
        if (course.Flags & (FragmentFlag::CourseDetails | FragmentFlag::CourseStanding))
            check(writer.setSnapCourse(course), "updateSnapCourse error");

        for (std::size_t position = 0; position < course.ClassList.size(); ++position) {
            if (m_releasing)
                return false;
            const GetDataSnapshotNewResponse::ClassFragment& lesson = course.ClassList[position];
            if (lesson.ClassID == 0) {
                skipRecordWithoutIds(
                    QStringLiteral("lesson %1 at %2 of course %3 of school %4, start time %5")
                        .arg(lesson.ClassID)
                        .arg(position)
                        .arg(course.CourseID)
                        .arg(course.SID)
                        .arg(lesson.StartTime));
                continue;
            }
            qCInfo(lcSnapshot) << "Sync SnapLesson: " << course.SID << course.CourseID << lesson.ClassID
                               << lesson.Flags << lesson.PrelectResult;
            check(writer.setSnapLesson(course.SID, course.CourseID, lesson), "setSnapLesson error");
            if (lastTag != 0 && (lesson.Flags & FragmentFlag::LessonRecording))
                run.vodChangedLessons[course.SID][course.CourseID].append(lesson.ClassID);
            const auto triple = std::make_tuple(course.SID, course.CourseID, lesson.ClassID);
            if (Type::isJointMaster(lesson.Type) && (lesson.Flags & FragmentFlag::LessonJoint))
                run.slaveClassLists.insert(triple);
            else if (lesson.Type == Type::JointSlave)
                run.masterClassLists.insert(triple);
        }

        if ((course.Flags & FragmentFlag::CourseStanding) && lastTag != 0) {
            const bool isMaster = course.Flags & FragmentFlag::CourseMaster;
            const bool becameMaster = isMaster && (!old || !old->isMaster);
            if (becameMaster && !newMasterCourses.value(course.SID).contains(course.CourseID))
                newMasterCourses[course.SID].append(course.CourseID);
            else if (old && !isMaster && old->isMaster)
                check(m_store->cancelCourseMaster(course.SID, course.CourseID, db),
                      "cancelCourseMaster error");
        }
    }
    return !m_releasing;
}

bool CourseEngineImpl::responseGetDataSnapshot(const QSharedPointer<GetDataSnapshotNewResponse>& fragment,
                                               const std::shared_ptr<SnapshotRun>& run)
{
    if (!isAccepted(fragment))
        return false;

    const int index = fragment->GetFragmentIndex();
    const int count = fragment->GetFragmentNum();
    if (run->fragmentCount < 0) {
        run->fragmentCount = count;
    } else if (count != run->fragmentCount) {
        // Indexes of two counts cannot tell which fragments are missing.
        qWarning() << "snapshot fragment count changed:" << run->fragmentCount << count;
        return false;
    }
    const bool counted = index < count && !run->handledFragments.contains(index);
    const bool completes = counted && run->handledFragments.size() == count - 1;

    const quint64 lastTag = fragment->GetLastSnapTime();
    DataStore::Transaction transaction(*m_store);
    const std::shared_ptr<SQLite::Database>& db = transaction.db();
    qInfo() << "Start Transaction";

    QMap<quint64, QVector<quint64>> newMasterCourses;
    if (!storeSnapshotCourses(*fragment, *run, db, newMasterCourses)) {
        // Rolled back: left for the next start, with the fragments still queued behind it.
        qInfo() << "snapshot fragment left for the next start:" << index;
        return false;
    }

    const QString tags = QStringLiteral("(lastTimeTag:%1,nextTimeTag:%2)")
                             .arg(DataStore::timeTagToString(lastTag),
                                  DataStore::timeTagToString(fragment->GetNextSnapTime()));
    if (completes && run->allOk) {
        // What a damaged file seems to hold cannot be trusted to cover the time.
        const bool damaged = db && db->isDamaged();
        const bool saved = !damaged && m_store->setSnapTime(fragment->GetNextSnapTime(), db);
        if (!saved)
            run->errors.append(damaged ? QStringLiteral("database file damaged")
                                       : QStringLiteral("setSnapTime error"));
        run->allOk = saved;
    }

    m_dataReady = true;

    if (run->allOk) {
        QString commitError;
        run->allOk = transaction.commit(true, &commitError);
        if (!run->allOk)
            run->errors.append(QStringLiteral("transaction commit failed: ") + commitError);
        qInfo() << "Commit Transaction" << run->allOk;
    } else {
        // This fragment's writes go, and so do those of every later fragment of this snapshot.
        transaction.rollback();
    }
    if (counted)
        run->handledFragments.insert(index);

    if (completes && run->allOk) {
        m_store->removeAllSchoolInfo();
        runSnapshotFollowUps(run);
    } else if (completes) {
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
