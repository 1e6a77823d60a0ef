#pragma once
// URL references as the links of the application see them: a checked text (URL) and its parts
// (URLComponents), split without resolving against a base. Only what the links need: scheme,
// authority (host, optional user part and port), path, query items and fragment.
//
// Parsing is strict: a text with a character that URLs do not allow, a broken percent escape, a
// malformed scheme or port, or a part that does not decode to well-formed UTF-8 is refused.
// Building percent-encodes every value, so splitting what was built gives the values back.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

// One item of a query: "name=value", or the bare name when it has no value.
struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;

    friend bool operator==(const URLQueryItem&, const URLQueryItem&) = default;
};

class URL {
public:
    // None when `text` is not a URL reference (absolute like "orvanta://app/vpn-ul" or relative
    // like "/search-ul"): see the header comment.
    static std::optional<URL> fromString(std::string_view text);

    // The file URL of an absolute path ("file:///tmp/a%20b"), a folder's ending in "/", as the
    // platform writes the selection of a file manager. std::invalid_argument for a relative path.
    static URL fileURL(const std::filesystem::path& absolutePath, bool isDirectory);

    // The text, as given or built.
    const std::string& absoluteString() const noexcept { return text_; }

    friend bool operator==(const URL&, const URL&) = default;

private:
    explicit URL(std::string text) : text_(std::move(text)) {}
    friend class URLComponents;

    std::string text_;
};

class URLComponents {
public:
    URLComponents() = default;

    // The parts of `url`, decoded; none when a part does not decode to well-formed UTF-8.
    static std::optional<URLComponents> fromURL(const URL& url);

    // Present when the URL names one; compared exactly by the links (case matters).
    std::optional<std::string> scheme;
    // Present when the URL has an authority ("//..."); empty for "file:///x".
    std::optional<std::string> host;
    std::optional<std::string> port;

    // The decoded path ("/a b" for "/a%20b").
    std::string path() const;
    // Sets the path from decoded text; every character a path may not hold verbatim is
    // percent-encoded, "/" separates segments.
    void setPath(std::string_view decodedPath);
    // The path from its segments, each encoded whole ("/" inside a segment becomes "%2F"), so
    // pathComponents() gives the same segments back when none is empty.
    void setPathSegments(const std::vector<std::string>& decodedSegments);
    const std::string& percentEncodedPath() const noexcept { return encodedPath_; }

    // The platform's split of the path: "/" first for an absolute path, then each non-empty
    // segment decoded ("/a//b/" -> "/", "a", "b"). Empty for an empty path.
    std::vector<std::string> pathComponents() const;

    // Decoded query items in the URL's order; none when the URL has no query ("?" alone gives an
    // empty list; empty pieces as in "a&&b" are no items). Building writes a value-less item as
    // its bare name and leaves out an item with neither name nor value.
    std::optional<std::vector<URLQueryItem>> queryItems;
    std::optional<std::string> fragment;

    // The URL of these parts. The host, query items and fragment are percent-encoded except for
    // unreserved characters; a scheme that is not a valid scheme gives std::invalid_argument.
    URL url() const;

private:
    std::string encodedPath_;
};

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ and the bytes of `alsoAllowed`.
std::string percentEncoded(std::string_view text, std::string_view alsoAllowed = {});
// None when an escape is broken or the result is not well-formed UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace OVModels
