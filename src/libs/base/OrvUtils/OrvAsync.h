#pragma once

// Futures of the network tasks: a one-shot promise, a result-or-exception holder, continuations
// that run in the thread of a Qt context object, and a shared promise that settles several
// waiting promises at once.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orv_async {

namespace internal {

// Reading an empty Try; one type for every Try<T>, so one handler catches it.
class UninitializedTryError : public std::logic_error
{
public:
    UninitializedTryError()
        : std::logic_error("Uninitialized Try")
    {}
};

} // namespace internal

// Empty, an exception, or a value.
template <typename T>
class Try
{
public:
    using UninitializedTry = internal::UninitializedTryError;

    enum Kind : std::uint32_t
    {
        None = 0,
        Exception = 1,
        Value = 2,
    };

    Try() = default;
    explicit Try(T value)
        : m_storage(std::in_place_index<Value>, std::move(value))
    {}
    explicit Try(std::exception_ptr exception)
        : m_storage(std::in_place_index<Exception>, std::move(exception))
    {}

    std::uint32_t kind() const { return std::uint32_t(m_storage.index()); }
    bool hasValue() const { return kind() == Value; }
    bool hasException() const { return kind() == Exception; }
    std::exception_ptr exception() const { return hasException() ? std::get<Exception>(m_storage) : nullptr; }

    // Rethrows the stored exception; throws UninitializedTry when empty.
    T& value() &
    {
        check();
        return std::get<Value>(m_storage);
    }
    const T& value() const&
    {
        check();
        return std::get<Value>(m_storage);
    }
    T&& value() &&
    {
        check();
        return std::get<Value>(std::move(m_storage));
    }

private:
    void check() const
    {
        if (hasException())
            std::rethrow_exception(std::get<Exception>(m_storage));
        if (!hasValue())
            throw UninitializedTry();
    }

    std::variant<std::monostate, std::exception_ptr, T> m_storage;
};

// Done, or an exception; a default one is done.
template <>
class Try<void>
{
public:
    using UninitializedTry = internal::UninitializedTryError;

    enum Kind : std::uint32_t
    {
        Exception = 0,
        Done = 1,
    };

    Try() = default;
    explicit Try(std::exception_ptr exception)
        : m_kind(exception ? Exception : Done)
        , m_exception(std::move(exception))
    {}

    std::uint32_t kind() const { return m_kind; }
    bool hasValue() const { return m_kind == Done; }
    bool hasException() const { return m_kind == Exception; }
    std::exception_ptr exception() const { return m_exception; }

    // Rethrows the stored exception.
    void value() const
    {
        if (m_exception)
            std::rethrow_exception(m_exception);
    }

private:
    std::uint32_t m_kind = Done;
    std::exception_ptr m_exception;
};

template <typename T>
class Promise;
template <typename T>
class Future;

namespace internal {

enum Status : std::uint32_t
{
    Pending = 0,
    // A task went through the state before its result came; the result is then ignored.
    Dispatched = 1,
    Done = 2,
};

using Task = std::function<void()>;
using Executor = std::function<void(Task)>;

// Shared by a promise and its future. The mutex guards status, result, continuation and
// executor only; continuations and executors run after it is released.
template <typename T>
struct State
{
    std::mutex mutex;
    Try<T> result;
    std::function<void(Try<T>&&)> continuation;
    std::uint32_t status = Pending;
    Executor executor;
    std::atomic<bool> retrieved{false};
};

// A copy that cannot throw out: a failing copy holds the exception instead.
template <typename T>
Try<T> copyOf(const Try<T>& result)
{
    try {
        return result;
    } catch (...) {
        return Try<T>(std::current_exception());
    }
}

template <typename T>
void setTry(const std::shared_ptr<State<T>>& state, Try<T>&& result)
{
    std::unique_lock<std::mutex> locker(state->mutex);
    // The first result wins, unless an executor takes every one.
    if (!state->executor && state->status != Pending)
        return;
    state->status = Done;
    state->result = std::move(result);
    // A state without an executor never calls it again, so its captures go now.
    std::function<void(Try<T> &&)> continuation;
    if (state->executor)
        continuation = state->continuation;
    else
        continuation.swap(state->continuation);
    if (!continuation)
        return;
    // The continuation gets a copy: a later then() on this state still reads the result.
    Try<T> delivered = copyOf(state->result);
    locker.unlock();
    continuation(std::move(delivered));
}

// Runs the continuation with the source's value; whatever it throws, or the source's own
// exception, becomes the result. Nothing is let through, since the caller may be Qt's event loop.
template <typename T, typename F>
Try<void> makeTryWith(F& continuation, Try<T>&& source)
{
    try {
        if constexpr (std::is_void<T>::value) {
            source.value();
            continuation();
        } else {
            continuation(std::move(source).value());
        }
        return Try<void>();
    } catch (...) {
        return Try<void>(std::current_exception());
    }
}

template <typename T, typename F>
void invokeContinuation(F& continuation, Try<T>&& source, const std::shared_ptr<State<void>>& promise)
{
    Try<void> outcome = makeTryWith<T>(continuation, std::move(source));
    try {
        setTry(promise, std::move(outcome));
    } catch (...) {
        // Only a failing allocation in a later stage's hop gets here; the later stage stays unsettled.
        qWarning("orv_async: a continuation's result could not be passed on");
    }
}

// Runs now when called in the context's thread, else queued to it; never once the context is gone.
template <typename T, typename F>
void runInContextThread(const QPointer<QObject>& context, const F& continuation,
                        const std::shared_ptr<State<void>>& promise, Try<T>&& result)
{
    QObject* receiver = context.data();
    if (!receiver)
        return;
    if (QThread::currentThread() == receiver->thread()) {
        F call = continuation;
        invokeContinuation<T>(call, std::move(result), promise);
        return;
    }
    // The queued call is dropped with the context when the context goes first.
    QMetaObject::invokeMethod(
        receiver,
        [call = continuation, promise, result = std::move(result)]() mutable {
            invokeContinuation<T>(call, std::move(result), promise);
        },
        Qt::QueuedConnection);
}

// The task runs once, in place of the source's result, if that result has not come yet.
template <typename T>
void dispatchOnce(const std::weak_ptr<State<T>>& weakSource, Task task)
{
    const std::shared_ptr<State<T>> source = weakSource.lock();
    if (!source)
        return;
    std::unique_lock<std::mutex> locker(source->mutex);
    if (source->status != Pending)
        return;
    source->status = Dispatched;
    Executor executor = source->executor;
    locker.unlock();
    if (executor)
        executor(std::move(task));
    else
        task();
}

} // namespace internal

