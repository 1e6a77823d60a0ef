/*
 * Checks how raw queued IP packets are turned into a flow of protocol, source and destination. Two
 * builders assemble minimal IPv4 and IPv6 packets byte by byte, and a table combines them with
 * options, extension headers, fragments and truncations. Each row says whether parsing should
 * succeed; rows that do are compared with the fixed addresses and ports the builders put in.
 */
#include "Platform/NetworkExtension/TransparentProxyQueue.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

namespace Detail = Platform::NetworkExtension::TproxyDetail;
using Bytes = std::vector<std::uint8_t>;

// An IPv4 header of `headerWords` 32-bit words, then `transport`. A length below the minimum
// is only what the header says: the fixed fields are there all the same.
Bytes ipv4Packet(std::uint8_t protocol, Bytes transport, std::uint8_t headerWords = 5, std::uint16_t fragment = 0)
{
    // At least the 20 fixed bytes are allocated: with headerWords 2 the header claims 8 bytes, yet
    // the protocol and address writes below stay in bounds. Total length and checksum remain zero,
    // so the accepted cases also require a parser that does not reject those values.
    Bytes packet(std::max<std::size_t>(headerWords, 5) * 4u, 0);
    // The version is in the high four bits and the length in words in the low four, so five words
    // give 0x45.
    packet[0] = static_cast<std::uint8_t>(0x40 | headerWords);
    // Flags and fragment offset share these two bytes, high byte first. The offset counts units of
    // 8 bytes, so 0x00b9 is 185 units, or 1480 bytes into the datagram.
    packet[6] = static_cast<std::uint8_t>(fragment >> 8);
    packet[7] = static_cast<std::uint8_t>(fragment);
    packet[9] = protocol;
    const Bytes addresses{10, 0, 0, 2, 198, 51, 100, 10};
    // The source fills bytes 12 to 15 and the destination bytes 16 to 19.
    std::copy(addresses.begin(), addresses.end(), packet.begin() + 12);
    packet.insert(packet.end(), transport.begin(), transport.end());
    return packet;
}

// An IPv6 header whose next header is `next`, then `rest` (extension headers and transport).
Bytes ipv6Packet(std::uint8_t next, Bytes rest)
{
    // The fixed IPv6 header is 40 bytes, with the source at bytes 8 to 23 and the destination at
    // 24 to 39. Only the first and last byte of each address are set, and the payload length stays
    // zero.
    Bytes packet(40, 0);
    packet[0] = 0x60;
    packet[6] = next;
    packet[8] = 0x20;
    packet[23] = 1;
    packet[24] = 0x20;
    packet[39] = 2;
    packet.insert(packet.end(), rest.begin(), rest.end());
    return packet;
}

// Source port 0xa001 and destination port 0x01bb, which is 443, in network byte order. Both TCP
// and UDP begin with these two fields, so the same bytes serve for either.
const Bytes kPorts{0xa0, 0x01, 0x01, 0xbb, 0, 0, 0, 0};

