#pragma once
// The session's handle on a relay socket. The socket itself belongs to its relay on the event
// loop; the handle only reports whether it is still open and asks the relay to close it.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/NIOChannelProtocol.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace TransparentProxy {

class NIOChannel final : public NIOChannelProtocol {
public:
    // Makes the owning relay close the socket on its loop and answer the completion there; false
    // when the relay is gone. Called from any thread; must not block.
    using CloseRequest = std::function<bool(CloseCompletion)>;

    explicit NIOChannel(CloseRequest requestClose) : requestClose_(std::move(requestClose)) {}

    bool isActive() const override { return active_.load(std::memory_order_acquire); }
    // A channel closed already (or whose relay is gone) fails with "already closed".
    void close(CloseCompletion completion) override;
    // The relay closed the socket.
    void markClosed() noexcept { active_.store(false, std::memory_order_release); }

    static constexpr const char* alreadyClosed = "the channel is already closed";

private:
    CloseRequest requestClose_;
    std::atomic<bool> active_{true};
};

} // namespace TransparentProxy
