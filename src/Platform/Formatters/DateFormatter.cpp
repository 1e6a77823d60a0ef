/*
 * Turns dates into text through an ICU formatter built from a pattern, which comes either from the
 * caller or from the locale and the two styles. The pattern is the lasting state; the ICU object
 * is a cache, dropped or replaced when a setting that goes into it changes and rebuilt by the next
 * string() call that needs it. Relative formatting bypasses the cache with a one-off pattern that
 * holds the day's word. One mutex guards the instance, and restyle() and relativePattern() expect
 * it to be held already.
 */
#include "Platform/Formatters/DateFormatter.hpp"

#include "Platform/Formatters/Calendar.hpp"
#include "Platform/Formatters/IcuSupport.hpp"

#include <unicode/dtptngen.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>

#include <stdexcept>

namespace Platform {

// Keeps the ICU type out of the header, which only forward-declares this struct.
struct DateFormatter::IcuState {
    std::unique_ptr<icu::SimpleDateFormat> format;
};

namespace {

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style)
{
    switch (style) {
    case DateFormatter::Style::shortStyle: return icu::DateFormat::kShort;
    case DateFormatter::Style::mediumStyle: return icu::DateFormat::kMedium;
    case DateFormatter::Style::longStyle: return icu::DateFormat::kLong;
    case DateFormatter::Style::fullStyle: return icu::DateFormat::kFull;
    case DateFormatter::Style::none: break;
    }
    return icu::DateFormat::kNone;
}

// The locale's pattern for the two styles; empty when both are none.
std::string stylePattern(DateFormatter::Style dateStyle, DateFormatter::Style timeStyle, const Locale& locale)
{
    // An empty pattern is the signal for "nothing to format": string() then returns "" without
    // building an ICU object.
    if (dateStyle == DateFormatter::Style::none && timeStyle == DateFormatter::Style::none) {
        return {};
    }
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), Icu::locale(locale)));
    // Only SimpleDateFormat can give its pattern back. A null result from the factory ends here
    // too, since casting null yields null.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    if (!simple) {
        return {};
    }
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return Icu::toUtf8(pattern);
}

// Builds a formatter with zone and capitalization fixed in it, so a change to any of the four
// arguments needs a new object. Throws when ICU rejects the pattern.
std::unique_ptr<icu::SimpleDateFormat> makeFormat(const std::string& pattern, const Locale& locale,
                                                  const TimeZone& zone, FormattingContext context)
{
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(Icu::fromUtf8(pattern), Icu::locale(locale), status);
    if (U_FAILURE(status)) {
        throw std::invalid_argument("DateFormatter: ICU refuses the pattern \"" + pattern + "\": " + u_errorName(status));
    }
    // ICU takes ownership of the zone, so it gets a private clone, released from its unique_ptr to
    // avoid a double delete.
    format->adoptTimeZone(Icu::timeZone(zone).release());
    format->setContext(Icu::capitalization(context), status);
    return format;
}

} // namespace

DateFormatter::DateFormatter() : locale_(Locale::current()), timeZone_(TimeZone::current()) {}

// Defined here because destroying icu_ needs the complete IcuState.
DateFormatter::~DateFormatter() = default;

Locale DateFormatter::locale() const
{
    std::lock_guard lock(mutex_);
    return locale_;
}

void DateFormatter::setLocale(Locale locale)
{
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
    // Style patterns differ by locale and are derived again; an explicit pattern keeps its text,
    // but its month and day names still depend on the locale, hence the reset below in either
    // case.
    if (!explicitPattern_) {
        restyle();
    }
    icu_.reset();
}

TimeZone DateFormatter::timeZone() const
{
    std::lock_guard lock(mutex_);
    return timeZone_;
}

void DateFormatter::setTimeZone(TimeZone timeZone)
{
    std::lock_guard lock(mutex_);
    timeZone_ = std::move(timeZone);
    // The pattern does not depend on the zone, but the cached formatter holds a clone of the old
    // one.
    icu_.reset();
}

DateFormatter::Style DateFormatter::dateStyle() const
{
    std::lock_guard lock(mutex_);
    return dateStyle_;
}

void DateFormatter::setDateStyle(Style style)
{
    std::lock_guard lock(mutex_);
    dateStyle_ = style;
    restyle();
}

DateFormatter::Style DateFormatter::timeStyle() const
{
    std::lock_guard lock(mutex_);
    return timeStyle_;
}

void DateFormatter::setTimeStyle(Style style)
{
    std::lock_guard lock(mutex_);
    timeStyle_ = style;
    restyle();
}

// Derives the pattern from both styles and the locale. Clearing explicitPattern_ means that
// setting either style discards a pattern set by hand. The caller holds mutex_.
void DateFormatter::restyle()
{
    pattern_ = stylePattern(dateStyle_, timeStyle_, locale_);
    explicitPattern_ = false;
    icu_.reset();
}

std::string DateFormatter::dateFormat() const
{
    std::lock_guard lock(mutex_);
    return pattern_;
}

void DateFormatter::setDateFormat(const std::string& pattern)
{
    std::lock_guard lock(mutex_);
    // Built before any member is assigned, so a refused pattern throws with the old pattern and
    // cache intact. The object then becomes the cache instead of being built again.
    auto format = makeFormat(pattern, locale_, timeZone_, context_);
    pattern_ = pattern;
    explicitPattern_ = true;
    icu_ = std::make_unique<IcuState>(IcuState{std::move(format)});
}

