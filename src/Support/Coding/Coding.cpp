/*
 * Converts single values (booleans, numbers, text, dates, bytes, UUIDs and enumeration cases) to
 * and from JSON, and turns whole documents into text and back. The decoders here look at the JSON
 * type first: a wrong type is reported through unexpectedValue, a right type with an unusable
 * value through dataCorrupted. Integers of each width go through decodeSigned or decodeUnsigned,
 * which take the limits as arguments. parseJSON runs the library's event parser into a
 * DocumentBuilder, which keeps a stack of open containers and stops the parse at the first event
 * it refuses.
 */
#include "Support/Coding/Coding.hpp"

#include "Support/Coding/UTF8.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace Support::Coding {

namespace {

// A real stands for an integer only below 2^53 in magnitude, where it cannot be the rounding of
// another integer (2^53 + 1 reads as 2^53). The parser reads an integer literal too large for
// 64 bits as a real, so "-9223372036854775809" would otherwise decode as INT64_MIN.
constexpr double twoToThe53 = 9007199254740992.0;

// Reals below this round to at most FLT_MAX; from it on they round to infinity
// (FLT_MAX plus half its last place, 2^128 - 2^103).
constexpr double floatOverflow = 340282356779733661637539395458142568448.0;

// Returns the error instead of throwing it, so callers write the throw and the compiler sees that
// the path ends there.
DecodingError doesNotFit(const Decoder& decoder, std::string_view typeName)
{
    return decoder.dataCorrupted("Parsed JSON number <" + decoder.json().dump() + "> does not fit in "
                                 + std::string(typeName) + ".");
}

// Accepts 3.0 and -0.0 but not 2.5 or 2^53. The magnitude limit also keeps the callers' casts to
// 64-bit integers within range.
bool isExactInteger(double value)
{
    return std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < twoToThe53;
}

// Integers too large for a double's precision are rounded, not refused: 9007199254740993 comes
// back as 9007199254740992. Booleans and numeric strings are not taken as numbers.
double decodeNumber(const Decoder& decoder, std::string_view typeName)
{
    const nlohmann::json& value = decoder.json();
    switch (value.type()) {
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    default: throw decoder.unexpectedValue(typeName);
    }
}

std::string nonFiniteName(double value, std::string_view typeName)
{
    // NaN is tested first because it compares false with everything and would otherwise be named
    // as infinity.
    if (std::isnan(value)) return std::string(typeName) + ".nan";
    return (value < 0 ? "-" : "") + std::string(typeName) + ".infinity";
}

} // namespace

namespace detail {

// Brings the three ways the library stores a number to one int64 and only then applies the
// caller's limits. With limits -128 and 127, 1e2 gives 100, while 300 passes the switch and is
// refused by the range check at the end.
std::int64_t decodeSigned(const Decoder& decoder, std::int64_t min, std::int64_t max, std::string_view typeName)
{
    const nlohmann::json& value = decoder.json();
    std::int64_t result = 0;
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer: result = value.get<std::int64_t>(); break;
    case nlohmann::json::value_t::number_unsigned: {
        const auto unsignedValue = value.get<std::uint64_t>();
        // Compared while still unsigned: after the cast, 2^63 would be negative and could pass the
        // range check.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw doesNotFit(decoder, typeName);
        }
        result = static_cast<std::int64_t>(unsignedValue);
        break;
    }
    case nlohmann::json::value_t::number_float: {
        const double real = value.get<double>();
        if (!isExactInteger(real)) {
            throw doesNotFit(decoder, typeName);
        }
        result = static_cast<std::int64_t>(real);
        break;
    }
    default: throw decoder.unexpectedValue(typeName);
    }
    if (result < min || result > max) {
        throw doesNotFit(decoder, typeName);
    }
    return result;
}

