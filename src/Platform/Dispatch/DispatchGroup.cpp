/*
 * Tracks outstanding work with a counter in a state shared by all copies of a group. The leave()
 * that brings the counter to zero wakes waiters and submits the stored notifications to their
 * queues. One mutex guards the counter, the emptied generation and the notification list, and
 * blocks are submitted after it is released.
 */
#include "Platform/Dispatch/DispatchGroup.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/TimedWait.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Platform {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
    // Bumped each time the group empties, so a waiter wakes even if work re-enters at once.
    std::uint64_t emptied = 0;
    std::vector<std::pair<DispatchQueue, std::function<void()>>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() const
{
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() const
{
    std::vector<std::pair<DispatchQueue, std::function<void()>>> due;
    {
        std::lock_guard lock(state_->mutex);
        // Checked before the decrement, because the unsigned count would wrap around from 0.
        if (state_->count == 0) {
            throw std::logic_error("DispatchGroup.leave: unbalanced call, the group has no enter() left to leave");
        }
        if (--state_->count > 0) {
            return;
        }
        ++state_->emptied;
        // Swapping empties the list, so each notification is submitted once and later ones wait
        // for the next time the group empties.
        due.swap(state_->notifications);
        state_->changed.notify_all();
    }
    for (auto& [queue, fn] : due) {
        queue.async(std::move(fn));
    }
}

void DispatchGroup::notify(const DispatchQueue& queue, std::function<void()> fn) const
{
    if (!fn) {
        throw std::invalid_argument("DispatchGroup.notify: the block is empty");
    }
    {
        std::lock_guard lock(state_->mutex);
        // The check and the append share one lock, so the last leave() cannot slip between them
        // and miss this block.
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(fn));
            return;
        }
    }
    queue.async(std::move(fn));
}

void DispatchGroup::wait() const
{
    wait(DispatchTime::distantFuture());
}

DispatchTimeoutResult DispatchGroup::wait(DispatchTime deadline) const
{
    std::unique_lock lock(state_->mutex);
    // If emptied is 4 here and the group empties and is re-entered before the waiter wakes, count
    // is 1 but emptied is 5, so the wait still succeeds.
    const auto generation = state_->emptied;
    const bool empty = detail::waitUntil(lock, state_->changed, state_, deadline.timePoint(),
                                         [&] { return state_->count == 0 || state_->emptied != generation; });
    return empty ? DispatchTimeoutResult::success : DispatchTimeoutResult::timedOut;
}

} // namespace Platform
