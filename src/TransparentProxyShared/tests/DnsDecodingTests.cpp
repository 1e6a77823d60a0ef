/*
 * Feeds hand-built DNS messages to Message::deserialize and Message::deserializeTCP and checks the
 * decoded fields or the exact error. Wire appends bytes in call order, so the order of the calls
 * fixes the offsets: a header takes 12 bytes, which is why pointer(12) means the first name after
 * it. Accepted input is checked through its fields, and refused input mostly through decodeError,
 * whose second argument selects the stream form. Several tests put a plain address record after
 * the one being examined, to show that reading resumed at the right byte.
 */
#include "TransparentProxyShared/tests/DnsTestSupport.hpp"

#include <gtest/gtest.h>

using namespace TransparentProxyShared;
using DnsTest::Bytes;
using DnsTest::decodeError;
using DnsTest::Wire;

namespace {

std::string label(std::size_t length, char fill = 'x') { return std::string(length, fill); }

TEST(DnsDecodingTest, HeaderFlagsAndEmptySections)
{
    // The header arguments are the four section counts, then the flags, then the id.
    const Message empty = Message::deserialize(Wire().header(0, 0, 0, 0, 0x0000, 7).bytes);
    EXPECT_EQ(empty.id, 7);
    EXPECT_EQ(empty.type, MessageType::query);
    EXPECT_TRUE(empty.questions.empty() && empty.answers.empty() && empty.authorities.empty() && empty.additional.empty());

    // 0x2809 has 5 in the four operation code bits (0x2809 >> 11 & 0xF) and 9 in the low four
    // bits, with the recursion desired bit 0x0100 clear.
    const Message update = Message::deserialize(Wire().header(0, 0, 0, 0, 0x2809).bytes);
    EXPECT_EQ(update.operationCode, OperationCodes::update);
    EXPECT_EQ(update.returnCode, ReturnCodes::serverNotAuthoritativeForZone);
    EXPECT_FALSE(update.recursionDesired);

    // Bits 4 to 6 are dropped.
    const Message response = Message::deserialize(Wire().header(0, 0, 0, 0, 0x81F0 | 0x0600).bytes);
    // The flags come to 0x87F0: 0x8000 response, 0x0400 authoritative, 0x0200 truncated, 0x0100
    // recursion desired and 0x0080 recursion available. The 0x0070 left over must not leak into
    // the return code, which stays 0.
    EXPECT_EQ(response.type, MessageType::response);
    EXPECT_TRUE(response.recursionDesired && response.recursionAvailable && response.authoritativeAnswer && response.truncation);
    EXPECT_EQ(response.returnCode, 0);
}

TEST(DnsDecodingTest, NamesAndCompression)
{
    Wire wire;
    wire.header(6);
    // The top bit of the class field is read as the unique flag and the rest as the class, so
    // 0x8001 gives unique and class 1.
    wire.name({"a", "bc"}).u16(1).u16(0x8001);      // offset 12
    wire.u8(0).u16(28).u16(1);                       // the root
    wire.u8(1).text("x").pointer(12).u16(5).u16(1);  // x + the earlier name
    // The length byte 69 is 0x45, whose top two bits are 01. Only 11 marks a pointer, so it is
    // read as a plain length although it is above 63.
    wire.name({label(69, 'L')}).u16(1).u16(1);       // a 69-byte label is one label
    // Taken before the name is written, so that it is the offset at which the name starts.
    const auto dotted = static_cast<unsigned>(wire.size());
    wire.name({"p..q", "r"}).u16(1).u16(1);           // a label holding a dot ...
    wire.pointer(dotted).u16(16).u16(3);             // ... is split when reached by pointer
    wire.u16(1);                                     // trailing bytes are ignored
    const Message message = Message::deserialize(wire.bytes);
    ASSERT_EQ(message.questions.size(), 6u);
    EXPECT_EQ(message.questions[0].name, "a.bc.");
    EXPECT_TRUE(message.questions[0].unique);
    EXPECT_EQ(message.questions[0].internetClass, 1);
    EXPECT_EQ(message.questions[1].name, ".");
    EXPECT_EQ(message.questions[1].type, 28);
    EXPECT_EQ(message.questions[2].name, "x.a.bc.");
    EXPECT_EQ(message.questions[2].type, 5);  // read right after the 2-byte pointer
    EXPECT_EQ(message.questions[3].name, label(69, 'L') + ".");
    EXPECT_EQ(message.questions[4].name, "p..q.r.");
    // The same bytes read as "p..q.r." directly and as "p.q.r." through a pointer, where the label
    // is split at its dots and the empty part is dropped.
    EXPECT_EQ(message.questions[5].name, "p.q.r.");
    EXPECT_EQ(message.questions[5].type, 16);
    EXPECT_EQ(message.questions[5].internetClass, 3);
}

TEST(DnsDecodingTest, NameLengthLimitCountsThroughPointers)
{
    // 255 bytes in all is the longest name: three 63-byte labels, one 61-byte label, the zero.
    Wire longest;
    // Counted in bytes this is 3 * 64 + 62 + 1 = 255. As text each label gains a dot and the final
    // zero adds nothing, which makes 254 characters.
    longest.header(1).name({label(63), label(63), label(63), label(61)}).u16(1).u16(1);
    EXPECT_EQ(Message::deserialize(longest.bytes).questions[0].name.size(), 254u);

    Wire tooLong;
    // One more byte in the last label makes 256, the first length to be refused.
    tooLong.header(1).name({label(63), label(63), label(63), label(62)}).u16(1).u16(1);
    EXPECT_EQ(decodeError(tooLong.bytes), DecodeError::invalidLabelSize);

    // 193 bytes at offset 12, then a 63-byte label and a pointer to it: 257 bytes.
    Wire viaPointer;
    viaPointer.header(2).name({label(63), label(63), label(63)}).u16(1).u16(1);
    // Both pieces are within the limit on their own, so the refusal shows that the count carries
    // on across the pointer.
    viaPointer.u8(63).text(label(63)).pointer(12).u16(1).u16(1);
    EXPECT_EQ(decodeError(viaPointer.bytes), DecodeError::invalidLabelSize);
}

// A record of an unknown type whose data is a chain of `links` pointers, each to the one before,
// the first to the name "a." at offset 12; then an answer named by a pointer to the last link.
Bytes pointerChain(unsigned links)
{
    Wire wire;
    wire.header(1, 2).name({"a"}).u16(1).u16(1);
    // The chain lives in the data of a record of unknown type, which is not read as names, so the
    // links are met only when the second answer's name is followed.
    wire.u8(0).recordHead(99).u16(links * 2);
    unsigned previous = 12;
    for (unsigned i = 0; i < links; ++i) {
        const auto here = static_cast<unsigned>(wire.size());
        // Each link points backwards, as a pointer must. With two links the first, at offset 30,
        // points to 12 and the second, at 32, points to 30; the last answer points to 32, so three
        // pointers are followed.
        wire.pointer(previous);
        previous = here;
    }
    wire.pointer(previous).recordHead(99).u16(0);
    return wire.bytes;
}

TEST(DnsDecodingTest, PointerChainsAreBounded)
{
    // The answer's own pointer plus the links: 127 pointers is the most a name may follow.
    const Message message = Message::deserialize(pointerChain(Message::maxCompressionPointers - 1));
    // The first answer only carries the chain; the second is the one whose name runs through it.
    EXPECT_EQ(message.answers[1].name(), "a.");
    // One more link makes 128 pointers, one above the limit.
    EXPECT_EQ(decodeError(pointerChain(Message::maxCompressionPointers)), DecodeError::invalidLabelOffset);
}

TEST(DnsDecodingTest, CraftedMaximalPointerPacketIsRefused)
{
    // 64 KiB: a chain of pointers over the whole reachable first 16 KiB, then thousands of
    // answers each pointing at its end. Followed naively this is quadratic work.
    Wire wire;
    // The answer count is the largest the field can hold, far more than fit in the packet, so the
    // count alone does not end the reading.
    wire.header(0, 0xFFFF);
    wire.u8(0).recordHead(99);
    // The data length is not known until the chain is built, so its place is remembered and a zero
    // holds it until then.
    const std::size_t lengthAt = wire.size();
    wire.u16(0);
    unsigned previous = 0;
    // A pointer has 14 bits for its offset and cannot reach 0x4000 or beyond, so the chain stops
    // just below that.
    while (wire.size() + 2 < 0x4000) {
        const auto here = static_cast<unsigned>(wire.size());
        wire.pointer(previous);
        previous = here;
    }
    const std::size_t chainBytes = wire.size() - lengthAt - 2;
    // Patches in the length, high byte first. The chain fills offsets 23 to 16382, which is 16360
    // bytes or 8180 links, so 0x3F and 0xE8 are written.
    wire.bytes[lengthAt] = static_cast<std::uint8_t>(chainBytes >> 8);
    wire.bytes[lengthAt + 1] = static_cast<std::uint8_t>(chainBytes);
    // Each of these answers takes 12 bytes: a 2-byte pointer, 8 bytes of type, class and time to
    // live, and a 2-byte zero length.
    while (wire.size() + 12 <= 0x10000) {
        wire.pointer(previous).recordHead(99).u16(0);
    }
    wire.bytes.resize(0x10000, 0);
    // The first answer after the chain already goes over the pointer limit, so decoding stops
    // there and does not walk the chain for each of the others.
    EXPECT_EQ(decodeError(wire.bytes), DecodeError::invalidLabelOffset);
}

TEST(DnsDecodingTest, RecordKinds)
{
    Wire wire;
    wire.header(0, 8);
    // The name "h." lies at offset 12, and the records below point back to it both as their owner
    // and inside their data.
    wire.name({"h"}).recordHead(1, 300).u16(4).raw({10, 0, 0, 1});
    wire.pointer(12).recordHead(28).u16(16).raw({0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    wire.pointer(12).recordHead(5).u16(2).pointer(12);
    wire.pointer(12).recordHead(12).u16(3).name({"p"});
    // The data is two 2-byte pointers and five 4-byte integers, 24 bytes. The second integer is
    // the refresh time, which is read as signed, so 0xFFFFFFFF becomes -1.
    wire.pointer(12).recordHead(6).u16(2 + 2 + 20).pointer(12).pointer(12).u32(1).u32(0xFFFFFFFF).u32(3).u32(4).u32(5);
    wire.pointer(12).recordHead(33).u16(6 + 2).u16(10).u16(20).u16(443).pointer(12);
    // The four strings take 4 + 2 + 4 + 3 = 13 bytes with their length bytes. The second "a"
    // replaces the first, and "=x" is an attribute with an empty key.
    wire.pointer(12).recordHead(16).u16(13).u8(3).text("a=b").u8(1).text("c").u8(3).text("a=d").u8(2).text("=x");
    // Type 2 is decoded as the general Record, which keeps its data as raw bytes.
    wire.pointer(12).recordHead(2).u16(3).raw({1, 2, 3});
    const Message message = Message::deserialize(wire.bytes);
    ASSERT_EQ(message.answers.size(), 8u);

    const auto* host = message.answers[0].as<HostRecord<IPv4>>();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->ip.presentation(), "10.0.0.1");
    EXPECT_EQ(host->ttl, 300u);
    ASSERT_TRUE(message.answers[1].as<HostRecord<IPv6>>());
    EXPECT_EQ(message.answers[1].as<HostRecord<IPv6>>()->ip.presentation(), "2001:db8::1");
    EXPECT_EQ(message.answers[2].as<AliasRecord>()->canonicalName, "h.");
    EXPECT_EQ(message.answers[3].as<PointerRecord>()->destination, "p.");
    const auto* soa = message.answers[4].as<StartOfAuthorityRecord>();
    ASSERT_TRUE(soa);
    EXPECT_EQ(soa->rname, "h.");
    EXPECT_EQ(soa->refresh, -1);
    EXPECT_EQ(soa->minimum, 5u);
    const auto* srv = message.answers[5].as<ServiceRecord>();
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->port, 443);
    EXPECT_EQ(srv->server, "h.");
    const auto* txt = message.answers[6].as<TextRecord>();
    ASSERT_TRUE(txt);
    EXPECT_EQ(txt->attributes, (std::map<std::string, std::string>{{"a", "d"}, {"", "x"}}));
    EXPECT_EQ(txt->values, std::vector<std::string>{"c"});
    const auto* other = message.answers[7].as<Record>();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->type, 2);
    EXPECT_EQ(other->data, (Bytes{1, 2, 3}));
}

