#pragma once
// What the localized texts read of a server location: its location's name, its country's name
// and, for a multi-hop location, the exit location.

#include <string>

namespace OVModels {

struct OVCluster {
    struct Location {
        struct Country {
            std::string localizedName;
        };
        std::string localizedName;
        Country country;
    };
};

class OVClusterProtocol {
public:
    virtual ~OVClusterProtocol() = default;
    virtual OVCluster::Location location() const = 0;
    // The exit of a multi-hop location; null for any other.
    virtual const OVClusterProtocol* exitCluster() const = 0;
};

} // namespace OVModels
