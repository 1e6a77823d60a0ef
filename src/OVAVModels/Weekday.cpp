/*
 * Converts numbers to weekdays and puts the week in the order a locale expects. The user's locale
 * gives a first weekday through ICU, and the week is rotated to start there. Numbers out of range
 * and ICU failures end in a Sunday-first week or in no value, not in an exception.
 */
#include "OVAVModels/Weekday.hpp"

#include "Platform/Locale/LocaleEnvironment.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <memory>

namespace OVAVModels {

std::optional<Weekday> weekdayFromRawValue(std::int64_t raw) noexcept
{
    if (raw < 1 || raw > 7) {
        return std::nullopt;
    }
    return static_cast<Weekday>(raw);
}

Weekday weekdayFromRawValueOrSunday(std::int64_t raw) noexcept
{
    return weekdayFromRawValue(raw).value_or(Weekday::sunday);
}

const std::array<Weekday, 7>& weekdayAllCases() noexcept
{
    static constexpr std::array<Weekday, 7> all{Weekday::sunday,   Weekday::monday, Weekday::tuesday,
                                                Weekday::wednesday, Weekday::thursday, Weekday::friday,
                                                Weekday::saturday};
    return all;
}

std::array<Weekday, 7> sortedWeekdays(std::int64_t firstWeekday) noexcept
{
    const auto& all = weekdayAllCases();
    if (firstWeekday < 1 || firstWeekday > 7) {
        return all;
    }
    std::array<Weekday, 7> sorted{};
    const auto start = static_cast<std::size_t>(firstWeekday - 1);
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        // With firstWeekday 2, start is 1: index 0 takes monday, and index 6 takes all[7 % 7],
        // sunday.
        sorted[index] = all[(start + index) % all.size()];
    }
    return sorted;
}

int currentFirstWeekday()
{
    const std::string identifier = Platform::LocaleEnvironment::current()->currentLocaleIdentifier();
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::Locale::createCanonical(identifier.c_str()), status));
    // ICU reports failure through the status rather than by exception, so it is tested before the
    // calendar is used; 1 means Sunday.
    if (U_FAILURE(status) || !calendar) {
        return 1;
    }
    const UCalendarDaysOfWeek first = calendar->getFirstDayOfWeek(status);
    // ICU numbers its days from UCAL_SUNDAY = 1, as Weekday does, so the cast needs no shift.
    return U_FAILURE(status) ? 1 : static_cast<int>(first);
}

std::array<Weekday, 7> sortedWeekdays()
{
    return sortedWeekdays(currentFirstWeekday());
}

} // namespace OVAVModels
