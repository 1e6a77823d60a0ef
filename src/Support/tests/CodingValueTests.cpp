// Dates, data, UUIDs and the one-key form of enumerations.

#include "Support/Coding/Coding.hpp"
#include "Support/tests/CodingTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

// A payload with named members. The defaulted comparison lets the tests compare whole decoded
// values.
struct Server {
    std::string host;
    std::uint16_t port;
    friend bool operator==(const Server&, const Server&) = default;
};

// A case without data: any two values are equal, so a comparison of Status values then rests on
// which alternative is held.
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};

using Status = std::variant<Idle, Server, std::string>;

struct DatedEvent {
    Platform::Date at;
    // An empty optional is written as no member at all, not as null.
    std::optional<Platform::Date> until;
};

} // namespace

template <>
struct Support::Coding::Coding<Server> {
    static Server decode(const Decoder& decoder)
    {
        const auto c = decoder.container();
        // Braces evaluate their initializers from left to right, so a missing host is reported
        // before a missing port.
        return Server{c.decode<std::string>("host"), c.decode<std::uint16_t>("port")};
    }
    static void encode(Encoder& encoder, const Server& server)
    {
        auto c = encoder.container();
        c.encode("host", server.host);
        c.encode("port", server.port);
    }
};

// {"idle":{}}, {"connected":{"host":..,"port":..}}, {"failed":{"_0":"reason"}}
template <>
struct Support::Coding::Coding<Status> {
    static Status decode(const Decoder& decoder)
    {
        // Accepts an object with exactly one key and splits it into the key, as name, and a
        // decoder for the value, as payload. Errors raised through the payload carry the key in
        // their path.
        const auto entry = decodeEnumCase(decoder);
        // The container is requested just for its check: {"idle":1} must fail as a typeMismatch
        // although this case has no members to read.
        if (entry.name == "idle") {
            (void)entry.payload.container();
            return Idle{};
        }
        if (entry.name == "connected") {
            // The members of Server sit directly in the payload object, without a "_0" level
            // between.
            return entry.payload.decode<Server>();
        }
        if (entry.name == "failed") {
            // A plain string has no member names of its own, so it is stored under the key "_0".
            return entry.payload.container().decode<std::string>("_0");
        }
        // Reports dataCorrupted at the path of the key itself, for instance [0].paused for an
        // unknown "paused" in the first element.
        throw entry.unknownCase();
    }
    static void encode(Encoder& encoder, const Status& status)
    {
        // The branches must mirror the names and payload shapes in decode; a name changed on one
        // side alone breaks the round trip.
        if (std::holds_alternative<Idle>(status)) {
            encodeEnumCase(encoder, "idle");
        } else if (const auto* server = std::get_if<Server>(&status)) {
            encodeEnumCase(encoder, "connected", *server);
        } else {
            // The earlier branches leave the string as the alternative held here, so std::get
            // finds it. The function form lets the payload be written by hand, since a bare string
            // would not produce the "_0" member.
            encodeEnumCase(encoder, "failed",
                           [&](Encoder& payload) { payload.container().encode("_0", std::get<std::string>(status)); });
        }
    }
};

template <>
struct Support::Coding::Coding<DatedEvent> {
    static DatedEvent decode(const Decoder& decoder)
    {
        const auto c = decoder.container();
        // Both dates go through the decoder, so a date strategy set in the options reaches the
        // optional one too. An absent "until" becomes an empty optional, while an absent "at" is
        // an error.
        return DatedEvent{c.decode<Platform::Date>("at"), c.decodeIfPresent<Platform::Date>("until")};
    }
    static void encode(Encoder& encoder, const DatedEvent& event)
    {
        auto c = encoder.container();
        c.encode("at", event.at);
        c.encodeIfPresent("until", event.until);
    }
};

