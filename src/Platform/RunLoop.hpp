#pragma once
// A per-thread run loop: blocks performed from any thread run one at a time, in FIFO order,
// on the loop's own thread while it runs. It also serves descriptor sources (a callback
// whenever a descriptor is readable, waited for with epoll) and one-shot timers on
// Clock::current(). Timers on the system clock are kept by the loop itself, as the timeout of
// its wait: no other thread is woken to time them, and the loop's thread asks the kernel for
// wake-ups within 1 us of their deadline.

#include "Platform/Dispatch/Clock.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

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

    using SourceId = std::uint64_t;
    using TimerId = std::uint64_t;

    ~RunLoop();

    // From any thread: `ready` runs on the loop's thread each time a run finds `descriptor`
    // readable (level-triggered: it must drain what it wants gone), until the source is
    // removed. The loop does not own the descriptor. A removed source is never called again
    // once removeSource returns on the loop's thread, nor after the call in progress elsewhere.
    SourceId addDescriptorSource(int descriptor, std::function<void()> ready);
    void removeSource(SourceId id);

    // From any thread: `fire` runs once on the loop's thread at or after `deadline` on
    // Clock::current(). An invalidated timer never runs, even when it is already due and queued.
    TimerId addTimer(Clock::TimePoint deadline, std::function<void()> fire);
    // The same on `clock`: a caller that holds its clock spares the look-up of the current one,
    // a lock every thread shares.
    TimerId addTimer(const std::shared_ptr<Clock>& clock, Clock::TimePoint deadline, std::function<void()> fire);
    // True when the timer had not run yet.
    bool invalidateTimer(TimerId id);

    // Runs the blocks queued when it starts (fewer if stopped meanwhile), serving the sources
    // found readable after each block before the next one; or else waits for blocks, readable
    // sources or due timers until some have run, the loop is stopped or woken, or `limit`
    // passes on Clock::current(). False only when the loop has neither a keep-alive, a source,
    // a timer nor a queued block.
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
    struct Timer {
        std::shared_ptr<Clock> clock; // none for a timer the loop keeps itself
        Clock::TimerId clockId = 0;
        std::function<void()> fire;
        Clock::TimePoint deadline{};
    };

    void signalLocked();
    // Queues the run of a due timer; it is looked up again when it runs.
    void queueTimerLocked(TimerId id);
    // Queues the loop's own timers that are due.
    void queueDueTimersLocked();
    // Waits in epoll on the sources and the wake-up descriptor, for `timeout` at most (none:
    // without end; zero: only looks); runs the ready sources.
    bool pollSources(std::unique_lock<std::mutex>& lock, std::optional<Clock::Duration> timeout);

    const std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> blocks_;
    std::size_t keepAlives_ = 0;
    bool stopped_ = false;
    bool woken_ = false;
    std::map<SourceId, std::shared_ptr<std::function<void()>>> sources_;
    std::map<SourceId, int> sourceDescriptors_;
    std::map<int, std::vector<SourceId>> descriptorSources_; // a descriptor may serve several sources
    SourceId nextSource_ = 1;
    std::map<TimerId, Timer> timers_;
    std::set<std::pair<Clock::TimePoint, TimerId>> ownTimers_; // the loop's own, by deadline
    TimerId nextTimer_ = 1;
    int wakeDescriptor_ = -1;  // eventfd, made with the first source
    int epollDescriptor_ = -1; // made with the first source
    bool polling_ = false;
};

} // namespace Platform
