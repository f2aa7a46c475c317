// The simulated service's answers to the batch, lesson and follow-up requests, built from its data
// the way the service answers them: long lists in parts, joint lessons and course names through
// the listener registry.
#include "SimulatedService.h"

#include <QDebug>

#include <algorithm>
#include <map>
#include <optional>

namespace {

using AnswerPart = SimulatedService::AnswerPart;
using SentRequest = SimulatedService::SentRequest;
using Signals = OrvEngine::ServerProxySignals;

// Consecutive parts of at most size items, in order; one empty part for no items.
template <typename T>
std::vector<std::vector<T>> partsOf(const std::vector<T>& items, std::size_t size)
{
    std::vector<std::vector<T>> parts;
    for (std::size_t first = 0; first < items.size(); first += size) {
        const auto begin = items.begin() + std::ptrdiff_t(first);
        parts.emplace_back(begin, begin + std::ptrdiff_t(std::min(size, items.size() - first)));
    }
    if (parts.empty())
        parts.emplace_back();
    return parts;
}

template <typename Request>
std::shared_ptr<Request> requestOf(const SentRequest& sent)
{
    auto request = std::dynamic_pointer_cast<Request>(sent.request);
    if (!request)
        qWarning() << "not the request expected, left unanswered:" << sent.name << sent.sequence;
    return request;
}

// One hub message per part of the items; fill gets the message, its items and whether more
// parts follow.
template <typename Response, typename Item, typename Fill>
std::vector<AnswerPart> inParts(void (Signals::*signal)(QSharedPointer<Response>),
                                const std::vector<Item>& items, const SimulatedData& data, Fill fill)
{
    std::vector<AnswerPart> answer;
    const std::vector<std::vector<Item>> parts = partsOf(items, data.answerPartEntries);
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const bool more = index + 1 < parts.size();
        auto part = std::make_shared<const std::vector<Item>>(parts[index]);
        answer.push_back(SimulatedService::hubPart<Response>(
            signal, [fill, part, more](Response& response) { fill(response, *part, more); }));
    }
    return answer;
}

// A lesson of the data, or the failure entry of a lesson the service cannot give. Copied: a held
// part may go out after the data has been replaced.
struct LessonAnswer
{
    quint64 courseId = 0;
    quint64 lessonId = 0;
    std::optional<ServerProxy::RedidOrfo> info;
};

struct CourseAnswer
{
    quint64 courseId = 0;
    std::optional<MessageProcessor::CourseInfo_s> info;
};

GetCourseRelativeInfoResponse::ClassRelativeInfo_s relativeInfo(const SimulatedData::Lesson& lesson)
{
    GetCourseRelativeInfoResponse::ClassRelativeInfo_s entry;
    entry.Flags = 1;
    entry.ClassInfo = lesson.info;
    entry.VODInfo = lesson.recording;
    entry.ClassID = lesson.info.getCID();
    entry.ClassUser = lesson.role;
    return entry;
}

// The answer to a joint-lesson request: the message the library assembles, carrying the
// request's sequence inside.
AnswerPart jointPart(JointClass::ResponseType type, std::function<void(JointClass&)> fill)
{
    return {[type, fill](quint32 sequence, quint32 code) {
                auto message = std::make_shared<JointClass>();
                message->responseType = type;
                fill(*message);
                MessageProcessor& inner =
                    type == JointClass::MasterClass
                        ? static_cast<MessageProcessor&>(*message->masterClassResponse)
                        : static_cast<MessageProcessor&>(*message->slaveClassListResponse);
                inner.SetSequence(sequence);
                inner.SetResponseCode(code);
                ServerProxy::deliverClientMessage(message);
            },
            0};
}

} // namespace

