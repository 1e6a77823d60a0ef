/*
 * Holds the checks, printing and coding of a stored HTTP request. The constructor accepts only an
 * absolute URL and then ties credential headers to https, so later code can split the URL without
 * checking its form again. The same split feeds the credential rule, the host check in mayBeSentTo
 * and the printed form, which keeps the three in agreement about where a URL points. Decoding goes
 * through the constructor too, so a stored record meets the same rules as a new one.
 */
#include "OVModels/Engagement/OVPersistedRequest.hpp"

#include "OrvantaApiSDK/OTApiHostData.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace OVModels {

std::int64_t rawValue(PersistedRequestType type) { return static_cast<std::int64_t>(type); }

std::optional<PersistedRequestType> persistedRequestTypeFromRawValue(std::int64_t rawValue)
{
    if (rawValue == 0) {
        return PersistedRequestType::connectionRating;
    }
    return std::nullopt;
}

namespace persisted_request_detail {

// Plain range comparisons keep these tests to ASCII and independent of the locale; a byte above
// 127 matches none of them, whether char is signed or not.
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Unreserved and reserved characters; "%" is checked apart.
bool isURLCharacter(char c)
{
    if (isAlpha(c) || isDigit(c)) {
        return true;
    }
    switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The size test must come first: std::equal gets no end for b and would read past it if b were
    // shorter.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The parts of an absolute URL that decide where it goes.
struct URLParts {
    std::string_view scheme;
    bool hasAuthority = false;
    std::string_view userInfo; // with its "@"; empty when there is none
    std::string_view hostAndPort;
    std::string_view path; // up to the query or fragment
};

URLParts split(std::string_view url)
{
    URLParts parts;
    const auto colon = url.find(':');
    parts.scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        parts.hasAuthority = true;
        rest.remove_prefix(2);
        // The authority is cut off at the first "/", "?" or "#" before the "@" is looked for, so
        // an "@" in the path or query is never taken for user-info. std::min turns npos into the
        // full length when nothing follows the host.
        const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, authorityEnd);
        rest.remove_prefix(authorityEnd);
        // The last "@" ends user-info: a host never holds one.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            parts.userInfo = authority.substr(0, at + 1);
            authority.remove_prefix(at + 1);
        }
        parts.hostAndPort = authority;
    }
    parts.path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    return parts;
}

bool isHTTPSWithoutUserInfo(const URLParts& parts)
{
    // Because userInfo keeps its "@", an empty user part such as "//@h" still counts as user-info
    // and fails here.
    return equalsIgnoringCase(parts.scheme, "https") && parts.hasAuthority && parts.userInfo.empty() &&
           !parts.hostAndPort.empty();
}

} // namespace persisted_request_detail


bool isCredentialHeader(std::string_view name) noexcept
{
    return persisted_request_detail::equalsIgnoringCase(name, "authorization") || persisted_request_detail::equalsIgnoringCase(name, "proxy-authorization") ||
           persisted_request_detail::equalsIgnoringCase(name, "cookie");
}

bool isAbsoluteURL(std::string_view text) noexcept
{
    const auto colon = text.find(':');
    // The order matters: empty text has no colon and stops at the first test, so text[0] is read
    // only when a character exists. The third test refuses a scheme with nothing after it.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size() || !persisted_request_detail::isAlpha(text[0])) {
        return false;
    }
    for (const char c : text.substr(1, colon - 1)) {
        if (!persisted_request_detail::isAlpha(c) && !persisted_request_detail::isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie inside the text. In "a:%4" the "%" is at 2 and 2 + 2 reaches
            // the size 4, so it fails; "a:%41" has size 5 and passes. The index then skips the two
            // digits.
            if (i + 2 >= text.size() || !persisted_request_detail::isHexDigit(text[i + 1]) || !persisted_request_detail::isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!persisted_request_detail::isURLCharacter(text[i])) {
            return false;
        }
    }
    return true;
}

OVPersistedRequest::OVPersistedRequest(std::string requestUrl, PersistedRequestType type,
                                       std::optional<Platform::PropertyListData> body, Headers headers, std::string method)
    : requestUrl_(std::move(requestUrl)), type_(type), body_(std::move(body)), headers_(std::move(headers)),
      method_(std::move(method))
{
    // Checks the member, since the parameter has already been moved from. It must precede the
    // credential check, which splits the URL and relies on its form.
    if (!isAbsoluteURL(requestUrl_)) {
        throw std::invalid_argument("OVPersistedRequest: the request URL is not an absolute URL");
    }
    if (!persisted_request_detail::isHTTPSWithoutUserInfo(persisted_request_detail::split(requestUrl_)) &&
        std::any_of(headers_.begin(), headers_.end(), [](const auto& header) { return isCredentialHeader(header.first); })) {
        throw std::invalid_argument("OVPersistedRequest: credential headers need an https URL without user-info");
    }
}

