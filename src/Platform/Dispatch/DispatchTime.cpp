/*
 * Reads the current clock and adds intervals to time points, saturating where signed arithmetic
 * would overflow.
 */
#include "Platform/Dispatch/DispatchTime.hpp"

namespace Platform {

DispatchTime DispatchTime::now()
{
    return DispatchTime(Clock::current()->now());
}

DispatchTime operator+(DispatchTime time, const DispatchTimeInterval& interval) noexcept
{
    if (time.isDistantFuture() || interval.unit() == DispatchTimeInterval::Unit::never) {
        return DispatchTime::distantFuture();
    }
    const auto delta = interval.clampedNanoseconds();
    Clock::Duration::rep sum = 0;
    if (__builtin_add_overflow(time.point_.time_since_epoch().count(), delta, &sum)) {
        // Only operands of the same sign can overflow, so the sign of delta tells which end was
        // passed.
        return delta > 0 ? DispatchTime::distantFuture() : DispatchTime(Clock::TimePoint::min());
    }
    return DispatchTime(Clock::TimePoint(Clock::Duration(sum)));
}

} // namespace Platform
