#pragma once
// Where automatic connection connects to; the VPN settings keep it as JSON.

#include "OVModels/ServerLocations/ClusterListEnums.hpp"
#include "OVModels/ServerLocations/ClusterSelectionStorable.hpp"
#include "OVModels/ServerLocations/LocationCellType.hpp"
#include "OVModels/Settings/SettingsTypeName.hpp"

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>

namespace OVModels {

struct AutoConnectToSelection {
    AutoConnectToSelection(std::optional<OVClusterListFilter> tag, std::optional<std::string> countryCode,
                           ClusterSelectionStorable clusterSelection, std::optional<LocationCellType> locationCellType,
                           std::optional<std::string> hostname)
        : tag(tag),
          countryCode(std::move(countryCode)),
          clusterSelection(std::move(clusterSelection)),
          locationCellType(std::move(locationCellType)),
          hostname(std::move(hostname))
    {
    }

    // The optimal location with the fastest cell, nothing else set. Made once, also under
    // concurrent first use; each caller gets a copy. `fastest()` is the same value.
    static AutoConnectToSelection defaultValue();
    static AutoConnectToSelection fastest();

    std::optional<OVClusterListFilter> tag;
    std::optional<std::string> countryCode;
    ClusterSelectionStorable clusterSelection;
    std::optional<LocationCellType> locationCellType;
    std::optional<std::string> hostname;

    // How analytics name the target: the host name when there is one, else "Fastest" or
    // "Nearest" for the two optimal choices; nothing for a country, cluster or region.
    std::optional<std::string> analyticsValue() const;

    friend bool operator==(const AutoConnectToSelection&, const AutoConnectToSelection&) = default;
};

template <>
struct SettingsTypeName<AutoConnectToSelection> {
    static std::string name() { return "AutoConnectToSelection"; }
};

} // namespace OVModels

// Optional members are left out when empty and read as empty when missing or null.
template <>
struct Support::Coding::Coding<OVModels::AutoConnectToSelection> {
    static OVModels::AutoConnectToSelection decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::AutoConnectToSelection& selection);
};
