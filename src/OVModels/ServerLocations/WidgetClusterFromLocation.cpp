// The widget's record made from a location value, and the widget's status texts.

#include "OVModels/ServerLocations/WidgetCluster.hpp"

#include "Localizations/L10n.hpp"
#include "OVModels/Locale/LocalePreferences.hpp"
#include "OVModels/ServerLocations/ClusterListEnums.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <stdexcept>

namespace OVModels {

namespace {

WidgetClusterType widgetTypeOf(const OVClusterProtocol& cluster)
{
    const auto& tags = cluster.tags();
    // The virtual tag outranks the type: a static cluster with that tag gives virtual_, not
    // static_.
    if (std::any_of(tags.begin(), tags.end(), [](const OVClusterTag& tag) { return tag.kind() == OVClusterTag::Kind::virtual_; })) {
        return WidgetClusterType::virtual_;
    }
    switch (cluster.type()) {
    case OVClusterType::static_:
        return WidgetClusterType::static_;
    case OVClusterType::double_:
        return WidgetClusterType::double_;
    case OVClusterType::transit:
        return WidgetClusterType::transit;
    case OVClusterType::exit:
        return WidgetClusterType::exit;
    case OVClusterType::obfuscated:
        return WidgetClusterType::obfuscated;
    case OVClusterType::dedicatedIp:
        return WidgetClusterType::dedicatedIp;
    case OVClusterType::generic:
    // This and the next type have no widget type of their own, so they end as generic.
    case OVClusterType::region:
    case OVClusterType::zephrel:
        break;
    }
    return WidgetClusterType::generic;
}

// Makes a record with no exit link; getWidgetCluster calls it for the cluster itself and again for
// its exit.
WidgetClusterRef singleWidgetRecord(const OVClusterProtocol& cluster)
{
    // The country reference below points into this local, which therefore has to live until the
    // record is made.
    const auto location = cluster.location();
    const auto& country = location.country;
    // An empty server number counts as none: in a single-location country, "" gives the country
    // name alone and "12" the full title.
    const bool namedByCountry = country.countryHasSingleLocation && (!location.serverNumber || location.serverNumber->empty());
    auto localizedName = namedByCountry ? country.localizedName
                                        : L10n::Connection::clusterFullTitle(country.localizedName, location.localizedName);
    std::optional<std::string> dedicatedServerIP;
    if (const auto& server = cluster.dedicatedServer()) {
        dedicatedServerIP = server->ip;
    }
    return WidgetCluster::make(cluster.id(), country.code, country.localizedName, location.localizedName, std::move(localizedName),
                               widgetTypeOf(cluster), nullptr, country.countryHasSingleLocation, std::move(dedicatedServerIP));
}

// Title-casing also lowers the letters after the first of each word, so "VPN on" would become "Vpn
// On".
std::string capitalisedByWord(const std::string& text)
{
    auto unicode = icu::UnicodeString::fromUTF8(text);
    // The locale decides the letters: Turkish rules turn a leading i into a dotted capital,
    // English ones into a plain I.
    const icu::Locale locale(Locale::preferred().identifier().c_str());
    // Null break iterator: title-case by word.
    unicode.toTitle(nullptr, locale);
    // toUTF8String appends to its target, so this has to start empty.
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

} // namespace

WidgetClusterRef getWidgetCluster(const OVClusterProtocol& cluster)
{
    auto record = singleWidgetRecord(cluster);
    // Both conditions count: an exit on a cluster of another type is left out, and a double
    // cluster without an exit stays a single record.
    if (const auto* exit = cluster.exitCluster(); exit && cluster.type() == OVClusterType::double_) {
        // Set again because a virtual tag would have made the type virtual_; the exit record keeps
        // the type that its own tags and type give.
        record->type = WidgetClusterType::double_;
        record->exitWidgetCluster = singleWidgetRecord(*exit);
    }
    return record;
}

std::string text(WidgetConnectionStatus status)
{
    switch (status) {
    case WidgetConnectionStatus::connected:
        return capitalisedByWord(L10n::Connection::vpnConnectionConnectedCardStatus());
    case WidgetConnectionStatus::connecting:
        return capitalisedByWord(L10n::Connection::vpnConnectionConnectingStatus());
    case WidgetConnectionStatus::disconnecting:
        return capitalisedByWord(L10n::Connection::vpnConnectionDisconnectingStatus());
    case WidgetConnectionStatus::disconnected:
        return capitalisedByWord(L10n::Connection::widgetDisconnectedStateTitle());
    case WidgetConnectionStatus::pausedConnection:
        // Returned without capitalisedByWord, so the text keeps the capitals it came with.
        return L10n::Connection::connectionDashboardPauseVpnShortTitle();
    }
    // The enum has a fixed integer base, so a cast can yield a number that is no listed status;
    // such a value matches no case and ends here.
    throw std::invalid_argument("text: not a widget status");
}

std::string primaryButtonText(WidgetConnectionStatus status)
{
    // A paused connection can still be disconnected, so it shares the title of a connected one;
    // the two states in transition share the cancel title.
    switch (status) {
    case WidgetConnectionStatus::connected:
    case WidgetConnectionStatus::pausedConnection:
        return L10n::Connection::disconnectButton();
    case WidgetConnectionStatus::connecting:
    case WidgetConnectionStatus::disconnecting:
        return L10n::Localizable::cancelButton();
    case WidgetConnectionStatus::disconnected:
        return L10n::Connection::connectButton();
    }
    throw std::invalid_argument("primaryButtonText: not a widget status");
}

std::string secondaryButtonText(WidgetConnectionStatus status)
{
    if (status == WidgetConnectionStatus::pausedConnection) {
        return L10n::Connection::connectionDashboardReconnectButton();
    }
    // With no switch to let stray values fall through, the number is looked up instead. Without
    // this an unknown status would get the pause title, as connected, connecting, disconnecting
    // and disconnected do.
    if (!widgetConnectionStatusFromRawValue(static_cast<std::int64_t>(status))) {
        throw std::invalid_argument("secondaryButtonText: not a widget status");
    }
    return L10n::Connection::connectionDashboardPauseButton();
}

} // namespace OVModels
