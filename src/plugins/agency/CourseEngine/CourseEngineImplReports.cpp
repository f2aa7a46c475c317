// A lesson's study report and evaluation: addresses that the service's web interface hands out
// once the lesson is over. Good answers are kept for the engine's life, failed ones never, so the
// next call asks again.
#include "CourseCodes.h"
#include "CourseEngineImpl.h"
#include "CourseEngineRequestRoad.h"
#include "CourseLogging.h"
#include "CourseUtilities.h"
#include "ResponseGate.h"

#include <OrvBase/OrvHttpManager.h>
#include <OrvBase/OrvSettings.h>
#include <OrvBase/WebProxyError.h>
#include <OrvBase/WebReplyEnvelope.h>
#include <OrvCommonEngine/OpaqueCommonPod.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvUtils/FutureHelpers.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

namespace OrvEngine {

namespace {

const QString kStudyReportPath = QStringLiteral("/api/kestrio.api.php?action=getReportUrl");
const QString kEvaluatePath = QStringLiteral("/api/kestrio.api.php?action=buildCourseCommentUrl");

// What a reply says: the address, or why there is none.
struct ReplyReading
{
    QString url;
    int errorNo = 0;
    QString errorString;
};

// The reply to a lesson's form, walked part by part; a later error text replaces an earlier one.
// assumedErrorNo is what the reply counts as until its "errno" is read; without one, the envelope's.
ReplyReading readLessonReply(const ResponsePod& reply, std::optional<int> assumedErrorNo)
{
    const WebReplyEnvelope envelope(reply.body);
    ReplyReading reading;
    reading.errorNo = assumedErrorNo.value_or(envelope.errorNo());
    if (reply.networkError != 0)
        return reading;
    if (!envelope.bodyIsObject()) {
        reading.errorString = trId("ID_WebProxyEngine_ParseStudyReportReplyError");
        return reading;
    }
    if (envelope.errorInfoPart() == WebReplyEnvelope::Part::Absent)
        reading.errorString = trId("ID_WebProxyEngine_CanNotFindFieldErrorInfo");
    else if (envelope.errorInfoPart() == WebReplyEnvelope::Part::NotObject)
        reading.errorString = trId("ID_WebProxyEngine_CanNotParseFieldErrorInfo");
    else if (!envelope.hasErrorNo())
        reading.errorString = trId("ID_WebProxyEngine_CanNotGetErrorCode");
    else
        reading.errorNo = envelope.errorNo();

    // A reply without data is wrong only when it claims success; a refusal needs none.
    const QJsonObject data = envelope.data();
    if (envelope.dataPart() == WebReplyEnvelope::Part::Absent) {
        if (reading.errorNo == WebReplyEnvelope::successErrorNo)
            reading.errorString = trId("ID_WebProxyEngine_CanNotFindFieldData");
    } else if (envelope.dataPart() == WebReplyEnvelope::Part::NotObject) {
        reading.errorString = trId("ID_WebProxyEngine_CannotParseFieldDataToJsonObject");
    } else if (!data.contains(QStringLiteral("url"))) {
        reading.errorString = trId("ID_WebProxyEngine_CannotFindFieldUrl");
    } else {
        reading.url = data.value(QStringLiteral("url")).toString();
    }
    return reading;
}

// The reply to a target's form: only the address in its data is read.
ReplyReading readTargetReply(const ResponsePod& reply)
{
    const WebReplyEnvelope envelope(reply.body);
    ReplyReading reading;
    reading.errorNo = envelope.errorNo();
    if (reply.networkError != 0) {
        reading.errorString = trId("ID_WebProxyEngine_CanNotFindFieldErrorInfo");
        return reading;
    }
    const QJsonObject data = envelope.data();
    if (data.contains(QStringLiteral("url")))
        reading.url = data.value(QStringLiteral("url")).toString();
    else
        reading.errorString = trId("ID_WebProxyEngine_CannotFindFieldUrl");
    return reading;
}

// The record of a reply: its address when the reply succeeded and the address is one the client
// may open (a web address; a relative one resolved against the service's), else the error text.
template <typename Record>
QSharedPointer<Record> replyRecord(const QString& url, int networkError, int errorNo,
                                   const QString& errorString, void (Record::*setUrl)(const QString&))
{
    auto record = QSharedPointer<Record>::create();
    if (networkError != 0 || errorNo != WebReplyEnvelope::successErrorNo || !errorString.isEmpty()) {
        record->setErrorString(
            WebProxyError::convertLessonReportUrlError(networkError, errorNo, errorString));
        return record;
    }
    const QUrl address = DataStore::webUrl(url);
    if (address.isValid())
        ((*record).*setUrl)(address.toString());
    else
        record->setErrorString(trId("ID_CourseEngineImpl_StudyReportUrlIsInvalid"));
    return record;
}

// A target's saved report and its request in flight are found under this key.
ComposeKey targetKey(const OpaqueCommonPod& target, quint64 lessonId)
{
    return ComposeKey(target.value1.toULongLong(), target.value2.toULongLong(), lessonId, QVariant(),
                      QVariant());
}

QMap<QString, QVariant> reportForm(const SnapshotLesson& lesson, quint64 uid, quint64 identify)
{
    return {{QStringLiteral("SID"), QString::number(lesson.schoolId)},
            {QStringLiteral("UID"), QString::number(uid)},
            {QStringLiteral("clientClassId"), QString::number(lesson.lessonId)},
            {QStringLiteral("identify"), QString::number(identify)},
            {QStringLiteral("language"), OrvSettings::instance(QString())->getWebUseLang()}};
}

// Posts the form to the path on the service's web address, its future filed under key in pending
// first: filed after the post, a reply handled in between would leave its answer there for good.
// answer makes the record of the reply in the engine's thread. A reply that never comes releases
// the result unsettled, which cancels the future and so removes the entry.
template <typename Key, typename Record, typename Answer>
QFuture<QSharedPointer<Record>>
postShared(QObject* engine, PendingRequests<Key, QSharedPointer<Record>>& pending, const Key& key,
           const QString& path, const QMap<QString, QVariant>& form, Answer answer)
{
    const auto result = AsyncFuture::deferred<QSharedPointer<Record>>();
    const QFuture<QSharedPointer<Record>> future = result.future();
    pending.insert(key, future);
    // The callback runs only while the engine, its context, lives, and the table with it.
    PendingRequests<Key, QSharedPointer<Record>>* table = &pending;
    OrvHttpManager::noSetHeaderCommonPost(
        path, form, QSharedPointer<CommonPostParamPod>::create(0, engine, false, false),
        [table, key, result, answer](QSharedPointer<ResponsePod> reply) {
            const QSharedPointer<Record> record = answer(reply ? *reply : ResponsePod());
            // Out of the table before the answer is out: whoever sees the answer and asks again
            // posts afresh, or finds a good answer kept.
            table->release(key, result.future());
            result.complete(record);
        });
    return future;
}

quint64 myWebUid()
{
    const CoreEngine* core = CoreEngine::instance();
    return core ? core->myUid() : 0;
}

} // namespace

quint64 CourseEngineImpl::identifyOf(const SnapshotLesson& lesson)
{
    const bool member = lesson.identity == LessonRole::Student || lesson.identity == LessonRole::Teacher ||
                        lesson.identity == LessonRole::Assistant;
    if (member && !lesson.released)
        return quint64(lesson.identity);
    const QSharedPointer<SnapshotCourse> course = getSnapshotCourse(lesson.courseId);
    return course && course->isMaster ? kCourseMasterIdentify : kNotMember;
}

template <typename Record, typename Save>
QFuture<QSharedPointer<Record>>
CourseEngineImpl::requestLessonAddress(const char* what, const QSharedPointer<SnapshotLesson>& lesson,
                                       PendingRequests<quint64, QSharedPointer<Record>>& pending,
                                       QSharedPointer<Record> (DataStore::*kept)(quint64) const,
                                       const QString& path, std::optional<int> assumedErrorNo, Save save)
{
    if (!lesson) {
        qCWarning(lcWeb) << what << "of a null lesson";
        return makeCanceledFuture<QSharedPointer<Record>>();
    }
    const quint64 lessonId = lesson->lessonId;
    const auto gate = RequestGate<QSharedPointer<Record>>()
                          .unlessPending(pending, lessonId)
                          .unlessStored([&] { return (m_store->*kept)(lessonId); })
                          .connected();
    if (!gate.open())
        return gate.answer();

    const quint64 schoolId = lesson->schoolId;
    const quint64 courseId = lesson->courseId;
    return postShared(this, pending, lessonId, path, reportForm(*lesson, myWebUid(), identifyOf(*lesson)),
                      [schoolId, courseId, lessonId, assumedErrorNo, save](const ResponsePod& reply) {
                          const ReplyReading reading = readLessonReply(reply, assumedErrorNo);
                          return save(schoolId, courseId, lessonId, reading.url, reply.networkError,
                                      reading.errorNo, reading.errorString);
                      });
}

QFuture<QSharedPointer<LessonStudyReport>>
CourseEngineImpl::requestStudyReport(QSharedPointer<SnapshotLesson> lesson)
{
    return requestLessonAddress("study report", lesson, m_studyReportRequests, &DataStore::getStudyReport,
                                kStudyReportPath, std::nullopt,
                                [this](quint64 schoolId, quint64 courseId, quint64 lessonId,
                                       const QString& url, int networkError, int errorNo,
                                       const QString& errorString) {
                                    return saveLessonStudyReport(schoolId, courseId, lessonId, url,
                                                                 networkError, errorNo, errorString);
                                });
}

QFuture<QSharedPointer<LessonStudyReport>>
CourseEngineImpl::requestStudyReport(QSharedPointer<SnapshotLesson> lesson,
                                     QSharedPointer<OpaqueCommonPod> target)
{
    if (!lesson || !target) {
        qCWarning(lcWeb) << "study report of a null lesson or target" << !lesson << !target;
        return makeCanceledFuture<QSharedPointer<LessonStudyReport>>();
    }
    const quint64 lessonId = lesson->lessonId;
    const ComposeKey key = targetKey(*target, lessonId);
    const auto gate = RequestGate<QSharedPointer<LessonStudyReport>>()
                          .unlessPending(m_targetStudyReportRequests, key)
                          .unlessStored(m_savedStudyReports, key)
                          .connected();
    if (!gate.open())
        return gate.answer();

    const quint64 schoolId = lesson->schoolId;
    const quint64 courseId = lesson->courseId;
    // The target's two values as they are now: the client may change its own object meanwhile.
    const auto pod = QSharedPointer<OpaqueCommonPod>::create(target->value1, target->value2);
    return postShared(this, m_targetStudyReportRequests, key, kStudyReportPath,
                      reportForm(*lesson, pod->value1.toULongLong(), pod->value2.toULongLong()),
                      [this, schoolId, courseId, lessonId, pod](const ResponsePod& reply) {
                          const ReplyReading reading = readTargetReply(reply);
                          return saveLessonStudyReport(schoolId, courseId, lessonId, reading.url,
                                                       reply.networkError, reading.errorNo,
                                                       reading.errorString, pod);
                      });
}

QFuture<QSharedPointer<LessonEvaluateInfo>>
CourseEngineImpl::requestEvaluateReport(QSharedPointer<SnapshotLesson> lesson)
{
    // The evaluation counts a reply as good until its own "errno" says otherwise.
    return requestLessonAddress(
        "evaluation", lesson, m_evaluateRequests, &DataStore::getEvaluateInfo, kEvaluatePath,
        WebReplyEnvelope::successErrorNo,
        [this](quint64 schoolId, quint64 courseId, quint64 lessonId, const QString& url, int networkError,
               int errorNo, const QString& errorString) {
            return saveEvalateReport(schoolId, courseId, lessonId, url, networkError, errorNo, errorString);
        });
}

QSharedPointer<LessonStudyReport> CourseEngineImpl::saveLessonStudyReport(qulonglong, qulonglong,
                                                                          qulonglong lessonId, QString url,
                                                                          int networkError, int errorNo,
                                                                          QString errorString,
                                                                          QSharedPointer<OpaqueCommonPod> pod)
{
    QSharedPointer<LessonStudyReport> report =
        replyRecord(url, networkError, errorNo, errorString, &LessonStudyReport::setReportUrl);
    if (!report->reportValid())
        return report;
    if (pod)
        m_savedStudyReports.insert(targetKey(*pod, lessonId), report);
    else
        m_store->setStudyReport(lessonId, report);
    return report;
}

QSharedPointer<LessonEvaluateInfo> CourseEngineImpl::saveEvalateReport(qulonglong, qulonglong,
                                                                       qulonglong lessonId, QString url,
                                                                       int networkError, int errorNo,
                                                                       QString errorString)
{
    QSharedPointer<LessonEvaluateInfo> info =
        replyRecord(url, networkError, errorNo, errorString, &LessonEvaluateInfo::setEvaluateUrl);
    if (info->evaluateValid())
        m_store->setEvaluateInfo(lessonId, info);
    return info;
}

bool CourseEngineImpl::responsePopupLessonReportInform(CustomMessageInformResponse response)
{
    if (!isResponseOk(response))
        return false;
    const std::string& appendix = response.GetAppendixData();
    onStudyReport(response.GetTag(), QByteArray(appendix.data(), int(appendix.size())));
    return true;
}

void CourseEngineImpl::onStudyReport(uint, const QByteArray& appendixData)
{
    // A lesson id is a few digits; whatever else a push carries stays out of the log.
    constexpr int kLoggedAppendixBytes = 64;
    if (appendixData.size() > kLoggedAppendixBytes)
        qCInfo(lcWeb) << "appendixData: " << appendixData.left(kLoggedAppendixBytes) << "... of"
                      << appendixData.size();
    else
        qCInfo(lcWeb) << "appendixData: " << appendixData;
    const quint64 lessonId = appendixData.toULongLong();
    if (!m_dataReady)
        return;
    const QSharedPointer<SnapshotLesson> lesson =
        m_store->getSnapshotLesson(lessonId, DataStore::getDatabase());
    if (!lesson || lesson->status != Status::Active || lesson->released)
        return;
    AsyncFuture::observe(requestStudyReport(lesson)).context(this, [this, lesson] {
        emit signalStudyReportGenerated(lesson);
    });
}

} // namespace OrvEngine
