/*
 * Converts the antivirus enumerations from their raw values and back where a name table is needed.
 * Numbers are checked before they are cast, so a value that names no case gives none. The malware
 * categories have text as raw value, and one table of names, indexed by the enumerator, serves
 * both directions.
 */
#include "OVAVModels/AntivirusEnumerations.hpp"

namespace OVAVModels {

namespace {

// The position is the enumerator's value, so this order must match the declaration order in the
// header. A category added or moved in one place alone would give wrong names.
constexpr std::array<std::string_view, 19> malwareNames{
    "adware", "backdoor", "constructor", "dialer", "dropper",  "exploit", "game",   "heuristic", "joke",  "macro",
    "packer", "phishing", "program",     "riskware", "script", "trash",   "trojan", "virus",     "worm",
};

} // namespace

std::string_view rawValue(AntivirusMalwareType value) noexcept
{
    // Indexes without a range check, so the value must be one of the declared enumerators.
    return malwareNames[static_cast<std::size_t>(value)];
}

std::optional<AntivirusScanResultType> antivirusScanResultTypeFromRawValue(std::int64_t raw) noexcept
{
    // The cases run from 0 to 4 without a gap, so a range test is enough; a new case needs the
    // bound raised.
    if (raw < 0 || raw > 4) {
        return std::nullopt;
    }
    return static_cast<AntivirusScanResultType>(raw);
}

std::optional<AntivirusFileType> antivirusFileTypeFromRawValue(std::int64_t raw) noexcept
{
    // The values 1, 2 and 4 have gaps, so each is listed; a range test would let 3 through.
    switch (raw) {
    case 4: return AntivirusFileType::regular;
    case 1: return AntivirusFileType::archive;
    case 2: return AntivirusFileType::inArchive;
    default: return std::nullopt;
    }
}

std::optional<AntivirusMalwareType> antivirusMalwareTypeFromRawValue(std::string_view raw) noexcept
{
    for (std::size_t index = 0; index < malwareNames.size(); ++index) {
        if (malwareNames[index] == raw) {
            return static_cast<AntivirusMalwareType>(index);
        }
    }
    return std::nullopt;
}

std::optional<AntivirusTrustedAppType> antivirusTrustedAppTypeFromRawValue(std::int64_t raw) noexcept
{
    if (raw < 0 || raw > 1) {
        return std::nullopt;
    }
    return static_cast<AntivirusTrustedAppType>(raw);
}

std::optional<AntivirusFileEventType> antivirusFileEventTypeFromRawValue(std::int64_t raw) noexcept
{
    if (raw < 0 || raw > 1) {
        return std::nullopt;
    }
    return static_cast<AntivirusFileEventType>(raw);
}

const std::array<AntivirusMalwareType, 19>& antivirusMalwareTypeAllCases() noexcept
{
    // Filled once on the first call by casting each index, which relies on the enumerators
    // counting up from 0.
    static const std::array<AntivirusMalwareType, 19> cases = [] {
        std::array<AntivirusMalwareType, 19> all{};
        for (std::size_t index = 0; index < all.size(); ++index) {
            all[index] = static_cast<AntivirusMalwareType>(index);
        }
        return all;
    }();
    return cases;
}

} // namespace OVAVModels
