#pragma once
// The application's language and the locale-derived values it shows. The localizations are
// those of the string tables' bundle; the user's choice is kept under "ui_preferredLocale" in
// the user-defaults suite named by Constants::mainSecurityApplicationGroupID().

#include "Platform/Locale/Locale.hpp"

#include <optional>
#include <string>
#include <vector>

namespace OVModels::Locale {

// The bundle's localizations that fit the user's preferred languages, best first.
std::vector<Platform::Locale> mainAppSupportedLocales();

// The application's language: chosen once per process from the stored choice and the supported
// locales ("en" when nothing fits), afterwards only changed by setPreferred(). Read and changed
// under one lock; any thread.
Platform::Locale preferred();
// Keeps `locale` as preferred() and stores its identifier under "ui_preferredLocale"; when the
// suite cannot be written the choice holds for this process only.
void setPreferred(const Platform::Locale& locale);

// preferred()'s identifier with "-" as "_"; "zh_Hans" gives "zh".
std::string webLinkLocale();

// The locale "<region lower-cased>_<region>" of the current locale's region when it is an
// available identifier ("DE" -> de_DE); none otherwise. Computed once per process.
std::optional<Platform::Locale> currentRegionLocale();

// Forgets preferred() and currentRegionLocale() so the next read computes them again (tests).
void resetForTesting();

} // namespace OVModels::Locale

namespace OVModels {

// True when the locale's language is written right to left.
bool isRTLCharacterDirection(const Platform::Locale& locale);

// The locale's currency code (the currency identifier from OS version 13.0 on, as on the
// platform; both read the same ICU data here).
std::optional<std::string> actualCurrencyCode(const Platform::Locale& locale);

} // namespace OVModels
