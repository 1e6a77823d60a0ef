// Tunnel-provider messages, plug-in requests and replies, the small reference records and the
// dynamic-IP settings on arbitrary input: no crash, no leak, no undefined behaviour; whatever
// decodes writes a text that decodes to the same text again.

#include "OVModels/VPN/IDACSettings.hpp"
#include "OVModels/VPN/OVVPNAppPlugInCommunication.hpp"
#include "OVModels/VPN/TunnelProviderMessage.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

template <typename T>
void roundTrip(std::string_view text)
{
    std::string written;
    try {
        written = Support::Coding::encode(Support::Coding::decode<T>(text));
    } catch (const Support::Coding::DecodingError&) {
        return;
    }
    // What we write must read back and write the same text.
    if (Support::Coding::encode(Support::Coding::decode<T>(written)) != written) {
        std::abort();
    }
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
    if (const auto unit = IDACSdnUnit::fromRawValue(text)) {
        (void)unit->exitLocationHostname();
    }
    return 0;
}
