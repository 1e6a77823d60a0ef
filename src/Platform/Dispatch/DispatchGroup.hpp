#pragma once
// Counts outstanding work; waiters and notifications run when the count returns to zero.
// Copies share one group.

#include "Platform/Dispatch/DispatchTime.hpp"

#include <functional>
#include <memory>

namespace Platform {

class DispatchQueue;

class DispatchGroup {
public:
    DispatchGroup();

    void enter() const;
    // Throws std::logic_error, changing nothing, when there is no enter() left to balance.
    void leave() const;

    // Submits `fn` to `queue` when the group next becomes empty (at once when it is empty).
    void notify(const DispatchQueue& queue, std::function<void()> fn) const;

    // Returns once the group has been empty since the call began.
    void wait() const;
    DispatchTimeoutResult wait(DispatchTime deadline) const;

    friend bool operator==(const DispatchGroup& a, const DispatchGroup& b) noexcept { return a.state_ == b.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace Platform
