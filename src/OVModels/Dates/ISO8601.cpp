/*
 * Turns an internet date-time text into a Platform::Date and offers the same parsing as a decoding
 * strategy for JSON. A cursor walks the text once from left to right, and a field that does not
 * fit ends the parse with no date. Calendar and clock ranges are checked only after the whole text
 * has been read; then the local time minus its offset becomes a count of seconds from the
 * platform's reference date. The fraction stays text until that last step, so that it is not
 * rounded on its own first.
 */
#include "OVModels/Dates/ISO8601.hpp"

#include "Support/Coding/Coding.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

namespace OVModels {

namespace {

// Longer fractions are refused, not cut off. The bound also keeps the power of ten in
// secondsWithFraction at 1,000,000,000 or less, well inside 64 bits.
constexpr std::size_t maxFractionDigits = 9;

// A read position over text it does not own: the characters must outlive the cursor and the views
// that digitRun returns. The position never passes the end, so the subtraction in digits cannot
// wrap.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return position_ == text_.size(); }

    // Exactly `count` ASCII digits.
    std::optional<int> digits(std::size_t count)
    {
        if (text_.size() - position_ < count) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[position_ + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        // Moves only after every digit has been checked, so a failed read leaves the position
        // where it was.
        position_ += count;
        return value;
    }

    bool literal(char expected)
    {
        if (atEnd() || text_[position_] != expected) {
            return false;
        }
        ++position_;
        return true;
    }

    // The run of ASCII digits from here (possibly empty).
    std::string_view digitRun()
    {
        const std::size_t start = position_;
        while (!atEnd() && text_[position_] >= '0' && text_[position_] <= '9') {
            ++position_;
        }
        return text_.substr(start, position_ - start);
    }

    std::optional<char> peek() const
    {
        if (atEnd()) return std::nullopt;
        return text_[position_];
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// Whole seconds plus a decimal fraction, as the double nearest to the exact sum: the sum is
// written as one decimal text and read back once, so it is rounded once.
double secondsWithFraction(std::int64_t whole, std::string_view fraction)
{
    if (fraction.empty()) {
        return static_cast<double>(whole);
    }
    // Sign, whole part and fraction digits of the sum.
    bool negative = false;
    // From zero upwards the two parts can simply be joined: 12 and "5" give "12.5".
    std::uint64_t magnitude = static_cast<std::uint64_t>(whole);
    std::string digits(fraction);
    if (whole < 0) {
        // -w + 0.f = -((w - 1) + (1 - 0.f)); 1 - 0.f in the same number of digits.
        std::uint64_t parts = 0;
        std::uint64_t scale = 1;
        for (char c : fraction) {
            parts = parts * 10 + static_cast<std::uint64_t>(c - '0');
            scale *= 10;
        }
        // Without this exit, scale - parts would be one digit longer than the fraction ("00" gives
        // 100) and the padding length below would wrap.
        if (parts == 0) {
            return static_cast<double>(whole);
        }
        // The sign is kept apart because the magnitude can become 0: -1 and "5" give 0 and "5",
        // hence "-0.5".
        negative = true;
        magnitude = static_cast<std::uint64_t>(-(whole + 1));
        digits = std::to_string(scale - parts);
        // Restores the leading zeros that to_string drops: -2 and "95" leave 100 - 95 = 5, padded
        // to "05", so the text becomes "-1.05".
        digits.insert(digits.begin(), fraction.size() - digits.size(), '0');
    }
    std::string text;
    text.reserve(32);
    if (negative) {
        text.push_back('-');
    }
    text.append(std::to_string(magnitude));
    text.push_back('.');
    text.append(digits);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

std::optional<Platform::Date> parseInternetDateTime(std::string_view text, bool withFractionalSeconds)
{
    using namespace std::chrono;
    Cursor cursor(text);
    const auto year = cursor.digits(4);
    if (!year || !cursor.literal('-')) return std::nullopt;
    const auto month = cursor.digits(2);
    if (!month || !cursor.literal('-')) return std::nullopt;
    const auto day = cursor.digits(2);
    if (!day || !cursor.literal('T')) return std::nullopt;
    const auto hour = cursor.digits(2);
    if (!hour || !cursor.literal(':')) return std::nullopt;
    const auto minute = cursor.digits(2);
    if (!minute || !cursor.literal(':')) return std::nullopt;
    const auto second = cursor.digits(2);
    if (!second) return std::nullopt;

    std::string_view fraction;
    if (withFractionalSeconds) {
        if (!cursor.literal('.')) return std::nullopt;
        fraction = cursor.digitRun();
        if (fraction.empty() || fraction.size() > maxFractionDigits) return std::nullopt;
    }

    int offsetSeconds = 0;
    const auto zone = cursor.peek();
    if (zone == 'Z') {
        cursor.literal('Z');
    } else if (zone == '+' || zone == '-') {
        cursor.literal(*zone);
        const auto offsetHours = cursor.digits(2);
        if (!offsetHours || !cursor.literal(':')) return std::nullopt;
        const auto offsetMinutes = cursor.digits(2);
        if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        // A positive offset means local time is ahead of UTC, so it is subtracted below:
        // 1970-01-01T00:30:00+01:00 gives 1800 - 3600 = -1800 Unix seconds.
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (zone == '-' ? -1 : 1);
    } else {
        // Also reached when the format without a fraction meets a '.' after the seconds.
        return std::nullopt;
    }
    if (!cursor.atEnd()) return std::nullopt;

    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // Must precede the sys_days conversion, which gives no meaningful result for a month such as
    // 13. An impossible day such as 2023-02-29 fails here too.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::int64_t unixSeconds = static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86400
                                     + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    return Platform::Date{secondsWithFraction(unixSeconds - Platform::Date::referenceDateUnixSeconds, fraction)};
}

std::optional<Platform::Date> getDateFromTimestamp(std::string_view text)
{
    // No text fits both formats, since one needs a '.' after the seconds and the other refuses it,
    // so the order of the attempts does not change the result.
    if (auto date = parseInternetDateTime(text, true)) {
        return date;
    }
    return parseInternetDateTime(text, false);
}

const Support::Coding::DateDecodingStrategy& defaultISO8601()
{
    // The first call builds the strategy, even if several threads arrive together; it captures
    // nothing, so sharing it carries no state between decodes.
    static const Support::Coding::DateDecodingStrategy strategy = [](const Support::Coding::Decoder& decoder) {
        const auto container = decoder.singleValueContainer();
        const auto text = container.decode<std::string>();
        if (auto date = getDateFromTimestamp(text)) {
            return *date;
        }
        throw Support::Coding::DecodingError::dataCorrupted(container.codingPath(), "Invalid date format: " + text);
    };
    return strategy;
}

} // namespace OVModels
