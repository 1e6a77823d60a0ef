#pragma once
// A per-thread run loop: blocks performed from any thread run one at a time, in FIFO order,
// on the loop's own thread while it runs.

#include "Platform/Dispatch/Clock.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Platform {

class RunLoop : public std::enable_shared_from_this<RunLoop> {
    struct Key {};

public:
    explicit RunLoop(Key);
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The calling thread's loop, created on first use. Other threads may hold it to perform
    // blocks on it or to wake or stop it.
    static std::shared_ptr<RunLoop> current();

    static constexpr Clock::TimePoint distantFuture() noexcept { return Clock::TimePoint::max(); }

    // A source that never fires: keeps runOnce() waiting when no blocks are queued.
    void addKeepAlive();

    // Runs the blocks queued when it starts (fewer if stopped meanwhile), or else waits for
    // blocks until some have run, the loop is stopped or woken, or `limit` passes on
    // Clock::current(). False only when the loop has neither a keep-alive nor a queued block.
    // Only the loop's own thread may run it (std::logic_error otherwise). An exception from a
    // block is dropped, so the loop's thread survives it.
    bool runOnce(Clock::TimePoint limit = distantFuture());

    // From any thread. Blocks still queued when the loop stops run only if it runs again.
    void perform(std::function<void()> block);
    // Makes the waiting (or the next) runOnce() return.
    void wakeUp();
    // Makes the running (or the next) runOnce() return before its next block.
    void stop();

private:
    const std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> blocks_;
    std::size_t keepAlives_ = 0;
    bool stopped_ = false;
    bool woken_ = false;
};

} // namespace Platform
