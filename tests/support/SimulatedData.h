#pragma once

#include <ORVServerProxy/ServerProxy.h>

#include <QJsonObject>
#include <QString>

#include <vector>

// What the simulated service knows: the user, schools, courses, lessons and class-ahead times,
// held in the server-proxy library's own structures so that answers copy them as they are.
// tests/support/README.md describes the JSON format.
struct SimulatedData
{
    struct Course
    {
        MessageProcessor::CourseInfo_s info;
        // The user's standing in the course.
        MessageProcessor::CourseUser_s standing;
        bool expired = false;
    };

    struct Lesson
    {
        quint64 schoolId = 0;
        quint64 courseId = 0;
        ServerProxy::RedidOrfo info;
        // The user's role in the lesson.
        MessageProcessor::ClassUser_s role;
        MessageProcessor::VOD_Info_s recording;
    };

    quint64 uid = 0;
    std::vector<MessageProcessor::SchoolInfo_s> schools;
    std::vector<Course> courses;
    std::vector<Lesson> lessons;
    // In the order given; a later entry of an identity is meant to win.
    std::vector<ClassAheadTime::Response::IdentityInfo> classAheadTimes;
    // The whole document, for keys the typed part does not read (yet).
    QJsonObject document;

    // Null when absent.
    const MessageProcessor::SchoolInfo_s* school(quint64 schoolId) const;
    const Course* course(quint64 courseId) const;
    const Lesson* lesson(quint64 lessonId) const;

    // Unknown keys are ignored; a value of the wrong kind fails with a message naming it.
    static bool fromJson(const QJsonObject& json, SimulatedData* data, QString* error);
};
