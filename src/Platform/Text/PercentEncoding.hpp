#pragma once
// The one percent-decoder: URLs, links and folder paths from outside all go through it.

#include <optional>
#include <string>
#include <string_view>

namespace Platform::PercentEncoding {

// The bytes behind the escapes; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> decoded(std::string_view text);

// As decoded, and nothing when the bytes are not well-formed UTF-8 (text that names things).
std::optional<std::string> decodedText(std::string_view text);

} // namespace Platform::PercentEncoding
