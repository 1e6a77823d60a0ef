/*
 * Turns a dispatch time into whole seconds by integer division of its nanosecond count.
 */
#include "OVModels/Reactive/Uptime.hpp"

#include <limits>

namespace OVModels {

std::uint64_t uptimeSeconds(const Platform::DispatchTime& time) noexcept
{
    constexpr std::uint64_t nanosecondsPerSecond = 1'000'000'000;
    if (time.isDistantFuture()) {
        return std::numeric_limits<std::uint64_t>::max() / nanosecondsPerSecond;
    }
    const auto nanoseconds = time.timePoint().time_since_epoch().count();
    // Tested before the unsigned cast, which would turn -1 into a huge uptime.
    if (nanoseconds <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(nanoseconds) / nanosecondsPerSecond;
}

} // namespace OVModels
