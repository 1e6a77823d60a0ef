/*
 * Hands the check to Platform::Utf8, giving the encoder one entry point.
 */
#include "Support/Coding/UTF8.hpp"

#include "Platform/Text/Utf8.hpp"

namespace Support::Coding {

bool isValidUTF8(std::string_view text) noexcept { return Platform::Utf8::isValid(text); }

} // namespace Support::Coding
