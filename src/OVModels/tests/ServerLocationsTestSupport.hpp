/*
 * Points the process-wide main bundle, string tables and locale preferences at the source tree's
 * Localizations folder for the life of one test, then clears them. A separate reader lists a
 * table's keys straight from the file on disk, without going through that shared lookup.
 */
#pragma once
// The shipped string tables as the main bundle, English preferred, for one test.

#include "OVModels/Locale/LocalePreferences.hpp"

#include "Localizations/L10n.hpp"
#include "Localizations/LocalizationsBundle.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

class ShippedTablesTest : public ::testing::Test {
protected:
    explicit ShippedTablesTest(std::vector<std::string> languages = {"en"})
    {
        // Three parent steps climb from src/OVModels/tests/ to src, where Localizations lies
        // beside OVModels.
        const auto localizations = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Localizations";
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
            localizations, nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}}));
        Localizations::resetLocalizationsBundleForTesting();
        environment->setPreferredLanguages(std::move(languages));
        L10n::reloadLocalizations();
        OVModels::Locale::resetForTesting();
    }
    ~ShippedTablesTest() override
    {
        Platform::Bundle::setMain(nullptr);
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
        OVModels::Locale::resetForTesting();
    }
    std::shared_ptr<Platform::FakeLocaleEnvironment> environment = std::make_shared<Platform::FakeLocaleEnvironment>();
    // Declared after environment, which initialises it. Both exist before the constructor body
    // runs and outlive the destructor body, so each reload happens under the fake environment.
    Platform::ScopedLocaleEnvironment scoped{environment};
};

// The keys of a shipped table, read as the file's "key" = "text"; lines.
inline std::set<std::string> shippedKeys(const std::string& language, const std::string& table)
{
    const auto file = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Localizations" / "Resources"
        / "Localizations_Localizations.bundle" / (language + ".lproj") / (table + ".strings");
    std::ifstream stream(file);
    std::set<std::string> keys;
    std::string line;
    while (std::getline(stream, line)) {
        if (line.size() > 1 && line[0] == '"') {
            // For "cancel_button" = "Cancel"; the closing quote is at index 14, so 13 characters
            // are taken from index 1. A file that can't be opened gives an empty set, not an
            // error.
            keys.insert(line.substr(1, line.find('"', 1) - 1));
        }
    }
    return keys;
}
