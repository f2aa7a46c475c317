#pragma once

// The engine as the state rules and the scheduler see it: lessons, courses and answers set by
// each test.

#include "LessonContext.h"

#include <OrvUtils/AsyncFuture.h>

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

// How the fake answers a request for a lesson's details or a school.
enum class Answer
{
    Canceled, // nothing stored and no fetch possible: the engine's "not ready"
    Pending,  // a fetch under way that has not answered yet
    Ready,    // the store holds the answer
    Later,    // answered on this thread once its event loop runs
    OtherThread,
    Null, // answered with no record
};

class FakeLessonContext : public OrvEngine::LessonContext
{
public:
    QHash<quint64, QSharedPointer<OrvEngine::SnapshotLesson>> lessons;
    QHash<quint64, QSharedPointer<OrvEngine::SnapshotCourse>> courses;
    // A lesson's state; NotStarted for one not named.
    QHash<quint64, OrvEngine::LessonState> states;
    // The moment each state was asked for, in order; whileAskingState runs at each ask.
    QVector<qint64> stateMoments;
    std::function<void()> whileAskingState;
    QSharedPointer<OrvEngine::LessonInfo> details;
    Answer detailsAnswer = Answer::Canceled;
    QSharedPointer<OrvEngine::SchoolInfo> school;
    Answer schoolAnswer = Answer::Canceled;
    QThread* answerThread = nullptr;
    QObject* answerThreadContext = nullptr;

    int detailRequests = 0;
    int schoolRequests = 0;

    QSharedPointer<OrvEngine::SnapshotLesson> contextSnapshotLesson(quint64 lessonId) override
    {
        return lessons.value(lessonId);
    }
    QSharedPointer<OrvEngine::SnapshotCourse> contextSnapshotCourse(quint64 courseId) override
    {
        return courses.value(courseId);
    }
    QFuture<QSharedPointer<OrvEngine::LessonInfo>>
    contextRequestLessonInfo(const QSharedPointer<OrvEngine::SnapshotLesson>&) override
    {
        ++detailRequests;
        return answer(detailsAnswer, details);
    }
    QFuture<QSharedPointer<OrvEngine::SchoolInfo>> contextRequestSchoolInfo(quint64) override
    {
        ++schoolRequests;
        return answer(schoolAnswer, school);
    }
    OrvEngine::LessonState contextLessonState(const QSharedPointer<OrvEngine::SnapshotLesson>& lesson,
                                              qint64 now) override
    {
        stateMoments.append(now);
        if (whileAskingState)
            whileAskingState();
        return lesson ? states.value(lesson->lessonId, OrvEngine::LessonState::NotStarted)
                      : OrvEngine::LessonState::NotStarted;
    }

private:
    template <typename T>
    QFuture<QSharedPointer<T>> answer(Answer how, const QSharedPointer<T>& record)
    {
        AsyncFuture::Deferred<QSharedPointer<T>> deferred;
        switch (how) {
        case Answer::Canceled:
            deferred.cancel();
            break;
        case Answer::Pending:
            m_pending.push_back(std::make_shared<AsyncFuture::Deferred<QSharedPointer<T>>>(deferred));
            break;
        case Answer::Ready:
            deferred.complete(record);
            break;
        case Answer::Null:
            deferred.complete({});
            break;
        case Answer::Later:
            QTimer::singleShot(0, answerThreadContext, [deferred, record] { deferred.complete(record); });
            break;
        case Answer::OtherThread:
            QMetaObject::invokeMethod(
                answerThreadContext, [deferred, record] { deferred.complete(record); }, Qt::QueuedConnection);
            break;
        }
        return deferred.future();
    }

    // Kept unsettled for the whole test, so that their futures stay pending.
    std::vector<std::shared_ptr<void>> m_pending;
};
