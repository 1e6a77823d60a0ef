// The same wire bytes read by ldns and by our decoder give the same questions and records, for
// messages of every record kind, compressed by our encoder or by ldns.

#include "TransparentProxyShared/tests/DnsCorpus.hpp"

#include <gtest/gtest.h>

#include <ldns/ldns.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace TransparentProxyShared;

namespace {

using Lines = std::vector<std::string>;

// ldns_rdf2str hands over a malloc'd string, so it is copied and then released with free. A null
// result becomes "?", which shows up as a mismatch instead of a crash.
std::string textOf(const ldns_rdf* rdf)
{
    char* text = ldns_rdf2str(rdf);
    std::string out = text ? text : "?";
    std::free(text);
    return out;
}

// Two lower-case digits for each byte, high half first: {0xde, 0xad} gives "dead".
std::string hex(const std::uint8_t* data, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

// Text strings the way our model keeps them: attributes by key, then the other strings.
std::string textStrings(const std::map<std::string, std::string>& attributes, const std::vector<std::string>& values)
{
    std::string out;
    // The map iterates in key order, so the order of attributes on the wire does not affect the
    // text. The other strings keep their order, and the brackets set them apart from attributes.
    for (const auto& [key, value] : attributes) {
        out += " " + key + "=" + value;
    }
    for (const auto& value : values) {
        out += " [" + value + "]";
    }
    return out;
}

// Both decoders' results are reduced to this one text form, so a mismatch prints as readable
// lines. classWord is the full 16 bits, with the unique flag in the top bit.
std::string line(const std::string& owner, unsigned type, unsigned classWord, std::uint32_t ttl, const std::string& data)
{
    return owner + " " + std::to_string(type) + " " + std::to_string(classWord) + " " + std::to_string(ttl) + " :" + data;
}

// Questions carry neither TTL nor data, so with questions set the line gets TTL 0 and empty data,
// the same as ours() writes for them.
Lines ldnsSection(const ldns_rr_list* list, bool questions)
{
    Lines out;
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(list); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(list, i);
        const unsigned type = ldns_rr_get_type(rr);
        std::string data;
        const auto rdf = [rr](std::size_t index) { return ldns_rr_rdf(rr, index); };
        if (!questions) {
            switch (type) {
            case LDNS_RR_TYPE_A:
            case LDNS_RR_TYPE_AAAA:
            case LDNS_RR_TYPE_CNAME:
            case LDNS_RR_TYPE_PTR: data = textOf(rdf(0)); break;
            case LDNS_RR_TYPE_SOA:
                data = textOf(rdf(0)) + " " + textOf(rdf(1));
                // Fields 2 to 6 are serial, refresh, retry, expire and minimum, read as unsigned
                // 32-bit numbers. A refresh of -1 therefore appears as 4294967295, and ourSection
                // has to cast its signed fields to match.
                for (std::size_t k = 2; k < 7; ++k) {
                    data += " " + std::to_string(ldns_rdf2native_int32(rdf(k)));
                }
                break;
            case LDNS_RR_TYPE_SRV:
                data = std::to_string(ldns_rdf2native_int16(rdf(0))) + " " + std::to_string(ldns_rdf2native_int16(rdf(1)))
                       + " " + std::to_string(ldns_rdf2native_int16(rdf(2))) + " " + textOf(rdf(3));
                break;
            case LDNS_RR_TYPE_TXT: {
                std::map<std::string, std::string> attributes;
                std::vector<std::string> values;
                // Each field is one character string in wire form: bytes[0] is the length and the
                // text follows it, without a terminating zero.
                for (std::size_t k = 0; k < ldns_rr_rd_count(rr); ++k) {
                    const std::uint8_t* bytes = ldns_rdf_data(rdf(k));
                    const std::string text(reinterpret_cast<const char*>(bytes) + 1, bytes[0]);
                    // The split is at the first '=', so "k=v=w" gives key "k" and value "v=w".
                    // "=empty key" gives an empty key, and "k=" an empty value.
                    const auto equals = text.find('=');
                    if (equals == std::string::npos) {
                        values.push_back(text);
                    } else {
                        // When a key occurs twice, the later string replaces the earlier one.
                        attributes[text.substr(0, equals)] = text.substr(equals + 1);
                    }
                }
                data = textStrings(attributes, values);
                break;
            }
            default:
                // ldns splits the data into fields; joined again in order they give the raw bytes
                // that our Record holds. The mail exchange of everyKind, for example, becomes
                // "000a" followed by "046d61696c00".
                for (std::size_t k = 0; k < ldns_rr_rd_count(rr); ++k) {
                    data += hex(ldns_rdf_data(rdf(k)), ldns_rdf_size(rdf(k)));
                }
            }
        }
        out.push_back(line(textOf(ldns_rr_owner(rr)), type, ldns_rr_get_class(rr), questions ? 0 : ldns_rr_ttl(rr), data));
    }
    return out;
}

Lines ourSection(const std::vector<ResourceRecord>& records)
{
    Lines out;
    for (const ResourceRecord& record : records) {
        struct Data {
            unsigned type;
            std::string text;
        };
        // The typed kinds return their type number as a literal, so comparing it with the type
        // ldns read also checks that the decoder picked the right kind. decay_t removes the const
        // reference from r; without it no is_same test would match and typed records would fall
        // into the last branch.
        const Data data = std::visit(
            [](const auto& r) -> Data {
                using Kind = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<Kind, HostRecord<IPv4>>) {
                    return {1, r.ip.presentation()};
                } else if constexpr (std::is_same_v<Kind, HostRecord<IPv6>>) {
                    return {28, r.ip.presentation()};
                } else if constexpr (std::is_same_v<Kind, AliasRecord>) {
                    return {5, r.canonicalName};
                } else if constexpr (std::is_same_v<Kind, PointerRecord>) {
                    return {12, r.destination};
                } else if constexpr (std::is_same_v<Kind, StartOfAuthorityRecord>) {
                    // The casts print refresh, retry and expire as unsigned, as the ldns side
                    // does.
                    return {6, r.mname + " " + r.rname + " " + std::to_string(r.serial) + " "
                                   + std::to_string(static_cast<std::uint32_t>(r.refresh)) + " "
                                   + std::to_string(static_cast<std::uint32_t>(r.retry)) + " "
                                   + std::to_string(static_cast<std::uint32_t>(r.expire)) + " " + std::to_string(r.minimum)};
                } else if constexpr (std::is_same_v<Kind, ServiceRecord>) {
                    return {33, std::to_string(r.priority) + " " + std::to_string(r.weight) + " " + std::to_string(r.port)
                                    + " " + r.server};
                } else if constexpr (std::is_same_v<Kind, TextRecord>) {
                    return {16, textStrings(r.attributes, r.values)};
                } else {
                    // Kinds without their own structure keep their type number and raw data, which
                    // corresponds to the default case in ldnsSection.
                    return {r.type, hex(r.data.data(), r.data.size())};
                }
            },
            record.kind());
        // The model holds the unique flag and the class separately, while ldns returns the class
        // word whole. Class 1 with the flag set becomes 0x8001 on both sides.
        const unsigned classWord = (record.unique() ? 0x8000u : 0u) | record.internetClass();
        out.push_back(line(record.name(), data.type, classWord, record.ttl(), data.text));
    }
    return out;
}

