#pragma once
// A point in time as seconds since 2001-01-01 00:00:00 UTC, the platform's reference date.
// The double is kept exactly as given, so a date written and read back compares equal.

#include <chrono>
#include <compare>
#include <cstdint>

namespace Platform {

struct Date {
    // 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
    static constexpr std::int64_t referenceDateUnixSeconds = 978307200;

    double secondsSinceReferenceDate = 0.0;

    static Date fromTimePoint(std::chrono::system_clock::time_point time);
    static Date fromUnixSeconds(double seconds) { return Date{seconds - static_cast<double>(referenceDateUnixSeconds)}; }
    static Date now();
    // 0001-01-01 00:00:00 UTC in the calendar that switches from Julian to Gregorian in 1582
    // (ICU's and the platform's default); the same instant other processes store.
    static constexpr Date distantPast() { return Date{-63114076800.0}; }
    // std::range_error when the date is not finite or lies outside system_clock's range.
    std::chrono::system_clock::time_point toTimePoint() const;
    double unixSeconds() const { return secondsSinceReferenceDate + static_cast<double>(referenceDateUnixSeconds); }

    Date addingSeconds(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }

    // NaN equals NaN, so storing the same date twice is never seen as a change.
    friend bool operator==(const Date& a, const Date& b) noexcept;
    friend std::partial_ordering operator<=>(const Date& a, const Date& b) noexcept
    {
        return a.secondsSinceReferenceDate <=> b.secondsSinceReferenceDate;
    }
};

} // namespace Platform
