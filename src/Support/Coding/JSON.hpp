#pragma once
// The entry points: JSON text or a parsed value in, a decoded value out, and back.
//
//   auto config = Support::Coding::decode<Config>(text);        // DecodingError on any fault
//   std::string text = Support::Coding::encode(config);          // EncodingError on any fault
//
// Objects are written with their keys in sorted order, so equal values give equal text.

#include "Support/Coding/Decoder.hpp"
#include "Support/Coding/Encoder.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace Support::Coding {

// Strict RFC 8259 JSON (no comments, nothing after the value; any value may stand at the top; a
// UTF-8 byte-order mark before it is ignored, as the RFC allows).
// Refused as dataCorrupted with the debug description "The given data was not valid JSON." and
// the parser's message (position and reason, never the text it stopped at) as underlying
// error: malformed text, lists and objects nested deeper than
// maxDepth (refused as soon as the parser reaches that depth) and objects with a key twice.
nlohmann::json parseJSON(std::string_view text, std::size_t maxDepth = defaultMaxDepth);

template <Decodable T>
T decodeValue(const nlohmann::json& value, const DecodingOptions& options = {})
{
    return Coding<T>::decode(Decoder(value, options));
}

template <Decodable T>
T decode(std::string_view text, const DecodingOptions& options = {})
{
    const nlohmann::json document = parseJSON(text, options.maxDepth);
    return decodeValue<T>(document, options);
}

template <Encodable T>
nlohmann::json encodeValue(const T& value, const EncodingOptions& options = {})
{
    return encodeTopLevel([&value](Encoder& encoder) { Coding<T>::encode(encoder, value); }, options);
}

// The text of a value made by encodeValue; compact unless prettyPrinted.
std::string toJSONText(const nlohmann::json& value, bool prettyPrinted = false);

template <Encodable T>
std::string encode(const T& value, const EncodingOptions& options = {})
{
    return toJSONText(encodeValue(value, options), options.prettyPrinted);
}

} // namespace Support::Coding
