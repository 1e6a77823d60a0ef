// Apart from the rest of the analytics records, which do not need the settings store.
#include "OVModels/Analytics/PersistentAnalyticsEvent.hpp"
#include "OVModels/Settings/OVSettingsVPN.hpp"

namespace OVModels {

GAVpnCustomDimension::GAVpnCustomDimension(const OVSettingsVPN& settings, std::optional<std::string> hostname,
                                           std::optional<std::string> ipAddress)
    : vpnProtocol_(analyticsProtocolText(settings.vpnProtocol(), settings.transportLayer(),
                                         settings.isAutomaticProtocolEnabled())),
      hostname_(std::move(hostname)), ipAddress_(std::move(ipAddress))
{
}

} // namespace OVModels
