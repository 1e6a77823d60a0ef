/*
 * Splits URL text into parts, decodes them, and builds URL text from parts again. URL::fromString
 * only checks that the text splits, while URLComponents::fromURL splits it again and decodes each
 * part. The path alone stays encoded inside URLComponents, so that an escaped slash can still be
 * told from a separator. When writing, url() encodes the other parts and throws on combinations
 * that would read back differently.
 */
#include "OVModels/DeepLinks/URL.hpp"

#include "Platform/Text/PercentEncoding.hpp"
#include "Platform/Text/Utf8.hpp"

#include <stdexcept>

namespace OVModels {

namespace URLDetail {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// These characters are never escaped by percentEncoded and may stand in each part that partHasOnly
// checks.
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isGenDelimiter(char c) { return std::string_view(":/?#[]@").find(c) != std::string_view::npos; }

// Every character is one a URL may hold, every "%" starts an escape of two hex digits.
bool hasOnlyURLCharacters(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%41" passes, "%4" at the end is refused
            // before anything past the end is read.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            // Steps over the two digits; the loop's own increment then passes the last one.
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && !isGenDelimiter(c)) {
            return false;
        }
    }
    return true;
}

// Characters of a part outside escapes: unreserved, sub-delimiters and `extra`.
bool partHasOnly(std::string_view part, std::string_view extra)
{
    for (char c : part) {
        // A "%" is let through unexamined because split runs hasOnlyURLCharacters over the whole
        // text first. That order has to stay.
        if (c != '%' && !isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool isValidScheme(std::string_view scheme)
{
    if (scheme.empty() || !isAlpha(scheme.front())) {
        return false;
    }
    for (char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// Views into the text given to split, which must outlive them. An absent part differs from an
// empty one: "a:b?" has an empty query, "a:b" has none.
struct RawParts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> host;
    std::optional<std::string_view> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

std::optional<RawParts> split(std::string_view text)
{
    if (!hasOnlyURLCharacters(text)) {
        return std::nullopt;
    }
    RawParts parts;
    // The fragment is cut off first because it may contain "?", "/" and ":", which would otherwise
    // be taken for separators. A second "#" fails the check below.
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
        if (!partHasOnly(*parts.fragment, ":@/?")) {
            return std::nullopt;
        }
    }
    // The query goes next, before any colon or slash is searched for, since it may hold both.
    // Later question marks belong to it.
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
        if (!partHasOnly(*parts.query, ":@/?")) {
            return std::nullopt;
        }
    }
    // A colon before the first slash ends the scheme; a relative reference may not have one there.
    if (const auto colon = text.find(':'); colon != std::string_view::npos && colon < text.find('/')) {
        // With no slash at all, find gives npos, which is larger than any position, so "a:b" has
        // the scheme "a". In "a/b:c" the colon stays in the path.
        const auto scheme = text.substr(0, colon);
        if (!isValidScheme(scheme)) {
            return std::nullopt;
        }
        parts.scheme = scheme;
        text = text.substr(colon + 1);
    }
    if (text.starts_with("//")) {
        text = text.substr(2);
        const auto end = text.find('/');
        auto authority = text.substr(0, end);
        // The test for npos is needed because substr throws when it starts past the end.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
        // User information is checked and then dropped, so "u:p@h" yields the host "h". Searching
        // from the right leaves an earlier "@" in the checked piece, where it is refused.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            if (!partHasOnly(authority.substr(0, at), ":")) {
                return std::nullopt;
            }
            authority = authority.substr(at + 1);
        }
        std::string_view hostPart = authority;
        std::string_view rest;
        // The colons of a bracketed address must not be taken for the port's: "[::1]:80" gives
        // "::1" and ":80".
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            hostPart = authority.substr(1, close - 1);
            rest = authority.substr(close + 1);
            // Only the characters are checked here, not whether they form an address.
            for (char c : hostPart) {
                if (!isHexDigit(c) && c != ':' && c != '.') {
                    return std::nullopt;
                }
            }
        } else {
            const auto colon = authority.find(':');
            hostPart = authority.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
            if (!partHasOnly(hostPart, "")) {
                return std::nullopt;
            }
        }
        // What follows the host must be a colon and digits. "h:" gives a port that is present but
        // empty, and no range is checked.
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            rest.remove_prefix(1);
            for (char c : rest) {
                if (!isDigit(c)) {
                    return std::nullopt;
                }
            }
            parts.port = rest;
        }
        parts.host = hostPart;
    }
    if (!partHasOnly(text, ":@/")) {
        return std::nullopt;
    }
    parts.path = text;
    return parts;
}

