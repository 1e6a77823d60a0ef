#pragma once
// A semantic version (major.minor.patch, pre-release identifiers, build metadata) plus a build
// number that the text form never carries.
//
//   auto v = OVSemanticVersion::parse("1.2.3-alpha.1+exp");   // nothing for bad text
//   using namespace OVModels::SemanticVersionLiterals;
//   const auto minimum = "4.27.0"_semver;                        // a bad literal stops the process
//
// == compares version core and pre-release; < is precedence; identical() also wants equal
// metadata and build; buildPrecedes() also orders two builds of one version when both have a
// build number; buildSortsBefore() is the strict order to sort by. Values are immutable and may be shared between threads.

#include "Support/Coding/Coding.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

class OVSemanticVersion {
public:
    // Stores the fields as given; only parse() checks the text grammar.
    OVSemanticVersion(std::int64_t major, std::int64_t minor, std::int64_t patch, std::int64_t build = 0,
                      std::vector<std::string> prerelease = {}, std::string metadata = {});

    // Nothing when the text does not match the grammar (an optional lower-case "v" is dropped),
    // holds anything but ASCII, ends in a line break, or has a number beyond 64 bits.
    static std::optional<OVSemanticVersion> parse(std::string_view text);

    std::int64_t major() const noexcept { return major_; }
    std::int64_t minor() const noexcept { return minor_; }
    std::int64_t patch() const noexcept { return patch_; }
    std::int64_t build() const noexcept { return build_; }
    const std::vector<std::string>& prerelease() const noexcept { return prerelease_; }
    const std::string& metadata() const noexcept { return metadata_; }

    OVSemanticVersion settingBuild(std::int64_t build) const;

    // "1.2.3-alpha.1+exp": the build number is never printed.
    std::string description() const;
    // description() with "+ov_build.<n>" (".ov_build.<n>" after metadata) for a build above 0.
    std::string debugDescription() const;

    friend bool operator==(const OVSemanticVersion& a, const OVSemanticVersion& b);
    // Precedence; build and metadata take no part.
    friend bool operator<(const OVSemanticVersion& a, const OVSemanticVersion& b);
    friend bool operator>(const OVSemanticVersion& a, const OVSemanticVersion& b) { return b < a; }
    friend bool operator<=(const OVSemanticVersion& a, const OVSemanticVersion& b) { return !(b < a); }
    friend bool operator>=(const OVSemanticVersion& a, const OVSemanticVersion& b) { return !(a < b); }

    // All six fields equal.
    friend bool identical(const OVSemanticVersion& a, const OVSemanticVersion& b);
    // Precedence; between equal versions, true only when both carry a build number and a's is
    // lower. With build 0 (none) on either side it is false both ways, so a version stored
    // without its build never precedes the same version installed with one. Not a strict weak
    // order: do not sort with it.
    friend bool buildPrecedes(const OVSemanticVersion& a, const OVSemanticVersion& b);
    // Precedence, then build number among versions of equal precedence (0, no build, first).
    // A strict weak order, usable with std::sort.
    friend bool buildSortsBefore(const OVSemanticVersion& a, const OVSemanticVersion& b);

    // Over the fields == compares.
    std::size_t hash() const noexcept;

private:
    std::int64_t major_;
    std::int64_t minor_;
    std::int64_t patch_;
    std::int64_t build_;
    std::vector<std::string> prerelease_;
    std::string metadata_;
};

// A signed 64-bit decimal number: optional "+" or "-", then ASCII digits only, within range.
std::optional<std::int64_t> parseDecimalInt64(std::string_view text) noexcept;

namespace SemanticVersionDetail {
// Stops the process with "Wrong string literal" when the literal does not parse.
OVSemanticVersion literal(std::string_view text);
} // namespace SemanticVersionDetail

namespace SemanticVersionLiterals {
inline OVSemanticVersion operator""_semver(const char* text, std::size_t length)
{
    return SemanticVersionDetail::literal(std::string_view(text, length));
}
} // namespace SemanticVersionLiterals

} // namespace OVModels

template <>
struct std::hash<OVModels::OVSemanticVersion> {
    std::size_t operator()(const OVModels::OVSemanticVersion& version) const noexcept { return version.hash(); }
};

// {"major", "minor", "patch", "build": integers, "prerelease": [texts], "metadata": text}, all
// six always written and all six required; values are taken without the grammar check.
template <>
struct Support::Coding::Coding<OVModels::OVSemanticVersion> {
    static OVModels::OVSemanticVersion decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVSemanticVersion& version);
};
