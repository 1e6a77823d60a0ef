#pragma once
// Turns the locations of a list (already matched against its filter and search text) into the
// list model, and picks the recently used locations. Stateless; apart from reading the
// favourites from a settings suite, pure.

#include "OVModels/ServerLocations/ClusterListModel.hpp"
#include "OVModels/ServerLocations/LocationSelectionConfig.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <string_view>
#include <vector>

namespace OVModels {

class ClusterListBuilder {
public:
    // Transit, exit and region locations are never listed in the main section or among the
    // recent ones (a favourite region is listed among the favourites).
    //
    // The main section: the other locations as cluster entries, each equal entry of a region once
    // (the first), sorted by the entry ordering; a list section of the filter. With an empty
    // search text also the favourites section (the locations a favourite names: a region by its
    // code under a region favourite, any other by its upper-case identifier under any favourite)
    // and the optimal section (optimalLocation, neigbourCountry for physical, obfuscated,
    // locations and spotlight). Empty sections dropped, the rest flattened in section order.
    static ClusterListModel model(const std::vector<OVCluster>& clusters, OVClusterListFilter filter,
                                  std::string_view searchTerm, const ClusterListSortOption& sortOption,
                                  const std::vector<LocationSelectionConfig>& favourites);
    // The favourites stored under "ui_favouriteClusters" of the suite (none when absent or unreadable).
    static ClusterListModel model(const std::vector<OVCluster>& clusters, OVClusterListFilter filter,
                                  std::string_view searchTerm, const ClusterListSortOption& sortOption,
                                  Platform::UserDefaults& favouritesSuite);
    // The favourites of the standard settings' suite.
    static ClusterListModel model(const std::vector<OVCluster>& clusters, OVClusterListFilter filter,
                                  std::string_view searchTerm, const ClusterListSortOption& sortOption);

    // At most three recent cluster entries (load 0), the latest connection first, of the listed
    // locations that have a last connection date; equal entries once.
    static std::vector<ClusterListItem> recents(const std::vector<OVCluster>& clusters, const ClusterListSortOption& sortOption);
};

} // namespace OVModels
