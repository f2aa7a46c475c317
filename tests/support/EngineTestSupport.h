#pragma once

// What the engine's tests share: the engine behind the singleton, and a way to wait for the work
// already queued to its thread.

#include <CourseEngineImpl.h>

#include "SimulatedData.h"
#include "StoreTestSupport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <type_traits>

namespace EngineTest {

inline OrvEngine::CourseEngineImpl* engine()
{
    return static_cast<OrvEngine::CourseEngineImpl*>(OrvEngine::CourseEngine::instance());
}

// The courses and lessons of a whole snapshot of the data that the engine's store does not serve,
// as "course 7001" and "lesson 900003".
inline QStringList missingRecords(const SimulatedData& data)
{
    OrvEngine::DataStore* store = engine()->dataStore();
    const auto db = OrvEngine::DataStore::getDatabase();
    QStringList missing;
    for (const auto& fragment : data.snapshotMessages(0)) {
        for (const SimulatedData::CourseFragment& course : fragment) {
            if (!store->getSnapshotCourse(course.CourseID, db))
                missing.append(QStringLiteral("course %1").arg(course.CourseID));
            for (const SimulatedData::ClassFragment& lesson : course.ClassList) {
                if (!store->getSnapshotLesson(lesson.ClassID, db))
                    missing.append(QStringLiteral("lesson %1").arg(lesson.ClassID));
            }
        }
    }
    return missing;
}

// Returns once the engine's thread has handled everything queued to it before the call, and
// this thread has taken what that work queued back to it (QueuedSignalSpy records among it).
// Twice: a handler may queue one more step of its own.
inline void drainEngineThread()
{
    for (int i = 0; i < 2; ++i)
        QMetaObject::invokeMethod(
            engine(), [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
}

// Runs one of the engine's handlers on the engine's thread (blocking) and gives its result. The
// handler is named through CourseEngineTestAccess, so a rename breaks the test when it is built.
template <typename Message>
bool invokeHandler(bool (OrvEngine::CourseEngineImpl::*handler)(QSharedPointer<Message>),
                   const QSharedPointer<Message>& message)
{
    bool result = false;
    QMetaObject::invokeMethod(
        engine(), [&] { result = (engine()->*handler)(message); }, Qt::BlockingQueuedConnection);
    return result;
}

// A handler that runs again once a joint lesson's lists are in, called as the hub calls it.
template <typename Message>
bool invokeHandler(bool (OrvEngine::CourseEngineImpl::*handler)(QSharedPointer<Message>, bool),
                   const QSharedPointer<Message>& message)
{
    bool result = false;
    QMetaObject::invokeMethod(
        engine(), [&] { result = (engine()->*handler)(message, false); }, Qt::BlockingQueuedConnection);
    return result;
}

// The "response code:" warnings recorded, one per handler call of a message with a failure
// code; with a code, only those naming it.
inline int responseCodeWarnings(const StoreTest::LogRecorder& log, const QString& code = QString())
{
    const QStringList warnings = log.lines({QtWarningMsg});
    const QString phrase = QStringLiteral("response code:");
    return int(std::count_if(warnings.cbegin(), warnings.cend(), [&](const QString& message) {
        return message.startsWith(phrase) && (code.isEmpty() || message == phrase + ' ' + code);
    }));
}

// The info lines of every lesson would slow a large sync down and time the logger: from here on
// only warnings and worse are written, to standard error.
inline void logWarningsOnly()
{
    qSetMessagePattern(QString());
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
}

struct SyncOutcome
{
    // signalSnapshotCompleted came.
    bool completed = false;
    // signalSnapshotReceived came this often: fragments stored or rolled back.
    int fragmentsHandled = 0;
};

// A whole snapshot synchronisation, for tests and benchmarks that do not step through its
// fragments: calls request() on the engine, which must be initialised, and returns once the
// snapshot has completed, or once fragments fragments were handled without it, nothing is left
// queued to the engine's thread and no follow-up of the snapshot is out, or after timeoutMs.
// onFragment runs on this thread for every fragment handled.
inline SyncOutcome syncSnapshot(int fragments, int timeoutMs,
                                const std::function<void(int index, int count)>& onFragment = {})
{
    OrvEngine::CourseEngine* e = OrvEngine::CourseEngine::instance();
    SyncOutcome outcome;
    QEventLoop loop;
    // Receives on this thread what the engine emits on its own.
    QObject context;
    QObject::connect(
        e, &OrvEngine::CourseEngine::signalSnapshotCompleted, &context,
        [&] {
            outcome.completed = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    QObject::connect(
        e, &OrvEngine::CourseEngine::signalSnapshotReceived, &context,
        [&](int index, int count) {
            ++outcome.fragmentsHandled;
            if (onFragment)
                onFragment(index, count);
            if (outcome.fragmentsHandled < fragments)
                return;
            // A completion the last fragment set off is on its way: let it arrive first.
            drainEngineThread();
            if (!engine()->snapshotFollowUpsRunning()) {
                loop.quit();
                return;
            }
            // The follow-ups end in the completion, or canceled without it.
            auto* poll = new QTimer(&context);
            QObject::connect(poll, &QTimer::timeout, &context, [&loop] {
                if (engine()->snapshotFollowUpsRunning())
                    return;
                drainEngineThread();
                loop.quit();
            });
            poll->start(10);
        },
        Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &context, [&loop] { loop.quit(); });
    e->request();
    loop.exec();
    return outcome;
}

// A QSignalSpy that records in its own thread (the test's) through a queued connection. The
// engine emits on its thread; a spy recording there would race with the test reading it. The
// signal's argument types must be registered, as for any queued receiver.
class QueuedSignalSpy : public QObject, public QList<QList<QVariant>>
{
public:
    template <typename Sender, typename Signal,
              typename = std::enable_if_t<std::is_member_function_pointer<Signal>::value>>
    QueuedSignalSpy(const Sender* sender, Signal signal)
    {
        connectTo(sender, QMetaMethod::fromSignal(signal));
    }
    // signal as SIGNAL() writes it.
    QueuedSignalSpy(const QObject* sender, const char* signal)
    {
        connectTo(sender, signalByName(sender, signal));
    }

    bool isValid() const { return m_valid; }

    int qt_metacall(QMetaObject::Call call, int id, void** args) override
    {
        id = QObject::qt_metacall(call, id, args);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod)
            return id;
        if (id == 0) {
            QList<QVariant> values;
            for (int i = 0; i < m_types.size(); ++i)
                values.append(QVariant(m_types.at(i), args[i + 1]));
            append(values);
        }
        return id - 1;
    }

private:
    void connectTo(const QObject* sender, const QMetaMethod& signal)
    {
        for (int i = 0; i < signal.parameterCount(); ++i)
            m_types.append(signal.parameterType(i));
        // The one method past QObject's own is the recorder above.
        m_valid = sender && signal.isValid() &&
                  QMetaObject::connect(sender, signal.methodIndex(), this,
                                       QObject::staticMetaObject.methodCount(), Qt::QueuedConnection);
    }

    static QMetaMethod signalByName(const QObject* sender, const char* signal)
    {
        if (!sender || !signal || signal[0] != '2')
            return {};
        const QMetaObject* meta = sender->metaObject();
        return meta->method(meta->indexOfSignal(QMetaObject::normalizedSignature(signal + 1).constData()));
    }

    QVector<int> m_types;
    bool m_valid = false;
};

} // namespace EngineTest
