#pragma once
// A point on the monotonic clock of Clock, or the distant future; and the outcome of a
// wait with a deadline.

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchTimeInterval.hpp"

#include <compare>

namespace Platform {

enum class DispatchTimeoutResult { success, timedOut };

class DispatchTime {
public:
    explicit constexpr DispatchTime(Clock::TimePoint point) noexcept : point_(point) {}

    // Reads Clock::current(), so a test's ManualClock decides what now is.
    static DispatchTime now();
    static constexpr DispatchTime distantFuture() noexcept { return DispatchTime(Clock::TimePoint::max()); }

    constexpr Clock::TimePoint timePoint() const noexcept { return point_; }
    constexpr bool isDistantFuture() const noexcept { return point_ == Clock::TimePoint::max(); }

    // Adding never, or anything to the distant future, gives the distant future; sums beyond
    // the clock's range clamp to its ends.
    friend DispatchTime operator+(DispatchTime time, const DispatchTimeInterval& interval) noexcept;

    friend constexpr auto operator<=>(const DispatchTime&, const DispatchTime&) noexcept = default;

private:
    Clock::TimePoint point_;
};

} // namespace Platform