TEST(TransparentProxyQueue, ReadsTheFlowOfTcpAndUdpPacketsAndNothingElse)
{
    Bytes shortIpv6 = ipv6Packet(IPPROTO_TCP, kPorts);
    shortIpv6.resize(30);
    // The first byte names the header that follows. The second gives the length in 8-byte units
    // beyond the first eight, so zero means 8 bytes.
    Bytes hopByHop{IPPROTO_UDP, 0, 0, 0, 0, 0, 0, 0};
    hopByHop.insert(hopByHop.end(), kPorts.begin(), kPorts.end());
    // A fragment header: next header, reserved, offset in 8-byte units (13 bits) with the
    // more-fragments flag, identification.
    const auto fragment = [](std::uint8_t next, std::uint16_t offsetUnits, bool more, const Bytes& rest) {
        // The offset sits above three low bits, the lowest being the more-fragments flag: 0x00b9
        // with more to come gives 1480 + 1 = 0x05c9.
        const auto field = static_cast<std::uint16_t>((offsetUnits << 3) | (more ? 1 : 0));
        Bytes header{next, 0, static_cast<std::uint8_t>(field >> 8), static_cast<std::uint8_t>(field), 0x12, 0x34, 0x56, 0x78};
        header.insert(header.end(), rest.begin(), rest.end());
        return header;
    };
    Bytes hopByHopThenFragment{44, 0, 0, 0, 0, 0, 0, 0};
    const Bytes firstTcpFragment = fragment(IPPROTO_TCP, 0, true, kPorts);
    hopByHopThenFragment.insert(hopByHopThenFragment.end(), firstTcpFragment.begin(), firstTcpFragment.end());
    Bytes fragmentCutShort = fragment(IPPROTO_UDP, 0, true, {});
    // Leaves 6 of the fragment header's 8 bytes.
    fragmentCutShort.resize(6);
    // Only a fragment at offset zero starts with the ports; in a later one the same bytes would be
    // payload, so it must not yield a flow. With 7 header words the ports start at byte 28, not
    // 20. The extension header with length 200 claims (200 + 1) * 8 = 1608 bytes while only 8 are
    // present.
    const struct {
        const char* name;
        Bytes packet;
        bool parsed;
        int protocol;
        int family;
    } cases[] = {
        {"IPv4 TCP", ipv4Packet(IPPROTO_TCP, kPorts), true, IPPROTO_TCP, AF_INET},
        {"IPv4 UDP with options", ipv4Packet(IPPROTO_UDP, kPorts, 7), true, IPPROTO_UDP, AF_INET},
        {"IPv6 TCP", ipv6Packet(IPPROTO_TCP, kPorts), true, IPPROTO_TCP, AF_INET6},
        {"IPv6 UDP after hop-by-hop options", ipv6Packet(0, hopByHop), true, IPPROTO_UDP, AF_INET6},
        {"IPv6 first fragment", ipv6Packet(44, fragment(IPPROTO_UDP, 0, true, kPorts)), true, IPPROTO_UDP, AF_INET6},
        {"IPv6 lone fragment", ipv6Packet(44, fragment(IPPROTO_TCP, 0, false, kPorts)), true, IPPROTO_TCP, AF_INET6},
        {"IPv6 first fragment after hop-by-hop options", ipv6Packet(0, hopByHopThenFragment), true, IPPROTO_TCP, AF_INET6},
        {"ICMP", ipv4Packet(IPPROTO_ICMP, kPorts), false, 0, 0},
        {"IPv6 later fragment", ipv6Packet(44, fragment(IPPROTO_UDP, 0x00b9, true, kPorts)), false, 0, 0},
        {"IPv6 last fragment", ipv6Packet(44, fragment(IPPROTO_UDP, 1, false, kPorts)), false, 0, 0},
        {"IPv6 fragment header cut short", ipv6Packet(44, fragmentCutShort), false, 0, 0},
        {"IPv6 first fragment without the ports", ipv6Packet(44, fragment(IPPROTO_UDP, 0, true, {0xa0})), false, 0, 0},
        {"later fragment", ipv4Packet(IPPROTO_UDP, kPorts, 5, 0x00b9), false, 0, 0},
        {"ports cut off", ipv4Packet(IPPROTO_TCP, {0xa0, 0x01}), false, 0, 0},
        {"header length below the minimum", ipv4Packet(IPPROTO_TCP, kPorts, 2), false, 0, 0},
        {"header longer than the packet", ipv4Packet(IPPROTO_TCP, {}, 15), false, 0, 0},
        {"extension header running past the end", ipv6Packet(60, {IPPROTO_TCP, 200, 0, 0, 0, 0, 0, 0}), false, 0, 0},
        {"IPv6 header cut short", shortIpv6, false, 0, 0},
        {"version 5", Bytes{0x50, 0, 0, 0}, false, 0, 0},
        {"empty", Bytes{}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packet = Detail::parseQueuedPacket(c.packet);
        // Must be an ASSERT, since the checks below read the expected values of a row that parsed.
        ASSERT_EQ(packet.has_value(), c.parsed);
        if (!packet) {
            continue;
        }
        EXPECT_EQ(packet->protocol, c.protocol);
        EXPECT_EQ(packet->source.family, c.family);
        EXPECT_EQ(packet->destination.family, c.family);
        // Ports are expected in host byte order, unlike the bytes in the packet.
        EXPECT_EQ(packet->source.port, 0xa001);
        EXPECT_EQ(packet->destination.port, 443);
        if (c.family == AF_INET) {
            EXPECT_EQ(packet->source.bytes[0], 10);
            EXPECT_EQ(packet->destination.bytes[3], 10);
        } else {
            // The last address bytes, 1 and 2, tell source from destination, so swapped fields
            // would be noticed.
            EXPECT_EQ(packet->source.bytes[15], 1);
            EXPECT_EQ(packet->destination.bytes[15], 2);
        }
    }
}

} // namespace
