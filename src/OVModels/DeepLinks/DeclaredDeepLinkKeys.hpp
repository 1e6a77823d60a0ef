#pragma once
// The settings keys of the application's links, named exactly as their key strings like the
// other declared keys, kept in the UI group's suite.

#include "OVModels/Settings/TypedKey.hpp"

namespace OVModels {

struct DeclaredDeepLinkKeys {
    // Whether the links of the automated test harness (log in, log out, reset the VPN profiles,
    // pause, send diagnostics, default to IKEv2) are accepted. Off unless a test machine sets it.
    static TypedKey<bool> ui_debug_automationLinksEnabled();
};

} // namespace OVModels
