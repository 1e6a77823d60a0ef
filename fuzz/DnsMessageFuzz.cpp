// Both DNS decoders on arbitrary input (the first byte picks datagram or stream form). What
// decodes must describe itself, and whatever of it the encoder accepts must decode again and
// encode to the same bytes.

#include "TransparentProxyShared/Dns/Message.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

namespace {

using namespace TransparentProxyShared;

std::optional<Message> decode(std::span<const std::uint8_t> bytes, bool stream)
{
    try {
        return stream ? Message::deserializeTCP(bytes) : Message::deserialize(bytes);
    } catch (const DnsDecodingError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool stream = (data[0] & 1) != 0;
    const auto message = decode(std::span(data + 1, size - 1), stream);
    if (!message) {
        return 0;
    }
    (void)message->debugDescription();
    DnsBytes encoded;
    try {
        encoded = message->serialize();
    } catch (const DnsEncodingError&) {
        return 0;  // a decoded value the wire cannot hold again (a 64-byte label, say)
    }
    // Encoder output reads back, and from then on encoding and decoding are exact inverses.
    const auto decoded = decode(encoded, false);
    if (!decoded) {
        std::abort();
    }
    const DnsBytes reencoded = decoded->serialize();
    const auto again = decode(reencoded, false);
    if (!again || again->debugDescription() != decoded->debugDescription() || again->serialize() != reencoded) {
        std::abort();
    }
    return 0;
}
