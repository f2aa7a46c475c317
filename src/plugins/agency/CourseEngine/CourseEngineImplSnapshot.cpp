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

using LessonMap = QMap<quint64, QMap<quint64, QVector<quint64>>>;

// The lessons of both, each once, in the order first met.
LessonMap unitedLessons(const LessonMap& first, const LessonMap& second)
{
    LessonMap united;
    QSet<quint64> met;
    for (const LessonMap* lessons : {&first, &second}) {
        for (auto school = lessons->cbegin(); school != lessons->cend(); ++school) {
            for (auto course = school->cbegin(); course != school->cend(); ++course) {
                for (quint64 lessonId : course.value()) {
                    if (met.contains(lessonId))
                        continue;
                    met.insert(lessonId);
                    united[school.key()][course.key()].append(lessonId);
                }
            }
        }
    }
    return united;
}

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

    // A failed step: its error joins the list, and nothing of the snapshot is kept from here on.
    void note(bool ok, const char* error)
    {
        if (!ok)
            errors.append(QString::fromLatin1(error));
        allOk = allOk && ok;
    }
};

// Where a fragment stands in its snapshot.
struct CourseEngineImpl::FragmentPlace
{
    bool accepted = false;
    // Its index is one the snapshot still waits for.
    bool counted = false;
    // It is the last of them.
    bool completes = false;
};

int CourseEngineImpl::requestSnapshot()
{
    auto run = std::make_shared<SnapshotRun>();
    run->lastTag = m_store->getSnapTime();
    qCInfo(lcSync) << "request snapshot last time tag:" << run->lastTag;

    GetDataSnapshotNew request(run->lastTag);
    auto* reply = new CourseEngineReply(request, this);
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
    qCWarning(lcSync) << "snapshot record without ids skipped:" << record;
    if (CoreEngine* core = CoreEngine::instance())
        core->reportDiagnostic(QStringLiteral("CourseEngine"), QStringLiteral("snapshot record"), record);
}

bool CourseEngineImpl::storeSnapshotCourses(const GetDataSnapshotNewResponse& fragment, SnapshotRun& run,
                                            const std::shared_ptr<SQLite::Database>& db,
                                            QMap<quint64, QVector<quint64>>& newMasterCourses)
{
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
        if (!storeSnapshotCourse(course, run, writer, db, newMasterCourses))
            return false;
    }
    return !m_releasing;
}

bool CourseEngineImpl::storeSnapshotCourse(const GetDataSnapshotNewResponse::CourseFragment& course,
                                           SnapshotRun& run, DataStore::SnapshotWriter& writer,
                                           const std::shared_ptr<SQLite::Database>& db,
                                           QMap<quint64, QVector<quint64>>& newMasterCourses)
{
    // Read before the write: the master change is judged against it.
    const QSharedPointer<SnapshotCourse> old = m_store->getSnapshotCourse(course.CourseID, db);
    if (course.Flags & (FragmentFlag::CourseDetails | FragmentFlag::CourseStanding))
        run.note(writer.setSnapCourse(course), "updateSnapCourse error");
    for (std::size_t position = 0; position < course.ClassList.size(); ++position) {
        if (m_releasing)
            return false;
        storeSnapshotLesson(course, position, run, writer);
    }
    followMasterChange(course, old, run, db, newMasterCourses);
    return true;
}

void CourseEngineImpl::storeSnapshotLesson(const GetDataSnapshotNewResponse::CourseFragment& course,
                                           std::size_t position, SnapshotRun& run,
                                           DataStore::SnapshotWriter& writer)
{
    const GetDataSnapshotNewResponse::ClassFragment& lesson = course.ClassList[position];
    if (lesson.ClassID == 0) {
        skipRecordWithoutIds(QStringLiteral("lesson %1 at %2 of course %3 of school %4, start time %5")
                                 .arg(lesson.ClassID)
                                 .arg(position)
                                 .arg(course.CourseID)
                                 .arg(course.SID)
                                 .arg(lesson.StartTime));
        return;
    }
    infoLine(lcSnapshot(), "Sync SnapLesson:  %llu %llu %llu %u %u", qulonglong(course.SID),
             qulonglong(course.CourseID), qulonglong(lesson.ClassID), uint(lesson.Flags),
             uint(lesson.PrelectResult));
    run.note(writer.setSnapLesson(course.SID, course.CourseID, lesson), "setSnapLesson error");
    collectLessonFollowUps(course, lesson, run);
}

