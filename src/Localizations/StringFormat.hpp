#pragma once
// printf-style formatting of localized texts.

#include "Localizations/L10nLookup.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Localizations {

// Flags, width and precision of one conversion.
struct FormatSpec {
    bool leftAlign = false;
    bool zeroPad = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    int width = 0;
    std::optional<int> precision;
};

// A format read once: its literal runs and conversions, each with the argument it takes.
// Formatting it gives what formatString gives for the text it was read from.
class ParsedFormat {
public:
    std::string format(const std::vector<L10n::FormatArgument>& arguments) const;

private:
    friend ParsedFormat parseFormat(std::string_view format);

    struct Piece {
        std::string literal;
        std::size_t argument;
        FormatSpec spec;
        char conversion; // '@' for a text conversion
        bool isConversion;
    };
    std::vector<Piece> pieces_;
};

ParsedFormat parseFormat(std::string_view format);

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
