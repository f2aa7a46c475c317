#pragma once

#include <ORVServerProxy/ServerProxy.h>

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

// What the simulated service knows: the user, schools, courses, lessons and class-ahead times,
// held in the server-proxy library's own structures so that answers copy them as they are.
// tests/support/README.md describes the JSON format.
struct SimulatedData
{
    using CourseFragment = GetDataSnapshotNewResponse::CourseFragment;
    using ClassFragment = GetDataSnapshotNewResponse::ClassFragment;

    struct Course
    {
        MessageProcessor::CourseInfo_s info;
        // The user's standing in the course.
        MessageProcessor::CourseUser_s standing;
        bool expired = false;
        // False for a course the service knows but the user does not have.
        bool inSnapshot = true;
        // Replaces the flags the snapshot would announce the course with.
        std::optional<quint16> snapshotFlags;
    };

    struct Lesson
    {
        quint64 schoolId = 0;
        quint64 courseId = 0;
        ServerProxy::RedidOrfo info;
        // The user's role in the lesson.
        MessageProcessor::ClassUser_s role;
        MessageProcessor::VOD_Info_s recording;
        // The numbers that open the lesson, each with the identity it grants.
        std::vector<GetClassSNListResponse::SN_Identity_S> serialNumbers;
        // Who entered and left the lesson's classroom, as the attendance answer lists them.
        std::vector<GetClassTimeStatisticsResponse::classtime_s> attendance;
        bool inSnapshot = true;
        std::optional<quint16> snapshotFlags;
        // The lesson's members as the member-list answer gives them.
        std::vector<GetClassUserListResponse::ClassUserInfo_s> members;
        // For a joint slave lesson, its master lesson (0: none).
        quint64 jointMasterId = 0;
    };

    quint64 uid = 0;
    std::vector<MessageProcessor::SchoolInfo_s> schools;
    std::vector<Course> courses;
    std::vector<Lesson> lessons;
    // In the order given; a later entry of an identity is meant to win.
    std::vector<ClassAheadTime::Response::IdentityInfo> classAheadTimes;
    // The next snapshot time every snapshot answer hands out.
    quint64 snapshotTime = 0;
    // Courses per message of a snapshot answer, at least 1.
    quint32 snapshotFragmentCourses = 2;
    // Entries per message of an answer in parts (lesson and course details, recordings, relative
    // information, course lesson lists), at least 1.
    quint32 answerPartEntries = 100;
    // Seconds since the epoch when the data was parsed; relative times count from here.
    qint64 loadTime = 0;
    // The whole document, for keys the typed part does not read (yet).
    QJsonObject document;

    // Null when absent.
    const MessageProcessor::SchoolInfo_s* school(quint64 schoolId) const;
    const Course* course(quint64 courseId) const;
    const Lesson* lesson(quint64 lessonId) const;
    // In the order of the data.
    std::vector<const Lesson*> lessonsOf(quint64 courseId) const;

    // How the snapshot announces a course (without its lessons) and a lesson: every group the
    // data holds, with the value bits; snapshotFlags, when given, replace the flags.
    static CourseFragment courseFragment(const Course& course);
    static ClassFragment lessonFragment(const Lesson& lesson);
    // The course lists of the messages answering a snapshot since lastSnapTime: every course in
    // the snapshot with its lessons in the snapshot, in the order of the data, split by
    // snapshotFragmentCourses. Never empty: nothing changed (lastSnapTime is snapshotTime) or
    // nothing to tell is one empty list.
    std::vector<std::vector<CourseFragment>> snapshotMessages(quint64 lastSnapTime) const;

    // Seconds since the epoch as a time tag.
    static quint64 timeTag(qint64 seconds) { return quint64(seconds) << 24; }

    // Unknown keys are ignored; a value of the wrong kind fails with a message naming it.
    // Relative times count from now (seconds since the epoch; the current time without it).
    static bool fromJson(const QJsonObject& json, SimulatedData* data, QString* error);
    static bool fromJson(const QJsonObject& json, SimulatedData* data, QString* error, qint64 now);

    // A document of the given size for benchmarks, the same for the same arguments: courses spread
    // over the schools (at least one when there are courses), lessons over the courses (none
    // without courses). See tests/support/README.md.
    static QJsonObject generate(int schools, int courses, int lessons);

    // Rebuilds the lookup indexes; fromJson does it. Lookups stay right without it after the
    // vectors change, only slower.
    void reindex();

private:
    QHash<quint64, std::size_t> m_courseIndex;
    QHash<quint64, std::size_t> m_lessonIndex;
};