// What the follow-ups fetch once the snapshot is stored: the recordings that changed since the
// last snapshot, and the other side of joint lessons.
void CourseEngineImpl::collectLessonFollowUps(const GetDataSnapshotNewResponse::CourseFragment& course,
                                              const GetDataSnapshotNewResponse::ClassFragment& lesson,
                                              SnapshotRun& run)
{
    if (run.lastTag != 0 && (lesson.Flags & FragmentFlag::LessonRecording))
        run.vodChangedLessons[course.SID][course.CourseID].append(lesson.ClassID);
    const auto triple = std::make_tuple(course.SID, course.CourseID, lesson.ClassID);
    if (Type::isJointMaster(lesson.Type) && (lesson.Flags & FragmentFlag::LessonJoint))
        run.slaveClassLists.insert(triple);
    else if (lesson.Type == Type::JointSlave)
        run.masterClassLists.insert(triple);
}

// Only a later snapshot tells a change of the user's mastership.
void CourseEngineImpl::followMasterChange(const GetDataSnapshotNewResponse::CourseFragment& course,
                                          const QSharedPointer<SnapshotCourse>& old, SnapshotRun& run,
                                          const std::shared_ptr<SQLite::Database>& db,
                                          QMap<quint64, QVector<quint64>>& newMasterCourses)
{
    if (!(course.Flags & FragmentFlag::CourseStanding) || run.lastTag == 0)
        return;
    const bool isMaster = course.Flags & FragmentFlag::CourseMaster;
    const bool becameMaster = isMaster && (!old || !old->isMaster);
    if (becameMaster && !newMasterCourses.value(course.SID).contains(course.CourseID))
        newMasterCourses[course.SID].append(course.CourseID);
    else if (old && !isMaster && old->isMaster)
        run.note(m_store->cancelCourseMaster(course.SID, course.CourseID, db), "cancelCourseMaster error");
}

CourseEngineImpl::FragmentPlace CourseEngineImpl::placeFragment(SnapshotRun& run, int index, int count)
{
    if (run.fragmentCount < 0) {
        run.fragmentCount = count;
    } else if (count != run.fragmentCount) {
        // Indexes of two counts cannot tell which fragments are missing.
        qCWarning(lcSync) << "snapshot fragment count changed:" << run.fragmentCount << count;
        return {};
    }
    FragmentPlace place;
    place.accepted = true;
    place.counted = index < count && !run.handledFragments.contains(index);
    place.completes = place.counted && run.handledFragments.size() == count - 1;
    return place;
}

bool CourseEngineImpl::responseGetDataSnapshot(const QSharedPointer<GetDataSnapshotNewResponse>& fragment,
                                               const std::shared_ptr<SnapshotRun>& run)
{
    if (!isAccepted(fragment))
        return false;
    const int index = fragment->GetFragmentIndex();
    const FragmentPlace place = placeFragment(*run, index, fragment->GetFragmentNum());
    if (!place.accepted)
        return false;

    DataStore::Transaction transaction(*m_store);
    const std::shared_ptr<SQLite::Database>& db = transaction.db();
    // A fragment that cannot be written whole writes nothing, and the snapshot time stays.
    run->note(transaction.began(), "transaction begin failed");
    QMap<quint64, QVector<quint64>> newMasterCourses;
    if (transaction.began()) {
        qCInfo(lcSync) << "Start Transaction";
        if (!storeSnapshotCourses(*fragment, *run, db, newMasterCourses)) {
            // Rolled back: left for the next start, with the fragments still queued behind it.
            qCInfo(lcSync) << "snapshot fragment left for the next start:" << index;
            return false;
        }
        if (place.completes && run->allOk)
            saveSnapshotTime(*fragment, *run, db);
    }
    m_dataReady = true;
    endFragmentTransaction(transaction, *run);
    if (place.counted)
        run->handledFragments.insert(index);
    if (place.completes)
        finishSnapshot(*fragment, run);

    requestBatchLessonInfoCourse(newMasterCourses);
    emit signalSnapshotReceived(fragment->GetFragmentIndex(), fragment->GetFragmentNum());
    return true;
}

