// The simulated service's classrooms: member counts and attendance lists, from the lessons'
// attendance in the data.
#include "SimulatedService.h"

void SimulatedService::installClassroomAnswerers()
{
    // The count under the requested ids, through the listener registry: in the classroom, those
    // who entered and have not left; in all, everyone listed. A lesson the data lacks gets
    // NotFoundCode and 0 of 0.
    m_answerers.insert(
        QStringLiteral("GetUserNumberInClassroom"),
        singleAnswer<GetUserNumberInClassroom::Request>([](const GetUserNumberInClassroom::Request& request,
                                                           const SimulatedData& data) {
            const quint64 schoolId = request.schoolId;
            const quint64 courseId = request.courseId;
            const quint64 lessonId = request.lessonId;
            const SimulatedData::Lesson* lesson = data.lesson(lessonId);
            quint32 online = 0;
            quint32 total = 0;
            for (const auto& member : lesson ? lesson->attendance : decltype(lesson->attendance)()) {
                ++total;
                if (member.EnterTime != 0 && member.LeaveTime == 0)
                    ++online;
            }
            return listenerPart<GetUserNumberInClassroom::Response>(
                [schoolId, courseId, lessonId, online, total](GetUserNumberInClassroom::Response& response) {
                    response.schoolId = schoolId;
                    response.courseId = courseId;
                    response.classroomId = lessonId;
                    response.onlineUserNumber = online;
                    response.totalUserNumber = total;
                },
                lesson ? 0u : NotFoundCode);
        }));

    // The lesson's attendance under the requested ids; a lesson the data lacks gets NotFoundCode
    // and an empty list.
    m_answerers.insert(
        QStringLiteral("GetClassTimeStatistics"),
        singleAnswer<GetClassTimeStatistics::Request>(
            [](const GetClassTimeStatistics::Request& request, const SimulatedData& data) {
                const quint64 schoolId = request.schoolId;
                const quint64 courseId = request.courseId;
                const quint64 lessonId = request.lessonId;
                const SimulatedData::Lesson* lesson = data.lesson(lessonId);
                const auto attendance = lesson ? lesson->attendance : decltype(lesson->attendance)();
                return hubPart<GetClassTimeStatisticsResponse>(
                    &OrvEngine::ServerProxySignals::responseGetClassTimeStatisticsResponse,
                    [schoolId, courseId, lessonId, attendance](GetClassTimeStatisticsResponse& response) {
                        response.sid = schoolId;
                        response.courseId = courseId;
                        response.cid = lessonId;
                        response.classTimeList = attendance;
                    },
                    lesson ? 0u : NotFoundCode);
            }));
}
