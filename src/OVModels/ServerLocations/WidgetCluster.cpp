#include "OVModels/ServerLocations/WidgetCluster.hpp"

#include <array>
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