TEST(DnsDecodingTest, TextRecordsOfShortStringsKeepEveryStringAndAttribute)
{
    using Map = std::map<std::string, std::string>;
    using Strings = std::vector<std::string>;
    // In the data each string is a length byte followed by that many bytes. A string with "="
    // becomes an attribute, so a lone "=" gives an empty key and value, and the others go to
    // values in order. A zero length ends the strings, so "c", "d" and "e" in that case are left
    // out although they lie within the record's data.
    const struct {
        const char* name;
        Bytes data;
        Strings values;
        Map attributes;
        std::optional<DecodeError> error;
    } cases[] = {
        {"nine one-byte strings", {1, 'a', 1, 'b', 1, 'c', 1, 'd', 1, 'e', 1, 'f', 1, 'g', 1, 'h', 1, 'i'},
         {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, {}, std::nullopt},
        {"an attribute among them", {1, 'a', 1, '=', 1, 'b', 1, 'c', 1, 'd'}, {"a", "b", "c", "d"}, {{"", ""}}, std::nullopt},
        {"a zero byte is text", {1, 0, 1, 'b', 1, 'c', 1, 'd'}, {std::string(1, '\0'), "b", "c", "d"}, {}, std::nullopt},
        {"longer strings between", {1, 'a', 2, 'b', 'c', 1, 'd', 1, 'e', 1, 'f', 1, 'g', 3, 'k', '=', 'v'}, {"a", "bc", "d", "e", "f", "g"},
         {{"k", "v"}}, std::nullopt},
        {"a zero length ends the strings", {1, 'a', 1, 'b', 0, 1, 'c', 1, 'd', 1, 'e'}, {"a", "b"}, {}, std::nullopt},
        {"a byte that is no UTF-8", {1, 'a', 1, 'b', 1, 0x80, 1, 'd'}, {}, {}, DecodeError::unicodeDecodingError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        wire.header(0, 2);
        wire.name({"t"}).recordHead(16).u16(static_cast<unsigned>(c.data.size()));
        wire.bytes.insert(wire.bytes.end(), c.data.begin(), c.data.end());
        // A record after it is read from where the text record's length says it ends.
        wire.pointer(12).recordHead(1).u16(4).raw({10, 0, 0, 1});
        if (c.error) {
            EXPECT_EQ(decodeError(wire.bytes), c.error);
            // A refused message has no fields to compare.
            continue;
        }
        const Message message = Message::deserialize(wire.bytes);
        ASSERT_EQ(message.answers.size(), 2u);
        const auto* text = message.answers[0].as<TextRecord>();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->values, c.values);
        EXPECT_EQ(text->attributes, c.attributes);
        // This holds only if reading went on at the end of the data, also where a zero length
        // ended the strings early.
        ASSERT_TRUE(message.answers[1].as<HostRecord<IPv4>>());
    }
}

// A text record's last string may claim more bytes than the record has left: whatever is made
// of it, nothing is written past the values' buffer (the sanitizer build watches), and the record
// after it is not read from inside that string.
TEST(DnsDecodingTest, ATextStringRunningPastItsRecordIsHeldInItsBuffer)
{
    Wire wire;
    wire.header(0, 1);
    wire.name({"t"}).recordHead(16).u16(3);
    // The data length covers only these three bytes, while the last one announces a string of 200.
    wire.raw({1, 'a', 200});
    // The 200 bytes do exist in the message, so the string runs past its record but not past the
    // end of the input.
    wire.bytes.insert(wire.bytes.end(), 200, 'x');
    // Both outcomes pass, a decoded message with one answer or an exception; only the memory
    // accesses on the way matter.
    try {
        const Message message = Message::deserialize(wire.bytes);
        ASSERT_EQ(message.answers.size(), 1u);
    } catch (const std::exception&) {
        SUCCEED() << "refused";
    }
}

TEST(DnsDecodingTest, EveryRecordEndsWhereItsDataLengthSays)
{
    // Each case: one record whose data hides bytes (or falls short), then an A record that
    // must be read from the end of the first record's data.
    struct Case {
        const char* what;
        Wire first;
    };
    std::vector<Case> cases;
    {
        Wire w;  // a zero-length string stops the strings; "abc" is not a record
        w.u8(0).recordHead(16).u16(5).u8(0).u8(3).text("abc");
        cases.push_back({"text record stopped early", w});
    }
    {
        Wire w;  // the alias name is 3 bytes of 14; the rest looks like a whole record
        // The parts add up to 3 + 1 + 8 + 2 = 14 bytes. A reader that went on right after the name
        // would take the rest for an address record with no data and refuse the message.
        w.u8(0).recordHead(5).u16(14).name({"c"}).u8(0).recordHead(1).u16(0);
        cases.push_back({"alias shorter than its data", w});
    }
    {
        Wire w;  // k=v=w splits at the first "="
        w.u8(0).recordHead(16).u16(6).u8(5).text("k=v=w");
        cases.push_back({"text record", w});
    }
    for (auto& c : cases) {
        Wire wire;
        // The text call copies the prepared bytes as they are. They were built without a header
        // and now start 12 bytes later, so the cases use root owners and no pointers, whose
        // offsets would be wrong here.
        wire.header(0, 2).text(std::string(c.first.bytes.begin(), c.first.bytes.end()));
        wire.u8(0).recordHead(1).u16(4).raw({9, 9, 9, 9});
        Message message = Message::deserialize(wire.bytes);
        ASSERT_EQ(message.answers.size(), 2u) << c.what;
        const auto* host = message.answers[1].as<HostRecord<IPv4>>();
        ASSERT_TRUE(host) << c.what;
        EXPECT_EQ(host->ip.presentation(), "9.9.9.9") << c.what;
    }

    // A name may still run past its data length (as it always could); the last record of a
    // message then simply ends there.
    Wire longer;
    // The data length says 1 but the name takes 3 bytes, and it is still read whole.
    longer.header(0, 1).u8(0).recordHead(12).u16(1).name({"c"});
    EXPECT_EQ(Message::deserialize(longer.bytes).answers[0].as<PointerRecord>()->destination, "c.");
}

TEST(DnsDecodingTest, Refusals)
{
    // Returns a Wire that already holds the header, so each row below goes on at offset 12.
    const auto header = [](unsigned questions, unsigned answers = 0) {
        Wire w;
        w.header(questions, answers);
        return w;
    };
    // The error depends on where reading stops. A missing length byte where a name should go on is
    // invalidLabelOffset, which is also what a question count above the entries leads to, while a
    // label longer than the bytes left is invalidLabelSize. Names in service and authority data
    // have to end exactly at the data length: three 2-byte numbers and a root name take 7 bytes,
    // so both 6 and 8 are refused. In the row with id 0xC000 the header itself starts with the
    // bytes of a pointer to offset 0.
    const struct {
        const char* what;
        Bytes bytes;
        DecodeError expected;
    } cases[] = {
        {"11 bytes", Bytes(11, 0), DecodeError::invalidMessageSize},
        {"empty", Bytes{}, DecodeError::invalidMessageSize},
        {"pointer to itself", header(1).pointer(12).u16(1).u16(1).bytes, DecodeError::invalidLabelOffset},
        {"pointer forward", header(1).pointer(14).name({"a"}).u16(1).u16(1).bytes, DecodeError::invalidLabelOffset},
        {"pointer to offset 0 holding a pointer", Wire().header(1, 0, 0, 0, 0x0100, 0xC000).pointer(0).u16(1).u16(1).bytes,
         DecodeError::invalidLabelOffset},
        {"pointer with one byte left", header(1).u8(0xC0).bytes, DecodeError::invalidIntegerSize},
        {"name runs off the end", header(1).u8(1).text("a").bytes, DecodeError::invalidLabelOffset},
        {"label runs off the end", header(1).u8(5).text("ab").bytes, DecodeError::invalidLabelSize},
        {"label not UTF-8", header(1).u8(2).raw({0xC3, 0x28}).u8(0).u16(1).u16(1).bytes, DecodeError::unicodeDecodingError},
        {"question short of type and class", header(1).name({"a"}).u16(1).u8(0).bytes, DecodeError::invalidQuestion},
        {"count above the entries", header(2).name({"a"}).u16(1).u16(1).bytes, DecodeError::invalidLabelOffset},
        {"address of 5 bytes", header(0, 1).u8(0).recordHead(1).u16(5).raw({1, 2, 3, 4, 5}).bytes, DecodeError::invalidIPAddress},
        {"address of 0 bytes", header(0, 1).u8(0).recordHead(1).u16(0).bytes, DecodeError::invalidIPAddress},
        {"IPv6 address of 4 bytes", header(0, 1).u8(0).recordHead(28).u16(4).raw({1, 2, 3, 4}).bytes, DecodeError::invalidIPAddress},
        {"address past the end", header(0, 1).u8(0).recordHead(1).u16(4).raw({1, 2}).bytes, DecodeError::invalidDataSize},
        {"unknown data past the end", header(0, 1).u8(0).recordHead(99).u16(4).raw({1}).bytes, DecodeError::invalidDataSize},
        {"record ends after its ttl", header(0, 1).u8(0).recordHead(1).bytes, DecodeError::invalidIntegerSize},
        {"alias ends after its ttl", header(0, 1).u8(0).recordHead(5).bytes, DecodeError::invalidIntegerSize},
        {"alias data past the end", header(0, 1).u8(0).recordHead(5).u16(9).name({"c"}).bytes, DecodeError::invalidDataSize},
        {"service name ends before its data", header(0, 1).u8(0).recordHead(33).u16(8).u16(1).u16(2).u16(3).u8(0).bytes,
         DecodeError::invalidDataSize},
        {"service name ends after its data", header(0, 1).u8(0).recordHead(33).u16(6).u16(1).u16(2).u16(3).u8(0).bytes,
         DecodeError::invalidDataSize},
        {"authority not at its data end", header(0, 1).u8(0).recordHead(6).u16(23).u8(0).u8(0).u32(1).u32(2).u32(3).u32(4).u32(5).u8(0).bytes,
         DecodeError::invalidDataSize},
        {"authority short of its integers", header(0, 1).u8(0).recordHead(6).u16(22).u8(0).u8(0).u32(1).bytes,
         DecodeError::invalidIntegerSize},
        {"text string past the end", header(0, 1).u8(0).recordHead(16).u16(4).u8(9).text("abc").bytes, DecodeError::invalidLabelSize},
        {"text string not UTF-8", header(0, 1).u8(0).recordHead(16).u16(3).u8(2).raw({0xC3, 0x28}).bytes, DecodeError::unicodeDecodingError},
        {"text stopped early, data past the end", header(0, 1).u8(0).recordHead(16).u16(5).u8(0).bytes, DecodeError::invalidDataSize},
        {"text data with nothing at all", header(0, 1).u8(0).recordHead(16).u16(5).bytes, DecodeError::invalidIntegerSize},
    };
    for (const auto& c : cases) {
        // A failed row does not stop the loop, and the text names the row.
        EXPECT_EQ(decodeError(c.bytes), c.expected) << c.what;
    }
}

TEST(DnsDecodingTest, StreamForm)
{
    Wire message;
    message.header(0, 0, 0, 0, 0x8180, 0x4242).u16(0xAAAA).u16(0xBBBB);  // 16 bytes: 4 trailing
    Wire stream;
    // The length prefix covers the message with its 4 trailing bytes; the two zero bytes after it
    // lie outside the message.
    stream.u16(16).text(std::string(message.bytes.begin(), message.bytes.end())).u16(0);
    EXPECT_EQ(Message::deserializeTCP(stream.bytes).id, 0x4242);

    // Two messages in one payload: the first only; pointers count from after the prefix.
    Wire first;
    // The second question points to offset 12 of the message, which is byte 14 of the payload.
    // Counting from the start of the payload would miss the name.
    first.header(2, 0, 0, 0, 0, 1).name({"a"}).u16(1).u16(1).pointer(12).u16(1).u16(1);
    Wire twice;
    twice.u16(static_cast<unsigned>(first.size())).text(std::string(first.bytes.begin(), first.bytes.end()));
    // A second complete message of 12 bytes with id 2, so that reading the wrong one would show in
    // the id.
    twice.u16(12).header(0, 0, 0, 0, 0, 2);
    const Message decoded = Message::deserializeTCP(twice.bytes);
    EXPECT_EQ(decoded.id, 1);
    EXPECT_EQ(decoded.questions[1].name, "a.");

    Wire short16;
    // The prefix promises 16 bytes and only 10 follow.
    short16.u16(16).text(std::string(10, '\0'));
    EXPECT_EQ(decodeError(short16.bytes, true), DecodeError::invalidMessageSize);
    // One byte is too short even for the prefix.
    EXPECT_EQ(decodeError(Bytes{0}, true), DecodeError::invalidMessageSize);
    // Here the prefix matches the 11 bytes that follow, but they are one short of a header.
    EXPECT_EQ(decodeError(Bytes{0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true), DecodeError::invalidMessageSize);
}

} // namespace
