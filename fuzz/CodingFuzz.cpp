// Strict JSON coding on arbitrary input: parse with the nesting limit, decode a small model that
// uses every kind of member and value, and check that what decoded encodes and decodes back to
// the same value. Also checks that strict base64 is canonical and that our UTF-8 check agrees
// with the JSON library's.

#include "Support/Coding/Coding.hpp"
#include "Support/Coding/UTF8.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace Support::Coding;

struct Address {
    std::string street;
    std::optional<std::int32_t> number;
    friend bool operator==(const Address&, const Address&) = default;
};

// Has no members, so two of them are always equal and a State holding one is compared by its
// alternative alone.
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};

struct Connected {
    std::string host;
    std::uint16_t port;
    friend bool operator==(const Connected&, const Connected&) = default;
};

using State = std::variant<Idle, Connected, std::int64_t>;

// Each member here needs a matching line in both decode and encode of Coding<Model>. The defaulted
// comparison covers every member, so one that is decoded but not encoded shows up as a broken
// round trip.
struct Model {
    std::string name;                             // required
    std::int32_t count = 0;                       // required
    std::optional<double> ratio;                  // optional
    std::optional<float> scale;                   // optional
    std::optional<std::uint16_t> port;            // lenient
    std::optional<bool> enabled;                  // lenient
    std::vector<Address> addresses;               // optional, empty when absent
    std::map<std::string, std::int64_t> counters; // optional, empty when absent
    std::optional<Platform::Date> created;        // optional
    std::optional<Data> blob;                     // lenient
    std::optional<Support::UUID> id;              // optional
    std::optional<State> state;                   // optional
    std::optional<std::vector<std::uint8_t>> raw; // lenient
    std::optional<nlohmann::json> extra;          // optional
    friend bool operator==(const Model&, const Model&) = default;
};

// Aborts instead of throwing, so none of the handlers in this harness can swallow a failed check.
[[noreturn]] void invariantBroken()
{
    std::abort();
}

} // namespace

template <>
struct Support::Coding::Coding<Address> {
    static Address decode(const Decoder& decoder)
    {
        const auto c = decoder.container();
        return Address{c.decode<std::string>("street"), c.decodeIfPresent<std::int32_t>("number")};
    }
    static void encode(Encoder& encoder, const Address& address)
    {
        auto c = encoder.container();
        c.encode("street", address.street);
        c.encodeIfPresent("number", address.number);
    }
};

// A State is coded as a case name with a payload. The three names and their payload keys must be
// the same in decode and encode, or a value would not read back.
template <>
struct Support::Coding::Coding<State> {
    static State decode(const Decoder& decoder)
    {
        const auto entry = decodeEnumCase(decoder);
        // Idle has no members to read, yet its payload's container is still requested, so the
        // payload passes through the decoder as well.
        if (entry.name == "idle") {
            (void)entry.payload.container();
            return Idle{};
        }
        if (entry.name == "connected") {
            const auto c = entry.payload.container();
            return Connected{c.decode<std::string>("host"), c.decode<std::uint16_t>("port")};
        }
        if (entry.name == "failed") {
            return entry.payload.container().decode<std::int64_t>("_0");
        }
        // An unknown name is an error; there is no default state to fall back on.
        throw entry.unknownCase();
    }
    static void encode(Encoder& encoder, const State& state)
    {
        if (std::holds_alternative<Idle>(state)) {
            encodeEnumCase(encoder, "idle");
        } else if (const auto* connected = std::get_if<Connected>(&state)) {
            encodeEnumCase(encoder, "connected", [&](Encoder& payload) {
                auto c = payload.container();
                c.encode("host", connected->host);
                c.encode("port", connected->port);
            });
        } else {
            // Reached only for the integer alternative, as the two others are handled above. With
            // a fourth alternative in the variant, std::get would throw here for it.
            encodeEnumCase(encoder, "failed",
                           [&](Encoder& payload) { payload.container().encode("_0", std::get<std::int64_t>(state)); });
        }
    }
};

