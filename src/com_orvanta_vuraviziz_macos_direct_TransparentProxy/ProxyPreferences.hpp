#pragma once
// The proxy's persisted configuration: the JSON of one ProxyConfig as a data value under
// "transparentProxyConfig" of the preferences suite.

#include "TransparentProxyShared/ProxyConfig.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TransparentProxy {

class ProxyPreferences {
public:
    static constexpr const char* proxyConfigKey = "transparentProxyConfig";

    // The tunnel group's suite, in the direct build too (none when it cannot be opened).
    ProxyPreferences();
    explicit ProxyPreferences(std::shared_ptr<Platform::UserDefaults> proxyUserDefaults);
    virtual ~ProxyPreferences() = default;
    ProxyPreferences(const ProxyPreferences&) = delete;
    ProxyPreferences& operator=(const ProxyPreferences&) = delete;

    // None without a suite, without the key, or when the stored bytes are no ProxyConfig.
    std::optional<TransparentProxyShared::ProxyConfig> proxyConfig() const;
    // Throws when the value cannot be encoded or stored (std::system_error from the suite, or
    // std::runtime_error when there is no suite): a configuration that is not kept must not
    // look kept.
    void setProxyConfig(const std::optional<TransparentProxyShared::ProxyConfig>& config);

    // Writes the data under `key`, none removes it.
    virtual void store(const std::optional<std::vector<std::uint8_t>>& value, const std::string& key);

    const std::shared_ptr<Platform::UserDefaults>& proxyUserDefaults() const noexcept { return proxyUserDefaults_; }

private:
    std::shared_ptr<Platform::UserDefaults> proxyUserDefaults_;
};

} // namespace TransparentProxy
