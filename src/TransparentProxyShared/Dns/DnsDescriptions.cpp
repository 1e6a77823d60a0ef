/*
 * Renders DNS messages, questions, records and decode errors as text for people to read.
 * Message::debugDescription writes the header fields and passes each section to list, which asks
 * every item for its own description. A record's description picks the overload for its kind, and
 * head writes the fields common to all kinds. Names and text values go in without quotes or
 * escapes, so the output cannot be parsed back reliably.
 */
#include "TransparentProxyShared/Dns/Message.hpp"

#include <string>

namespace TransparentProxyShared {

// The views refer to string literals, so they stay valid for the whole run and the call allocates
// nothing.
std::string_view recordTypeDescription(std::uint16_t value) noexcept
{
    switch (value) {
    case RecordTypes::host: return "A";
    case RecordTypes::nameServer: return "NS";
    case RecordTypes::alias: return "CNAME";
    case RecordTypes::startOfAuthority: return "SOA";
    case RecordTypes::pointer: return "PTR";
    case RecordTypes::mailExchange: return "MX";
    case RecordTypes::text: return "TXT";
    case RecordTypes::host6: return "AAAA";
    case RecordTypes::service: return "SRV";
    case RecordTypes::incrementalZoneTransfer: return "IXFR";
    case RecordTypes::standardZoneTransfer: return "AXFR";
    case RecordTypes::all: return "*";
    default: return "Unknown";
    }
}

std::string_view toString(DecodeError error) noexcept
{
    // Without a default label, compilers can warn when a new enumerator has no case; the return
    // below covers a value outside the enumeration.
    switch (error) {
    case DecodeError::invalidMessageSize: return "invalidMessageSize";
    case DecodeError::invalidLabelSize: return "invalidLabelSize";
    case DecodeError::invalidLabelOffset: return "invalidLabelOffset";
    case DecodeError::unicodeDecodingError: return "unicodeDecodingError";
    case DecodeError::invalidIntegerSize: return "invalidIntegerSize";
    case DecodeError::invalidIPAddress: return "invalidIPAddress";
    case DecodeError::invalidDataSize: return "invalidDataSize";
    case DecodeError::invalidQuestion: return "invalidQuestion";
    }
    return "unknown";
}

// data() ends in a zero byte only because toString returns views of whole string literals. A view
// of part of a string, or of a temporary, would break this.
const char* DnsDecodingError::what() const noexcept { return toString(error_).data(); }

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// Leaves the parenthesis open: each caller appends the fields of its own kind and then the closing
// ")".
std::string head(const char* kind, const RecordFields& fields)
{
    return std::string(kind) + "(name: " + fields.name + ", unique: " + boolText(fields.unique)
           + ", internetClass: " + std::to_string(fields.internetClass) + ", ttl: " + std::to_string(fields.ttl);
}

// Works for any range whose items have description(). No items give "[]", two give "[a, b]".
template <class Items>
std::string list(const Items& items)
{
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += item.description();
    }
    return out + "]";
}

} // namespace

std::string Question::description() const
{
    // The type is shown by name and the class by number: type 28 in class 1 reads "type: AAAA" and
    // "internetClass: 1". The view is made a string first because string + string_view has no
    // operator before C++26.
    return "Question(name: " + name + ", type: " + std::string(recordTypeDescription(type))
           + ", unique: " + boolText(unique) + ", internetClass: " + std::to_string(internetClass) + ")";
}

std::string ResourceRecord::description() const
{
    // One overload per record kind. std::visit compiles only if every alternative of the variant
    // can be passed to this struct, so a new kind needs its own overload here.
    struct Describe {
        std::string operator()(const Record& r) const
        {
            static constexpr char digits[] = "0123456789abcdef";
            std::string hex;
            for (const std::uint8_t byte : r.data) {
                // High half first and always two digits per byte, so leading zeros survive: 0x0A
                // becomes "0a".
                hex += digits[byte >> 4];
                hex += digits[byte & 0xF];
            }
            // The type stays a number here, so types that recordTypeDescription would call
            // "Unknown" can still be told apart.
            return head("Record", r) + ", type: " + std::to_string(r.type) + ", data: " + hex + ")";
        }
        std::string operator()(const HostRecord<IPv4>& r) const { return head("HostRecord", r) + ", ip: " + r.ip.presentation() + ")"; }
        std::string operator()(const HostRecord<IPv6>& r) const { return head("HostRecord", r) + ", ip: " + r.ip.presentation() + ")"; }
        std::string operator()(const ServiceRecord& r) const
        {
            return head("ServiceRecord", r) + ", priority: " + std::to_string(r.priority) + ", weight: "
                   + std::to_string(r.weight) + ", port: " + std::to_string(r.port) + ", server: " + r.server + ")";
        }
        std::string operator()(const TextRecord& r) const
        {
            std::string out = head("TextRecord", r) + ", attributes: [";
            bool first = true;
            for (const auto& [key, value] : r.attributes) {
                out += (first ? "" : ", ") + key + ": " + value;
                first = false;
            }
            out += "], values: [";
            // Starts the separator logic afresh for the second list; otherwise values after any
            // attribute would begin with ", ". Attribute a=1 with values x and y gives
            // "attributes: [a: 1], values: [x, y]".
            first = true;
            for (const std::string_view value : r.values) {
                // Two appends, since a const char* and a string_view cannot be joined with +.
                out.append(first ? "" : ", ").append(value);
                first = false;
            }
            return out + "])";
        }
        std::string operator()(const PointerRecord& r) const { return head("PointerRecord", r) + ", destination: " + r.destination + ")"; }
        std::string operator()(const AliasRecord& r) const { return head("AliasRecord", r) + ", canonicalName: " + r.canonicalName + ")"; }
        std::string operator()(const StartOfAuthorityRecord& r) const
        {
            return head("StartOfAuthorityRecord", r) + ", mname: " + r.mname + ", rname: " + r.rname + ", serial: "
                   + std::to_string(r.serial) + ", refresh: " + std::to_string(r.refresh) + ", retry: "
                   + std::to_string(r.retry) + ", expire: " + std::to_string(r.expire) + ", minimum: "
                   + std::to_string(r.minimum) + ")";
        }
    };
    return std::visit(Describe{}, kind_);
}

std::string Message::debugDescription() const
{
    std::string out = type == MessageType::response ? "DNS Response(id: " : "DNS Request(id: ";
    out += std::to_string(id);
    // The return code is printed for responses only; a request's text goes from the id straight to
    // the flags.
    if (type == MessageType::response) {
        out += ", returnCode: " + std::to_string(returnCode);
    }
    // The first literal is wrapped in a std::string because boolText returns a const char*, and
    // two pointers cannot be added.
    out += std::string(", authoritativeAnswer: ") + boolText(authoritativeAnswer) + ", truncation: " + boolText(truncation)
           + ", recursionDesired: " + boolText(recursionDesired) + ", recursionAvailable: " + boolText(recursionAvailable);
    out += ", questions: " + list(questions) + ", answers: " + list(answers) + ", authorities: " + list(authorities)
           + ", additional: " + list(additional) + ")";
    return out;
}

} // namespace TransparentProxyShared
