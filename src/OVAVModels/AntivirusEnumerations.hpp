#pragma once
// Classification of what a scan found and of what a stored record is about. Scan result, file
// type and malware type take their raw values from the engine library's reports; each is made
// from its raw value (none when the value names no case) and gives it back with rawValue().
// JSON: the raw value as a number (a string for the malware type); the file-event type has no
// coded form.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OVAVModels {

// The status code of the engine's file-status report.
enum class AntivirusScanResultType : std::int64_t { clean = 0, infected = 1, suspicious = 2, error = 3, finished = 4 };

// The engine's file-type bits; declaration order regular, archive, inArchive. Both container
// bits together (3) name no case.
enum class AntivirusFileType : std::int64_t { regular = 4, archive = 1, inArchive = 2 };

enum class AntivirusMalwareType {
    adware,
    backdoor,
    constructor,
    dialer,
    dropper,
    exploit,
    game,
    heuristic,
    joke,
    macro,
    packer,
    phishing,
    program,
    riskware,
    script,
    trash,
    trojan,
    virus,
    worm,
};

enum class AntivirusTrustedAppType : std::int64_t { webcamProtection = 0, ransomwareShield = 1 };

enum class AntivirusFileEventType : std::int64_t { trackUnableToDelete = 0, trackMalwareName = 1 };

inline std::int64_t rawValue(AntivirusScanResultType value) noexcept { return static_cast<std::int64_t>(value); }
inline std::int64_t rawValue(AntivirusFileType value) noexcept { return static_cast<std::int64_t>(value); }
inline std::int64_t rawValue(AntivirusTrustedAppType value) noexcept { return static_cast<std::int64_t>(value); }
inline std::int64_t rawValue(AntivirusFileEventType value) noexcept { return static_cast<std::int64_t>(value); }
// The category name in lower case ("heuristic").
std::string_view rawValue(AntivirusMalwareType value) noexcept;

std::optional<AntivirusScanResultType> antivirusScanResultTypeFromRawValue(std::int64_t raw) noexcept;
std::optional<AntivirusFileType> antivirusFileTypeFromRawValue(std::int64_t raw) noexcept;
// Whole text, exact and case-sensitive.
std::optional<AntivirusMalwareType> antivirusMalwareTypeFromRawValue(std::string_view raw) noexcept;
std::optional<AntivirusTrustedAppType> antivirusTrustedAppTypeFromRawValue(std::int64_t raw) noexcept;
std::optional<AntivirusFileEventType> antivirusFileEventTypeFromRawValue(std::int64_t raw) noexcept;

// The 19 categories in declaration order, adware first, worm last.
const std::array<AntivirusMalwareType, 19>& antivirusMalwareTypeAllCases() noexcept;

namespace RawValueDetail {
// Unqualified, so that a rawValue overload declared after this template is found too.
template <class E>
auto rawValueOf(const E& value)
{
    return rawValue(value);
}
} // namespace RawValueDetail

// A RawRepresentation made of this module's rawValue overload for E and the maker fromRaw.
template <class E, class Raw, auto fromRaw>
struct RawValueFunctions {
    using RawValue = Raw;
    static RawValue rawValue(const E& value) { return RawValue(RawValueDetail::rawValueOf(value)); }
    static std::optional<E> fromRawValue(const RawValue& raw) { return fromRaw(raw); }
};

} // namespace OVAVModels

// Raw values for JSON (and the settings store).
template <>
struct OVModels::RawRepresentation<OVAVModels::AntivirusScanResultType>
    : OVAVModels::RawValueFunctions<OVAVModels::AntivirusScanResultType, std::int64_t,
                                    OVAVModels::antivirusScanResultTypeFromRawValue> {};

template <>
struct OVModels::RawRepresentation<OVAVModels::AntivirusFileType>
    : OVAVModels::RawValueFunctions<OVAVModels::AntivirusFileType, std::int64_t,
                                    OVAVModels::antivirusFileTypeFromRawValue> {};

template <>
struct OVModels::RawRepresentation<OVAVModels::AntivirusMalwareType>
    : OVAVModels::RawValueFunctions<OVAVModels::AntivirusMalwareType, std::string,
                                    OVAVModels::antivirusMalwareTypeFromRawValue> {};

template <>
struct OVModels::RawRepresentation<OVAVModels::AntivirusTrustedAppType>
    : OVAVModels::RawValueFunctions<OVAVModels::AntivirusTrustedAppType, std::int64_t,
                                    OVAVModels::antivirusTrustedAppTypeFromRawValue> {};

template <>
struct Support::Coding::Coding<OVAVModels::AntivirusScanResultType>
    : OVModels::RawValueCoding<OVAVModels::AntivirusScanResultType> {};

template <>
struct Support::Coding::Coding<OVAVModels::AntivirusFileType> : OVModels::RawValueCoding<OVAVModels::AntivirusFileType> {};

// The engine's category names reach us from outside: quoted in the error.
template <>
struct Support::Coding::Coding<OVAVModels::AntivirusMalwareType>
    : OVModels::RawValueCoding<OVAVModels::AntivirusMalwareType, OVModels::RawTextInMessage::quoted> {};

template <>
struct Support::Coding::Coding<OVAVModels::AntivirusTrustedAppType>
    : OVModels::RawValueCoding<OVAVModels::AntivirusTrustedAppType> {};
