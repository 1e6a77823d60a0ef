/*
 * Builds ICMP echo requests and decides whether a received IPv4 datagram answers one. A request
 * carries a fingerprint right after its ICMP header, and a reply is recognised by that fingerprint
 * before its other fields are judged. Building and checking share one checksum routine, which
 * skips the checksum field and works on words read low byte first, so both sides must store and
 * read the checksum in that order. Identifier and sequence index travel high byte first. Random
 * filler and bounded random numbers come from the kernel's generator.
 */
#include "PelkoNetworking/ICMPUtils.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace PelkoNetworking {

std::optional<ICMPType> icmpTypeFromRaw(std::uint8_t raw) noexcept
{
    switch (raw) {
    case 0: return ICMPType::EchoReply;
    case 8: return ICMPType::EchoRequest;
    default: return std::nullopt;
    }
}

IPHeader IPHeader::from(std::span<const std::uint8_t> d)
{
    if (d.size() < 20) {
        throw std::invalid_argument("IPHeader: a datagram shorter than 20 bytes has no IPv4 header");
    }
    IPHeader h;
    // Copies two bytes without needing alignment and without swapping them, so the 16-bit fields
    // stay in network order. On a little-endian host a total length of 84, bytes 00 54, reads as
    // 0x5400.
    auto raw16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, d.data() + at, 2);
        return v;
    };
    h.versionAndHeaderLength = d[0];
    h.differentiatedServices = d[1];
    h.totalLength = raw16(2);
    h.identification = raw16(4);
    h.flagsAndFragmentOffset = raw16(6);
    h.timeToLive = d[8];
    h.protocol = d[9];
    h.headerChecksum = raw16(10);
    std::copy_n(d.data() + 12, 4, h.sourceAddress.begin());
    std::copy_n(d.data() + 16, 4, h.destinationAddress.begin());
    return h;
}

