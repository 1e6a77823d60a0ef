/*
 * Writes a duration in seconds as text, either positional ("1:02:05") or with unit names in the
 * locale's words. string() picks the allowed units, rounds to the smallest, splits the total from
 * the largest unit down, and rounds again if the unit limit cuts some off. The values then go to
 * positional() or, after the zero rules have dropped some, to named(), which leaves wording and
 * joining to ICU. Sign and magnitude are kept apart until the text is made. The settings share one
 * mutex, which string() holds while it formats.
 */
#include "Platform/Formatters/DateComponentsFormatter.hpp"

#include "Platform/Formatters/IcuSupport.hpp"

#include <unicode/listformatter.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/rbnf.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace Platform {

namespace {

using Behavior = DateComponentsFormatter::ZeroFormattingBehavior;
using Style = DateComponentsFormatter::UnitsStyle;

// One unit: its bit in the allowed mask, its fixed length in seconds and the ICU function that
// makes its measure unit. A day is always 86,400 seconds here; no calendar or daylight-saving
// change plays a part.
struct UnitInfo {
    CalendarUnits bit;
    std::int64_t seconds;
    icu::MeasureUnit (*measureUnit)();
};

// Largest first.
const std::array<UnitInfo, 5> unitTable = {{
    {CalendarUnit::weekOfMonth, 604'800, &icu::MeasureUnit::getWeek},
    {CalendarUnit::day, 86'400, &icu::MeasureUnit::getDay},
    {CalendarUnit::hour, 3'600, &icu::MeasureUnit::getHour},
    {CalendarUnit::minute, 60, &icu::MeasureUnit::getMinute},
    {CalendarUnit::second, 1, &icu::MeasureUnit::getSecond},
}};

// Used when the mask is 0. Weeks are not among these, so eight days stay "8 days" unless weeks are
// allowed explicitly.
constexpr CalendarUnits defaultUnits = CalendarUnit::day | CalendarUnit::hour | CalendarUnit::minute | CalendarUnit::second;

// True only when every bit of `flag` is set. A flag of value 0 would match any behavior, so
// string() tests for defaultBehavior and none with == instead.
bool has(Behavior behavior, Behavior flag)
{
    return (static_cast<std::uint32_t>(behavior) & static_cast<std::uint32_t>(flag)) == static_cast<std::uint32_t>(flag);
}

std::int64_t roundedTo(double magnitude, std::int64_t unitSeconds)
{
    // std::round rounds halves away from zero; magnitude is never negative here.
    return static_cast<std::int64_t>(std::round(magnitude / static_cast<double>(unitSeconds))) * unitSeconds;
}

// `total` split over `units`, the largest taking what does not fit the smaller ones.
std::vector<std::int64_t> decompose(std::int64_t total, const std::vector<UnitInfo>& units)
{
    // `units` must run from largest to smallest. 3,725 seconds over hours, minutes and seconds
    // give 1, 2 and 5. The first unit has no upper bound: 90,000 seconds without days are 25
    // hours. Nothing is lost at the end, because callers pass a total already rounded to the last
    // unit.
    std::vector<std::int64_t> values;
    for (const auto& unit : units) {
        values.push_back(total / unit.seconds);
        total %= unit.seconds;
    }
    return values;
}

// Returns values.size() when all are zero; callers use that as the sign of a zero duration.
std::size_t firstNonzero(const std::vector<std::int64_t>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] != 0) {
            return i;
        }
    }
    return values.size();
}

std::string positional(const std::vector<std::int64_t>& values, bool pad, bool negative)
{
    std::size_t start = 0;
    if (!pad) {
        // Leading zero units go, but "0:03" rather than "3" keeps the text readable as a time.
        const std::size_t keepTwo = values.size() >= 2 ? values.size() - 2 : 0;
        // For 0, 0, 3 the first nonzero index is 2 but two units must stay, so the start is 1 and
        // the text "0:03". A zero duration gives "0:00" by the same rule.
        start = std::min(firstNonzero(values), keepTwo);
    }
    bool anyNonzero = false;
    for (std::size_t i = start; i < values.size(); ++i) {
        anyNonzero = anyNonzero || values[i] != 0;
    }
    std::string text;
    // -0.4 seconds rounds to zero and is written "0:00", without a minus sign.
    if (negative && anyNonzero) {
        text += '-';
    }
    for (std::size_t i = start; i < values.size(); ++i) {
        if (i != start) {
            text += ':';
            // Only units after the first shown one get two digits: "1:02:05", not "01:02:05".
            if (values[i] < 10) {
                text += '0';
            }
        }
        text += std::to_string(values[i]);
    }
    return text;
}

UMeasureFormatWidth widthOf(Style style)
{
    switch (style) {
    case Style::shortStyle: return UMEASFMT_WIDTH_SHORT;
    case Style::abbreviated:
    case Style::brief: return UMEASFMT_WIDTH_NARROW;
    case Style::full:
    case Style::spellOut:
    // Neither of these two uses the width: named() handles spellOut itself and string() sends
    // positional elsewhere.
    case Style::positional: break;
    }
    return UMEASFMT_WIDTH_WIDE;
}

std::string named(const std::vector<std::pair<UnitInfo, std::int64_t>>& shown, Style style, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::vector<icu::Measure> measures;
    measures.reserve(shown.size());
    for (const auto& [unit, value] : shown) {
        // The measure takes ownership of the cloned unit.
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(value)), unit.measureUnit().clone(), status);
        Icu::check(status, "DateComponentsFormatter", "make a measure");
    }
    icu::UnicodeString text;
    icu::FieldPosition position;
    // For these styles ICU words and joins all measures in one call.
    if (style != Style::spellOut) {
        icu::MeasureFormat format(locale, widthOf(style), status);
        Icu::check(status, "DateComponentsFormatter", "make a measure format");
        format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
        Icu::check(status, "DateComponentsFormatter", "format the measures");
        return Icu::toUtf8(text);
    }
    // ICU spells only single measures, so each is formatted alone and the list joined after.
    std::vector<icu::UnicodeString> items;
    for (const auto& measure : measures) {
        // The measure format takes ownership of the spell-out format, so it must not be deleted
        // here, and each round needs a new one.
        icu::MeasureFormat format(locale, UMEASFMT_WIDTH_WIDE, new icu::RuleBasedNumberFormat(icu::URBNF_SPELLOUT, locale, status), status);
        Icu::check(status, "DateComponentsFormatter", "make a spelling measure format");
        icu::UnicodeString item;
        format.formatMeasures(&measure, 1, item, position, status);
        Icu::check(status, "DateComponentsFormatter", "format a measure");
        items.push_back(item);
    }
    // The caller owns the list format, hence the unique_ptr. It joins "one hour" and "five
    // minutes" as the locale joins units.
    std::unique_ptr<icu::ListFormatter> list(icu::ListFormatter::createInstance(locale, ULISTFMT_TYPE_UNITS, ULISTFMT_WIDTH_WIDE, status));
    Icu::check(status, "DateComponentsFormatter", "make a list format");
    list->format(items.data(), static_cast<int32_t>(items.size()), text, status);
    Icu::check(status, "DateComponentsFormatter", "join the measures");
    return Icu::toUtf8(text);
}

} // namespace

