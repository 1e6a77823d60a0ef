/*
 * Parses, prints, compares, hashes and codes semantic versions that carry an additional build
 * number. parse() matches the text against one ICU pattern and always yields build 0; a build
 * comes in through settingBuild(), the constructor or the coded form. The comparisons differ in
 * what they count: == and < ignore metadata and build, identical() counts both, and
 * buildPrecedes() and buildSortsBefore() fall back on the build in different ways. Callers have to
 * pick the one that fits, since versions that are equal under == may still differ in build.
 */
#include "OVModels/Version/OVSemanticVersion.hpp"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace OVModels {

namespace {

// Groups 1 to 3 are the numbers, 4 the prerelease and 5 the metadata; parse() relies on these
// positions, so a new group must be non-capturing. A leading "v" is accepted, and leading zeros as
// in "01.2.3" are not.
constexpr const char* versionPattern =
    R"(^v?(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:[1-9]\d*|0[a-zA-Z-\d]*[a-zA-Z-][a-zA-Z-\d]*|[1-9a-zA-Z-][a-zA-Z-\d]*)(?:\.(?:[1-9]\d*|0[a-zA-Z-\d][a-zA-Z-][a-zA-Z-\d]*|[1-9a-zA-Z-][a-zA-Z-\d]*))*))?(?:\+([\da-zA-Z\-]+(?:\.[\da-zA-Z\-]+)*))?$)";

// Compiled once; a RegexPattern may make matchers on any thread.
const icu::RegexPattern& compiledVersionPattern()
{
    // The initialiser of a local static runs once, even when several threads arrive together.
    static const std::unique_ptr<icu::RegexPattern> compiled = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> result(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(versionPattern), parseError, status));
        // The pattern is a constant, so a failure here does not depend on the input, and no
        // version could be parsed afterwards.
        if (U_FAILURE(status) || !result) {
            std::fputs("OVSemanticVersion: the version pattern does not compile\n", stderr);
            std::abort();
        }
        return result;
    }();
    return *compiled;
}

// ICU calls do nothing once status holds a failure, so the caller can read several groups and
// check status once at the end.
std::string versionGroupText(icu::RegexMatcher& matcher, int group, UErrorCode& status)
{
    std::string text;
    matcher.group(group, status).toUTF8String(text);
    return text;
}

bool isASCIIText(std::string_view text)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
    // comparison.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Canonically composed form; ASCII is its own.
