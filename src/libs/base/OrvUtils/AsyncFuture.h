#pragma once

// Deferred futures over QFutureInterface, their observation and their fail-fast combination.
//
// How it works:
// - A Deferred is a handle on one shared state: a started QFutureInterface, a mutex and a settled
//   flag. complete() and cancel() claim the flag under the mutex, so only the first of them
//   reports to Qt; this is also what keeps Qt 5's cancel(), which does not test Finished, away
//   from a completed future. Every settle reports Finished, so nothing waiting on a canceled
//   future hangs. The last handle to go settles the state as canceled, whatever its thread.
// - Qt tells no one of a QFuture::cancel() made from outside, except the future's watchers. Each
//   deferred therefore gets one QFutureWatcher in the main thread whose only job is to finish the
//   state when it sees Canceled; it deletes itself once the future has finished.
// - observe(f).subscribe() and observe(f).context() each put a QFutureWatcher in the thread where
//   the callback must run (the main thread, or the context object's thread as the context
//   object's child), created there through a queued call when the caller is on another thread.
//   Watchers learn of every change through posted events, so a callback never runs inside
//   subscribe(), complete() or cancel(), and a future settled before the watcher existed is
//   reported like any other. The events come in the order of the future's transitions: Canceled
//   before Finished means canceled, Finished alone means completed. A context watcher dies with
//   its context object, and with it the callback. Once one outcome has run, the callbacks are
//   dropped, which releases their captures.
// - combine() counts its inputs and observes each; the first canceled input cancels the
//   combination, which completes once it is sealed (future(), subscribe() or context() was
//   called) and every input has completed. An empty combination is completed at once.
//
// Callbacks run only where an event loop turns: the main thread, and the context object's thread.

#include <QCoreApplication>
#include <QDebug>
#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace AsyncFuture {

namespace detail {

template <typename T>
class State
{
public:
    State() { m_interface.reportStarted(); }
    // Dropped unsettled: the future ends canceled.
    ~State() { cancel(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    QFuture<T> future() const { return QFuture<T>(&m_interface); }

    template <typename... Value>
    void complete(const Value&... value)
    {
        // Held across the report so that a settle call that returns leaves the future finished.
        QMutexLocker locker(&m_mutex);
        if (m_settled)
            return;
        m_settled = true;
        // After an outside cancel Qt drops the result and the future ends canceled.
        if constexpr (sizeof...(Value) == 1)
            m_interface.reportResult(value...);
        m_interface.reportFinished();
    }

    void cancel()
    {
        QMutexLocker locker(&m_mutex);
        if (m_settled)
            return;
        m_settled = true;
        m_interface.cancel();
        m_interface.reportFinished();
    }

private:
    mutable QFutureInterface<T> m_interface;
    QMutex m_mutex;
    bool m_settled = false;
};

// Owns the watchers of the main thread (the outside-cancel watchers and those of subscribe())
// without making them the application's children: Qt 5 looks a child up in its parent's list one
// by one when it goes, so tens of thousands of watchers finishing in any order would cost more
// with each. Those left at the application's end go with it.
class MainThreadWatchers : public QObject
{
public:
    // In the main thread only.
    static MainThreadWatchers* instance()
    {
        static QPointer<MainThreadWatchers> watchers;
        if (!watchers)
            watchers = new MainThreadWatchers(QCoreApplication::instance());
        return watchers;
    }

    void add(QObject* watcher) { m_watchers.insert(watcher); }
    void release(QObject* watcher)
    {
        if (m_watchers.erase(watcher))
            watcher->deleteLater();
    }

    ~MainThreadWatchers() override
    {
        // The application is going, and with it the delivery of its thread's events. A watcher
        // with an event still queued searches the whole queue when it goes; dropped in one pass
        // first, they cost nothing each, however many futures the end left unreported.
        QCoreApplication::removePostedEvents(nullptr, QEvent::FutureCallOut);
        for (QObject* watcher : std::exchange(m_watchers, {}))
            delete watcher;
    }

private:
    explicit MainThreadWatchers(QObject* parent)
        : QObject(parent)
    {}

    std::unordered_set<QObject*> m_watchers;
};

// Finishes the state when its future is canceled from outside (QFuture::cancel, a watcher's
// cancel): no one else would, and waiters would hang.
template <typename T>
void finishOnOutsideCancel(const std::shared_ptr<State<T>>& state)
{
    QCoreApplication* const app = QCoreApplication::instance();
    if (!app)
        return;
    const std::weak_ptr<State<T>> weak = state;
    const QFuture<T> future = state->future();
    QMetaObject::invokeMethod(
        app,
        [weak, future] {
            if (future.isFinished())
                return;
            const QPointer<MainThreadWatchers> owner = MainThreadWatchers::instance();
            auto* const watcher = new QFutureWatcher<T>;
            owner->add(watcher);
            QObject::connect(watcher, &QFutureWatcherBase::canceled, watcher, [weak] {
                if (const auto state = weak.lock())
                    state->cancel();
            });
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [owner, watcher] {
                if (owner)
                    owner->release(watcher);
            });
            watcher->setFuture(future);
        },
        Qt::QueuedConnection);
}

} // namespace detail

template <typename T>
class Deferred;

namespace detail {

// What Deferred<T> and Deferred<void> share; copies share one state.
template <typename T>
class DeferredBase
{
public:
    DeferredBase()
        : m_state(std::make_shared<State<T>>())
    {
        finishOnOutsideCancel(m_state);
    }