template <typename T>
class Promise
{
public:
    Promise()
        : m_state(std::make_shared<internal::State<T>>())
    {}

    // Once; a second call throws std::runtime_error.
    Future<T> getFuture()
    {
        bool expected = false;
        if (!m_state->retrieved.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
            throw std::runtime_error("Future already retrieved");
        return Future<T>(m_state);
    }

    // The first result wins, unless the state has an executor.
    void setTry(Try<T>&& result) { internal::setTry(m_state, std::move(result)); }

    template <typename U = T>
    std::enable_if_t<!std::is_void<U>::value> setValue(U value)
    {
        setTry(Try<T>(std::move(value)));
    }
    template <typename U = T>
    std::enable_if_t<std::is_void<U>::value> setValue()
    {
        setTry(Try<void>());
    }
    void setException(std::exception_ptr exception) { setTry(Try<T>(std::move(exception))); }

private:
    template <typename>
    friend class Future;

    std::shared_ptr<internal::State<T>> m_state;
};

template <typename T>
class Future
{
public:
    // The state's result as it stands: empty while pending.
    Try<T> result() const
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        return internal::copyOf(m_state->result);
    }
    bool isReady() const
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        return m_state->status == internal::Done;
    }

    // Runs the continuation with the value in the context's thread; the returned future settles
    // when it has run (with what it threw, or with the source's exception, which it never sees).
    // Nothing runs, and the returned future stays pending, once the context is gone. Throws
    // std::runtime_error when a task was dispatched through the source.
    template <typename F>
    Future<void> then(QPointer<QObject> context, F continuation)
    {
        Promise<void> promise;
        Future<void> future = promise.getFuture();
        std::shared_ptr<internal::State<void>> next = promise.m_state;

        std::unique_lock<std::mutex> locker(m_state->mutex);
        if (m_state->status == internal::Dispatched)
            throw std::runtime_error("Wrong state : Timeout");
        if (m_state->status == internal::Pending) {
            {
                std::lock_guard<std::mutex> nextLocker(next->mutex);
                next->executor = [source = std::weak_ptr<internal::State<T>>(m_state)](internal::Task task) {
                    internal::dispatchOnce(source, std::move(task));
                };
            }
            // A later then() replaces the continuation; the one it replaces goes after the unlock,
            // since what it holds may lock on its way out.
            std::function<void(Try<T> &&)> replaced = std::move(m_state->continuation);
            m_state->continuation = [context, continuation = std::move(continuation), next](Try<T>&& result) {
                internal::runInContextThread<T>(context, continuation, next, std::move(result));
            };
            locker.unlock();
            return future;
        }
        Try<T> result = internal::copyOf(m_state->result);
        locker.unlock();
        internal::runInContextThread<T>(context, continuation, next, std::move(result));
        return future;
    }

    // Runs the task through this future's executor: for the future of a then(), once, in place of
    // the source's result if that has not come yet. Without an executor the task runs at once.
    void dispatch(internal::Task task) const
    {
        std::unique_lock<std::mutex> locker(m_state->mutex);
        internal::Executor executor = m_state->executor;
        locker.unlock();
        if (executor)
            executor(std::move(task));
        else
            task();
    }

private:
    friend class Promise<T>;

    explicit Future(std::shared_ptr<internal::State<T>> state)
        : m_state(std::move(state))
    {}

    std::shared_ptr<internal::State<T>> m_state;
};

// Settled once; every future taken from it, before or after, gets the same result.
template <typename T>
class SharedPromise
{
public:
    SharedPromise() = default;
    SharedPromise(const SharedPromise&) = delete;
    SharedPromise& operator=(const SharedPromise&) = delete;

    // Throws std::runtime_error when already set.
    void setValue(T value)
    {
        std::vector<Promise<T>> waiting;
        Try<T> result;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            if (m_set)
                throw std::runtime_error("Future already retrieved");
            m_set = true;
            m_result = Try<T>(std::move(value));
            waiting.swap(m_waiting);
            result = m_result;
        }
        for (Promise<T>& promise : waiting)
            promise.setTry(Try<T>(result));
    }

    // Settled when the shared promise is; any number of times.
    Future<T> getFuture()
    {
        Promise<T> promise;
        Future<T> future = promise.getFuture();
        Try<T> result;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            if (!m_set) {
                m_waiting.push_back(promise);
                return future;
            }
            result = m_result;
        }
        promise.setTry(std::move(result));
        return future;
    }

    bool isSet() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_set;
    }

    // A default value until set.
    T value() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_result.hasValue() ? m_result.value() : T{};
    }

private:
    mutable std::mutex m_mutex;
    Try<T> m_result;
    bool m_set = false;
    std::vector<Promise<T>> m_waiting;
};

} // namespace orv_async
