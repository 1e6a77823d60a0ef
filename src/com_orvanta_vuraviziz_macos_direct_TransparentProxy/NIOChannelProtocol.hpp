#pragma once
// The handle on one relay socket channel, as the session sees it.

#include <optional>
#include <string>

namespace TransparentProxy {

class NIOChannelProtocol {
public:
    virtual ~NIOChannelProtocol() = default;
    virtual bool isActive() const = 0;
    // Closes all directions; the failure's description, or none.
    virtual std::optional<std::string> close() = 0;
};

} // namespace TransparentProxy
