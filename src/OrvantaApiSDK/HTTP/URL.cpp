/*
 * Splits URL text into parts and writes the parts out again. parse() takes off the scheme and
 * authority, then cuts what is left at the first question mark, decoding the path and keeping the
 * query as it came. The writers build on each other: percentEncodedPath() encodes the stored path,
 * loggedForm() puts scheme, host and port before it, and absoluteString() adds the query. Because
 * the path passes through its decoded form, the written text can differ from the parsed text:
 * "%2F" in a path comes back as "/".
 */
#include "OrvantaApiSDK/HTTP/URL.hpp"

#include "Platform/Text/PercentEncoding.hpp"

#include <charconv>
#include <cstdint>

namespace OrvantaApiSDK::HTTP {

namespace {

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~';
}

// "/" is in the set so that separators survive encoding. "?", "#" and "%" are not, so one of them
// inside a decoded path cannot be read as the start of a query, a fragment or an escape.
bool isPathCharacter(unsigned char c)
{
    if (isUnreserved(c)) {
        return true;
    }
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/':
        return true;
    default:
        return false;
    }
}


} // namespace

std::optional<URL> URL::parse(std::string_view text)
{
    URL url;
    if (text.find('#') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = text;
    if (const auto colon = rest.find("://"); colon != std::string_view::npos) {
        const std::string_view scheme = rest.substr(0, colon);
        if (scheme != "https" && scheme != "http") {
            return std::nullopt;
        }
        url.scheme = std::string(scheme);
        rest.remove_prefix(colon + 3);
        // The authority ends at the first "/" or "?": "host:8443/x?q=1" gives "host:8443" and
        // leaves "/x?q=1". With neither, end is npos and the rest is set empty by hand, since
        // substr(npos) would throw.
        const auto end = rest.find_first_of("/?");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (authority.find('@') != std::string_view::npos || authority.empty()) {
            return std::nullopt;
        }
        if (const auto portColon = authority.rfind(':');
            portColon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
            const std::string_view portText = authority.substr(portColon + 1);
            int port = 0;
            // The number must use up the whole text and lie in 1 to 65535. "80a" stops early at
            // the "a", an empty port is a conversion error, and "0" and "65536" fail the range
            // test.
            const auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
            if (ec != std::errc() || ptr != portText.data() + portText.size() || port <= 0 || port > 65535) {
                return std::nullopt;
            }
            url.port = port;
            authority = authority.substr(0, portColon);
        }
        url.host = std::string(authority);
    } else if (rest.empty() || rest.front() != '/') {
        return std::nullopt;
    }
    // Without a question mark this is npos, and substr(0, npos) then takes the whole rest as the
    // path.
    const auto query = rest.find('?');
    auto path = Platform::PercentEncoding::decoded(rest.substr(0, query));
    if (!path) {
        return std::nullopt;
    }
    url.path = std::move(*path);
    // "/a?" yields a query that is present but empty, which absoluteString() writes back as "/a?";
    // "/a" yields none.
    if (query != std::string_view::npos) {
        url.percentEncodedQuery = std::string(rest.substr(query + 1));
    }
    return url;
}

std::string URL::percentEncodedPath() const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        // char may be signed, so without the cast a byte from 0x80 up would index outside digits.
        // 0xC3 splits into 12 and 3 and is written as "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (isPathCharacter(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

std::string URL::loggedForm() const
{
    std::string out;
    if (scheme) {
        out.append(*scheme).append(":");
    }
    // An empty host without a scheme is skipped, so an endpoint's URL reads "/vpnstats" and not
    // "///vpnstats".
    if (host && (scheme || !host->empty())) {
        out.append("//").append(*host);
        if (port) {
            out.append(":").append(std::to_string(*port));
        }
    }
    out.append(percentEncodedPath());
    return out;
}

std::string URL::absoluteString() const
{
    std::string out = loggedForm();
    if (percentEncodedQuery) {
        out.append("?").append(*percentEncodedQuery);
    }
    return out;
}

} // namespace OrvantaApiSDK::HTTP
