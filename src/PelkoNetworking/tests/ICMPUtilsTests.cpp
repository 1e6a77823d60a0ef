/*
 * Checks how ICMPUtils builds echo requests, sums them, finds the ICMP message inside an IPv4
 * datagram and judges replies. The expected checksums come from rfc1071, a second implementation
 * kept here so that echoChecksum is not compared with itself. Replies are made from real requests:
 * replyTo sets the type to 0 and resums the message, datagram puts an IPv4 header in front, and
 * checkReply gets the result. Tests change bytes between those steps to fail one particular check,
 * and errorOf turns the thrown PingError into a value to compare.
 */
#include "PelkoNetworking/ICMPUtils.hpp"

#include <gtest/gtest.h>

#include <random>

using PelkoNetworking::Bytes;
using PelkoNetworking::Fingerprint;
using PelkoNetworking::ICMPUtils;
using PelkoNetworking::PingError;
using PelkoNetworking::SequenceSet;
using Case = PingError::Case;

namespace {

// Plain RFC 1071: big-endian words, end-around carry, one's complement; returned in network
// order, as the two checksum bytes read big-endian.
std::uint16_t rfc1071(const Bytes& message)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < message.size(); i += 2) {
        // Bytes 2 and 3 hold the checksum itself. Leaving them out gives the value the field
        // should have, whatever it holds now, so a finished message can be compared with its own
        // wireChecksum.
        if (i == 2) {
            continue;
        }
        sum += static_cast<std::uint32_t>((message[i] << 8) | message[i + 1]);
    }
    if (message.size() % 2) {
        sum += static_cast<std::uint32_t>(message.back() << 8);
    }
    // Folding can carry again, so it repeats: 0x1FFFF becomes 0x10000, then 0x0001.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t wireChecksum(const Bytes& message) { return static_cast<std::uint16_t>((message[2] << 8) | message[3]); }

Fingerprint counting()
{
    Fingerprint f{};
    for (std::size_t i = 0; i < f.size(); ++i) {
        f[i] = static_cast<std::uint8_t>(i);
    }
    return f;
}

// A 20-byte IPv4 header (first byte 0x45, protocol ICMP, TTL 61) followed by `message`.
Bytes datagram(const Bytes& message, std::uint8_t first = 0x45)
{
    // The low four bits count 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24. They must be at
    // least 3, because bytes 8 and 9 are written next.
    Bytes d(static_cast<std::size_t>(first & 0x0F) * 4, 0);
    d[0] = first;
    d[8] = 61;
    d[9] = 1;
    d.insert(d.end(), message.begin(), message.end());
    return d;
}

// `message` with its checksum recomputed.
Bytes resummed(Bytes request)
{
    request[2] = request[3] = 0;
    const auto sum = ICMPUtils::echoChecksum({request.data(), 8}, {request.data() + 8, request.size() - 8});
    // The low half of the sum is the first byte on the wire. For identifier 1, sequence 0 and a
    // zero payload the sum is 0xFEF7, stored as F7 FE.
    request[2] = static_cast<std::uint8_t>(sum);
    request[3] = static_cast<std::uint8_t>(sum >> 8);
    return request;
}

// The reply a peer would send to `request`.
Bytes replyTo(Bytes request)
{
    request[0] = 0;
    return resummed(std::move(request));
}

// If `f` throws nothing, the test is marked failed and a socketNil error is returned so that the
// caller can go on. Exceptions of other types pass through to GoogleTest.
PingError errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PingError& e) {
        return e;
    }
    ADD_FAILURE() << "no PingError thrown";
    return PingError::plain(Case::socketNil);
}

} // namespace

namespace PelkoNetworking {
// GoogleTest finds this by argument-dependent lookup, so it has to be in PingError's namespace.
void PrintTo(const PingError& e, std::ostream* os) { *os << e.what(); }
} // namespace PelkoNetworking