template <>
struct Support::Coding::Coding<Model> {
    static Model decode(const Decoder& decoder)
    {
        const auto c = decoder.container();
        Model model;
        model.name = c.decode<std::string>("name");
        model.count = c.decode<std::int32_t>("count");
        model.ratio = c.decodeIfPresent<double>("ratio");
        model.scale = c.decodeIfPresent<float>("scale");
        model.port = c.decodeLenient<std::uint16_t>("port");
        model.enabled = c.decodeLenient<bool>("enabled");
        // A missing list becomes an empty one, and encode writes it out as an empty list. Both
        // forms decode to the same value, so the round trip still holds.
        model.addresses = c.decodeIfPresent<std::vector<Address>>("addresses").value_or(std::vector<Address>{});
        model.counters = c.decodeIfPresent<std::map<std::string, std::int64_t>>("counters")
                             .value_or(std::map<std::string, std::int64_t>{});
        model.created = c.decodeIfPresent<Platform::Date>("created");
        model.blob = c.decodeLenient<Data>("blob");
        model.id = c.decodeIfPresent<Support::UUID>("id");
        model.state = c.decodeIfPresent<State>("state");
        model.raw = c.decodeLenient<std::vector<std::uint8_t>>("raw");
        model.extra = c.decodeIfPresent<nlohmann::json>("extra");
        return model;
    }
    static void encode(Encoder& encoder, const Model& model)
    {
        auto c = encoder.container();
        c.encode("name", model.name);
        c.encode("count", model.count);
        c.encodeIfPresent("ratio", model.ratio);
        c.encodeIfPresent("scale", model.scale);
        c.encodeIfPresent("port", model.port);
        c.encodeIfPresent("enabled", model.enabled);
        c.encode("addresses", model.addresses);
        c.encode("counters", model.counters);
        c.encodeIfPresent("created", model.created);
        c.encodeIfPresent("blob", model.blob);
        c.encodeIfPresent("id", model.id);
        c.encodeIfPresent("state", model.state);
        c.encodeIfPresent("raw", model.raw);
        c.encodeIfPresent("extra", model.extra);
    }
};

namespace {

// Whatever decodes must encode, and decode again to the same value.
template <class T>
void roundTrip(const nlohmann::json& document)
{
    std::optional<T> decoded;
    try {
        decoded = decodeValue<T>(document);
    } catch (const DecodingError&) {
        return;
    }
    // Outside the try on purpose of the check: if our own output is refused, the DecodingError
    // escapes and ends the run as a failure. Only the first decode may reject its input.
    const std::string text = encode(*decoded);
    if (!(decode<T>(text) == *decoded)) {
        invariantBroken();
    }
}

// Builds a document straight from the input bytes, shaped like the model often enough that the
// decoder's paths are reached without first finding valid JSON text.
class Generator {
public:
    // Keeps a view, so the bytes must outlive the generator. All methods draw from one shared
    // position, which makes the document depend on the input bytes alone.
    explicit Generator(std::string_view bytes) : bytes_(bytes) {}

    nlohmann::json value(int depth)
    {
        // Below depth 6 there are ten choices, three of them containers; from depth 6 on only the
        // seven scalar cases remain, which bounds the recursion. A byte of 17 gives 17 % 10 = 7,
        // an object, near the top, but 17 % 7 = 3, an unsigned number, at depth 6.
        switch (next() % (depth < 6 ? 10 : 7)) {
        case 0: return nullptr;
        case 1: return (next() & 1) != 0;
        // The byte is read as -128 to 127 and scaled by at most 2^39, so the magnitude stays
        // within 2^46 and cannot overflow.
        case 2: return static_cast<std::int64_t>(static_cast<std::int8_t>(next())) * (std::int64_t{1} << (next() % 40));
        // High bits may fall off, which is well defined for unsigned values: 255 shifted by 60
        // keeps its low four bits. This also yields numbers above the signed 64-bit range.
        case 3: return static_cast<std::uint64_t>(next()) << (next() % 64);
        case 4: return real();
        case 5: return text();
        // A whole number stored as a floating-point JSON value, so integer members meet that form
        // too.
        case 6: return static_cast<double>(static_cast<std::int8_t>(next()));
        case 7:
        case 8: {
            nlohmann::json object = nlohmann::json::object();
            // At most five members, fewer when the bytes run out.
            for (int count = next() % 6; count > 0 && !atEnd(); --count) {
                // The right side of an assignment is evaluated first, so a member's value takes
                // its bytes before its key does. A repeated key replaces the earlier value.
                object[key()] = value(depth + 1);
            }
            return object;
        }
        default: {
            nlohmann::json list = nlohmann::json::array();
            for (int count = next() % 5; count > 0 && !atEnd(); --count) {
                list.push_back(value(depth + 1));
            }
            return list;
        }
        }
    }

private:
    bool atEnd() const { return position_ >= bytes_.size(); }
    // Past the end this yields 0 without moving, so callers need no length check of their own.
    std::uint8_t next() { return atEnd() ? 0 : static_cast<std::uint8_t>(bytes_[position_++]); }

