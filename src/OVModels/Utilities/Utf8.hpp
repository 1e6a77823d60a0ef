#pragma once
// UTF-8 walking for the text utilities, on the platform's decoder. Texts from outside may hold
// invalid bytes: each maximal invalid subsequence reads as one U+FFFD (as the platform repairs
// text), and the bytes themselves are left where they are unless an operation says it repairs
// them.

#include "Platform/Text/Utf8.hpp"

namespace OVModels::Utf8 {

using Platform::Utf8::Scalar;
using Platform::Utf8::decode;
using Platform::Utf8::append;
using Platform::Utf8::repaired;
using Platform::Utf8::utf16Length;

// The platform's whitespace set: the Unicode space separators (category Zs) and the tab.
// Line breaks are not in it.
bool isWhitespace(char32_t scalar) noexcept;

} // namespace OVModels::Utf8
