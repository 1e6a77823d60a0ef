#pragma once
// A length of time as Dispatch spells it: a count in one of four units, or never.

#include <cstdint>
#include <iosfwd>

namespace Platform {

class DispatchTime;

class DispatchTimeInterval {
public:
    enum class Unit { seconds, milliseconds, microseconds, nanoseconds, never };

    static constexpr DispatchTimeInterval seconds(std::int64_t n) { return {Unit::seconds, n}; }
    static constexpr DispatchTimeInterval milliseconds(std::int64_t n) { return {Unit::milliseconds, n}; }
    static constexpr DispatchTimeInterval microseconds(std::int64_t n) { return {Unit::microseconds, n}; }
    static constexpr DispatchTimeInterval nanoseconds(std::int64_t n) { return {Unit::nanoseconds, n}; }
    static constexpr DispatchTimeInterval never() { return {Unit::never, 0}; }

    constexpr Unit unit() const noexcept { return unit_; }
    // 0 for never.
    constexpr std::int64_t count() const noexcept { return count_; }

    // As Dispatch compares them: never equals only never, other intervals compare by length
    // (seconds(1) == milliseconds(1000)), lengths past the 64-bit nanosecond range clamped.
    friend bool operator==(const DispatchTimeInterval& a, const DispatchTimeInterval& b) noexcept;

private:
    friend DispatchTime operator+(DispatchTime time, const DispatchTimeInterval& interval) noexcept;

    constexpr DispatchTimeInterval(Unit unit, std::int64_t count) : unit_(unit), count_(count) {}

    // Length in nanoseconds, clamped to the 64-bit range; meaningless for never.
    std::int64_t clampedNanoseconds() const noexcept;

    Unit unit_;
    std::int64_t count_;
};

std::ostream& operator<<(std::ostream& out, const DispatchTimeInterval& interval);

} // namespace Platform
