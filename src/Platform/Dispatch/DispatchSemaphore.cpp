/*
 * Counts permits under one mutex and parks threads that find none left. A wait decrements before
 * it looks, so the count also records who is blocked. A signal that finds waiters leaves a token
 * for one of them to take, so a spurious wakeup cannot pass for a signal.
 */
#include "Platform/Dispatch/DispatchSemaphore.hpp"

#include "Platform/Dispatch/TimedWait.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace Platform {

struct DispatchSemaphore::State {
    explicit State(std::int64_t value) : value(value) {}

    std::mutex mutex;
    std::condition_variable changed;
    // Negative: that many threads wait.
    std::int64_t value;
    // Signals handed to waiters and not yet taken.
    std::int64_t wakeups = 0;
};

DispatchSemaphore::DispatchSemaphore(std::int64_t value)
{
    if (value < 0) {
        throw std::invalid_argument("DispatchSemaphore: the initial value must not be negative");
    }
    state_ = std::make_shared<State>(value);
}

bool DispatchSemaphore::signal() const
{
    std::lock_guard lock(state_->mutex);
    // One waiter on an empty semaphore makes the value -1; this lifts it to 0, so a token is owed.
    if (++state_->value > 0) {
        return false;
    }
    ++state_->wakeups;
    state_->changed.notify_one();
    return true;
}

void DispatchSemaphore::wait() const
{
    wait(DispatchTime::distantFuture());
}

DispatchTimeoutResult DispatchSemaphore::wait(DispatchTime deadline) const
{
    std::unique_lock lock(state_->mutex);
    if (--state_->value >= 0) {
        return DispatchTimeoutResult::success;
    }
    detail::waitUntil(lock, state_->changed, state_, deadline.timePoint(), [&] { return state_->wakeups > 0; });
    // Checked even after the deadline, because the signal that left a token has already raised the
    // value.
    if (state_->wakeups > 0) {
        --state_->wakeups;
        return DispatchTimeoutResult::success;
    }
    // Timed out: withdraw from the count again.
    ++state_->value;
    return DispatchTimeoutResult::timedOut;
}

} // namespace Platform
