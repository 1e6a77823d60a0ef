/*
 * Writes each kind of link back to a URL and gives it a text fit for display. Both jobs visit the
 * variant: host() picks the host, url() adds the payload as path or query items and leaves the
 * encoding to URLComponents, and description() names the case. The login payload appears in full
 * in url() but is redacted in description(), so the two must not be exchanged when printing.
 */
#include "OVModels/DeepLinks/IncomingURL.hpp"

#include "OVModels/DeepLinks/LinkSupport.hpp"

#include <ostream>
#include <type_traits>

namespace OVModels {

namespace IncomingURLDetail {

// Joins several lambdas into one callable, so that std::visit picks the handler by payload type.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets the compiler deduce the lambda types from the braces at the point of use.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace IncomingURLDetail

std::string_view IncomingURL::host() const noexcept
{
    return std::visit(
        [](const auto& payload) -> std::string_view {
            using T = std::decay_t<decltype(payload)>;
            // Web links are written under the host of app links. Every other payload type has to
            // offer a static host of its own.
            if constexpr (std::is_same_v<T, WebLink>) {
                return AppLink::host;
            } else {
                return T::host;
            }
        },
        value_);
}

URL IncomingURL::url() const
{
    using IncomingURLDetail::Overloaded;
    // The host is set from here on, so the path must be empty or start with a slash, or
    // URLComponents::url() throws. setPathSegments writes that slash itself, while setPath takes
    // the text as it comes.
    auto parts = DeepLinkSupport::applicationComponents(host());
    // The generic handler at the end takes the payloads that are fully told by their host. It
    // would also accept a newly added payload type without a compile error, and the link would
    // then lack its data.
    std::visit(Overloaded{
                   [&](const WidgetParameters& parameters) { parts.queryItems = parameters.queryItems(); },
                   [&](const HomeWidgetParameters& parameters) { parts.queryItems = parameters.queryItems(); },
                   [&](const ShareExtensionParameters& parameters) {
                       parts.queryItems = std::vector<URLQueryItem>{{"url", parameters.url}};
                   },
                   [&](const AppLink& link) {
                       parts.setPath(link.path());
                       if (auto code = link.code()) {
                           parts.queryItems = std::vector<URLQueryItem>{{std::string(AppLink::loginCodeItem), *code}};
                       }
                   },
                   [&](const WebLink& link) { parts.setPath(link.path()); },
                   [&](const AutomationTestLoginCredentials& credentials) {
                       // Encoding each segment on its own keeps a slash in a name or password from
                       // splitting it: "a/b" becomes "a%2Fb".
                       parts.setPathSegments({credentials.username, credentials.password});
                   },
                   [&](const AutomationPauseCredentials& pause) {
                       parts.setPathSegments({std::to_string(pause.pauseDuration)});
                   },
                   [&](const AutomationSendDiagnosticsParameters& parameters) {
                       // Without a description the query stays unset, so the link does not even
                       // get a "?".
                       if (parameters.description) {
                           parts.queryItems = std::vector<URLQueryItem>{{"description", parameters.description}};
                       }
                   },
                   [&](const FinderSyncParameters&) {
                       // The value must be absent and not empty, because the parser accepts "scan"
                       // but not "scan=".
                       parts.queryItems = std::vector<URLQueryItem>{{"scan", std::nullopt}};
                   },
                   [&](const ExternalPurchaseLink&) { parts.setPathSegments({"success"}); },
                   [](const auto&) {},
               },
               value_);
    return parts.url();
}

std::string IncomingURL::description() const
{
    using IncomingURLDetail::Overloaded;
    // There is no generic handler here, so a new payload type does not compile until someone
    // decides what may be shown of it. All handlers must return the same type, hence the
    // spelled-out std::string for the literals.
    return std::visit(Overloaded{
                          [](const WidgetParameters&) -> std::string { return "widget"; },
                          [](const HomeWidgetParameters&) -> std::string { return "homeWidget"; },
                          [](const ShareExtensionParameters&) -> std::string { return "shareExtension"; },
                          [](const AppLink& link) { return std::string("app(").append(link.description()).append(")"); },
                          [](const WebLink& link) { return std::string("web(").append(link.path()).append(")"); },
                          [](const AutomationTestLoginCredentials&) -> std::string {
                              // A constant text keeps both the user name and the password out of
                              // whatever prints the link.
                              return "automationTestLogin(<redacted>)";
                          },
                          [](const AutomationPauseCredentials& pause) {
                              return std::string("automationPause(").append(std::to_string(pause.pauseDuration)).append(")");
                          },
                          [](const AutomationSendDiagnosticsParameters&) -> std::string {
                              // The user's description is left out of the text.
                              return "automationSendDiagnostics";
                          },
                          [](const FinderSyncParameters&) -> std::string { return "finderSync(scan)"; },
                          [](const AutomationClearLogoutLink&) -> std::string { return "automationClearLogout"; },
                          [](const AutomationDefaultToIkeV2&) -> std::string { return "automationDefaultToIkeV2"; },
                          [](const AutomationResetVPNProfiles&) -> std::string { return "automationResetVPNProfiles"; },
                          [](const ExternalPurchaseLink&) -> std::string { return "externalPurchase(success)"; },
                      },
                      value_);
}

// Prints description() and not url(), which would carry the login credentials.
std::ostream& operator<<(std::ostream& out, const IncomingURL& link) { return out << link.description(); }

} // namespace OVModels
