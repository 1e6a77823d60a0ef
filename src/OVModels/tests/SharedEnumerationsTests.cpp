/*
 * Checks the shared enumerations and the mTLS error type against fixed expected results: timeouts
 * in seconds, raw values turned into themes and back, localized theme names, ripple animation
 * names, and the case and status an error carries. Most tests walk a table of inputs and
 * expectations. The localization test differs in that it writes its own string tables and must
 * reload the text cache after changing the language.
 */
#include "OVModels/Enums/SharedEnumerations.hpp"

#include "Localizations/tests/LocalizationsFixture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace {

using namespace OVModels;

TEST(SharedEnumerationsTest, TimeoutsInSeconds)
{
    EXPECT_EQ(timeout(APITimeoutConfiguration::shortTimeout), 4.0);
    EXPECT_EQ(timeout(APITimeoutConfiguration::longTimeout), 10.0);
    EXPECT_EQ(timeout(APITimeoutConfiguration::noTimeout), 0.0);
}

TEST(SharedEnumerationsTest, AppearanceThemeFromRawValue)
{
    // The 64-bit extremes guard against narrowing: the minimum cut to its low 32 bits is 0, which
    // would wrongly come back as lightMode. The values 3 and -1 sit just outside the valid range 0
    // to 2.
    const std::vector<std::pair<std::int64_t, std::optional<AppAppearanceTheme>>> cases = {
        {0, AppAppearanceTheme::lightMode},
        {1, AppAppearanceTheme::darkMode},
        {2, AppAppearanceTheme::followSystem},
        {3, std::nullopt},
        {-1, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    for (const auto& [raw, theme] : cases) {
        EXPECT_EQ(appAppearanceThemeFromRawValue(raw), theme) << raw;
        // Only recognised values can make the trip back, because dereferencing an empty optional
        // is undefined.
        if (theme) {
            EXPECT_EQ(rawValue(*theme), raw);
        }
    }
    // The same theme is listed twice, so a size of 1 shows that equal themes hash and compare
    // alike.
    const std::unordered_set<AppAppearanceTheme> themes = {AppAppearanceTheme::darkMode, AppAppearanceTheme::darkMode};
    EXPECT_EQ(themes.size(), 1u);
}

TEST(SharedEnumerationsTest, AppearanceThemeNamesFollowTheLanguage)
{
    LocalizationsTesting::LocalizationsFixture bundle;
    bundle.writeTable("en", "Settings",
                      R"("app_appearance_light_mode" = "Light"; "app_appearance_dark_mode" = "Dark";
                         "app_appearance_follow_system" = "System";)");
    // The German table leaves out dark mode on purpose. After the switch to "de", that name must
    // fall back to the English "Dark", while light mode becomes "Hell".
    bundle.writeTable("de", "Settings", R"("app_appearance_light_mode" = "Hell";)");
    bundle.setPreferredLanguages({"en"});
    EXPECT_EQ(localizedString(AppAppearanceTheme::lightMode), "Light");
    EXPECT_EQ(localizedString(AppAppearanceTheme::darkMode), "Dark");
    EXPECT_EQ(localizedString(AppAppearanceTheme::followSystem), "System");

    // Texts without arguments are cached: a language change shows once the cache is reloaded.
    bundle.setPreferredLanguages({"de"});
    L10n::reloadLocalizations();
    EXPECT_EQ(localizedString(AppAppearanceTheme::lightMode), "Hell");
    EXPECT_EQ(localizedString(AppAppearanceTheme::darkMode), "Dark");
}

TEST(SharedEnumerationsTest, RippleAnimationNames)
{
    const std::vector<std::pair<RippleAnimationState, std::string_view>> cases = {
        {RippleAnimationState::positive, "ripple_positive"},
        {RippleAnimationState::positiveIn, "ripple_positive_in"},
        {RippleAnimationState::positiveOut, "ripple_positive_out"},
        {RippleAnimationState::destructive, "ripple_destructive"},
        {RippleAnimationState::destructiveIn, "ripple_destructive_in"},
        {RippleAnimationState::destructiveOut, "ripple_destructive_out"},
        {RippleAnimationState::neutral, "ripple_neutral"},
    };
    for (const auto& [state, name] : cases) {
        EXPECT_EQ(animation(state), name);
    }
}

TEST(SharedEnumerationsTest, MTLSErrorCarriesItsCaseAndStatus)
{
    try {
        throw MTLSError::secPKCS12ImportError(-25264);
    } catch (const MTLSError& error) {
        EXPECT_EQ(error.errorCase(), MTLSError::Case::secPKCS12ImportError);
        EXPECT_EQ(error.status(), -25264);
        // The status must also appear in the message text, so that a log of what() alone still
        // shows the code.
        EXPECT_NE(std::string(error.what()).find("-25264"), std::string::npos);
    }
    EXPECT_EQ(MTLSError::identityNotFound().errorCase(), MTLSError::Case::identityNotFound);
    // Cases created without a status report an empty optional rather than 0.
    EXPECT_EQ(MTLSError::pkcs12NotFound().status(), std::nullopt);
    EXPECT_EQ(MTLSError::unableToLoadCer().errorCase(), MTLSError::Case::unableToLoadCer);
    EXPECT_THROW(throw MTLSError::unableToLoadCer(), std::runtime_error);
}

} // namespace
