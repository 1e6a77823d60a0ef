/*
 * Decodes base64 in two passes: the first turns the text into six-bit values, dropping foreign
 * characters and counting '=', and the second packs each four values into three bytes. The checks
 * between them let only whole input through. Empty text, or text with nothing but skipped
 * characters, gives an empty vector, not std::nullopt.
 */
#include "Support/Coding/LenientBase64.hpp"

#include <array>

namespace Support::Coding {
namespace {

constexpr std::array<std::int8_t, 256> alphabetValues = [] {
    std::array<std::int8_t, 256> table{};
    // Zero is the value of 'A', so characters outside the alphabet need a negative mark.
    table.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

} // namespace

std::optional<std::vector<std::uint8_t>> base64DecodeIgnoringUnknownCharacters(std::string_view text)
{
    std::vector<std::uint8_t> values;
    values.reserve(text.size());
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        // The cast matters where char is signed: a byte above 127 would otherwise be a negative
        // index.
        const auto value = alphabetValues[static_cast<unsigned char>(c)];
        if (value < 0) {
            continue;
        }
        if (padding > 0) {
            return std::nullopt; // data after padding
        }
        values.push_back(static_cast<std::uint8_t>(value));
    }
    // The first test is needed for input such as "====", whose total is a multiple of four.
    if (padding > 2 || (values.size() + padding) % 4 != 0) {
        return std::nullopt;
    }
    // One or two '=' stand for exactly the missing characters of the last group.
    const std::size_t tail = values.size() % 4;
    if ((padding == 1 && tail != 3) || (padding == 2 && tail != 2) || (padding == 0 && tail != 0)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(values.size() / 4 * 3 + 2);
    std::size_t i = 0;
    for (; i + 4 <= values.size(); i += 4) {
        // "TWFu" gives 19, 22, 5, 46, which make 0x4D616E, the bytes of "Man".
        const std::uint32_t group = values[i] << 18 | values[i + 1] << 12 | values[i + 2] << 6 | values[i + 3];
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        bytes.push_back(static_cast<std::uint8_t>(group));
    }
    // A tail of one cannot get here, as it would need three '='. "TWE=" leaves 19, 22, 4 and
    // yields two bytes, "Ma"; "TQ==" yields one.
    if (tail >= 2) {
        const std::uint32_t group = values[i] << 18 | values[i + 1] << 12 | (tail == 3 ? values[i + 2] << 6 : 0);
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (tail == 3) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        }
    }
    return bytes;
}

} // namespace Support::Coding
