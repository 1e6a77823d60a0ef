#pragma once
// Date arithmetic and the antivirus history's date texts. Each function reads the present from
// Platform::Date::now(), the calendar from Platform::Calendar::current() (the process's time
// zone) and the locale from Platform::Locale::current(); the overloads that take them explicitly
// make results independent of the machine.

#include "OVModels/Dates/WeekDay.hpp"
#include "Platform/Formatters/Calendar.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Locale/Locale.hpp"

#include <optional>
#include <string>

namespace OVModels {

// With considerToday and `date` on weekday `dayIndex` (1 = Sunday ... 7 = Saturday): `date`
// itself. Otherwise the start of the nearest day after (next) or before (previous) the day of
// `date` on that weekday: from a Monday, Monday a week on or a week back.
// std::invalid_argument for a dayIndex outside 1 to 7, or a date the calendar cannot place.
Platform::Date get(Platform::Date date, SearchDirection direction, int dayIndex, bool considerToday);
Platform::Date get(Platform::Date date, SearchDirection direction, int dayIndex, bool considerToday,
                   const Platform::Calendar& calendar);
Platform::Date get(Platform::Date date, SearchDirection direction, WeekDay day, bool considerToday);

// Whether `date` lies in the closed range between `a` and `b`, given in either order.
bool isBetween(Platform::Date date, Platform::Date a, Platform::Date b);

// "Today at 14:05", "Yesterday at 2:05 PM" or "Mar 2, 2025 at 14:05": the words of the
// Antivirus string table before the time (today, yesterday) or between date and time, the clock
// of the locale (the current one when none is given). Apostrophes in the words stay apostrophes.
// std::invalid_argument for a date the calendar cannot place.
std::string formattedRelativeDateTime(Platform::Date date, const std::optional<Platform::Locale>& locale = std::nullopt);
std::string formattedRelativeDateTime(Platform::Date date, const std::optional<Platform::Locale>& locale,
                                      const Platform::Calendar& calendar, Platform::Date now);

// Always the third form above ("Mar 2, 2025 at 14:05").
std::string formattedDateTime(Platform::Date date);
std::string formattedDateTime(Platform::Date date, const Platform::Locale& locale, const Platform::Calendar& calendar);

// The quarter hour before `date` (10:07:30 -> 10:00:30; on a quarter hour a whole quarter back:
// 10:00:00 -> 09:45:00), seconds and their fractions kept; `date` unchanged when the calendar
// cannot place it.
Platform::Date nearestPastQuarterHourDate(Platform::Date date);
Platform::Date nearestPastQuarterHourDate(Platform::Date date, const Platform::Calendar& calendar);

// The locale's short time text for the hour and minute ("2:05 PM", "14:05"), or "%02d:%02d"
// when the calendar cannot make a date of them.
std::string formatTime(int hours, int minutes);
std::string formatTime(int hours, int minutes, const Platform::Locale& locale, const Platform::Calendar& calendar);

// Today (the day of `now`) at hour:minute; `now` when the calendar cannot make that date.
Platform::Date createTodayDate(int hour, int minute);
Platform::Date createTodayDate(int hour, int minute, const Platform::Calendar& calendar, Platform::Date now);

} // namespace OVModels
