#pragma once
// The three views of a value being decoded.
//
// Members of an object come in three strengths:
//   decode<T>(key)          required: missing -> keyNotFound; null -> valueNotFound (unless T
//                           is std::optional); a value T cannot take -> that error;
//   decodeIfPresent<T>(key) optional: missing or null -> std::nullopt; any other value must
//                           decode as T;
//   decodeLenient<T>(key)   lenient: missing, null or any value T cannot take -> std::nullopt.
// Only DecodingError is absorbed by decodeLenient; anything else (out of memory, a usage error)
// passes through.

#include "Support/Coding/Decoder.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Support::Coding {

class SingleValueDecodingContainer {
public:
    const CodingPath& codingPath() const noexcept { return decoder_.codingPath(); }
    bool decodeNil() const { return decoder_.json().is_null(); }

    template <Decodable T>
    T decode() const
    {
        return Coding<T>::decode(decoder_);
    }

private:
    friend class Decoder;
    explicit SingleValueDecodingContainer(Decoder decoder) : decoder_(std::move(decoder)) {}

    Decoder decoder_;
};

class KeyedDecodingContainer {
public:
    const CodingPath& codingPath() const noexcept { return decoder_.codingPath(); }
    // Every key of the object, in sorted order.
    std::vector<std::string> allKeys() const;
    std::size_t count() const noexcept { return object().size(); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Whether the member is null; keyNotFound when it is missing.
    bool decodeNil(std::string_view key) const;

    template <Decodable T>
    T decode(std::string_view key) const
    {
        return Coding<T>::decode(nestedDecoder(key));
    }

    template <Decodable T>
    std::optional<T> decodeIfPresent(std::string_view key) const
    {
        const nlohmann::json* value = find(key);
        if (!value || value->is_null()) {
            return std::nullopt;
        }
        return Coding<T>::decode(decoder_.child(*value, key));
    }

    template <Decodable T>
    std::optional<T> decodeLenient(std::string_view key) const
    {
        const nlohmann::json* value = find(key);
        if (!value) {
            return std::nullopt;
        }
        try {
            return Coding<T>::decode(decoder_.child(*value, key));
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }

    // keyNotFound when missing; as Decoder::container() / unkeyedContainer() otherwise.
    KeyedDecodingContainer nestedContainer(std::string_view key) const;
    UnkeyedDecodingContainer nestedUnkeyedContainer(std::string_view key) const;
    // A decoder at the member, for custom decoding; keyNotFound when missing.
    Decoder nestedDecoder(std::string_view key) const;

private:
    friend class Decoder;
    explicit KeyedDecodingContainer(Decoder decoder) : decoder_(std::move(decoder)) {}

    const nlohmann::json::object_t& object() const noexcept;
    const nlohmann::json* find(std::string_view key) const;

    Decoder decoder_;
};

// Reads a list front to back. A read that fails leaves the position where it was (so the caller
// may try the same element again as something else); a read that succeeds moves past it.
class UnkeyedDecodingContainer {
public:
    const CodingPath& codingPath() const noexcept { return decoder_.codingPath(); }
    std::size_t count() const noexcept { return array().size(); }
    bool isAtEnd() const noexcept { return index_ >= count(); }
    std::size_t currentIndex() const noexcept { return index_; }

    // True, and moves on, when the current element is null; false when it is not;
    // valueNotFound at the end.
    bool decodeNil();

    // valueNotFound at the end ("Unkeyed container is at end.").
    template <Decodable T>
    T decode()
    {
        T value = Coding<T>::decode(current());
        ++index_;
        return value;
    }

    // std::nullopt at the end or for null (moving past the null).
    template <Decodable T>
    std::optional<T> decodeIfPresent()
    {
        if (isAtEnd()) {
            return std::nullopt;
        }
        if (array()[index_].is_null()) {
            ++index_;
            return std::nullopt;
        }
        return decode<T>();
    }

    UnkeyedDecodingContainer nestedUnkeyedContainer();
    KeyedDecodingContainer nestedContainer();
    // A decoder at the current element, for custom decoding; moves on.
    Decoder nestedDecoder();

private:
    friend class Decoder;
    explicit UnkeyedDecodingContainer(Decoder decoder) : decoder_(std::move(decoder)) {}

    const nlohmann::json::array_t& array() const noexcept;
    // A decoder at the current element; valueNotFound at the end.
    Decoder current() const;

    Decoder decoder_;
    std::size_t index_ = 0;
};

} // namespace Support::Coding
