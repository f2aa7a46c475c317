/*
 * Registers the engine's records, shared pointers, vectors and enums with Qt's meta-type system,
 * all in one pass guarded by a function-local static. The DataStore constructor calls it before it
 * makes its own connection, and further calls cost only the check of the static. A type newly
 * carried by a queued signal needs its line here as well as its declaration.
 */
#include "CourseMetaTypes.h"

#include "DataStore.h"

#include <ORVServerProxy/ServerProxy.h>
#include <OrvCommonEngine/ClusterID.h>

#include <cstdint>

namespace OrvEngine {

void registerCourseMetaTypes()
{
    // A function-local static runs once, and other callers wait until it has run.
    static const bool registered = [] {
        qRegisterMetaType<CourseInfo>("OrvEngine::CourseInfo");
        qRegisterMetaType<LessonStudyReport>("OrvEngine::LessonStudyReport");
        qRegisterMetaType<LessonVod>("OrvEngine::LessonVod");
        qRegisterMetaType<PublicCourseSearchResult>("OrvEngine::PublicCourseSearchResult");
        qRegisterMetaType<SchoolInfo>("OrvEngine::SchoolInfo");
        // A shared pointer is a type of its own to Qt: registering the record it points to does
        // not cover it.
        qRegisterMetaType<QSharedPointer<LessonVod>>("QSharedPointer<OrvEngine::LessonVod>");
        qRegisterMetaType<std::vector<ClusterID>>("std::vector<OrvEngine::ClusterID>");
        qRegisterMetaType<ClusterID>("OrvEngine::ClusterID");
        qRegisterMetaType<LessonInfo>("OrvEngine::LessonInfo");
        qRegisterMetaType<LessonListener>("OrvEngine::LessonListener");
        qRegisterMetaType<LessonRole>("OrvEngine::LessonRole");
        qRegisterMetaType<QSharedPointer<LessonSNList>>("QSharedPointer<OrvEngine::LessonSNList>");

        qRegisterMetaType<QSharedPointer<LessonStudyReport>>("QSharedPointer<OrvEngine::LessonStudyReport>");
        qRegisterMetaType<LessonEvaluateInfo>("OrvEngine::LessonEvaluateInfo");
        qRegisterMetaType<QSharedPointer<LessonEvaluateInfo>>(
            "QSharedPointer<OrvEngine::LessonEvaluateInfo>");
        qRegisterMetaType<TeacherChangedInfo>("OrvEngine::TeacherChangedInfo");
        qRegisterMetaType<QSharedPointer<SnapshotLesson>>("QSharedPointer<OrvEngine::SnapshotLesson>");
        // The name repeats the one in the hand-written QMetaTypeId in CourseMetaTypes.h; the two
        // must stay the same.
        qRegisterMetaType<std::vector<std::tuple<quint64, quint64, quint64>>>(
            "std::vector<std::tuple<quint64,quint64,quint64>>");
        // Qt names this vector after its element's built-in name; the engine's signal spells it so.
        qRegisterMetaType<std::vector<uint64_t>>("std::vector<uint64_t>");
        // The enum is nested in the store's class, which is why DataStore.h is included here.
        qRegisterMetaType<DataStore::EnSceneCase>("OrvEngine::DataStore::EnSceneCase");
        // The hub's and the listeners' messages.
        ServerProxy::registerMetaTypes();
        return true;
    }();
    // The value is not used; only the initialiser's run matters.
    Q_UNUSED(registered)
}

} // namespace OrvEngine
