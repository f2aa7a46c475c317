// What a snapshot leaves missing, fetched after its last fragment: course names and details,
// lesson details and recordings, the joint lessons; and a course's relative information and
// lesson list, which course pushes ask for.
#include "CourseCodes.h"
#include "CourseEngineImpl.h"
#include "CourseEngineRequestRoad.h"
#include "CourseLogging.h"
#include "ResponseGate.h"
#include "eventmanager.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvUtils/FutureHelpers.h>

#include <QThread>
#include <QTimer>

#include <utility>

namespace OrvEngine {

namespace {

// The groups an answer of relative information carries.
namespace Relative {
// The bits belong to two separate fields: the first two are tested on the answer's GetCourseFlags,
// the third on each entry's own Flags, so sharing bit 0 causes no clash. Course flags of 3 mean
// both groups came, 2 only the standing.
constexpr quint8 CourseDetails = 1u << 0;
constexpr quint8 CourseStanding = 1u << 1;
constexpr quint8 LessonDetails = 1u << 0;
} // namespace Relative

// Lesson roles are compared with these two values exactly, so any other Released value counts as
// neither and triggers neither of the release moves in storeRelativeLessons.
constexpr quint8 kReleased = 1;
constexpr quint8 kNotReleased = 0;

using Triple = std::tuple<quint64, quint64, quint64>;

} // namespace

// Lets the follow-ups share one rule for when to ask: batch runs only with a gap that holds
// something and a connection that is open. A completed future therefore means nothing was missing
// or the batch finished, and a canceled one that the gap is still there.
template <typename Gap, typename Batch>
QFuture<void> CourseEngineImpl::fillGap(const Gap& gap, Batch batch)
{
    // Tested before the connection: with nothing missing, being offline is no failure.
    if (gap.isEmpty())
        return makeCompletedFuture<void>();
    if (!RequestGate<>().connected().open())
        return makeCanceledFuture<void>();
    return batch(gap);
}

// The gap is read from the store at the moment of the call, so courses stored later are not
// covered by the returned future. The three requests below work the same way.
QFuture<void> CourseEngineImpl::requestSnapshotCourseName()
{
    return fillGap(m_store->getNullNameCourses(), [this](const QMap<quint64, QVector<quint64>>& gap) {
        return requestBatchCourseName(gap);
    });
}

QFuture<void> CourseEngineImpl::requestNeededRedidOrfo()
{
    return fillGap(m_store->getNeedInfoClasses(),
                   [this](const LessonMap& gap) { return requestBatchLessonInfo(gap); });
}

QFuture<void> CourseEngineImpl::requestNullVodInfo()
{
    return fillGap(m_store->getNullVodClasses(),
                   [this](const LessonMap& gap) { return requestBatchVodInfo(gap); });
}

QFuture<void> CourseEngineImpl::requestNullCourseInfo()
{
    return fillGap(m_store->getNullInfoCourses(), [this](const QMap<quint64, QVector<quint64>>& gap) {
        return requestBatchCourseInfo(gap);
    });
}

// The sets are named after what is fetched, not after the lessons in them: masterClassLists holds
// slave lessons whose master is asked for, slaveClassLists holds master lessons whose slave list
// is asked for. Swapping them sends the wrong kind of request. With mergeLocal the stored recent
// lessons join the ones passed in.
QFuture<void> CourseEngineImpl::requestMasterAndSlaveClassList(const LessonTripleSet& masterClassLists,
                                                               const LessonTripleSet& slaveClassLists,
                                                               bool mergeLocal)
{
    // Copied because the local lessons are merged in; a lesson both passed in and found locally is
    // then still asked for once.
    LessonTripleSet masters = masterClassLists;
    LessonTripleSet slaves = slaveClassLists;
    if (mergeLocal) {
        // Empty until the snapshot's data is ready, so a merge asked for too early adds nothing.
        for (const QSharedPointer<SnapshotCourse>& course : getRecentCourses()) {
            std::vector<quint64> jointMasters;
            // This getter already leaves out ended lessons and the slave lessons the user teaches,
            // so no requests go out for those.
            for (const QSharedPointer<SnapshotLesson>& lesson :
                 getCourseRecentLessons(course->schoolId, course->courseId)) {
                // A slave lesson can be asked for straight from its row. Master lessons are only
                // collected here, because their rows do not settle whether a slave list is wanted;
                // the stored details are consulted for the whole course at once below.
                if (lesson->type == Type::JointSlave)
                    masters.insert(std::make_tuple(lesson->schoolId, lesson->courseId, lesson->lessonId));
                else if (Type::isJointMaster(lesson->type))
                    jointMasters.push_back(lesson->lessonId);
            }
            if (jointMasters.empty())
                continue;
            // Only lessons for which the store returns details get a request. The school and
            // course come from the course being walked, the lesson id from the details.
            for (const LessonInfo& joint : m_store->getDoubleTeacherLessonInfos(jointMasters))
                slaves.insert(std::make_tuple(course->schoolId, course->courseId, joint.lessonId));
        }
    }
    // Also the normal end of a merge that finds no joint lessons: completed, not canceled, so
    // whoever waits on it goes on.
    if (masters.empty() && slaves.empty())
        return makeCompletedFuture<void>();

    // In its default mode the combined future is canceled as soon as one of its requests is, so a
    // single timeout cancels the whole wait, though the other requests stay registered until they
    // are answered or dropped.
    AsyncFuture::Combinator joint = AsyncFuture::combine();
    for (const Triple& lesson : slaves)
        joint << requestJointLessons(lesson, JointClass::SlaveClassList);
    for (const Triple& lesson : masters)
        joint << requestJointLessons(lesson, JointClass::MasterClass);
    return joint.future();
}

// One request, one listener and one timer, tied together by the request's sequence number. An
// answer completes the future; the timer and dropJointLessonRequests end it by dropping the
// listener. The future tells only that the answer came, not what it held.
QFuture<void> CourseEngineImpl::requestJointLessons(const Triple& lesson, JointClass::ResponseType type)
{
    // The listener maps have no lock: they belong to the engine's thread, as the listeners do.
    Q_ASSERT(QThread::currentThread() == thread());
    const bool slaveList = type == JointClass::SlaveClassList;
    const quint64 schoolId = std::get<0>(lesson);
    const quint64 courseId = std::get<1>(lesson);
    const quint64 lessonId = std::get<2>(lesson);
    // Sent, it would wait for an answer that cannot come.
    if (!RequestGate<>().connected().withTransport().open())
        return makeCanceledFuture<void>();
    const std::shared_ptr<IRequest> request =
        slaveList ? JointClass::makeGetSlaveClassListRequest(schoolId, courseId, lessonId)
                  : JointClass::makeGetMasterClassRequest(schoolId, courseId, lessonId);
    const quint32 sequence = request->GetSequence();
    const auto answered = AsyncFuture::deferred<void>();
    // Picks the part of the message that matches the asked type and gives null when it is absent.
    // The pointer is borrowed from the message, so it must not outlive it. The casts bring both
    // answer types to one base, whose sequence number is all that is needed here.
    const auto innerOf = [slaveList](const JointClass& message) -> const MessageProcessor* {
        return slaveList
                   ? static_cast<const MessageProcessor*>(message.getRequestSlaveClassListResponse().get())
                   : static_cast<const MessageProcessor*>(message.getRequestMasterClassResponse().get());
    };
    // The map holds the only owning reference; the listener keeps itself alive through the
    // callback that drops it. Its callback holds the only copy of the deferred: a listener dropped
    // unanswered (a lost connection, release) leaves the future canceled.
    auto* listeners = slaveList ? &m_slaveClassListListeners : &m_masterClassListeners;
    (*listeners)[sequence] = std::make_shared<SignalListener<JointClass>>(
        [answered, listeners, innerOf](std::shared_ptr<JointClass> message) {
            answered.complete();
            // The filter below has already matched this number to the request's, so exactly this
            // request's entry goes. With it gone, the timer later finds nothing to erase and logs
            // no timeout.
            if (const MessageProcessor* inner = innerOf(*message))
                listeners->erase(inner->GetSequence());
        },
        [type, sequence, innerOf](std::shared_ptr<JointClass> message) -> std::shared_ptr<ListenAble> {
            // Decides whether a message is this request's answer; an empty result turns it away.
            // With requests 7 and 8 both waiting, the answer to 8 is refused by the listener of 7
            // and taken by that of 8. The null test has to stand before the sequence is read.
            const MessageProcessor* inner = innerOf(*message);
            if (message->responseType != type || !inner || inner->GetSequence() != sequence)
                return {};
            return message;
        });
    // Sent only once the listener is in the map, so that even a very quick answer finds it.
    JointClass::send(request);
    // Unanswered by then, the listener goes and its future with it.
    QTimer::singleShot(m_requestTimeLimitMs, this, [listeners, sequence, name = request->name()] {
        // The erase count tells the cases apart: 1 means the listener was still waiting and is
        // dropped now, 0 that it was answered or dropped before, which needs no warning. The
        // pointer to the map stays valid because the timer is bound to this engine and does not
        // fire after its destruction.
        if (listeners->erase(sequence) != 0)
            qCWarning(lcSync).noquote() << "request timed out, canceled:" << name << sequence;
    });
    return answered.future();
}

// Cancels every joint request still waiting. The futures are canceled when the two local maps are
// destroyed at the end of the function; by then the members are already empty, so an erase from a
// callback or a timer finds nothing.
void CourseEngineImpl::dropJointLessonRequests()
{
    // Moved out first: a listener may be running its own callback, which erases it from the map.
    const auto slaves = std::exchange(m_slaveClassListListeners, {});
    const auto masters = std::exchange(m_masterClassListeners, {});
}

// The request carries the identity time tag the store holds for this user and course. Unlike
// requestGetCourseClassList, the gate here tests only the ids, not the connection.
QFuture<void> CourseEngineImpl::requestCourseRelativeInfo(quint64 schoolId, quint64 courseId)
{
    if (!RequestGate<>().ids(schoolId, courseId).open())
        return makeCanceledFuture<void>();
    const quint64 timeTag = m_store->getCourseMinIdentityTimeTag(m_myUid, schoolId, courseId);
    const GetCourseRelativeInfo request(schoolId, courseId, timeTag);
    // The wait is set up before the request is sent, so an early part is not missed. Each part
    // goes through responseGetCourseRelativeInfo, and isLastPart tells when the answer is whole.
    const QFuture<void> parts = waitForParts(request, &ServerProxySignals::responseGetCourseRelativeInfo,
                                             &CourseEngineImpl::responseGetCourseRelativeInfo, isLastPart);
    request.send();
    return parts;
}

// The lessons an answer of relative information moves into or out of the client's lists.
struct CourseEngineImpl::RelativeLessonMoves
{
    // Lessons new to the store, and stored ones whose release was taken back.
    LessonTripleSet added;
    // Stored lessons that were not released and are now.
    LessonTripleSet removed;
    // Lessons the user had no membership in and now has, where neither release move applies.
    LessonTripleSet roleUpdated;
};

// Stores one part of the answer in a single transaction, the course and then its lessons, and
// speaks of it only after the commit. False means the part was refused, or the transaction did not
// begin or did not commit; in those cases no lesson move is announced.
bool CourseEngineImpl::responseGetCourseRelativeInfo(QSharedPointer<GetCourseRelativeInfoResponse> response)
{
    if (!isAccepted(response))
        return false;
    DataStore::Transaction transaction(*m_store);
    if (!transaction.began())
        return false;
    qCInfo(lcSync) << "Start Transaction";
    storeRelativeCourse(*response, transaction);
    const RelativeLessonMoves moves = storeRelativeLessons(*response, transaction);
    qCInfo(lcSync) << "Commit Transaction";
    // Lessons that did not reach the file are not announced.
    if (!transaction.commit(true))
        return false;
    // The lesson moves are told here by hand, while changes of the course's master or a lesson's
    // teacher were queued on the transaction with afterCommit.
    announceRelativeLessonMoves(moves);
    return true;
}

// A known course is updated only in the groups the flags name; an unknown one gets a row from
// whatever the answer holds, complete or not.
void CourseEngineImpl::storeRelativeCourse(const GetCourseRelativeInfoResponse& response,
                                           DataStore::Transaction& transaction)
{
    const std::shared_ptr<SQLite::Database>& db = transaction.db();
    const quint64 schoolId = response.GetSID();
    const quint64 courseId = response.GetCourseID();
    const quint8 flags = response.GetCourseFlags();
    // Flags of 2 give details false and standing true: for a known course only the user's standing
    // is then written and the course's details stay as they are.
    const bool details = flags & Relative::CourseDetails;
    const bool standing = flags & Relative::CourseStanding;
    const MessageProcessor::CourseInfo_s& info = response.GetCourseInfo();
    const MessageProcessor::CourseUser_s& user = response.GetCourseUser();

    const QSharedPointer<SnapshotCourse> old = m_store->getSnapshotCourse(courseId, db);
    if (old) {
        // Judged against what is stored, and only by what this answer writes: an older answer
        // tells of no change.
        using Written = DataStore::WriteResult;
        bool changed = false;
        if (details) {
            // Worked out before the write, since old must still show the earlier state, and kept
            // only if the write really took place.
            const bool masterMoved = isCourseMasterUidChanged(old, info);
            if (m_store->writeCourseInfo(schoolId, courseId, info, db) == Written::Written)
                changed = masterMoved;
        }
        // The standing's answer replaces the details' one.
        if (standing) {
            // If both groups are written, a moved master with an unmoved flag ends as no change.
            // If the standing is not written, being older for instance, the verdict of the details
            // stands.
            const bool flagMoved = isCourseMasterFlagChanged(old, user);
            if (m_store->writeCourseAutoPayIdentity(schoolId, courseId, user, db) == Written::Written)
                changed = flagMoved;
        }
        // Its receiver asks the service about the new master: only once the course is stored.
        if (changed)
            transaction.afterCommit(
                [this, schoolId, courseId] { emit signalCourseMasterChanged(schoolId, courseId); });
    } else {
        // Only a warning: the row is created all the same, with the fields of the absent group
        // taken as they stand in the answer.
        if (!details || !standing)
            qCWarning(lcSync) << "data not complete, Id:" << schoolId << courseId;
        auto course = QSharedPointer<SnapshotCourse>::create();
        // Without its details the course is still the answer's own.
        course->schoolId = details && info.SID ? info.SID : schoolId;
        // A zero id inside the details is passed over too: with CourseID 0 in the details and 42
        // in the answer's header, the row gets 42.
        course->courseId = details && info.CourseID ? info.CourseID : courseId;
        course->courseName = QString::fromStdString(info.CourseName);
        course->infoTimeTag = info.TimeTag;
        course->type = info.Type;
        course->status = info.Status;
        course->identityTimeTag = user.IdentityTimeTag;
        course->autoPayIdentity = user.AutoPayIdentity;
        course->released = user.Released != 0;
        course->isMaster = user.IsMaster != 0;
        m_store->addSnapshotCourse(schoolId, courseId, course, db);
        // Absent details are no record to store.
        if (details)
            m_store->setCourseInfo(schoolId, courseId, info, db);
    }
}

// Writes every entry's details, recording and role and collects the resulting moves instead of
// announcing them, because the caller has yet to commit. An unknown lesson needs its details to be
// stored; a known one can have its role updated without them.
CourseEngineImpl::RelativeLessonMoves
CourseEngineImpl::storeRelativeLessons(const GetCourseRelativeInfoResponse& response,
                                       DataStore::Transaction& transaction)
{
    const std::shared_ptr<SQLite::Database>& db = transaction.db();
    const quint64 schoolId = response.GetSID();
    const quint64 courseId = response.GetCourseID();
    RelativeLessonMoves moves;
    for (const GetCourseRelativeInfoResponse::ClassRelativeInfo_s& entry :
         response.GetClassRelativeInfoList()) {
        const MessageProcessor::ClassUser_s& role = entry.ClassUser;
        // The getters hide rows that meet these same two conditions; here such a lesson is not
        // stored in the first place.
        if (entry.ClassInfo.getTypeValue() == Type::JointSlave && role.Identity == LessonRole::Teacher)
            continue;
        const bool lessonDetails = entry.Flags & Relative::LessonDetails;
        // Without details the ClassInfo part says nothing, so the id comes from the entry itself:
        // Flags 0 with ClassID 77 gives lesson 77.
        const quint64 lessonId = lessonDetails ? entry.ClassInfo.getCID() : entry.ClassID;
        const Triple triple = std::make_tuple(schoolId, courseId, lessonId);
        const QSharedPointer<SnapshotLesson> snap =
            m_store->getSnapshotLesson(lessonId, DataStore::getDatabase());
        if (!snap) {
            // A role alone is not enough to build a row for a lesson the store does not know.
            if (!lessonDetails)
                continue;
            const QSharedPointer<SnapshotLesson> lesson =
                toSnapshotLesson(schoolId, courseId, lessonId, entry.ClassInfo, role, entry.VODInfo.TimeTag);
            m_store->addSnapshotLesson(schoolId, courseId, lessonId, lesson, db);
            m_store->setLessonInfo(schoolId, courseId, lessonId, entry.ClassInfo, db);
            qCInfo(lcSync) << lessonId << role.Identity << role.Released << role.IdentityTimeTag;
            m_store->setLessonVod(schoolId, courseId, lessonId, entry.VODInfo, db);
            moves.added.insert(triple);
            continue;
        }
        if (lessonDetails) {
            // Judged against the stored details, told only once the newer ones are committed.
            const std::optional<TeacherChangedInfo> teacherChange = lessonTeacherChange(snap, entry);
            const bool written = m_store->writeLessonInfo(schoolId, courseId, lessonId, entry.ClassInfo,
                                                          db) == DataStore::WriteResult::Written;
            // The change is copied into the callback, which runs after this loop's optional is
            // gone.
            if (written && teacherChange)
                transaction.afterCommit(
                    [this, change = *teacherChange] { emit signalLessonTeacherChanged(change); });
            m_store->setLessonVod(schoolId, courseId, lessonId, entry.VODInfo, db);
        }
        // Written with or without details, and its result alone decides the move. A stored lesson
        // not yet released that gets Released 1 is removed; a released one that gets 0 is added;
        // failing both, a non-member who gains a role is a role update. One entry causes at most
        // one move.
        const DataStore::WriteResult roleWritten =
            m_store->writeLessonIdentity(schoolId, courseId, lessonId, m_myUid, role, db);
        qCInfo(lcSync) << lessonId << role.Identity << role.Released << role.IdentityTimeTag;
        // An older or refused role moves the lesson nowhere.
        if (roleWritten != DataStore::WriteResult::Written)
            continue;
        // Judged against the row as it was before these writes.
        if (!snap->released && role.Released == kReleased)
            moves.removed.insert(triple);
        else if (snap->released && role.Released == kNotReleased)
            moves.added.insert(triple);
        else if (snap->identity == kNotMember && role.Identity != kNotMember)
            moves.roleUpdated.insert(triple);
    }
    return moves;
}

// To be called after the commit only: onLessonRoleUpdated reads the row back from the store and
// must find the new state there.
void CourseEngineImpl::announceRelativeLessonMoves(const RelativeLessonMoves& moves)
{
    for (const Triple& lesson : moves.added) {
        qCInfo(lcSync) << "onLessonAdd" << std::get<0>(lesson) << std::get<1>(lesson) << std::get<2>(lesson);
        onLessonAdd(std::get<0>(lesson), std::get<1>(lesson), std::get<2>(lesson));
    }
    for (const Triple& lesson : moves.removed) {
        qCInfo(lcSync) << "onLessonRemove" << std::get<0>(lesson) << std::get<1>(lesson)
                       << std::get<2>(lesson);
        onRemoveLesson(std::get<0>(lesson), std::get<1>(lesson), std::get<2>(lesson));
    }
    for (const Triple& lesson : moves.roleUpdated)
        onLessonRoleUpdated(std::get<0>(lesson), std::get<1>(lesson), std::get<2>(lesson));
}

// The request carries no time tag, so records the client already has may come back;
// responseGetCourseClassList weighs each lesson's tag itself.
QFuture<void> CourseEngineImpl::requestGetCourseClassList(quint64 schoolId, quint64 courseId)
{
    // The connection is looked at before the ids.
    if (!RequestGate<>().connected(warns("breakdown,", schoolId, courseId)).ids(schoolId, courseId).open())
        return makeCanceledFuture<void>();
    const GetCourseClassList request(schoolId, courseId);
    const QFuture<void> parts = waitForParts(request, &ServerProxySignals::responseGetCourseClassList,
                                             &CourseEngineImpl::responseGetCourseClassList, isLastPart);
    request.send();
    return parts;
}

// Offers the details of each listed lesson to the store, but adds or replaces lesson rows only
// when the user is the course's master. What was added or changed is announced after the commit.
bool CourseEngineImpl::responseGetCourseClassList(QSharedPointer<GetCourseClassListResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const quint64 courseId = response->GetCourseID();
    DataStore::Transaction transaction(*m_store);
    if (!transaction.began())
        return false;
    const std::shared_ptr<SQLite::Database>& db = transaction.db();
    qCInfo(lcSync) << "Start Transaction";
    // Stays true when the course has no row, so the lessons of an unknown course still get theirs.
    bool isMaster = true;
    if (const QSharedPointer<SnapshotCourse> course =
            m_store->getSnapshotCourse(courseId, DataStore::getDatabase()))
        isMaster = course->isMaster;
    CoreEngine* core = CoreEngine::instance();
    // Without a core engine this is 0, which matches no lesson that names a teacher by a non-zero
    // uid.
    const quint64 me = core ? core->myUid() : 0;

    std::vector<Triple> added;
    std::vector<Triple> changed;
    for (const ServerProxy::RedidOrfo& info : response->GetRedidOrfoList()) {
        // This answer carries no role of the user, so teaching is judged by the teacher's uid.
        if (info.getTypeValue() == Type::JointSlave && info.getTeacherUID() == me)
            continue;
        const quint64 lessonId = info.getCID();
        // Judged against the row as it was before the details' write, which may move it too.
        const QSharedPointer<SnapshotLesson> snap =
            m_store->getSnapshotLesson(lessonId, DataStore::getDatabase());
        m_store->setLessonInfo(schoolId, courseId, lessonId, info, db);
        if (!isMaster)
            continue;
        // A row whose details are as new as the answer's, or newer, keeps them.
        if (snap && !(info.getTimeTag() > snap->infoTimeTag))
            continue;
        // Reached for an unknown lesson or a newer record only: with a stored tag of 120, an
        // answer's 121 gets here and 120 does not. The old row, null for an unknown lesson, is
        // handed over beside the details.
        const QSharedPointer<SnapshotLesson> lesson = toSnapshotLesson(snap, schoolId, courseId, info);
        // A row the store does not take is announced neither as added nor as changed.
        if (!m_store->addSnapshotLesson(schoolId, courseId, lessonId, lesson, db))
            continue;
        (snap ? changed : added).emplace_back(schoolId, courseId, lessonId);
    }
    qCInfo(lcSync) << "Commit Transaction";
    if (!transaction.commit(true))
        return false;

    // New lessons are announced one by one, changed ones together in a single signal.
    for (const Triple& lesson : added)
        onLessonAdd(std::get<0>(lesson), std::get<1>(lesson), std::get<2>(lesson));
    if (!changed.empty())
        emit signalLessonsInfoChanged(changed);
    return true;
}

// A lesson that gains the user as a member is announced as an added one. The start time is not
// passed in, so it is read from the stored row; without a row there is nothing to announce and
// only a warning is logged.
void CourseEngineImpl::onLessonRoleUpdated(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    const QSharedPointer<SnapshotLesson> lesson =
        m_store->getSnapshotLesson(lessonId, DataStore::getDatabase());
    if (!lesson) {
        qCWarning(lcSync) << "update null lesson" << schoolId << courseId << lessonId;
        return;
    }
    m_eventManager->adjustLessonInfo(lessonId);
    announceLessonAdded(schoolId, courseId, lessonId, lesson->startTime);
}

} // namespace OrvEngine
