#pragma once
// A URL held as its parts, so that adapters can change scheme and host without reparsing text.
// The path is kept decoded (routing compares it as text) and is percent-encoded only when the
// URL is written out.

#include <optional>
#include <string>
#include <string_view>

namespace OrvantaApiSDK::HTTP {

struct URL {
    std::optional<std::string> scheme;
    // Absent: a relative reference. Present and empty: a network-path reference ("//") with an
    // empty host, which is what endpoints build before the host adapter runs.
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> percentEncodedQuery;

    // Nothing when the text is not an absolute http(s) URL or a path-only reference that we
    // can split (no user info, a numeric port, no fragment).
    static std::optional<URL> parse(std::string_view text);

    // The path as it goes on the wire: every octet outside the path characters of RFC 3986
    // (unreserved, sub-delimiters, ":", "@", "/") percent-encoded, "%" included.
    std::string percentEncodedPath() const;
    // scheme://host:port/path?query; an empty authority without a scheme is left out, so a
    // URL that has only a path writes as that path.
    std::string absoluteString() const;
    // The absolute string without its query: the form that reaches log lines.
    std::string loggedForm() const;
};

} // namespace OrvantaApiSDK::HTTP