DateComponentsFormatter::UnitsStyle DateComponentsFormatter::unitsStyle() const
{
    std::lock_guard lock(mutex_);
    return unitsStyle_;
}

void DateComponentsFormatter::setUnitsStyle(UnitsStyle style)
{
    std::lock_guard lock(mutex_);
    unitsStyle_ = style;
}

CalendarUnits DateComponentsFormatter::allowedUnits() const
{
    std::lock_guard lock(mutex_);
    return allowedUnits_;
}

void DateComponentsFormatter::setAllowedUnits(CalendarUnits units)
{
    // Tested before locking and storing, so a rejected mask leaves the old one in place. 0 passes
    // and selects the default units.
    if ((units & ~supportedUnits) != 0) {
        throw std::invalid_argument("DateComponentsFormatter: unsupported units in mask " + std::to_string(units)
                                    + " (weeks, days, hours, minutes and seconds only)");
    }
    std::lock_guard lock(mutex_);
    allowedUnits_ = units;
}

DateComponentsFormatter::ZeroFormattingBehavior DateComponentsFormatter::zeroFormattingBehavior() const
{
    std::lock_guard lock(mutex_);
    return zeroFormattingBehavior_;
}

void DateComponentsFormatter::setZeroFormattingBehavior(ZeroFormattingBehavior behavior)
{
    std::lock_guard lock(mutex_);
    zeroFormattingBehavior_ = behavior;
}

int DateComponentsFormatter::maximumUnitCount() const
{
    std::lock_guard lock(mutex_);
    return maximumUnitCount_;
}

void DateComponentsFormatter::setMaximumUnitCount(int count)
{
    // 0 is allowed and means no limit.
    if (count < 0) {
        throw std::invalid_argument("DateComponentsFormatter: negative maximum unit count " + std::to_string(count));
    }
    std::lock_guard lock(mutex_);
    maximumUnitCount_ = count;
}

FormattingContext DateComponentsFormatter::formattingContext() const
{
    std::lock_guard lock(mutex_);
    return context_;
}

void DateComponentsFormatter::setFormattingContext(FormattingContext context)
{
    std::lock_guard lock(mutex_);
    context_ = context;
}

std::optional<Locale> DateComponentsFormatter::locale() const
{
    std::lock_guard lock(mutex_);
    return locale_;
}

void DateComponentsFormatter::setLocale(std::optional<Locale> locale)
{
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
}

