#pragma once
// Unsigned nanosecond counts in coarser units; each an integer division that drops the remainder.

#include <cstdint>

namespace OVModels {

constexpr std::uint64_t micros(std::uint64_t nanoseconds) noexcept
{
    return nanoseconds / 1'000;
}

// Milliseconds (the name keeps the product's spelling).
constexpr std::uint64_t milis(std::uint64_t nanoseconds) noexcept
{
    return nanoseconds / 1'000'000;
}

constexpr std::uint64_t seconds(std::uint64_t nanoseconds) noexcept
{
    return nanoseconds / 1'000'000'000;
}

} // namespace OVModels