void SimulatedService::installCourseAndLessonAnswerers()
{
    // Each message of a course-name request is answered on its own, through the registry.
    m_answerers.insert(
        QStringLiteral("GetBatchCourseName"), [](const SentRequest& sent, const SimulatedData& data) {
            std::vector<AnswerPart> parts;
            const auto request = requestOf<GetBatchCourseName::Request>(sent);
            if (!request)
                return parts;
            auto success = std::make_shared<std::vector<GetBatchCourseName::Response::SuccessCourse>>();
            auto failed = std::make_shared<std::vector<quint64>>();
            for (quint64 courseId : request->courseIds) {
                if (const SimulatedData::Course* course = data.course(courseId))
                    success->push_back({courseId, course->info.TimeTag, course->info.CourseName});
                else
                    failed->push_back(courseId);
            }
            const quint64 schoolId = request->schoolId;
            parts.push_back({[schoolId, success, failed](quint32 sequence, quint32 code) {
                                 auto response = std::make_shared<GetBatchCourseName::Response>();
                                 response->sequence = sequence;
                                 response->responseCode = code;
                                 response->sid = schoolId;
                                 response->successCourses = *success;
                                 response->failedCourses = *failed;
                                 ServerProxy::deliverClientMessage(response);
                             },
                             0});
            return parts;
        });

    m_answerers.insert(
        QStringLiteral("GetBatchCourseInfo"), [](const SentRequest& sent, const SimulatedData& data) {
            const auto request = requestOf<GetBatchCourseInfo::Request>(sent);
            if (!request)
                return std::vector<AnswerPart>();
            std::vector<CourseAnswer> courses;
            for (quint64 courseId : request->courseIds) {
                const SimulatedData::Course* course = data.course(courseId);
                courses.push_back({courseId, course ? std::make_optional(course->info) : std::nullopt});
            }
            const quint64 schoolId = request->schoolId;
            return inParts<GetBatchCourseInfoResponse>(
                &Signals::responseGetBatchCourseInfo, courses, data,
                [schoolId](GetBatchCourseInfoResponse& response, const std::vector<CourseAnswer>& part,
                           bool more) {
                    response.sid = schoolId;
                    for (const CourseAnswer& course : part) {
                        if (course.info)
                            response.successCourseList.push_back(*course.info);
                        else
                            response.failedCourseList.push_back(course.courseId);
                    }
                    response.continueFlag = more ? 1 : 0;
                });
        });

    // A course entry without lesson ids stands for every lesson of the course.
    m_answerers.insert(
        QStringLiteral("GetBatchRedidOrfo"), [](const SentRequest& sent, const SimulatedData& data) {
            const auto request = requestOf<GetBatchRedidOrfo::Request>(sent);
            if (!request)
                return std::vector<AnswerPart>();
            std::vector<LessonAnswer> lessons;
            for (const GetBatchRedidOrfo::BatchCourseInfo& course : request->courses) {
                if (course.lessonIds.empty()) {
                    for (const SimulatedData::Lesson* lesson : data.lessonsOf(course.courseId))
                        lessons.push_back({course.courseId, lesson->info.getCID(), lesson->info});
                    continue;
                }
                for (quint64 lessonId : course.lessonIds) {
                    const SimulatedData::Lesson* lesson = data.lesson(lessonId);
                    const bool known = lesson && lesson->courseId == course.courseId;
                    lessons.push_back(
                        {course.courseId, lessonId, known ? std::make_optional(lesson->info) : std::nullopt});
                }
            }
            const quint64 schoolId = request->schoolId;
            return inParts<GetBatchRedidOrfoResponse>(
                &Signals::responseGetBatchRedidOrfo, lessons, data,
                [schoolId](GetBatchRedidOrfoResponse& response, const std::vector<LessonAnswer>& part,
                           bool more) {
                    response.sid = schoolId;
                    for (const LessonAnswer& answer : part) {
                        if (answer.info)
                            response.successClassList.push_back({schoolId, answer.courseId, *answer.info});
                        else
                            response.failedClassList.push_back({answer.courseId, answer.lessonId});
                    }
                    response.continueFlag = more ? 1 : 0;
                });
        });

    // Only the lessons of the course that have a recording are listed.
    m_answerers.insert(
        QStringLiteral("GetClassVODList"), [](const SentRequest& sent, const SimulatedData& data) {
            const auto request = requestOf<GetClassVODList::Request>(sent);
            if (!request)
                return std::vector<AnswerPart>();
            std::vector<MessageProcessor::VOD_Info_s> recordings;
            for (quint64 lessonId : request->lessonIds) {
                const SimulatedData::Lesson* lesson = data.lesson(lessonId);
                if (lesson && lesson->courseId == request->courseId && lesson->recording.TimeTag != 0)
                    recordings.push_back(lesson->recording);
            }
            const quint64 schoolId = request->schoolId;
            const quint64 courseId = request->courseId;
            return inParts<GetClassVODListResponse>(
                &Signals::responseGetClassVODList, recordings, data,
                [schoolId, courseId](GetClassVODListResponse& response,
                                     const std::vector<MessageProcessor::VOD_Info_s>& part, bool more) {
                    response.sid = schoolId;
                    response.courseId = courseId;
                    response.classNum = quint16(part.size());
                    response.vodList = part;
                    response.continueFlag = more ? 1 : 0;
                });
        });

    m_answerers.insert(QStringLiteral("GetClassUserList"),
                       [](const SentRequest& sent, const SimulatedData& data) {
                           std::vector<AnswerPart> parts;
                           const auto request = requestOf<GetClassUserList::Request>(sent);
                           if (!request)
                               return parts;
                           const SimulatedData::Lesson* lesson = data.lesson(request->lessonId);
                           const bool known = lesson && lesson->courseId == request->courseId;
                           std::vector<GetClassUserListResponse::ClassUserInfo_s> members;
                           if (known)
                               members = lesson->members;
                           const quint64 schoolId = request->schoolId;
                           const quint64 courseId = request->courseId;
                           const quint64 lessonId = request->lessonId;
                           parts.push_back(hubPart<GetClassUserListResponse>(
                               &Signals::responseGetClassUserList,
                               [schoolId, courseId, lessonId, members](GetClassUserListResponse& response) {
                                   response.sid = schoolId;
                                   response.courseId = courseId;
                                   response.cid = lessonId;
                                   response.classUserList = members;
                               },
                               known ? 0u : NotFoundCode));
                           return parts;
                       });

    // The members of each lesson counted by identity; lessons the data lacks are left out.
    m_answerers.insert(QStringLiteral("GetBatchClassIdentityNum"),
                       [](const SentRequest& sent, const SimulatedData& data) {
                           std::vector<AnswerPart> parts;
                           const auto request = requestOf<GetBatchClassIdentityNum::Request>(sent);
                           if (!request)
                               return parts;
                           std::vector<GetBatchClassIdentityNumResponse::IdentityInfo_s> counted;
                           for (const GetBatchClassIdentityNum::IdentityInfo& asked : request->lessons) {
                               const SimulatedData::Lesson* lesson = data.lesson(asked.lessonId);
                               if (!lesson || lesson->courseId != request->courseId)
                                   continue;
                               std::map<quint8, quint16> counts;
                               for (const GetClassUserListResponse::ClassUserInfo_s& member : lesson->members)
                                   ++counts[member.Identity];
                               GetBatchClassIdentityNumResponse::IdentityInfo_s entry;
                               entry.SID = request->schoolId;
                               entry.ClassID = asked.lessonId;
                               entry.CourseID = request->courseId;
                               for (const auto& count : counts) {
                                   GetBatchClassIdentityNumResponse::IdentityNum_s number;
                                   number.Identity = count.first;
                                   number.Count = count.second;
                                   entry.IdentityNumList.push_back(number);
                               }
                               counted.push_back(entry);
                           }
                           const quint64 schoolId = request->schoolId;
                           const quint64 courseId = request->courseId;
                           parts.push_back(hubPart<GetBatchClassIdentityNumResponse>(
                               &Signals::responseGetBatchClassIdentityNum,
                               [schoolId, courseId, counted](GetBatchClassIdentityNumResponse& response) {
                                   response.sid = schoolId;
                                   response.courseId = courseId;
                                   response.identityInfo = counted;
                               }));
                           return parts;
                       });

    // The course, the user's standing in it and every lesson of it with the user's role, whatever
    // the snapshot announces.
    m_answerers.insert(
        QStringLiteral("GetCourseRelativeInfo"), [](const SentRequest& sent, const SimulatedData& data) {
            const auto request = requestOf<GetCourseRelativeInfo::Request>(sent);
            if (!request)
                return std::vector<AnswerPart>();
            const SimulatedData::Course* course = data.course(request->courseId);
            MessageProcessor::CourseInfo_s info;
            MessageProcessor::CourseUser_s standing;
            quint8 flags = 0;
            if (course) {
                info = course->info;
                standing = course->standing;
                standing.UID = data.uid;
                flags = 1u << 0 | 1u << 1;
            }
            std::vector<GetCourseRelativeInfoResponse::ClassRelativeInfo_s> lessons;
            for (const SimulatedData::Lesson* lesson : data.lessonsOf(request->courseId))
                lessons.push_back(relativeInfo(*lesson));
            const quint64 schoolId = request->schoolId;
            const quint64 courseId = request->courseId;
            return inParts<GetCourseRelativeInfoResponse>(
                &Signals::responseGetCourseRelativeInfo, lessons, data,
                [schoolId, courseId, flags, info, standing](
                    GetCourseRelativeInfoResponse& response,
                    const std::vector<GetCourseRelativeInfoResponse::ClassRelativeInfo_s>& part, bool more) {
                    response.sid = schoolId;
                    response.courseId = courseId;
                    response.courseFlags = flags;
                    response.courseInfo = info;
                    response.courseUser = standing;
                    response.classRelativeInfoList = part;
                    response.continueFlag = more ? 1 : 0;
                });
        });

    m_answerers.insert(
        QStringLiteral("GetCourseClassList"), [](const SentRequest& sent, const SimulatedData& data) {
            const auto request = requestOf<GetCourseClassList::Request>(sent);
            if (!request)
                return std::vector<AnswerPart>();
            std::vector<ServerProxy::RedidOrfo> lessons;
            for (const SimulatedData::Lesson* lesson : data.lessonsOf(request->courseId))
                lessons.push_back(lesson->info);
            const quint64 schoolId = request->schoolId;
            const quint64 courseId = request->courseId;
            return inParts<GetCourseClassListResponse>(
                &Signals::responseGetCourseClassList, lessons, data,
                [schoolId, courseId](GetCourseClassListResponse& response,
                                     const std::vector<ServerProxy::RedidOrfo>& part, bool more) {
                    response.sid = schoolId;
                    response.courseId = courseId;
                    response.redidOrfoList = part;
                    response.continueFlag = more ? 1 : 0;
                });
        });

    // The master of a slave lesson, and the slave lessons of a master lesson, as the data links
    // them (jointMasterId).
    m_answerers.insert(
        QStringLiteral("GetMasterClass"), [](const SentRequest& sent, const SimulatedData& data) {
            std::vector<AnswerPart> parts;
            const auto request = requestOf<JointClass::GetMasterClassRequest>(sent);
            if (!request)
                return parts;
            const SimulatedData::Lesson* slave = data.lesson(request->lessonId);
            const SimulatedData::Lesson* master = slave ? data.lesson(slave->jointMasterId) : nullptr;
            const quint64 schoolId = master ? master->schoolId : 0;
            const quint64 courseId = master ? master->courseId : 0;
            const quint64 lessonId = master ? master->info.getCID() : 0;
            parts.push_back(
                jointPart(JointClass::MasterClass, [schoolId, courseId, lessonId](JointClass& message) {
                    message.masterClassResponse->masterSchoolId = schoolId;
                    message.masterClassResponse->masterCourseId = courseId;
                    message.masterClassResponse->masterLessonId = lessonId;
                }));
            return parts;
        });

    m_answerers.insert(
        QStringLiteral("GetSlaveClassList"), [](const SentRequest& sent, const SimulatedData& data) {
            std::vector<AnswerPart> parts;
            const auto request = requestOf<JointClass::GetSlaveClassListRequest>(sent);
            if (!request)
                return parts;
            std::vector<JointClass::SlaveClassListResponse::SlaveClass> slaves;
            for (const SimulatedData::Lesson& lesson : data.lessons) {
                if (lesson.jointMasterId == request->lessonId && lesson.jointMasterId != 0)
                    slaves.push_back({lesson.schoolId, lesson.courseId, lesson.info.getCID()});
            }
            parts.push_back(jointPart(JointClass::SlaveClassList, [slaves](JointClass& message) {
                message.slaveClassListResponse->slaveClasses = slaves;
            }));
            return parts;
        });
}