std::string canonicallyComposed(const std::string& text)
{
    if (isASCIIText(text)) {
        return text;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // When normalisation is not possible, the text is compared as it stands.
    if (U_FAILURE(status)) {
        return text;
    }
    const icu::UnicodeString result = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) {
        return text;
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

// -1: a before b, 1: b before a, 0: neither.
int compareVersionIdentifiers(const std::string& a, const std::string& b)
{
    const auto numberA = parseDecimalInt64(a);
    const auto numberB = parseDecimalInt64(b);
    // Two numbers compare by value, so "9" comes before "10", which text order would reverse. "1"
    // and "+1" give 0 although their texts differ.
    if (numberA && numberB) {
        return *numberA < *numberB ? -1 : (*numberB < *numberA ? 1 : 0);
    }
    // A number comes before any identifier that is not one. Digits too long for 64 bits do not
    // parse and are compared as text.
    if (numberA) {
        return -1;
    }
    if (numberB) {
        return 1;
    }
    // UTF-8 byte order is code point order.
    const int order = canonicallyComposed(a).compare(canonicallyComposed(b));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

// Accepts one optional sign and then digits only; an empty text, a lone sign, a space or a value
// out of range gives no result.
std::optional<std::int64_t> parseDecimalInt64(std::string_view text) noexcept
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Accumulate negatively so that the minimum fits.
    std::int64_t value = 0;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Checks before multiplying that value * 10 - digit stays in range. For value
        // -922337203685477580, digit 8 gives the limit -922337203685477580 and passes, reaching
        // exactly the minimum. Digit 9 gives the limit -922337203685477579, as the division cuts
        // toward zero, and is refused.
        if (value < (min + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "9223372036854775808" is refused, while the
        // same digits with a minus sign are accepted.
        if (value == min) {
            return std::nullopt;
        }
        return -value;
    }
    return value;
}

OVSemanticVersion::OVSemanticVersion(std::int64_t major, std::int64_t minor, std::int64_t patch, std::int64_t build,
                                     std::vector<std::string> prerelease, std::string metadata)
    : major_(major), minor_(minor), patch_(patch), build_(build), prerelease_(std::move(prerelease)),
      metadata_(std::move(metadata))
{
}

std::optional<OVSemanticVersion> OVSemanticVersion::parse(std::string_view text)
{
    // Only ASCII digits count (the pattern's \d would take any decimal digit), and a final
    // line break, which the end anchor would let through, is refused here.
    if (!isASCIIText(text) || text.find_first_of("\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to input without copying it, so input has to live as long as the matcher
    // does.
    std::unique_ptr<icu::RegexMatcher> matcher(compiledVersionPattern().matcher(input, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    // groupCount() leaves out the whole match, hence 5 + 1. The match must also reach the end of
    // the input, so nothing may follow the version.
    if (matcher->groupCount() + 1 != 6 || matcher->end(status) != input.length()) {
        return std::nullopt;
    }
    const auto major = parseDecimalInt64(versionGroupText(*matcher, 1, status));
    const auto minor = parseDecimalInt64(versionGroupText(*matcher, 2, status));
    const auto patch = parseDecimalInt64(versionGroupText(*matcher, 3, status));
    // The pattern sets no limit on length, so "99999999999999999999.0.0" matches and is refused
    // only here.
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    std::vector<std::string> prerelease;
    // The start is -1 for a group that took no part in the match, which tells a version without a
    // prerelease apart.
    if (matcher->start(4, status) >= 0) {
        const std::string identifiers = versionGroupText(*matcher, 4, status);
        std::size_t from = 0;
        while (true) {
            const auto dot = identifiers.find('.', from);
            // Splits at the dots: "alpha.1" gives "alpha" from position 0 to the dot at 5, then
            // "1" from position 6 to the end.
            prerelease.push_back(identifiers.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
            if (dot == std::string::npos) {
                break;
            }
            from = dot + 1;
        }
    }
    std::string metadata;
    if (matcher->start(5, status) >= 0) {
        metadata = versionGroupText(*matcher, 5, status);
    }
    // One check covers all group reads above, since a failure in any of them stays in status.
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return OVSemanticVersion(*major, *minor, *patch, 0, std::move(prerelease), std::move(metadata));
}

OVSemanticVersion OVSemanticVersion::settingBuild(std::int64_t build) const
{
    OVSemanticVersion copy = *this;
    copy.build_ = build;
    return copy;
}

// Leaves out the build, so parsing this text again loses it; debugDescription() shows it.
std::string OVSemanticVersion::description() const
{
    std::string text = std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
    if (!prerelease_.empty()) {
        text += "-";
        for (std::size_t i = 0; i < prerelease_.size(); ++i) {
            text += (i ? "." : "") + prerelease_[i];
        }
    }
    if (!metadata_.empty()) {
        text += "+" + metadata_;
    }
    return text;
}

std::string OVSemanticVersion::debugDescription() const
{
    if (build_ <= 0) {
        return description();
    }
    // The build is appended like one more metadata identifier: "1.2.3+ov_build.7" without
    // metadata, "1.2.3+abc.ov_build.7" with it.
    return description() + (metadata_.empty() ? "+" : ".") + "ov_build." + std::to_string(build_);
}

bool operator==(const OVSemanticVersion& a, const OVSemanticVersion& b)
{
    // Prerelease identifiers are compared as text here, so "1" and "+1" are unequal although
    // neither sorts before the other.
    return a.major_ == b.major_ && a.minor_ == b.minor_ && a.patch_ == b.patch_ && a.prerelease_ == b.prerelease_;
}

bool operator<(const OVSemanticVersion& a, const OVSemanticVersion& b)
{
    if (a.major_ != b.major_) {
        return a.major_ < b.major_;
    }
    if (a.minor_ != b.minor_) {
        return a.minor_ < b.minor_;
    }
    if (a.patch_ != b.patch_) {
        return a.patch_ < b.patch_;
    }
    // With equal numbers a prerelease comes before its release: 1.0.0-rc precedes 1.0.0.
    if (a.prerelease_.empty() != b.prerelease_.empty()) {
        return !a.prerelease_.empty();
    }
    if (a.prerelease_.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < a.prerelease_.size(); ++i) {
        // All identifiers of b matched and a has more, so a comes later.
        if (i >= b.prerelease_.size()) {
            return false;
        }
        if (a.prerelease_[i] == b.prerelease_[i]) {
            continue;
        }
        const int order = compareVersionIdentifiers(a.prerelease_[i], b.prerelease_[i]);
        // Identifiers of equal rank but different text decide nothing, and the next pair is looked
        // at.
        if (order != 0) {
            return order < 0;
        }
    }
    // All shared identifiers tie, so the shorter list comes first: 1.0.0-alpha before
    // 1.0.0-alpha.1.
    return a.prerelease_.size() < b.prerelease_.size();
}

bool identical(const OVSemanticVersion& a, const OVSemanticVersion& b)
{
    return a == b && a.metadata_ == b.metadata_ && a.build_ == b.build_;
}

bool buildPrecedes(const OVSemanticVersion& a, const OVSemanticVersion& b)
{
    if (a == b) {
        // Build 0 counts as unknown and is never ordered against another build of the same
        // version. This makes the function unfit for sorting: 0 ties with both 5 and 7, yet 5
        // precedes 7.
        return a.build_ != 0 && b.build_ != 0 && a.build_ < b.build_;
    }
    return a < b;
}

bool buildSortsBefore(const OVSemanticVersion& a, const OVSemanticVersion& b)
{
    // Equivalence under < (not ==) keeps this a strict weak order: "1" and "+1" are equivalent
    // identifiers of different text.
    if (a < b) {
        return true;
    }
    if (b < a) {
        return false;
    }
    // Here build 0 is an ordinary value and sorts before the positive builds.
    return a.build_ < b.build_;
}

// Metadata and build stay out because == ignores them, and equal versions must have equal hashes.
std::size_t OVSemanticVersion::hash() const noexcept
{
    std::size_t seed = 0;
    // The running seed enters each step, so the order of the components affects the result.
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::int64_t>{}(major_));
    mix(std::hash<std::int64_t>{}(minor_));
    mix(std::hash<std::int64_t>{}(patch_));
    for (const auto& identifier : prerelease_) {
        mix(std::hash<std::string>{}(identifier));
    }
    mix(prerelease_.size());
    return seed;
}

namespace SemanticVersionDetail {

// Meant for versions written in the source: a text that does not parse ends the process instead of
// giving an empty result.
OVSemanticVersion literal(std::string_view text)
{
    auto version = OVSemanticVersion::parse(text);
    if (!version) {
        std::fputs("Wrong string literal\n", stderr);
        std::abort();
    }
    return std::move(*version);
}

} // namespace SemanticVersionDetail

} // namespace OVModels

namespace Support::Coding {

OVModels::OVSemanticVersion Coding<OVModels::OVSemanticVersion>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    const auto major = container.decode<std::int64_t>("major");
    const auto minor = container.decode<std::int64_t>("minor");
    const auto patch = container.decode<std::int64_t>("patch");
    const auto build = container.decode<std::int64_t>("build");
    auto prerelease = container.decode<std::vector<std::string>>("prerelease");
    auto metadata = container.decode<std::string>("metadata");
    // The parts go straight to the constructor, which does not apply the pattern that parse()
    // uses.
    return OVModels::OVSemanticVersion(major, minor, patch, build, std::move(prerelease), std::move(metadata));
}

void Coding<OVModels::OVSemanticVersion>::encode(Encoder& encoder, const OVModels::OVSemanticVersion& version)
{
    // The keys must stay the same as those decode() reads. The build has a key of its own, so
    // unlike description() this form keeps it.
    auto container = encoder.container();
    container.encode("major", version.major());
    container.encode("minor", version.minor());
    container.encode("patch", version.patch());
    container.encode("build", version.build());
    container.encode("prerelease", version.prerelease());
    container.encode("metadata", version.metadata());
}

} // namespace Support::Coding
