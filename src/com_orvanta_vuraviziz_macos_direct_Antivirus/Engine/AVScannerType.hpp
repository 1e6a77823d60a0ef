#pragma once
// The two scanners of the extension: the application's manual and scheduled scans, and real-time
// protection's file events. The raw value also prefixes every instance identifier.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace Antivirus {

enum class AVScannerType { manualOrScheduled, realtime };

// "manualOrScheduled", "realtime".
std::string_view rawValue(AVScannerType type) noexcept;
// None for any other text.
std::optional<AVScannerType> avScannerTypeFromRawValue(std::string_view text) noexcept;

} // namespace Antivirus
