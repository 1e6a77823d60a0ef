#pragma once
// The keyed JSON form of an enumeration, shared by every such type of the models library:
// {"caseName":{}} for a case without values, {"caseName":{"_0":…,"_1":…}} for one with
// unlabelled values, each in its own JSON form.
//
// Reading counts only the keys that are exactly a case name and ignores every other key. Unless
// exactly one counts, it fails with typeMismatch at the object, "Invalid number of keys found,
// expected one.", no underlying error (not the dataCorrupted of Support::Coding's
// decodeEnumCase, which counts every key). The counting key's value must be an object (else the
// decoder's typeMismatch); a case without values ignores its members, a case with values reads
// "_0", "_1", ... as required keys.
//
//   const auto found = KeyedCase::decode(decoder, names);
//   if (found.index == identifiedIndex) return SigningId::identified(found.payload.decode<std::string>("_0"));

#include "Support/Coding/Coding.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace OVModels::KeyedCase {

struct Found {
    // The position in the names given of the one case the object names.
    std::size_t index;
    // The case's object, for reading its "_N" values.
    Support::Coding::KeyedDecodingContainer payload;
};

Found decode(const Support::Coding::Decoder& decoder, std::span<const std::string_view> names);

// {"name":{}}.
void encode(Support::Coding::Encoder& encoder, std::string_view name);

// "_0", "_1", ...: the key of a case's value at `index`.
std::string valueKey(std::size_t index);

// {"name":{"_0":values[0],"_1":values[1],...}}.
template <Support::Coding::Encodable... Values>
    requires(sizeof...(Values) > 0)
void encode(Support::Coding::Encoder& encoder, std::string_view name, const Values&... values)
{
    Support::Coding::encodeEnumCase(encoder, name, [&](Support::Coding::Encoder& payload) {
        auto members = payload.container();
        std::size_t index = 0;
        ((members.encode(valueKey(index++), values)), ...);
    });
}

} // namespace OVModels::KeyedCase
