/*
 * Decides which language the application uses and derives the web-link and region locales from it
 * or from the system. Values are computed on first use and kept in one State behind a mutex, so
 * later calls return the remembered answer. The first read of preferred() ranks the stored choice
 * ahead of the supported locales and matches both against the bundle's localizations.
 * setPreferred() replaces the remembered value and then tries to store it, while resetForTesting()
 * empties the memory so that the next reads start over.
 */
#include "OVModels/Locale/LocalePreferences.hpp"

#include "Localizations/LocalizationsBundle.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "Platform/Locale/PreferredLocalizations.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <algorithm>
#include <mutex>

namespace OVModels::Locale {

namespace {

constexpr const char* preferredLocaleKey = "ui_preferredLocale";

// The once-values; one lock makes the first computation and every later change of preferred()
// safe from any thread.
struct State {
    std::mutex mutex;
    std::optional<Platform::Locale> preferred;
    // Two levels of optional: the outer one empty means not computed yet, the inner one empty
    // means computed with no matching locale.
    std::optional<std::optional<Platform::Locale>> regionLocale;
};

State& state()
{
    static State shared;
    return shared;
}

// Turns a failure to open the suite into null, so callers have one check for "no storage" and
// language selection goes on without it.
std::shared_ptr<Platform::UserDefaults> groupSuite()
{
    try {
        return Platform::UserDefaults::suite(Constants::mainSecurityApplicationGroupID());
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<std::string> storedChoice()
{
    const auto suite = groupSuite();
    if (!suite) {
        return std::nullopt;
    }
    try {
        return suite->string(preferredLocaleKey);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs while preferred() holds the mutex, which is not recursive: calling preferred(),
// setPreferred() or currentRegionLocale() from here would deadlock.
Platform::Locale initialPreferred()
{
    std::vector<std::string> preferences;
    if (auto stored = storedChoice()) {
        preferences.push_back(std::move(*stored));
    }
    // The supported locales follow the stored choice, so a stored language that the bundle lacks
    // falls through to the user's system languages.
    for (const auto& locale : mainAppSupportedLocales()) {
        preferences.push_back(locale.identifier());
    }
    const auto chosen =
        Platform::preferredLocalizations(Localizations::localizationsBundle()->localizations(), preferences);
    return chosen.empty() ? Platform::Locale("en") : Platform::Locale(chosen.front());
}

} // namespace

std::vector<Platform::Locale> mainAppSupportedLocales()
{
    std::vector<Platform::Locale> locales;
    for (auto& identifier : Platform::preferredLocalizations(Localizations::localizationsBundle()->localizations())) {
        locales.emplace_back(std::move(identifier));
    }
    return locales;
}

Platform::Locale preferred()
{
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    if (!shared.preferred) {
        shared.preferred = initialPreferred();
    }
    return *shared.preferred;
}

void setPreferred(const Platform::Locale& locale)
{
    auto& shared = state();
    // The write stays under the lock so that the stored choice ends as the last value set.
    std::lock_guard lock(shared.mutex);
    // Memory is updated before storage is tried, so an early return or a failed write still leaves
    // the new choice in force.
    shared.preferred = locale;
    const auto suite = groupSuite();
    if (!suite) {
        return;
    }
    try {
        suite->set(preferredLocaleKey, Platform::PropertyListValue(locale.identifier()));
    } catch (const std::exception&) {
        // Not saved: the choice holds for this process only.
    }
}

std::string webLinkLocale()
{
    // Works on a copy, so the remembered locale keeps its hyphens: "pt-BR" gives "pt_BR", while
    // "zh-Hans" becomes "zh_Hans" and then "zh".
    auto identifier = preferred().identifier();
    std::replace(identifier.begin(), identifier.end(), '-', '_');
    return identifier == "zh_Hans" ? std::string("zh") : identifier;
}

std::optional<Platform::Locale> currentRegionLocale()
{
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    if (!shared.regionLocale) {
        // Marks the value as computed before looking, so a missing region or an unlisted candidate
        // is remembered as none and not searched for again.
        shared.regionLocale.emplace();
        if (const auto region = Platform::Locale::current().regionCode()) {
            auto lower = *region;
            // Lowers ASCII letters by hand, so the result does not depend on the C locale.
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            const auto candidate = lower + "_" + *region;
            const auto& available = Platform::Locale::availableIdentifiers();
            if (std::find(available.begin(), available.end(), candidate) != available.end()) {
                *shared.regionLocale = Platform::Locale(candidate);
            }
        }
    }
    return *shared.regionLocale;
}

void resetForTesting()
{
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    // The choice in the suite is left alone, so the next preferred() reads it again.
    shared.preferred.reset();
    shared.regionLocale.reset();
}

} // namespace OVModels::Locale

namespace OVModels {

bool isRTLCharacterDirection(const Platform::Locale& locale)
{
    return locale.characterDirection() == Platform::Locale::LanguageDirection::rightToLeft;
}

std::optional<std::string> actualCurrencyCode(const Platform::Locale& locale)
{
    // From OS version 13.0 the platform answers with the currency's identifier, before that with
    // the currency code; both come from the same ICU data here, so there is one path.
    return locale.currencyCode();
}

} // namespace OVModels
