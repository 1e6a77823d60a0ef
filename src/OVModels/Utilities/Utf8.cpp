#include "OVModels/Utilities/Utf8.hpp"

#include <unicode/uchar.h>

namespace OVModels::Utf8 {

namespace {

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) noexcept
{
    return byte >= low && byte <= high;
}

} // namespace

Scalar decode(std::string_view text, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t needed = 0;
    char32_t value = 0;
    // Bounds of the second byte exclude overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {U'\uFFFD', 1, false};
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < needed; ++k) {
        const std::size_t i = at + length;
        const bool ok = i < text.size() && (k == 0 ? isContinuation(byte(i), low, high) : isContinuation(byte(i)));
        if (!ok) {
            return {U'\uFFFD', length, false};
        }
        value = (value << 6) | (byte(i) & 0x3F);
        ++length;
    }
    return {value, length, true};
}

void append(std::string& out, char32_t scalar)
{
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string repaired(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = decode(text, i);
        if (scalar.valid) {
            out.append(text.substr(i, scalar.length));
        } else {
            append(out, scalar.value);
        }
        i += scalar.length;
    }
    return out;
}

bool isWhitespace(char32_t scalar) noexcept
{
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

std::size_t utf16Length(std::string_view text) noexcept
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = decode(text, i);
        units += scalar.value >= 0x10000 ? 2 : 1;
        i += scalar.length;
    }
    return units;
}

} // namespace OVModels::Utf8
