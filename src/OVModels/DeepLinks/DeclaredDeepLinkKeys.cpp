/*
 * Supplies the settings key for automation links, paired with false.
 */
#include "OVModels/DeepLinks/DeclaredDeepLinkKeys.hpp"

namespace OVModels {

TypedKey<bool> DeclaredDeepLinkKeys::ui_debug_automationLinksEnabled() { return {"ui_debug_automationLinksEnabled", false}; }

} // namespace OVModels
