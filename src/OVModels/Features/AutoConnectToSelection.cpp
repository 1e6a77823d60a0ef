/*
 * Supplies the default auto-connect selection, its analytics label and its JSON form. The default
 * combines the optimal location with the fastest cell and leaves tag, country and hostname empty.
 * Decoding and encoding use the same five member names, of which only clusterSelection is
 * required.
 */
#include "OVModels/Features/AutoConnectToSelection.hpp"

namespace OVModels {

AutoConnectToSelection AutoConnectToSelection::defaultValue()
{
    // Built once, on the first call, and returned by value, so callers can change their copy
    // without affecting the default.
    static const AutoConnectToSelection value(std::nullopt, std::nullopt,
                                              ClusterSelectionStorable::optimal(ClusterSelectionOptimalType::optimalLocation),
                                              LocationCellType::optimal(LocationCellOptimalType::fastest), std::nullopt);
    return value;
}

AutoConnectToSelection AutoConnectToSelection::fastest()
{
    return defaultValue();
}

std::optional<std::string> AutoConnectToSelection::analyticsValue() const
{
    // A hostname takes precedence: with one set, even an optimal-location selection reports the
    // host and not "Fastest".
    if (hostname) {
        return hostname;
    }
    if (clusterSelection == ClusterSelectionStorable::optimal(ClusterSelectionOptimalType::optimalLocation)) {
        return "Fastest";
    }
    if (clusterSelection == ClusterSelectionStorable::optimal(ClusterSelectionOptimalType::neigbourCountry)) {
        return "Nearest";
    }
    // A country code or tag alone has no label here.
    return std::nullopt;
}

} // namespace OVModels

using OVModels::AutoConnectToSelection;

AutoConnectToSelection Support::Coding::Coding<AutoConnectToSelection>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    const auto tag = container.decodeIfPresent<OVModels::OVClusterListFilter>("tag");
    auto countryCode = container.decodeIfPresent<std::string>("countryCode");
    auto clusterSelection = container.decode<OVModels::ClusterSelectionStorable>("clusterSelection");
    auto locationCellType = container.decodeIfPresent<OVModels::LocationCellType>("locationCellType");
    auto hostname = container.decodeIfPresent<std::string>("hostname");
    // countryCode and hostname have the same type, so swapping them would still compile.
    return AutoConnectToSelection(tag, std::move(countryCode), std::move(clusterSelection), std::move(locationCellType),
                                  std::move(hostname));
}

void Support::Coding::Coding<AutoConnectToSelection>::encode(Encoder& encoder, const AutoConnectToSelection& selection)
{
    auto container = encoder.container();
    container.encodeIfPresent("tag", selection.tag);
    container.encodeIfPresent("countryCode", selection.countryCode);
    // Written unconditionally, because decode demands this member.
    container.encode("clusterSelection", selection.clusterSelection);
    container.encodeIfPresent("locationCellType", selection.locationCellType);
    container.encodeIfPresent("hostname", selection.hostname);
}
