/*
 * Translates the shared enumerations into seconds, error texts, raw numbers, display names and
 * animation names. Switches over an enumeration have no default: the last case breaks to a return
 * after the switch, so compilers can warn about an unhandled enumerator while every path still
 * returns a value. MTLSError values come from factories that pair a case with its status, and
 * their text is composed once, at construction.
 */
#include "OVModels/Enums/SharedEnumerations.hpp"

#include "Localizations/L10n.hpp"

namespace OVModels {

double timeout(APITimeoutConfiguration configuration)
{
    switch (configuration) {
    case APITimeoutConfiguration::shortTimeout:
        return 4.0;
    case APITimeoutConfiguration::longTimeout:
        return 10.0;
    case APITimeoutConfiguration::noTimeout:
        break;
    }
    return 0.0;
}

namespace {

// Only the import case uses the status: -5 gives "MTLSError.secPKCS12ImportError(-5)".
std::string describe(MTLSError::Case errorCase, std::optional<std::int32_t> status)
{
    switch (errorCase) {
    case MTLSError::Case::secPKCS12ImportError:
        return "MTLSError.secPKCS12ImportError(" + std::to_string(status.value_or(0)) + ")";
    case MTLSError::Case::identityNotFound:
        return "MTLSError.identityNotFound";
    case MTLSError::Case::pkcs12NotFound:
        return "MTLSError.pkcs12NotFound";
    case MTLSError::Case::unableToLoadCer:
        break;
    }
    return "MTLSError.unableToLoadCer";
}

} // namespace

// The text has to be ready before the base is constructed, since std::runtime_error offers no way
// to set it later.
MTLSError::MTLSError(Case errorCase, std::optional<std::int32_t> status)
    : std::runtime_error(describe(errorCase, status)), case_(errorCase), status_(status)
{
}

// The one factory that passes a status; the constructor is private, so the other cases can't carry
// one.
MTLSError MTLSError::secPKCS12ImportError(std::int32_t status) { return MTLSError(Case::secPKCS12ImportError, status); }
MTLSError MTLSError::identityNotFound() { return MTLSError(Case::identityNotFound, std::nullopt); }
MTLSError MTLSError::pkcs12NotFound() { return MTLSError(Case::pkcs12NotFound, std::nullopt); }
MTLSError MTLSError::unableToLoadCer() { return MTLSError(Case::unableToLoadCer, std::nullopt); }

std::int64_t rawValue(AppAppearanceTheme theme) { return static_cast<std::int64_t>(theme); }

// A plain cast would turn 7 into a theme without an enumerator; the switch returns nothing
// instead. Its numbers must match those in the enumeration, or rawValue would no longer
// round-trip.
std::optional<AppAppearanceTheme> appAppearanceThemeFromRawValue(std::int64_t rawValue)
{
    switch (rawValue) {
    case 0:
        return AppAppearanceTheme::lightMode;
    case 1:
        return AppAppearanceTheme::darkMode;
    case 2:
        return AppAppearanceTheme::followSystem;
    default:
        return std::nullopt;
    }
}

std::string localizedString(AppAppearanceTheme theme)
{
    switch (theme) {
    case AppAppearanceTheme::lightMode:
        return L10n::Settings::appAppearanceLightMode();
    case AppAppearanceTheme::darkMode:
        return L10n::Settings::appAppearanceDarkMode();
    case AppAppearanceTheme::followSystem:
        break;
    }
    return L10n::Settings::appAppearanceFollowSystem();
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view animation(RippleAnimationState state)
{
    switch (state) {
    case RippleAnimationState::positive:
        return "ripple_positive";
    case RippleAnimationState::positiveIn:
        return "ripple_positive_in";
    case RippleAnimationState::positiveOut:
        return "ripple_positive_out";
    case RippleAnimationState::destructive:
        return "ripple_destructive";
    case RippleAnimationState::destructiveIn:
        return "ripple_destructive_in";
    case RippleAnimationState::destructiveOut:
        return "ripple_destructive_out";
    case RippleAnimationState::neutral:
        break;
    }
    return "ripple_neutral";
}

} // namespace OVModels