namespace {

using namespace Support::Coding;
using Kind = DecodingErrorKind;

using CodingTestSupport::failureOf;

TEST(CodingValueTests, DatesAreSecondsSince2001KeptExactly)
{
    EXPECT_EQ(decode<Platform::Date>("0"), Platform::Date{0});
    // The Unix epoch lies 978307200 seconds before the reference date, hence the negative number.
    EXPECT_EQ(decode<Platform::Date>("-978307200"), Platform::Date::fromUnixSeconds(0));
    EXPECT_EQ(decode<Platform::Date>("694224000.5"), Platform::Date{694224000.5});
    EXPECT_EQ(encode(Platform::Date{694224000.123}), "694224000.123");

    // Many of these would change if they were converted to Unix time and back: adding 978307200 to
    // 5e-324 loses it entirely. The stored number must therefore be written as it is.
    const std::vector<double> awkward = {0.1,
                                         1.0 / 3.0,
                                         750000000.0000001,
                                         std::nextafter(750000000.0, 0.0),
                                         -978307200.123456789,
                                         1e-300,
                                         5e-324,
                                         -0.0,
                                         1.7976931348623157e308,
                                         63113904000.000003};
    for (double seconds : awkward) {
        SCOPED_TRACE(seconds);
        const Platform::Date date{seconds};
        const auto back = decode<Platform::Date>(encode(date));
        EXPECT_EQ(back.secondsSinceReferenceDate, seconds);
        // -0.0 compares equal to 0.0, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(back.secondsSinceReferenceDate), std::signbit(seconds));
    }
    // A fixed seed repeats the same dates on each run. The spread of 4e9 seconds reaches about 127
    // years to either side of 2001.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> spread(-4e9, 4e9);
    for (int i = 0; i < 2000; ++i) {
        const Platform::Date date{spread(random)};
        // Stops at the first mismatch instead of reporting up to 2000 of them.
        ASSERT_EQ(decode<Platform::Date>(encode(date)).secondsSinceReferenceDate, date.secondsSinceReferenceDate);
    }

    // Date text is not accepted by default. Decoding through DatedEvent also shows that the error
    // names the member.
    const auto error = failureOf<DatedEvent>(R"({"at":"2024-05-01T10:00:00Z"})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::typeMismatch);
    EXPECT_EQ(error->codingPath().description(), "at");
    EXPECT_THROW((void)encode(Platform::Date{std::nan("")}), EncodingError);
}

TEST(CodingValueTests, DateStrategiesReplaceTheDefaultEverywhere)
{
    DecodingOptions options;
    // Milliseconds since 1970, as some services send them.
    options.dateDecodingStrategy = [](const Decoder& decoder) {
        // Reads an integer, so a timestamp with a real fraction such as 1000.5 is refused here.
        const auto millis = decoder.singleValueContainer().decode<std::int64_t>();
        if (millis < 0) {
            // Building the error through the decoder gives it the path of the date being read,
            // which the test below expects to be "until".
            throw decoder.dataCorrupted("Negative timestamp.");
        }
        // Divides as a double so that milliseconds survive: 1500 becomes 1.5 and not 1.
        return Platform::Date::fromUnixSeconds(static_cast<double>(millis) / 1000.0);
    };
    // 978307200000 milliseconds is the reference date itself, so "until" must come out as zero.
    const auto event = decode<DatedEvent>(R"({"at":1000,"until":978307200000})", options);
    EXPECT_EQ(event.at, Platform::Date::fromUnixSeconds(1.0));
    EXPECT_EQ(event.until, Platform::Date{0});

    const auto error = failureOf<DatedEvent>(R"({"at":1000,"until":-5})", options);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::dataCorrupted);
    EXPECT_EQ(error->codingPath().description(), "until");
    EXPECT_EQ(error->debugDescription(), "Negative timestamp.");

    EncodingOptions encoding;
    encoding.dateEncodingStrategy = [](Encoder& encoder, const Platform::Date& date) {
        // Rounds to the nearest millisecond, because the product may land just below a whole
        // number and a bare cast would then drop one.
        encoder.encode(static_cast<std::int64_t>(std::llround(date.unixSeconds() * 1000.0)));
    };
    EXPECT_EQ(encode(DatedEvent{Platform::Date::fromUnixSeconds(1.5), std::nullopt}, encoding), R"({"at":1500})");
}

TEST(CodingValueTests, DataIsStrictBase64)
{
    struct Row {
        std::string text;
        std::vector<std::uint8_t> bytes;
    };
    // The lengths cover each padding: one byte ends in two equals signs, two bytes in one, three
    // bytes in none. The row +/+/ uses the last two characters of the alphabet: 62, 63, 62, 63 in
    // six bits each make FB FF BF.
    const std::vector<Row> good = {
        {"", {}},
        {"AA==", {0}},
        {"AAE=", {0, 1}},
        {"AAEC", {0, 1, 2}},
        {"/w==", {255}},
        {"+/+/", {0xFB, 0xFF, 0xBF}},
        {"aGVsbG8gd29ybGQ=", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
    };
    for (const auto& row : good) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(decode<Data>("\"" + row.text + "\"").bytes, row.bytes);
        EXPECT_EQ(encode(Data{row.bytes}), "\"" + row.text + "\"");
    }
    // Besides wrong lengths and misplaced padding, this refuses leftover bits: in AB== the B is
    // 000001, of which two bits belong to the byte and the other four must be zero. The doubled
    // backslashes form JSON escapes, so a real line break reaches the Base64 decoder instead of
    // failing in the parser.
    const std::vector<std::string> bad = {
        "A",        "AA",       "AAA",          "AA=",       "A===",      "====",    "AB==",
        "AAF=",     "AA==AA==", " AA==",        "AA== ",     "AA==\\n",   "YW\\nJj", "AA-_",
        "AA=A",     "AAE",      "aGVsbG8=\\r\\n", "AAAA====", "A=AA",      "Zg=",     "Zh==",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        const auto error = failureOf<Data>("\"" + text + "\"");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::dataCorrupted);
        EXPECT_EQ(error->debugDescription(), "Encountered Data is not valid Base64.");
    }
    // An array of byte values is the wrong JSON type, not bad Base64.
    EXPECT_EQ(failureOf<Data>("[0,1]")->kind(), Kind::typeMismatch);
}

