#pragma once

#include "Platform/Dispatch/DispatchTime.hpp"

#include <cstdint>

namespace OVModels {

// Whole seconds since boot of a dispatch time, the remainder dropped. The monotonic clock
// counts from boot; a time before it gives 0 and the distant future the platform's largest
// uptime (2^64 - 1 ns) in seconds.
std::uint64_t uptimeSeconds(const Platform::DispatchTime& time) noexcept;

} // namespace OVModels
