#pragma once
// Seconds as whole milliseconds.

#include <cmath>
#include <cstdint>
#include <optional>

namespace OVModels {

// seconds * 1000, truncated toward zero (1.2345 -> 1234, -0.0009 -> 0); none when the product
// is not finite or lies outside the signed 64-bit range.
inline std::optional<std::int64_t> toMilliseconds(double seconds) noexcept
{
    const double product = seconds * 1000.0;
    // 2^63 is exact as a double; every double in [-2^63, 2^63) truncates into range.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(product) || product >= limit || product < -limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(product);
}

} // namespace OVModels
