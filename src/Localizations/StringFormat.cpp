/*
 * Turns printf-like texts into lists of pieces and fills them with arguments.
 * reduceNamedPlaceholders() first rewrites named placeholders to plain ones, parseFormat() then
 * splits the text into literals and conversions, and ParsedFormat::format() walks those pieces.
 * Parsing never looks at the arguments, so one parsed format can be kept and filled many times.
 * Text from a table never reaches snprintf directly: its format is rebuilt from parsed fields to
 * fit the type of the value passed.
 */
#include "Localizations/StringFormat.hpp"

#include "Platform/Text/Utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace Localizations {

namespace {

// Keeps a hostile width or precision from allocating without bound.
constexpr int maximumWidth = 4096;

// Length in bytes of the line terminator at `position` (ICU's: \n \v \f \r U+0085 U+2028
// U+2029), 0 when there is none.
std::size_t lineTerminatorAt(std::string_view text, std::size_t position)
{
    // Ill-formed bytes are mapped to U+0000, which no case matches, so they count as ordinary
    // text.
    const auto scalar = Platform::Utf8::decode(text, position);
    switch (scalar.valid ? scalar.value : U'\0') {
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U'\u0085':
    case U'\u2028':
    case U'\u2029':
        return scalar.length;
    default:
        return 0;
    }
}

// Widths and precisions count scalars with ill-formed bytes joining the scalar before them.
constexpr auto countingRule = Platform::Utf8::IllFormed::leadBytes;

using Spec = FormatSpec;

// Pads with spaces even when zeroPad is set. Width counts scalars, not bytes: "é" at width 3 gets
// two spaces although it takes two bytes. The cast relies on width not being negative, which holds
// because number() reads no sign.
std::string padded(std::string_view text, const Spec& spec)
{
    std::string out;
    const auto length = Platform::Utf8::scalarCount(text, countingRule);
    const auto width = static_cast<std::size_t>(spec.width);
    if (length >= width) {
        return std::string(text);
    }
    const std::string padding(width - length, ' ');
    return spec.leftAlign ? std::string(text) + padding : padding + std::string(text);
}

std::string textOf(const L10n::FormatArgument& argument)
{
    if (const auto* text = std::get_if<std::string>(&argument)) {
        return *text;
    }
    return std::to_string(std::get<std::int64_t>(argument));
}

// Precision cuts before width pads: "%5.2@" with "abc" gives three spaces and "ab". An integer is
// cut by its digits in the same way.
std::string formatText(const L10n::FormatArgument& argument, const Spec& spec)
{
    auto text = textOf(argument);
    if (spec.precision) {
        text = std::string(Platform::Utf8::prefix(text, static_cast<std::size_t>(*spec.precision), countingRule));
    }
    return padded(text, spec);
}

// Builds the snprintf format from the parsed fields. The written length modifier is gone by now,
// so lengthAndConversion must name the exact C type handed to printed(): "%-08.3hd" becomes
// "%-08.3lld" for a long long.
std::string cFormat(const Spec& spec, const char* lengthAndConversion)
{
    std::string format = "%";
    if (spec.leftAlign) format += '-';
    if (spec.zeroPad) format += '0';
    if (spec.plus) format += '+';
    if (spec.space) format += ' ';
    if (spec.alternate) format += '#';
    if (spec.width > 0) format += std::to_string(spec.width);
    if (spec.precision) {
        format += '.';
        format += std::to_string(*spec.precision);
    }
    return format + lengthAndConversion;
}

template <typename Value>
std::string printed(const std::string& format, Value value)
{
    // The first call only measures. Zero is a valid length, as "%.0d" prints nothing for 0, and is
    // handled together with the negative error result.
    const int length = std::snprintf(nullptr, 0, format.c_str(), value);
    if (length <= 0) {
        return {};
    }
    // One byte more than the text, because snprintf also writes a terminator; the resize drops it
    // again.
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), value);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string formatNumber(const L10n::FormatArgument& argument, const Spec& spec, char conversion)
{
    const auto* integer = std::get_if<std::int64_t>(&argument);
    if (integer == nullptr) {
        // A text given to a number conversion is printed as it is, with width applied and
        // precision ignored.
        return padded(std::get<std::string>(argument), spec);
    }
    switch (conversion) {
    case 'd':
    case 'i':
    case 'D':
        return printed(cFormat(spec, "lld"), static_cast<long long>(*integer));
    case 'u':
    case 'U':
        // The unsigned conversions show a negative integer as its 64-bit two's complement, so -1
        // with "%x" gives sixteen "f".
        return printed(cFormat(spec, "llu"), static_cast<unsigned long long>(*integer));
    case 'x':
        return printed(cFormat(spec, "llx"), static_cast<unsigned long long>(*integer));
    case 'X':
        return printed(cFormat(spec, "llX"), static_cast<unsigned long long>(*integer));
    case 'o':
    case 'O':
        return printed(cFormat(spec, "llo"), static_cast<unsigned long long>(*integer));
    default: {
        // Only the floating-point letters get here, since parseFormat() admits no others and "@"
        // goes to formatText(). The cast is required because they read a double: 3 with "%.1f"
        // gives "3.0".
        const char doubleConversion[2] = {conversion, '\0'};
        return printed(cFormat(spec, doubleConversion), static_cast<double>(*integer));
    }
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number, capped; none when there is no digit.
std::optional<int> number(std::string_view format, std::size_t& position)
{
    if (position >= format.size() || !isDigit(format[position])) {
        return std::nullopt;
    }
    long value = 0;
    while (position < format.size() && isDigit(format[position])) {
        // Capping at every step keeps the product within a 32-bit long however many digits follow,
        // and the loop still consumes them all.
        value = std::min<long>(value * 10 + (format[position] - '0'), 1'000'000);
        ++position;
    }
    return static_cast<int>(value);
}

} // namespace

// Turns "%@{name}" into "%@", so "Hi %@{user}!" becomes "Hi %@!". A name needs at least one
// character and can't span lines; anything else stays as written. Run it before parseFormat(),
// which would take "%@" as the conversion and print "{user}" as text.
std::string reduceNamedPlaceholders(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i).starts_with("%@{")) {
            const auto nameStart = i + 3;
            if (nameStart < text.size() && lineTerminatorAt(text, nameStart) == 0) {
                // The name's first character may itself be "}"; the match ends at the next one.
                std::size_t k = nameStart + 1;
                // Stepping by bytes is enough to find the end, as "}" is ASCII and can't occur
                // inside a multi-byte UTF-8 character.
                while (k < text.size() && text[k] != '}' && lineTerminatorAt(text, k) == 0) {
                    ++k;
                }
                if (k < text.size() && text[k] == '}') {
                    out += "%@";
                    i = k + 1;
                    continue;
                }
            }
        }
        // After a failed match only one byte is copied, so a placeholder that starts later in the
        // same stretch is still found.
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// Reads each conversion in the order position, flags, width, precision, length modifier, letter.
// Malformed input is no error: what can't be read as a conversion is kept as literal text.
ParsedFormat parseFormat(std::string_view format)
{
    ParsedFormat parsed;
    std::string literal;
    literal.reserve(format.size());
    // Neighbouring literal text, "%%" and unknown conversions included, gathers into one piece.
    // The clear() is needed because a moved-from string has an unspecified value.
    const auto flushLiteral = [&] {
        if (!literal.empty()) {
            parsed.pieces_.push_back(ParsedFormat::Piece{std::move(literal), 0, {}, '\0', false});
            literal.clear();
        }
    };
    std::size_t nextArgument = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            literal.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            literal.push_back('%');
            i += 2;
            continue;
        }
        std::size_t p = i + 1;
        std::optional<std::size_t> position;
        {
            // Digits here may be a position or a width, so they are read on a copy: "%2$@" selects
            // index 1, while "%5d" leaves p in place for the width to be read below.
            auto probe = p;
            const auto index = number(format, probe);
            if (index && probe < format.size() && format[probe] == '$') {
                // Positions count from 1. For zero only the "%" is consumed, and the rest is
                // scanned again as text, so "%0$@" comes out unchanged.
                if (*index == 0) {
                    literal.push_back('%');
                    ++i;
                    continue;
                }
                position = static_cast<std::size_t>(*index - 1);
                p = probe + 1;
            }
        }
        Spec spec;
        // Flags come in any order and may repeat. They are taken before the width, so in "%08d"
        // the 0 is a flag and the width is 8.
        for (; p < format.size(); ++p) {
            const char flag = format[p];
            if (flag == '-') spec.leftAlign = true;
            else if (flag == '0') spec.zeroPad = true;
            else if (flag == '+') spec.plus = true;
            else if (flag == ' ') spec.space = true;
            else if (flag == '#') spec.alternate = true;
            else break;
        }
        if (const auto width = number(format, p)) {
            spec.width = std::min(*width, maximumWidth);
        }
        if (p < format.size() && format[p] == '.') {
            ++p;
            // A dot without digits means precision 0, as in C, which differs from having no
            // precision at all.
            spec.precision = std::min(number(format, p).value_or(0), maximumWidth);
        }
        // Length modifiers are skipped because every integer argument is 64 bits wide: "%d" and
        // "%lld" parse alike.
        while (p < format.size() && std::string_view("hlqzjtL").find(format[p]) != std::string_view::npos) {
            ++p;
        }
        if (p >= format.size()) {
            // The text ended before a conversion letter, so the tail is kept: "50%" stays "50%".
            literal.append(format.substr(i));
            break;
        }
        const char conversion = format[p];
        const bool isText = conversion == '@' || conversion == 's' || conversion == 'S';
        const bool isNumber = std::string_view("diDuUxXoOeEfFgGaA").find(conversion) != std::string_view::npos;
        if (!isText && !isNumber) {
            // Not a conversion we know: the text stays as written.
            literal.append(format.substr(i, p + 1 - i));
            i = p + 1;
            continue;
        }
        flushLiteral();
        // A positioned conversion leaves the running index alone: "%2$@ %@" prints the second
        // argument, then the first.
        const auto index = position ? *position : nextArgument++;
        parsed.pieces_.push_back(ParsedFormat::Piece{{}, index, spec, isText ? '@' : conversion, true});
        i = p + 1;
    }
    flushLiteral();
    return parsed;
}

