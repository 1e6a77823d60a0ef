#pragma once
// The handle on one relay socket channel, as the session sees it.

#include <functional>
#include <optional>
#include <string>

namespace TransparentProxy {

class NIOChannelProtocol {
public:
    // Runs once, on the channel's event loop (or at once when the channel is gone), with the
    // close's failure or none.
    using CloseCompletion = std::function<void(std::optional<std::string> failure)>;

    virtual ~NIOChannelProtocol() = default;
    virtual bool isActive() const = 0;
    // Closes all directions and answers at once; `completion` (may be empty) learns the outcome.
    virtual void close(CloseCompletion completion) = 0;
};

} // namespace TransparentProxy