// Mirrors decodeSigned, with no lower limit to pass since the result cannot be negative. A real is
// held to the 2^53 rule here too, so 1e16 is refused even for a 64-bit type, while the literal
// 10000000000000000 is accepted.
std::uint64_t decodeUnsigned(const Decoder& decoder, std::uint64_t max, std::string_view typeName)
{
    const nlohmann::json& value = decoder.json();
    std::uint64_t result = 0;
    switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned: result = value.get<std::uint64_t>(); break;
    case nlohmann::json::value_t::number_integer: {
        const auto signedValue = value.get<std::int64_t>();
        // The signed form does not imply a negative number: a JSON value built in code from an int
        // is stored this way too. A negative one must be stopped before the cast, which would wrap
        // it to a huge value.
        if (signedValue < 0) {
            throw doesNotFit(decoder, typeName);
        }
        result = static_cast<std::uint64_t>(signedValue);
        break;
    }
    case nlohmann::json::value_t::number_float: {
        const double real = value.get<double>();
        if (!isExactInteger(real) || real < 0) {
            throw doesNotFit(decoder, typeName);
        }
        result = static_cast<std::uint64_t>(real);
        break;
    }
    default: throw decoder.unexpectedValue(typeName);
    }
    if (result > max) {
        throw doesNotFit(decoder, typeName);
    }
    return result;
}

} // namespace detail

// bool

bool Coding<bool>::decode(const Decoder& decoder)
{
    // The numbers 0 and 1 are refused; only true and false count.
    if (!decoder.json().is_boolean()) {
        throw decoder.unexpectedValue("Bool");
    }
    return decoder.json().get<bool>();
}

void Coding<bool>::encode(Encoder& encoder, bool value)
{
    encoder.encodeJSON(value);
}

// Reals

double Coding<double>::decode(const Decoder& decoder)
{
    return decodeNumber(decoder, "Double");
}

void Coding<double>::encode(Encoder& encoder, double value)
{
    // The library writes NaN and infinity as null, so without this check the value would be lost
    // without an error.
    if (!std::isfinite(value)) {
        throw encoder.invalidValue("Unable to encode " + nonFiniteName(value, "Double") + " directly in JSON.");
    }
    encoder.encodeJSON(value);
}

float Coding<float>::decode(const Decoder& decoder)
{
    const double value = decodeNumber(decoder, "Float");
    // The limit is tested on the double, before narrowing: 1e39 is refused, while 3.4028235e38
    // rounds to FLT_MAX. A NaN or infinity already held in the JSON value passes through.
    if (std::isfinite(value) && std::fabs(value) >= floatOverflow) {
        throw doesNotFit(decoder, "Float");
    }
    return static_cast<float>(value);
}

void Coding<float>::encode(Encoder& encoder, float value)
{
    if (!std::isfinite(value)) {
        throw encoder.invalidValue("Unable to encode " + nonFiniteName(value, "Float") + " directly in JSON.");
    }
    // The shortest text that reads back as this float (0.1f is written 0.1, not
    // 0.10000000149011612), taken as the double it denotes.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    // The plain widening remains as the fallback if to_chars reports an error.
    double widened = static_cast<double>(value);
    if (written.ec == std::errc()) {
        // to_chars writes no terminating NUL, so written.ptr marks the end of the text.
        std::from_chars(text, written.ptr, widened);
    }
    encoder.encodeJSON(widened);
}

// Text

std::string Coding<std::string>::decode(const Decoder& decoder)
{
    if (!decoder.json().is_string()) {
        throw decoder.unexpectedValue("String");
    }
    return decoder.json().get<std::string>();
}

void Coding<std::string>::encode(Encoder& encoder, const std::string& value)
{
    encoder.encodeJSON(value);
}

// Dates

Platform::Date Coding<Platform::Date>::decode(const Decoder& decoder)
{
    const auto& strategy = decoder.options().dateDecodingStrategy;
    // With no strategy set, both directions use seconds since the reference date. A strategy set
    // on one side needs its counterpart on the other for dates to read back.
    return strategy ? strategy(decoder) : decodeSecondsSinceReferenceDate(decoder);
}

