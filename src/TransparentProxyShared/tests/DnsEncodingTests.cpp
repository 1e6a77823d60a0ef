/*
 * Checks the DNS encoder against bytes worked out by hand from the wire format, then against the
 * limits it must enforce. Messages go through serialize or serializeTCP, while the compression
 * tests call serializeName directly with a buffer and a CompressionLabels table that they carry
 * from name to name. Expected offsets count from the start of the message, so the 12-byte header
 * is part of each pointer value. Some tests encode several messages on one thread in a chosen
 * order, because what an earlier message leaves behind must not reach a later one.
 */
#include "TransparentProxyShared/tests/DnsTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace TransparentProxyShared;
using DnsTest::Bytes;

namespace {

Message response(std::vector<Question> questions, std::vector<ResourceRecord> answers,
                 std::vector<ResourceRecord> authorities = {}, std::vector<ResourceRecord> additional = {})
{
    return Message(0xBEEF, MessageType::response, OperationCodes::query, true, false, true, true, ReturnCodes::noError,
                   std::move(questions), std::move(answers), std::move(authorities), std::move(additional));
}

Bytes tail(const Bytes& bytes, std::size_t from) { return Bytes(bytes.begin() + static_cast<long>(from), bytes.end()); }

TEST(DnsEncodingTest, QueryBytes)
{
    // The third flag is recursion desired, bit 0x0100 of the flags word, which gives the bytes
    // 0x01, 0x00 after the id.
    const Message query(0x1234, MessageType::query, OperationCodes::query, false, false, true, false, 0,
                        {Question("a.bc.", RecordTypes::host, false, InternetClasses::internet)}, {}, {}, {});
    EXPECT_EQ(query.serialize(), (Bytes{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,  //
                                        1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1}));
    // The unique flag travels as the top bit of the class word, so class 1 becomes 0x80, 0x01. The
    // root name before it is a single zero byte.
    const Message unique(0, MessageType::query, 0, false, false, false, false, 0, {Question(".", 1, true, 1)}, {}, {}, {});
    EXPECT_EQ(tail(unique.serialize(), 12), (Bytes{0, 0, 1, 0x80, 0x01}));
    // Header 12, name 6 (1 'a' 2 'b' 'c' 0), type and class 4: 22 bytes, plus the two-byte prefix.
    // The prefix counts the message without itself, hence 22 below.
    EXPECT_EQ(query.serializeTCP().size(), 24u);
    EXPECT_EQ(tail(query.serializeTCP(), 0).at(1), 22);
}

TEST(DnsEncodingTest, StreamPrefixOfA29ByteMessage)
{
    // 12 + "ab.cd." (7) + 4 = 23; a second question of the same name, as a pointer: 6 more.
    const Message query(1, MessageType::query, 0, false, false, false, false, 0,
                        {Question("ab.cd.", 1, false, 1), Question("ab.cd.", 28, false, 1)}, {}, {}, {});
    const Bytes stream = query.serializeTCP();
    ASSERT_EQ(stream.size(), 31u);
    EXPECT_EQ(stream[0], 0x00);
    EXPECT_EQ(stream[1], 0x1D);
}

TEST(DnsEncodingTest, NameCompression)
{
    // The first name starts at offset 12, and a pointer is 0xC000 plus the target's offset. The
    // expectations show that a whole name is found by its text as given, but a suffix by its text
    // without a final dot. After "a.b.", the suffix "a.b" of "x.a.b." is therefore not found, and
    // only "b", at 12 + 2 = 14, is reused.
    const struct {
        const char* what;
        std::vector<std::string> names;
        Bytes expectedAfterFirst;  // the bytes written for the last name
    } cases[] = {
        {"same text twice", {"a.bc.", "a.bc."}, {0xC0, 12}},
        {"suffix of an earlier name", {"a.b.", "x.a.b."}, {1, 'x', 1, 'a', 0xC0, 14}},
        {"same name without final dot", {"a.b.", "a.b"}, {1, 'a', 0xC0, 14}},
        {"earlier suffix as a whole name", {"x.y.z", "y.z"}, {0xC0, 14}},
        {"root twice", {".", "."}, {0xC0, 12}},
        {"empty text is the root", {"", "."}, {0}},
        {"case matters", {"A.b", "a.b"}, {1, 'a', 0xC0, 14}},
        {"empty parts dropped", {"a..b", "x.a.b"}, {1, 'x', 1, 'a', 0xC0, 14}},
    };
    for (const auto& c : cases) {
        // Twelve zero bytes take the place of the header, so offsets are those of a real message.
        DnsBytes out(12, 0);
        CompressionLabels labels;
        for (std::size_t i = 0; i + 1 < c.names.size(); ++i) {
            serializeName(c.names[i], out, labels);
        }
        // Only the last name's bytes are compared; the earlier ones just fill the table.
        const std::size_t before = out.size();
        serializeName(c.names.back(), out, labels);
        EXPECT_EQ(tail(out, before), c.expectedAfterFirst) << c.what;
    }
}

TEST(DnsEncodingTest, NamesWrittenPastOffset0x4000AreNotTargets)
{
    // A pointer has 14 bits for its offset, so 0x3FFF is the last reachable one. "w.z." takes five
    // bytes from 0x3FFC, which puts the next name at 0x4001.
    DnsBytes out(0x4000 - 4, 0);
    CompressionLabels labels;
    serializeName("w.z.", out, labels);           // at 0x3FFC, its suffix "z" at 0x3FFE: stored
    serializeName("q.r.", out, labels);           // at 0x4001: not stored, nor its suffix "r"
    const std::size_t before = out.size();
    serializeName("q.r.", out, labels);
    EXPECT_EQ(tail(out, before), (Bytes{1, 'q', 1, 'r', 0}));
    serializeName("y.z", out, labels);            // the stored suffix "z" is still a target
    // 0xC000 + 0x3FFE = 0xFFFE, close to the largest pointer that can be written.
    EXPECT_EQ(tail(out, out.size() - 4), (Bytes{1, 'y', 0xFF, 0xFE}));
}

TEST(DnsEncodingTest, AMessageIsCompressedOnlyAgainstItsOwnNames)
{
    const Message message = response({Question("www.example.", 1, false, 1)},
                                     {AliasRecord("www.example.", false, 1, 60, "cdn.example.")});
    Bytes alone;
    // A new thread has encoded nothing yet, so its output is the reference for an encoder without
    // leftovers. The join must come before alone is read.
    std::thread([&] { alone = message.serialize(); }).join();
    // Before it on this thread: a message refused after some of its names were written, and one
    // with more names than the table keeps between messages.
    const Message refused = response({Question("cdn.example.", 1, false, 1), Question("x.www.example.", 1, false, 1)},
                                     {AliasRecord("a.", false, 1, 0, std::string(64, 'c'))});
    EXPECT_THROW(refused.serialize(), DnsEncodingError);
    std::vector<Question> many;
    for (int i = 0; i < 3000; ++i) {
        many.emplace_back("n" + std::to_string(i) + ".www.example.", 1, false, 1);
    }
    EXPECT_EQ(Message::deserialize(response(many, {}).serialize()).questions.size(), 3000u);
    // In the second round, message is encoded directly after another refusal.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(message.serialize(), alone);
        EXPECT_THROW(refused.serialize(), DnsEncodingError);
    }
}

