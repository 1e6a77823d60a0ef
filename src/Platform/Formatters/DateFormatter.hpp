#pragma once
// Dates as text in a locale and time zone, by style or by pattern (ICU/Unicode date pattern
// syntax: "MMM d, yyyy 'at' HH:mm", literal text between apostrophes, "''" for an apostrophe).
// All members may be called from several threads; formatting is serialized per instance.

#include "Platform/Formatters/FormattingContext.hpp"
#include "Platform/Formatters/TimeZone.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Locale/Locale.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Platform {

class DateFormatter {
public:
    // The platform's style values.
    enum class Style : int { none = 0, shortStyle = 1, mediumStyle = 2, longStyle = 3, fullStyle = 4 };

    // The current locale and time zone, no styles, an empty pattern (formats to "").
    DateFormatter();
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    Locale locale() const;
    // Re-derives the pattern from the styles unless a pattern was set explicitly.
    void setLocale(Locale locale);
    TimeZone timeZone() const;
    void setTimeZone(TimeZone timeZone);

    // Setting a style replaces the pattern by the locale's pattern for both styles.
    Style dateStyle() const;
    void setDateStyle(Style style);
    Style timeStyle() const;
    void setTimeStyle(Style style);

    // The pattern in use: the one set, else the locale's for the styles.
    std::string dateFormat() const;
    // std::invalid_argument when ICU refuses the pattern; the formatter is then unchanged.
    void setDateFormat(const std::string& pattern);
    // The locale's pattern for a template of pattern fields ("yMMMd" -> "MMM d, y" in en_US),
    // the root locale's without a locale; none when ICU cannot derive one.
    static std::optional<std::string> dateFormatFromTemplate(const std::string& dateFormatTemplate,
                                                             const std::optional<Locale>& locale);
    // Pattern text that formats as `text` itself: quoted, its apostrophes doubled. A text of
    // apostrophes alone (or empty) goes unquoted, since "''" reads as one apostrophe wherever it
    // stands and would swallow the quotes around it.
    static std::string literalPattern(const std::string& text);
    // dateFormatFromTemplate() with this formatter's locale, as the pattern (empty when none).
    void setLocalizedDateFormatFromTemplate(const std::string& dateFormatTemplate);

    // With a date style, days near now read as words ("today", "yesterday", "tomorrow",
    // and the locale's words two days off where it has them). Ignored for explicit patterns.
    bool doesRelativeDateFormatting() const;
    void setDoesRelativeDateFormatting(bool relative);

    FormattingContext formattingContext() const;
    void setFormattingContext(FormattingContext context);

    // std::invalid_argument for a date that is not finite or outside the calendar's range.
    std::string string(Date date) const;
    // `now` decides which day is today for relative formatting.
    std::string string(Date date, Date now) const;

private:
    struct IcuState;

    void restyle();
    std::string relativePattern(Date date, Date now) const;

    mutable std::mutex mutex_;
    Locale locale_;
    TimeZone timeZone_;
    Style dateStyle_ = Style::none;
    Style timeStyle_ = Style::none;
    std::string pattern_;
    bool explicitPattern_ = false;
    bool relative_ = false;
    FormattingContext context_ = FormattingContext::unknown;
    // The ICU formatter of pattern_, made on first use after a change.
    mutable std::unique_ptr<IcuState> icu_;
};

} // namespace Platform
