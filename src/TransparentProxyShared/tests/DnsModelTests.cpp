/*
 * Tests the message model itself: type texts, equality and hashing, access to common fields and
 * the debug text, followed by round trips through encoder and decoder. The round trips compare
 * messages by debugDescription, because record equality leaves out fields such as TTL. The last
 * test runs the decoder on several threads against texts prepared beforehand.
 */
#include "TransparentProxyShared/tests/DnsCorpus.hpp"
#include "TransparentProxyShared/tests/DnsTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace TransparentProxyShared;

namespace {

TEST(DnsModelTest, RecordTypeTexts)
{
    const std::pair<std::uint16_t, const char*> cases[] = {{28, "AAAA"}, {255, "*"}, {99, "Unknown"}, {1, "A"}, {33, "SRV"}, {0, "Unknown"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(recordTypeDescription(value), text) << value;
    }
}

TEST(DnsModelTest, RecordEqualityAndHashing)
{
    // The two records differ in unique flag, TTL and address, yet compare equal because they share
    // name and class. Equal records must also hash alike, or unordered containers would miss them.
    const HostRecord<IPv4> a("h.", false, 1, 60, IPv4(0x01020304u));
    const HostRecord<IPv4> b("h.", true, 1, 5, IPv4(0x05060708u));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<HostRecord<IPv4>>{}(a), std::hash<HostRecord<IPv4>>{}(b));
    EXPECT_NE(a, HostRecord<IPv4>("other.", false, 1, 60, IPv4(0x01020304u)));

    EXPECT_EQ(ServiceRecord("s.", false, 1, 0, 1, 2, 3, "x."), ServiceRecord("s.", false, 1, 9, 4, 5, 6, "y."));

    const PointerRecord p("one.", false, 1, 0, "dest.");
    const PointerRecord q("two.", false, 1, 0, "dest.");
    EXPECT_NE(p, q);
    // Unequal records may share a hash. Here the names differ but the destination is the same, so
    // the hash does not depend on the name.
    EXPECT_EQ(std::hash<PointerRecord>{}(p), std::hash<PointerRecord>{}(q));
    EXPECT_EQ(p, PointerRecord("one.", true, 3, 7, "dest."));
}

TEST(DnsModelTest, CommonFieldsAreReachableAndWritableThroughAnyKind)
{
    // fields() gives write access to the part that the kinds have in common, and as<> gives a null
    // pointer when the record holds another kind.
    std::vector<ResourceRecord> records{TextRecord("t.", false, 1, 0, {}), HostRecord<IPv6>("h.", false, 1, 0, *IPv6::fromPresentation("::1"))};
    EXPECT_TRUE(records[0].as<TextRecord>()->values.empty());
    for (ResourceRecord& record : records) {
        record.fields().ttl = 42;
        record.fields().name = "renamed.";
    }
    EXPECT_EQ(records[0].as<TextRecord>()->ttl, 42u);
    EXPECT_EQ(records[1].name(), "renamed.");
    EXPECT_FALSE(records[1].as<HostRecord<IPv4>>());
    ASSERT_TRUE(records[1].as<HostRecord<IPv6>>());
}

TEST(DnsModelTest, DebugDescription)
{
    Message message(7, MessageType::response, 0, true, false, true, true, 3, {Question("a.", 1, false, 1)},
                    {HostRecord<IPv4>("a.", false, 1, 60, IPv4(0x0A000001u))}, {}, {});
    const std::string response = message.debugDescription();
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(response.rfind("DNS Response(id: 7, returnCode: 3, authoritativeAnswer: true, truncation: false, "
                             "recursionDesired: true, recursionAvailable: true, questions: [",
                             0),
              0u)
        << response;
    EXPECT_NE(response.find("10.0.0.1"), std::string::npos);
    EXPECT_EQ(response.back(), ')');
    // returnCode is still 3, but a request's text leaves it out.
    message.type = MessageType::query;
    const std::string query = message.debugDescription();
    EXPECT_EQ(query.rfind("DNS Request(id: 7, authoritativeAnswer: ", 0), 0u) << query;
    EXPECT_EQ(query.find(", returnCode: "), std::string::npos);
}

// Whatever the encoder writes decodes, and encoding that again gives the same bytes and values.
void expectStable(const Message& message, const std::string& what)
{
    // The first bytes are not compared with the second, since decoding may normalise names: "a..b"
    // is written as the labels "a" and "b" and comes back without the empty part. From the second
    // encoding on, bytes and values must stay fixed.
    const DnsBytes first = message.serialize();
    const Message decoded = Message::deserialize(first);
    const DnsBytes second = decoded.serialize();
    const Message again = Message::deserialize(second);
    EXPECT_EQ(again.debugDescription(), decoded.debugDescription()) << what;
    EXPECT_EQ(again.serialize(), second) << what;
    EXPECT_EQ(Message::deserializeTCP(decoded.serializeTCP()).debugDescription(), decoded.debugDescription()) << what;
}

TEST(DnsRoundTripTest, EncoderOutputIsStableThroughDecoding)
{
    for (const Message& message : DnsCorpus::messages(60)) {
        // Corpus names are canonical, so the decoded message is the original.
        EXPECT_EQ(Message::deserialize(message.serialize()).debugDescription(), message.debugDescription());
        expectStable(message, message.debugDescription());
    }
    TextRecord text("Mixed.CASE", true, 4, 1, {{"", ""}, {"k", "v=w"}});
    text.values = {"a", "b"};
    // Values at the edge of their fields: id 0xFFFF, return code 15 (four bits) and class 0x7FFF
    // (15 bits), together with empty, dotless and doubly dotted names.
    const Message odd(0xFFFF, MessageType::query, OperationCodes::update, false, true, false, false, 15,
                      {Question("", 255, true, 0x7FFF), Question("a..b", 1, false, 1), Question("x.a.b", 1, false, 1)},
                      {Record("unknown.", 99, 3, true, 0xFFFFFFFF, {}), Record("r.", 2, 1, false, 1, {1, 2, 3}), text},
                      {StartOfAuthorityRecord(".", false, 1, 0, ".", "a.", 0, -1, INT32_MIN, INT32_MAX, 0)},
                      {ServiceRecord("_s._tcp.a.b", false, 1, 1, 0, 0, 0, "."), PointerRecord("4.3.2.1.in-addr.arpa", false, 1, 1, "x.a.b"),
                       AliasRecord("x", false, 1, 1, "a.b.")});
    expectStable(odd, "odd values");
}

} // namespace

namespace {

TEST(DnsRoundTripTest, DecodersRunOnSeveralThreadsAtOnce)
{
    const std::vector<Message> corpus = DnsCorpus::messages(24);
    std::vector<DnsBytes> wires;
    std::vector<std::string> expected;
    for (const Message& message : corpus) {
        wires.push_back(message.serialize());
        expected.push_back(message.debugDescription());
    }
    // Sized before the threads start, so each thread adds to its own element without a lock.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < wires.size(); ++i) {
                // The threads start five messages apart, at 0, 5, 10 and 15 before wrapping, so
                // they tend to decode different messages at the same moment. Each still covers the
                // whole list once.
                const std::size_t at = (i + static_cast<std::size_t>(t) * 5) % wires.size();
                mismatches[static_cast<std::size_t>(t)] += Message::deserialize(wires[at]).debugDescription() != expected[at];
            }
        });
    }
    // The counts may be read only after all threads have been joined.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace
