#pragma once
// What the scanners, the engine manager and the antivirus service throw: an engine code wrapped as
// avEngineError, a code the library does not know as unknownError, or one of the service's own
// conditions. Crosses to the application as {errorDomain, errorCode()}.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineError.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace Antivirus {

class AntivirusServiceError : public std::exception {
public:
    enum class Case {
        unknownError,
        avEngineError,
        noAntivirusFolderInAppCatalog,
        productKeyIsMissing,
        noInstances,
        scanStoppedManually,
        noSuchScannerRegistered,
        noAntivirusFolderInExtensionCatalog,
    };

    static constexpr std::string_view errorDomain = "Orvanta.AntivirusServiceError";

    static AntivirusServiceError unknownError(std::optional<std::int64_t> code);
    static AntivirusServiceError avEngineError(AVEngineError error);
    static AntivirusServiceError noAntivirusFolderInAppCatalog() { return AntivirusServiceError(Case::noAntivirusFolderInAppCatalog); }
    static AntivirusServiceError productKeyIsMissing() { return AntivirusServiceError(Case::productKeyIsMissing); }
    static AntivirusServiceError noInstances() { return AntivirusServiceError(Case::noInstances); }
    static AntivirusServiceError scanStoppedManually() { return AntivirusServiceError(Case::scanStoppedManually); }
    static AntivirusServiceError noSuchScannerRegistered() { return AntivirusServiceError(Case::noSuchScannerRegistered); }
    static AntivirusServiceError noAntivirusFolderInExtensionCatalog()
    {
        return AntivirusServiceError(Case::noAntivirusFolderInExtensionCatalog);
    }

    // A code returned by a shim function: a library code gives avEngineError, -1 and -3 to -7 the
    // service's own cases, anything else unknownError with the code.
    static AntivirusServiceError fromCode(std::int64_t code);

    Case errorCase() const noexcept { return case_; }
    // unknownError's code (absent for the other cases and for an unknownError without code).
    std::optional<std::int64_t> code() const noexcept { return code_; }
    // avEngineError's engine error.
    std::optional<AVEngineError> engineError() const noexcept { return engineError_; }
    // True for the cases without payload (the walk stops on them).
    bool hasNoPayload() const noexcept { return case_ != Case::unknownError && case_ != Case::avEngineError; }

    // "Unknown error occurred with code - Optional(5000)", the engine's text, "Scan stopped manually", ...
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // The code in errorDomain: the carried code (-9999 without), the engine code, or -1, -3 to -7.
    std::int64_t errorCode() const noexcept;

    friend bool operator==(const AntivirusServiceError& a, const AntivirusServiceError& b) noexcept
    {
        return a.case_ == b.case_ && a.code_ == b.code_ && a.engineError_ == b.engineError_;
    }

private:
    explicit AntivirusServiceError(Case errorCase, std::optional<std::int64_t> code = std::nullopt,
                                   std::optional<AVEngineError> engineError = std::nullopt);

    Case case_;
    std::optional<std::int64_t> code_;
    std::optional<AVEngineError> engineError_;
    std::string description_;
};

// The case name ("noInstances").
std::string_view caseName(AntivirusServiceError::Case errorCase) noexcept;

} // namespace Antivirus