    // The same started interface for every copy, so futures of one deferred compare equal.
    QFuture<T> future() const { return m_state->future(); }

    // Does nothing once the deferred is settled.
    void cancel() const { m_state->cancel(); }

protected:
    std::shared_ptr<State<T>> m_state;
};

} // namespace detail

// A future settled by hand: complete(value) or cancel(), whichever comes first.
template <typename T>
class Deferred : public detail::DeferredBase<T>
{
public:
    // Does nothing once the deferred is settled.
    void complete(T value) const { this->m_state->complete(value); }
};

template <>
class Deferred<void> : public detail::DeferredBase<void>
{
public:
    // Does nothing once the deferred is settled.
    void complete() const { m_state->complete(); }
};

template <typename T>
Deferred<T> deferred()
{
    return Deferred<T>();
}

namespace detail {

template <typename F>
struct IsStdFunction : std::false_type
{};
template <typename R, typename... Args>
struct IsStdFunction<std::function<R(Args...)>> : std::true_type
{};

// An empty std::function, a null function pointer or nullptr stands for "no callback".
template <typename F>
bool isEmptyCallback(const F& callback)
{
    if constexpr (IsStdFunction<F>::value || std::is_pointer<F>::value)
        return !callback;
    else
        return false;
}

template <typename F, typename T>
struct TakesValue : std::is_invocable<F&, const T&>
{};
template <typename F>
struct TakesValue<F, void> : std::false_type
{};

template <typename T>
T valueOf(const QFuture<T>& future)
{
    return future.resultCount() > 0 ? future.result() : T();
}

template <typename T>
using Completion = std::function<void(const QFuture<T>&)>;

template <typename T, typename F>
Completion<T> toCompletion(F&& callback)
{
    using Fn = std::decay_t<F>;
    if constexpr (std::is_same<Fn, std::nullptr_t>::value) {
        return {};
    } else {
        if (isEmptyCallback(callback))
            return {};
        if constexpr (TakesValue<Fn, T>::value) {
            return [fn = Fn(std::forward<F>(callback))](const QFuture<T>& future) mutable {
                fn(valueOf(future));
            };
        } else {
            static_assert(std::is_invocable<Fn&>::value,
                          "a completion callback takes no argument or the future's value");
            return [fn = Fn(std::forward<F>(callback))](const QFuture<T>&) mutable { fn(); };
        }
    }
}

template <typename F>
std::function<void()> toCancellation(F&& callback)
{
    using Fn = std::decay_t<F>;
    if constexpr (std::is_same<Fn, std::nullptr_t>::value) {
        return {};
    } else {
        static_assert(std::is_invocable<Fn&>::value, "a cancel callback takes no argument");
        if (isEmptyCallback(callback))
            return {};
        return [fn = Fn(std::forward<F>(callback))]() mutable { fn(); };
    }
}

// The callbacks of one observation; touched only in the watcher's thread.
template <typename T>
struct Handlers
{
    Completion<T> onCompleted;
    std::function<void()> onCanceled;
    // The future handed back to the observer: completed after onCompleted ran, canceled otherwise.
    Deferred<void> done;
    bool fired = false;
};

// Runs in the thread of parent, which becomes the watcher's parent; the application's watchers
// are held by MainThreadWatchers instead.
template <typename T>
void watch(QObject* parent, const QFuture<T>& future, const std::shared_ptr<Handlers<T>>& handlers)
{
    const bool inApplication = parent == QCoreApplication::instance();
    const QPointer<MainThreadWatchers> owner = inApplication ? MainThreadWatchers::instance() : nullptr;
    auto* const watcher = new QFutureWatcher<T>(inApplication ? nullptr : parent);
    if (owner)
        owner->add(watcher);
    const auto settle = [watcher, handlers, owner, inApplication](bool canceled) {
        if (handlers->fired)
            return;
        handlers->fired = true;
        // Moved out so that the captures go when this call ends.
        Completion<T> onCompleted = std::move(handlers->onCompleted);
        std::function<void()> onCanceled = std::move(handlers->onCanceled);
        handlers->onCompleted = nullptr;
        handlers->onCanceled = nullptr;
        const QFuture<T> result = watcher->future();
        watcher->disconnect();
        if (!inApplication)
            watcher->deleteLater();
        else if (owner)
            owner->release(watcher);
        if (canceled) {
            if (onCanceled)
                onCanceled();
            handlers->done.cancel();
        } else {
            if (onCompleted)
                onCompleted(result);
            handlers->done.complete();
        }
    };
    QObject::connect(watcher, &QFutureWatcherBase::canceled, watcher, [settle] { settle(true); });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [settle] { settle(false); });
    watcher->setFuture(future);
}

// Watches the future from target's thread; the callbacks never run if target is gone first.
template <typename T>
QFuture<void> attach(QObject* target, const QFuture<T>& future, std::shared_ptr<Handlers<T>> handlers)
{
    const QFuture<void> done = handlers->done.future();
    if (!target) {
        qWarning() << "AsyncFuture: no object to run the callbacks in, dropped";
        return done;
    }
    if (QThread::currentThread() == target->thread()) {
        watch(target, future, handlers);
    } else {
        QMetaObject::invokeMethod(
            target, [target, future, handlers] { watch(target, future, handlers); }, Qt::QueuedConnection);
    }
    return done;
}

} // namespace detail

