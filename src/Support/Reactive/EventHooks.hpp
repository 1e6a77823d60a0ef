#pragma once
// Side-effect callbacks for on(): each one that is set runs when its event passes, before the
// event is forwarded. `starting` (before the work starts) and `started` (after the start
// handler returned) apply to producers only; `disposed` runs when the stream's lifetime ends.

#include "Support/Reactive/Event.hpp"

#include <functional>

namespace Support::Reactive {

template <typename V, typename E = NoError>
struct EventHooks {
    std::function<void(const Event<V, E>&)> event;
    std::function<void(const V&)> value;
    std::function<void(const E&)> failed;
    std::function<void()> completed;
    std::function<void()> interrupted;
    // After failed, completed or interrupted.
    std::function<void()> terminated;
    std::function<void()> disposed;
    std::function<void()> starting;
    std::function<void()> started;
};

} // namespace Support::Reactive
