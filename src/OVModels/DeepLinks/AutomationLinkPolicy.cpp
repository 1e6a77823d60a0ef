// Apart from the parsers, so that they build without the settings store (the fuzz target).
#include "OVModels/DeepLinks/AutomationLinks.hpp"
#include "OVModels/DeepLinks/DeclaredDeepLinkKeys.hpp"
#include "OVModels/Settings/OVSettings.hpp"

namespace OVModels {

AutomationLinkPolicy AutomationLinkPolicy::fromSettings(Platform::UserDefaults& userDefaults)
{
    return {DeclaredDeepLinkKeys::ui_debug_automationLinksEnabled().read(userDefaults)};
}

AutomationLinkPolicy AutomationLinkPolicy::current()
{
    const auto settings = OVSettings::standard();
    return fromSettings(*settings.ui.userDefaults);
}

} // namespace OVModels
