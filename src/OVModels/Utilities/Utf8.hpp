#pragma once
// UTF-8 walking for the text utilities. Texts from outside may hold invalid bytes: each maximal
// invalid subsequence reads as one U+FFFD (as the platform repairs text), and the bytes
// themselves are left where they are unless an operation says it repairs them.

#include <cstddef>
#include <string>
#include <string_view>

namespace OVModels::Utf8 {

struct Scalar {
    char32_t value;      // U+FFFD for an invalid sequence
    std::size_t length;  // bytes taken, at least 1
    bool valid;
};

// The scalar starting at byte `at` (which must be < text.size()).
Scalar decode(std::string_view text, std::size_t at) noexcept;

void append(std::string& out, char32_t scalar);

// The text with every invalid sequence replaced by U+FFFD; zero bytes are kept.
std::string repaired(std::string_view text);

// The platform's whitespace set: the Unicode space separators (category Zs) and the tab.
// Line breaks are not in it.
bool isWhitespace(char32_t scalar) noexcept;

// Code units the text takes in UTF-16 (an invalid sequence counts as its one U+FFFD).
std::size_t utf16Length(std::string_view text) noexcept;

} // namespace OVModels::Utf8
