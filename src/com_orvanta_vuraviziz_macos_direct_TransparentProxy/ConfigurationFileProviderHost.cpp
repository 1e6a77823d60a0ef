#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ConfigurationFileProviderHost.hpp"

#include "Support/Coding/JSON.hpp"

#include <fstream>
#include <sstream>

namespace TransparentProxy {

std::shared_ptr<const Platform::NetworkExtension::NETunnelProviderProtocol> protocolFromConfigurationText(std::string_view text)
{
    nlohmann::json document;
    try {
        document = Support::Coding::parseJSON(text);
    } catch (const std::exception& error) {
        throw ConfigurationFileError(std::string("the configuration file is not valid JSON: ") + error.what());
    }
    if (!document.is_object()) {
        throw ConfigurationFileError("the configuration file does not hold a JSON object");
    }
    auto protocol = std::make_shared<Platform::NetworkExtension::NETunnelProviderProtocol>();
    protocol->providerBundleIdentifier = "com.orvanta.vuraviziz.macos.direct.TransparentProxy";
    Platform::PropertyListDictionary providerConfiguration;
    if (const auto found = document.find("proxyConfig"); found != document.end()) {
        const std::string json = found->dump();
        providerConfiguration.emplace("proxyConfig", Platform::PropertyListData(json.begin(), json.end()));
    }
    protocol->providerConfiguration = std::move(providerConfiguration);
    return protocol;
}

ConfigurationFileProviderHost::ConfigurationFileProviderHost(const std::filesystem::path& configurationFile)
{
    std::ifstream stream(configurationFile, std::ios::binary);
    if (!stream) {
        throw ConfigurationFileError("cannot read the configuration file " + configurationFile.string());
    }
    std::ostringstream text;
    text << stream.rdbuf();
    protocol_ = protocolFromConfigurationText(text.str());
}

std::shared_ptr<const Platform::NetworkExtension::NEVPNProtocol> ConfigurationFileProviderHost::protocolConfiguration() const
{
    return protocol_;
}

void ConfigurationFileProviderHost::setTunnelNetworkSettings(
    std::optional<Platform::NetworkExtension::NETransparentProxyNetworkSettings> settings,
    std::function<void(std::optional<Platform::Error>)> completion)
{
    {
        std::lock_guard lock(mutex_);
        settings_ = std::move(settings);
    }
    if (completion) {
        completion(std::nullopt);
    }
}

std::optional<Platform::NetworkExtension::NETransparentProxyNetworkSettings> ConfigurationFileProviderHost::networkSettings() const
{
    std::lock_guard lock(mutex_);
    return settings_;
}

} // namespace TransparentProxy
