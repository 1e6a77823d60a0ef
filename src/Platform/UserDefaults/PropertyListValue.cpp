/*
 * Converts property-list values to and from type-tagged JSON, compares them and prints them for
 * messages. Writing asks the value for each kind in turn and wraps the payload with its tag;
 * reading checks the shape first, then picks a branch by tag, and both recurse into arrays and
 * dictionaries with a depth counter that starts at 0. Reading carries a path that grows with every
 * level, so an error names the exact element. Wrong input to the reader ends in
 * PropertyListDecodingError, while a value too deep to write gives std::invalid_argument.
 */
#include "Platform/UserDefaults/PropertyListValue.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>

namespace Platform {

namespace {

using json = nlohmann::json;

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encodeBase64(const PropertyListData& bytes)
{
    std::string out;
    // Each group of three bytes, full or not, takes four characters: 4 bytes reserve (4 + 2) / 3 *
    // 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += base64Alphabet[(n >> 18) & 63];
        out += base64Alphabet[(n >> 12) & 63];
        out += base64Alphabet[(n >> 6) & 63];
        out += base64Alphabet[n & 63];
    }
    // One or two bytes are left over. They fill the top of the 24-bit group and "=" stands for the
    // missing ones: the bytes 00 01 give n = 0x100, hence "AAE=", and 00 alone gives "AA==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) {
            n |= std::uint32_t(bytes[i + 1]) << 8;
        }
        out += base64Alphabet[(n >> 18) & 63];
        out += base64Alphabet[(n >> 12) & 63];
        out += rest == 2 ? base64Alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict: padded, no whitespace, no stray characters, no bits set past the last byte.
bool decodeBase64(const std::string& text, PropertyListData& out)
{
    // The reverse of the alphabet, built once on first use; -1 marks a character outside it. "="
    // is not in it and is handled before the lookup. The unsigned cast matters, as a negative char
    // would index before the table.
    static const std::array<int, 256> values = [] {
        std::array<int, 256> table{};
        table.fill(-1);
        for (std::size_t i = 0; i < base64Alphabet.size(); ++i) {
            table[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<int>(i);
        }
        return table;
    }();
    if (text.size() % 4 != 0) {
        return false;
    }
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding can only fill the last two places of the last group, since a group
                // carries at least one byte and so needs two characters.
                if (!last || j < 2) {
                    return false;
                }
                ++padding;
                // The shift keeps the group 24 bits wide, so the bytes below sit in the same
                // places with or without padding.
                n <<= 6;
                continue;
            }
            if (padding > 0) {
                return false; // data after padding
            }
            const int v = values[static_cast<unsigned char>(c)];
            if (v < 0) {
                return false;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        // With one "=" the group holds two bytes and its low 8 bits must be zero; with two it
        // holds one byte and the low 16 must be. "AAE=" gives 0x100 and passes, "AAF=" gives 0x140
        // and is refused, so each byte string has one accepted spelling.
        if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) {
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<std::uint8_t>(n));
        }
    }
    return true;
}

// Finite numbers stay JSON numbers; the library would dump NaN and infinity as null, which
// decodeNumber refuses.
json encodeNumber(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return value;
}

// NaN differs from itself under ==, so without the second test a real holding NaN would not equal
// its own copy.
bool sameDouble(double a, double b) noexcept
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw PropertyListDecodingError("property list at " + path + ": " + what);
}

// A JSON integer is accepted too, so 1 reads as 1.0; kind only words the error.
double decodeNumber(const json& v, const std::string& path, const char* kind)
{
    if (v.is_number()) {
        return v.get<double>();
    }
    if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        if (text == "nan") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (text == "inf") {
            return std::numeric_limits<double>::infinity();
        }
        if (text == "-inf") {
            return -std::numeric_limits<double>::infinity();
        }
    }
    fail(path, std::string(kind) + " payload must be a number, \"nan\", \"inf\" or \"-inf\"");
}

PropertyListValue decode(const json& j, const std::string& path, int depth)
{
    // The root is depth 0, so a value at depth 256 is still read and one at 257 is refused, which
    // bounds the recursion.
    if (depth > PropertyListValue::maxDepth) {
        fail(path, "nested deeper than " + std::to_string(PropertyListValue::maxDepth));
    }
    // Two members that include "t" and "v" leave no room for a third. The lookups below rely on
    // this, since reading a missing key from a const json is undefined.
    if (!j.is_object() || j.size() != 2 || !j.contains("t") || !j.contains("v")) {
        fail(path, "expected an object with exactly the members \"t\" and \"v\"");
    }
    const json& t = j["t"];
    const json& v = j["v"];
    if (!t.is_string()) {
        fail(path, "the tag \"t\" must be text");
    }
    const auto& tag = t.get_ref<const std::string&>();
    if (tag == "bool") {
        if (!v.is_boolean()) {
            fail(path, "bool payload must be true or false");
        }
        return v.get<bool>();
    }
    if (tag == "int") {
        // Tested first because is_number_integer is also true for unsigned numbers.
        // 9223372036854775808 would come out negative if it went straight to the signed read.
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                fail(path, "int payload does not fit 64 bits");
            }
            return static_cast<std::int64_t>(u);
        }
        if (v.is_number_integer()) {
            return v.get<std::int64_t>();
        }
        // Numbers written with a fraction, such as 5.0, end up here.
        fail(path, "int payload must be a whole number");
    }
    if (tag == "real") {
        return decodeNumber(v, path, "real");
    }
    if (tag == "string") {
        if (!v.is_string()) {
            fail(path, "string payload must be text");
        }
        return v.get<std::string>();
    }
    if (tag == "date") {
        return PropertyListDate{decodeNumber(v, path, "date")};
    }
    if (tag == "data") {
        PropertyListData bytes;
        if (!v.is_string() || !decodeBase64(v.get_ref<const std::string&>(), bytes)) {
            fail(path, "data payload must be padded base64 text");
        }
        return bytes;
    }
    if (tag == "array") {
        if (!v.is_array()) {
            fail(path, "array payload must be a JSON array");
        }
        PropertyListArray items;
        items.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            // An error in the first element of an array under the key "a" reads "$.a[0]".
            items.push_back(decode(v[i], path + "[" + std::to_string(i) + "]", depth + 1));
        }
        return items;
    }
    if (tag == "dict") {
        if (!v.is_object()) {
            fail(path, "dict payload must be a JSON object");
        }
        PropertyListDictionary entries;
        for (const auto& [key, item] : v.items()) {
            entries.emplace(key, decode(item, path + "." + key, depth + 1));
        }
        return entries;
    }
    fail(path, "unknown tag \"" + tag + "\"");
}