template <typename T>
class Observable
{
public:
    explicit Observable(QFuture<T> future)
        : m_future(std::move(future))
    {}

    QFuture<T> future() const { return m_future; }

    // Exactly one of the two runs, once, queued on the main thread. onCompleted takes no argument
    // or the value; either may be empty (nullptr, an empty std::function). The returned future
    // completes after onCompleted ran and is canceled otherwise.
    template <typename Completed, typename Canceled = std::nullptr_t>
    QFuture<void> subscribe(Completed&& onCompleted, Canceled&& onCanceled = nullptr) const
    {
        auto handlers = std::make_shared<detail::Handlers<T>>();
        handlers->onCompleted = detail::toCompletion<T>(std::forward<Completed>(onCompleted));
        handlers->onCanceled = detail::toCancellation(std::forward<Canceled>(onCanceled));
        return detail::attach(QCoreApplication::instance(), m_future, std::move(handlers));
    }

    // Runs onCompleted in contextObject's thread after a completion; never after a cancel, never
    // once contextObject is gone. The returned future completes after onCompleted ran.
    template <typename Completed>
    QFuture<void> context(QObject* contextObject, Completed&& onCompleted) const
    {
        auto handlers = std::make_shared<detail::Handlers<T>>();
        handlers->onCompleted = detail::toCompletion<T>(std::forward<Completed>(onCompleted));
        return detail::attach(contextObject, m_future, std::move(handlers));
    }

    // Exactly one of the two runs, once, in contextObject's thread, after a completion or a cancel;
    // neither once contextObject is gone. The returned future completes after onCompleted ran.
    template <typename Completed, typename Canceled>
    QFuture<void> context(QObject* contextObject, Completed&& onCompleted, Canceled&& onCanceled) const
    {
        auto handlers = std::make_shared<detail::Handlers<T>>();
        handlers->onCompleted = detail::toCompletion<T>(std::forward<Completed>(onCompleted));
        handlers->onCanceled = detail::toCancellation(std::forward<Canceled>(onCanceled));
        return detail::attach(contextObject, m_future, std::move(handlers));
    }

private:
    QFuture<T> m_future;
};

template <typename T>
Observable<T> observe(QFuture<T> future)
{
    return Observable<T>(std::move(future));
}

namespace detail {

class CombineState
{
public:
    void add()
    {
        QMutexLocker locker(&m_mutex);
        ++m_pending;
    }

    void inputCompleted()
    {
        bool done = false;
        {
            QMutexLocker locker(&m_mutex);
            done = --m_pending == 0 && m_sealed;
        }
        if (done)
            result.complete();
    }

    void seal()
    {
        bool done = false;
        {
            QMutexLocker locker(&m_mutex);
            m_sealed = true;
            done = m_pending == 0;
        }
        if (done)
            result.complete();
    }

    Deferred<void> result;

private:
    QMutex m_mutex;
    int m_pending = 0;
    bool m_sealed = false;
};

} // namespace detail

// Fail-fast join of futures of any types: (combine() << a << b).future().
class Combinator
{
public:
    Combinator()
        : m_state(std::make_shared<detail::CombineState>())
    {}

    // Its other inputs are left alone when one is canceled.
    template <typename T>
    Combinator& operator<<(const QFuture<T>& input)
    {
        // Finished first: a future canceled between the two tests must not read as completed.
        if (input.isFinished() || input.isCanceled()) {
            if (input.isCanceled())
                m_state->result.cancel();
            return *this;
        }
        m_state->add();
        const std::shared_ptr<detail::CombineState> state = m_state;
        observe(input).subscribe([state] { state->inputCompleted(); }, [state] { state->result.cancel(); });
        return *this;
    }

    template <typename T>
    Combinator& operator<<(const Deferred<T>& input)
    {
        return *this << input.future();
    }

    // Seals the combination: it completes once every input added so far has completed.
    QFuture<void> future() const
    {
        m_state->seal();
        return m_state->result.future();
    }

    template <typename... Callbacks>
    QFuture<void> subscribe(Callbacks&&... callbacks) const
    {
        return observe(future()).subscribe(std::forward<Callbacks>(callbacks)...);
    }

    template <typename Completed>
    QFuture<void> context(QObject* contextObject, Completed&& onCompleted) const
    {
        return observe(future()).context(contextObject, std::forward<Completed>(onCompleted));
    }

private:
    std::shared_ptr<detail::CombineState> m_state;
};

inline Combinator combine()
{
    return Combinator();
}

} // namespace AsyncFuture