TEST(DnsEncodingTest, RecordDataLengthsCountCompressedNames)
{
    const Message message = response({Question("s.example.", 33, false, 1)},
                                     {ServiceRecord("s.example.", false, 1, 60, 1, 2, 443, "host.example."),
                                      PointerRecord("p.example.", false, 1, 60, "s.example."),
                                      TextRecord("t.", false, 1, 60, {})});
    const Bytes bytes = message.serialize();
    // Question: 12 + 11 + 4 = 27. SRV: pointer name (2), head (8), length at 37.
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(bytes[27], 0xC0);
    EXPECT_EQ((bytes[37] << 8) | bytes[38], 6 + 5 + 2);  // 3 numbers, "host" label, pointer
    // PTR: name 1 'p' + pointer (4), head (8), length 2: the pointer to s.example.
    const std::size_t ptrLength = 39 + 13 + 4 + 8;
    EXPECT_EQ((bytes[ptrLength] << 8) | bytes[ptrLength + 1], 2);
    // TXT without attributes: data length 0, and nothing after.
    EXPECT_EQ(tail(bytes, bytes.size() - 2), (Bytes{0, 0}));
}

TEST(DnsEncodingTest, TextRecordWritesAttributesAndValues)
{
    TextRecord record("t.", false, 1, 60, {{"k", "v"}});
    EXPECT_TRUE(record.values.empty());
    record.values = {"plain", "second"};
    const Message decoded = Message::deserialize(response({}, {record}).serialize());
    const auto* text = decoded.answers.at(0).as<TextRecord>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->attributes, record.attributes);
    EXPECT_EQ(text->values, record.values);
}

