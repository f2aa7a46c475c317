#pragma once

#include "CourseInfo.h"

#include <QFuture>
#include <QObject>
#include <QSharedPointer>

#include <functional>

namespace OrvEngine {

// What the school warnings need of the engine: its school request and its news of changed
// schools. The course engine is the one source in the product; tests install their own.
class SchoolInfoSource
{
public:
    virtual ~SchoolInfoSource() = default;

    // As CourseEngine::requestSchoolInfo without force.
    virtual QFuture<QSharedPointer<SchoolInfo>> requestSchoolInfo(quint64 schoolId) = 0;
    // onChanged runs in receiver's thread for every school announced as changed, while receiver
    // lives.
    virtual void connectSchoolInfoChanged(QObject* receiver, std::function<void(quint64)> onChanged) = 0;

    // The installed source, else the course engine.
    static SchoolInfoSource* current();
    // Not owned; null puts the course engine back.
    static void install(SchoolInfoSource* source);
};

} // namespace OrvEngine
