// Where a lesson stands on the service's clock: the engine as the rules' context, and the client's
// questions handed to the rules.
#include "CourseEngineImpl.h"

#include "LessonStateRules.h"

namespace OrvEngine {

// Thin pass-through between the engine and its lesson-state rules: nothing here computes an answer
// or keeps state. Calls run two ways. The context methods let the rules look up snapshots and
// request details through the engine's own methods, while the public questions go to
// m_lessonStateRules, which therefore has to exist before the first of them is asked. Parsing of
// attributes needs no rules object and goes to static functions of LessonStateRules.
QSharedPointer<SnapshotLesson> CourseEngineImpl::contextSnapshotLesson(quint64 lessonId)
{
    return getSnapshotLesson(lessonId);
}

QSharedPointer<SnapshotCourse> CourseEngineImpl::contextSnapshotCourse(quint64 courseId)
{
    return getSnapshotCourse(courseId);
}

QFuture<QSharedPointer<LessonInfo>>
CourseEngineImpl::contextRequestLessonInfo(const QSharedPointer<SnapshotLesson>& lesson)
{
    return requestLessonInfo(lesson);
}

QFuture<QSharedPointer<SchoolInfo>> CourseEngineImpl::contextRequestSchoolInfo(quint64 schoolId)
{
    // The second argument is fixed at false, so a caller coming through the context cannot choose
    // it.
    return requestSchoolInfo(schoolId, false);
}

// Unlike the other context methods this one turns back to the rules instead of to an engine
// lookup. The caller supplies now, so several questions can be judged against the same moment.
LessonState CourseEngineImpl::contextLessonState(const QSharedPointer<SnapshotLesson>& lesson, qint64 now)
{
    return m_lessonStateRules->getLessonState(lesson, now);
}

bool CourseEngineImpl::canEnterLesson(quint64 lessonId)
{
    return m_lessonStateRules->canEnterLesson(lessonId);
}

bool CourseEngineImpl::isInLessonTime(const LessonInfo& lesson, uint role)
{
    return m_lessonStateRules->isInLessonTime(lesson, role);
}

// No time is passed here, so the rules settle which moment counts; contextLessonState is the
// variant for a given moment.
LessonState CourseEngineImpl::getLessonState(QSharedPointer<SnapshotLesson> lesson)
{
    return m_lessonStateRules->getLessonState(lesson);
}

LessonState CourseEngineImpl::getLessonState(quint64 lessonId)
{
    return m_lessonStateRules->getLessonState(lessonId);
}

bool CourseEngineImpl::checkPrelectResult5(quint64 lessonId)
{
    return m_lessonStateRules->checkPrelectResult5(lessonId);
}

bool CourseEngineImpl::checkPrelectResult4or5(quint64 lessonId)
{
    return m_lessonStateRules->checkPrelectResult4or5(lessonId);
}

qint64 CourseEngineImpl::secsToLessonPrepare(const QSharedPointer<SnapshotLesson>& lesson, qint64 now) const
{
    return m_lessonStateRules->secsToLessonPrepare(lesson, now);
}

qint64 CourseEngineImpl::secsToLessonStart(QSharedPointer<SnapshotLesson> lesson, qint64 now)
{
    return m_lessonStateRules->secsToLessonStart(lesson, now);
}

bool CourseEngineImpl::isStudentLessonWithoutAutoPay(quint64 lessonId)
{
    return m_lessonStateRules->isStudentLessonWithoutAutoPay(lessonId);
}

bool CourseEngineImpl::isTrialLessonOfTrialCourse(quint64 lessonId)
{
    return m_lessonStateRules->isTrialLessonOfTrialCourse(lessonId);
}

bool CourseEngineImpl::isTrialLessonOfNormalCourse(quint64 lessonId)
{
    return m_lessonStateRules->isTrialLessonOfNormalCourse(lessonId);
}

// A static call: the result depends on the attribute text, not on this engine or any lesson it
// holds.
int CourseEngineImpl::parseTeachMode(const QString& attribute)
{
    return LessonStateRules::parseTeachMode(attribute);
}

// Takes the attribute as a number, whereas the neighbouring parsers take it as text.
bool CourseEngineImpl::isAttributeBit8Set(const quint64& attribute)
{
    return LessonStateRules::isAttributeBit8Set(attribute);
}

int CourseEngineImpl::parseSubjectId(const QString& attribute)
{
    return LessonStateRules::parseSubjectId(attribute);
}

bool CourseEngineImpl::hasClassSource(const QString& attribute)
{
    return LessonStateRules::hasClassSource(attribute);
}

qint64 CourseEngineImpl::getLessonPrepareSecs(quint64 lessonId)
{
    return m_lessonStateRules->getLessonPrepareSecs(lessonId);
}

} // namespace OrvEngine
