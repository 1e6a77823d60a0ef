#pragma once
// A counting semaphore. Copies share one semaphore.

#include "Platform/Dispatch/DispatchTime.hpp"

#include <cstdint>
#include <memory>

namespace Platform {

class DispatchSemaphore {
public:
    // Throws std::invalid_argument for a negative value.
    explicit DispatchSemaphore(std::int64_t value);

    // True when it woke a waiter.
    bool signal() const;
    void wait() const;
    DispatchTimeoutResult wait(DispatchTime deadline) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace Platform
