#pragma once
// Keyed archiving addressed by coding keys. A key is a text, or a value (typically an
// enumeration of a payload's property names) for which stringValue(key) is found by
// argument-dependent lookup; the archive key is exactly that text.
//
// Values are stored in their archivable form (Platform::archivedObject): integers of any width
// and Booleans as numbers, texts as strings, vectors as arrays, identifiers as NSUUID.

#include "OVModels/Extensions/UUID+SecureCoding.hpp"
#include "Platform/Foundation/Coder.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace OVModels {

template <typename K>
concept CodingKey = requires(const K& key) {
    { stringValue(key) } -> std::convertible_to<std::string_view>;
} || std::convertible_to<const K&, std::string_view>;

template <CodingKey K>
std::string codingKeyText(const K& key)
{
    if constexpr (requires { stringValue(key); }) {
        return std::string(std::string_view(stringValue(key)));
    } else {
        return std::string(std::string_view(key));
    }
}

namespace CoderKeysDetail {
template <typename T>
inline constexpr bool isOptional = false;
template <typename T>
inline constexpr bool isOptional<std::optional<T>> = true;
} // namespace CoderKeysDetail

// Stores the value under the key; no value stores no object (the key is then absent).
template <typename T, CodingKey K>
void encode(Platform::Coder& coder, const std::optional<T>& value, const K& key)
{
    coder.encode(value, codingKeyText(key));
}
template <typename T, CodingKey K>
    requires(!CoderKeysDetail::isOptional<T> && !std::same_as<T, std::nullopt_t>)
void encode(Platform::Coder& coder, const T& value, const K& key)
{
    coder.encodeObject(Platform::archivedObject(value), codingKeyText(key));
}
template <CodingKey K>
void encode(Platform::Coder& coder, std::nullopt_t, const K& key)
{
    coder.encodeObject(std::nullopt, codingKeyText(key));
}

// The object under the key when it is a T; nothing when the key holds nothing or something
// else. For T = std::vector<E> (the array form): nothing unless every element is an E.
template <Platform::SecurelyCodable T, CodingKey K>
std::optional<T> decodeObject(const Platform::Coder& coder, const K& key)
{
    return coder.decode<T>(codingKeyText(key));
}

// Platform::KeyedDecodingError naming the key when it holds no integer (Boolean): a missing
// value is an error of the payload, never 0 or false.
template <CodingKey K>
std::int64_t decodeInteger(const Platform::Coder& coder, const K& key)
{
    return coder.decodeInteger(codingKeyText(key));
}
template <CodingKey K>
bool decodeBool(const Platform::Coder& coder, const K& key)
{
    return coder.decodeBool(codingKeyText(key));
}

} // namespace OVModels
