#pragma once
// A decoder stands at one value of a parsed JSON document and hands out the views that read it:
// a keyed container for an object, an unkeyed container for a list, a single-value container
// for anything else. Coding<T>::decode receives one (see CodingTraits.hpp).
//
// A decoder refers to the document and does not own it: the document must outlive every
// decoder and container made from it (the entry points in JSON.hpp keep it for the whole
// decoding). Decoders are cheap to copy and read-only, so one may be read more than once.

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/CodingErrors.hpp"
#include "Support/Coding/CodingPath.hpp"
#include "Support/Coding/CodingTraits.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Support::Coding {

class KeyedDecodingContainer;
class UnkeyedDecodingContainer;
class SingleValueDecodingContainer;

// Nesting of lists and objects deeper than this is refused, by the parser and the decoder alike.
inline constexpr std::size_t defaultMaxDepth = 512;

// Reads a date from the value the decoder stands at; throws DecodingError when it cannot. It must
// not decode a Platform::Date from that same decoder (that would call it again).
using DateDecodingStrategy = std::function<Platform::Date(const Decoder&)>;

// The default: seconds since 2001-01-01 00:00:00 UTC as a JSON number, integer or real.
Platform::Date decodeSecondsSinceReferenceDate(const Decoder& decoder);

struct DecodingOptions {
    DateDecodingStrategy dateDecodingStrategy = decodeSecondsSinceReferenceDate;
    std::size_t maxDepth = defaultMaxDepth;
};

class Decoder {
public:
    // A decoder at the top of a document the caller keeps alive.
    explicit Decoder(const nlohmann::json& value, const DecodingOptions& options = {});
    // A decoder over a temporary would outlive it.
    explicit Decoder(nlohmann::json&& value, const DecodingOptions& options = {}) = delete;

    // The raw value, for specialisations that read JSON directly.
    const nlohmann::json& json() const noexcept { return *value_; }
    const CodingPath& codingPath() const noexcept { return path_; }
    const DecodingOptions& options() const noexcept { return *options_; }

    // typeMismatch when the value is not an object (valueNotFound when it is null).
    KeyedDecodingContainer container() const;
    // typeMismatch when the value is not a list (valueNotFound when it is null).
    UnkeyedDecodingContainer unkeyedContainer() const;
    SingleValueDecodingContainer singleValueContainer() const;

    template <Decodable T>
    T decode() const
    {
        return Coding<T>::decode(*this);
    }

    // The error for a value of the wrong kind here: valueNotFound for null ("Expected Int32 value
    // but found null instead."), typeMismatch otherwise ("Expected to decode Int32 but found a
    // string instead."). typeName names what was expected.
    DecodingError unexpectedValue(std::string_view typeName) const;
    DecodingError dataCorrupted(std::string debugDescription) const;

private:
    friend class KeyedDecodingContainer;
    friend class UnkeyedDecodingContainer;

    Decoder(const nlohmann::json* value, CodingPath path, std::shared_ptr<const DecodingOptions> options);
    // dataCorrupted when the child would lie deeper than options().maxDepth.
    Decoder child(const nlohmann::json& value, CodingKey key) const;

    const nlohmann::json* value_;
    CodingPath path_;
    std::shared_ptr<const DecodingOptions> options_;
};

// "a string", "a number", "an object", ... for messages.
std::string_view describeKind(const nlohmann::json& value) noexcept;

} // namespace Support::Coding

#include "Support/Coding/DecodingContainers.hpp"