void Coding<Platform::Date>::encode(Encoder& encoder, const Platform::Date& value)
{
    const auto& strategy = encoder.options().dateEncodingStrategy;
    if (strategy) {
        strategy(encoder, value);
    } else {
        encodeSecondsSinceReferenceDate(encoder, value);
    }
}

// Data

Data Coding<Data>::decode(const Decoder& decoder)
{
    if (!decoder.json().is_string()) {
        throw decoder.unexpectedValue("Data");
    }
    // get_ref reads the string in place without copying it; the type check above is what makes the
    // reference valid, as the library throws on a mismatch.
    auto bytes = base64Decode(decoder.json().get_ref<const std::string&>());
    if (!bytes) {
        throw decoder.dataCorrupted("Encountered Data is not valid Base64.");
    }
    return Data{std::move(*bytes)};
}

void Coding<Data>::encode(Encoder& encoder, const Data& value)
{
    encoder.encodeJSON(base64Encode(value.bytes));
}

// UUID

Support::UUID Coding<Support::UUID>::decode(const Decoder& decoder)
{
    if (!decoder.json().is_string()) {
        throw decoder.unexpectedValue("UUID");
    }
    auto uuid = Support::UUID::fromString(decoder.json().get_ref<const std::string&>());
    if (!uuid) {
        throw decoder.dataCorrupted("Attempted to decode UUID from invalid UUID string.");
    }
    return *uuid;
}

void Coding<Support::UUID>::encode(Encoder& encoder, const Support::UUID& value)
{
    encoder.encodeJSON(value.uuidString());
}

// Enumerations

DecodingError EnumCase::unknownCase() const
{
    // Dumping the name as JSON quotes and escapes it. Invalid UTF-8 is replaced, because the
    // strict handler would throw a library exception while this error is being built.
    return payload.dataCorrupted("Unknown case "
                                 + nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                 + ".");
}

EnumCase decodeEnumCase(const Decoder& decoder)
{
    const auto object = decoder.container();
    // A case is an object whose single key names it: {"move":{"to":"x"}} gives the name "move" and
    // a decoder for {"to":"x"}. No key or a second key leaves the case undecided.
    if (object.count() != 1) {
        throw decoder.dataCorrupted("Invalid number of keys found, expected one.");
    }
    std::string name = object.allKeys().front();
    // Has to come before the return below, which moves name away.
    Decoder payload = object.nestedDecoder(name);
    return EnumCase{std::move(name), std::move(payload)};
}

KeyedEncodingContainer detail::enumCaseContainer(Encoder& encoder)
{
    auto object = encoder.container();
    // decodeEnumCase refuses an object with more than one key, so a case written beside other
    // members could not be read back.
    if (object.count() != 0) {
        throw CodingUsageError(encoder.codingPath(), "an enumeration case was encoded into an object that has members.");
    }
    return object;
}

void encodeEnumCase(Encoder& encoder, std::string_view caseName)
{
    // For a case without a payload: the nested container is opened and nothing is put in it.
    detail::enumCaseContainer(encoder).nestedContainer(caseName);
}

// Text

