/*
 * Turns refusal reasons into errors and holds the checks that the link parsers share. A parser
 * first calls componentsForHost, which splits the URL and then compares scheme and host, so a link
 * reaches its own rules only after those three steps. Failures come back as a DeepLinkError inside
 * the result, not as an exception.
 */
#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/LinkSupport.hpp"

#include <algorithm>

namespace OVModels {

namespace DeepLinkErrorDetail {

const char* fixedMessage(DeepLinkError::Code code)
{
    switch (code) {
    case DeepLinkError::Code::malformedURL:
        return "the link is not a well-formed URL";
    case DeepLinkError::Code::wrongScheme:
        return "the link does not use the application's scheme";
    case DeepLinkError::Code::wrongHost:
        return "the link's host is not the one of this kind of link";
    case DeepLinkError::Code::missingQuery:
        return "the link has no query";
    case DeepLinkError::Code::missingItem:
        return "the link lacks a required query item";
    case DeepLinkError::Code::invalidValue:
        return "the link carries an invalid value";
    case DeepLinkError::Code::unknownPath:
        return "the link's path names no destination";
    case DeepLinkError::Code::directBuildOnly:
        return "the link is recognised only in the direct build";
    case DeepLinkError::Code::automationDisabled:
        return "automation links are switched off";
    case DeepLinkError::Code::untrustedOrigin:
        return "a login code is accepted only from the application's own links";
    case DeepLinkError::Code::destinationNotAllowed:
        return "a diagnostics link may not name where diagnostics are sent";
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler can
    // warn when a new code lacks its message.
    return "the link was refused";
}

} // namespace DeepLinkErrorDetail

DeepLinkError deepLinkError(DeepLinkError::Code code, const std::string& detail)
{
    std::string message = DeepLinkErrorDetail::fixedMessage(code);
    // For example, wrongHost with the detail "expected purchase" ends in "... this kind of link
    // (expected purchase)"; an empty detail adds no brackets.
    if (!detail.empty()) {
        message.append(" (").append(detail).append(")");
    }
    return DeepLinkError{code, std::move(message)};
}

namespace DeepLinkSupport {

DeepLinkResult<URLComponents> components(const URL& url)
{
    auto parts = URLComponents::fromURL(url);
    if (!parts) {
        return deepLinkError(DeepLinkError::Code::malformedURL);
    }
    return std::move(*parts);
}

DeepLinkResult<URLComponents> componentsForHost(const URL& url, std::string_view host)
{
    auto parts = URLComponents::fromURL(url);
    if (!parts) {
        return deepLinkError(DeepLinkError::Code::malformedURL);
    }
    if (parts->scheme != applicationScheme) {
        return deepLinkError(DeepLinkError::Code::wrongScheme, std::string("expected ").append(applicationScheme));
    }
    if (parts->host != host) {
        // The detail names the host that was wanted, not the one received, so no text of the link
        // enters the message.
        return deepLinkError(DeepLinkError::Code::wrongHost, std::string("expected ").append(host));
    }
    return std::move(*parts);
}

const URLQueryItem* firstItem(const std::vector<URLQueryItem>& items, std::string_view name)
{
    const auto found = std::find_if(items.begin(), items.end(), [&](const URLQueryItem& item) { return item.name == name; });
    // The pointer refers into the caller's vector and holds only while that vector lives
    // unchanged.
    return found == items.end() ? nullptr : &*found;
}

bool hasItem(const std::vector<URLQueryItem>& items, std::string_view name) { return firstItem(items, name) != nullptr; }

URLComponents applicationComponents(std::string_view host)
{
    URLComponents parts;
    parts.scheme = std::string(applicationScheme);
    parts.host = std::string(host);
    return parts;
}

} // namespace DeepLinkSupport

} // namespace OVModels
