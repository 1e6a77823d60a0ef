#include "Support/Promise/Promise.hpp"

#include "Platform/Dispatch/DispatchTime.hpp"
#include "Platform/Dispatch/DispatchTimeInterval.hpp"

#include <cmath>
#include <limits>

namespace Support {

Guarantee<void> after(Platform::Clock::Duration delay)
{
    auto [guarantee, fulfill] = Guarantee<void>::pending();
    auto deadline = Platform::DispatchTime::now();
    if (delay > Platform::Clock::Duration::zero()) {
        deadline = deadline + Platform::DispatchTimeInterval::nanoseconds(delay.count());
    }
    // The clock's timer only submits the block; the global queue runs it, so the steps that
    // settling starts never run on the clock's thread.
    Platform::DispatchQueue::global().asyncAfter(deadline, [fulfill = std::move(fulfill)] { fulfill(); });
    return guarantee;
}

Guarantee<void> after(double seconds)
{
    using Duration = Platform::Clock::Duration;
    if (std::isnan(seconds) || seconds <= 0) {
        return after(Duration::zero());
    }
    constexpr double limit = static_cast<double>(std::numeric_limits<Duration::rep>::max()) / 1e9;
    if (seconds >= limit) {
        // Beyond the clock's range, infinity included: it never comes.
        return Guarantee<void>::pending().first;
    }
    return after(Duration(static_cast<Duration::rep>(std::llround(seconds * 1e9))));
}

} // namespace Support