std::optional<std::string> DateFormatter::dateFormatFromTemplate(const std::string& dateFormatTemplate,
                                                                 const std::optional<Locale>& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale = locale ? Icu::locale(*locale) : icu::Locale::getRoot();
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_FAILURE(status) || !generator) {
        return std::nullopt;
    }
    const icu::UnicodeString pattern = generator->getBestPattern(Icu::fromUtf8(dateFormatTemplate), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return Icu::toUtf8(pattern);
}

void DateFormatter::setLocalizedDateFormatFromTemplate(const std::string& dateFormatTemplate)
{
    // locale() releases the mutex before setDateFormat() takes it; holding it across this line
    // would deadlock, as std::mutex is not recursive. The result counts as an explicit pattern, so
    // later locale changes do not derive it again.
    setDateFormat(dateFormatFromTemplate(dateFormatTemplate, locale()).value_or(std::string()));
}

std::string DateFormatter::literalPattern(const std::string& text)
{
    std::string doubled;
    doubled.reserve(text.size() + 2);
    for (char c : text) {
        doubled += c;
        if (c == '\'') {
            doubled += '\'';
        }
    }
    // Also true for empty text. A single apostrophe thus returns as two, while o'clock goes on to
    // become 'o''clock'.
    if (text.find_first_not_of('\'') == std::string::npos) {
        return doubled;
    }
    std::string quoted;
    quoted.reserve(doubled.size() + 2);
    quoted.append("'").append(doubled).append("'");
    return quoted;
}

bool DateFormatter::doesRelativeDateFormatting() const
{
    std::lock_guard lock(mutex_);
    return relative_;
}

void DateFormatter::setDoesRelativeDateFormatting(bool relative)
{
    std::lock_guard lock(mutex_);
    // No cache reset: string() reads the flag on each call, and the cached formatter never
    // contains a relative word.
    relative_ = relative;
}

FormattingContext DateFormatter::formattingContext() const
{
    std::lock_guard lock(mutex_);
    return context_;
}

void DateFormatter::setFormattingContext(FormattingContext context)
{
    std::lock_guard lock(mutex_);
    context_ = context;
    icu_.reset();
}

std::string DateFormatter::string(Date date) const
{
    return string(date, Date::now());
}

// The style pattern with its date part replaced by the locale's word for the day, or empty
// when the day has no word.
std::string DateFormatter::relativePattern(Date date, Date now) const
{
    const Calendar calendar(timeZone_);
    const auto dateDay = calendar.dayNumber(date);
    const auto today = calendar.dayNumber(now);
    if (!dateDay || !today) {
        return {};
    }
    // Day numbers are taken in the formatter's own zone. Day 100 against today's 101 gives -1,
    // which picks LAST, the word for yesterday; more than two days either way has no word.
    const std::int64_t offset = *dateDay - *today;
    UDateDirection direction;
    switch (offset) {
    case -2: direction = UDAT_DIRECTION_LAST_2; break;
    case -1: direction = UDAT_DIRECTION_LAST; break;
    case 0: direction = UDAT_DIRECTION_THIS; break;
    case 1: direction = UDAT_DIRECTION_NEXT; break;
    case 2: direction = UDAT_DIRECTION_NEXT_2; break;
    default: return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale = Icu::locale(locale_);
    icu::RelativeDateTimeFormatter words(icuLocale, nullptr, UDAT_STYLE_LONG, Icu::capitalization(context_), status);
    icu::UnicodeString word;
    words.format(direction, UDAT_ABSOLUTE_DAY, word, status);
    // A locale may lack a word, notably for two days off; the empty result sends string() back to
    // the plain pattern.
    if (U_FAILURE(status) || word.isEmpty()) {
        return {};
    }
    // The date-only pattern is looked up inside the combined one, so the time part and the joining
    // text survive: "MMM d, y, h:mm a" becomes "'today', h:mm a".
    const std::string datePart = stylePattern(dateStyle_, Style::none, locale_);
    std::string pattern = pattern_;
    const auto at = pattern.find(datePart);
    // The empty check matters because find() locates an empty string at position 0, which would
    // insert the word without replacing a date.
    if (datePart.empty() || at == std::string::npos) {
        return {};
    }
    // Quoting keeps the letters of the word from being read as pattern fields.
    return pattern.replace(at, datePart.size(), literalPattern(Icu::toUtf8(word)));
}

std::string DateFormatter::string(Date date, Date now) const
{
    // Checked before the empty pattern, so a bad date throws even when the result would be "".
    if (!Icu::isRepresentable(date)) {
        throw std::invalid_argument("DateFormatter: the date " + std::to_string(date.secondsSinceReferenceDate)
                                    + " is not finite or outside the calendar's range");
    }
    std::lock_guard lock(mutex_);
    if (pattern_.empty()) {
        return {};
    }
    icu::UnicodeString text;
    // An unusable `now` does not throw; it only turns relative wording off for this call.
    if (relative_ && !explicitPattern_ && dateStyle_ != Style::none && Icu::isRepresentable(now)) {
        const std::string pattern = relativePattern(date, now);
        if (!pattern.empty()) {
            // Not cached, because the pattern holds a word that depends on both date and now.
            makeFormat(pattern, locale_, timeZone_, context_)->format(Icu::toUDate(date), text);
            return Icu::toUtf8(text);
        }
    }
    // Built lazily, so several setters in a row cost one construction. The lock covers both this
    // and the use below.
    if (!icu_) {
        icu_ = std::make_unique<IcuState>(IcuState{makeFormat(pattern_, locale_, timeZone_, context_)});
    }
    icu_->format->format(Icu::toUDate(date), text);
    return Icu::toUtf8(text);
}

} // namespace Platform
