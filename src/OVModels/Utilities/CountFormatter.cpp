/*
 * Formats numbers as whole-number text for a locale through an ICU decimal format. The constructor
 * fixes rounding and capitalization context, and the three format functions differ only in the
 * type of number they hand to ICU. monthCountFormatter() and percentsFormatter() share formatters
 * through a cache kept per thread.
 */
#include "OVModels/Utilities/CountFormatter.hpp"

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/udisplaycontext.h>

#include <stdexcept>
#include <unordered_map>

namespace OVModels {

namespace {

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The key leaves out rounding and context, so a prefix must always come with the same pair;
// otherwise the first formatter made would answer for both. If construction throws, the slot stays
// null and the next call tries again.
std::shared_ptr<const CountFormatter> cached(const char* prefix, const Platform::Locale& locale,
                                             CountFormatter::Rounding rounding, CountFormatter::Context context)
{
    // This thread's own formatters, by "<prefix>.<locale identifier>".
    thread_local std::unordered_map<std::string, std::shared_ptr<const CountFormatter>> formatters;
    const std::string key = std::string(prefix) + "." + locale.identifier();
    auto& slot = formatters[key];
    if (!slot) {
        slot = std::make_shared<const CountFormatter>(locale, rounding, context);
    }
    return slot;
}

} // namespace

// An identifier with an embedded NUL is replaced by the empty one, because c_str() would otherwise
// cut it there and pick the locale named by the first part.
CountFormatter::CountFormatter(const Platform::Locale& locale, Rounding rounding, Context context)
    : localeIdentifier_(locale.identifier())
{
    // ICU falls back to the root locale for identifiers it has no data for, which formats plainly.
    icu::Locale icuLocale(localeIdentifier_.find('\0') == std::string::npos ? localeIdentifier_.c_str() : "");
    if (icuLocale.isBogus()) {
        icuLocale = icu::Locale::getRoot();
    }
    UErrorCode status = U_ZERO_ERROR;
    format_.reset(icu::NumberFormat::createInstance(icuLocale, UNUM_DECIMAL, status));
    if (U_FAILURE(status) || !format_) {
        throw std::runtime_error(std::string("ICU number format: ") + u_errorName(status));
    }
    format_->setContext(context == Context::beginningOfSentence ? UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE
                                                                : UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE,
                        status);
    // Rounding decides the result for halves: 2.5 becomes 3 with halfUp and 2 with halfEven, while
    // 3.5 becomes 4 with both.
    format_->setMaximumFractionDigits(0);
    format_->setMinimumIntegerDigits(1);
    if (rounding == Rounding::halfUp) {
        format_->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
    } else {
        format_->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    }
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU number format context: ") + u_errorName(status));
    }
}

CountFormatter::~CountFormatter() = default;

std::string CountFormatter::formatDouble(double number) const
{
    icu::UnicodeString out;
    format_->format(number, out);
    return utf8(out);
}

// The 64-bit overload keeps integers beyond 2^53 exact, which a detour through double would not.
std::string CountFormatter::formatInteger(std::int64_t number) const
{
    icu::UnicodeString out;
    format_->format(static_cast<int64_t>(number), out);
    return utf8(out);
}

// Takes the number as decimal text, so its digits are not rounded to a double first. ICU calls do
// nothing once the status holds a failure, so the one check after formatting also catches text
// that is not a number.
std::string CountFormatter::formatDecimal(const std::string& digits) const
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Formattable value(icu::StringPiece(digits.data(), static_cast<int32_t>(digits.size())), status);
    icu::UnicodeString out;
    format_->format(value, out, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU number format: ") + u_errorName(status));
    }
    return utf8(out);
}

std::shared_ptr<const CountFormatter> monthCountFormatter(const Platform::Locale& locale)
{
    return cached("monthCountFormatter", locale, CountFormatter::Rounding::halfEven,
                  CountFormatter::Context::beginningOfSentence);
}

// The decimal style neither multiplies by 100 nor adds a percent sign: 12.5 is formatted as 13,
// where monthCountFormatter() gives 12.
std::shared_ptr<const CountFormatter> percentsFormatter(const Platform::Locale& locale)
{
    return cached("percentNumberFormatter", locale, CountFormatter::Rounding::halfUp,
                  CountFormatter::Context::middleOfSentence);
}

} // namespace OVModels
