#pragma once
// Text normalisation for search and display, the platform's UTF-16 ranges, IP address
// recognition and decoding of fixed-size C character arrays.

#include "Platform/Locale/Locale.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace OVModels {

// A range as the platform's text APIs count it: UTF-16 code units.
struct NSRange {
    std::size_t location = 0;
    std::size_t length = 0;

    friend bool operator==(const NSRange&, const NSRange&) = default;
};

// A range of bytes of a UTF-8 text, [lowerBound, upperBound).
struct StringRange {
    std::size_t lowerBound = 0;
    std::size_t upperBound = 0;

    friend bool operator==(const StringRange&, const StringRange&) = default;
};

// The text folded case-, diacritic- and width-insensitively, for comparing and searching:
// full-width and half-width forms become their ordinary forms, nonspacing marks go, case is
// folded (the Turkic way for a Turkish or Azerbaijani locale). Invalid bytes become U+FFFD.
std::string normalized(std::string_view text, const std::optional<Platform::Locale>& locale = std::nullopt);

// Leading and trailing whitespace removed and every inner run of it replaced by one space.
// Whitespace is the space separators and the tab; line breaks stay.
std::string condensingWhitespaces(std::string_view text);

// Location 0 and the text's length in UTF-16 code units.
NSRange fullNSRange(std::string_view text) noexcept;
// The whole text, as bytes.
StringRange fullRange(std::string_view text) noexcept;

// The part of the text that a UTF-16 range covers; none when the range reaches beyond the
// text or either end falls inside a character's encoding (between the halves of a surrogate
// pair).
std::optional<std::string> substring(std::string_view text, NSRange range);

// The C library's parser decides (inet_pton): dotted-quad IPv4 only; no ports, prefixes,
// brackets or zone suffixes.
bool isIPv4(std::string_view text);
bool isIPv6(std::string_view text);
bool isIpAddress(std::string_view text);

// The first `length` bytes of a C character array (never more than its size; none for a
// negative length) decoded as UTF-8, invalid sequences replaced by U+FFFD. Zero bytes inside
// the length are kept, so pass the text's length without its terminator.
std::string stringFromCChars(std::span<const char> bytes, std::ptrdiff_t length);

template <std::size_t N>
std::string stringFromTupleOfCChars(const char (&bytes)[N], std::ptrdiff_t length)
{
    return stringFromCChars(std::span<const char>(bytes, N), length);
}
template <std::size_t N>
std::string stringFromTupleOfCChars(const std::array<char, N>& bytes, std::ptrdiff_t length)
{
    return stringFromCChars(std::span<const char>(bytes.data(), N), length);
}

} // namespace OVModels
