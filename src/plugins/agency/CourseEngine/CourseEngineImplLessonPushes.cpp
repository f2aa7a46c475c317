// The service's lesson pushes: added and modified lessons (joint ones completed with their master
// and slave lists first), status, courseware, recording and time changes, every lesson details
// answer on the hub, and the class-ahead times.
#include "CourseCodes.h"
#include "CourseEngineImpl.h"
#include "CourseLogging.h"
#include "ResponseGate.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <QThread>

namespace OrvEngine {

namespace {

// The push of a new lesson carries no recording.
constexpr quint64 kNoRecordingTag = 0;

// A slave lesson of a joint lesson that the user teaches: the master lesson is the one shown.
bool isJointSlaveITeach(const ServerProxy::RedidOrfo& info, const MessageProcessor::ClassUser_s& user)
{
    // These pushes carry the user's own role, so it is tested directly; responseGetRedidOrfo has
    // no such role and compares the teacher's uid instead.
    return info.getTypeValue() == Type::JointSlave && user.Identity == LessonRole::Teacher;
}

} // namespace

// Returns true when it has taken the push over: the lists are requested and the handler is called
// again, with true as its second argument, once they have come. False means the lesson is not
// joint and the handler goes on itself. Handlers must call this only on their first run, or the
// second would request the lists again without end.
template <typename Response>
bool CourseEngineImpl::completeJointLessonFirst(const QSharedPointer<Response>& response,
                                                bool (CourseEngineImpl::*handler)(QSharedPointer<Response>,
                                                                                  bool))
{
    const ServerProxy::RedidOrfo& info = response->getRedidOrfo();
    const quint16 type = info.getTypeValue();
    const LessonTripleSet lesson{{response->GetSID(), response->GetCourseID(), info.getCID()}};
    QFuture<void> lists;
    // The type alone is not enough for a master lesson, the class attribute must say joint as
    // well; otherwise it is handled like an ordinary lesson. The lesson goes into the second set
    // because its slave list is wanted, while a slave lesson goes into the first to have its
    // master fetched. With false as the last argument, no other stored lessons join in.
    if (Type::isJointMaster(type) && info.getClassAttribute().isJointClass())
        lists = requestMasterAndSlaveClassList({}, lesson, false);
    else if (type == Type::JointSlave)
        lists = requestMasterAndSlaveClassList(lesson, {}, false);
    else
        return false;
    // A canceled request drops the push: the next snapshot brings the lesson.
    AsyncFuture::observe(lists).context(this,
                                        [this, handler, response] { (this->*handler)(response, true); });
    return true;
}

// Works through the cases in order: a slave lesson the user teaches is ignored, a joint lesson is
// put off until its lists are there, an unknown course is asked for as a whole, a known lesson is
// refreshed and a new one added. False is returned only for a response that is not accepted.
bool CourseEngineImpl::responseClassAddedInform(QSharedPointer<ClassAddedInformResponse> response,
                                                bool isRecursion)
{
    qCInfo(lcPushes) << "OrvEngine::CourseEngineImpl::responseClassAddedInform" << QThread::currentThreadId();
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const quint64 courseId = response->GetCourseID();
    const quint64 lessonId = response->GetCID();
    const ServerProxy::RedidOrfo& info = response->getRedidOrfo();
    const MessageProcessor::ClassUser_s& user = response->GetClassUser();
    // Stands before the joint step so that an ignored push causes no request.
    if (isJointSlaveITeach(info, user))
        return true;
    if (!isRecursion && completeJointLessonFirst(response, &CourseEngineImpl::responseClassAddedInform))
        return true;
    const auto db = DataStore::getDatabase();
    // Nothing of the push is stored in this case. The answer to the request adds the course and
    // the lessons it lists, and announces them.
    if (!m_store->getSnapshotCourse(courseId, db)) {
        requestCourseRelativeInfo(schoolId, courseId);
        return true;
    }
    // A stored lesson is not added a second time: if it is not released, its details and role are
    // offered to the store and a change is signaled; a released one is left untouched by this
    // push.
    if (const auto existing = m_store->getSnapshotLesson(lessonId, db)) {
        if (!existing->released) {
            m_store->setLessonInfo(schoolId, courseId, lessonId, info, db);
            m_store->setLessonIdentity(schoolId, courseId, lessonId, m_myUid, user, db);
            emit signalLessonInfoChanged(schoolId, courseId, lessonId);
            qCWarning(lcPushes) << "adding existing lesson?";
        }
        return true;
    }
    const QSharedPointer<SnapshotLesson> lesson =
        toSnapshotLesson(schoolId, courseId, lessonId, info, user, kNoRecordingTag);
    // The row first, so that the details are announced as a known lesson's.
    m_store->addSnapshotLesson(schoolId, courseId, lessonId, lesson, db);
    m_store->setLessonInfo(schoolId, courseId, lessonId, info, db);
    // Comes last, when both the row and the details have been handed to the store and receivers
    // can read them.
    onLessonAdd(schoolId, courseId, lessonId);
    return true;
}

// Takes changed lesson details, with joint lessons put off in the same way as new ones. Unlike the
// push of a new lesson, it does not ask for an unknown course: it ends quietly if the user is the
// school, and is reported and answered with false otherwise.
bool CourseEngineImpl::responseRedidOrfoModified(QSharedPointer<RedidOrfoModifiedResponse> response,
                                                 bool isRecursion)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const quint64 courseId = response->GetCourseID();
    const ServerProxy::RedidOrfo& info = response->getRedidOrfo();
    if (!isRecursion && completeJointLessonFirst(response, &CourseEngineImpl::responseRedidOrfoModified))
        return true;
    if (info.getTypeValue() == Type::Temporary) {
        qCWarning(lcPushes) << "temp class, should ignore" << info.getCID()
                            << QString::fromStdString(info.getClassName());
        return true;
    }
    const auto db = DataStore::getDatabase();
    if (!m_store->getSnapshotCourse(courseId, db)) {
        // Only the school itself hears of the lessons it has no place in.
        if (schoolId == m_myUid)
            return true;
        // QString fills the lowest-numbered marker first, so numbering from 2 works: ids 5, 8 and
        // 13 give SID:5,CourseID:8,ClassID:13.
        const QString text =
            QStringLiteral("SID:%2,CourseID:%3,ClassID:%4").arg(schoolId).arg(courseId).arg(info.getCID());
        qCWarning(lcPushes).noquote()
            << "receive RedidOrfoModified, but I'm not in this lesson and I'm not school," << text;
        // The report needs the core engine; the warning above is logged either way.
        if (CoreEngine* core = CoreEngine::instance())
            core->reportDiagnostic(QStringLiteral("CourseEngine"),
                                   QStringLiteral("WrongRedidOrfoModifyInform"), text);
        return false;
    }
    qCInfo(lcPushes) << "OrvEngine::CourseEngineImpl::responseRedidOrfoModified"
                     << QThread::currentThreadId();
    // The variant that returns a result is used because the removal below depends on it: a record
    // that was written with a status other than Active takes the lesson out of the client's lists.
    const DataStore::WriteResult written =
        m_store->writeLessonInfo(schoolId, courseId, info.getCID(), info, db);
    // An older or refused record says nothing about the lesson now.
    if (written == DataStore::WriteResult::Written && info.getStatus() != Status::Active)
        onRemoveLesson(schoolId, courseId, info.getCID());
    return true;
}

