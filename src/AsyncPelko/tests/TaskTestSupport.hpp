#pragma once
// Helpers shared by the task tests: run a coroutine body to completion from a plain test thread,
// and clock durations from fractional seconds.

#include "AsyncPelko/Task.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

namespace AsyncPelkoTesting {

// Runs `body` as a detached task and blocks until it ends.
template <typename T, typename F>
T run(F body)
{
    return AsyncPelko::Task<T>::detached(std::move(body)).waitBlocking();
}

// The same, with the task's result type taken from `body`.
template <typename F>
auto blockOn(F body, std::optional<AsyncPelko::TaskPriority> priority = std::nullopt)
{
    using R = typename std::invoke_result_t<F&>::value_type;
    return AsyncPelko::Task<R>::detached(std::move(body), priority).waitBlocking();
}

inline Platform::Clock::Duration seconds(double s)
{
    return std::chrono::duration_cast<Platform::Clock::Duration>(std::chrono::duration<double>(s));
}

} // namespace AsyncPelkoTesting