TEST(ICMPUtils, RequestBytesAndLengthByPayloadSize)
{
    const ICMPUtils icmp;
    struct Row {
        std::int64_t payloadSize;
        std::size_t length;
    };
    // The message is 8 header bytes plus the payload, and a payload below the 16 fingerprint bytes
    // is raised to 16: sizes -5, 0 and 8 all give 24, while 18 gives 26.
    for (const Row& row : {Row{-5, 24}, Row{0, 24}, Row{8, 24}, Row{16, 24}, Row{18, 26}, Row{56, 64}, Row{65506, 65514}}) {
        SCOPED_TRACE(row.payloadSize);
        const auto m = icmp.buildEchoRequest(0x1234, 0xABCD, counting(), row.payloadSize);
        ASSERT_EQ(m.size(), row.length);
        EXPECT_EQ(m[0], 8);
        EXPECT_EQ(m[1], 0);
        EXPECT_EQ(m[4], 0x12);
        EXPECT_EQ(m[5], 0x34);
        EXPECT_EQ(m[6], 0xAB);
        EXPECT_EQ(m[7], 0xCD);
        EXPECT_TRUE(std::equal(m.begin() + 8, m.begin() + 24, counting().begin()));
        EXPECT_EQ(wireChecksum(m), rfc1071(m));
    }
}

TEST(ICMPUtils, KnownChecksumBytes)
{
    const ICMPUtils icmp;
    const auto a = icmp.buildEchoRequest(1, 0, Fingerprint{}, 16);
    EXPECT_EQ(a[2], 0xF7);
    EXPECT_EQ(a[3], 0xFE);
    // The header words add up to 0x1A3B and the payload words to 0x3840, together 0x527B, whose
    // complement is 0xAD84.
    const auto b = icmp.buildEchoRequest(0x1234, 7, counting(), 16);
    EXPECT_EQ(b[2], 0xAD);
    EXPECT_EQ(b[3], 0x84);
}

TEST(ICMPUtils, ChecksumEqualsPlainInternetChecksumOnRandomMessages)
{
    std::mt19937 random(20261217);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 8 to 406 and stay even. The random bytes also fill the checksum field,
        // so the results agree only if echoChecksum leaves that field out as rfc1071 does.
        Bytes m(8 + 2 * (random() % 200));
        for (auto& b : m) {
            b = static_cast<std::uint8_t>(random());
        }
        const auto sum = ICMPUtils::echoChecksum({m.data(), 8}, {m.data() + 8, m.size() - 8});
        // Swapping the halves brings the sum into rfc1071's order, for example 0xFEF7 to 0xF7FE.
        ASSERT_EQ(static_cast<std::uint16_t>((sum << 8) | (sum >> 8)), rfc1071(m)) << "round " << round;
    }
}

TEST(ICMPUtils, FoldedSumOfAllOnesGivesChecksumZeroBothWays)
{
    // Identifier 0xF7FF with type 8 sums to 0xFFFF: the checksum is 0x0000, which Linux sends.
    const ICMPUtils icmp;
    const auto request = icmp.buildEchoRequest(0xF7FF, 0, Fingerprint{}, 16);
    EXPECT_EQ(rfc1071(request), 0);
    EXPECT_EQ(request[2], 0);
    EXPECT_EQ(request[3], 0);
    // A reply with type 0 whose words sum to 0xFFFF passes the check with checksum 0.
    auto reply = icmp.buildEchoRequest(0xFFFF, 0, Fingerprint{}, 16);
    // The request was summed with type 8. With type 0 the words add up to the identifier 0xFFFF
    // alone, so the cleared field already holds the right checksum.
    reply[0] = 0;
    reply[2] = reply[3] = 0;
    ASSERT_EQ(rfc1071(reply), 0);
    EXPECT_TRUE(icmp.checkReply(datagram(reply), Fingerprint{}, 0xFFFF, SequenceSet{}, 0));
}

TEST(ICMPUtils, BuildFailures)
{
    const ICMPUtils icmp;
    EXPECT_EQ(errorOf([&] { icmp.buildEchoRequest(1, 1, counting(), 17); }),
              PingError::plain(Case::unexpectedPayloadLength));
    // 65508 + 8 + 20 header bytes make 65536, one more than IPv4's 16-bit total length can hold.
    // The 65506 accepted above ends at 65534.
    const auto tooLarge = errorOf([&] { icmp.buildEchoRequest(1, 1, counting(), 65508); });
    EXPECT_EQ(tooLarge.kind(), Case::packageCreationFailed);
    EXPECT_TRUE(tooLarge.error());
    // INT64_MAX is odd as well, so the size limit has to win over the odd-length error that 17
    // gets.
    EXPECT_EQ(errorOf([&] { icmp.buildEchoRequest(1, 1, counting(), INT64_MAX); }).kind(), Case::packageCreationFailed);
    const Bytes three{1, 2, 3};
    const Bytes header(8, 0);
    EXPECT_EQ(errorOf([&] { ICMPUtils::echoChecksum(header, three); }), PingError::plain(Case::unexpectedPayloadLength));
}

