/*
 * Builds the error value that scanners and the service throw, and maps it to and from plain
 * integer codes. The factories go through one private constructor, which renders the text once and
 * stores it beside the case and its payload. fromCode turns a number into a case and errorCode
 * turns the case back, so the two switches must keep the same numbers. A new case also needs a
 * branch in describe and caseName.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"

namespace Antivirus {

namespace {

// Runs once per error, from the constructor, because what() hands out a pointer into the stored
// string and so cannot build the text on demand.
std::string describe(AntivirusServiceError::Case errorCase, const std::optional<std::int64_t>& code,
                     const std::optional<AVEngineError>& engineError)
{
    using Case = AntivirusServiceError::Case;
    switch (errorCase) {
    case Case::unknownError:
        // The code is rendered as the optional it is, as the application has always shown it.
        return "Unknown error occurred with code - " + (code ? "Optional(" + std::to_string(*code) + ")" : "nil");
    case Case::avEngineError:
        return engineError ? std::string(errorDescription(*engineError)) : std::string();
    case Case::noAntivirusFolderInAppCatalog:
        return "Antivirus folder path is not existant";
    case Case::productKeyIsMissing:
        return "Product key is missing";
    case Case::noInstances:
        return "No scan instances registered";
    case Case::scanStoppedManually:
        return "Scan stopped manually";
    case Case::noSuchScannerRegistered:
        return "Scanner is not registered";
    case Case::noAntivirusFolderInExtensionCatalog:
        return "Antivirus extension folder path is not setup properly";
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn when a new case is left out.
    return {};
}

} // namespace

AntivirusServiceError::AntivirusServiceError(Case errorCase, std::optional<std::int64_t> code,
                                             std::optional<AVEngineError> engineError)
    : case_(errorCase), code_(code), engineError_(engineError), description_(describe(errorCase, code, engineError))
{
}

AntivirusServiceError AntivirusServiceError::unknownError(std::optional<std::int64_t> code)
{
    return AntivirusServiceError(Case::unknownError, code);
}

AntivirusServiceError AntivirusServiceError::avEngineError(AVEngineError error)
{
    return AntivirusServiceError(Case::avEngineError, std::nullopt, error);
}

// Every number yields an error, 0 included, so a caller has to rule out success first. The
// engine's own codes are looked up before the switch and win over the service's negative ones.
AntivirusServiceError AntivirusServiceError::fromCode(std::int64_t code)
{
    if (const auto engineError = avEngineErrorFromRawValue(code)) {
        return avEngineError(*engineError);
    }
    switch (code) {
    case -1:
        return noAntivirusFolderInAppCatalog();
    case -3:
        return productKeyIsMissing();
    case -4:
        return noInstances();
    case -5:
        return scanStoppedManually();
    case -6:
        return noSuchScannerRegistered();
    case -7:
        return noAntivirusFolderInExtensionCatalog();
    default:
        // Keeps the number: -2, if the engine lookup does not claim it, becomes unknownError(-2),
        // reads "Optional(-2)" and comes back from errorCode() as -2.
        return unknownError(code);
    }
}

std::int64_t AntivirusServiceError::errorCode() const noexcept
{
    switch (case_) {
    case Case::unknownError:
        // A missing code and a carried -9999 give the same result here; only code() tells them
        // apart.
        return code_.value_or(-9999);
    case Case::avEngineError:
        return engineError_ ? rawValue(*engineError_) : -9999;
    case Case::noAntivirusFolderInAppCatalog:
        return -1;
    case Case::productKeyIsMissing:
        return -3;
    case Case::noInstances:
        return -4;
    case Case::scanStoppedManually:
        return -5;
    case Case::noSuchScannerRegistered:
        return -6;
    case Case::noAntivirusFolderInExtensionCatalog:
        return -7;
    }
    return -9999;
}

// The views point at string literals, so they stay valid after the error is gone; a value outside
// the enumeration gives an empty view.
std::string_view caseName(AntivirusServiceError::Case errorCase) noexcept
{
    using Case = AntivirusServiceError::Case;
    switch (errorCase) {
    case Case::unknownError:
        return "unknownError";
    case Case::avEngineError:
        return "avEngineError";
    case Case::noAntivirusFolderInAppCatalog:
        return "noAntivirusFolderInAppCatalog";
    case Case::productKeyIsMissing:
        return "productKeyIsMissing";
    case Case::noInstances:
        return "noInstances";
    case Case::scanStoppedManually:
        return "scanStoppedManually";
    case Case::noSuchScannerRegistered:
        return "noSuchScannerRegistered";
    case Case::noAntivirusFolderInExtensionCatalog:
        return "noAntivirusFolderInExtensionCatalog";
    }
    return {};
}

} // namespace Antivirus
