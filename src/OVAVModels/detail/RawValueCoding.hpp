#pragma once
// Shared coding of enumerations that travel as their raw value: a number of the wrong kind is a
// type mismatch, a number (or text) that names no case is corrupted data naming type and value.

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OVAVModels::detail {

template <class Enum, class FromRaw>
Enum decodeIntegerRawValue(const Support::Coding::Decoder& decoder, std::string_view typeName, FromRaw fromRaw)
{
    const auto raw = Support::Coding::Coding<std::int64_t>::decode(decoder);
    if (const std::optional<Enum> value = fromRaw(raw)) {
        return *value;
    }
    throw decoder.dataCorrupted("Cannot initialize " + std::string(typeName) + " from invalid Int value "
                                + std::to_string(raw));
}

template <class Enum, class FromRaw>
Enum decodeTextRawValue(const Support::Coding::Decoder& decoder, std::string_view typeName, FromRaw fromRaw)
{
    const auto raw = Support::Coding::Coding<std::string>::decode(decoder);
    if (const std::optional<Enum> value = fromRaw(raw)) {
        return *value;
    }
    // The text is quoted as JSON so a control character cannot garble the message.
    throw decoder.dataCorrupted("Cannot initialize " + std::string(typeName) + " from invalid String value "
                                + nlohmann::json(raw).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Boost-style mixing for the hashes of records.
inline void hashCombine(std::size_t& seed, std::size_t value) noexcept
{
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

} // namespace OVAVModels::detail
