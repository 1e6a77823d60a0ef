#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"

#include <asio/post.hpp>

namespace TransparentProxy {

EventLoopGroup::EventLoopGroup()
    : context_(std::make_shared<asio::io_context>(1)),
      work_(asio::make_work_guard(*context_)),
      thread_([context = context_] { context->run(); })
{
}

EventLoopGroup::~EventLoopGroup()
{
    shutdownGracefully();
    if (thread_.joinable()) {
        // Destroyed from a handler of its own loop: the thread cannot join itself. It keeps the
        // context until its run() returns.
        thread_.detach();
    }
}

void EventLoopGroup::shutdownGracefully()
{
    work_.reset();
    // Handlers queued so far still run; sockets still waiting do not keep the thread.
    asio::post(*context_, [context = context_.get()] { context->stop(); });
    if (thread_.joinable() && !inEventLoop()) {
        thread_.join();
    }
}

} // namespace TransparentProxy
