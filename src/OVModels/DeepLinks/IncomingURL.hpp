#pragma once
// The links the application accepts through its scheme "orvanta": one case per kind of link.
// url() builds a case's link with its payload, so that the parser of its kind gives the same
// value back; each payload type parses its own kind of link (there is no combined parser: the
// receiving application decides which parsers it applies, and in which order).
//
//   IncomingURL::finderSync(FinderSyncParameters::scan()).url().absoluteString()
//       == "orvanta://findersync?scan"

#include "OVModels/DeepLinks/AppLink.hpp"
#include "OVModels/DeepLinks/AutomationLinks.hpp"
#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/ExternalPurchaseLink.hpp"
#include "OVModels/DeepLinks/FinderSyncParameters.hpp"
#include "OVModels/DeepLinks/HomeWidgetParameters.hpp"
#include "OVModels/DeepLinks/ShareExtensionParameters.hpp"
#include "OVModels/DeepLinks/URL.hpp"
#include "OVModels/DeepLinks/WebLink.hpp"
#include "OVModels/DeepLinks/WidgetParameters.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

namespace OVModels {

class IncomingURL {
public:
    using WidgetParameters = OVModels::WidgetParameters;
    using HomeWidgetParameters = OVModels::HomeWidgetParameters;
    using ShareExtensionParameters = OVModels::ShareExtensionParameters;
    using AppLink = OVModels::AppLink;
    using WebLink = OVModels::WebLink;
    using AutomationTestLoginCredentials = OVModels::AutomationTestLoginCredentials;
    using AutomationPauseCredentials = OVModels::AutomationPauseCredentials;
    using AutomationSendDiagnosticsParameters = OVModels::AutomationSendDiagnosticsParameters;
    using FinderSyncParameters = OVModels::FinderSyncParameters;
    using AutomationClearLogoutLink = OVModels::AutomationClearLogoutLink;
    using AutomationDefaultToIkeV2 = OVModels::AutomationDefaultToIkeV2;
    using AutomationResetVPNProfiles = OVModels::AutomationResetVPNProfiles;
    using ExternalPurchaseLink = OVModels::ExternalPurchaseLink;

    static constexpr std::string_view scheme = "orvanta";

    // The payload of each case, in the order of the cases.
    using Value = std::variant<WidgetParameters, HomeWidgetParameters, ShareExtensionParameters, AppLink, WebLink,
                               AutomationTestLoginCredentials, AutomationPauseCredentials,
                               AutomationSendDiagnosticsParameters, FinderSyncParameters, AutomationClearLogoutLink,
                               AutomationDefaultToIkeV2, AutomationResetVPNProfiles, ExternalPurchaseLink>;

    static IncomingURL widget(WidgetParameters parameters) { return IncomingURL(std::move(parameters)); }
    static IncomingURL homeWidget(HomeWidgetParameters parameters) { return IncomingURL(std::move(parameters)); }
    static IncomingURL shareExtension(ShareExtensionParameters parameters) { return IncomingURL(std::move(parameters)); }
    static IncomingURL app(AppLink link) { return IncomingURL(std::move(link)); }
    static IncomingURL web(WebLink link) { return IncomingURL(link); }
    static IncomingURL automationTestLogin(AutomationTestLoginCredentials credentials)
    {
        return IncomingURL(std::move(credentials));
    }
    static IncomingURL automationPause(std::int64_t seconds) { return IncomingURL(AutomationPauseCredentials{seconds}); }
    static IncomingURL automationSendDiagnostics(AutomationSendDiagnosticsParameters parameters)
    {
        return IncomingURL(std::move(parameters));
    }
    static IncomingURL finderSync(FinderSyncParameters parameters) { return IncomingURL(parameters); }
    static IncomingURL automationClearLogout() { return IncomingURL(AutomationClearLogoutLink{}); }
    static IncomingURL automationDefaultToIkeV2() { return IncomingURL(AutomationDefaultToIkeV2{}); }
    static IncomingURL automationResetVPNProfiles() { return IncomingURL(AutomationResetVPNProfiles{}); }
    static IncomingURL externalPurchase(ExternalPurchaseLink link) { return IncomingURL(link); }

    const Value& value() const noexcept { return value_; }

    // The host url() writes for this case ("app" for both app and web links).
    std::string_view host() const noexcept;

    // The link: scheme, the case's host, and the payload percent-encoded where the case carries
    // one (app and web links their path, login its two path segments, pause its number, send
    // diagnostics its description, purchase "/success", widgets their items, share extension
    // "url", finder sync the bare "scan"). Never fails.
    URL url() const;

    // The case and what of the payload may be shown; credentials and login codes never are.
    std::string description() const;

    friend bool operator==(const IncomingURL&, const IncomingURL&) = default;

private:
    explicit IncomingURL(Value value) : value_(std::move(value)) {}
    Value value_;
};

std::ostream& operator<<(std::ostream& out, const IncomingURL& link);

} // namespace OVModels
