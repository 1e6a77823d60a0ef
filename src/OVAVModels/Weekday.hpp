#pragma once
// Days of the week with the Gregorian calendar's weekday numbers, Sunday first.

#include <array>
#include <cstdint>
#include <optional>

namespace OVAVModels {

enum class Weekday : std::int64_t { sunday = 1, monday = 2, tuesday = 3, wednesday = 4, thursday = 5, friday = 6, saturday = 7 };

inline std::int64_t rawValue(Weekday day) noexcept { return static_cast<std::int64_t>(day); }
// 1 to 7; none otherwise.
std::optional<Weekday> weekdayFromRawValue(std::int64_t raw) noexcept;
// 1 to 7; sunday for every other number.
Weekday weekdayFromRawValueOrSunday(std::int64_t raw) noexcept;
// Sunday to Saturday.
const std::array<Weekday, 7>& weekdayAllCases() noexcept;

// The week as a calendar whose first weekday is `firstWeekday` (1 = Sunday ... 7 = Saturday)
// orders it; allCases unchanged for a number outside 1 to 7.
std::array<Weekday, 7> sortedWeekdays(std::int64_t firstWeekday) noexcept;
// The same for the user's current calendar (the current locale's first weekday), read at
// every call.
std::array<Weekday, 7> sortedWeekdays();
// The current locale's first weekday (1 = Sunday ... 7 = Saturday); 1 when the locale data
// cannot be read.
int currentFirstWeekday();

} // namespace OVAVModels
