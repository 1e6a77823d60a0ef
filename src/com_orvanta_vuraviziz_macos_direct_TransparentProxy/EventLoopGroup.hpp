#pragma once
// The event loops that carry the relayed sockets of the process: one Asio context per core, each
// run by exactly one thread from creation until shutdown. A flow is given one loop and keeps it,
// so its sockets and handlers never need a lock; flows are spread over the loops in turn.
//
// Every loop's thread is started by the constructor, so all of them (and the sockets their
// handlers open) are in the network namespace of the thread that made the group.
//
// A loop whose handlers expect an answer soon keeps polling its reactor for a short window
// before it blocks: in a virtual machine a halted vCPU takes about 20 us to wake, more than a
// local peer takes to answer. The window adapts (`PollWindow`), so a quiet loop spins nothing.

#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace TransparentProxy {

// How long a loop polls before it blocks, adapted as the kernel's haltpoll governor adapts a
// vCPU's: a wait the window missed but `cap` would have caught grows it (doubling, from
// `growStart`); a wait longer than `cap` halves it, and below `growStart` it is none.
class PollWindow {
public:
    static constexpr std::chrono::nanoseconds cap{100'000};
    static constexpr std::chrono::nanoseconds growStart{25'000};

    std::chrono::nanoseconds current() const noexcept { return window_; }
    // How long the loop waited for its next work after it had asked to poll.
    void record(std::chrono::nanoseconds waited) noexcept;

private:
    std::chrono::nanoseconds window_{0};
};

class EventLoopGroup {
public:
    // One loop per core the process may run on.
    EventLoopGroup();
    // `loops` loops (at least one).
    explicit EventLoopGroup(std::size_t loops);
    // Shuts down gracefully: handlers already queued run, then the threads end.
    ~EventLoopGroup();
    EventLoopGroup(const EventLoopGroup&) = delete;
    EventLoopGroup& operator=(const EventLoopGroup&) = delete;

    static std::size_t defaultLoopCount();

    std::size_t size() const noexcept { return loops_.size(); }
    // Loop `index` (taken modulo the number of loops); the first by default.
    asio::io_context& context(std::size_t index = 0) noexcept { return *loops_[index % loops_.size()].context; }
    asio::io_context::executor_type executor(std::size_t index = 0) noexcept { return context(index).get_executor(); }
    // The loop the next flow is given: each in turn.
    std::size_t nextIndex() noexcept { return next_.fetch_add(1, std::memory_order_relaxed) % loops_.size(); }
    // True on the thread of any of the loops.
    bool inEventLoop() const noexcept;
    // From a handler: the work it did is likely answered within microseconds (a request relayed,
    // its answer due), so the loop polls for its window before it next blocks. Off a loop's
    // thread it does nothing.
    static void pollBeforeBlocking() noexcept;

    // Idempotent; from a loop's own thread it only stops taking new work for that loop (it
    // would join itself) while the others are joined.
    void shutdownGracefully();

private:
    struct Loop {
        // Shared with the loop's thread: when the last owner lets go from a handler of the loop,
        // the context must outlive the run() on that thread's stack.
        std::shared_ptr<asio::io_context> context;
        std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
        std::thread thread;
    };
    std::vector<Loop> loops_;
    std::atomic<std::size_t> next_{0};
};

} // namespace TransparentProxy
