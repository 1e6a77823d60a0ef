#pragma once
// Small enumerations shared by the application: request time-out classes, errors of loading the
// mutual-TLS client identity, appearance themes and the connect control's ripple animations.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace OVModels {

enum class APITimeoutConfiguration { shortTimeout, longTimeout, noTimeout };

// Seconds; noTimeout is 0.0.
double timeout(APITimeoutConfiguration configuration);

// Thrown by the code that loads the client identity.
class MTLSError : public std::runtime_error {
public:
    enum class Case { secPKCS12ImportError, identityNotFound, pkcs12NotFound, unableToLoadCer };

    static MTLSError secPKCS12ImportError(std::int32_t status);
    static MTLSError identityNotFound();
    static MTLSError pkcs12NotFound();
    static MTLSError unableToLoadCer();

    Case errorCase() const noexcept { return case_; }
    // The PKCS #12 import's status; none for the other cases.
    std::optional<std::int32_t> status() const noexcept { return status_; }

private:
    MTLSError(Case errorCase, std::optional<std::int32_t> status);

    Case case_;
    std::optional<std::int32_t> status_;
};

enum class AppAppearanceTheme : std::int64_t { lightMode = 0, darkMode = 1, followSystem = 2 };

std::int64_t rawValue(AppAppearanceTheme theme);
// None for anything but 0, 1 and 2.
std::optional<AppAppearanceTheme> appAppearanceThemeFromRawValue(std::int64_t rawValue);
// The theme's display name, looked up at every call.
std::string localizedString(AppAppearanceTheme theme);

enum class RippleAnimationState { positive, positiveIn, positiveOut, destructive, destructiveIn, destructiveOut, neutral };

// The name of the animation resource ("ripple_neutral").
std::string_view animation(RippleAnimationState state);

} // namespace OVModels
