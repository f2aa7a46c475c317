#pragma once

// Already settled futures, for the early exits of the request methods.

#include <OrvUtils/AsyncFuture.h>

#include <QFuture>
#include <QFutureInterface>

#include <type_traits>
#include <utility>

// Made settled on Qt's own interface: no one can cancel them before they are finished, so they
// need no deferred, which would post its outside-cancel watcher to the main thread for each.

// Canceled and finished when returned.
template <typename T>
QFuture<T> makeCanceledFuture()
{
    QFutureInterface<T> result;
    result.reportStarted();
    result.cancel();
    result.reportFinished();
    return result.future();
}

// Finished with the value when returned.
template <typename T>
QFuture<T> makeCompletedFuture(T value)
{
    QFutureInterface<T> result;
    result.reportStarted();
    result.reportResult(value);
    result.reportFinished();
    return result.future();
}

template <typename T>
std::enable_if_t<std::is_void<T>::value, QFuture<void>> makeCompletedFuture()
{
    QFutureInterface<void> result;
    result.reportStarted();
    result.reportFinished();
    return result.future();
}
