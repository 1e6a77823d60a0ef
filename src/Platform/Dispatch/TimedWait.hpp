#pragma once
// Internal: blocking waits with a deadline on Clock::current(). The deadline is a timer on
// that clock which wakes the waiter, so under a ManualClock a wait times out only when the
// clock is advanced past it, never by real time.

#include "Platform/Dispatch/Clock.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Platform::detail {

// Waits under `lock` until `ready()` holds or `deadline` (TimePoint::max() = never) passes;
// returns ready(). `owner` keeps the mutex and `changed` alive for a timer that fires late.
template <typename Ready>
bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
               const std::shared_ptr<const void>& owner, Clock::TimePoint deadline, Ready ready)
{
    if (ready()) {
        return true;
    }
    if (deadline == Clock::TimePoint::max()) {
        changed.wait(lock, ready);
        return true;
    }
    auto clock = Clock::current();
    if (clock->now() >= deadline) {
        return false;
    }
    auto expired = std::make_shared<bool>(false);
    const auto timer = clock->schedule(deadline, [owner, mutex = lock.mutex(), cv = &changed, expired] {
        std::lock_guard guard(*mutex);
        *expired = true;
        cv->notify_all();
    });
    changed.wait(lock, [&] { return *expired || ready(); });
    if (!*expired) {
        clock->cancel(timer);
    }
    return ready();
}

} // namespace Platform::detail
