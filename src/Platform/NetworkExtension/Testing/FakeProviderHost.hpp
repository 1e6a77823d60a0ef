#pragma once
// A provider host for tests: hands out a set protocol configuration, records every settings call
// and answers it (on its own queue) with the scripted error or success.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NetworkExtension/NEProviderHost.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Platform::NetworkExtension::Testing {

class FakeProviderHost : public NEProviderHost {
public:
    FakeProviderHost();

    void setProtocolConfiguration(std::shared_ptr<const NEVPNProtocol> configuration);
    // The next settings call not yet answered fails with `error`.
    void scriptSettingsFailure(Error error);

    // Every settings call, in order (none for a removal).
    std::vector<std::optional<NETransparentProxyNetworkSettings>> appliedSettings() const;

    std::shared_ptr<const NEVPNProtocol> protocolConfiguration() const override;
    void setTunnelNetworkSettings(std::optional<NETransparentProxyNetworkSettings> settings,
                                  std::function<void(std::optional<Error>)> completion) override;

private:
    DispatchQueue queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<const NEVPNProtocol> configuration_;
    std::deque<Error> failures_;
    std::vector<std::optional<NETransparentProxyNetworkSettings>> applied_;
};

} // namespace Platform::NetworkExtension::Testing
