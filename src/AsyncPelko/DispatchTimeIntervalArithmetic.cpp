/*
 * Reduces dispatch intervals to a signed 64-bit count of nanoseconds and does the arithmetic
 * there. The operators first convert through nanoseconds(), where an empty result stands for never
 * and makes the whole result never. Overflow is caught by the compiler's checked built-ins and
 * turned into the nearer end of the range, so a huge delay stays huge instead of wrapping to a
 * negative one.
 */
#include "AsyncPelko/DispatchTimeIntervalArithmetic.hpp"

#include <limits>
#include <stdexcept>

namespace AsyncPelko {

namespace {
constexpr auto maxNs = std::numeric_limits<std::int64_t>::max();
constexpr auto minNs = std::numeric_limits<std::int64_t>::min();

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        // Overflow means neither factor is zero, so the signs alone tell the direction:
        // 10,000,000,000 seconds would be 10^19 ns and becomes maxNs, the same count negated
        // becomes minNs.
        return (a < 0) == (b < 0) ? maxNs : minNs;
    }
    return r;
}
} // namespace

std::optional<std::int64_t> nanoseconds(const Platform::DispatchTimeInterval& interval) noexcept
{
    using Unit = Platform::DispatchTimeInterval::Unit;
    switch (interval.unit()) {
    case Unit::seconds:
        return saturatingMultiply(interval.count(), 1'000'000'000);
    case Unit::milliseconds:
        return saturatingMultiply(interval.count(), 1'000'000);
    case Unit::microseconds:
        return saturatingMultiply(interval.count(), 1'000);
    case Unit::nanoseconds:
        return interval.count();
    case Unit::never:
        break;
    }
    return std::nullopt;
}

} // namespace AsyncPelko

namespace Platform {

using AsyncPelko::nanoseconds;

namespace {

// Never when either side is never (the right one is not looked at when the left is);
// otherwise `combine` of the two lengths, saturated at the range's ends.
template <typename Combine>
DispatchTimeInterval combined(const DispatchTimeInterval& a, const DispatchTimeInterval& b, Combine combine) noexcept
{
    const auto left = nanoseconds(a);
    if (!left) {
        return DispatchTimeInterval::never();
    }
    const auto right = nanoseconds(b);
    if (!right) {
        return DispatchTimeInterval::never();
    }
    return DispatchTimeInterval::nanoseconds(combine(*left, *right));
}

} // namespace

DispatchTimeInterval operator+(const DispatchTimeInterval& a, const DispatchTimeInterval& b) noexcept
{
    return combined(a, b, [](std::int64_t l, std::int64_t r) {
        std::int64_t sum;
        if (__builtin_add_overflow(l, r, &sum)) {
            // A sum overflows only when both sides have the same sign, so the sign of one is
            // enough: the maximum plus 1 stays the maximum.
            return r > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        }
        return sum;
    });
}

DispatchTimeInterval operator-(const DispatchTimeInterval& a, const DispatchTimeInterval& b) noexcept
{
    return combined(a, b, [](std::int64_t l, std::int64_t r) {
        std::int64_t difference;
        if (__builtin_sub_overflow(l, r, &difference)) {
            // A difference overflows only when the signs differ, so the test is the reverse of the
            // one for sums: 0 minus the minimum has a negative right side and gives the maximum.
            return r < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        }
        return difference;
    });
}

DispatchTimeInterval operator*(const DispatchTimeInterval& a, std::int64_t factor) noexcept
{
    const auto ns = nanoseconds(a);
    if (!ns) {
        // Never stays never even when multiplied by 0 or a negative factor.
        return DispatchTimeInterval::never();
    }
    std::int64_t r;
    if (__builtin_mul_overflow(*ns, factor, &r)) {
        r = (*ns < 0) == (factor < 0) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return DispatchTimeInterval::nanoseconds(r);
}

DispatchTimeInterval operator/(const DispatchTimeInterval& a, std::int64_t divisor)
{
    const auto ns = nanoseconds(a);
    if (!ns) {
        // Tested before the divisor, so never divided by zero is never and does not throw.
        return DispatchTimeInterval::never();
    }
    if (divisor == 0) {
        throw std::domain_error("DispatchTimeInterval divided by zero");
    }
    if (*ns == std::numeric_limits<std::int64_t>::min() && divisor == -1) {
        // The one quotient that does not fit: negating the minimum gives 2^63, one above the
        // maximum, and the plain division would be undefined behaviour.
        return DispatchTimeInterval::nanoseconds(std::numeric_limits<std::int64_t>::max());
    }
    return DispatchTimeInterval::nanoseconds(*ns / divisor); // C++ division truncates toward zero
}

} // namespace Platform