struct Sections {
    Lines questions, answers, authorities, additional;
};

Sections ours(const Message& message)
{
    Sections out;
    for (const Question& question : message.questions) {
        out.questions.push_back(line(question.name, question.type, (question.unique ? 0x8000u : 0u) | question.internetClass, 0, ""));
    }
    out.answers = ourSection(message.answers);
    out.authorities = ourSection(message.authorities);
    out.additional = ourSection(message.additional);
    return out;
}

using Packet = std::unique_ptr<ldns_pkt, decltype(&ldns_pkt_free)>;

// The returned pointer frees the packet with ldns_pkt_free. A failed read is reported here but
// does not stop the test, so the result can be null and the caller has to check it before use.
Packet ldnsRead(const DnsBytes& bytes)
{
    ldns_pkt* packet = nullptr;
    const ldns_status status = ldns_wire2pkt(&packet, bytes.data(), bytes.size());
    EXPECT_EQ(status, LDNS_STATUS_OK) << ldns_get_errorstr_by_id(status);
    return Packet(packet, ldns_pkt_free);
}

void expectSame(const Sections& a, const Sections& b, const std::string& what)
{
    EXPECT_EQ(a.questions, b.questions) << what;
    EXPECT_EQ(a.answers, b.answers) << what;
    EXPECT_EQ(a.authorities, b.authorities) << what;
    EXPECT_EQ(a.additional, b.additional) << what;
}

