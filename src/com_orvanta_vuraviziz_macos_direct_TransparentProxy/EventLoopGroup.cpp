#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"

#include <asio/post.hpp>

namespace TransparentProxy {

EventLoopGroup::EventLoopGroup() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}

EventLoopGroup::~EventLoopGroup()
{
    shutdownGracefully();
    if (thread_.joinable()) {
        // Destroyed from a handler of its own loop: the thread cannot join itself.
        thread_.detach();
    }
}

void EventLoopGroup::shutdownGracefully()
{
    work_.reset();
    // Handlers queued so far still run; sockets still waiting do not keep the thread.
    asio::post(context_, [this] { context_.stop(); });
    if (thread_.joinable() && !inEventLoop()) {
        thread_.join();
    }
}

} // namespace TransparentProxy