std::optional<std::string> DateComponentsFormatter::string(double seconds) const
{
    constexpr double limit = 9007199254740992.0; // 2^53: whole seconds stay exact
    // NaN, infinities and magnitudes above the limit give none; this also keeps the later
    // conversion to a 64-bit integer in range.
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit) {
        return std::nullopt;
    }
    // Held for the rest of the call, so all settings come from one moment; the guard also releases
    // it when an exception leaves.
    std::lock_guard lock(mutex_);
    const CalendarUnits allowed = allowedUnits_ != 0 ? allowedUnits_ : defaultUnits;
    std::vector<UnitInfo> units;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < unitTable.size(); ++i) {
        if (allowed & unitTable[i].bit) {
            units.push_back(unitTable[i]);
            positions.push_back(i);
        }
    }
    const bool isPositional = unitsStyle_ == Style::positional;
    // The table indexes must be consecutive. Hours and seconds without minutes are at 2 and 4: 4 -
    // 2 + 1 = 3 differs from 2 units, so it throws. front() and back() need at least one allowed
    // unit in the table.
    if (isPositional && positions.back() - positions.front() + 1 != positions.size()) {
        throw std::invalid_argument("DateComponentsFormatter: positional units with a gap are ambiguous");
    }
    const bool pad = has(zeroFormattingBehavior_, Behavior::pad);
    const bool negative = seconds < 0;
    const double magnitude = std::fabs(seconds);

    // The first split covers all allowed units and shows where the leading nonzero unit is, from
    // which the unit limit counts.
    auto values = decompose(roundedTo(magnitude, units.back().seconds), units);
    if (maximumUnitCount_ > 0) {
        // Leading zeros do not use up the limit, except in padded positional text, where they are
        // shown. For a zero duration the minimum picks the last unit, so nothing is cut.
        const std::size_t first = isPositional && pad ? 0 : std::min(firstNonzero(values), units.size() - 1);
        const std::size_t keep = first + static_cast<std::size_t>(maximumUnitCount_);
        if (keep < units.size()) {
            // Fewer units: round to the smallest one kept, which may carry into a larger one.
            units.resize(keep);
            // Rounds the original magnitude, not the first result. For 89.6 seconds cut to
            // minutes, 89.6 / 60 rounds to 1; starting from the already rounded 90 would give 2. A
            // carry works through the new split: 3,599 seconds limited to one unit is first 59
            // minutes 59 seconds, then 60 minutes, and so 1 hour 0 minutes.
            values = decompose(roundedTo(magnitude, units.back().seconds), units);
        }
    }

    const icu::Locale locale = Icu::locale(locale_ ? *locale_ : Locale::current());
    std::string text;
    if (isPositional) {
        text = positional(values, pad, negative);
    } else {
        // Named styles drop all zeros by default; positional() has its own default and never sees
        // this value.
        const Behavior behavior = zeroFormattingBehavior_ == Behavior::defaultBehavior ? Behavior::dropAll : zeroFormattingBehavior_;
        // Padding wins over any drop flag set with it.
        const bool keepZeros = pad || behavior == Behavior::none;
        const std::size_t first = firstNonzero(values);
        // When all values are zero, `first` and `last` both stay at values.size(), so every zero
        // counts as leading and none as trailing.
        std::size_t last = values.size();
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] != 0) {
                last = i;
            }
        }
        std::vector<std::pair<UnitInfo, std::int64_t>> shown;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] == 0 && !keepZeros) {
                // In 0 days 1 hour 0 minutes 5 seconds the days are leading and the minutes
                // middle; in 1 hour 0 minutes 0 seconds both zeros are trailing.
                const bool leading = i < first;
                const bool trailing = first != values.size() && i > last;
                const bool middle = !leading && !trailing;
                if ((leading && has(behavior, Behavior::dropLeading)) || (trailing && has(behavior, Behavior::dropTrailing))
                    || (middle && has(behavior, Behavior::dropMiddle))) {
                    continue;
                }
            }
            shown.emplace_back(units[i], values[i]);
        }
        // A zero duration whose zeros were all dropped still needs text, so the smallest unit is
        // shown, such as "0 seconds".
        if (shown.empty()) {
            shown.emplace_back(units.back(), 0);
        }
        // Only the first nonzero value carries the sign: -3,900 seconds become -1 hour and 5
        // minutes. A duration that rounded to zero gets none.
        if (negative && first != values.size()) {
            for (auto& entry : shown) {
                if (entry.second != 0) {
                    entry.second = -entry.second;
                    break;
                }
            }
        }
        text = named(shown, unitsStyle_, locale);
    }
    // Other contexts leave the text as it is. The change shows mainly in spelled-out text, where
    // "five minutes" becomes "Five minutes".
    if (context_ == FormattingContext::beginningOfSentence) {
        text = Icu::capitalizingFirstLetter(text, locale);
    }
    return text;
}

} // namespace Platform
