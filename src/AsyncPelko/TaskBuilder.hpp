#pragma once
// Builders for a task that suspends at once, returned together with the bare continuation
// that completes it: for code that must hand out a task before the event producing its
// result has happened. Unlike PendingTask there is no guard against a second resume (the
// continuation reports it as ContinuationMisuse) and no timeout.

#include "AsyncPelko/Continuation.hpp"
#include "AsyncPelko/Task.hpp"
#include "AsyncPelko/TaskSleep.hpp"
#include "AsyncPelko/detail/Outcome.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace AsyncPelko {

template <typename T>
using TaskAndContinuation = std::pair<Task<T>, Continuation<T>>;

namespace detail {

// Returns once the created task has begun and its continuation is in hand.
template <typename T>
asio::awaitable<TaskAndContinuation<T>> buildTask(const char* label, bool attached, std::optional<TaskPriority> priority)
{
    auto handed = std::make_shared<SettleOnce<Continuation<T>>>();
    // The created task lets go of the hand-over state once it has used it.
    auto body = [handing = handed, label]() mutable -> asio::awaitable<T> {
        auto deliver = [h = std::move(handing)](Continuation<T> continuation) mutable {
            h->settle(Outcome<Continuation<T>>{std::move(continuation), nullptr});
            h.reset();
        };
        auto waiting = withContinuation<T>(std::string(label), std::move(deliver));
        if constexpr (std::is_void_v<T>) {
            co_await std::move(waiting);
        } else {
            co_return co_await std::move(waiting);
        }
    };
    if (attached && !priority) {
        priority = currentTaskPriority();
    }
    auto task = Task<T>::detached(std::move(body), priority);
    auto receiving = awaitSettled<Continuation<T>>(handed);
    auto continuation = co_await std::move(receiving);
    co_return TaskAndContinuation<T>(std::move(task), std::move(continuation));
}

} // namespace detail

// Attached: without `priority` the created task takes the caller's.
template <typename T>
asio::awaitable<TaskAndContinuation<T>> makeTask(std::optional<TaskPriority> priority = std::nullopt)
{
    return detail::buildTask<T>("makeTask(priority)", true, priority);
}

// Detached: takes nothing from the caller.
template <typename T>
asio::awaitable<TaskAndContinuation<T>> makeDetachedTask(std::optional<TaskPriority> priority = std::nullopt)
{
    return detail::buildTask<T>("makeDetachedTask(priority)", false, priority);
}

// As makeTask, for outcomes that may be an error (resumeThrowing on the continuation).
template <typename T>
asio::awaitable<TaskAndContinuation<T>> makeThrowingTask(std::optional<TaskPriority> priority = std::nullopt)
{
    return detail::buildTask<T>("makeThrowingTask(priority)", true, priority);
}

template <typename T>
asio::awaitable<TaskAndContinuation<T>> makeDetachedThrowingTask(std::optional<TaskPriority> priority = std::nullopt)
{
    return detail::buildTask<T>("makeDetachedThrowingTask(priority)", false, priority);
}

} // namespace AsyncPelko