void randomFill(std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues after the part already
    // filled. An interrupted call is repeated; other errors throw.
    while (done < out.size()) {
        const auto n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Returns an even draw from 0 to below - 1 by scaling a 16-bit number and keeping the high half of
// the product. For a bound of 10, a draw of 12345 gives 123450, whose high half is 1. The product
// is at most 65535 * 65535, which still fits 32 bits.
std::uint16_t randomUInt16(std::uint16_t below)
{
    if (below == 0) {
        throw std::invalid_argument("randomUInt16: the bound must not be 0");
    }
    auto draw = [] {
        std::uint64_t r = 0;
        randomFill({reinterpret_cast<std::uint8_t*>(&r), sizeof r});
        return static_cast<std::uint32_t>(r & 0xFFFF);
    };
    const std::uint32_t bound = below;
    std::uint32_t m = bound * draw();
    std::uint32_t low = m & 0xFFFF;
    if (low < bound) {
        // Rejects the surplus draws that would favour some results. For a bound of 10, t is 65526
        // % 10 = 6, leaving 65530 draws, 6553 per result. As t is below the bound, the division is
        // needed only when low is too.
        const std::uint32_t t = (65536 - bound) % bound;
        while (low < t) {
            m = bound * draw();
            low = m & 0xFFFF;
        }
    }
    return static_cast<std::uint16_t>(m >> 16);
}

std::uint16_t ICMPUtils::echoChecksum(std::span<const std::uint8_t> header, std::span<const std::uint8_t> data)
{
    if (header.size() < headerSize) {
        throw std::invalid_argument("echoChecksum: the ICMP header has 8 bytes");
    }
    auto word = [](const std::uint8_t* p) { return static_cast<std::uint64_t>(p[0]) | (static_cast<std::uint64_t>(p[1]) << 8); };
    // Bytes 2 and 3 are left out, so the result is the same whether the checksum is already filled
    // in or not. Header 08 00 .. .. 12 34 00 01 without data sums to 0x0008 + 0x3412 + 0x0100 =
    // 0x351A and gives 0xCAE5, stored as E5 CA.
    std::uint64_t sum = word(&header[0]) + word(&header[4]) + word(&header[6]);
    if (data.size() % 2 != 0) {
        throw PingError::plain(PingError::Case::unexpectedPayloadLength);
    }
    for (std::size_t i = 0; i < data.size(); i += 2) {
        sum += word(&data[i]);
    }
    // One fold can carry again: 0x1FFFF becomes 0x10000, then 1.
    while (sum > 0xFFFF) {
        sum = (sum >> 16) + (sum & 0xFFFF);
    }
    // A folded sum of 0xFFFF gives the checksum 0x0000, which peers do send.
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

Bytes ICMPUtils::buildEchoRequest(std::uint16_t identifier, std::uint16_t sequenceIndex, const Fingerprint& fingerprint,
                                  std::int64_t payloadSize) const
{
    if (payloadSize > maximumPayloadSize) {
        throw PingError::packageCreationFailed(std::make_exception_ptr(
            std::length_error("echo request: payload size above " + std::to_string(maximumPayloadSize))));
    }
    // The payload size includes 16 bytes ahead of the filler, so 56 gives 40 filler bytes. Sizes
    // of 16 or less, negative ones included, give none.
    const std::size_t filler = payloadSize > 16 ? static_cast<std::size_t>(payloadSize - 16) : 0;
    if (filler % 2 != 0) {
        // Would fail the checksum rule: refused before anything is drawn or allocated.
        throw PingError::plain(PingError::Case::unexpectedPayloadLength);
    }
    Bytes message(echoMessageSize + filler);
    message[0] = static_cast<std::uint8_t>(ICMPType::EchoRequest);
    message[1] = 0;
    message[4] = static_cast<std::uint8_t>(identifier >> 8);
    message[5] = static_cast<std::uint8_t>(identifier);
    message[6] = static_cast<std::uint8_t>(sequenceIndex >> 8);
    message[7] = static_cast<std::uint8_t>(sequenceIndex);
    std::copy(fingerprint.begin(), fingerprint.end(), message.begin() + headerSize);
    if (filler > 0) {
        randomFill({message.data() + echoMessageSize, filler});
    }
    // Must follow the fingerprint and filler, since the sum covers both.
    const auto sum = echoChecksum({message.data(), headerSize}, {message.data() + headerSize, message.size() - headerSize});
    message[2] = static_cast<std::uint8_t>(sum);
    message[3] = static_cast<std::uint8_t>(sum >> 8);
    return message;
}

std::optional<std::size_t> ICMPUtils::locateICMPHeader(std::span<const std::uint8_t> d) noexcept
{
    if (d.size() < minimumDatagramSize) {
        return std::nullopt;
    }
    if (d[0] < 0x40 || d[0] > 0x4F || d[9] != 1) {
        return std::nullopt;
    }
    // The low nibble counts 4-byte words: 0x45 gives 20 bytes, 0x46 gives 24 with options. The
    // size check after it guarantees a whole echo message at the returned offset, which checkReply
    // relies on when indexing.
    const std::size_t headerLength = static_cast<std::size_t>(d[0] & 0x0F) * 4;
    if (d.size() < headerLength + echoMessageSize) {
        return std::nullopt;
    }
    return headerLength;
}

bool ICMPUtils::checkReply(std::span<const std::uint8_t> d, const Fingerprint& fingerprint, std::uint16_t identifier,
                           const SequenceSet& ignored, std::uint16_t sequenceIndex) const
{
    if (d.size() < minimumDatagramSize) {
        throw PingError::invalidLength(static_cast<std::int64_t>(d.size()));
    }
    const auto offset = locateICMPHeader(d);
    if (!offset) {
        throw PingError::plain(PingError::Case::invalidHeaderOffset);
    }
    const auto message = d.subspan(*offset);
    // Another sender's echo traffic is skipped with false instead of failing the current ping.
    // Past this point the datagram carries our fingerprint, so a wrong field is thrown as an
    // error.
    if (!std::equal(fingerprint.begin(), fingerprint.end(), message.begin() + headerSize)) {
        return false;
    }
    const auto calculated = echoChecksum(message.first(headerSize), message.subspan(headerSize));
    const auto received = static_cast<std::uint16_t>(message[2] | (message[3] << 8));
    if (received != calculated) {
        throw PingError::checksumMismatch(received, calculated);
    }
    if (message[0] != static_cast<std::uint8_t>(ICMPType::EchoReply)) {
        throw PingError::invalidType(message[0]);
    }
    if (message[1] != 0) {
        throw PingError::invalidCode(message[1]);
    }
    const auto replyIdentifier = static_cast<std::uint16_t>((message[4] << 8) | message[5]);
    if (replyIdentifier != identifier) {
        throw PingError::identifierMismatch(replyIdentifier, identifier);
    }
    const auto replySequence = static_cast<std::uint16_t>((message[6] << 8) | message[7]);
    // While waiting for 7 with 5 in the ignored set, a reply 7 is accepted, 5 is skipped and 9
    // throws. The awaited index is tested first, so it counts even if the set contains it too.
    if (replySequence == sequenceIndex) {
        return true;
    }
    if (ignored.contains(replySequence)) {
        return false;
    }
    throw PingError::invalidSequenceIndex(replySequence, sequenceIndex);
}

} // namespace PelkoNetworking
