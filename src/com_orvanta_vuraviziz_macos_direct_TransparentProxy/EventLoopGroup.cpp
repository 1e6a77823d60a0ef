#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"

#include <asio/detail/reactor.hpp>
#include <asio/post.hpp>

#include <sched.h>

#include <algorithm>
#include <chrono>

namespace TransparentProxy {

namespace {

// Set by a handler of the loop running on this thread; cleared when the loop next blocks.
thread_local bool pollRequested = false;

// Runs the loop until it is stopped. Unless a handler asked for polling, it runs as `run()` does.
// When one did, the loop goes on running what is ready; once nothing is, it polls without
// blocking for the window, then waits in the reactor and learns from how long the wait was.
void runLoop(asio::io_context& context)
{
    using Clock = std::chrono::steady_clock;
    PollWindow window;
    while (!context.stopped()) {
        if (!pollRequested) {
            context.run_one();
            continue;
        }
        const auto idleSince = Clock::now();
        const auto deadline = idleSince + window.current();
        std::size_t ran = context.poll_one();
        while (ran == 0 && Clock::now() < deadline && !context.stopped()) {
            ran = context.poll_one();
        }
        if (ran > 0) {
            continue;
        }
        pollRequested = false;
        context.run_one();
        // The wait as seen here includes the handler that ended it: a few microseconds.
        window.record(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - idleSince));
    }
}

} // namespace

void PollWindow::record(std::chrono::nanoseconds waited) noexcept
{
    if (waited <= window_) {
        return;
    }
    if (waited <= cap) {
        window_ = std::min(cap, std::max(growStart, 2 * window_));
        return;
    }
    window_ /= 2;
    if (window_ < growStart) {
        window_ = std::chrono::nanoseconds::zero();
    }
}

void EventLoopGroup::pollBeforeBlocking() noexcept
{
    pollRequested = true;
}

std::size_t EventLoopGroup::defaultLoopCount()
{
    // The cores this process may use (its affinity), not every core of the machine.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

EventLoopGroup::EventLoopGroup() : EventLoopGroup(defaultLoopCount())
{
}

EventLoopGroup::EventLoopGroup(std::size_t loops)
{
    loops_.resize(std::max<std::size_t>(1, loops));
    for (auto& loop : loops_) {
        loop.context = std::make_shared<asio::io_context>(1);
        loop.work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(asio::make_work_guard(*loop.context));
        // The reactor's descriptors are made now, not by whichever flow first lands on the loop.
        asio::use_service<asio::detail::reactor>(*loop.context);
    }
    for (auto& loop : loops_) {
        loop.thread = std::thread([context = loop.context] { runLoop(*context); });
    }
}

EventLoopGroup::~EventLoopGroup()
{
    shutdownGracefully();
    for (auto& loop : loops_) {
        if (loop.thread.joinable()) {
            // Destroyed from a handler of this loop: the thread cannot join itself. It keeps the
            // context until its run() returns.
            loop.thread.detach();
        }
    }
}

bool EventLoopGroup::inEventLoop() const noexcept
{
    const auto self = std::this_thread::get_id();
    return std::any_of(loops_.begin(), loops_.end(), [self](const Loop& loop) { return loop.thread.get_id() == self; });
}

void EventLoopGroup::shutdownGracefully()
{
    for (auto& loop : loops_) {
        loop.work.reset();
        // Handlers queued so far still run; sockets still waiting do not keep the thread.
        asio::post(*loop.context, [context = loop.context.get()] { context->stop(); });
    }
    const auto self = std::this_thread::get_id();
    for (auto& loop : loops_) {
        if (loop.thread.joinable() && loop.thread.get_id() != self) {
            loop.thread.join();
        }
    }
}

} // namespace TransparentProxy