    // Fills all 64 bits of a double from eight bytes, the first one highest: 3F F0 followed by six
    // zero bytes is 1.0. JSON cannot express infinities and NaN, so those become 0.5.
    double real()
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = bits << 8 | next();
        }
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return std::isfinite(value) ? value : 0.5;
    }

    // Bytes below 200 pick one of the 21 known names, so 22 gives "count"; the others give a
    // single letter, so 200 gives "s". A key added to a decoder above belongs in this list too, or
    // it will rarely be reached.
    std::string key()
    {
        static const char* const names[] = {"name", "count", "ratio", "scale", "port", "enabled", "addresses",
                                            "counters", "created", "blob", "id", "state", "raw", "extra", "street",
                                            "number", "idle", "connected", "failed", "host", "_0"};
        const std::uint8_t choice = next();
        if (choice < 200) {
            return names[choice % std::size(names)];
        }
        return std::string(1, static_cast<char>('a' + choice % 26));
    }

    // Bytes below 160 pick a fixed sample, so 13 gives the fourth one; the rest build a short
    // random text.
    std::string text()
    {
        static const char* const samples[] = {"", "x", "AAE=", "AA==", "AB==", "/w==", "A",
                                              "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                                              "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8C36C495A93FC0C247A3E6E5F"};
        const std::uint8_t choice = next();
        if (choice < 160) {
            return samples[choice % std::size(samples)];
        }
        std::string text;
        for (int length = next() % 8; length > 0; --length) {
            // Yields 0x20 to 0x7E, printable ASCII, so the text is valid UTF-8 whatever the bytes
            // are.
            text.push_back(static_cast<char>(0x20 + next() % 0x5F));
        }
        return text;
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
};

// Refused input is fine. Accepted input must be exactly what the encoder writes, so two spellings
// of the same bytes cannot both pass.
void checkBase64(std::string_view input)
{
    if (const auto bytes = base64Decode(input)) {
        if (base64Encode(*bytes) != input) {
            invariantBroken();
        }
    }
}

// The library checks UTF-8 when it dumps a string, not when it stores one, hence the dump. The two
// verdicts must agree both ways, on acceptance and on refusal.
void checkUTF8(std::string_view input)
{
    bool libraryAccepts = true;
    try {
        (void)nlohmann::json(std::string(input)).dump();
    } catch (const nlohmann::json::exception&) {
        libraryAccepts = false;
    }
    if (libraryAccepts != isValidUTF8(input)) {
        invariantBroken();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkBase64(input);
    checkUTF8(input);

    // Runs before the parsing below, because most arbitrary bytes are not JSON and the early
    // return there would skip it.
    const nlohmann::json generated = Generator(input).value(0);
    roundTrip<Model>(generated);
    roundTrip<std::vector<Model>>(generated);
    roundTrip<std::vector<State>>(generated);

    nlohmann::json document;
    try {
        document = parseJSON(input);
    } catch (const DecodingError&) {
        return 0;
    }
    // Text we accepted prints and parses back to the same document.
    if (parseJSON(toJSONText(document)) != document) {
        invariantBroken();
    }
    // Covers optional elements inside an array, which Model does not have.
    roundTrip<std::map<std::string, std::vector<std::optional<double>>>>(document);
    roundTrip<Model>(document);
    roundTrip<std::vector<Model>>(document);
    roundTrip<std::vector<State>>(document);
    return 0;
}
