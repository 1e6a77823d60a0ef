#pragma once
// Base64 for text that arrives wrapped or decorated (line breaks, blanks, stray characters),
// beside the strict form of Base64.hpp: every character outside the alphabet and '=' is
// skipped first. What is left must still be whole: a multiple of four characters, with '='
// only as one or two final padding characters. The unused bits of the last character are
// ignored.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Support::Coding {

std::optional<std::vector<std::uint8_t>> base64DecodeIgnoringUnknownCharacters(std::string_view text);

} // namespace Support::Coding
