// Tunnel-provider messages, plug-in requests and replies, the small reference records, the
// server record, the automatic-protocol try and the dynamic-IP settings on arbitrary input: no
// crash, no leak, no undefined behaviour; whatever decodes writes a text that decodes to the same
// text again. The same input is read as an options text and as a provider-configuration
// dictionary (tagged JSON) or IPsec local identifier under each manager status, and what the
// reader makes writes a dictionary it reads back equal.

#include "FuzzRoundTrip.hpp"
#include "OVModels/VPN/IDACSettings.hpp"
#include "OVModels/VPN/OVVPNAppPlugInCommunication.hpp"
#include "OVModels/VPN/OVVPNProviderConfiguration.hpp"
#include "OVModels/VPN/TunnelProviderMessage.hpp"
#include "OVModels/VPN/VPNServerData.hpp"
#include "OVModels/VPNConfiguration/AutomaticProtocol.hpp"
#include "Platform/NetworkExtension/NEVPNManager.hpp"
#include "Platform/UserDefaults/PropertyListValue.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using FuzzSupport::roundTrip;

void readOptions(std::string_view text)
{
    using Options = OVModels::OVVPNProviderConfiguration::Options;
    const Options options = Options::fromRawValue(text);
    const std::string written = options.rawValue();
    if (Options::fromRawValue(written).rawValue() != written) {
        std::abort();
    }
    (void)options.description();
}

void checkWrittenReadsBack(const OVModels::OVVPNProviderConfiguration& configuration)
{
    using namespace Platform::NetworkExtension;
    (void)configuration.description();
    NETunnelProviderProtocol written;
    written.providerConfiguration = configuration.defaultProviderConfiguration();
    if (!(OVModels::OVVPNProviderConfiguration::fromProtocolConfiguration(&written) == configuration)) {
        std::abort();
    }
}

// The first byte picks the manager's status, its on-demand switch and the profile kind; the rest
// is the dictionary as tagged JSON, or the IPsec local identifier.
void readProfile(std::string_view input)
{
    using namespace Platform::NetworkExtension;
    if (input.empty()) {
        return;
    }
    const auto control = static_cast<std::uint8_t>(input.front());
    const std::string_view rest = input.substr(1);

    NEVPNManager manager;
    auto connection = std::make_shared<FakeVPNConnection>();
    connection->setStatus(static_cast<NEVPNStatus>(control % 6));
    manager.connection = connection;
    manager.isOnDemandEnabled = (control & 0x08) != 0;

    if ((control & 0x10) != 0) {
        auto ipsec = std::make_shared<NEVPNProtocolIKEv2>();
        ipsec->localIdentifier = std::string(rest);
        manager.protocolConfiguration = ipsec;
    } else {
        const nlohmann::json json = nlohmann::json::parse(rest.begin(), rest.end(), nullptr, false);
        if (json.is_discarded()) {
            return;
        }
        std::optional<Platform::PropertyListValue> value;
        try {
            value = Platform::PropertyListValue::fromTaggedJson(json);
        } catch (const Platform::PropertyListDecodingError&) {
            return;
        }
        const auto* dictionary = value->asDictionary();
        if (!dictionary) {
            return;
        }
        auto tunnel = std::make_shared<NETunnelProviderProtocol>();
        tunnel->providerConfiguration = *dictionary;
        manager.protocolConfiguration = tunnel;
        checkWrittenReadsBack(OVModels::OVVPNProviderConfiguration::fromProtocolConfiguration(tunnel.get()));
    }
    checkWrittenReadsBack(OVModels::OVVPNProviderConfiguration::fromVPNManager(manager));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace OVModels;
    using namespace OVModels::OVVPNAppPlugInCommunication;
    roundTrip<TunnelProviderMessage>(text);
    roundTrip<TunnelProviderMessageResponse>(text);
    roundTrip<MessageToPlugIn>(text);
    roundTrip<ResponseFromPlugIn>(text);
    roundTrip<PasswordRefRequest>(text);
    roundTrip<PasswordRefResponse>(text);
    roundTrip<WebContentBlockerAccountRefRequest>(text);
    roundTrip<WebContentBlockerAccountRefResponse>(text);
    roundTrip<PauseVpnSettings>(text);
    roundTrip<PostQuantumSecuritySessionState>(text);
    roundTrip<IDACSettings>(text);
    roundTrip<VPNServerData>(text);
    roundTrip<AutomaticProtocol>(text);
    readOptions(text);
    readProfile(text);
    if (const auto unit = IDACSdnUnit::fromRawValue(text)) {
        (void)unit->exitLocationHostname();
    }
    return 0;
}