// Stores the details and announces nothing itself. A joint slave lesson taught by the user is
// skipped, as in the pushes; without a core engine the user is unknown and the details are stored.
bool CourseEngineImpl::responseGetRedidOrfo(QSharedPointer<GetRedidOrfoResponse> response)
{
    if (!isAccepted(response))
        return false;
    const ServerProxy::RedidOrfo& info = response->getRedidOrfo();
    CoreEngine* core = CoreEngine::instance();
    if (info.isJointSlaveClass() && core && info.getTeacherUID() == core->myUid())
        return true;
    m_store->setLessonInfo(response->GetSID(), response->GetCourseID(), info.getCID(), info,
                           DataStore::getDatabase());
    return true;
}

// The time tag is handed to the store beside the status; no test of the push's age is made here.
// The courseware handlers below do the same.
bool CourseEngineImpl::responseModifyClassStatusInform(
    QSharedPointer<ModifyClassStatusInformResponse> response)
{
    if (!isAccepted(response))
        return false;
    m_store->setLessonStatus(response->GetSID(), response->GetCourseID(), response->GetCID(),
                             response->GetTimeTag(), response->GetStatus());
    return true;
}

bool CourseEngineImpl::responsePublicClasswareModifyInform(
    QSharedPointer<PublicClasswareModifyInformResponse> response)
{
    if (!isAccepted(response))
        return false;
    m_store->setLessonPublicCourseware(response->GetSID(), response->GetCourseID(), response->GetCID(),
                                       response->GetTimeTag(),
                                       QString::fromStdString(response->GetPublicCourseware()));
    return true;
}

