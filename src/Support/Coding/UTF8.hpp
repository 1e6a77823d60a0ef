#pragma once
// JSON text is UTF-8; a string that is not cannot be written.

#include <string_view>

namespace Support::Coding {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text) noexcept;

} // namespace Support::Coding
