/*
 * Lets keyed archives store an identifier as raw bytes and read it back, giving nothing for stored
 * values of another kind or length.
 */
#pragma once
// Identifiers in keyed archives: class "NSUUID", stored as their 16 bytes.

#include "Platform/Foundation/Coder.hpp"
#include "Support/UUID.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

template <>
struct Platform::SecureCoding<Support::UUID> {
    static constexpr std::string_view className = "NSUUID";
    static PropertyListValue encode(const Support::UUID& id)
    {
        return PropertyListData(id.bytes().begin(), id.bytes().end());
    }
    static std::optional<Support::UUID> decode(const PropertyListValue& stored)
    {
        const auto* data = stored.asData();
        // The length must be checked before the copy, which fills a fixed-size array: 17 bytes
        // would overrun it and 15 would leave a zero at the end.
        if (!data || data->size() != Support::UUID::Bytes().size()) {
            return std::nullopt;
        }
        Support::UUID::Bytes bytes{};
        std::copy(data->begin(), data->end(), bytes.begin());
        return Support::UUID(bytes);
    }
};
