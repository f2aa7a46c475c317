#pragma once

// The service's codes as the engine tests them: lesson and course types, study types, lesson
// progress, statuses, standings and the flag bits of snapshot fragments.

#include <QtGlobal>

namespace OrvEngine {

// Lesson progress (PrelectResult).
namespace Progress {
constexpr quint8 Scheduled = 1;
constexpr quint8 UnderWay = 2;
// Ended from here up; the scheduler still counts 3 as under way.
constexpr quint8 Ended = 3;
constexpr quint8 Closed = 4;
constexpr quint8 Last = 5;
} // namespace Progress

// Lesson and course types.
namespace Type {
constexpr quint16 Normal = 1;
// A temporary lesson: its pushes are not for the user's lists.
constexpr quint16 Temporary = 2;
constexpr quint16 Public = 3;
// A teacher's lesson of this type is shown only as the first of its course (index 1).
constexpr quint16 FirstShown = 4;
constexpr quint16 Trial = 6;
// Two types the engine knows only as possible masters of a joint lesson.
constexpr quint16 JointKindA = 7;
constexpr quint16 JointKindB = 8;
// The slave lesson of a joint lesson; its master is asked for.
constexpr quint16 JointSlave = 9;

// A lesson of these types may be the master of a joint lesson.
constexpr bool isJointMaster(quint16 type)
{
    return type == Normal || type == Public || type == JointKindA || type == JointKindB;
}
} // namespace Type

// Lesson study types.
namespace StudyType {
// An open-ended lesson: it has no end, and sorts before the others.
constexpr int OpenEnded = 2;
} // namespace StudyType

// Course and lesson statuses.
namespace Status {
constexpr quint8 Active = 1;
constexpr quint8 Deleted = 255;
} // namespace Status

// The user's identity in a lesson when not a member (the members' are LessonRole's).
constexpr quint8 kNotMember = 0;
// A course's automatic-payment standing when the user has none.
constexpr int kNoAutoPay = 0;
// The identify value the web services are given for the master of a lesson's course.
constexpr quint8 kCourseMasterIdentify = 5;

// The flags of a snapshot fragment: the groups of columns it carries, and values read with them.
namespace FragmentFlag {
constexpr quint16 CourseDetails = 1u << 0;
constexpr quint16 CourseStanding = 1u << 1;
constexpr int CourseExpiredBit = 13;
constexpr int CourseMasterBit = 14;
constexpr int CourseReleasedBit = 15;
constexpr quint16 CourseMaster = 1u << CourseMasterBit;

constexpr quint16 LessonDetails = 1u << 0;
constexpr quint16 LessonRecording = 1u << 1;
constexpr quint16 LessonRole = 1u << 2;
constexpr int LessonJointBit = 14;
constexpr int LessonReleasedBit = 15;
constexpr quint16 LessonJoint = 1u << LessonJointBit;
} // namespace FragmentFlag

} // namespace OrvEngine