// The private courseware is handed over as the list it came in, while the public one is a single
// text converted to a QString.
bool CourseEngineImpl::responsePrivateClasswareModifyInform(
    QSharedPointer<PrivateClasswareModifyInformResponse> response)
{
    if (!isAccepted(response))
        return false;
    m_store->setLessonPrivateCourseware(response->GetSID(), response->GetCourseID(), response->GetCID(),
                                        response->GetTimeTag(), response->GetPrivateCoursewareList());
    return true;
}

// Only a lesson whose details are stored has a time to change. For others the push is accepted and
// dropped, so true does not mean that something was written.
bool CourseEngineImpl::responseClassTimeChangedInform(QSharedPointer<ClassTimeChangedInformResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 lessonId = response->GetCID();
    if (m_store->getLessonInfo(lessonId, true))
        m_store->setLessonTime(response->GetSID(), response->GetCourseID(), lessonId, response->GetTimeTag(),
                               qint64(response->GetStartTime()), response->GetPrelectTimeLength());
    return true;
}

bool CourseEngineImpl::responseClassVODChangedInform(QSharedPointer<ClassVODChangedInformResponse> response)
{
    if (!isAccepted(response))
        return false;
    const quint64 schoolId = response->GetSID();
    const quint64 courseId = response->GetCourseID();
    // One transaction: the client hears of every recording once all are stored.
    DataStore::Transaction transaction(*m_store);
    if (!transaction.began())
        return true;
    qCInfo(lcPushes) << "Start Transaction";
    // The school and course come from the response and only the lesson from each entry, so one
    // push covers lessons of a single course. The writes must go through the transaction's own
    // database to be part of it.
    for (const MessageProcessor::VOD_Info_s& entry : response->GetVODList())
        m_store->setLessonVod(schoolId, courseId, entry.ClassID, entry, transaction.db());
    qCInfo(lcPushes) << "Commit Transaction";
    transaction.commit(true);
    return true;
}

// Starts from an empty map for each answer, so identities the answer leaves out are not carried
// over here. Two entries for identity 1 with times 10 and 15 leave 15.
void CourseEngineImpl::onClassAheadTimeResponse(std::shared_ptr<ClassAheadTime::Response> response)
{
    if (!isAccepted(response))
        return;
    QMap<quint32, qint64> aheadByIdentity;
    // A later entry for the same identity wins.
    for (const ClassAheadTime::Response::IdentityInfo& entry : response->GetIdentityList())
        aheadByIdentity.insert(entry.Identity, qint64(entry.AheadTime));
    m_store->setClassAheadTime(aheadByIdentity);
    // The signal carries no times, so it follows the store's update for receivers that read them
    // back.
    emit signalGetClassAheadTime();
}

} // namespace OrvEngine
