#pragma once
// Strict JSON coding. Include this header; it brings the decoder, the encoder, the built-in
// types, the entry points (JSON.hpp) and the one-key enumeration form (EnumCase.hpp).
//
// Built-in types and their JSON:
//   bool                       true / false only; 1 is not true.
//   integers (not char, bool)  an integer within the type's range, or a real that is exactly
//                              integral, below 2^53 in magnitude (where a real is exact) and
//                              in range: 3.0 and 1e2 decode, 12.5 does not; true is not 1.
//                              Out of range or fractional: dataCorrupted.
//   float, double              any number; integers convert (a large one rounds to the nearest
//                              double). A float takes reals within its range. Non-finite
//                              values cannot be encoded (EncodingError).
//   std::string                a string, UTF-8 both ways (std::string_view, const char* and
//                              string literals encode the same way).
//   Platform::Date             by the options' date strategy; by default seconds since
//                              2001-01-01 as a number, the double kept exactly.
//   Data                       a strict base64 string (Base64.hpp).
//   Support::UUID              a string in either case; written upper-case.
//   std::optional<T>           null or a T. As a member see decodeIfPresent/encodeIfPresent.
//   std::vector<T>             a list (so std::vector<std::uint8_t> is a list of numbers).
//   std::map<std::string, T>   an object.
//   nlohmann::json             any JSON value, taken as it is (for opaque parts of a document);
//                              written only when JSON can hold it (finite numbers, UTF-8).

#include "Support/Coding/Base64.hpp"
#include "Support/Coding/CodingErrors.hpp"
#include "Support/Coding/CodingPath.hpp"
#include "Support/Coding/CodingTraits.hpp"
#include "Support/Coding/Data.hpp"
#include "Support/Coding/Decoder.hpp"
#include "Support/Coding/Encoder.hpp"
#include "Support/UUID.hpp"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Support::Coding {

namespace detail {

std::int64_t decodeSigned(const Decoder& decoder, std::int64_t min, std::int64_t max, std::string_view typeName);
std::uint64_t decodeUnsigned(const Decoder& decoder, std::uint64_t max, std::string_view typeName);

template <class T>
constexpr std::string_view integerTypeName()
{
    constexpr bool isSigned = std::numeric_limits<T>::is_signed;
    switch (sizeof(T)) {
    case 1: return isSigned ? "Int8" : "UInt8";
    case 2: return isSigned ? "Int16" : "UInt16";
    case 4: return isSigned ? "Int32" : "UInt32";
    default: return isSigned ? "Int64" : "UInt64";
    }
}

} // namespace detail

// Integers in the arithmetic sense; the character types hold text and are not coded as numbers.
template <class T>
concept CodedInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>
                       && !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t>
                       && !std::same_as<T, char32_t> && sizeof(T) <= 8;

template <>
struct Coding<bool> {
    static bool decode(const Decoder& decoder);
    static void encode(Encoder& encoder, bool value);
};

template <CodedInteger T>
struct Coding<T> {
    static T decode(const Decoder& decoder)
    {
        if constexpr (std::numeric_limits<T>::is_signed) {
            return static_cast<T>(detail::decodeSigned(decoder, std::numeric_limits<T>::min(),
                                                       std::numeric_limits<T>::max(), detail::integerTypeName<T>()));
        } else {
            return static_cast<T>(
                detail::decodeUnsigned(decoder, std::numeric_limits<T>::max(), detail::integerTypeName<T>()));
        }
    }
    static void encode(Encoder& encoder, T value)
    {
        if constexpr (std::numeric_limits<T>::is_signed) {
            encoder.encodeJSON(static_cast<std::int64_t>(value));
        } else {
            encoder.encodeJSON(static_cast<std::uint64_t>(value));
        }
    }
};

template <>
struct Coding<double> {
    static double decode(const Decoder& decoder);
    static void encode(Encoder& encoder, double value);
};

template <>
struct Coding<float> {
    static float decode(const Decoder& decoder);
    static void encode(Encoder& encoder, float value);
};

template <>
struct Coding<std::string> {
    static std::string decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const std::string& value);
};

// Text that is only written: views, C strings and string literals.
template <>
struct Coding<std::string_view> {
    static void encode(Encoder& encoder, std::string_view value) { encoder.encodeJSON(value); }
};

template <>
struct Coding<const char*> {
    static void encode(Encoder& encoder, const char* value) { encoder.encodeJSON(std::string_view(value)); }
};

template <std::size_t N>
struct Coding<char[N]> {
    static void encode(Encoder& encoder, const char (&value)[N]) { encoder.encodeJSON(std::string_view(value)); }
};

template <>
struct Coding<Platform::Date> {
    static Platform::Date decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const Platform::Date& value);
};

template <>
struct Coding<Data> {
    static Data decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const Data& value);
};

template <>
struct Coding<Support::UUID> {
    static Support::UUID decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const Support::UUID& value);
};

template <>
struct Coding<nlohmann::json> {
    static nlohmann::json decode(const Decoder& decoder) { return decoder.json(); }
    static void encode(Encoder& encoder, const nlohmann::json& value) { encoder.encodeJSON(value); }
};

template <class T>
struct Coding<std::optional<T>> {
    static std::optional<T> decode(const Decoder& decoder)
        requires Decodable<T>
    {
        if (decoder.json().is_null()) {
            return std::nullopt;
        }
        return Coding<T>::decode(decoder);
    }
    static void encode(Encoder& encoder, const std::optional<T>& value)
        requires Encodable<T>
    {
        if (value) {
            Coding<T>::encode(encoder, *value);
        } else {
            encoder.encodeJSON(nullptr);
        }
    }
};

template <class T, class Allocator>
struct Coding<std::vector<T, Allocator>> {
    static std::vector<T, Allocator> decode(const Decoder& decoder)
        requires Decodable<T>
    {
        auto list = decoder.unkeyedContainer();
        std::vector<T, Allocator> values;
        values.reserve(list.count());
        while (!list.isAtEnd()) {
            values.push_back(list.template decode<T>());
        }
        return values;
    }
    static void encode(Encoder& encoder, const std::vector<T, Allocator>& values)
        requires Encodable<T>
    {
        auto list = encoder.unkeyedContainer();
        for (const auto& value : values) {
            list.encode(static_cast<const T&>(value));
        }
    }
};

template <class T, class Compare, class Allocator>
struct Coding<std::map<std::string, T, Compare, Allocator>> {
    using Map = std::map<std::string, T, Compare, Allocator>;

    static Map decode(const Decoder& decoder)
        requires Decodable<T>
    {
        const auto object = decoder.container();
        Map values;
        for (auto& key : object.allKeys()) {
            T value = object.template decode<T>(key);
            values.emplace(std::move(key), std::move(value));
        }
        return values;
    }
    static void encode(Encoder& encoder, const Map& values)
        requires Encodable<T>
    {
        auto object = encoder.container();
        for (const auto& [key, value] : values) {
            object.encode(key, value);
        }
    }
};

} // namespace Support::Coding

#include "Support/Coding/EnumCase.hpp"
#include "Support/Coding/JSON.hpp"
