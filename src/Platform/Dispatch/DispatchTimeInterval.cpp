/*
 * Converts intervals to nanoseconds, compares them by that length and prints them in their own
 * unit.
 */
#include "Platform/Dispatch/DispatchTimeInterval.hpp"

#include <limits>
#include <ostream>

namespace Platform {

std::int64_t DispatchTimeInterval::clampedNanoseconds() const noexcept
{
    std::int64_t factor = 1;
    switch (unit_) {
    case Unit::seconds: factor = 1'000'000'000; break;
    case Unit::milliseconds: factor = 1'000'000; break;
    case Unit::microseconds: factor = 1'000; break;
    case Unit::nanoseconds:
    case Unit::never: break;
    }
    std::int64_t result = 0;
    // The factor is positive, so the sign of the count picks the end: seconds(10'000'000'000)
    // needs 10^19 ns, above the limit of about 9.22 * 10^18, and becomes the maximum.
    if (__builtin_mul_overflow(count_, factor, &result)) {
        return count_ < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return result;
}

bool operator==(const DispatchTimeInterval& a, const DispatchTimeInterval& b) noexcept
{
    using Unit = DispatchTimeInterval::Unit;
    // Settled before lengths are compared, since never holds a count of 0 and would otherwise
    // equal seconds(0).
    if (a.unit_ == Unit::never || b.unit_ == Unit::never) {
        return a.unit_ == b.unit_;
    }
    // Two different lengths beyond the same end of the range compare equal here.
    return a.clampedNanoseconds() == b.clampedNanoseconds();
}

std::ostream& operator<<(std::ostream& out, const DispatchTimeInterval& interval)
{
    switch (interval.unit()) {
    case DispatchTimeInterval::Unit::seconds: return out << "seconds(" << interval.count() << ')';
    case DispatchTimeInterval::Unit::milliseconds: return out << "milliseconds(" << interval.count() << ')';
    case DispatchTimeInterval::Unit::microseconds: return out << "microseconds(" << interval.count() << ')';
    case DispatchTimeInterval::Unit::nanoseconds: return out << "nanoseconds(" << interval.count() << ')';
    case DispatchTimeInterval::Unit::never: break;
    }
    return out << "never";
}

} // namespace Platform
