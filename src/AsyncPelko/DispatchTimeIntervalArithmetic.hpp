#pragma once
// Arithmetic on dispatch intervals. Every result that is not never is expressed in
// nanoseconds, whatever the operands' units. Results beyond the signed 64-bit nanosecond
// range saturate at its ends; dividing by zero throws std::domain_error.

#include "Platform/Dispatch/DispatchTimeInterval.hpp"

#include <cstdint>
#include <optional>

namespace AsyncPelko {

// The interval's length in nanoseconds; nothing for never.
std::optional<std::int64_t> nanoseconds(const Platform::DispatchTimeInterval& interval) noexcept;

} // namespace AsyncPelko

// Declared beside the interval type so that argument-dependent lookup finds them.
namespace Platform {

DispatchTimeInterval operator+(const DispatchTimeInterval& a, const DispatchTimeInterval& b) noexcept;
DispatchTimeInterval operator-(const DispatchTimeInterval& a, const DispatchTimeInterval& b) noexcept;
DispatchTimeInterval operator*(const DispatchTimeInterval& a, std::int64_t factor) noexcept;
DispatchTimeInterval operator/(const DispatchTimeInterval& a, std::int64_t divisor);

} // namespace Platform
