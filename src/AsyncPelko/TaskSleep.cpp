/*
 * Turns a wait in floating-point seconds into a deadline on a clock and awaits it. The converted
 * duration picks the path: zero returns without reading the clock, a finite one is added to now,
 * and nullopt waits on the latest time point.
 */
#include "AsyncPelko/TaskSleep.hpp"

#include "AsyncPelko/Errors.hpp"
#include "AsyncPelko/Sleep.hpp"
#include "AsyncPelko/Task.hpp"

#include <cmath>
#include <limits>

namespace AsyncPelko {

namespace detail {

std::optional<Platform::Clock::Duration> durationFromSeconds(double seconds)
{
    using Rep = Platform::Clock::Duration::rep;
    // NaN compares false with everything, so without its own test it would pass both range checks
    // and reach the cast.
    if (std::isnan(seconds) || seconds <= 0) {
        return Platform::Clock::Duration::zero();
    }
    const double nanoseconds = seconds * 1e9;
    // 2^63 as a double: every smaller double converts to a signed 64-bit count without overflow.
    if (nanoseconds >= static_cast<double>(std::numeric_limits<Rep>::max())) {
        return std::nullopt;
    }
    // 1.5 s gives 1500000000; 4e-10 s gives 0.4, truncated to 0, which sleepClamped() treats as no
    // wait.
    return Platform::Clock::Duration(static_cast<Rep>(nanoseconds));
}

asio::awaitable<void> sleepClamped(std::optional<Platform::Clock::Duration> duration,
                                   std::shared_ptr<Platform::Clock> clock)
{
    if (duration && duration->count() == 0) {
        if (isTaskCancelled()) {
            throw CancellationError{};
        }
        co_return;
    }
    if (!clock) {
        clock = Platform::Clock::current();
    }
    auto deadline = Platform::Clock::TimePoint::max();
    if (duration) {
        const auto now = clock->now();
        // Compares with the room left, since now + duration could overflow; a longer wait keeps
        // the maximum.
        if (duration->count() < (deadline - now).count()) {
            deadline = now + *duration;
        }
    }
    // The latest time point never comes, so only cancellation ends that sleep.
    auto sleeping = sleepUntil(deadline, std::move(clock));
    co_await std::move(sleeping);
}

} // namespace detail

asio::awaitable<void> sleep(double seconds, std::shared_ptr<Platform::Clock> clock)
{
    return detail::sleepClamped(detail::durationFromSeconds(seconds), std::move(clock));
}

} // namespace AsyncPelko
