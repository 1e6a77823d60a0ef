#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyPreferences.hpp"

#include "OVModels/Constants/Constants.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/Coding/JSON.hpp"

#include <stdexcept>

namespace TransparentProxy {

namespace {

// The direct build would keep its configuration in the process's standard suite, which for a
// root service is root's home: its unit hides homes (ProtectHome) and keeps the system read-only,
// and a system service's state has no place in a home anyway. Both builds therefore use the
// tunnel group's suite, in the group container that the unit may write (root:orvanta, like every
// suite of the group).
std::shared_ptr<Platform::UserDefaults> openProxyUserDefaults()
{
    try {
        return Platform::UserDefaults::suite(OVModels::Constants::tunnelGroup());
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

ProxyPreferences::ProxyPreferences() : proxyUserDefaults_(openProxyUserDefaults()) {}

ProxyPreferences::ProxyPreferences(std::shared_ptr<Platform::UserDefaults> proxyUserDefaults)
    : proxyUserDefaults_(std::move(proxyUserDefaults))
{
}

std::optional<TransparentProxyShared::ProxyConfig> ProxyPreferences::proxyConfig() const
{
    if (!proxyUserDefaults_) {
        return std::nullopt;
    }
    const auto bytes = proxyUserDefaults_->data(proxyConfigKey);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return Support::Coding::decode<TransparentProxyShared::ProxyConfig>(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ProxyPreferences::setProxyConfig(const std::optional<TransparentProxyShared::ProxyConfig>& config)
{
    if (!config) {
        store(std::nullopt, proxyConfigKey);
        return;
    }
    const std::string text = Support::Coding::encode(*config);
    store(std::vector<std::uint8_t>(text.begin(), text.end()), proxyConfigKey);
}

void ProxyPreferences::store(const std::optional<std::vector<std::uint8_t>>& value, const std::string& key)
{
    if (!proxyUserDefaults_) {
        std::string text("no preferences suite to store ");
        text.append(key).append(" in");
        throw std::runtime_error(text);
    }
    if (value) {
        proxyUserDefaults_->set(key, Platform::PropertyListValue(*value));
    } else {
        proxyUserDefaults_->remove(key);
    }
}

} // namespace TransparentProxy
