#pragma once
// Base64 with the standard alphabet (RFC 4648 section 4), strict both ways: the text is
// canonical, so decoding and encoding again gives the same text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Support::Coding {

// Padded with '=' to a multiple of four characters.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// No value unless the text is exactly what base64Encode writes: a multiple of four characters
// from the alphabet, '=' only as one or two final padding characters, no blanks or line breaks,
// and the unused bits of the last character zero.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

} // namespace Support::Coding
