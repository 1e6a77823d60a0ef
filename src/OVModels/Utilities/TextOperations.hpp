#pragma once
// Blankness, cutting and padding of texts. Counts and lengths are in user-perceived characters
// (extended grapheme clusters), never bytes or code units. Texts over 2 GiB cannot be cut into
// characters (ICU's offsets are 32-bit): the character-counting operations throw
// std::length_error for them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

// True when nothing but whitespace (space separators and tabs, not line breaks) is left after
// trimming both ends; the empty text is blank.
bool isBlank(std::string_view text);
bool isNotBlank(std::string_view text);

// The number of characters.
std::size_t characterCount(std::string_view text);

// The text cut from the start into pieces of maxLength characters, the last one holding the
// rest; joined in order they give the text back. The empty text, and a length of 0 or less,
// give an empty list.
std::vector<std::string> componentsWithMaxLength(std::string_view text, std::int64_t maxLength);

// The text after (length - characters) copies of `pad`; unchanged (never shortened) when it is
// already that long. std::invalid_argument unless `pad` is exactly one character.
std::string leftPadding(std::string_view text, std::int64_t toLength, std::string_view pad);

} // namespace OVModels
