// The service's answers about serial numbers: what a number opens, and the numbers of a lesson.
#include "SimulatedService.h"

#include <QDebug>

namespace {

// What the search answers for a number: the lesson's school, course and details, the identity
// the number grants and the user's own in the lesson.
struct SearchAnswer
{
    bool found = false;
    std::string serialNumber;
    quint8 snIdentity = 0;
    quint8 userIdentity = 0;
    MessageProcessor::SchoolInfo_s school;
    MessageProcessor::CourseInfo_s course;
    ServerProxy::RedidOrfo lesson;

    void fill(GetClassSNInfoResponse& response) const
    {
        response.sn = serialNumber;
        response.snIdentity = snIdentity;
        response.userIdentity = userIdentity;
        response.schoolInfo = school;
        response.courseInfo = course;
        response.redidOrfo = lesson;
    }
};

// The first lesson of the data that lists the number. A school or course the data lacks goes out
// as an empty record under the lesson's ids; an unknown number as the number alone.
SearchAnswer searchAnswer(const SimulatedData& data, const std::string& serialNumber)
{
    SearchAnswer answer;
    answer.serialNumber = serialNumber;
    for (const SimulatedData::Lesson& lesson : data.lessons) {
        for (const GetClassSNListResponse::SN_Identity_S& entry : lesson.serialNumbers) {
            if (entry.SN != serialNumber)
                continue;
            answer.found = true;
            answer.snIdentity = entry.Identity;
            answer.userIdentity = lesson.role.Identity;
            if (const MessageProcessor::SchoolInfo_s* school = data.school(lesson.schoolId))
                answer.school = *school;
            answer.school.SID = lesson.schoolId;
            if (const SimulatedData::Course* course = data.course(lesson.courseId))
                answer.course = course->info;
            answer.course.SID = lesson.schoolId;
            answer.course.CourseID = lesson.courseId;
            answer.lesson = lesson.info;
            return answer;
        }
    }
    return answer;
}

} // namespace

void SimulatedService::installSerialNumberAnswerers()
{
    // Unknown numbers get SerialNumberUnknownCode and an answer with the number alone.
    m_answerers.insert(
        QStringLiteral("GetClassSNInfo"),
        answererOf<GetClassSNInfo::Request>([](const auto& request, const SimulatedData& data) {
            auto answer = std::make_shared<const SearchAnswer>(searchAnswer(data, request.serialNumber));
            return std::vector<AnswerPart>{hubPart<GetClassSNInfoResponse>(
                &OrvEngine::ServerProxySignals::responseGetClassSNInfo,
                [answer](GetClassSNInfoResponse& response) { answer->fill(response); },
                answer->found ? 0u : SerialNumberUnknownCode)};
        }));

    // The lesson's numbers under the request's ids; a lesson the data lacks gets NotFoundCode and
    // no numbers.
    m_answerers.insert(
        QStringLiteral("GetClassSNList"),
        answererOf<GetClassSNList::Request>([](const auto& request, const SimulatedData& data) {
            const SimulatedData::Lesson* lesson = data.lesson(request.lessonId);
            std::vector<GetClassSNListResponse::SN_Identity_S> serialNumbers;
            if (lesson)
                serialNumbers = lesson->serialNumbers;
            const quint64 schoolId = request.schoolId;
            const quint64 courseId = request.courseId;
            const quint64 lessonId = request.lessonId;
            return std::vector<AnswerPart>{hubPart<GetClassSNListResponse>(
                &OrvEngine::ServerProxySignals::responseGetClassSNList,
                [schoolId, courseId, lessonId, serialNumbers](GetClassSNListResponse& response) {
                    response.sid = schoolId;
                    response.courseId = courseId;
                    response.cid = lessonId;
                    response.snList = serialNumbers;
                },
                lesson ? 0u : NotFoundCode)};
        }));
}