bool OVPersistedRequest::mayBeSentTo(const OrvantaApiSDK::OTApiHostData& hostData) const
{
    const persisted_request_detail::URLParts parts = persisted_request_detail::split(requestUrl_);
    if (!persisted_request_detail::isHTTPSWithoutUserInfo(parts)) {
        return false;
    }
    // An entry matches when it equals the URL's host and port, or when the URL only adds the https
    // default port. For the entry "h.test" (6 characters) "h.test:443" has 10 = 6 + 4 and matches,
    // while "h.test:8443" does not.
    const std::string hosts[] = {hostData.host(), hostData.defaultHost, hostData.vpnStatsHost, hostData.systemEngineeringHost};
    return std::any_of(std::begin(hosts), std::end(hosts), [&parts](const std::string& host) {
        // An empty entry is skipped because the port rule would otherwise let a bare ":443" match
        // it.
        return !host.empty() && (persisted_request_detail::equalsIgnoringCase(parts.hostAndPort, host) ||
                                 (parts.hostAndPort.size() == host.size() + 4 &&
                                  persisted_request_detail::equalsIgnoringCase(parts.hostAndPort.substr(0, host.size()), host) &&
                                  parts.hostAndPort.substr(host.size()) == ":443"));
    });
}

std::ostream& operator<<(std::ostream& out, const OVPersistedRequest& request)
{
    // Prints from the split parts, not the whole URL, so user-info and the query stay out of logs;
    // of the headers only the names are written.
    const persisted_request_detail::URLParts parts = persisted_request_detail::split(request.requestUrl());
    out << "OVPersistedRequest(" << request.method() << " " << parts.scheme << ":";
    if (parts.hasAuthority) {
        out << "//" << parts.hostAndPort;
    }
    out << parts.path << ", headers [";
    const char* separator = "";
    for (const auto& header : request.headers()) {
        out << separator << header.first;
        separator = ", ";
    }
    out << "], ";
    if (request.body()) {
        out << "body " << request.body()->size() << " bytes)";
    } else {
        out << "no body)";
    }
    return out;
}

void PrintTo(const OVPersistedRequest& request, std::ostream* out) { *out << request; }

bool operator==(const OVPersistedRequest& a, const OVPersistedRequest& b)
{
    return a.requestUrl_ == b.requestUrl_ && a.body_ == b.body_ && a.headers_ == b.headers_ && a.method_ == b.method_;
}

} // namespace OVModels

namespace Support::Coding {

OVModels::OVPersistedRequest Coding<OVModels::OVPersistedRequest>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto requestUrl = container.decode<std::string>("requestUrl");
    // Tested ahead of the constructor so that a bad URL is reported at "requestUrl". That leaves
    // the credential rule as the constructor's one remaining reason for std::invalid_argument,
    // which is why the catch below can blame "headers".
    if (!OVModels::isAbsoluteURL(requestUrl)) {
        throw container.nestedDecoder("requestUrl").dataCorrupted("Invalid URL string.");
    }
    const auto type = container.decode<OVModels::PersistedRequestType>("type");
    std::optional<Platform::PropertyListData> body;
    if (auto data = container.decodeIfPresent<Data>("body")) {
        body = std::move(data->bytes);
    }
    auto headers = container.decode<OVModels::OVPersistedRequest::Headers>("headers");
    auto method = container.decode<std::string>("method");
    try {
        return OVModels::OVPersistedRequest(std::move(requestUrl), type, std::move(body), std::move(headers), std::move(method));
    } catch (const std::invalid_argument&) {
        throw container.nestedDecoder("headers").dataCorrupted("Credential headers need an https URL without user-info.");
    }
}

void Coding<OVModels::OVPersistedRequest>::encode(Encoder& encoder, const OVModels::OVPersistedRequest& request)
{
    auto container = encoder.container();
    container.encode("requestUrl", request.requestUrl());
    container.encode("type", request.type());
    // The key is written for an empty body as well, so empty and absent stay distinct in the
    // record.
    if (request.body()) {
        container.encode("body", Data{*request.body()});
    }
    container.encode("headers", request.headers());
    container.encode("method", request.method());
}

} // namespace Support::Coding
