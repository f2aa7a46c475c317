// Batch requests: course names, course details, lesson details by lesson or by course, and
// recordings, each grouped by school and cut into bounded messages. Each call gives one future
// that completes once every part of every answer is stored and is canceled by the first failure.
#include "CourseEngineImpl.h"
#include "CourseEngineRequestRoad.h"
#include "CourseLogging.h"
#include "ResponseGate.h"

#include <OrvUtils/FutureHelpers.h>

#include <QStringList>
#include <QThread>

#include <set>

namespace OrvEngine {

namespace {

// Ids or entries a message carries at the most.
constexpr std::size_t kGroupSize = 255;
// More schools than this in one course-name batch spread the library's sends out.
constexpr int kLimitSendRateSchools = 800;

// Consecutive groups of at most kGroupSize, in order; none for no items.
template <typename T>
std::vector<std::vector<T>> inGroups(const std::vector<T>& items)
{
    std::vector<std::vector<T>> groups;
    for (std::size_t first = 0; first < items.size(); first += kGroupSize) {
        const auto begin = items.begin() + std::ptrdiff_t(first);
        groups.emplace_back(begin, begin + std::ptrdiff_t(std::min(kGroupSize, items.size() - first)));
    }
    return groups;
}

std::vector<quint64> toStd(const QVector<quint64>& ids)
{
    return std::vector<quint64>(ids.cbegin(), ids.cend());
}

// The part callback of the batches asked for by the client and the snapshot. The part's handler
// has stored its lessons already: these writes find nothing newer to write.
std::function<void(QSharedPointer<GetBatchRedidOrfoResponse>)> storingLessonParts(DataStore* store)
{
    return [store](QSharedPointer<GetBatchRedidOrfoResponse> part) {
        if (!isAccepted(part, quietly))
            return;
        for (const GetBatchRedidOrfoResponse::SuccessRedidOrfo_s& entry : part->GetSuccessClassList())
            store->setLessonInfo(part->GetSID(), entry.CourseID, entry.ClassInfo.getCID(), entry.ClassInfo,
                                 DataStore::getDatabase());
    };
}

} // namespace

QFuture<void> CourseEngineImpl::requestBatchCourseName(QMap<quint64, QVector<quint64>> courseIds)
{
    // The answers come through listeners, which live on the engine's thread.
    if (QThread::currentThread() != thread()) {
        const auto result = AsyncFuture::deferred<void>();
        QMetaObject::invokeMethod(
            this,
            [this, courseIds, result] {
                AsyncFuture::observe(requestBatchCourseName(courseIds))
                    .subscribe([result] { result.complete(); }, [result] { result.cancel(); });
            },
            Qt::QueuedConnection);
        return result.future();
    }
    if (courseIds.size() > kLimitSendRateSchools) {
        qCInfo(lcSync) << "since courseIds size > 800, enableLimitSendRate. size:" << courseIds.size();
        Configuration::instance()->enableLimitSendRate();
    }
    AsyncFuture::Combinator batch = AsyncFuture::combine();
    for (auto it = courseIds.cbegin(); it != courseIds.cend(); ++it) {
        const GetBatchCourseName request(it.key(), toStd(it.value()));
        batch << waitForCourseNames(request);
        request.send();
    }
    return batch.future();
}

QFuture<void> CourseEngineImpl::waitForCourseNames(const GetBatchCourseName& request)
{
    const auto names = AsyncFuture::deferred<void>();
    // A long list goes out as several messages, each answered on its own: the names are in once
    // every one of them has been.
    const std::set<quint32> sequences = request.getRequests();
    auto unanswered = std::make_shared<std::set<quint32>>(sequences);
    struct Listeners
    {
        std::shared_ptr<SignalListener<GetBatchCourseName::Response>> answers;
        std::shared_ptr<SignalListener<KL::AccessDisconnected>> loss;
    };
    auto listeners = std::make_shared<Listeners>();
    listeners->answers = std::make_shared<SignalListener<GetBatchCourseName::Response>>(
        [this, names, unanswered](std::shared_ptr<GetBatchCourseName::Response> response) {
            if (!responseGetBatchCourseName(response)) {
                names.cancel();
                return;
            }
            unanswered->erase(response->GetSequence());
            if (unanswered->empty())
                names.complete();
        },
        sequences);
    listeners->loss = std::make_shared<SignalListener<KL::AccessDisconnected>>(
        [names](std::shared_ptr<KL::AccessDisconnected>) { names.cancel(); });
    // A connection already gone never answers.
    if (!RequestGate<>().connected(quietly).open())
        names.cancel();
    // An answer that never comes ends the wait as a lost connection does.
    QTimer::singleShot(m_requestTimeLimitMs, this, [names, sequence = *sequences.begin()] {
        if (names.future().isFinished())
            return;
        qCWarning(lcSync).noquote() << "request timed out, canceled:"
                                    << "GetBatchCourseName" << sequence;
        names.cancel();
    });
    // The listeners live until the names are settled, and go on this thread.
    const auto release = [listeners]() mutable { listeners.reset(); };
    AsyncFuture::observe(names.future()).context(this, release, release);
    return names.future();
}

bool CourseEngineImpl::responseGetBatchCourseName(std::shared_ptr<GetBatchCourseName::Response> response)
{
    if (!isAccepted(response))
        return false;
    DataStore::Transaction transaction(*m_store);
    qCInfo(lcSync) << "Start Transaction";
    bool ok = transaction.began();
    for (const GetBatchCourseName::Response::SuccessCourse& course : response->getSuccessCourses()) {
        ok = ok && m_store->setCourseName(course.CourseID, course.InfoTimeTag,
                                          QString::fromStdString(course.CourseName), transaction.db());
    }
    // A storage failure still counts as answered: the names are asked for again by the next
    // snapshot that finds them missing.
    if (ok) {
        qCInfo(lcSync) << "Commit Transaction";
        transaction.commit(true);
    } else {
        transaction.rollback();
    }
    if (!response->getFailedCourses().empty()) {
        qCWarning(lcSync) << "failed courses as below, schoolId:" << response->GetSID();
        for (quint64 courseId : response->getFailedCourses())
            qCWarning(lcSync) << courseId;
    }
    return true;
}

QFuture<void> CourseEngineImpl::requestBatchCourseInfo(QMap<quint64, QVector<quint64>> courses)
{
    AsyncFuture::Combinator batch = AsyncFuture::combine();
    for (auto it = courses.cbegin(); it != courses.cend(); ++it) {
        for (const std::vector<quint64>& group : inGroups(toStd(it.value()))) {
            const GetBatchCourseInfo request(it.key(), group, false);
            batch << waitForParts(request, &ServerProxySignals::responseGetBatchCourseInfo,
                                  &CourseEngineImpl::responseGetBatchCourseInfo, isLastPart);
            request.send();
        }
    }
    return batch.future();
}

bool CourseEngineImpl::responseGetBatchCourseInfo(QSharedPointer<GetBatchCourseInfoResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    DataStore::Transaction transaction(*m_store);
    qCInfo(lcSync) << "Start Transaction";
    bool ok = transaction.began();
    for (const MessageProcessor::CourseInfo_s& course : response->GetSuccessCourseList())
        ok = ok && m_store->setCourseInfo(schoolId, course.CourseID, course, transaction.db());
    if (ok) {
        qCInfo(lcSync) << "Commit Transaction";
        transaction.commit(true);
    } else {
        transaction.rollback();
    }
    return true;
}

QFuture<void>
CourseEngineImpl::requestBatchLessonInfo(QMap<quint64, QMap<quint64, QVector<quint64>>> lessonIds)
{
    return requestBatchLessonInfoImpl(lessonIds, storingLessonParts(m_store));
}

QFuture<void> CourseEngineImpl::requestBatchLessonInfoCourse(QMap<quint64, QVector<quint64>> courses)
{
    return requestBatchLessonInfoCourseImpl(courses, storingLessonParts(m_store));
}

QFuture<void> CourseEngineImpl::requestBatchLessonInfoImpl(const LessonMap& lessonIds,
                                                           const LessonPartCallback& callback)
{
    if (lessonIds.isEmpty())
        return makeCompletedFuture<void>();
    AsyncFuture::Combinator batch = AsyncFuture::combine();
    for (auto school = lessonIds.cbegin(); school != lessonIds.cend(); ++school) {
        // One entry per slice of a course's lessons, then the entries in groups: a message may
        // carry up to 255 slices of up to 255 lessons.
        std::vector<GetBatchRedidOrfo::BatchCourseInfo> entries;
        for (auto course = school->cbegin(); course != school->cend(); ++course) {
            for (std::vector<quint64>& slice : inGroups(toStd(course.value())))
                entries.push_back({course.key(), std::move(slice)});
        }
        for (std::vector<GetBatchRedidOrfo::BatchCourseInfo>& group : inGroups(entries)) {
            QStringList ids;
            for (const GetBatchRedidOrfo::BatchCourseInfo& entry : group) {
                for (quint64 lessonId : entry.lessonIds)
                    ids.append(QString::number(lessonId));
            }
            qCInfo(lcSync).noquote() << "batch get class info " << ids.join(QLatin1Char(','));
            sendBatchLessonInfo(batch, school.key(), std::move(group), callback);
        }
    }
    return batch.future();
}

QFuture<void>
CourseEngineImpl::requestBatchLessonInfoCourseImpl(const QMap<quint64, QVector<quint64>>& courseIds,
                                                   const LessonPartCallback& callback)
{
    if (courseIds.isEmpty())
        return makeCompletedFuture<void>();
    AsyncFuture::Combinator batch = AsyncFuture::combine();
    for (auto school = courseIds.cbegin(); school != courseIds.cend(); ++school) {
        // No lesson ids: every lesson of the course.
        std::vector<GetBatchRedidOrfo::BatchCourseInfo> entries;
        for (quint64 courseId : school.value())
            entries.push_back({courseId, {}});
        for (std::vector<GetBatchRedidOrfo::BatchCourseInfo>& group : inGroups(entries))
            sendBatchLessonInfo(batch, school.key(), std::move(group), callback);
    }
    return batch.future();
}

void CourseEngineImpl::sendBatchLessonInfo(AsyncFuture::Combinator& batch, quint64 schoolId,
                                           std::vector<GetBatchRedidOrfo::BatchCourseInfo> courses,
                                           const LessonPartCallback& callback)
{
    const GetBatchRedidOrfo request(schoolId, std::move(courses), false);
    // The handler stores the part first; the callback then sees it.
    batch << waitForParts(request, &ServerProxySignals::responseGetBatchRedidOrfo,
                          &CourseEngineImpl::responseGetBatchRedidOrfo,
                          [callback](const QSharedPointer<GetBatchRedidOrfoResponse>& part) {
                              if (callback)
                                  callback(part);
                              return isLastPart(part);
                          });
    request.send();
}

bool CourseEngineImpl::responseGetBatchRedidOrfo(QSharedPointer<GetBatchRedidOrfoResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    DataStore::Transaction transaction(*m_store);
    // Answered all the same: the details are asked for again by the next snapshot that finds
    // them missing.
    if (!transaction.began())
        return true;
    qCInfo(lcSync) << "Start Transaction";
    for (const GetBatchRedidOrfoResponse::SuccessRedidOrfo_s& entry : response->GetSuccessClassList())
        m_store->setLessonInfo(schoolId, entry.CourseID, entry.ClassInfo.getCID(), entry.ClassInfo,
                               transaction.db());
    qCInfo(lcSync) << "Commit Transaction";
    transaction.commit(false);
    return true;
}

QFuture<void> CourseEngineImpl::requestBatchVodInfo(QMap<quint64, QMap<quint64, QVector<quint64>>> lessons)
{
    if (lessons.isEmpty())
        return makeCompletedFuture<void>();
    AsyncFuture::Combinator batch = AsyncFuture::combine();
    for (auto school = lessons.cbegin(); school != lessons.cend(); ++school) {
        for (auto course = school->cbegin(); course != school->cend(); ++course) {
            const GetClassVODList request(school.key(), course.key(), toStd(course.value()), false);
            batch << waitForParts(request, &ServerProxySignals::responseGetClassVODList,
                                  &CourseEngineImpl::responseGetClassVODList, isLastPart);
            request.send();
        }
    }
    return batch.future();
}

bool CourseEngineImpl::responseGetClassVODList(QSharedPointer<GetClassVODListResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const quint64 courseId = response->GetCourseID();
    DataStore::Transaction transaction(*m_store);
    if (!transaction.began())
        return true;
    for (const MessageProcessor::VOD_Info_s& vod : response->GetVODList()) {
        m_store->setLessonVod(schoolId, courseId, vod.ClassID, vod, transaction.db());
        qCInfo(lcSync) << "save to database lessonVod:" << vod.ClassID << int(vod.Activity);
    }
    transaction.commit(true);
    return true;
}

} // namespace OrvEngine