std::string toJSONText(const nlohmann::json& value, bool prettyPrinted)
{
    try {
        // An indent of -1 gives compact text on one line. The strict handler throws on a string
        // that is not UTF-8, which the catch turns into an EncodingError with an empty path.
        return value.dump(prettyPrinted ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        throw EncodingError::invalidValue(CodingPath(), error.what());
    }
}

namespace {

const std::string notJSON = "The given data was not valid JSON.";

// Builds the document from the parser's events. Unlike the parser's callback interface, it
// refuses a too-deep list or object before creating it and costs nothing per closed container
// (the callback parser rescans the parent for discarded members after each one, quadratic in
// a long list of objects).
class DocumentBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    // The builder writes straight into root, which must outlive it.
    DocumentBuilder(nlohmann::json& root, std::size_t maxDepth) : root_(root), maxDepth_(maxDepth) {}

    const std::string& failure() const { return failure_; }

    // In these handlers true lets the parser go on, and false stops it and makes sax_parse return
    // false.
    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    // The number's source text is dropped, so only the precision of a double survives.
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(nlohmann::json::value_t::object); }
    bool start_array(std::size_t) override { return open(nlohmann::json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override
    {
        auto& members = *open_.back()->get_ptr<nlohmann::json::object_t*>();
        // The member starts as null and is filled by the value event that follows. emplace leaves
        // an existing member alone, which is how a repeated key shows.
        auto [member, inserted] = members.emplace(std::move(key), nullptr);
        if (!inserted) {
            // The key is document text, so it is not repeated here.
            return fail("an object holds the same key twice");
        }
        // A nested object overwrites this pointer with its own members. That does no harm, since
        // the outer object gets another key event before its next value: in {"a":{"b":1},"c":2} it
        // points to a, b and then c.
        member_ = &member->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        return fail(parserMessageWithoutInput(error.what()));
    }

private:
    template <class Value>
    nlohmann::json* place(Value&& value)
    {
        // Nothing open means this is the top-level value, be it a scalar or the outermost
        // container.
        if (open_.empty()) {
            root_ = nlohmann::json(std::forward<Value>(value));
            return &root_;
        }
        nlohmann::json& container = *open_.back();
        if (container.is_array()) {
            auto& elements = *container.get_ptr<nlohmann::json::array_t*>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member_ = nlohmann::json(std::forward<Value>(value));
        return member_;
    }

    template <class Value>
    bool add(Value&& value)
    {
        place(std::forward<Value>(value));
        return true;
    }

    bool open(nlohmann::json::value_t type)
    {
        // Checked before the container is placed. With a limit of 2, [[1]] is accepted and [[[
        // fails at the third bracket; with 0, only a scalar document passes.
        if (open_.size() >= maxDepth_) {
            return fail("too many nested arrays or objects (more than " + std::to_string(maxDepth_) + ")");
        }
        // A container's own node never moves while it is open: later values go into it, not
        // beside it.
        open_.push_back(place(type));
        return true;
    }

    bool close()
    {
        open_.pop_back();
        return true;
    }

    // Returns false so that a handler can record the reason and stop the parse in one statement.
    bool fail(std::string message)
    {
        failure_ = std::move(message);
        return false;
    }

    nlohmann::json& root_;
    std::size_t maxDepth_;
    // The path from the root to the innermost open container, held as pointers into the document
    // and not owned. Its size is the current depth, and new values go into the last entry.
    std::vector<nlohmann::json*> open_;
    // The slot for the next value of an object; set by key() and read only when the innermost
    // container is an object.
    nlohmann::json* member_ = nullptr;
    std::string failure_;
};

} // namespace

// Returns a document only if the whole text was accepted; a half-built one is discarded by the
// throw. Empty text is an error, not null.
nlohmann::json parseJSON(std::string_view text, std::size_t maxDepth)
{
    nlohmann::json document;
    DocumentBuilder builder(document, maxDepth);
    bool parsed = false;
    try {
        // Strict mode makes anything but whitespace after the document an error.
        parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                           /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception& error) {
        // Syntax errors normally arrive through parse_error and a false result; this turns
        // exceptions thrown by the library into the same DecodingError, so callers handle one
        // type.
        throw DecodingError::dataCorrupted(CodingPath(), notJSON, parserMessageWithoutInput(error.what()));
    }
    if (!parsed) {
        throw DecodingError::dataCorrupted(CodingPath(), notJSON,
                                           builder.failure().empty() ? std::string("parse failed") : builder.failure());
    }
    return document;
}

} // namespace Support::Coding
