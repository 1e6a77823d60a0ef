#pragma once
// Objects that carry a version text and a build text (bundles among them); the version
// migrator keys its state by semanticVersionIdentifier().

#include "OVModels/Version/OVSemanticVersion.hpp"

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

    // The parsed version text with the build text as build number (0 when the build text is
    // missing, empty or not a decimal number); nothing without a version text that parses.
    std::optional<OVSemanticVersion> semanticVersion() const
    {
        const auto text = versionString();
        if (!text) {
            return std::nullopt;
        }
        auto version = OVSemanticVersion::parse(*text);
        if (!version) {
            return std::nullopt;
        }
        if (const auto buildText = buildString()) {
            if (const auto build = parseDecimalInt64(*buildText)) {
                return version->settingBuild(*build);
            }
        }
        return version;
    }
};

} // namespace OVModels
