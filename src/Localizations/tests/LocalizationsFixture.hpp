/*
 * Gives a test its own process-wide localization state and takes it down again. The constructor
 * installs the main bundle and then discards the bundle and strings found earlier, and the
 * destructor does the same with no main bundle. Because that state is shared by the whole process,
 * two fixtures must not be alive at once. Tables and language folders written through the fixture
 * are announced at once, so a test can write and look up in turn.
 */
#pragma once
// A main bundle in a fresh temporary root with its own "Localizations_Localizations.bundle",
// a fake locale environment, and the string cache and bundle search reset around each test.

#include "Localizations/L10n.hpp"
#include "Localizations/LocalizationsBundle.hpp"
#include "Localizations/TableChanges.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"
#include "tests/support/TempRoot.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace LocalizationsTesting {

class LocalizationsFixture {
public:
    LocalizationsFixture()
        : environment_(std::make_shared<Platform::FakeLocaleEnvironment>()), scopedEnvironment_(environment_)
    {
        std::filesystem::create_directories(bundlePath());
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
            appPath(), nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}}));
        // Comes after setMain: a search result left from an earlier test would otherwise still
        // point into that test's folder.
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }

    ~LocalizationsFixture()
    {
        // The destructor's body runs before the members are destroyed, so the main bundle is
        // withdrawn while its folder and the fake environment still exist.
        Platform::Bundle::setMain(nullptr);
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }

    // A copy's destructor would reset the shared state while the first fixture is still in use.
    LocalizationsFixture(const LocalizationsFixture&) = delete;
    LocalizationsFixture& operator=(const LocalizationsFixture&) = delete;

    std::filesystem::path appPath() const { return root_.path() / "App"; }
    std::filesystem::path bundlePath() const { return appPath() / "Resources" / "Localizations_Localizations.bundle"; }

    // Writes <bundle>/<language>.lproj/<table>.strings (the bundle folder itself for "").
    void writeTable(const std::string& language, const std::string& table, const std::string& contents) const
    {
        // For example "de" and "Menu" give de.lproj/Menu.strings, and "" and "Shared" give
        // Shared.strings directly in the bundle.
        const auto folder = language.empty() ? bundlePath() : bundlePath() / (language + ".lproj");
        std::filesystem::create_directories(folder);
        // The stream is a temporary that closes at the end of this statement, so the contents are
        // written out before the change is announced.
        std::ofstream(folder / (table + ".strings"), std::ios::binary | std::ios::trunc) << contents;
        // Seen by the very next lookup rather than within the lookup's check interval.
        Localizations::noticeTableChangesNow();
    }

    void makeLanguageFolder(const std::string& language) const
    {
        std::filesystem::create_directories(bundlePath() / (language + ".lproj"));
        Localizations::noticeTableChangesNow();
    }

    Platform::FakeLocaleEnvironment& environment() const { return *environment_; }
    void setPreferredLanguages(std::vector<std::string> languages) const
    {
        environment_->setPreferredLanguages(std::move(languages));
    }

private:
    // Order matters here: scopedEnvironment_ is built from environment_ and must follow it.
    // Destruction runs in reverse, so the temporary root goes last.
    TestSupport::TempRoot root_;
    std::shared_ptr<Platform::FakeLocaleEnvironment> environment_;
    Platform::ScopedLocaleEnvironment scopedEnvironment_;
};

} // namespace LocalizationsTesting
