/*
 * Decides whether a host name, signing identifier or executable path is covered by the bypass
 * lists, and puts a configuration's entries into the form those comparisons need. Two matchers
 * apply the same rules: matchesBypassList scans the vectors, while BypassIndex looks up ever
 * shorter parts of the text in hash sets. Both lower-case only the text they are given, so entries
 * must have passed through normalisedProxyConfig first, or an entry with a capital letter can't
 * match.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace TransparentProxy {

namespace {

// The size test comes first because it keeps the index from wrapping below zero. With the entry
// "example.com" (11 bytes), "a.example.com" (13) has "." at index 1 and matches, while
// "badexample.com" (14) has "d" at index 2 and does not.
bool hostnameMatchesEntry(std::string_view name, std::string_view entry)
{
    if (entry.empty()) {
        return false;
    }
    if (name == entry) {
        return true;
    }
    return name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '.';
}

// The entry must end at a component boundary: "com.foo" covers "com.foo" and "com.foo.bar", but
// not "com.foobar", whose byte at index 7 is "b".
bool identifierHasPrefixEntry(std::string_view identifier, std::string_view entry)
{
    if (entry.empty() || !identifier.starts_with(entry)) {
        return false;
    }
    return identifier.size() == entry.size() || identifier[entry.size()] == '.';
}

// Removes every trailing dot, whereas the matchers drop just one from the name they look up. Text
// made of dots alone comes back empty, which normalisedProxyConfig then refuses.
std::string withoutTrailingDots(std::string text)
{
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string emptyEntryMessage(std::string_view list, std::size_t index)
{
    std::string text(list);
    text.append("[").append(std::to_string(index)).append("] is empty");
    return text;
}

} // namespace

std::string lowercasedText(std::string_view text)
{
    // ASCII, by far the common case, lowers the same without the round trip through UTF-16.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    // The root locale keeps the mapping independent of the machine's language settings, so entries
    // and candidates are lowered alike everywhere.
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

bool matchesBypassList(std::string_view text, BypassRuleKind kind, const std::vector<std::string>& hostnames,
                       const std::vector<std::string>& apps)
{
    std::string candidate = lowercasedText(text);
    switch (kind) {
    case BypassRuleKind::hostname: {
        // One trailing dot marks a fully qualified name, so "example.com." is compared as
        // "example.com", the way entries are stored.
        if (candidate.ends_with('.')) {
            candidate.pop_back();
        }
        return std::any_of(hostnames.begin(), hostnames.end(),
                           [&](const std::string& entry) { return hostnameMatchesEntry(candidate, entry); });
    }
    case BypassRuleKind::signingIdentifierPrefix:
        return std::any_of(apps.begin(), apps.end(),
                           [&](const std::string& entry) { return identifierHasPrefixEntry(candidate, entry); });
    case BypassRuleKind::executablePath:
        return std::any_of(apps.begin(), apps.end(),
                           [&](const std::string& entry) { return !entry.empty() && entry == candidate; });
    }
    return false;
}

// Empty entries are dropped here, so a lookup need not test for them. Duplicates collapse in the
// sets.
BypassIndex::BypassIndex(const std::vector<std::string>& hostnames, const std::vector<std::string>& apps)
{
    for (const auto& entry : hostnames) {
        if (!entry.empty()) {
            hostnames_.insert(entry);
        }
    }
    for (const auto& entry : apps) {
        if (!entry.empty()) {
            apps_.insert(entry);
        }
    }
}

bool BypassIndex::matches(std::string_view text, BypassRuleKind kind) const
{
    std::string candidate = lowercasedText(text);
    // The view is narrowed in place and looked up directly through the transparent hash, so no
    // string is built for each step. It points into `candidate`, which must stay alive and
    // unmodified until the lookups end.
    std::string_view view(candidate);
    switch (kind) {
    case BypassRuleKind::hostname:
        if (view.ends_with('.')) {
            view.remove_suffix(1);
        }
        // The name, then each parent domain.
        while (!view.empty()) {
            if (hostnames_.find(view) != hostnames_.end()) {
                return true;
            }
            const auto dot = view.find('.');
            if (dot == std::string_view::npos) {
                return false;
            }
            // Drops the leftmost label and its dot: "a.example.com" is tried as itself, then
            // "example.com", then "com". Each pass shortens the view, so the loop ends even for
            // names with consecutive dots.
            view.remove_prefix(dot + 1);
        }
        return false;
    case BypassRuleKind::signingIdentifierPrefix:
        // The identifier, then each of its prefixes that ends before a ".".
        while (!view.empty()) {
            if (apps_.find(view) != apps_.end()) {
                return true;
            }
            const auto dot = view.rfind('.');
            if (dot == std::string_view::npos) {
                return false;
            }
            // Cuts from the right, unlike the host name case: "com.foo.bar" is tried whole, then
            // as "com.foo", then as "com".
            view = view.substr(0, dot);
        }
        return false;
    // A path is looked up whole, so an entry naming a folder does not cover the programs inside
    // it.
    case BypassRuleKind::executablePath: return !view.empty() && apps_.find(view) != apps_.end();
    }
    return false;
}

// Works on its own copy and throws at the first bad entry, so a refused configuration never
// reaches the caller half converted. The index in the message counts from 0, as in
// "bypassHostnames[2] is empty" for the third entry.
TransparentProxyShared::ProxyConfig normalisedProxyConfig(TransparentProxyShared::ProxyConfig config)
{
    // Empty names no interface (relays then have no address to bind to); anything else must be
    // a name the kernel could give, or a later bind would name some other device or none.
    if (!config.bindInterface.empty() && !TransparentProxyShared::isInterfaceName(config.bindInterface)) {
        throw ProxyConfigurationError("bindInterface is not an interface name (1 to 15 bytes, no NUL, '/', ':' or white space)");
    }
    for (std::size_t index = 0; index < config.bypassHostnames.size(); ++index) {
        // The emptiness test has to follow the stripping: an entry of "." is not empty as written
        // but becomes so here.
        std::string entry = withoutTrailingDots(lowercasedText(config.bypassHostnames[index]));
        if (entry.empty()) {
            throw ProxyConfigurationError(emptyEntryMessage("bypassHostnames", index));
        }
        config.bypassHostnames[index] = std::move(entry);
    }
    for (std::size_t index = 0; index < config.bypassApps.size(); ++index) {
        std::string entry = lowercasedText(config.bypassApps[index]);
        if (entry.empty()) {
            throw ProxyConfigurationError(emptyEntryMessage("bypassApps", index));
        }
        config.bypassApps[index] = std::move(entry);
    }
    return config;
}

} // namespace TransparentProxy
