/*
 * Builds formatters with fixed settings and keeps them for reuse in two ways. Those returned as
 * shared pointers live in the current thread's dictionary, one for each key, and can still be
 * modified by whoever receives them. Those returned as const references are built once for the
 * whole process and shared by its threads. A setting that varies between calls has to be part of
 * the key, or a caller would get a formatter made for someone else's settings.
 */
#include "OVModels/Dates/FormatterFactories.hpp"

#include "Platform/Formatters/ThreadDictionary.hpp"

namespace OVModels {

namespace CalendarUnit = Platform::CalendarUnit;
using Platform::FormattingContext;
using DCF = Platform::DateComponentsFormatter;

namespace {

// The entry under `key` in this thread's dictionary when it is a T; otherwise a new one from
// `make`, stored under the key in place of whatever was there.
template <class T, class Make>
std::shared_ptr<T> perThread(const std::string& key, Make make)
{
    auto& dictionary = Platform::ThreadDictionary::current();
    // Callers on one thread that use the same key receive the same object, so a setting one of
    // them changes stays changed for the next.
    if (auto existing = dictionary.template object<T>(key)) {
        return existing;
    }
    // Stored only after make has returned, so if make throws, the dictionary is left as it was.
    std::shared_ptr<T> created = make();
    dictionary.set(key, created);
    return created;
}

// Made once (thread-safe static initialisation) and never destroyed, so a use while the
// process exits is still safe.
template <class Make>
const DCF& processWide(Make make)
{
    // Ownership is given up here on purpose. The result must be kept in a function's static
    // reference, as the callers below do, since a further call would build another formatter that
    // is not freed.
    return *make().release();
}

// Returns a unique_ptr because that suits both kinds of storage: longTimer converts it to a
// shared_ptr, and processWide releases it.
std::unique_ptr<DCF> positional(Platform::CalendarUnits units, DCF::ZeroFormattingBehavior zero)
{
    auto formatter = std::make_unique<DCF>();
    formatter->setUnitsStyle(DCF::UnitsStyle::positional);
    formatter->setAllowedUnits(units);
    formatter->setZeroFormattingBehavior(zero);
    return formatter;
}

constexpr Platform::CalendarUnits hoursMinutesSeconds = CalendarUnit::hour | CalendarUnit::minute | CalendarUnit::second;

} // namespace

namespace DateComponentsFormatters {

std::shared_ptr<DCF> fullStyle(Platform::CalendarUnits allowedUnits, const Platform::Locale& locale)
{
    // Both arguments are part of the key because both are built into the formatter. The same units
    // in two locales, or two sets of units in one locale, give separate entries.
    const std::string key = "dcf_full_style." + std::to_string(allowedUnits) + "." + locale.identifier();
    return perThread<DCF>(key, [&] {
        auto formatter = std::make_shared<DCF>();
        formatter->setUnitsStyle(DCF::UnitsStyle::full);
        formatter->setAllowedUnits(allowedUnits);
        formatter->setZeroFormattingBehavior(DCF::ZeroFormattingBehavior::dropAll);
        formatter->setFormattingContext(FormattingContext::beginningOfSentence);
        // The locale picks the cache entry, so it also picks the language of the unit names.
        formatter->setLocale(locale);
        return formatter;
    });
}

std::shared_ptr<DCF> longTimer()
{
    return perThread<DCF>("dcf_longTimer", [] {
        // Converted to a shared_ptr at once, since that is the type the dictionary keeps. The
        // settings added below are what distinguish it from hourMinuteSecond, which has the same
        // units and padding.
        std::shared_ptr<DCF> formatter = positional(hoursMinutesSeconds, DCF::ZeroFormattingBehavior::pad);
        formatter->setFormattingContext(FormattingContext::standalone);
        // Equal to the number of allowed units, so the limit cuts none of them off.
        formatter->setMaximumUnitCount(3);
        return formatter;
    });
}

const DCF& hourMinuteSecond()
{
    // The static is initialised on the first call, and later calls on other threads return the
    // same object. The const reference keeps callers from changing a formatter that others are
    // using.
    static const DCF& formatter = processWide([] { return positional(hoursMinutesSeconds, DCF::ZeroFormattingBehavior::pad); });
    return formatter;
}

const DCF& minuteSecond()
{
    static const DCF& formatter = processWide(
        [] { return positional(CalendarUnit::minute | CalendarUnit::second, DCF::ZeroFormattingBehavior::pad); });
    return formatter;
}

const DCF& minutes()
{
    // No zero behaviour is set here, so the formatter keeps the one its class starts with. The
    // inner variable named formatter hides the static reference only inside the lambda.
    static const DCF& formatter = processWide([] {
        auto formatter = std::make_unique<DCF>();
        formatter->setUnitsStyle(DCF::UnitsStyle::full);
        formatter->setAllowedUnits(CalendarUnit::minute);
        return formatter;
    });
    return formatter;
}

const DCF& minutesShort()
{
    // Same unit as minutes(), but in positional style, so the two differ in the form of the text
    // and not in what they count.
    static const DCF& formatter = processWide(
        [] { return positional(CalendarUnit::minute, DCF::ZeroFormattingBehavior::defaultBehavior); });
    return formatter;
}

} // namespace DateComponentsFormatters

namespace DateFormatters {

std::shared_ptr<Platform::DateFormatter> mediumDateOnly(const Platform::Locale& locale)
{
    // The prefix keeps this entry apart from the relative formatter's for the same locale. The two
    // have the same type, so the type check in perThread could not tell them apart.
    return perThread<Platform::DateFormatter>("mediumDateOnly." + locale.identifier(), [&] {
        auto formatter = std::make_shared<Platform::DateFormatter>();
        formatter->setLocale(locale);
        formatter->setTimeStyle(Platform::DateFormatter::Style::none);
        formatter->setDateStyle(Platform::DateFormatter::Style::mediumStyle);
        formatter->setFormattingContext(FormattingContext::middleOfSentence);
        return formatter;
    });
}

std::shared_ptr<Platform::DateFormatter> relativeLongDateAndShortTime(const Platform::Locale& locale)
{
    return perThread<Platform::DateFormatter>("relativeLongDateAndShortTime." + locale.identifier(), [&] {
        auto formatter = std::make_shared<Platform::DateFormatter>();
        formatter->setLocale(locale);
        formatter->setTimeStyle(Platform::DateFormatter::Style::shortStyle);
        formatter->setDateStyle(Platform::DateFormatter::Style::longStyle);
        // Lets a word such as "today" take the place of the date where one applies, so the text
        // depends on the day it is made, and a stored copy can go out of date.
        formatter->setDoesRelativeDateFormatting(true);
        formatter->setFormattingContext(FormattingContext::beginningOfSentence);
        return formatter;
    });
}

} // namespace DateFormatters

namespace ByteCountFormatters {

std::shared_ptr<Platform::ByteCountFormatter> transferredDataBytesFormatter()
{
    // The key names no locale and none is set on the formatter, so each thread has a single entry
    // whatever locale its callers work with.
    return perThread<Platform::ByteCountFormatter>("transferred_data_bytes", [] {
        auto formatter = std::make_shared<Platform::ByteCountFormatter>();
        formatter->setCountStyle(Platform::ByteCountFormatter::CountStyle::binary);
        formatter->setZeroPadsFractionDigits(true);
        formatter->setFormattingContext(FormattingContext::dynamic);
        return formatter;
    });
}

} // namespace ByteCountFormatters

void setLocalizedDateFormatFromTemplate(Platform::DateFormatter& formatter, const std::string& dateFormatTemplate,
                                        const std::optional<Platform::Locale>& locale)
{
    // The locale serves only to turn the template into a pattern, and the formatter's own locale
    // is not changed. When no pattern can be made, the formatter gets an empty one and does not
    // keep its previous pattern.
    formatter.setDateFormat(Platform::DateFormatter::dateFormatFromTemplate(dateFormatTemplate, locale).value_or(std::string()));
}

} // namespace OVModels
