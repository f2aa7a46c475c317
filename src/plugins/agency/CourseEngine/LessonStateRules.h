#pragma once

#include "CourseEngine.h"

#include <QSharedPointer>
#include <QString>

namespace OrvEngine {

class DataStore;
class LessonContext;

// Where a lesson stands on the service's clock, whether the user may enter it, how far its prepare
// time and its start lie ahead, and a few fields of a lesson's attribute text.
//
// Holds no state of its own: every call reads the lessons and courses through the context, the
// prepare leads from the store's class-ahead map, the clock from the core engine and the school's
// settings from the settings manager, so it may be called on any thread. Lesson details are never
// waited for: a detail request that has no answer yet counts as "no details".
class LessonStateRules
{
public:
    static constexpr qint64 kOvertimeEntryGrace = 1200;
    static constexpr qint64 kEndedAfter = 172800;
    static constexpr qint64 kTrialPrepareLead = 300;

    // Neither is owned; both must outlive the rules.
    LessonStateRules(LessonContext* context, const DataStore* store);

    LessonStateRules(const LessonStateRules&) = delete;
    LessonStateRules& operator=(const LessonStateRules&) = delete;

    LessonState getLessonState(const QSharedPointer<SnapshotLesson>& lesson) const;
    // At now, in server seconds, for a caller that asks about many lessons at one moment.
    LessonState getLessonState(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const;
    LessonState getLessonState(quint64 lessonId) const;
    bool canEnterLesson(quint64 lessonId) const;
    bool isInLessonTime(const LessonInfo& lesson, uint role) const;

    bool checkPrelectResult5(quint64 lessonId) const;
    bool checkPrelectResult4or5(quint64 lessonId) const;

    // A now of 0 stands for the server's clock.
    qint64 secsToLessonPrepare(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const;
    qint64 secsToLessonStart(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const;
    qint64 getLessonPrepareSecs(quint64 lessonId) const;

    // A type-6 lesson in a course of type 6 or 1, both in the snapshot.
    bool isTrialLesson(quint64 lessonId) const;
    bool isStudentLessonWithoutAutoPay(quint64 lessonId) const;
    // These two wait for the school's details, running the caller's event loop meanwhile.
    bool isTrialLessonOfTrialCourse(quint64 lessonId) const;
    bool isTrialLessonOfNormalCourse(quint64 lessonId) const;

    static int parseTeachMode(const QString& json);
    static int parseSubjectId(const QString& json);
    static bool hasClassSource(const QString& json);
    static bool isAttributeBit8Set(quint64 attribute);

private:
    bool isTrialLesson(const SnapshotLesson& lesson) const;
    qint64 prepareLead(int identity) const;
    // The lesson's progress lies in [lowest, 5] and the user takes part in it as a student, a
    // teacher or an assistant, or masters its course.
    bool hasLateProgress(quint64 lessonId, quint8 lowest) const;
    qint64 lessonPrepareTime(const QSharedPointer<SnapshotLesson>& lesson) const;
    QSharedPointer<LessonInfo> detailsAtHand(const QSharedPointer<SnapshotLesson>& lesson) const;
    bool isTrialLessonOfSchoolService(quint64 lessonId, quint16 courseType) const;

    LessonContext* m_context;
    const DataStore* m_store;
};

} // namespace OrvEngine
