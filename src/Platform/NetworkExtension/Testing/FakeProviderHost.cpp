/*
 * Scripted failures wait in a queue and a settings call uses up the oldest, while one mutex guards
 * the configuration, the failures and the record.
 */
#include "Platform/NetworkExtension/Testing/FakeProviderHost.hpp"

namespace Platform::NetworkExtension::Testing {

FakeProviderHost::FakeProviderHost() : queue_("FakeProviderHost") {}

void FakeProviderHost::setProtocolConfiguration(std::shared_ptr<const NEVPNProtocol> configuration)
{
    std::lock_guard lock(mutex_);
    configuration_ = std::move(configuration);
}

void FakeProviderHost::scriptSettingsFailure(Error error)
{
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(error));
}

std::vector<std::optional<NETransparentProxyNetworkSettings>> FakeProviderHost::appliedSettings() const
{
    std::lock_guard lock(mutex_);
    // Copied under the lock, so later settings calls do not change what the caller holds.
    return applied_;
}

std::shared_ptr<const NEVPNProtocol> FakeProviderHost::protocolConfiguration() const
{
    std::lock_guard lock(mutex_);
    return configuration_;
}

void FakeProviderHost::setTunnelNetworkSettings(std::optional<NETransparentProxyNetworkSettings> settings,
                                                std::function<void(std::optional<Error>)> completion)
{
    std::optional<Error> result;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the outcome is picked, so a failed call is listed too.
        applied_.push_back(std::move(settings));
        // With two failures scripted, the first two calls fail and the third succeeds.
        if (!failures_.empty()) {
            result = std::move(failures_.front());
            failures_.pop_front();
        }
    }
    queue_.async([completion = std::move(completion), result = std::move(result)] {
        // A call without a completion still uses up a scripted failure.
        if (completion) {
            completion(result);
        }
    });
}

} // namespace Platform::NetworkExtension::Testing
