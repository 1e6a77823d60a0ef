#pragma once
// Texts that take more than one lookup or a decision, beside the generated accessors in the
// same namespaces: titles of a server location, names looked up by a key formed at run time,
// a sentence whose word order depends on the language, texts that embed other texts, and the
// data-usage agreement as styled text. No state; any thread.

#include "Localizations/L10n.hpp"
#include "OVModels/Localization/OVClusterProtocol.hpp"
#include "OVModels/Localization/StyledText.hpp"
#include "Platform/Locale/Locale.hpp"

#include <concepts>
#include <optional>
#include <string>

namespace L10n {

// The name in "Countries"; the code itself when no table holds it, with or without a default.
std::string localizedCountry(const std::string& countryCode, const std::optional<std::string>& defaultValue = std::nullopt);

// The name in "Cities" under "<code>_<location without blanks>"; when the table has no text
// for it (also one equal to the key but for case), `defaultValue`, else `location` as given.
// `locale` plays no part: the lookup chooses the language.
std::string localizedCity(const std::string& countryCode, const std::string& location, const Platform::Locale& locale,
                          const std::optional<std::string>& defaultValue = std::nullopt);

// The "Menu" text of a title as the interface writes it: ".." reads "Ellipsis" in the key; a
// title holding "<app_name>" gets the main application's display name filled in.
std::string localizedMenuTitle(const std::string& title);

namespace Connection {
// Country name, then location name.
std::string clusterFullTitle(const OVModels::OVClusterProtocol& cluster);
// Country of the location, then country of its exit (empty without one).
std::string multihopConnectionDescription(const OVModels::OVClusterProtocol& cluster);
} // namespace Connection

namespace Error {
std::string vpnReconnectionNeededMessageForWord(bool enable, const std::string& feature);

// The enable or disable word and the feature, in the order the preferred language wants
// (German: the feature first). Takes exactly a bool, so a text literal never binds here.
template <class Flag>
    requires std::same_as<Flag, bool>
std::string vpnReconnectionNeededMessage(Flag enable, const std::string& feature)
{
    return vpnReconnectionNeededMessageForWord(enable, feature);
}
} // namespace Error

namespace Onboarding {
// The description filled with the system-password text and the always-allow button title.
std::string permissionsNeagentDescription();
// The description filled with the allow button title.
std::string permissionsVpnConfigurationDescription();
} // namespace Onboarding

namespace DataUsageCovenant {
// Parts 1, 2 (the variant without e-mail for a signed-in user) and 3 in one styled text; part 2
// hangs its wrapped lines under its first letter.
OVModels::StyledText::AttributedString dataUsageCovenantAttributedString(
    std::shared_ptr<const OVModels::StyledText::Font> font, const OVModels::StyledText::Color& color,
    bool isUserAuthorized);
} // namespace DataUsageCovenant

} // namespace L10n
