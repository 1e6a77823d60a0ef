/*
 * Turns percent-escaped text back into bytes in one left-to-right pass, and refuses the whole
 * input at the first bad escape rather than returning part of it.
 */
#include "Platform/Text/PercentEncoding.hpp"

#include "Platform/Text/Hex.hpp"
#include "Platform/Text/Utf8.hpp"

namespace Platform::PercentEncoding {

std::optional<std::string> decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = Text::hexDigitValue(text[i + 1]);
        const int low = Text::hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For "%4a" the digits are 4 and 10, giving 4 * 16 + 10 = 74, the byte "J".
        out.push_back(static_cast<char>(high * 16 + low));
        // The loop's own ++i takes the third character of the escape.
        i += 2;
    }
    return out;
}

std::optional<std::string> decodedText(std::string_view text)
{
    auto bytes = decoded(text);
    if (!bytes || !Utf8::isValid(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace Platform::PercentEncoding
