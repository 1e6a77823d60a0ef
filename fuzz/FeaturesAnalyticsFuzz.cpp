// Every decoder of the analytics, diagnostics and feature records on arbitrary input: no crash,
// no leak, no undefined behaviour; whatever decodes and can be written writes a text that decodes
// to the same text again; a provider message's printout never shows its credentials.

#include "FuzzRoundTrip.hpp"
#include "OVModels/Analytics/ConnectionEventSource.hpp"
#include "OVModels/Analytics/ConnectivityTestResult.hpp"
#include "OVModels/Analytics/DeviceReports.hpp"
#include "OVModels/Analytics/GoogleAnalyticsParameters.hpp"
#include "OVModels/Analytics/PersistentAnalyticsEvent.hpp"
#include "OVModels/Features/AntivirusStateRecords.hpp"
#include "OVModels/Features/AutoConnectToSelection.hpp"
#include "OVModels/Features/DNSProxyTunnelProviderMessage.hpp"
#include "OVModels/Features/ManualConnectionData.hpp"
#include "OVModels/Features/NetworkProfile.hpp"
#include "OVModels/Features/OVIP2GeoInfo.hpp"
#include "OVModels/Features/PushNotificationCategory.hpp"
#include "OVModels/Features/SplitTunnelRecords.hpp"
#include "OVModels/Features/WebContentBlockerRecords.hpp"
#include "OVModels/Features/WebContentBlockerState.hpp"
#include "Support/Coding/JSON.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using FuzzSupport::roundTrip;

// For a type that is only read here: the value is dropped, so nothing is checked about writing it
// back. Exceptions other than DecodingError still end the run.
template <typename T>
void decodeOnly(std::string_view text)
{
    try {
        (void)Support::Coding::decode<T>(text);
    } catch (const Support::Coding::DecodingError&) {
    }
}

// Checks the printout of messages that carry credentials; other messages and undecodable text pass
// through unchecked.
void providerMessage(std::string_view text)
{
    try {
        const auto message = Support::Coding::decode<OVModels::DNSProxyTunnelProviderMessage>(text);
        if (message.credentials()) {
            std::ostringstream printed;
            // Called unqualified, so the overload is found through the message's own type.
            PrintTo(message, &printed);
            // Compares the whole text instead of searching it for the secret, so any extra output
            // fails, even a fragment of the credentials. A change to the printed form must be made
            // here as well.
            if (printed.str() != "saveCredentials(<redacted>)") {
                std::abort();
            }
        }
    } catch (const Support::Coding::DecodingError&) {
    }
}

} // namespace

// There is no selector byte: the same text is tried as each type in turn, so one input can
// exercise several decoders. The calls do not depend on each other, and a refusal by one does not
// stop the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace OVModels;
    // Analytics and diagnostics.
    roundTrip<GoogleAnalyticsParameters>(text);
    roundTrip<ConnectionEventSource>(text);
    roundTrip<VpnTunnelPersistentAnalyticsEvent>(text);
    roundTrip<ConnectivityTestResult>(text);
    roundTrip<DiagnosticsInfo>(text);
    roundTrip<DiagnosticsInfoTag>(text);
    roundTrip<UserDiagnosticsTag>(text);
    // Feature records.
    roundTrip<AntivirusInitializationState>(text);
    roundTrip<RealtimeProtectionStatusAfterInitialization>(text);
    // Decoded as a list, so the array handling is exercised along with the element type.
    roundTrip<std::vector<AppMetadata>>(text);
    roundTrip<std::vector<WiFiNetwork>>(text);
    roundTrip<AutoConnectToSelection>(text);
    roundTrip<WiFiNetworkConnectionType>(text);
    roundTrip<NetworkProfileDescription>(text);
    roundTrip<ManualConnectionData>(text);
    // Decoded only, unlike its neighbours, which are also written and read again.
    decodeOnly<OVIP2GeoInfo>(text);
    roundTrip<OVAPIWebContentBlockerCategory>(text);
    roundTrip<WebContentBlockerDeviceConfig>(text);
    roundTrip<WebContentBlockerState>(text);
    roundTrip<PushNotificationCategory>(text);
    roundTrip<DNSProxyTunnelProviderMessage>(text);
    // Decodes the same text a second time, since the round trip above does not look at the
    // printout.
    providerMessage(text);
    return 0;
}
