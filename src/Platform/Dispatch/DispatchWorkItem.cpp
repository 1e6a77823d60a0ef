/*
 * Keeps a block, its cancel flag and its completion state in one shared object. Performing sets
 * done under the mutex, wakes the waiters and hands the registered notifications to their queues.
 * Cancelling only sets a flag that is read before the block starts; it does not complete the item,
 * so waiters stay blocked until it is performed.
 */
#include "Platform/Dispatch/DispatchWorkItem.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/TimedWait.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Platform {

struct DispatchWorkItem::State {
    State(DispatchWorkItemFlags flags, std::function<void()> block) : flags(flags), block(std::move(block)) {}

    // The flags and the block are const, so they are read without the mutex.
    const DispatchWorkItemFlags flags;
    const std::function<void()> block;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::vector<std::pair<DispatchQueue, std::function<void()>>> notifications;
};

DispatchWorkItem::DispatchWorkItem(std::function<void()> block) : DispatchWorkItem(DispatchWorkItemFlags(), std::move(block)) {}

DispatchWorkItem::DispatchWorkItem(DispatchWorkItemFlags flags, std::function<void()> block)
{
    if (!block) {
        throw std::invalid_argument("DispatchWorkItem: the block is empty");
    }
    state_ = std::make_shared<State>(flags, std::move(block));
}

void DispatchWorkItem::perform() const
{
    std::exception_ptr error;
    if (!state_->cancelled.load(std::memory_order_acquire)) {
        try {
            state_->block();
        } catch (...) {
            // Held back until the item is marked done, so a block that throws still releases
            // waiters and notifications.
            error = std::current_exception();
        }
    }
    std::vector<std::pair<DispatchQueue, std::function<void()>>> due;
    {
        std::lock_guard lock(state_->mutex);
        // A later perform() finds done set and leaves due empty, so nothing is submitted twice.
        if (!state_->done) {
            state_->done = true;
            due.swap(state_->notifications);
            state_->changed.notify_all();
        }
    }
    // Submitted after the lock is released, so no queue code runs under the item's non-recursive
    // mutex.
    for (auto& [queue, fn] : due) {
        queue.async(std::move(fn));
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void DispatchWorkItem::cancel() const
{
    state_->cancelled.store(true, std::memory_order_release);
}

bool DispatchWorkItem::isCancelled() const
{
    return state_->cancelled.load(std::memory_order_acquire);
}

void DispatchWorkItem::wait() const
{
    wait(DispatchTime::distantFuture());
}

DispatchTimeoutResult DispatchWorkItem::wait(DispatchTime deadline) const
{
    std::unique_lock lock(state_->mutex);
    const bool done = detail::waitUntil(lock, state_->changed, state_, deadline.timePoint(), [&] { return state_->done; });
    return done ? DispatchTimeoutResult::success : DispatchTimeoutResult::timedOut;
}

void DispatchWorkItem::notify(const DispatchQueue& queue, std::function<void()> fn) const
{
    if (!fn) {
        throw std::invalid_argument("DispatchWorkItem.notify: the block is empty");
    }
    {
        std::lock_guard lock(state_->mutex);
        // perform() sets done under this same mutex, so fn is either stored in time for its swap
        // or submitted below, never lost.
        if (!state_->done) {
            state_->notifications.emplace_back(queue, std::move(fn));
            return;
        }
    }
    queue.async(std::move(fn));
}

DispatchWorkItemFlags DispatchWorkItem::flags() const
{
    return state_->flags;
}

} // namespace Platform
