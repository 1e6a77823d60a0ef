#pragma once
// The two configured number formatters of user-visible counts, cached per thread and locale so
// that no formatter is ever shared between threads (ICU formatters are not meant to be).

#include "Platform/Locale/Locale.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class NumberFormat;
U_NAMESPACE_END

namespace OVModels {

// A decimal formatter with no fraction digits and at least one integer digit.
class CountFormatter {
public:
    enum class Rounding { halfEven, halfUp };
    enum class Context { beginningOfSentence, middleOfSentence };

    CountFormatter(const Platform::Locale& locale, Rounding rounding, Context context);
    ~CountFormatter();
    CountFormatter(const CountFormatter&) = delete;
    CountFormatter& operator=(const CountFormatter&) = delete;

    template <typename Number>
        requires std::is_arithmetic_v<Number>
    std::string string(Number number) const
    {
        if constexpr (std::is_floating_point_v<Number>) {
            return formatDouble(static_cast<double>(number));
        } else if constexpr (std::is_unsigned_v<Number> && sizeof(Number) >= sizeof(std::int64_t)) {
            return formatDecimal(std::to_string(number));
        } else {
            return formatInteger(static_cast<std::int64_t>(number));
        }
    }

    const std::string& localeIdentifier() const noexcept { return localeIdentifier_; }

private:
    std::string formatDouble(double number) const;
    std::string formatInteger(std::int64_t number) const;
    std::string formatDecimal(const std::string& digits) const;

    std::string localeIdentifier_;
    std::unique_ptr<icu::NumberFormat> format_;
};

// Cached under "monthCountFormatter.<locale identifier>": rounding half-even (the formatter's
// default), beginning-of-sentence context.
std::shared_ptr<const CountFormatter> monthCountFormatter(const Platform::Locale& locale);

// Cached under "percentNumberFormatter.<locale identifier>": rounding half-up, middle-of-sentence
// context. Decimal style: no percent sign ("13" for 12.5).
std::shared_ptr<const CountFormatter> percentsFormatter(const Platform::Locale& locale);

} // namespace OVModels
