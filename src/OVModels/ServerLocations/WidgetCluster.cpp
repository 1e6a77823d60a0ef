/*
 * Builds, releases and codes the widget's location record, and converts its type to and from text.
 * A record owns a share of its exit record, so records can form a chain; decoding and encoding
 * follow that chain by recursion, while the destructor walks it in a loop. One table serves both
 * directions of the type's text, so what rawValue() writes for a listed type reads back as the
 * same type.
 */
#include "OVModels/ServerLocations/WidgetCluster.hpp"

#include <array>
#include <utility>

namespace OVModels {

namespace {

// The size must match the rows: too many fail to compile, while with too few the spare rows would
// be filled in as generic with an empty text, and empty input would then read as generic.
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
    // Reached only for a value outside the table; the empty text reads back as nothing, since no
    // row has it.
    return {};
}

std::optional<WidgetClusterType> widgetClusterTypeFromRawValue(std::string_view rawValue)
{
    for (const auto& [value, raw] : clusterTypeRawValues) {
        // The match is exact, case and underscore included: "dedicated_ip" is found, "dedicatedIp"
        // is not.
        if (raw == rawValue) {
            return value;
        }
    }
    return std::nullopt;
}

WidgetCluster::WidgetCluster(Support::UUID id, std::string countryCode, std::string countryName, std::string city,
                             std::string localizedName, WidgetClusterType type, WidgetClusterRef exitWidgetCluster,
                             bool countryHasSingleLocation, std::optional<std::string> dedicatedServerIP)
    : type(type),
      exitWidgetCluster(std::move(exitWidgetCluster)),
      dedicatedServerIP(std::move(dedicatedServerIP)),
      id_(std::move(id)),
      countryCode_(std::move(countryCode)),
      countryName_(std::move(countryName)),
      city_(std::move(city)),
      localizedName_(std::move(localizedName)),
      countryHasSingleLocation_(countryHasSingleLocation)
{
}

WidgetClusterRef WidgetCluster::make(Support::UUID id, std::string countryCode, std::string countryName, std::string city,
                                     std::string localizedName, WidgetClusterType type, WidgetClusterRef exitWidgetCluster,
                                     bool countryHasSingleLocation, std::optional<std::string> dedicatedServerIP)
{
    // make_shared constructs the object from outside the class, so the constructor has to stay
    // public.
    return std::make_shared<WidgetCluster>(std::move(id), std::move(countryCode), std::move(countryName), std::move(city),
                                           std::move(localizedName), type, std::move(exitWidgetCluster),
                                           countryHasSingleLocation, std::move(dedicatedServerIP));
}

WidgetCluster::~WidgetCluster()
{
    // Detach each link while this is its only holder, so no release nests inside another; a link
    // held elsewhere ends the walk and keeps the rest of its chain.
    auto next = std::move(exitWidgetCluster);
    // With A linking to B and B to C, each held only by the link before it, releasing A frees B
    // and then C in turns of this loop. If C is also held elsewhere, the loop stops there and
    // leaving the scope just lowers C's count.
    while (next && next.use_count() == 1) {
        // Taken out before the reset, so the record dies with an empty link and its own destructor
        // has nothing to walk.
        auto after = std::move(next->exitWidgetCluster);
        next.reset();
        next = std::move(after);
    }
}

} // namespace OVModels

namespace Support::Coding {

OVModels::WidgetClusterRef Coding<OVModels::WidgetClusterRef>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto id = container.decode<Support::UUID>("id");
    auto countryCode = container.decode<std::string>("countryCode");
    auto countryName = container.decode<std::string>("countryName");
    auto city = container.decode<std::string>("city");
    auto localizedName = container.decode<std::string>("localizedName");
    const auto countryHasSingleLocation = container.decode<bool>("countryHasSingleLocation");
    const auto type = container.decode<OVModels::WidgetClusterType>("type");
    // Nesting is bounded by the decoder's depth limit.
    auto exit = container.decodeIfPresent<OVModels::WidgetClusterRef>("exitWidgetCluster");
    auto dedicatedServerIP = container.decodeIfPresent<std::string>("dedicatedServerIP");
    // An absent exit record becomes a null link, the state that encode leaves out again.
    return OVModels::WidgetCluster::make(std::move(id), std::move(countryCode), std::move(countryName), std::move(city),
                                         std::move(localizedName), type, exit ? std::move(*exit) : nullptr,
                                         countryHasSingleLocation, std::move(dedicatedServerIP));
}

void Coding<OVModels::WidgetClusterRef>::encode(Encoder& encoder, const OVModels::WidgetClusterRef& cluster)
{
    // Checked before the container is opened, as the fields below are read through the pointer.
    if (!cluster) {
        throw encoder.invalidValue("WidgetCluster: no record to encode");
    }
    auto container = encoder.container();
    container.encode("id", cluster->id());
    container.encode("countryCode", cluster->countryCode());
    container.encode("countryName", cluster->countryName());
    container.encode("city", cluster->city());
    container.encode("localizedName", cluster->localizedName());
    container.encode("countryHasSingleLocation", cluster->countryHasSingleLocation());
    container.encode("type", cluster->type);
    // A null link must be skipped, since encoding it would come back to this function and throw.
    if (cluster->exitWidgetCluster) {
        container.encode("exitWidgetCluster", cluster->exitWidgetCluster);
    }
    container.encodeIfPresent("dedicatedServerIP", cluster->dedicatedServerIP);
}

} // namespace Support::Coding
