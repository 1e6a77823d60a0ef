/*
 * Builds DNS messages byte by byte and reports how the decoder refuses them. The Wire methods
 * append to one buffer and return the same object, so a chained call reads in wire order, usually
 * header first. Counts and lengths are written as given, which lets a test make them disagree with
 * the content.
 */
#pragma once
// Building DNS wire bytes by hand for the codec tests.

#include "TransparentProxyShared/Dns/Message.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace DnsTest {

using Bytes = std::vector<std::uint8_t>;

struct Wire {
    Bytes bytes;

    Wire& u8(unsigned value)
    {
        bytes.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    // High byte first, as DNS wants it: 0x1234 becomes 0x12, 0x34. The cast in u8 drops the upper
    // bits.
    Wire& u16(unsigned value) { return u8(value >> 8).u8(value); }
    Wire& u32(std::uint32_t value) { return u16(value >> 16).u16(value & 0xFFFF); }
    Wire& raw(std::initializer_list<unsigned> values)
    {
        for (const unsigned value : values) {
            u8(value);
        }
        return *this;
    }
    Wire& text(const std::string& value)
    {
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    // Labels in full, then the zero byte.
    Wire& name(std::initializer_list<std::string> labels)
    {
        for (const std::string& label : labels) {
            u8(static_cast<unsigned>(label.size())).text(label);
        }
        return u8(0);
    }
    // The offset counts from the start of the message and must fit in 14 bits. A name right after
    // the 12-byte header is pointer(12), bytes C0 0C.
    Wire& pointer(unsigned offset) { return u16(0xC000u | offset); }
    Wire& header(unsigned questions, unsigned answers = 0, unsigned authorities = 0, unsigned additional = 0,
                 unsigned flags = 0x8180, unsigned id = 0x1234)
    {
        return u16(id).u16(flags).u16(questions).u16(answers).u16(authorities).u16(additional);
    }
    // Type, class 1 and ttl of a record whose name was just written.
    Wire& recordHead(unsigned type, std::uint32_t ttl = 60) { return u16(type).u16(1).u32(ttl); }
    std::size_t size() const { return bytes.size(); }
};

// Empty means that decoding succeeded. Exceptions of other types pass through and fail the test.
inline std::optional<TransparentProxyShared::DecodeError> decodeError(const Bytes& bytes, bool stream = false)
{
    try {
        stream ? TransparentProxyShared::Message::deserializeTCP(bytes)
               : TransparentProxyShared::Message::deserialize(bytes);
    } catch (const TransparentProxyShared::DnsDecodingError& error) {
        return error.error();
    }
    return std::nullopt;
}

} // namespace DnsTest
