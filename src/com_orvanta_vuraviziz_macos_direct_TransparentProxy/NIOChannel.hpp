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
    // `requestClose` makes the owning relay close the socket (on its loop); it may be called
    // from any thread and must not block.
    explicit NIOChannel(std::function<void()> requestClose) : requestClose_(std::move(requestClose)) {}

    bool isActive() const override { return active_.load(std::memory_order_acquire); }
    // Asks the relay to close the socket and answers at once; a socket already closed is left be.
    std::optional<std::string> close() override;
    // The relay closed the socket.
    void markClosed() noexcept { active_.store(false, std::memory_order_release); }

private:
    std::function<void()> requestClose_;
    std::atomic<bool> active_{true};
};

} // namespace TransparentProxy
