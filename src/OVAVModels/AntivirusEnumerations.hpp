#pragma once
// Classification of what a scan found and of what a stored record is about. Scan result, file
// type and malware type take their raw values from the engine library's reports; each is made
// from its raw value (none when the value names no case) and gives it back with rawValue().
// JSON: the raw value as a number (a string for the malware type); the file-event type has no
// coded form.

#include "Support/Coding/Coding.hpp"

#include <array>
#include <cstdint>
#include <optional>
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

} // namespace OVAVModels

template <>
struct Support::Coding::Coding<OVAVModels::AntivirusScanResultType> {
    static OVAVModels::AntivirusScanResultType decode(const Decoder& decoder);
    static void encode(Encoder& encoder, OVAVModels::AntivirusScanResultType value);
};

template <>
struct Support::Coding::Coding<OVAVModels::AntivirusFileType> {
    static OVAVModels::AntivirusFileType decode(const Decoder& decoder);
    static void encode(Encoder& encoder, OVAVModels::AntivirusFileType value);
};

template <>
struct Support::Coding::Coding<OVAVModels::AntivirusMalwareType> {
    static OVAVModels::AntivirusMalwareType decode(const Decoder& decoder);
    static void encode(Encoder& encoder, OVAVModels::AntivirusMalwareType value);
};

template <>
struct Support::Coding::Coding<OVAVModels::AntivirusTrustedAppType> {
    static OVAVModels::AntivirusTrustedAppType decode(const Decoder& decoder);
    static void encode(Encoder& encoder, OVAVModels::AntivirusTrustedAppType value);
};
