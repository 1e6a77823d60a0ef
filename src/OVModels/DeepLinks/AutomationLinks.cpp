/*
 * Parses the links that drive the application from an automated test. Each parser first passes its
 * URL, its own host name and the caller's policy through one shared gate, and reads a payload only
 * if the gate lets the link through. The parsers only return values or errors; acting on the
 * result is left to the caller. The policy comes in as an argument, so nothing here reads the
 * settings.
 */
#include "OVModels/DeepLinks/AutomationLinks.hpp"

#include "OVModels/DeepLinks/LinkSupport.hpp"

#include <charconv>
#include <ostream>

namespace OVModels {

namespace AutomationLinkDetail {

// The parts of an automation link: its scheme and host first, so that another kind of link is
// told apart from a switched-off one, then the switch.
DeepLinkResult<URLComponents> gatedComponents(const URL& url, std::string_view host, AutomationLinkPolicy policy)
{
    // A scheme or host error is returned unchanged even when the switch is off; automationDisabled
    // is reported only for a link that was meant for this parser.
    auto parts = DeepLinkSupport::componentsForHost(url, host);
    if (parts && !policy.enabled) {
        return deepLinkError(DeepLinkError::Code::automationDisabled);
    }
    return parts;
}

// Accepts one optional sign followed by ASCII digits and nothing else: "+5" gives 5 and "007"
// gives 7, while "", "-" and "+-5" give none.
std::optional<std::int64_t> decimalInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        // The sign is removed here and only a minus is put back later, because from_chars does not
        // accept a leading plus.
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Parse with the sign attached so that the most negative value fits.
    std::string digits;
    if (negative) {
        digits.push_back('-');
    }
    digits.append(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone can still be too large: 9223372036854775808 is one above the maximum, so
    // from_chars reports an error and the result is none.
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace AutomationLinkDetail

DeepLinkResult<AutomationTestLoginCredentials> AutomationTestLoginCredentials::parse(const URL& url, AutomationLinkPolicy policy)
{
    const auto parts = AutomationLinkDetail::gatedComponents(url, host, policy);
    if (!parts) {
        return parts.error();
    }
    const auto components = parts.value().pathComponents();
    // The leading slash counts as a component, so "/user/pass" gives "/", "user" and "pass". A
    // missing or additional segment is refused, and the message names the expected form without
    // repeating what was received.
    if (components.size() != 3 || components[0] != "/") {
        return deepLinkError(DeepLinkError::Code::invalidValue, "expected the path /<username>/<password>");
    }
    return AutomationTestLoginCredentials{components[1], components[2]};
}

std::string AutomationTestLoginCredentials::description() const { return "AutomationTestLoginCredentials(<redacted>)"; }

std::ostream& operator<<(std::ostream& out, const AutomationTestLoginCredentials& credentials)
{
    return out << credentials.description();
}

DeepLinkResult<AutomationPauseCredentials> AutomationPauseCredentials::parse(const URL& url, AutomationLinkPolicy policy)
{
    const auto parts = AutomationLinkDetail::gatedComponents(url, host, policy);
    if (!parts) {
        return parts.error();
    }
    const auto components = parts.value().pathComponents();
    if (components.empty()) {
        return deepLinkError(DeepLinkError::Code::invalidValue, "expected the path /<seconds>");
    }
    // Only the last component is read, so "/a/30" gives 30. A path of just "/" passes the check
    // for emptiness but fails here as a number. Zero and negative values are passed on, so the
    // caller must be ready for them.
    const auto seconds = AutomationLinkDetail::decimalInteger(components.back());
    if (!seconds) {
        return deepLinkError(DeepLinkError::Code::invalidValue, "the pause is not a signed 64-bit decimal number");
    }
    return AutomationPauseCredentials{*seconds};
}

DeepLinkResult<AutomationSendDiagnosticsParameters> AutomationSendDiagnosticsParameters::parse(const URL& url,
                                                                                               AutomationLinkPolicy policy)
{
    const auto parts = AutomationLinkDetail::gatedComponents(url, host, policy);
    if (!parts) {
        return parts.error();
    }
    const auto items = parts.value().queryItems.value_or(std::vector<URLQueryItem>{});
    // Checked before anything else is read, so one such item refuses the whole link, even beside a
    // valid description. Items with other names are ignored.
    if (DeepLinkSupport::hasItem(items, "email")) {
        return deepLinkError(DeepLinkError::Code::destinationNotAllowed);
    }
    AutomationSendDiagnosticsParameters parameters;
    if (const auto* item = DeepLinkSupport::firstItem(items, "description")) {
        // Copies the optional itself, so an item without a value leaves the description absent,
        // not empty.
        parameters.description = item->value;
    }
    return parameters;
}

DeepLinkResult<AutomationClearLogoutLink> AutomationClearLogoutLink::parse(const URL& url, AutomationLinkPolicy policy)
{
    const auto parts = AutomationLinkDetail::gatedComponents(url, host, policy);
    if (!parts) {
        return parts.error();
    }
    // Getting past the gate is the whole result: the empty struct only tells the caller which link
    // arrived, and any path or query is ignored.
    return AutomationClearLogoutLink{};
}

DeepLinkResult<AutomationDefaultToIkeV2> AutomationDefaultToIkeV2::parse(const URL& url, AutomationLinkPolicy policy)
{
    const auto parts = AutomationLinkDetail::gatedComponents(url, host, policy);
    if (!parts) {
        return parts.error();
    }
    return AutomationDefaultToIkeV2{};
}

DeepLinkResult<AutomationResetVPNProfiles> AutomationResetVPNProfiles::parse(const URL& url, AutomationLinkPolicy policy)
{
    const auto parts = AutomationLinkDetail::gatedComponents(url, host, policy);
    if (!parts) {
        return parts.error();
    }
    return AutomationResetVPNProfiles{};
}

} // namespace OVModels
