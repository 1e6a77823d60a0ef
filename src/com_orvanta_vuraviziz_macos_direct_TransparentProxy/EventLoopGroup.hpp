#pragma once
// The event loop that carries every relayed socket of the process: one Asio context run by
// exactly one thread, from creation until shutdown.

#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>

#include <memory>
#include <thread>

namespace TransparentProxy {

class EventLoopGroup {
public:
    EventLoopGroup();
    // Shuts down gracefully: handlers already queued run, then the thread ends.
    ~EventLoopGroup();
    EventLoopGroup(const EventLoopGroup&) = delete;
    EventLoopGroup& operator=(const EventLoopGroup&) = delete;

    asio::io_context& context() noexcept { return *context_; }
    asio::io_context::executor_type executor() noexcept { return context_->get_executor(); }
    // True on the loop's own thread.
    bool inEventLoop() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

    // Idempotent; never called from the loop's own thread (it would join itself), where it
    // only stops taking new work.
    void shutdownGracefully();

private:
    // Shared with the loop's thread: when the last owner lets go from a handler of the loop, the
    // context must outlive the run() on that thread's stack.
    std::shared_ptr<asio::io_context> context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

} // namespace TransparentProxy
