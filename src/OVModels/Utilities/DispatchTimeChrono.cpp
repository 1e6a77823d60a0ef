/*
 * Measures laps as differences between successive clock readings, each reduced to unsigned
 * nanoseconds. lap() appends every difference to one list, and the statistics walk that list on
 * demand, so no running totals need to be kept in step. Once constructed, the list and the current
 * lap's start are touched only under the mutex; the start time is const and is read without it.
 */
#include "OVModels/Utilities/DispatchTimeChrono.hpp"

#include <algorithm>
#include <numeric>

namespace OVModels {

namespace {

// A negative reading becomes 0; cast directly, -1 would turn into 2^64 - 1.
std::uint64_t uptimeNanoseconds(Platform::Clock::TimePoint point) noexcept
{
    const auto count = point.time_since_epoch().count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// A later reading below an earlier one (a test swapping clocks) counts as no time, never as a
// wrapped-around huge duration.
std::uint64_t elapsed(std::uint64_t from, std::uint64_t to) noexcept
{
    return to > from ? to - from : 0;
}

} // namespace

std::shared_ptr<DispatchTimeChrono> DispatchTimeChrono::start()
{
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<DispatchTimeChrono>(new DispatchTimeChrono(Platform::DispatchTime::now()));
}

DispatchTimeChrono::DispatchTimeChrono(Platform::DispatchTime now)
    : lastLapStart_(uptimeNanoseconds(now.timePoint())), startTime_(now)
{
}

std::uint64_t DispatchTimeChrono::lap()
{
    std::lock_guard lock(serial_);
    // Read under the lock, so that concurrent laps are recorded in the order of their readings.
    const auto now = uptimeNanoseconds(Platform::Clock::current()->now());
    const auto duration = elapsed(lastLapStart_, now);
    laps_.push_back(duration);
    // The start never moves back: with a start of 100, a reading of 40 records 0 and keeps 100, so
    // a following reading of 130 records 30, not 90.
    lastLapStart_ = std::max(lastLapStart_, now);
    return duration;
}

std::optional<std::uint64_t> DispatchTimeChrono::avgLapTime() const
{
    std::lock_guard lock(serial_);
    if (laps_.empty()) {
        return std::nullopt;
    }
    // The 64-bit initial value sets the type of the sum; a plain 0 would add up in int. Laps of
    // 10, 20 and 25 give 55 / 3 = 18.
    return std::accumulate(laps_.begin(), laps_.end(), std::uint64_t{0}) / laps_.size();
}

std::optional<std::uint64_t> DispatchTimeChrono::minLapTime() const
{
    std::lock_guard lock(serial_);
    if (laps_.empty()) {
        return std::nullopt;
    }
    return *std::min_element(laps_.begin(), laps_.end());
}

std::optional<std::uint64_t> DispatchTimeChrono::maxLapTime() const
{
    std::lock_guard lock(serial_);
    if (laps_.empty()) {
        return std::nullopt;
    }
    return *std::max_element(laps_.begin(), laps_.end());
}

std::uint64_t DispatchTimeChrono::stop() const
{
    return elapsed(uptimeNanoseconds(startTime_.timePoint()), uptimeNanoseconds(Platform::Clock::current()->now()));
}

std::uint64_t DispatchTimeChrono::lastLapStart() const
{
    std::lock_guard lock(serial_);
    return lastLapStart_;
}

std::vector<std::uint64_t> DispatchTimeChrono::laps() const
{
    std::lock_guard lock(serial_);
    return laps_;
}

} // namespace OVModels
