#pragma once
// The one-key form of an enumeration whose cases carry values: {"caseName": payload}, where the
// payload of a case without values is {}. Decoding:
//
//   const auto entry = decodeEnumCase(decoder);
//   if (entry.name == "connected") return Status::connected(entry.payload.decode<Server>());
//   if (entry.name == "idle") return Status::idle();
//   throw entry.unknownCase();
//
// Encoding: encodeEnumCase(encoder, "connected", server), encodeEnumCase(encoder, "idle"), or
// with a function that writes the payload through an encoder.

#include "Support/Coding/Decoder.hpp"
#include "Support/Coding/Encoder.hpp"

#include <concepts>
#include <string>
#include <string_view>

namespace Support::Coding {

struct EnumCase {
    std::string name;
    // A decoder at the payload.
    Decoder payload;

    // For a name the caller does not know: dataCorrupted at the case key (`state.paused`),
    // "Unknown case \"paused\"."
    DecodingError unknownCase() const;
};

// typeMismatch unless an object; dataCorrupted with the debug description "Invalid number of
// keys found, expected one." unless it has exactly one key.
EnumCase decodeEnumCase(const Decoder& decoder);

namespace detail {
// The object of the one-key form; CodingUsageError when something was written here already.
KeyedEncodingContainer enumCaseContainer(Encoder& encoder);
} // namespace detail

// {"caseName": {}}.
void encodeEnumCase(Encoder& encoder, std::string_view caseName);

// {"caseName": payload}.
template <Encodable Payload>
void encodeEnumCase(Encoder& encoder, std::string_view caseName, const Payload& payload)
{
    detail::enumCaseContainer(encoder).encode(caseName, payload);
}

// {"caseName": what write puts through the encoder it is given ({} when it writes nothing)}.
template <class Write>
    requires std::invocable<Write&, Encoder&>
void encodeEnumCase(Encoder& encoder, std::string_view caseName, Write&& write)
{
    detail::enumCaseContainer(encoder).encodeWith(caseName, write);
}

} // namespace Support::Coding