// The slash is missing here, so one inside a segment is escaped and does not start a new segment.
const std::string_view pathSegmentExtras = "!$&'()*+,;=@";
// The colon is missing here, so it is escaped, and a path written without a scheme cannot have its
// beginning read as one.
const std::string_view pathExtras = "/!$&'()*+,;=@";
const std::string_view filePathExtras = "/:!$&'()*+,;=@";

} // namespace URLDetail

std::string percentEncoded(std::string_view text, std::string_view alsoAllowed)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (URLDetail::isUnreserved(c) || alsoAllowed.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            // A char may be signed, and a negative value would give a wrong table index. The byte
            // 0xC3 splits into 12 and 3 and becomes "%C3".
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> percentDecoded(std::string_view text)
{
    return Platform::PercentEncoding::decodedText(text);
}

std::optional<URL> URL::fromString(std::string_view text)
{
    // The split result is only a test; the text is kept exactly as given. Escapes that do not
    // decode are found later, by URLComponents::fromURL.
    if (!URLDetail::split(text)) {
        return std::nullopt;
    }
    return URL(std::string(text));
}

URL URL::fileURL(const std::filesystem::path& absolutePath, bool isDirectory)
{
    const std::string& path = absolutePath.native();
    if (path.empty() || path.front() != '/') {
        throw std::invalid_argument("a file URL needs an absolute path");
    }
    std::string text = "file://";
    // "%", "?" and "#" are not in the allowed set, so in a file name they are escaped and do not
    // act as URL syntax.
    text += percentEncoded(path, URLDetail::filePathExtras);
    // The root directory already ends in a slash and gets no second one.
    if (isDirectory && text.back() != '/') {
        text.push_back('/');
    }
    return URL(std::move(text));
}

std::optional<URLComponents> URLComponents::fromURL(const URL& url)
{
    const auto raw = URLDetail::split(url.absoluteString());
    if (!raw) {
        return std::nullopt;
    }
    URLComponents components;
    if (raw->scheme) {
        components.scheme = std::string(*raw->scheme);
    }
    if (raw->host) {
        components.host = percentDecoded(*raw->host);
        if (!components.host) {
            return std::nullopt;
        }
    }
    if (raw->port) {
        components.port = std::string(*raw->port);
    }
    // Decoded only to prove that it can be. path() and pathComponents() rely on this check, and
    // the encoded form is what is stored.
    if (!percentDecoded(raw->path)) {
        return std::nullopt;
    }
    components.encodedPath_ = std::string(raw->path);
    // A "?" with nothing behind it gives an empty list, not an unset one, so it counts as having a
    // query.
    if (raw->query) {
        std::vector<URLQueryItem> items;
        std::string_view query = *raw->query;
        while (!query.empty()) {
            const auto amp = query.find('&');
            const auto piece = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
            // "a&&b" and a trailing "&" hold no item.
            if (piece.empty()) {
                continue;
            }
            URLQueryItem item;
            // Splitting comes before decoding, so "%26" and "%3D" stay data. Only the first "="
            // separates: "a=b=c" has the value "b=c". Without "=" the value stays unset.
            const auto equals = piece.find('=');
            auto name = percentDecoded(piece.substr(0, equals));
            if (!name) {
                return std::nullopt;
            }
            item.name = std::move(*name);
            if (equals != std::string_view::npos) {
                item.value = percentDecoded(piece.substr(equals + 1));
                if (!item.value) {
                    return std::nullopt;
                }
            }
            items.push_back(std::move(item));
        }
        components.queryItems = std::move(items);
    }
    if (raw->fragment) {
        components.fragment = percentDecoded(*raw->fragment);
        if (!components.fragment) {
            return std::nullopt;
        }
    }
    return components;
}

std::string URLComponents::path() const
{
    // Checked when the path was set or split.
    return percentDecoded(encodedPath_).value_or(std::string{});
}

void URLComponents::setPath(std::string_view decodedPath)
{
    // The input is plain text, so a "%" in it becomes "%25". Slashes stay separators;
    // setPathSegments is the way to keep one inside a segment.
    encodedPath_ = percentEncoded(decodedPath, URLDetail::pathExtras);
}

void URLComponents::setPathSegments(const std::vector<std::string>& decodedSegments)
{
    // Replaces the earlier path. {"a/b", "c"} becomes "/a%2Fb/c", and an empty list leaves no
    // path.
    encodedPath_.clear();
    for (const auto& segment : decodedSegments) {
        encodedPath_ += '/';
        encodedPath_ += percentEncoded(segment, URLDetail::pathSegmentExtras);
    }
}

// Splits the encoded path first and decodes each piece afterwards, so "/a%2Fb//c" gives "/", "a/b"
// and "c". The leading slash is a component of its own, and empty segments are skipped.
std::vector<std::string> URLComponents::pathComponents() const
{
    std::vector<std::string> components;
    std::string_view path = encodedPath_;
    if (path.starts_with('/')) {
        components.emplace_back("/");
    }
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (!segment.empty()) {
            components.push_back(percentDecoded(segment).value_or(std::string{}));
        }
    }
    return components;
}