// Writes nothing but locals, so threads can fill the same cached format at the same time, as the
// lock-free readers in L10n.cpp do.
std::string ParsedFormat::format(const std::vector<L10n::FormatArgument>& arguments) const
{
    std::string out;
    for (const auto& piece : pieces_) {
        if (!piece.isConversion) {
            out += piece.literal;
            continue;
        }
        // A conversion without an argument prints nothing: "%@ of %@" with just "3" gives "3 of ".
        if (piece.argument >= arguments.size()) {
            continue;
        }
        const auto& argument = arguments[piece.argument];
        const auto* text = std::get_if<std::string>(&argument);
        const bool plain = !piece.spec.leftAlign && !piece.spec.zeroPad && !piece.spec.plus && !piece.spec.space
                           && !piece.spec.alternate && piece.spec.width == 0 && !piece.spec.precision;
        // The common forms ("%@", "%1$@", "%lld" with their own kind of argument) without the
        // general path's temporaries.
        if (plain && text && (piece.conversion == '@' || std::string_view("diDuUxXoOeEfFgGaA").find(piece.conversion) != std::string_view::npos)) {
            out += *text;
        } else if (plain && !text && (piece.conversion == '@' || piece.conversion == 'd' || piece.conversion == 'i' || piece.conversion == 'D')) {
            // The longest value, the minimum int64, takes 20 characters, so to_chars can't run out
            // of room and its error code needs no check.
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, std::get<std::int64_t>(argument)).ptr;
            out.append(digits, end);
        } else if (piece.conversion == '@') {
            out += formatText(argument, piece.spec);
        } else {
            out += formatNumber(argument, piece.spec, piece.conversion);
        }
    }
    return out;
}

// For one-off use, as it parses anew on each call. Named placeholders are not reduced here;
// callers that may have them run reduceNamedPlaceholders() first.
std::string formatString(std::string_view format, const std::vector<L10n::FormatArgument>& arguments)
{
    return parseFormat(format).format(arguments);
}

} // namespace Localizations