TEST(CodingValueTests, Base64RoundTripsEveryLengthAndIsCanonical)
{
    std::mt19937 random(11);
    // Covers all three remainders of the length modulo 3, and with them each form of padding,
    // including the empty input.
    for (std::size_t length = 0; length < 200; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        const std::string text = base64Encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        // The decoder returns an optional, so a refused text fails this comparison as well.
        EXPECT_EQ(base64Decode(text), bytes);
    }
    // Every two-character group decodes only in its canonical spelling.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Tries all 4096 pairs. Two characters carry twelve bits for one byte, so sixteen pairs would
    // give the same byte if leftover bits were ignored. Re-encoding exposes such a pair because it
    // yields a different text.
    for (char first : alphabet) {
        for (char second : alphabet) {
            const std::string text = std::string{first, second} + "==";
            if (const auto bytes = base64Decode(text)) {
                EXPECT_EQ(base64Encode(*bytes), text);
            }
        }
    }
}

TEST(CodingValueTests, UUIDsReadInEitherCaseAndWriteUpperCase)
{
    const auto lower = decode<Support::UUID>(R"("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")");
    const auto upper = decode<Support::UUID>(R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")");
    EXPECT_EQ(lower, upper);
    // The letter case of the input is not remembered, so text read in lower case does not come
    // back unchanged.
    EXPECT_EQ(encode(lower), R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")");

    // Each text departs from the accepted form in one way: braces, no hyphens, one digit short, a
    // letter that is not hexadecimal, or nothing at all.
    for (const std::string text : {R"("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")",
                                   R"("E621E1F8C36C495A93FC0C247A3E6E5F")", R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5")",
                                   R"("G621E1F8-C36C-495A-93FC-0C247A3E6E5F")", R"("")"}) {
        SCOPED_TRACE(text);
        const auto error = failureOf<Support::UUID>(text);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::dataCorrupted);
        EXPECT_EQ(error->debugDescription(), "Attempted to decode UUID from invalid UUID string.");
    }
    // A number has the wrong JSON type and is told apart from a string that is not a UUID.
    EXPECT_EQ(failureOf<Support::UUID>("123")->kind(), Kind::typeMismatch);
}

TEST(CodingValueTests, EnumerationsWithPayloadsUseTheOneKeyForm)
{
    EXPECT_EQ(decode<Status>(R"({"idle":{}})"), Status(Idle{}));
    EXPECT_EQ(decode<Status>(R"({"connected":{"host":"a","port":443}})"), Status(Server{"a", 443}));
    EXPECT_EQ(decode<Status>(R"({"failed":{"_0":"timeout"}})"), Status(std::string("timeout")));

    EXPECT_EQ(encode(Status(Idle{})), R"({"idle":{}})");
    EXPECT_EQ(encode(Status(Server{"a", 443})), R"({"connected":{"host":"a","port":443}})");
    EXPECT_EQ(encode(Status(std::string("timeout"))), R"({"failed":{"_0":"timeout"}})");

    struct Row {
        std::string json;
        Kind kind;
        std::string path;
        std::string description;
    };
    // Every value sits in an array, so the path must begin with its index; in the first row
    // element 0 is valid and the error belongs to [1]. A wrong key count is blamed on the object,
    // an unknown or wrongly shaped case on its key, and a missing port on the absent member.
    const std::vector<Row> rows = {
        {R"([{"idle":{}},{}])", Kind::dataCorrupted, "[1]", "Invalid number of keys found, expected one."},
        {R"([{"idle":{},"connected":{"host":"a","port":1}}])", Kind::dataCorrupted, "[0]",
         "Invalid number of keys found, expected one."},
        {R"([{"paused":{}}])", Kind::dataCorrupted, "[0].paused", "Unknown case \"paused\"."},
        {R"([["idle"]])", Kind::typeMismatch, "[0]", "Expected to decode Dictionary but found an array instead."},
        {R"([{"idle":1}])", Kind::typeMismatch, "[0].idle", "Expected to decode Dictionary but found a number instead."},
        {R"([{"connected":{"host":"a"}}])", Kind::keyNotFound, "[0].connected.port",
         "No value associated with key \"port\"."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        // Decodes a vector of Status, so each error crosses the array and the enumeration before
        // the path is compared.
        const auto error = failureOf<std::vector<Status>>(row.json);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), row.kind);
        EXPECT_EQ(error->codingPath().description(), row.path);
        EXPECT_EQ(error->debugDescription(), row.description);
    }
}

} // namespace
