#pragma once
// Hashes of records made of several fields.

#include <cstddef>

namespace Support {

// Boost-style mixing: folds `value` into `seed` so that field order matters.
inline void hashCombine(std::size_t& seed, std::size_t value) noexcept
{
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

} // namespace Support