TEST(ICMPUtils, FillerIsRandomAndEchoedRepliesValidate)
{
    const ICMPUtils icmp;
    const auto a = icmp.buildEchoRequest(9, 3, counting(), 80);
    const auto b = icmp.buildEchoRequest(9, 3, counting(), 80);
    // An 80-byte payload leaves 64 filler bytes after the fingerprint, too many to match by
    // chance.
    EXPECT_NE(Bytes(a.begin() + 24, a.end()), Bytes(b.begin() + 24, b.end()));
    EXPECT_TRUE(icmp.checkReply(datagram(replyTo(a)), counting(), 9, SequenceSet{}, 3));
}

TEST(ICMPUtils, LocateICMPHeader)
{
    struct Row {
        std::size_t length;
        std::uint8_t first;
        std::uint8_t protocol;
        std::optional<std::size_t> offset;
    };
    // A datagram needs its IPv4 header plus 24 bytes for the ICMP header and fingerprint: 20 + 24
    // = 44, 24 + 24 = 48 and 60 + 24 = 84 pass, while 43 and 83 are one short. The version must be
    // 4 and the protocol 1.
    const Row rows[] = {
        {43, 0x45, 1, std::nullopt}, {44, 0x45, 1, 20},           {44, 0x46, 1, std::nullopt}, {48, 0x46, 1, 24},
        {44, 0x60, 1, std::nullopt}, {44, 0x45, 6, std::nullopt}, {44, 0x3F, 1, std::nullopt}, {84, 0x4F, 1, 60},
        {83, 0x4F, 1, std::nullopt}, {44, 0x40, 1, 0},
    };
    for (const auto& row : rows) {
        Bytes d(row.length, 0);
        d[0] = row.first;
        d[9] = row.protocol;
        EXPECT_EQ(ICMPUtils::locateICMPHeader(d), row.offset) << row.length << " " << int(row.first);
    }
}

TEST(ICMPUtils, ReplyCheckOrderAndPayloads)
{
    const ICMPUtils icmp;
    const auto fp = counting();
    const std::uint16_t id = 0x1234;
    const std::uint16_t seq = 5;
    SequenceSet ignored;
    ignored.insert(2);
    const auto good = replyTo(icmp.buildEchoRequest(id, seq, fp, 16));

    // Resums after the change, so the checksum is right and the check meant by the row is the one
    // that decides.
    auto mutated = [&](auto change) {
        auto m = good;
        change(m);
        return datagram(resummed(m));
    };
    auto badChecksum = [&](auto change) {
        auto m = good;
        change(m);
        auto d = datagram(m);
        // Spoils the first checksum byte, just behind the 20-byte IPv4 header, and does not resum.
        d[20 + 2] ^= 0x5A;
        return d;
    };
    struct Row {
        const char* name;
        Bytes datagram;
        std::optional<bool> answer;
        std::optional<PingError> error;
    };
    Bytes other = good;
    other[10] ^= 1;
    // The rows fix the order of the checks: length, header offset, fingerprint, checksum, then the
    // ICMP fields. A foreign fingerprint gives false even with a broken checksum, as the packet
    // belongs to someone else. Number 2 is in `ignored` and gives false; 4 is not, so it throws
    // against the expected 5.
    const Row rows[] = {
        {"valid", datagram(good), true, {}},
        {"valid behind 24-byte header", datagram(good, 0x46), true, {}},
        {"43 bytes", Bytes(43, 0x45), {}, PingError::invalidLength(43)},
        {"IPv6", [&] { auto d = datagram(good); d[0] = 0x60; return d; }(), {}, PingError::plain(Case::invalidHeaderOffset)},
        {"not ICMP", [&] { auto d = datagram(good); d[9] = 17; return d; }(), {}, PingError::plain(Case::invalidHeaderOffset)},
        {"foreign fingerprint, bad checksum too", badChecksum([](Bytes& m) { m[8] ^= 0xFF; }), false, {}},
        {"checksum before type, identifier, sequence",
         badChecksum([](Bytes& m) { m[0] = 3; m[4] = 9; m[7] = 77; }), {},
         PingError::checksumMismatch(0, 0)},
        {"looped-back request", mutated([](Bytes& m) { m[0] = 8; }), {}, PingError::invalidType(8)},
        {"code", mutated([](Bytes& m) { m[1] = 3; }), {}, PingError::invalidCode(3)},
        {"identifier", mutated([](Bytes& m) { m[4] = 1; m[5] = 2; }), {}, PingError::identifierMismatch(0x0102, 0x1234)},
        {"late reply to an ignored number", mutated([](Bytes& m) { m[7] = 2; }), false, {}},
        {"other number", mutated([](Bytes& m) { m[7] = 4; }), {}, PingError::invalidSequenceIndex(4, 5)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.answer) {
            EXPECT_EQ(icmp.checkReply(row.datagram, fp, id, ignored, seq), *row.answer);
            continue;
        }
        const auto e = errorOf([&] { icmp.checkReply(row.datagram, fp, id, ignored, seq); });
        // The 0, 0 in this row are not expected values: only the kind is compared, and that the
        // two carried checksums differ.
        if (row.error->kind() == Case::checksumMismatch) {
            EXPECT_EQ(e.kind(), Case::checksumMismatch);
            EXPECT_NE(e.first(), e.second());
        } else {
            EXPECT_EQ(e, *row.error) << e.what();
        }
    }
}

