#pragma once
// printf-style formatting of localized texts.

#include "Localizations/L10nLookup.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace Localizations {

// Fills `arguments` into `format`. Conversions: "%@", "%s" (text), "%d", "%i", "%u" with the
// length modifiers h, hh, l, ll, q, z, j, t (decimal), "%x", "%X", "%o", "%%"; positional forms
// ("%2$@"); flags "-", "0", "+", " " and a width; a precision for numbers and texts. An
// argument of the other kind is formatted as its own kind (an integer in "%@" is its decimal
// text, a text in "%d" is the text). A missing argument formats as empty text; an unknown
// conversion is copied unchanged. Digits are ASCII whatever the current locale.
std::string formatString(std::string_view format, const std::vector<L10n::FormatArgument>& arguments);

// Replaces every "%@{name}" (a name of at least one character, no line break, shortest match)
// by "%@".
std::string reduceNamedPlaceholders(std::string_view text);

} // namespace Localizations
