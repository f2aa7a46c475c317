#pragma once

// The engine as the school warnings see it, answered from a table: installed while it lives.

#include <SchoolInfoSource.h>

#include <OrvUtils/FutureHelpers.h>

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QVector>

#include <functional>
#include <utility>

class FakeSchoolInfoSource : public OrvEngine::SchoolInfoSource
{
public:
    enum class Answer
    {
        // A record of the school with the status set for it.
        Record,
        // What the engine answers for a non-zero code: a record made from empty data (id 0).
        FailedRecord,
        NullRecord,
        Canceled,
    };

    FakeSchoolInfoSource() { install(this); }
    ~FakeSchoolInfoSource() override { install(nullptr); }
    FakeSchoolInfoSource(const FakeSchoolInfoSource&) = delete;
    FakeSchoolInfoSource& operator=(const FakeSchoolInfoSource&) = delete;

    // A school without an entry gets the failed answer.
    void setSchool(quint64 schoolId, int status) { m_answers.insert(schoolId, {Answer::Record, status}); }
    void setAnswer(quint64 schoolId, Answer answer) { m_answers.insert(schoolId, {answer, 0}); }

    // The ids asked for, in order.
    QVector<quint64> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // The future handed out last; a test observing it after the asker runs after the asker.
    QFuture<QSharedPointer<OrvEngine::SchoolInfo>> lastAnswer() const { return m_lastAnswer; }

    // Queued to every connected receiver still alive, as the engine's signal reaches them.
    void announce(quint64 schoolId)
    {
        for (const Receiver& receiver : qAsConst(m_receivers)) {
            if (receiver.object) {
                QMetaObject::invokeMethod(
                    receiver.object, [onChanged = receiver.onChanged, schoolId] { onChanged(schoolId); },
                    Qt::QueuedConnection);
            }
        }
    }

    QFuture<QSharedPointer<OrvEngine::SchoolInfo>> requestSchoolInfo(quint64 schoolId) override
    {
        using OrvEngine::SchoolInfo;
        m_requests.append(schoolId);
        const Entry entry = m_answers.value(schoolId, {Answer::FailedRecord, 0});
        auto record = QSharedPointer<SchoolInfo>::create();
        switch (entry.answer) {
        case Answer::Record:
            record->schoolId = schoolId;
            record->status = entry.status;
            m_lastAnswer = makeCompletedFuture(record);
            break;
        case Answer::FailedRecord:
            m_lastAnswer = makeCompletedFuture(record);
            break;
        case Answer::NullRecord:
            m_lastAnswer = makeCompletedFuture(QSharedPointer<SchoolInfo>());
            break;
        case Answer::Canceled:
            m_lastAnswer = makeCanceledFuture<QSharedPointer<SchoolInfo>>();
            break;
        }
        return m_lastAnswer;
    }

    void connectSchoolInfoChanged(QObject* receiver, std::function<void(quint64)> onChanged) override
    {
        m_receivers.append({receiver, std::move(onChanged)});
    }

private:
    struct Entry
    {
        Answer answer = Answer::FailedRecord;
        int status = 0;
    };
    struct Receiver
    {
        QPointer<QObject> object;
        std::function<void(quint64)> onChanged;
    };

    QHash<quint64, Entry> m_answers;
    QVector<quint64> m_requests;
    QVector<Receiver> m_receivers;
    QFuture<QSharedPointer<OrvEngine::SchoolInfo>> m_lastAnswer;
};
