/*
 * Hands out the source of school records and change news: an installed one if there is one, else
 * an adapter that forwards to the course engine.
 */
#include "SchoolInfoSource.h"

#include "CourseEngine.h"

#include <atomic>

namespace OrvEngine {

namespace {

class CourseEngineSchools : public SchoolInfoSource
{
public:
    QFuture<QSharedPointer<SchoolInfo>> requestSchoolInfo(quint64 schoolId) override
    {
        return CourseEngine::instance()->requestSchoolInfo(schoolId, false);
    }

    void connectSchoolInfoChanged(QObject* receiver, std::function<void(quint64)> onChanged) override
    {
        // The engine emits on its own thread: queued to the receiver's.
        QObject::connect(CourseEngine::instance(), &CourseEngine::signalSchoolInfoChanged, receiver,
                         [onChanged = std::move(onChanged)](qulonglong schoolId) { onChanged(schoolId); });
    }
};

// Atomic, so install and current may run on different threads. Installing affects later current()
// calls only; connections already made stay with the source they were made on.
std::atomic<SchoolInfoSource*> s_installed{nullptr};

} // namespace

SchoolInfoSource* SchoolInfoSource::current()
{
    // Created on the first call, even when another source is installed.
    static CourseEngineSchools courseEngine;
    SchoolInfoSource* installed = s_installed.load();
    return installed ? installed : &courseEngine;
}

void SchoolInfoSource::install(SchoolInfoSource* source)
{
    s_installed.store(source);
}

} // namespace OrvEngine
