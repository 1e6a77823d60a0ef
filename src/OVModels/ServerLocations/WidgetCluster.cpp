#include "OVModels/ServerLocations/WidgetCluster.hpp"

#include "Localizations/L10n.hpp"
#include "OVModels/Locale/LocalePreferences.hpp"
#include "OVModels/ServerLocations/ClusterListEnums.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace OVModels {

namespace {

constexpr std::array<std::pair<WidgetClusterType, std::string_view>, 8> clusterTypeRawValues{{
    {WidgetClusterType::generic, "generic"},
    {WidgetClusterType::static_, "static"},
    {WidgetClusterType::double_, "double"},
    {WidgetClusterType::transit, "transit"},
    {WidgetClusterType::obfuscated, "obfuscated"},
    {WidgetClusterType::virtual_, "virtual"},
    {WidgetClusterType::exit, "exit"},
    {WidgetClusterType::dedicatedIp, "dedicated_ip"},
}};

} // namespace

std::string rawValue(WidgetClusterType type)
{
    for (const auto& [value, raw] : clusterTypeRawValues) {
        if (value == type) {
            return std::string(raw);
        }
    }
    return {};
}

std::optional<WidgetClusterType> widgetClusterTypeFromRawValue(std::string_view rawValue)
{
    for (const auto& [value, raw] : clusterTypeRawValues) {
        if (raw == rawValue) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<WidgetCluster> WidgetCluster::exitCluster() const
{
    if (!exitWidgetCluster) {
        return std::nullopt;
    }
    return *exitWidgetCluster;
}

void WidgetCluster::setExitCluster(std::optional<WidgetCluster> exit)
{
    exitWidgetCluster = exit ? std::make_shared<const WidgetCluster>(std::move(*exit)) : nullptr;
}

bool operator==(const WidgetCluster& a, const WidgetCluster& b)
{
    if (a.id != b.id || a.countryCode != b.countryCode || a.countryName != b.countryName || a.city != b.city
        || a.localizedName != b.localizedName || a.countryHasSingleLocation != b.countryHasSingleLocation
        || a.type != b.type || a.dedicatedServerIP != b.dedicatedServerIP) {
        return false;
    }
    if (!a.exitWidgetCluster || !b.exitWidgetCluster) {
        return !a.exitWidgetCluster && !b.exitWidgetCluster;
    }
    return a.exitWidgetCluster == b.exitWidgetCluster || *a.exitWidgetCluster == *b.exitWidgetCluster;
}

} // namespace OVModels

namespace Support::Coding {

OVModels::WidgetCluster Coding<OVModels::WidgetCluster>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::WidgetCluster cluster;
    cluster.id = container.decode<Support::UUID>("id");
    cluster.countryCode = container.decode<std::string>("countryCode");
    cluster.countryName = container.decode<std::string>("countryName");
    cluster.city = container.decode<std::string>("city");
    cluster.localizedName = container.decode<std::string>("localizedName");
    cluster.countryHasSingleLocation = container.decode<bool>("countryHasSingleLocation");
    cluster.type = container.decode<OVModels::WidgetClusterType>("type");
    // Nesting is bounded by the decoder's depth limit.
    cluster.setExitCluster(container.decodeIfPresent<OVModels::WidgetCluster>("exitWidgetCluster"));
    cluster.dedicatedServerIP = container.decodeIfPresent<std::string>("dedicatedServerIP");
    return cluster;
}

void Coding<OVModels::WidgetCluster>::encode(Encoder& encoder, const OVModels::WidgetCluster& cluster)
{
    auto container = encoder.container();
    container.encode("id", cluster.id);
    container.encode("countryCode", cluster.countryCode);
    container.encode("countryName", cluster.countryName);
    container.encode("city", cluster.city);
    container.encode("localizedName", cluster.localizedName);
    container.encode("countryHasSingleLocation", cluster.countryHasSingleLocation);
    container.encode("type", cluster.type);
    if (cluster.exitWidgetCluster) {
        container.encode("exitWidgetCluster", *cluster.exitWidgetCluster);
    }
    container.encodeIfPresent("dedicatedServerIP", cluster.dedicatedServerIP);
}

} // namespace Support::Coding

namespace OVModels {

namespace {

WidgetClusterType widgetTypeOf(const OVCluster& cluster)
{
    const auto& tags = cluster.tags();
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
    case OVClusterType::region:
    case OVClusterType::zephrel:
        break;
    }
    return WidgetClusterType::generic;
}

WidgetCluster singleWidgetRecord(const OVCluster& cluster)
{
    const auto& location = cluster.place();
    const auto& country = location.country;
    WidgetCluster record;
    record.id = cluster.id();
    record.countryCode = country.code;
    record.countryName = country.localizedName;
    record.city = location.localizedName;
    const bool namedByCountry = country.countryHasSingleLocation && (!location.serverNumber || location.serverNumber->empty());
    record.localizedName = namedByCountry ? country.localizedName
                                          : L10n::Connection::clusterFullTitle(country.localizedName, location.localizedName);
    record.countryHasSingleLocation = country.countryHasSingleLocation;
    record.type = widgetTypeOf(cluster);
    if (const auto& server = cluster.dedicatedServer()) {
        record.dedicatedServerIP = server->ip;
    }
    return record;
}

std::string capitalisedByWord(const std::string& text)
{
    auto unicode = icu::UnicodeString::fromUTF8(text);
    const icu::Locale locale(Locale::preferred().identifier().c_str());
    // Null break iterator: title-case by word.
    unicode.toTitle(nullptr, locale);
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

} // namespace

WidgetCluster getWidgetCluster(const OVCluster& cluster)
{
    auto record = singleWidgetRecord(cluster);
    if (cluster.exit() && cluster.type() == OVClusterType::double_) {
        record.type = WidgetClusterType::double_;
        record.setExitCluster(singleWidgetRecord(*cluster.exit()));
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
        return L10n::Connection::connectionDashboardPauseVpnShortTitle();
    }
    throw std::invalid_argument("text: not a widget status");
}

std::string primaryButtonText(WidgetConnectionStatus status)
{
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
    if (!widgetConnectionStatusFromRawValue(static_cast<std::int64_t>(status))) {
        throw std::invalid_argument("secondaryButtonText: not a widget status");
    }
    return L10n::Connection::connectionDashboardPauseButton();
}

} // namespace OVModels
