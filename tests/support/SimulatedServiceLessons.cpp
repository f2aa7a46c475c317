// The simulated service's lesson pushes.
#include "SimulatedService.h"

#include <OrvCoreEngine/ServerProxySignals.h>

#include <QDebug>

using OrvEngine::ServerProxySignals;

std::optional<SimulatedData::Lesson> SimulatedService::lessonFor(const char* push, quint64 lessonId) const
{
    const std::shared_ptr<const SimulatedData> data = sharedData();
    if (const SimulatedData::Lesson* lesson = data->lesson(lessonId))
        return *lesson;
    qWarning() << "no lesson" << lessonId << "in the data, nothing pushed:" << push;
    return std::nullopt;
}

namespace {

// A push that names the lesson by school, course and lesson id.
template <typename Response>
QSharedPointer<Response> lessonPush(const SimulatedData::Lesson& lesson, quint64 timeTag)
{
    auto message = QSharedPointer<Response>::create();
    message->sid = lesson.schoolId;
    message->courseId = lesson.courseId;
    message->cid = lesson.info.getCID();
    message->timeTag = timeTag;
    return message;
}

// A push that carries the lesson's record.
template <typename Response>
QSharedPointer<Response> recordPush(const SimulatedData::Lesson& lesson)
{
    auto message = QSharedPointer<Response>::create();
    message->sid = lesson.schoolId;
    message->courseId = lesson.courseId;
    message->redidOrfo = lesson.info;
    return message;
}

} // namespace

bool SimulatedService::pushLessonAdded(quint64 lessonId, quint32 responseCode)
{
    const auto lesson = lessonFor("ClassAddedInform", lessonId);
    if (!lesson)
        return false;
    auto message = recordPush<ClassAddedInformResponse>(*lesson);
    message->cid = lessonId;
    message->classUser = lesson->role;
    pushMessage(&ServerProxySignals::responseClassAddedInform, message, responseCode);
    return true;
}

bool SimulatedService::pushLessonModified(quint64 lessonId, quint32 responseCode)
{
    const auto lesson = lessonFor("RedidOrfoModified", lessonId);
    if (!lesson)
        return false;
    pushMessage(&ServerProxySignals::responseRedidOrfoModified,
                recordPush<RedidOrfoModifiedResponse>(*lesson), responseCode);
    return true;
}

bool SimulatedService::pushLessonDetails(quint64 lessonId, quint32 responseCode)
{
    const auto lesson = lessonFor("GetRedidOrfo", lessonId);
    if (!lesson)
        return false;
    pushMessage(&ServerProxySignals::responseGetRedidOrfo, recordPush<GetRedidOrfoResponse>(*lesson),
                responseCode);
    return true;
}

bool SimulatedService::pushLessonStatus(quint64 lessonId, quint64 timeTag, quint8 status,
                                        quint32 responseCode)
{
    const auto lesson = lessonFor("ModifyClassStatusInform", lessonId);
    if (!lesson)
        return false;
    auto message = lessonPush<ModifyClassStatusInformResponse>(*lesson, timeTag);
    message->status = status;
    pushMessage(&ServerProxySignals::responseModifyClassStatusInform, message, responseCode);
    return true;
}

bool SimulatedService::pushPublicCourseware(quint64 lessonId, quint64 timeTag, const QString& courseware,
                                            quint32 responseCode)
{
    const auto lesson = lessonFor("PublicClasswareModifyInform", lessonId);
    if (!lesson)
        return false;
    auto message = lessonPush<PublicClasswareModifyInformResponse>(*lesson, timeTag);
    message->publicCourseware = courseware.toStdString();
    pushMessage(&ServerProxySignals::responsePublicClasswareModifyInform, message, responseCode);
    return true;
}

bool SimulatedService::pushPrivateCourseware(quint64 lessonId, quint64 timeTag,
                                             const std::vector<MessageProcessor::PrivateCourseware_s>& list,
                                             quint32 responseCode)
{
    const auto lesson = lessonFor("PrivateClasswareModifyInform", lessonId);
    if (!lesson)
        return false;
    auto message = lessonPush<PrivateClasswareModifyInformResponse>(*lesson, timeTag);
    message->privateCoursewareList = list;
    pushMessage(&ServerProxySignals::responsePrivateClasswareModifyInform, message, responseCode);
    return true;
}

bool SimulatedService::pushRecordings(const std::vector<quint64>& lessonIds, quint32 responseCode)
{
    auto message = QSharedPointer<ClassVODChangedInformResponse>::create();
    for (const quint64 lessonId : lessonIds) {
        const auto lesson = lessonFor("ClassVODChangedInform", lessonId);
        if (!lesson)
            return false;
        message->sid = lesson->schoolId;
        message->courseId = lesson->courseId;
        MessageProcessor::VOD_Info_s entry = lesson->recording;
        entry.ClassID = lessonId;
        message->vodList.push_back(entry);
    }
    pushMessage(&ServerProxySignals::responseClassVODChangedInform, message, responseCode);
    return true;
}