TEST(ICMPUtils, ChecksumMismatchCarriesFieldAndRecomputedValue)
{
    const ICMPUtils icmp;
    auto m = replyTo(icmp.buildEchoRequest(7, 1, counting(), 16));
    // Read low byte first, as the error reports both values. The correct bytes are C7 B7, so
    // `right` is 0xB7C7, and the 34 12 written next reads as 0x1234.
    const auto right = static_cast<std::uint16_t>(m[2] | m[3] << 8);
    m[2] = 0x34;
    m[3] = 0x12;
    EXPECT_EQ(errorOf([&] { icmp.checkReply(datagram(m), counting(), 7, SequenceSet{}, 1); }),
              PingError::checksumMismatch(0x1234, right));
}

TEST(ICMPUtils, HeaderRecordKeepsPacketByteOrder)
{
    Bytes d{0x45, 0x10, 0x00, 0x54, 0xAB, 0xCD, 0x40, 0x00, 61, 1, 0x12, 0x34, 10, 0, 0, 1, 10, 0, 0, 2};
    const auto h = PelkoNetworking::IPHeader::from(d);
    EXPECT_EQ(h.versionAndHeaderLength, 0x45);
    EXPECT_EQ(h.differentiatedServices, 0x10);
    // Looks at single bytes, because the integer value depends on the host: a little-endian
    // machine reads 0x5400.
    const std::uint8_t* total = reinterpret_cast<const std::uint8_t*>(&h.totalLength);
    EXPECT_EQ(total[0], 0x00);
    EXPECT_EQ(total[1], 0x54);
    const std::uint8_t* ident = reinterpret_cast<const std::uint8_t*>(&h.identification);
    EXPECT_EQ(ident[0], 0xAB);
    EXPECT_EQ(h.timeToLive, 61);
    EXPECT_EQ(h.protocol, 1);
    EXPECT_EQ(h.sourceAddress, (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    EXPECT_EQ(h.destinationAddress, (std::array<std::uint8_t, 4>{10, 0, 0, 2}));
    EXPECT_THROW(PelkoNetworking::IPHeader::from(Bytes(19, 0)), std::invalid_argument);
}

TEST(ICMPUtils, TypeFromRawAndRandomBound)
{
    EXPECT_EQ(PelkoNetworking::icmpTypeFromRaw(0), PelkoNetworking::ICMPType::EchoReply);
    EXPECT_EQ(PelkoNetworking::icmpTypeFromRaw(8), PelkoNetworking::ICMPType::EchoRequest);
    EXPECT_EQ(PelkoNetworking::icmpTypeFromRaw(3), std::nullopt);
    // The bound is exclusive, so 0 leaves no number to return, while 1 at the end leaves only 0.
    EXPECT_THROW(PelkoNetworking::randomUInt16(0), std::invalid_argument);
    std::array<int, 3> seen{};
    for (int i = 0; i < 3000; ++i) {
        ASSERT_LT(PelkoNetworking::randomUInt16(65535), 65535);
        const auto small = PelkoNetworking::randomUInt16(3);
        ASSERT_LT(small, 3);
        ++seen[small];
    }
    for (int count : seen) {
        // The standard deviation is about 26, so a fair source practically cannot fall to 800.
        EXPECT_GT(count, 800); // about 1000 each
    }
    EXPECT_EQ(PelkoNetworking::randomUInt16(1), 0);
}
