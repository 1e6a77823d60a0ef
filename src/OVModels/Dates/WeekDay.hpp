#pragma once
// The days of the week by their Gregorian weekday numbers, and the direction of a weekday search.

#include <optional>

namespace OVModels {

enum class WeekDay : int {
    sunday = 1,
    monday = 2,
    tuesday = 3,
    wednesday = 4,
    thursday = 5,
    friday = 6,
    saturday = 7,
};

// None outside 1 to 7.
constexpr std::optional<WeekDay> weekDayFromRawValue(int rawValue)
{
    if (rawValue < 1 || rawValue > 7) {
        return std::nullopt;
    }
    return static_cast<WeekDay>(rawValue);
}

constexpr int rawValue(WeekDay day)
{
    return static_cast<int>(day);
}

enum class SearchDirection : int {
    next = 0,
    previous = 1,
};

} // namespace OVModels
