// A queued packet's addresses and ports come from inside the packet, only for TCP and UDP of the
// version its first byte names, and the answer depends on nothing past the transport ports.
#include "Platform/NetworkExtension/TransparentProxyQueue.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

using Platform::NetworkExtension::TproxyDetail::parseQueuedPacket;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

std::uint16_t portAt(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly `size` bytes so a read past the end is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto parsed = parseQueuedPacket(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    if (!parsed) {
        return 0;
    }
    check(parsed->protocol == IPPROTO_TCP || parsed->protocol == IPPROTO_UDP);
    check(parsed->source.family == parsed->destination.family);
    const int version = bytes[0] >> 4;
    std::size_t addresses = 0;
    std::size_t length = 0;
    if (version == 4) {
        check(parsed->source.family == AF_INET && size >= 20);
        addresses = 12;
        length = 4;
    } else {
        check(version == 6 && parsed->source.family == AF_INET6 && size >= 40);
        addresses = 8;
        length = 16;
    }
    check(std::memcmp(parsed->source.bytes.data(), &bytes[addresses], length) == 0);
    check(std::memcmp(parsed->destination.bytes.data(), &bytes[addresses + length], length) == 0);
    // The ports are the first four bytes of a transport header lying inside the packet; the same
    // packet cut right after them answers the same.
    bool found = false;
    for (std::size_t transport = version == 4 ? 20 : 40; transport + 4 <= size; ++transport) {
        if (portAt(&bytes[transport]) != parsed->source.port || portAt(&bytes[transport + 2]) != parsed->destination.port) {
            continue;
        }
        const auto cut = parseQueuedPacket(std::span<const std::uint8_t>(bytes.data(), transport + 4));
        if (cut && cut->protocol == parsed->protocol && cut->source == parsed->source && cut->destination == parsed->destination) {
            found = true;
            break;
        }
    }
    check(found);
    return 0;
}
