#pragma once
// A decoded value or the error that decoding it raised, so that one element of a coded list can
// fail without failing the list. Decoding never fails with a DecodingError: it becomes the
// failure (any other exception passes through). Encoding a success encodes the value; encoding a
// failure writes nothing (inside a list or object the place becomes {}).

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <utility>
#include <variant>

namespace OVModels {

template <class T>
class DecodingResult {
public:
    static DecodingResult success(T value) { return DecodingResult(std::in_place_index<0>, std::move(value)); }
    static DecodingResult failure(Support::Coding::DecodingError error)
    {
        return DecodingResult(std::in_place_index<1>, std::move(error));
    }

    bool isSuccess() const noexcept { return storage_.index() == 0; }

    // The value of a success; none for a failure.
    std::optional<T> value() const
    {
        if (const T* held = std::get_if<0>(&storage_)) {
            return *held;
        }
        return std::nullopt;
    }

    // The error of a failure; none for a success.
    std::optional<Support::Coding::DecodingError> error() const
    {
        if (const auto* held = std::get_if<1>(&storage_)) {
            return *held;
        }
        return std::nullopt;
    }

private:
    template <std::size_t Index, class Value>
    DecodingResult(std::in_place_index_t<Index> index, Value&& value) : storage_(index, std::forward<Value>(value))
    {
    }

    std::variant<T, Support::Coding::DecodingError> storage_;
};

} // namespace OVModels

template <class T>
struct Support::Coding::Coding<OVModels::DecodingResult<T>> {
    static OVModels::DecodingResult<T> decode(const Decoder& decoder)
        requires Decodable<T>
    {
        try {
            return OVModels::DecodingResult<T>::success(decoder.singleValueContainer().decode<T>());
        } catch (const DecodingError& error) {
            return OVModels::DecodingResult<T>::failure(error);
        }
    }

    static void encode(Encoder& encoder, const OVModels::DecodingResult<T>& result)
        requires Encodable<T>
    {
        if (const auto value = result.value()) {
            encoder.singleValueContainer().encode(*value);
        }
    }
};