json encode(const PropertyListValue& value, int depth)
{
    if (depth > PropertyListValue::maxDepth) {
        throw std::invalid_argument("PropertyListValue: nested deeper than "
                                    + std::to_string(PropertyListValue::maxDepth));
    }
    json out = json::object();
    out["t"] = std::string(propertyListTypeName(value.type()));
    if (const auto* b = value.asBool()) {
        out["v"] = *b;
    } else if (const auto* i = value.asInteger()) {
        out["v"] = *i;
    } else if (const auto* r = value.asReal()) {
        out["v"] = encodeNumber(*r);
    } else if (const auto* s = value.asString()) {
        out["v"] = *s;
    } else if (const auto* d = value.asDate()) {
        out["v"] = encodeNumber(d->secondsSinceReferenceDate);
    } else if (const auto* bytes = value.asData()) {
        out["v"] = encodeBase64(*bytes);
    } else if (const auto* items = value.asArray()) {
        json list = json::array();
        for (const auto& item : *items) {
            list.push_back(encode(item, depth + 1));
        }
        out["v"] = std::move(list);
    } else if (const auto* entries = value.asDictionary()) {
        json object = json::object();
        for (const auto& [key, item] : *entries) {
            object[key] = encode(item, depth + 1);
        }
        out["v"] = std::move(object);
    }
    return out;
}

} // namespace

std::string_view propertyListTypeName(PropertyListType type) noexcept
{
    switch (type) {
    case PropertyListType::boolean: return "bool";
    case PropertyListType::integer: return "int";
    case PropertyListType::real: return "real";
    case PropertyListType::string: return "string";
    case PropertyListType::date: return "date";
    case PropertyListType::data: return "data";
    case PropertyListType::array: return "array";
    case PropertyListType::dictionary: return "dict";
    }
    // Reached only by a number cast to the enum that matches no case.
    return "unknown";
}

bool operator==(const PropertyListValue& a, const PropertyListValue& b) noexcept
{
    if (a.storage_.index() != b.storage_.index()) {
        return false;
    }
    if (const auto* r = a.asReal()) {
        return sameDouble(*r, *b.asReal());
    }
    // Arrays and dictionaries compare their elements with this same operator, so NaN reals inside
    // them match too.
    return a.storage_ == b.storage_;
}

nlohmann::json PropertyListValue::toTaggedJson() const
{
    return encode(*this, 0);
}

PropertyListValue PropertyListValue::fromTaggedJson(const nlohmann::json& json)
{
    return decode(json, "$", 0);
}

std::string PropertyListValue::description() const
{
    if (const auto* b = asBool()) {
        return *b ? "true" : "false";
    }
    if (const auto* i = asInteger()) {
        return std::to_string(*i);
    }
    if (const auto* r = asReal()) {
        return encodeNumber(*r).dump();
    }
    if (const auto* s = asString()) {
        // Text that is not valid UTF-8 would make the default dump throw; here its bad bytes print
        // as U+FFFD.
        return json(*s).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if (const auto* d = asDate()) {
        return "date(" + encodeNumber(d->secondsSinceReferenceDate).dump() + ")";
    }
    if (const auto* bytes = asData()) {
        return "data(" + std::to_string(bytes->size()) + " bytes)";
    }
    std::string out;
    if (const auto* items = asArray()) {
        out = "[";
        for (const auto& item : *items) {
            out += (out.size() > 1 ? ", " : "") + item.description();
        }
        return out + "]";
    }
    out = "{";
    // The other seven kinds have returned by now, so the dictionary pointer is not null.
    for (const auto& [key, item] : *asDictionary()) {
        out += (out.size() > 1 ? ", " : "") + json(key).dump(-1, ' ', false, json::error_handler_t::replace) + ": "
               + item.description();
    }
    return out + "}";
}

void PrintTo(const PropertyListValue& value, std::ostream* out)
{
    *out << propertyListTypeName(value.type()) << ' ' << value.description();
}

} // namespace Platform
