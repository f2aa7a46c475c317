#pragma once

// The records' names in Qt's meta-type system, under which they travel through queued connections
// and QVariant. The names are part of the interface: a queued call whose argument type Qt cannot
// resolve is dropped, so keep them exactly as written.
//
// Declared elsewhere and only registered here: OrvEngine::ClusterID and its vector (the cluster-id
// library), and the server-proxy messages (their own header).

#include "CourseInfo.h"

#include <QMetaType>
#include <QSharedPointer>

#include <tuple>
#include <vector>

Q_DECLARE_METATYPE(OrvEngine::CourseInfo)
Q_DECLARE_METATYPE(OrvEngine::LessonStudyReport)
Q_DECLARE_METATYPE(OrvEngine::LessonVod)
Q_DECLARE_METATYPE(OrvEngine::PublicCourseSearchResult)
Q_DECLARE_METATYPE(OrvEngine::SchoolInfo)
Q_DECLARE_METATYPE(QSharedPointer<OrvEngine::LessonVod>)
Q_DECLARE_METATYPE(OrvEngine::LessonInfo)
Q_DECLARE_METATYPE(OrvEngine::LessonListener)
Q_DECLARE_METATYPE(OrvEngine::LessonRole)
Q_DECLARE_METATYPE(QSharedPointer<OrvEngine::LessonSNList>)
Q_DECLARE_METATYPE(QSharedPointer<OrvEngine::LessonStudyReport>)
Q_DECLARE_METATYPE(OrvEngine::LessonEvaluateInfo)
Q_DECLARE_METATYPE(QSharedPointer<OrvEngine::LessonEvaluateInfo>)
Q_DECLARE_METATYPE(OrvEngine::TeacherChangedInfo)
Q_DECLARE_METATYPE(QSharedPointer<OrvEngine::SnapshotLesson>)

// The lesson triples (school, course, lesson) of signalLessonsInfoChanged. Spelled out by hand
// because the commas of the type cannot pass through Q_DECLARE_METATYPE, and an alias would give
// the type the alias's name instead of the one the signal's signature uses.
QT_BEGIN_NAMESPACE
template <>
struct QMetaTypeId<std::vector<std::tuple<quint64, quint64, quint64>>>
{
    enum
    {
        Defined = 1
    };
    static int qt_metatype_id()
    {
        using Triples = std::vector<std::tuple<quint64, quint64, quint64>>;
        static QBasicAtomicInt metatype_id = Q_BASIC_ATOMIC_INITIALIZER(0);
        if (const int id = metatype_id.loadAcquire()) {
            return id;
        }
        const int newId = qRegisterMetaType<Triples>("std::vector<std::tuple<quint64,quint64,quint64>>",
                                                     reinterpret_cast<Triples*>(quintptr(-1)));
        metatype_id.storeRelease(newId);
        return newId;
    }
};
QT_END_NAMESPACE

namespace OrvEngine {

// Registers every type above, the cluster ids and the server-proxy messages the engine's queued
// signals carry, each under its name. Idempotent and safe to call from any thread; call it before
// the first queued connection that carries one of them.
void registerCourseMetaTypes();

} // namespace OrvEngine
