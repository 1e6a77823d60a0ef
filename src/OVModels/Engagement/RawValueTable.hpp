#pragma once
// One table of cases and their raw texts serves both directions of an enumeration's raw value.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace OVModels {

template <class E, std::size_t N>
using RawValueTable = std::array<std::pair<E, std::string_view>, N>;

// The raw text of `value`; empty for a case the table lacks.
template <class E, std::size_t N>
std::string rawValueIn(const RawValueTable<E, N>& table, E value)
{
    for (const auto& [candidate, raw] : table) {
        if (candidate == value) {
            return std::string(raw);
        }
    }
    return {};
}

// The case whose raw text is exactly `raw`.
template <class E, std::size_t N>
std::optional<E> caseIn(const RawValueTable<E, N>& table, std::string_view raw)
{
    for (const auto& [value, candidate] : table) {
        if (candidate == raw) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace OVModels
