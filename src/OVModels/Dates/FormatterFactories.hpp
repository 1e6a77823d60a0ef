#pragma once
// Configured formatters. Per-thread ones live in the calling thread's dictionary under fixed
// keys until the thread ends, so a thread keeps reusing its own instances; the returned pointer
// stays valid as long as it is held. The four process-wide duration formatters are made once
// and are read-only; each serializes its own formatting, so any thread may use them at once.

#include "Platform/Formatters/ByteCountFormatter.hpp"
#include "Platform/Formatters/Calendar.hpp"
#include "Platform/Formatters/DateComponentsFormatter.hpp"
#include "Platform/Formatters/DateFormatter.hpp"
#include "Platform/Locale/Locale.hpp"

#include <memory>
#include <optional>
#include <string>

namespace OVModels {

namespace DateComponentsFormatters {

// Per thread under "dcf_full_style.<units>.<locale identifier>": named units in full, all zero
// units dropped, capitalized for the beginning of a sentence, unit names in `locale`.
// std::invalid_argument for units the formatter does not support (months, years).
std::shared_ptr<Platform::DateComponentsFormatter> fullStyle(Platform::CalendarUnits allowedUnits,
                                                             const Platform::Locale& locale);
// Per thread under "dcf_longTimer": "1:05:03" / "0:00:05" (positional, padded, hours to seconds,
// at most three units, standalone).
std::shared_ptr<Platform::DateComponentsFormatter> longTimer();

// Process-wide. Positional, padded: "1:05:03", "0:05:03".
const Platform::DateComponentsFormatter& hourMinuteSecond();
// Process-wide. Positional, padded: "5:03", "65:03".
const Platform::DateComponentsFormatter& minuteSecond();
// Process-wide. Minutes in full: "5 minutes".
const Platform::DateComponentsFormatter& minutes();
// Process-wide. Positional minutes: "5".
const Platform::DateComponentsFormatter& minutesShort();

} // namespace DateComponentsFormatters

namespace DateFormatters {

// Per thread under "mediumDateOnly.<locale identifier>": the medium date, no time, for the middle
// of a sentence.
std::shared_ptr<Platform::DateFormatter> mediumDateOnly(const Platform::Locale& locale);
// Per thread under "relativeLongDateAndShortTime.<locale identifier>": long date and short time,
// "Today"/"Yesterday" for near days, for the beginning of a sentence.
std::shared_ptr<Platform::DateFormatter> relativeLongDateAndShortTime(const Platform::Locale& locale);

} // namespace DateFormatters

namespace ByteCountFormatters {

// Per thread under "transferred_data_bytes": binary units (1,024 bytes to the KB), fraction
// digits always shown ("1.0 MB"), dynamic context.
std::shared_ptr<Platform::ByteCountFormatter> transferredDataBytesFormatter();

} // namespace ByteCountFormatters

// Sets the formatter's pattern to `locale`'s pattern for the template ("yMMMd"), the root
// locale's when none is given; an empty pattern when no pattern can be derived.
void setLocalizedDateFormatFromTemplate(Platform::DateFormatter& formatter, const std::string& dateFormatTemplate,
                                        const std::optional<Platform::Locale>& locale);

} // namespace OVModels
