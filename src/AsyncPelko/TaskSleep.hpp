#pragma once
// Sleeping by seconds, as callers that count time in floating-point seconds need it.
// Out-of-range inputs are clamped instead of being converted blindly: NaN and negative
// values mean no wait at all, +infinity (and anything past the clock's range) means
// "until cancelled".

#include "Platform/Dispatch/Clock.hpp"

#include <asio/awaitable.hpp>

#include <concepts>
#include <memory>
#include <optional>

namespace AsyncPelko {

namespace detail {

// Whole nanoseconds, truncated toward zero; nullopt for a wait that never ends.
std::optional<Platform::Clock::Duration> durationFromSeconds(double seconds);

// Zero returns at once (throwing CancellationError in a cancelled task); nullopt sleeps until
// the task is cancelled.
asio::awaitable<void> sleepClamped(std::optional<Platform::Clock::Duration> duration,
                                   std::shared_ptr<Platform::Clock> clock);

} // namespace detail

// Sleeps `seconds` on the clock (Clock::current() when none is given). A cancelled task's
// sleep ends at once with CancellationError.
asio::awaitable<void> sleep(double seconds, std::shared_ptr<Platform::Clock> clock = nullptr);

// Keeps `sleep(1)` from resolving to the blocking POSIX sleep under `using namespace`.
template <std::integral I>
asio::awaitable<void> sleep(I seconds, std::shared_ptr<Platform::Clock> clock = nullptr)
{
    return sleep(static_cast<double>(seconds), std::move(clock));
}

} // namespace AsyncPelko
