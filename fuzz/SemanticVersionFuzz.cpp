// Version text and version JSON on arbitrary input. Beyond not crashing: an accepted text
// prints back to itself (without a leading "v") and parses again to an identical value; a
// decoded version encodes and decodes to an identical value; the orders stay consistent. A
// broken property aborts. (A/B-test assignment lists are fuzzed with the other engagement
// records.)

#include "OVModels/Version/OVSemanticVersion.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

using OVModels::OVSemanticVersion;

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void checkVersion(const OVSemanticVersion& version)
{
    require(version == version && !(version < version) && !buildPrecedes(version, version));
    const auto again = Support::Coding::decode<OVSemanticVersion>(Support::Coding::encode(version));
    require(identical(again, version));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto version = OVSemanticVersion::parse(text)) {
        const std::string_view printed = text.starts_with('v') ? text.substr(1) : text;
        require(version->description() == printed);
        const auto again = OVSemanticVersion::parse(version->description());
        require(again && identical(*again, *version));
        checkVersion(*version);
        // Two parses of one text order alike against a second version made from the rest.
        const auto other = OVSemanticVersion::parse(text.substr(size / 2));
        if (other) {
            require(!(*version < *other && *other < *version));
            require(!(buildPrecedes(*version, *other) && buildPrecedes(*other, *version)));
        }
    }
    try {
        checkVersion(Support::Coding::decode<OVSemanticVersion>(text));
    } catch (const Support::Coding::DecodingError&) {
    }
    try {
        for (const auto& [identifier, version] : Support::Coding::decode<std::map<std::string, OVSemanticVersion>>(text)) {
            checkVersion(version);
        }
    } catch (const Support::Coding::DecodingError&) {
    }
    return 0;
}
