/*
 * Converts between the scanner type and its text; both functions must use the same spellings, and
 * matching is exact, so "Realtime" or an empty text gives nullopt.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerType.hpp"

namespace Antivirus {

std::string_view rawValue(AVScannerType type) noexcept
{
    return type == AVScannerType::realtime ? "realtime" : "manualOrScheduled";
}

std::optional<AVScannerType> avScannerTypeFromRawValue(std::string_view text) noexcept
{
    if (text == "manualOrScheduled") {
        return AVScannerType::manualOrScheduled;
    }
    if (text == "realtime") {
        return AVScannerType::realtime;
    }
    return std::nullopt;
}

} // namespace Antivirus
