#pragma once
// What the location list's section headers, optimal cells and tabs show.

#include "OVModels/ServerLocations/ClusterListEnums.hpp"
#include "OVModels/ServerLocations/LocationCellType.hpp"

#include <optional>
#include <string>

namespace OVModels {

// custom is the fixed text "Custom Locations", empty the empty text.
std::string headerTitle(LocationCellHeaderType type);
// Only locations, staticIp and multihop have an info title and message.
std::optional<std::string> headerInfoTitle(LocationCellHeaderType type);
std::optional<std::string> headerInfoMessage(LocationCellHeaderType type);
// recents, favourites, custom, dedicatedIp, optimal, preferred and recommended.
bool isInfoButtonHidden(LocationCellHeaderType type) noexcept;

std::string optimalTitle(LocationCellOptimalType type);

// The tab's segment title.
std::string segmentTitle(LocationListType type);

} // namespace OVModels
