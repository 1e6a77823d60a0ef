#pragma once
// A block with flags that can be performed, cancelled before it starts, waited for and
// observed. Copies share one item.

#include "Platform/Dispatch/DispatchQoS.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"

#include <functional>
#include <memory>

namespace Platform {

class DispatchQueue;

class DispatchWorkItem {
public:
    explicit DispatchWorkItem(std::function<void()> block);
    DispatchWorkItem(DispatchWorkItemFlags flags, std::function<void()> block);

    // Runs the block on the calling thread unless the item was cancelled, then marks the
    // item done: waiters return and notifications are submitted (once, on the first
    // perform). A cancelled item completes the same way without running its block, which is
    // how a queue drops it. An exception from the block is rethrown after that.
    void perform() const;

    // A block not yet started never runs; one already running finishes.
    void cancel() const;
    bool isCancelled() const;

    void wait() const;
    DispatchTimeoutResult wait(DispatchTime deadline) const;

    // Submits `fn` to `queue` once the item is done (at once when it already is).
    void notify(const DispatchQueue& queue, std::function<void()> fn) const;

    DispatchWorkItemFlags flags() const;

    friend bool operator==(const DispatchWorkItem& a, const DispatchWorkItem& b) noexcept { return a.state_ == b.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace Platform
