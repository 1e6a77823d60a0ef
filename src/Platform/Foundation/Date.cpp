/*
 * Converts between system_clock time points and seconds since 2001 by shifting with the fixed
 * distance between the two epochs, and compares dates for equality.
 */
#include "Platform/Foundation/Date.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Platform {

Date Date::fromTimePoint(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // Going through a double duration keeps fractions of a second; Unix time 978307200.5 becomes
    // 0.5.
    const auto sinceEpoch = duration_cast<duration<double>>(time.time_since_epoch()).count();
    return Date{sinceEpoch - static_cast<double>(referenceDateUnixSeconds)};
}

Date Date::now()
{
    return fromTimePoint(std::chrono::system_clock::now());
}

std::chrono::system_clock::time_point Date::toTimePoint() const
{
    using namespace std::chrono;
    using Tick = system_clock::duration;
    const double ticks = (secondsSinceReferenceDate + static_cast<double>(referenceDateUnixSeconds))
                         * static_cast<double>(Tick::period::den) / static_cast<double>(Tick::period::num);
    // 2^63 is exactly representable; anything at or beyond it does not fit the tick count.
    constexpr double limit = 9223372036854775808.0;
    // The test stays in double because converting an out-of-range value to an integer is not
    // defined. The lower bound is strict since -2^63 itself still fits.
    if (!std::isfinite(ticks) || ticks >= limit || ticks < -limit) {
        throw std::range_error("Date: " + std::to_string(secondsSinceReferenceDate)
                               + " s since 2001-01-01 is not representable as a time point");
    }
    return system_clock::time_point(Tick(static_cast<Tick::rep>(std::llround(ticks))));
}

bool operator==(const Date& a, const Date& b) noexcept
{
    const double x = a.secondsSinceReferenceDate;
    const double y = b.secondsSinceReferenceDate;
    return x == y || (std::isnan(x) && std::isnan(y));
}

} // namespace Platform