TEST(DnsEncodingTest, RefusesValuesThatDoNotFitOrWouldNotReadBack)
{
    // Only DnsEncodingError counts as a refusal; another exception leaves the lambda and fails the
    // test.
    const auto refuses = [](const Message& message) {
        try {
            message.serialize();
        } catch (const DnsEncodingError&) {
            return true;
        }
        return false;
    };
    const std::string l63(63, 'x');
    TextRecord emptyValue("t.", false, 1, 0, {});
    emptyValue.values = {""};
    // Limits are tested in pairs where possible, the last value that fits and the first that does
    // not. Three 63-byte labels take 3 * 64 = 192 bytes, a 61-byte one 62, and the end byte 1: 255
    // in all. "k=" with 253 characters makes a 255-byte string. A length byte of 200 is 0xC8,
    // whose two top bits mark a pointer. Class 0x8001 would run into the unique bit, and operation
    // and return codes have four header bits each.
    const struct {
        const char* what;
        Message message;
        bool refused;
    } cases[] = {
        {"63-byte label", response({Question(l63 + ".", 1, false, 1)}, {}), false},
        {"64-byte label", response({Question(l63 + "x.", 1, false, 1)}, {}), true},
        {"200-byte label (would read as a pointer)", response({Question(std::string(200, 'x'), 1, false, 1)}, {}), true},
        {"255-byte name", response({Question(l63 + "." + l63 + "." + l63 + "." + std::string(61, 'y'), 1, false, 1)}, {}), false},
        {"256-byte name", response({Question(l63 + "." + l63 + "." + l63 + "." + std::string(62, 'y'), 1, false, 1)}, {}), true},
        {"label not UTF-8", response({Question("\xC3\x28.", 1, false, 1)}, {}), true},
        {"long name in record data", response({}, {AliasRecord("a.", false, 1, 0, std::string(64, 'c'))}), true},
        {"255-byte text string", response({}, {TextRecord("t.", false, 1, 0, {{"k", std::string(253, 'v')}})}), false},
        {"256-byte text string", response({}, {TextRecord("t.", false, 1, 0, {{"k", std::string(254, 'v')}})}), true},
        {"empty text value", response({}, {emptyValue}), true},
        {"class above 15 bits", response({Question("a.", 1, false, 0x8001)}, {}), true},
        {"record data over 65535", response({}, {Record("r.", 99, 1, false, 0, DnsBytes(65536, 0))}), true},
        {"record data of 65535", response({}, {Record("r.", 99, 1, false, 0, DnsBytes(65535, 0))}), false},
        {"operation code 16", Message(0, MessageType::query, 16, false, false, false, false, 0, {}, {}, {}, {}), true},
        {"return code 16", Message(0, MessageType::response, 0, false, false, false, false, 16, {}, {}, {}, {}), true},
        {"65536 questions", response(std::vector<Question>(65536, Question(".", 1, false, 1)), {}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refuses(c.message), c.refused) << c.what;
    }
    // The stream prefix cannot hold more than 65535 bytes.
    const Message big = response({}, {Record("r.", 99, 1, false, 0, DnsBytes(65535, 0))});
    // Header 12, name "r." 3, then type, class, TTL and data length 10. The total of 65560 is fine
    // for serialize but too large for a 16-bit prefix.
    EXPECT_EQ(big.serialize().size(), 12u + 3 + 10 + 65535);
    EXPECT_THROW(big.serializeTCP(), DnsEncodingError);
}

} // namespace
