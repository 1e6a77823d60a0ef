#pragma once
// Durations as text: positional ("1:05:03") or with unit names through ICU ("1 hour, 5 minutes").
// Units are weeks, days, hours, minutes and seconds of fixed length. All members may be called
// from several threads; formatting is serialized per instance.

#include "Platform/Formatters/Calendar.hpp"
#include "Platform/Formatters/FormattingContext.hpp"
#include "Platform/Locale/Locale.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Platform {

class DateComponentsFormatter {
public:
    // The platform's values.
    enum class UnitsStyle : int { positional = 0, abbreviated = 1, shortStyle = 2, full = 3, spellOut = 4, brief = 5 };

    // A bit mask with the platform's values.
    enum class ZeroFormattingBehavior : std::uint32_t {
        none = 0,
        defaultBehavior = 1,
        dropLeading = 2,
        dropMiddle = 4,
        dropTrailing = 8,
        dropAll = 14,
        pad = 65536,
    };

    // Units allowed in allowedUnits; 0 stands for days, hours, minutes and seconds.
    static constexpr CalendarUnits supportedUnits = CalendarUnit::weekOfMonth | CalendarUnit::day | CalendarUnit::hour
                                                    | CalendarUnit::minute | CalendarUnit::second;

    DateComponentsFormatter() = default;
    DateComponentsFormatter(const DateComponentsFormatter&) = delete;
    DateComponentsFormatter& operator=(const DateComponentsFormatter&) = delete;

    UnitsStyle unitsStyle() const;
    void setUnitsStyle(UnitsStyle style);
    CalendarUnits allowedUnits() const;
    // std::invalid_argument for units outside supportedUnits (months and years have no fixed
    // length); the formatter is then unchanged.
    void setAllowedUnits(CalendarUnits units);
    ZeroFormattingBehavior zeroFormattingBehavior() const;
    void setZeroFormattingBehavior(ZeroFormattingBehavior behavior);
    // 0: no limit. std::invalid_argument when negative.
    int maximumUnitCount() const;
    void setMaximumUnitCount(int count);
    FormattingContext formattingContext() const;
    void setFormattingContext(FormattingContext context);
    // The language of unit names; none: the current locale at each call.
    std::optional<Locale> locale() const;
    void setLocale(std::optional<Locale> locale);

    // The text of a duration in seconds. The smallest unit shown is rounded to the nearest whole
    // (halves away from zero); the largest shown takes all that does not fit smaller units
    // ("65:03" for minutes and seconds). Positional style: the leading unit unpadded, the rest
    // two digits; with pad, every allowed unit from the largest, else leading zero units dropped
    // down to the last two allowed. Named units: zero units dropped per zeroFormattingBehavior
    // (default: all; pad and none: none), all zero giving "0" of the smallest unit; spellOut
    // spells the numbers; brief reads like abbreviated. A negative duration gets its sign on the
    // first unit. None for a value that is not finite or beyond 2^53 seconds.
    // std::invalid_argument for positional units with a gap (hours and seconds without minutes).
    std::optional<std::string> string(double seconds) const;

private:
    mutable std::mutex mutex_;
    UnitsStyle unitsStyle_ = UnitsStyle::positional;
    CalendarUnits allowedUnits_ = 0;
    ZeroFormattingBehavior zeroFormattingBehavior_ = ZeroFormattingBehavior::defaultBehavior;
    int maximumUnitCount_ = 0;
    FormattingContext context_ = FormattingContext::unknown;
    std::optional<Locale> locale_;
};

constexpr DateComponentsFormatter::ZeroFormattingBehavior operator|(DateComponentsFormatter::ZeroFormattingBehavior a,
                                                                    DateComponentsFormatter::ZeroFormattingBehavior b)
{
    return static_cast<DateComponentsFormatter::ZeroFormattingBehavior>(static_cast<std::uint32_t>(a)
                                                                        | static_cast<std::uint32_t>(b));
}

} // namespace Platform
