#pragma once
// Texts of the Security framework's result codes (OSStatus), as SecCopyErrorMessageString
// gives them.

#include <cstdint>
#include <optional>
#include <string>

namespace Platform::SecurityStatus {

// The message of a known status; nothing for a code the table does not hold.
std::optional<std::string> errorMessage(std::int32_t status);

} // namespace Platform::SecurityStatus
