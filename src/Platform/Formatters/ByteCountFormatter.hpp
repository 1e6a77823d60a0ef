#pragma once
// Byte counts as text the way the platform writes them: "Zero KB", "1 byte", "999 bytes",
// "1 KB", "1.5 MB", "2.25 GB". Numbers follow the locale ("1,5 MB" in German). All members may
// be called from several threads.

#include "Platform/Formatters/FormattingContext.hpp"
#include "Platform/Locale/Locale.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Platform {

class ByteCountFormatter {
public:
    // The platform's values: file and decimal count 1,000 bytes to the KB, memory and binary 1,024.
    enum class CountStyle : int { file = 0, memory = 1, decimal = 2, binary = 3 };

    ByteCountFormatter() = default;
    ByteCountFormatter(const ByteCountFormatter&) = delete;
    ByteCountFormatter& operator=(const ByteCountFormatter&) = delete;

    CountStyle countStyle() const;
    void setCountStyle(CountStyle style);
    // Always the unit's number of fraction digits ("1.0 MB" rather than "1 MB").
    bool zeroPadsFractionDigits() const;
    void setZeroPadsFractionDigits(bool pads);
    // "zero" is lower case in the middle of a sentence, capitalized otherwise.
    FormattingContext formattingContext() const;
    void setFormattingContext(FormattingContext context);
    // None: the current locale at each call.
    std::optional<Locale> locale() const;
    void setLocale(std::optional<Locale> locale);

    // Bytes below one KB are counted as bytes; larger counts in the largest unit (KB to EB) that
    // keeps the number at 1 or more, with 0 fraction digits for KB, 1 for MB and 2 from GB on,
    // rounded half to even; a count that rounds up to a whole next unit is shown in that unit.
    std::string string(std::int64_t byteCount) const;

private:
    mutable std::mutex mutex_;
    CountStyle countStyle_ = CountStyle::file;
    bool zeroPadsFractionDigits_ = false;
    FormattingContext context_ = FormattingContext::unknown;
    std::optional<Locale> locale_;
};

} // namespace Platform
