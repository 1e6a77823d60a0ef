#pragma once
// The links with which an automated test harness drives the application. They log in, log out,
// reset VPN profiles, pause the connection or send diagnostics, so a web page must not be able
// to fire them: every parser here refuses its link unless automation links are switched on
// (DeclaredDeepLinkKeys::ui_debug_automationLinksEnabled, off by default). The diagnostics link
// never names a destination: where diagnostics go is configuration, not input.
//
// Credentials never appear in a description, a stream output or an error message.

#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/URL.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

// Whether automation links are accepted; read once per decision from the settings.
struct AutomationLinkPolicy {
    bool enabled = false;

    static AutomationLinkPolicy accepting() { return {true}; }
    static AutomationLinkPolicy refusing() { return {false}; }
    // The setting in `userDefaults` (the UI group's suite); off when absent or unreadable.
    static AutomationLinkPolicy fromSettings(Platform::UserDefaults& userDefaults);
    // The setting in the shared settings (OVSettings::standard()).
    static AutomationLinkPolicy current();
};

// orvanta://login/<username>/<password>, each a path segment.
struct AutomationTestLoginCredentials {
    static constexpr std::string_view host = "login";

    std::string username;
    std::string password;

    static DeepLinkResult<AutomationTestLoginCredentials> parse(const URL& url, AutomationLinkPolicy policy);
    static std::optional<AutomationTestLoginCredentials> fromURL(const URL& url)
    {
        return parse(url, AutomationLinkPolicy::current()).optional();
    }

    // "AutomationTestLoginCredentials(<redacted>)".
    std::string description() const;

    friend bool operator==(const AutomationTestLoginCredentials&, const AutomationTestLoginCredentials&) = default;
};
std::ostream& operator<<(std::ostream& out, const AutomationTestLoginCredentials& credentials);

// orvanta://pause/<seconds>: the last path component, an optionally signed decimal within 64 bits.
struct AutomationPauseCredentials {
    static constexpr std::string_view host = "pause";

    std::int64_t pauseDuration = 0;

    static DeepLinkResult<AutomationPauseCredentials> parse(const URL& url, AutomationLinkPolicy policy);
    static std::optional<AutomationPauseCredentials> fromURL(const URL& url)
    {
        return parse(url, AutomationLinkPolicy::current()).optional();
    }

    friend bool operator==(const AutomationPauseCredentials&, const AutomationPauseCredentials&) = default;
};

// orvanta://senddiagnostics[?description=<text>]. A link with an "email" item is refused.
struct AutomationSendDiagnosticsParameters {
    static constexpr std::string_view host = "senddiagnostics";

    // The first "description" item's value; absent without the item or without a value.
    std::optional<std::string> description;

    static DeepLinkResult<AutomationSendDiagnosticsParameters> parse(const URL& url, AutomationLinkPolicy policy);
    static std::optional<AutomationSendDiagnosticsParameters> fromURL(const URL& url)
    {
        return parse(url, AutomationLinkPolicy::current()).optional();
    }

    friend bool operator==(const AutomationSendDiagnosticsParameters&, const AutomationSendDiagnosticsParameters&) = default;
};

// The links without payload, recognised by scheme and host alone.
struct AutomationClearLogoutLink {
    static constexpr std::string_view host = "clearlogout";
    static DeepLinkResult<AutomationClearLogoutLink> parse(const URL& url, AutomationLinkPolicy policy);
    friend bool operator==(const AutomationClearLogoutLink&, const AutomationClearLogoutLink&) = default;
};

struct AutomationDefaultToIkeV2 {
    static constexpr std::string_view host = "enableikev2";
    static DeepLinkResult<AutomationDefaultToIkeV2> parse(const URL& url, AutomationLinkPolicy policy);
    friend bool operator==(const AutomationDefaultToIkeV2&, const AutomationDefaultToIkeV2&) = default;
};

struct AutomationResetVPNProfiles {
    static constexpr std::string_view host = "resetvpnprofiles";
    static DeepLinkResult<AutomationResetVPNProfiles> parse(const URL& url, AutomationLinkPolicy policy);
    friend bool operator==(const AutomationResetVPNProfiles&, const AutomationResetVPNProfiles&) = default;
};

} // namespace OVModels
