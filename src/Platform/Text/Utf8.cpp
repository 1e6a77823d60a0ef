/*
 * Reads, checks, repairs and writes UTF-8. Reading rests on a single step, decode, which judges
 * the sequence at one byte offset and says how many bytes it takes. The validity check, the repair
 * and the length counts walk the text by adding that length, so they agree on where a broken
 * sequence ends. The walks end because decode takes at least one byte whenever the offset is
 * inside the text. Counting by lead bytes is the exception: it looks at single bytes and decodes
 * nothing.
 */
#include "Platform/Text/Utf8.hpp"

#include <algorithm>

namespace Platform::Utf8 {

namespace {

bool isContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

} // namespace

Scalar decode(std::string_view text, std::size_t at) noexcept
{
    if (at >= text.size()) {
        return {replacementCharacter, 0, false};
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t needed = 0;
    char32_t value = 0;
    // Narrowing the second byte's range for these leads is what excludes overlong forms,
    // surrogates and values past U+10FFFF; the later bytes are plain continuation bytes.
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
        return {replacementCharacter, 1, false};
    }
    std::size_t length = 1;
    // For E2 82 AC the lead leaves 2, then (2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
    // 0x20AC. The narrowed range holds for the second byte only, so it is reset after the first
    // pass.
    for (std::size_t k = 0; k < needed; ++k) {
        const std::size_t i = at + length;
        if (i >= text.size() || byte(i) < low || byte(i) > high) {
            // The offending byte is not taken: E2 82 41 gives length 2, and 41 is then read as a
            // scalar of its own.
            return {replacementCharacter, length, false};
        }
        value = (value << 6) | (byte(i) & 0x3F);
        low = 0x80;
        high = 0xBF;
        ++length;
    }
    return {value, length, true};
}

bool isValid(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = decode(text, i);
        if (!scalar.valid) {
            return false;
        }
        i += scalar.length;
    }
    return true;
}

void append(std::string& out, char32_t scalar)
{
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        scalar = replacementCharacter;
    }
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
        // For example, 0x1F600 becomes F0 9F 98 80.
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
            // One bad byte becomes three here, so out can outgrow the reserved size.
            append(out, replacementCharacter);
        }
        i += scalar.length;
    }
    return out;
}

std::size_t utf16Length(std::string_view text) noexcept
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = decode(text, i);
        // Values from 0x10000 up need a surrogate pair, while a broken sequence adds one because
        // its value is U+FFFD.
        units += scalar.value >= 0x10000 ? 2 : 1;
        i += scalar.length;
    }
    return units;
}

std::size_t scalarCount(std::string_view text, IllFormed rule) noexcept
{
    if (rule == IllFormed::leadBytes) {
        return static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return !isContinuation(static_cast<unsigned char>(c)); }));
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += decode(text, i).length) {
        ++count;
    }
    return count;
}

std::string_view prefix(std::string_view text, std::size_t count, IllFormed rule) noexcept
{
    std::size_t end = 0;
    if (rule == IllFormed::leadBytes) {
        for (std::size_t seen = 0; end < text.size(); ++end) {
            if (!isContinuation(static_cast<unsigned char>(text[end]))) {
                // The test comes before the count, so the continuation bytes of the last wanted
                // scalar are kept: for C3 A9 61 and a count of 1 the loop stops at offset 2.
                if (seen == count) {
                    break;
                }
                ++seen;
            }
        }
    } else {
        for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
            end += decode(text, end).length;
        }
    }
    return text.substr(0, end);
}

} // namespace Platform::Utf8
