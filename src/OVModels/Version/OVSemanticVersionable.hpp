#pragma once
// Objects that carry a version text and a build text (bundles among them); the version
// migrator keys its state by semanticVersionIdentifier().

#include <optional>
#include <string>

namespace OVModels {

class OVSemanticVersionable {
public:
    virtual ~OVSemanticVersionable() = default;

    // Key under which version state for this object is stored.
    virtual std::string semanticVersionIdentifier() const = 0;
    // Marketing version text.
    virtual std::optional<std::string> versionString() const = 0;
    // Build number text.
    virtual std::optional<std::string> buildString() const = 0;
};

} // namespace OVModels
