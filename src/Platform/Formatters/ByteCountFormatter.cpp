/*
 * Turns a byte count into text such as "Zero KB", "1 byte" or "1.5 MB" through ICU, so number
 * shapes and the word for bytes follow the locale while KB to EB stay fixed strings. The work is
 * in string(), which takes one of three paths: a spelled-out zero, a plain count of bytes below
 * one KB, or a scaled number with its unit. The setters only store settings that string() reads at
 * its next call. One mutex guards those settings, and string() holds it to the end, so a result
 * never mixes old and new ones.
 */
#include "Platform/Formatters/ByteCountFormatter.hpp"

#include "Platform/Formatters/IcuSupport.hpp"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>
#include <unicode/rbnf.h>

#include <array>
#include <cmath>
#include <stdexcept>

namespace Platform {

namespace {

constexpr std::array<const char*, 6> unitNames = {"KB", "MB", "GB", "TB", "PB", "EB"};

int fractionDigits(std::size_t unitIndex)
{
    // The index counts from KB, so KB gets 0 digits, MB 1 and GB onwards 2.
    return unitIndex == 0 ? 0 : unitIndex == 1 ? 1 : 2;
}

double roundedHalfEven(double value, int digits)
{
    // With 1 digit, 1.25 becomes 12.5, goes to the even 12 and comes back as 1.2.
    const double scale = std::pow(10.0, digits);
    return std::nearbyint(value * scale) / scale; // the default rounding mode is to nearest, ties to even
}

} // namespace

ByteCountFormatter::CountStyle ByteCountFormatter::countStyle() const
{
    std::lock_guard lock(mutex_);
    return countStyle_;
}

void ByteCountFormatter::setCountStyle(CountStyle style)
{
    std::lock_guard lock(mutex_);
    countStyle_ = style;
}

bool ByteCountFormatter::zeroPadsFractionDigits() const
{
    std::lock_guard lock(mutex_);
    return zeroPadsFractionDigits_;
}

void ByteCountFormatter::setZeroPadsFractionDigits(bool pads)
{
    std::lock_guard lock(mutex_);
    zeroPadsFractionDigits_ = pads;
}

FormattingContext ByteCountFormatter::formattingContext() const
{
    std::lock_guard lock(mutex_);
    return context_;
}

void ByteCountFormatter::setFormattingContext(FormattingContext context)
{
    std::lock_guard lock(mutex_);
    context_ = context;
}

std::optional<Locale> ByteCountFormatter::locale() const
{
    std::lock_guard lock(mutex_);
    return locale_;
}

void ByteCountFormatter::setLocale(std::optional<Locale> locale)
{
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
}

std::string ByteCountFormatter::string(std::int64_t byteCount) const
{
    std::lock_guard lock(mutex_);
    const icu::Locale locale = Icu::locale(locale_ ? *locale_ : Locale::current());
    UErrorCode status = U_ZERO_ERROR;

    if (byteCount == 0) {
        icu::RuleBasedNumberFormat spell(icu::URBNF_SPELLOUT, locale, status);
        Icu::check(status, "ByteCountFormatter", "spell out numbers");
        icu::UnicodeString zero;
        spell.format(static_cast<int32_t>(0), zero);
        std::string word = Icu::toUtf8(zero);
        // Every context but the middle of a sentence capitalizes, the unknown default included.
        if (context_ != FormattingContext::middleOfSentence) {
            word = Icu::capitalizingFirstLetter(word, locale);
        }
        return word + " KB";
    }

    const double base = countStyle_ == CountStyle::memory || countStyle_ == CountStyle::binary ? 1024.0 : 1000.0;
    const double bytes = static_cast<double>(byteCount);
    // The magnitude decides, so -500 is also written in bytes.
    if (std::fabs(bytes) < base) {
        // The locale's plural rules decide "byte" or "bytes".
        icu::MeasureFormat format(locale, UMEASFMT_WIDTH_WIDE, status);
        Icu::check(status, "ByteCountFormatter", "make a measure format");
        icu::Measure measure(icu::Formattable(static_cast<int64_t>(byteCount)), icu::MeasureUnit::getByte().clone(), status);
        Icu::check(status, "ByteCountFormatter", "make a measure");
        icu::UnicodeString text;
        icu::FieldPosition position;
        format.formatMeasures(&measure, 1, text, position, status);
        Icu::check(status, "ByteCountFormatter", "format bytes");
        return Icu::toUtf8(text);
    }

    std::size_t unit = 0;
    double value = bytes / base;
    // The bound stops at EB, the last name. The largest 64-bit count is about 9.22 EB, so nothing
    // larger is needed.
    while (unit + 1 < unitNames.size() && std::fabs(value) >= base) {
        value /= base;
        ++unit;
    }
    // 999,999 bytes is "1 MB", not "1,000 KB".
    if (unit + 1 < unitNames.size() && std::fabs(roundedHalfEven(value, fractionDigits(unit))) >= base) {
        // For 999,999 the loop leaves 999.999 KB, which rounds to 1,000; dividing once more gives
        // 0.999999 MB, printed as "1 MB".
        value /= base;
        ++unit;
    }
    const int digits = fractionDigits(unit);
    // The rounding mode must match roundedHalfEven(), or the check above would foresee a different
    // number from the one printed. Without padding the minimum of 0 digits drops trailing zeros:
    // 1,500,000,000 gives "1.5 GB", with padding "1.50 GB".
    const auto number = icu::number::NumberFormatter::withLocale(locale)
                            .precision(icu::number::Precision::minMaxFraction(zeroPadsFractionDigits_ ? digits : 0, digits))
                            .roundingMode(UNUM_ROUND_HALFEVEN);
    const auto formatted = number.formatDouble(value, status);
    Icu::check(status, "ByteCountFormatter", "format a number");
    const icu::UnicodeString text = formatted.toString(status);
    Icu::check(status, "ByteCountFormatter", "format a number");
    return Icu::toUtf8(text) + " " + unitNames[unit];
}

} // namespace Platform
