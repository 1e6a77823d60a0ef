#pragma once
// The echo request both pingers send and the check of what comes back: the exact request
// bytes, the Internet checksum, the random identifier, where the ICMP message lies behind a
// received IPv4 header, and the header record kept with a valid reply.

#include "PelkoNetworking/PingError.hpp"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace PelkoNetworking {

using Bytes = std::vector<std::uint8_t>;
using Fingerprint = std::array<std::uint8_t, 16>;

enum class ICMPType : std::uint8_t {
    EchoReply = 0,
    EchoRequest = 8,
};

std::optional<ICMPType> icmpTypeFromRaw(std::uint8_t raw) noexcept;

// The first 20 bytes of a received datagram. The 16-bit fields keep the packet's byte order:
// they hold the two bytes as they lie in memory.
struct IPHeader {
    std::uint8_t versionAndHeaderLength = 0;
    std::uint8_t differentiatedServices = 0;
    std::uint16_t totalLength = 0;
    std::uint16_t identification = 0;
    std::uint16_t flagsAndFragmentOffset = 0;
    std::uint8_t timeToLive = 0;
    std::uint8_t protocol = 0;
    std::uint16_t headerChecksum = 0;
    std::array<std::uint8_t, 4> sourceAddress{};
    std::array<std::uint8_t, 4> destinationAddress{};

    // std::invalid_argument for fewer than 20 bytes.
    static IPHeader from(std::span<const std::uint8_t> datagram);

    friend bool operator==(const IPHeader&, const IPHeader&) = default;
};

// Sequence numbers whose late replies are dropped: one bit for each of the 65,536 numbers.
class SequenceSet {
public:
    SequenceSet() : bits_(std::make_unique<std::bitset<65536>>()) {}
    SequenceSet(const SequenceSet& other) : bits_(std::make_unique<std::bitset<65536>>(*other.bits_)) {}
    SequenceSet& operator=(const SequenceSet& other)
    {
        *bits_ = *other.bits_;
        return *this;
    }

    void insert(std::uint16_t n) { bits_->set(n); }
    bool contains(std::uint16_t n) const { return bits_->test(n); }
    void clear() { bits_->reset(); }
    std::size_t size() const { return bits_->count(); }

private:
    std::unique_ptr<std::bitset<65536>> bits_;
};

// Uniform in 0 ..< bound from the system's random source; std::invalid_argument for 0.
std::uint16_t randomUInt16(std::uint16_t below);

// Fills `out` from the system's random source.
void randomFill(std::span<std::uint8_t> out);

class ICMPUtils {
public:
    static constexpr std::size_t headerSize = 8;
    static constexpr std::size_t echoMessageSize = 24;      // header plus fingerprint
    static constexpr std::size_t minimumDatagramSize = 44;  // 20-byte IPv4 header plus echo message
    // The most ICMP data one IPv4 datagram carries (65,535 − 20 − 8).
    static constexpr std::int64_t maximumPayloadSize = 65507;

    // The request's bytes. unexpectedPayloadLength for an odd filler; packageCreationFailed,
    // before anything is allocated, for a payload above maximumPayloadSize.
    Bytes buildEchoRequest(std::uint16_t identifier, std::uint16_t sequenceIndex, const Fingerprint& fingerprint,
                           std::int64_t payloadSize) const;

    // The Internet checksum of an ICMP message with `header` (its first 8 bytes, checksum
    // field ignored) and `data` (what follows); as stored in the message's bytes 2–3 when
    // written least significant byte first. unexpectedPayloadLength for an odd data count.
    static std::uint16_t echoChecksum(std::span<const std::uint8_t> header, std::span<const std::uint8_t> data);

    static std::optional<std::size_t> locateICMPHeader(std::span<const std::uint8_t> datagram) noexcept;

    // True for the valid reply to the current ping, false for a datagram to ignore (another
    // pinger's, or a late reply to a number in `ignored`); otherwise throws the PingError.
    bool checkReply(std::span<const std::uint8_t> datagram, const Fingerprint& fingerprint, std::uint16_t identifier,
                    const SequenceSet& ignored, std::uint16_t sequenceIndex) const;
};

} // namespace PelkoNetworking
