#pragma once
// Dates for tests, computed without the calendar code under test.

#include "Platform/Foundation/Date.hpp"

#include <cmath>
#include <ctime>
#include <ostream>

namespace Platform {
inline void PrintTo(const Date& date, std::ostream* out)
{
    *out << std::fixed << date.unixSeconds() << " (unix)";
}
} // namespace Platform

namespace TestSupport {

// A UTC wall time.
inline Platform::Date utc(int year, int month, int day, int hour = 0, int minute = 0, double second = 0)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    const double whole = std::floor(second);
    tm.tm_sec = static_cast<int>(whole);
    return Platform::Date::fromUnixSeconds(static_cast<double>(timegm(&tm)) + (second - whole));
}

} // namespace TestSupport