// Marks the one message that skips the second half of the test, where ldns writes the bytes. No
// other message may have this id.
constexpr std::uint16_t everyKindId = 9;

std::vector<Message> everyKind()
{
    // Names inside raw data are written out in wire form, length byte before each label and a zero
    // at the end, because the encoder copies such data without interpreting it. In mailExchange
    // the first two bytes are the preference, 10.
    DnsBytes nameServer{2, 'n', 's', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0};
    DnsBytes mailExchange{0, 10, 4, 'm', 'a', 'i', 'l', 0};
    TextRecord text("t.example.", false, 1, 5, {{"a", "b"}, {"", "empty key"}, {"k", ""}});
    text.values = {"one", "two words"};
    std::vector<Message> out = DnsCorpus::messages(48);
    for (Message& message : out) {
        // A corpus message that happens to use id 9 is moved to 10; otherwise it would skip the
        // second half as well.
        message.id = message.id == everyKindId ? 10 : message.id;
    }
    // Adds kinds kept as raw data (types 2, 15 and 0xFF00) and extreme values: a serial of
    // 0xFFFFFFFF, a refresh of -1, the all-ones IPv4 address, the root as a service target and
    // class 3.
    out.emplace_back(everyKindId, MessageType::response, 0, true, false, true, true, 0,
                     std::vector<Question>{Question("example.", 255, false, 1)},
                     std::vector<ResourceRecord>{Record("example.", 2, 1, false, 100, nameServer),
                                                 Record("example.", 15, 1, false, 100, mailExchange),
                                                 Record("example.", 0xFF00, 1, false, 100, {0xde, 0xad}), text,
                                                 HostRecord<IPv4>("example.", false, 1, 0, IPv4(0xFFFFFFFFu))},
                     std::vector<ResourceRecord>{StartOfAuthorityRecord("example.", false, 1, 1, "ns.example.", "h.example.",
                                                                        0xFFFFFFFFu, -1, 0, INT32_MAX, 0)},
                     std::vector<ResourceRecord>{ServiceRecord("_sip._udp.example.", false, 1, 7, 0, 65535, 5060, "."),
                                                 PointerRecord("1.0.0.10.in-addr.arpa.", false, 1, 3, "example."),
                                                 HostRecord<IPv6>("example.", false, 3, 4, *IPv6::fromPresentation("::"))});
    return out;
}

TEST(DnsLdnsDifferentialTest, SameQuestionsAndRecordsAsLdns)
{
    // One set of bytes goes to both decoders first. Then ldns writes its packet anew and our
    // decoder reads that, which brings in pointers placed by another encoder.
    for (const Message& message : everyKind()) {
        const DnsBytes bytes = message.serialize();
        const Packet packet = ldnsRead(bytes);
        ASSERT_TRUE(packet);
        const Sections fromLdns{ldnsSection(ldns_pkt_question(packet.get()), true), ldnsSection(ldns_pkt_answer(packet.get()), false),
                                ldnsSection(ldns_pkt_authority(packet.get()), false),
                                ldnsSection(ldns_pkt_additional(packet.get()), false)};
        const Message decoded = Message::deserialize(bytes);
        expectSame(ours(decoded), fromLdns, message.debugDescription());
        EXPECT_EQ(decoded.id, ldns_pkt_id(packet.get()));
        EXPECT_EQ(decoded.returnCode, ldns_pkt_get_rcode(packet.get()));

        // ldns compresses on its own terms; we read its output the same way. (Names inside the
        // data of kinds we keep uninterpreted, such as NS, stay as ldns compressed them.)
        if (message.id == everyKindId) {
            // Raw data could then contain a pointer, whose bytes depend on where its target lies,
            // whereas ldns holds the name expanded. The hex texts would differ although the names
            // are equal.
            continue;
        }
        std::uint8_t* wire = nullptr;
        std::size_t size = 0;
        // ldns allocates the buffer and the caller releases it, so the bytes are copied into
        // ldnsBytes before the free.
        ASSERT_EQ(ldns_pkt2wire(&wire, packet.get(), &size), LDNS_STATUS_OK);
        const DnsBytes ldnsBytes(wire, wire + size);
        std::free(wire);
        // fromLdns still describes the packet that was just written, so it serves as the
        // expectation again.
        expectSame(ours(Message::deserialize(ldnsBytes)), fromLdns, "ldns-written " + message.debugDescription());
    }
}

} // namespace