URL URLComponents::url() const
{
    std::string text;
    if (scheme) {
        if (!URLDetail::isValidScheme(*scheme)) {
            throw std::invalid_argument("URL components with an invalid scheme");
        }
        text += *scheme;
        text += ':';
    }
    if (host) {
        text += "//";
        text += percentEncoded(*host, "!$&'()*+,;=");
        // A port is written only together with a host.
        if (port) {
            for (char c : *port) {
                if (!URLDetail::isDigit(c)) {
                    throw std::invalid_argument("URL components with a port that is not a number");
                }
            }
            text += ':';
            text += *port;
        }
        // Without the slash the path would run into the host: "app" and "x" would read back as the
        // host "appx".
        if (!encodedPath_.empty() && encodedPath_.front() != '/') {
            throw std::invalid_argument("URL components with a host need a path that starts with /");
        }
    } else if (encodedPath_.starts_with("//")) {
        // The start of such a path would read back as a host.
        throw std::invalid_argument("URL components without a host cannot have a path that starts with //");
    }
    text += encodedPath_;
    // A list that is set but empty still writes the "?", matching how fromURL reads it.
    if (queryItems) {
        text += '?';
        bool first = true;
        for (const auto& item : *queryItems) {
            // Nothing can stand for an item without name and value.
            if (item.name.empty() && !item.value) {
                continue;
            }
            if (!first) {
                text += '&';
            }
            // Cleared only once an item is really written, so skipped items leave no stray "&".
            first = false;
            // No extra characters are allowed in names and values, so "&" and "=" inside them are
            // escaped and the query splits at the same places again.
            text += percentEncoded(item.name);
            if (item.value) {
                text += '=';
                text += percentEncoded(*item.value);
            }
        }
    }
    if (fragment) {
        text += '#';
        text += percentEncoded(*fragment);
    }
    return URL(std::move(text));
}

} // namespace OVModels
