/*
 * Turns bytes into Base64 text and back. The decode table is derived from the encoder's alphabet
 * at compile time, so the two directions cannot disagree. Both work group by group, three bytes
 * against four characters, and treat a short last group apart. Decoding returns no value at the
 * first wrong character rather than the bytes so far.
 */
#include "Support/Coding/Base64.hpp"

#include <array>

namespace Support::Coding {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    // Stops at 64 to leave out the array's terminating NUL. '=' stays -1 as well, so padding has
    // to be recognised before the lookup.
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

int sextet(char c) noexcept
{
    // A plain char may be negative from 0x80 up, so it is converted before it serves as an index.
    return decodeTable[static_cast<unsigned char>(c)];
}

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46, written "TWFu".
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
        text.push_back(alphabet[(group >> 6) & 0x3F]);
        text.push_back(alphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
        text.push_back(alphabet[(group >> 6) & 0x3F]);
        text.push_back('=');
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // In any earlier group '=' reaches sextet and is refused as a character outside the
        // alphabet.
        const bool last = i + 4 == text.size();
        const int a = sextet(text[i]);
        const int b = sextet(text[i + 1]);
        if (a < 0 || b < 0) {
            return std::nullopt;
        }
        if (last && text[i + 2] == '=' && text[i + 3] == '=') {
            // Only the top two bits of b belong to the byte: "TQ==" (Q is 16) gives 0x4D, while
            // "TR==" (R is 17) is refused.
            if ((b & 0x0F) != 0) {
                return std::nullopt;
            }
            bytes.push_back(static_cast<std::uint8_t>(a << 2 | b >> 4));
            break;
        }
        const int c = sextet(text[i + 2]);
        if (c < 0) {
            return std::nullopt;
        }
        if (last && text[i + 3] == '=') {
            // "TWE=" passes with E as 4; "TWF=" fails with F as 5, whose lowest bit would be lost.
            if ((c & 0x03) != 0) {
                return std::nullopt;
            }
            bytes.push_back(static_cast<std::uint8_t>(a << 2 | b >> 4));
            bytes.push_back(static_cast<std::uint8_t>((b & 0x0F) << 4 | c >> 2));
            break;
        }
        const int d = sextet(text[i + 3]);
        if (d < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(a << 2 | b >> 4));
        bytes.push_back(static_cast<std::uint8_t>((b & 0x0F) << 4 | c >> 2));
        bytes.push_back(static_cast<std::uint8_t>((c & 0x03) << 6 | d));
    }
    return bytes;
}

} // namespace Support::Coding
