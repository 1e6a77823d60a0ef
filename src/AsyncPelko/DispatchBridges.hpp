#pragma once
// Bridges between dispatch queues and asynchronous code: await a block run on a queue, and
// throttle or debounce actions per key. The key of a throttle or debounce call is its context
// when given, else the queue's label; a text context equals a label of the same text.

#include "AsyncPelko/AnyHashable.hpp"
#include "AsyncPelko/Continuation.hpp"
#include "AsyncPelko/DispatchTimeIntervalArithmetic.hpp"
#include "Platform/Dispatch/DispatchGroup.hpp"
#include "Platform/Dispatch/DispatchQoS.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTimeInterval.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace AsyncPelko {

// Runs `fn` as one block on `queue` and awaits its result or error. The caller's cancellation
// is not observed: it resumes when the block has run.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> concurrently(Platform::DispatchQueue queue, F fn,
                                                       std::optional<Platform::DispatchGroup> group = std::nullopt,
                                                       Platform::DispatchQoS qos = Platform::DispatchQoS::unspecified,
                                                       Platform::DispatchWorkItemFlags flags = {})
{
    using R = std::invoke_result_t<F&>;
    auto shared = std::make_shared<F>(std::move(fn));
    auto start = [queue, group, qos, flags, shared](Continuation<R> continuation) {
        queue.async(group, qos, flags, [shared, continuation] { resumeWithResultOf(continuation, *shared); });
    };
    co_return co_await withContinuation<R>("concurrently(group:qos:flags:_:)", std::move(start));
}

// At most one action per window for a key: the first call's action runs at once; calls inside
// the window replace the pending action (the replaced call gets its onThrottle), and the last
// one runs at the window's end. A call after the window opens a new window whose action runs
// at its end. A key's entry is cleaned up ten intervals after its last call.
void throttle(const Platform::DispatchQueue& queue, Platform::DispatchTimeInterval interval,
              std::optional<AnyHashable> context, std::function<void()> onThrottle, std::function<void()> action);

// Runs only the last action of a burst for a key, once the key has been quiet for the
// interval; every superseded call gets its onDebounce.
void debounce(const Platform::DispatchQueue& queue, Platform::DispatchTimeInterval interval,
              std::optional<AnyHashable> context, std::function<void()> onDebounce, std::function<void()> action);

} // namespace AsyncPelko
