#pragma once

// Already settled futures, for the early exits of the request methods.

#include <OrvUtils/AsyncFuture.h>

#include <QFuture>

#include <type_traits>
#include <utility>

// Canceled and finished when returned.
template <typename T>
QFuture<T> makeCanceledFuture()
{
    const auto result = AsyncFuture::deferred<T>();
    result.cancel();
    return result.future();
}

// Finished with the value when returned.
template <typename T>
QFuture<T> makeCompletedFuture(T value)
{
    const auto result = AsyncFuture::deferred<T>();
    result.complete(std::move(value));
    return result.future();
}

template <typename T>
std::enable_if_t<std::is_void<T>::value, QFuture<void>> makeCompletedFuture()
{
    const auto result = AsyncFuture::deferred<void>();
    result.complete();
    return result.future();
}