void CourseEngineImpl::saveSnapshotTime(const GetDataSnapshotNewResponse& fragment, SnapshotRun& run,
                                        const std::shared_ptr<SQLite::Database>& db)
{
    // What a damaged file seems to hold cannot be trusted to cover the time.
    const bool damaged = db && db->isDamaged();
    const bool saved = !damaged && m_store->setSnapTime(fragment.GetNextSnapTime(), db);
    run.note(saved, damaged ? "database file damaged" : "setSnapTime error");
}

void CourseEngineImpl::endFragmentTransaction(DataStore::Transaction& transaction, SnapshotRun& run)
{
    if (!run.allOk) {
        // This fragment's writes go, and so do those of every later fragment of this snapshot.
        transaction.rollback();
        return;
    }
    QString commitError;
    run.allOk = transaction.commit(true, &commitError);
    if (!run.allOk)
        run.errors.append(QStringLiteral("transaction commit failed: ") + commitError);
    qCInfo(lcSync) << "Commit Transaction" << run.allOk;
}

// Once every fragment of the snapshot has been handled: the follow-ups after a snapshot stored
// whole, the report of what failed otherwise.
void CourseEngineImpl::finishSnapshot(const GetDataSnapshotNewResponse& fragment,
                                      const std::shared_ptr<SnapshotRun>& run)
{
    if (run->allOk) {
        m_store->removeAllSchoolInfo();
        runSnapshotFollowUps(run);
        return;
    }
    const QString tags = QStringLiteral("(lastTimeTag:%1,nextTimeTag:%2)")
                             .arg(DataStore::timeTagToString(fragment.GetLastSnapTime()),
                                  DataStore::timeTagToString(fragment.GetNextSnapTime()));
    if (CoreEngine* core = CoreEngine::instance())
        core->reportDiagnostic(QStringLiteral("CourseEngine"), QStringLiteral("snapshot"),
                               tags + run->errors.join(QLatin1Char(',')));
}

void CourseEngineImpl::runSnapshotFollowUps(const std::shared_ptr<SnapshotRun>& run)
{
    // Saved with the last fragment.
    const quint64 savedTime = m_store->getSnapTime();
    // Ended with the user they were for: nothing of them reaches the next user's file.
    const quint64 generation = m_userGeneration;
    ++m_followUpsRunning;
    auto followUps = AsyncFuture::combine()
                     << requestMasterAndSlaveClassList(run->masterClassLists, run->slaveClassLists, true)
                     << requestSnapshotCourseName() << requestNeededRedidOrfo();
    qCInfo(lcSync) << "vodChangedLessons:" << run->vodChangedLessons;
    // The fragments tell only this snapshot's changes; a recording an earlier snapshot announced
    // and never fetched (killed before its answer) is known from the rows alone.
    followUps << requestBatchVodInfo(unitedLessons(run->vodChangedLessons, m_store->getOutdatedVodClasses()))
              << requestNullCourseInfo();
    AsyncFuture::observe(followUps.future())
        .context(
            this,
            [this, generation] {
                if (generation != m_userGeneration)
                    return;
                qCInfo(lcSync) << "course snapshot init finished, emit signalSnapshotCompleted";
                m_courseSnapshotCompleted = true;
                emit signalSnapshotCompleted();
                --m_followUpsRunning;
            },
            [this, run, savedTime, generation] {
                if (generation != m_userGeneration)
                    return;
                // The changed recordings and the joint lessons are known from this snapshot's
                // fragments alone: the time goes back, so the next snapshot announces them again.
                qCWarning(lcSync) << "snapshot follow-ups canceled, snapshot time taken back to"
                                  << run->lastTag;
                m_store->takeBackSnapTime(savedTime, run->lastTag);
                --m_followUpsRunning;
            });
}

void CourseEngineImpl::onSnapshotComplete()
{
    if (!m_settleTimer) {
        m_settleTimer = new QTimer(this);
        m_settleTimer->setSingleShot(true);
        m_settleTimer->setInterval(kSnapshotSettleMs);
        connect(m_settleTimer, &QTimer::timeout, this, [this] {
            m_eventManager->initLessons();
            requestBatchSchoolInfo();
        });
    }
    m_settleTimer->start();
}

} // namespace OrvEngine
