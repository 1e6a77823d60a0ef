#pragma once
// Applies the configuration updates the application sends as provider messages. The reply is
// no data when the update was applied, or the JSON of a ProxyError.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyManager.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace TransparentProxy {

class MessageHandler {
public:
    using Data = std::vector<std::uint8_t>;
    using ReplyCompletion = std::function<void(std::optional<Data>)>;

    explicit MessageHandler(std::shared_ptr<TransparentProxyManager> transparentProxyManager);

    // A message that does not decode, or a configuration that is refused or cannot be stored,
    // leaves the configuration in force and is answered with ProxyError.
    void handleAppMessage(const Data& messageData, const std::optional<ReplyCompletion>& completion);

    const std::shared_ptr<TransparentProxyManager>& transparentProxyManager() const noexcept { return transparentProxyManager_; }

private:
    std::shared_ptr<TransparentProxyManager> transparentProxyManager_;
};

} // namespace TransparentProxy
