#pragma once
// An enumeration's text raw values kept as one table of (case, text) pairs, read both ways.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace OVModels::RawTextTable {

template <typename E, std::size_t N>
using Table = std::array<std::pair<E, std::string_view>, N>;

// The case's text; empty for a value the table does not hold.
template <typename E, std::size_t N>
std::string text(const Table<E, N>& table, E value)
{
    for (const auto& [entry, raw] : table) {
        if (entry == value) {
            return std::string(raw);
        }
    }
    return {};
}

// Exact, case-sensitive match; nothing for any other text.
template <typename E, std::size_t N>
std::optional<E> value(const Table<E, N>& table, std::string_view raw)
{
    for (const auto& [entry, text] : table) {
        if (text == raw) {
            return entry;
        }
    }
    return std::nullopt;
}

} // namespace OVModels::RawTextTable
