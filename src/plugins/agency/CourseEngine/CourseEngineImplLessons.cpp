// A lesson's details, recordings, members and member counts asked for by the client. Details are
// collected for 50 ms and asked for in one batch.
#include "CourseEngineImpl.h"
#include "CourseEngineRequestRoad.h"
#include "CourseLogging.h"
#include "ResponseGate.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/StateStore.h>

#include <QReadLocker>
#include <QStringList>
#include <QWriteLocker>

#include <map>
#include <utility>

namespace OrvEngine {

namespace {

// Answers questions about lessons from the store or a request already in flight where it can, and
// asks the service otherwise. A RequestGate stands before each request and may end it early.
// Lesson details take a longer path: they are filed under m_lessonBatchLock, sent together by
// runLessonInfoBatch, settled one by one as parts arrive, and canceled if the batch ends without
// them. Recordings, member lists and member counts are requested directly, and their handlers turn
// the reply into an answer, stored data or a signal. Tables of pending requests keep the same
// question from being sent twice, so an entry has to be released when its request ends.
constexpr int kLessonBatchDelayMs = 50;
// The meaning of the option is the service's; the client always sends 1.
constexpr quint8 kUserListOption = 1;

// Filing and settling both build their keys here, because a deferred is found again only if all
// three ids match in the same order and type. The last two parts stay empty.
ComposeKey lessonKey(quint64 schoolId, quint64 courseId, quint64 lessonId)
{
    return ComposeKey(QVariant::fromValue(schoolId), QVariant::fromValue(courseId),
                      QVariant::fromValue(lessonId), QVariant(), QVariant());
}

// Parts count from zero in the order lessonKey sets: for school 7, course 20, lesson 300, part 2
// is 300. Reordering lessonKey would break this.
quint64 lessonIdOf(const ComposeKey& key)
{
    return key.part(2).toULongLong();
}

// A list of no members is none.
QSharedPointer<LessonListenerMap> nonEmpty(const QSharedPointer<LessonListenerMap>& members)
{
    // Folding an empty list into null lets the caller's cache look treat both as nothing stored,
    // so the members are asked for again.
    return members && !members->isEmpty() ? members : QSharedPointer<LessonListenerMap>();
}

} // namespace

QFuture<QSharedPointer<LessonInfo>> CourseEngineImpl::requestLessonInfo(QSharedPointer<SnapshotLesson> lesson)
{
    // No lesson is asked for as ids 0, which the gate refuses.
    if (!lesson)
        return requestLessonInfo(0, 0, 0);
    return requestLessonInfo(lesson->schoolId, lesson->courseId, lesson->lessonId);
}

QFuture<QSharedPointer<LessonInfo>> CourseEngineImpl::requestLessonInfo(quint64 schoolId, quint64 courseId,
                                                                        quint64 lessonId)
{
    // In-flight requests are looked up by lesson id alone, while the waiting deferreds are keyed
    // by school, course and lesson.
    const auto gate = RequestGate<QSharedPointer<LessonInfo>>()
                          .ids(schoolId, courseId, lessonId)
                          .unlessPending(m_lessonRequests, lessonId,
                                         informs("requesting", lessonId, ", care for it's response"))
                          .unlessStored([&] { return m_store->getLessonInfo(lessonId, true); })
                          .connected()
                          // Batched, it would end only with the batch: no store is no answer, at once.
                          .withStore();
    if (!gate.open())
        return gate.answer();
    QFuture<QSharedPointer<LessonInfo>> inFlight;
    {
        QMutexLocker locker(&m_lessonBatchLock);
        // Another caller may have filed the lesson since the look above: one deferred a lesson.
        if (m_lessonRequests.find(lessonId, &inFlight))
            return inFlight;
        // The pending id, its deferred and the in-flight future are filed under one lock. A batch
        // therefore cannot pick up an id whose deferred is missing, nor can a reply release the
        // request before it has been entered.
        m_pendingLessonRequests[schoolId][courseId].append(lessonId);
        const auto deferred = QSharedPointer<LessonInfoDeferred>::create();
        m_waitingLessonDeferreds.insert(lessonKey(schoolId, courseId, lessonId), deferred);
        inFlight = deferred->future();
        m_lessonRequests.insert(lessonId, inFlight);
    }
    // Scheduled after the lock is released, since runLessonInfoBatch takes the same lock. The
    // engine's address in the name gives each engine a buffered action of its own.
    StateStore::instance()->bufferActionById(
        QStringLiteral("convert request lesson info to batch %1").arg(quintptr(this)),
        [this] { runLessonInfoBatch(); }, kLessonBatchDelayMs, this);
    return inFlight;
}

// Takes everything filed so far, sends it as one batch and makes sure each deferred it took ends.
// The parts settle the lessons they name; the end of the batch, completed or canceled, settles the
// rest.
void CourseEngineImpl::runLessonInfoBatch()
{
    LessonMap lessons;
    // The deferreds this batch answers for: each is settled once the batch is, answered or not.
    QVector<QPair<ComposeKey, QSharedPointer<LessonInfoDeferred>>> waiting;
    {
        QMutexLocker locker(&m_lessonBatchLock);
        qCInfo(lcRequests) << "request count defer size" << m_waitingLessonDeferreds.size();
        // The exchange leaves an empty map behind, so a lesson filed from now on belongs to the
        // next batch.
        lessons = std::exchange(m_pendingLessonRequests, {});
        // Flattens the nested map into keys: school 7 with course 20 and lessons 300 and 301 gives
        // (7, 20, 300) and (7, 20, 301).
        for (auto school = lessons.cbegin(); school != lessons.cend(); ++school) {
            for (auto course = school->cbegin(); course != school->cend(); ++course) {
                for (quint64 lessonId : course.value()) {
                    const ComposeKey key = lessonKey(school.key(), course.key(), lessonId);
                    // The deferred is copied, not taken: it has to stay in the table, where
                    // settleBatchLesson looks for it when a part arrives.
                    if (const auto deferred = m_waitingLessonDeferreds.value(key))
                        waiting.append({key, deferred});
                }
            }
        }
    }
    const QFuture<void> batch = requestBatchLessonInfoImpl(
        lessons, [this](QSharedPointer<GetBatchRedidOrfoResponse> part) { onLessonInfoPart(part); });
    // Having this as context keeps the callbacks from running once the engine is gone.
    AsyncFuture::observe(batch).context(
        this,
        [this, waiting] {
            {
                // Locked only to read the size. The scope must close before
                // cancelUnansweredLessons, which takes the lock again.
                QMutexLocker locker(&m_lessonBatchLock);
                qCInfo(lcRequests) << "done one batch getRedidOrfo def size :"
                                   << m_waitingLessonDeferreds.size();
            }
            // Lessons that no part named are not coming.
            cancelUnansweredLessons(waiting);
        },
        [this, waiting] { cancelUnansweredLessons(waiting); });
}

// Gets the whole batch, including lessons a part has already settled. Those are no longer in the
// table, so the comparison fails for them and nothing is removed.
void CourseEngineImpl::cancelUnansweredLessons(
    const QVector<QPair<ComposeKey, QSharedPointer<LessonInfoDeferred>>>& lessons)
{
    for (const auto& lesson : lessons) {
        {
            // Let go before the cancel below, because code observing the future may ask for the
            // lesson again, and requestLessonInfo needs this lock.
            QMutexLocker locker(&m_lessonBatchLock);
            // A later request for the lesson has a deferred of its own, which stays.
            if (m_waitingLessonDeferreds.value(lesson.first) == lesson.second)
                m_waitingLessonDeferreds.remove(lesson.first);
        }
        lesson.second->cancel();
        m_lessonRequests.release(lessonIdOf(lesson.first), lesson.second->future());
    }
}

void CourseEngineImpl::onLessonInfoPart(const QSharedPointer<GetBatchRedidOrfoResponse>& part)
{
    // A refused part settles none of its lessons; they keep waiting until the batch ends and are
    // canceled then.
    if (!isAccepted(part, quietly))
        return;
    const quint64 schoolId = part->GetSID();
    for (const GetBatchRedidOrfoResponse::SuccessRedidOrfo_s& entry : part->GetSuccessClassList())
        settleBatchLesson(schoolId, entry.CourseID, entry.ClassInfo.getCID(), entry.ClassInfo, false);
    QStringList failed;
    for (const GetBatchRedidOrfoResponse::FailedRedidOrfo_s& entry : part->GetFailedClassList()) {
        // A failed entry brings no details, so an empty lesson fills the parameter; with failed
        // set it is neither handed out nor stored.
        settleBatchLesson(schoolId, entry.CourseID, entry.ClassID, ServerProxy::RedidOrfo(), true);
        failed.append(QString::number(entry.ClassID));
    }
    if (!failed.isEmpty())
        qCInfo(lcRequests) << "oops batch request lesson info faled" << failed;
}

// Ends one lesson's wait, by completing or canceling its deferred. Both lists of a part come
// through here, so success and failure share the same clean-up.
void CourseEngineImpl::settleBatchLesson(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                         const ServerProxy::RedidOrfo& lesson, bool failed)
{
    // The slave side of a joint lesson the user teaches is not handed out.
    CoreEngine* core = CoreEngine::instance();
    // Such a lesson is treated like a failed one: its request is canceled and its details are not
    // stored. Without a core there is no user to compare with, and the lesson passes.
    if (lesson.isJointSlaveClass() && core && lesson.getTeacherUID() == core->myUid())
        failed = true;
    QSharedPointer<LessonInfoDeferred> deferred;
    {
        QMutexLocker locker(&m_lessonBatchLock);
        // Taking the deferred out makes the first answer the only one: a second entry for the same
        // lesson finds nothing, returns below and is not stored either.
        deferred = m_waitingLessonDeferreds.take(lessonKey(schoolId, courseId, lessonId));
    }
    if (!deferred)
        return;
    if (failed) {
        deferred->cancel();
    } else {
        deferred->complete(QSharedPointer<LessonInfo>::create(toLessonInfo(lesson)));
        m_store->setLessonInfo(schoolId, courseId, lessonId, lesson, DataStore::getDatabase());
    }
    // Released only after the store is written. A new caller thus finds either the request still
    // in the table or the details in the store, and does not send the question again.
    m_lessonRequests.release(lessonId, deferred->future());
}

QFuture<QSharedPointer<LessonVod>> CourseEngineImpl::requestLessonVod(quint64 schoolId, quint64 courseId,
                                                                      quint64 lessonId)
{
    const auto gate = RequestGate<QSharedPointer<LessonVod>>()
                          .ids(schoolId, courseId, lessonId)
                          .unlessPending(m_lessonVodRequests, lessonId)
                          .unlessStored([&] { return m_store->getLessonVod(lessonId); })
                          .connected();
    if (!gate.open())
        return gate.answer();

    // The list request is used for a single lesson here; requestLessonVodInfos sends the same
    // request for many.
    GetClassVODList request(schoolId, courseId, {lessonId}, false);
    return sendSharedRequest(m_lessonVodRequests, lessonId, request,
                             &ServerProxySignals::responseGetClassVODList,
                             [this](const QSharedPointer<GetClassVODListResponse>& response) {
                                 return handleLessonVodReply(response);
                             });
}

// Turns the reply to a one-lesson request into its recording, or null. A reply with two recordings
// gives null, since nothing tells which of them is meant.
QSharedPointer<LessonVod>
CourseEngineImpl::handleLessonVodReply(const QSharedPointer<GetClassVODListResponse>& response)
{
    // A refused answer is no recording, whatever it lists.
    if (!responseGetClassVODList(response))
        return {};
    // Anything but exactly one recording answers nothing, though all of them are stored.
    if (response->GetClassNum() != 1 || response->GetVODList().empty())
        return {};
    // front() needs a list that is not empty, which the check above ensures independently of the
    // reported number.
    return QSharedPointer<LessonVod>::create(toLessonVod(response->GetVODList().front()));
}

// Fetches recordings for several lessons without returning them; callers find the results in the
// store. A caller of requestLessonVod that joined a placeholder gets a cancellation, not the
// recording.
void CourseEngineImpl::requestLessonVodInfos(quint64 schoolId, quint64 courseId,
                                             const QVector<quint64>& lessonIds)
{
    if (!RequestGate<>().ids(schoolId, courseId, lessonIds).open())
        return;
    std::vector<quint64> kept;
    for (quint64 lessonId : lessonIds) {
        // Of lessons 300, 301 and 302, with 301 stored and 302 in flight, only 300 is asked for.
        if (!m_lessonVodRequests.contains(lessonId) && !m_store->getLessonVod(lessonId))
            kept.push_back(lessonId);
    }
    if (kept.empty() || !RequestGate<>().connected(quietly).open())
        return;

    // While the list is asked for, a request for one of its lessons gets that lesson's
    // placeholder, canceled once the answer has listed the lesson or ended without it.
    using Placeholders = std::map<quint64, AsyncFuture::Deferred<QSharedPointer<LessonVod>>>;
    // Shared because both reply callbacks below work on the same map after this method has
    // returned.
    auto placeholders = std::make_shared<Placeholders>();
    for (quint64 lessonId : kept)
        (*placeholders)[lessonId] = AsyncFuture::deferred<QSharedPointer<LessonVod>>();
    PendingRequests<quint64, QSharedPointer<LessonVod>>* table = &m_lessonVodRequests;
    // Ends one placeholder and takes it off the table. The iterator has to be valid, so erasing
    // comes after this call.
    const auto settle = [table](Placeholders::iterator placeholder) {
        placeholder->second.cancel();
        table->release(placeholder->first, placeholder->second.future());
    };

    const GetClassVODList request(schoolId, courseId, kept, false);
    // Dropped with the reply, the placeholders left end canceled, which takes them off the table.
    waitForParts(
        request, &ServerProxySignals::responseGetClassVODList,
        [this, placeholders, settle](const QSharedPointer<GetClassVODListResponse>& part) {
            if (!responseGetClassVODLists(part))
                return false;
            // A lesson may be listed with several recordings: the first settles its placeholder,
            // and later ones no longer find it.
            for (const MessageProcessor::VOD_Info_s& vod : part->GetVODList()) {
                const auto placeholder = placeholders->find(vod.ClassID);
                if (placeholder != placeholders->end()) {
                    settle(placeholder);
                    placeholders->erase(placeholder);
                }
            }
            return true;
        },
        [placeholders, settle](const QSharedPointer<GetClassVODListResponse>& part) {
            // Whatever is left at the last part was not listed at all, such as a lesson without
            // recordings, and its placeholder ends here.
            const bool last = isLastPart(part);
            if (last) {
                for (auto placeholder = placeholders->begin(); placeholder != placeholders->end();
                     ++placeholder)
                    settle(placeholder);
                placeholders->clear();
            }
            return last;
        });
    // Filed before the request is sent, so a reply cannot try to release a placeholder that is not
    // in the table yet.
    for (const auto& placeholder : *placeholders)
        m_lessonVodRequests.insert(placeholder.first, placeholder.second.future());
    request.send();
}

bool CourseEngineImpl::responseGetClassVODLists(QSharedPointer<GetClassVODListResponse> response)
{
    if (!isAccepted(response))
        return false;
    return responseGetClassVODList(response);
}

QFuture<QSharedPointer<LessonListenerMap>>
CourseEngineImpl::requestLessonUserList(quint64 schoolId, quint64 courseId, quint64 lessonId, bool useCache)
{
    // With useCache false neither the store nor the request in flight is consulted, so a caller
    // who needs fresh members gets a request of its own.
    RequestGate<QSharedPointer<LessonListenerMap>> gate;
    gate.ids(schoolId, courseId, lessonId);
    // The cache first, then the request in flight.
    if (useCache)
        gate.unlessStored([&] { return nonEmpty(m_store->getLessonListeners(lessonId)); })
            .unlessPending(m_lessonUserListRequests, lessonId);
    if (!gate.connected().open())
        return gate.answer();

    GetClassUserList request(lessonId, courseId, schoolId, kUserListOption);
    // The ids are captured because the reply handler stores and announces under the ids asked for,
    // not under ids read from the response.
    return sendSharedRequest(
        m_lessonUserListRequests, lessonId, request, &ServerProxySignals::responseGetClassUserList,
        [this, schoolId, courseId, lessonId](const QSharedPointer<GetClassUserListResponse>& r) {
            return handleLessonUserListReply(schoolId, courseId, lessonId, r);
        });
}

QSharedPointer<LessonListenerMap>
CourseEngineImpl::handleLessonUserListReply(quint64 schoolId, quint64 courseId, quint64 lessonId,
                                            const QSharedPointer<GetClassUserListResponse>& response)
{
    // A refusal leaves the stored list as it was and announces nothing.
    if (!isAccepted(response))
        return {};
    auto members = QSharedPointer<LessonListenerMap>::create();
    for (const GetClassUserListResponse::ClassUserInfo_s& user : response->GetClassUserList()) {
        auto member = QSharedPointer<LessonListener>::create();
        member->uid = user.UID;
        member->role = LessonRole(user.Identity);
        member->released = user.Released != 0;
        member->identityTimeTag = user.IdentityTimeTag;
        members->insert(member->role, member);
    }
    // Stored before the signal, so a slot that reads the store sees the new members. An empty list
    // is stored too, but nonEmpty keeps it from answering a later cached request.
    m_store->setListenerList(lessonId, members);
    emit signalLessonUserChanged(schoolId, courseId, lessonId);
    return members;
}

// Asks for member counts of those lessons about which nothing is known yet. The course stays
// marked in m_identityNumberRequests from here until the reply is handled, the answer is canceled
// or there turns out to be nothing to send.
void CourseEngineImpl::requestLessonIdentityNumber(quint64 schoolId, quint64 courseId,
                                                   const QVector<quint64>& lessonIds)
{
    if (!RequestGate<>().ids(schoolId, courseId, lessonIds).open())
        return;
    // One request a course at a time: the course is taken before anything else is looked at.
    {
        QMutexLocker locker(&m_identityNumberRequestsLock);
        if (m_identityNumberRequests.contains(courseId))
            return;
        m_identityNumberRequests.insert(courseId);
    }
    // Each way out that does not reach an accepted reply has to call this; otherwise the course
    // would stay marked and later requests for it would return at once.
    const auto letGo = [this, courseId] {
        QMutexLocker locker(&m_identityNumberRequestsLock);
        m_identityNumberRequests.remove(courseId);
    };

    std::vector<GetBatchClassIdentityNum::IdentityInfo> lessons;
    for (quint64 lessonId : lessonIds) {
        bool counted = false;
        {
            // Held for the look alone, so the store is queried below without it.
            QReadLocker locker(&m_lessonIdentityNumbersLock);
            counted = m_lessonIdentityNumbers.contains(lessonId);
        }
        if (counted)
            continue;
        // A lesson whose members are already stored is left out as well. With lesson 1 counted,
        // lesson 2 listed and lesson 3 neither, only lesson 3 is sent.
        const QSharedPointer<LessonListenerMap> members = m_store->getLessonListeners(lessonId);
        if (!members || members->isEmpty())
            lessons.push_back({lessonId});
    }
    if (lessons.empty() || !RequestGate<>().connected(quietly).open()) {
        letGo();
        return;
    }

    const GetBatchClassIdentityNum request(schoolId, courseId, lessons);
    auto* reply = new CourseEngineReply(request, this);
    const QFuture<bool> answer = reply->waitResponse(
        &ServerProxySignals::responseGetBatchClassIdentityNum,
        [this, schoolId, courseId](const QSharedPointer<GetBatchClassIdentityNumResponse>& response) {
            return handleLessonIdentityNumberReply(schoolId, courseId, response);
        });
    // Only cancellation needs letGo, hence no completion callback: an accepted reply has already
    // cleared the mark in handleLessonIdentityNumberReply.
    AsyncFuture::observe(answer).context(this, nullptr, letGo);
    request.send();
}

bool CourseEngineImpl::handleLessonIdentityNumberReply(
    quint64 schoolId, quint64 courseId, const QSharedPointer<GetBatchClassIdentityNumResponse>& response)
{
    // Returns before the mark is cleared; for a refused reply that is left to the canceled answer
    // and its letGo.
    if (!isAccepted(response, quietly))
        return false;
    {
        // Cleared before the signals go out, so a slot reacting to one of them can already ask for
        // the same course again.
        QMutexLocker locker(&m_identityNumberRequestsLock);
        m_identityNumberRequests.remove(courseId);
    }
    for (const GetBatchClassIdentityNumResponse::IdentityInfo_s& lesson : response->GetIdentityInfo()) {
        // Starts anew for each lesson. Counts listed as (1, 20) and then (1, 22) leave 22 for
        // identity 1.
        QMap<int, int> numbers;
        // A later count of the same identity replaces the earlier.
        for (const GetBatchClassIdentityNumResponse::IdentityNum_s& number : lesson.IdentityNumList)
            numbers.insert(int(number.Identity), int(number.Count));
        {
            // The scope ends before the signal: a directly connected slot that reads the counts
            // would otherwise wait on a lock its own thread holds.
            QWriteLocker locker(&m_lessonIdentityNumbersLock);
            m_lessonIdentityNumbers.insert(lesson.ClassID, std::make_tuple(schoolId, courseId, numbers));
        }
        emit signalLessonIdentityNumberChanged(schoolId, courseId, lesson.ClassID);
    }
    return true;
}

} // namespace OrvEngine
