// Reading the engine's setup configuration back from the settings the application stored: the order
// of the checks, the error of each missing value, the default main application path, and refusal of
// an engine folder outside the product's folders.
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"

#include "OVAVRealmModels/AntivirusRealmConfigurationError.hpp"
#include "OVModels/Settings/TypedKey.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using Antivirus::AntivirusServiceError;
using Antivirus::AVEngineManager;

// Fixture for loading the setup configuration from stored settings. A test takes the full set from
// all(), changes or erases entries, writes the result with store() and loads it through manager(),
// which reads the same group suite.
class SetupConfiguration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to exist, because fs::canonical, used for the expected path below, throws
        // for a missing one. It lies under the application support folder, a place the loader
        // accepts.
        engineFolder = Platform::FileSystemLayout::applicationSupport() / "Orvanta" / "engine";
        fs::create_directories(engineFolder);
        // The tests write only to the group suite; the standard one is there because OVSettings
        // takes both.
        group = Platform::UserDefaults::suite("avshim-group");
        standard = Platform::UserDefaults::suite("avshim-standard");
    }

    // Stores every value of `values`, removes every other one of the five keys.
    void store(const std::map<std::string, std::string>& values)
    {
        // Going through the fixed key list rather than the map clears keys a former call wrote, so
        // the rows of a table test don't leak into each other.
        for (const char* key : {"avSysEx_productId", "avSysEx_updateFolderPath", "avSysEx_realmFilePath",
                                "avSysEx_clqFileFolderPath", "avSysEx_mainAppPath"}) {
            const auto it = values.find(key);
            OVModels::TypedKey<std::optional<std::string>>(key).write(
                it != values.end() ? std::optional<std::string>(it->second) : std::nullopt, *group);
        }
    }

    // A complete set that loads without error. Only the engine folder is created on disk; the
    // other paths are compared as plain strings.
    std::map<std::string, std::string> all() const
    {
        return {{"avSysEx_productId", "41234"},
                {"avSysEx_updateFolderPath", engineFolder.string()},
                {"avSysEx_realmFilePath", "/var/lib/Orvanta/orvanta.antivirusSysEx.realm"},
                {"avSysEx_clqFileFolderPath", "/var/lib/Orvanta/clq"},
                {"avSysEx_mainAppPath", "/opt/Orvanta.app/"}};
    }

    // Each call builds a new manager, so no state held in an earlier manager can affect the next
    // load.
    AVEngineManager manager() const { return AVEngineManager(OVModels::OVSettings(group, standard)); }

    TestSupport::TempRoot root;
    fs::path engineFolder;
    std::shared_ptr<Platform::UserDefaults> group;
    std::shared_ptr<Platform::UserDefaults> standard;
};

TEST_F(SetupConfiguration, AllStoredValuesAreReadBack)
{
    store(all());
    const auto configuration = manager().loadSetupConfiguration();
    EXPECT_EQ(configuration.productId, "41234");
    // The loader returns the folder in resolved form, so the expectation is resolved as well
    // instead of being compared with the stored text.
    EXPECT_EQ(configuration.updateFolderPath, fs::canonical(engineFolder).string());
    EXPECT_EQ(configuration.realmFilePath, "/var/lib/Orvanta/orvanta.antivirusSysEx.realm");
    EXPECT_EQ(configuration.clqFileFolderPath, "/var/lib/Orvanta/clq");
    EXPECT_EQ(configuration.mainAppPath, "/opt/Orvanta.app/");
}

TEST_F(SetupConfiguration, WithoutMainAppPathTheDefaultBundleIsUsed)
{
    auto values = all();
    values.erase("avSysEx_mainAppPath");
    store(values);
    EXPECT_EQ(manager().loadSetupConfiguration().mainAppPath, "/Applications/Orvanta.app/");
}

TEST_F(SetupConfiguration, TheFirstMissingValueDecidesTheError)
{
    using Case = AntivirusServiceError::Case;
    struct Row {
        const char* name;
        std::vector<std::string> missing;
        std::optional<Case> serviceError; // none: the database configuration's error
    };
    // Rows lacking several values pin the order: the product id is reported before the update
    // folder and the database path, and either of those before the cloud-file folder. For example,
    // with the update and cloud-file folders both missing, the error is
    // noAntivirusFolderInAppCatalog.
    const Row rows[] = {
        {"product id", {"avSysEx_productId"}, Case::productKeyIsMissing},
        {"product id before everything else", {"avSysEx_productId", "avSysEx_updateFolderPath", "avSysEx_realmFilePath"},
         Case::productKeyIsMissing},
        {"update folder", {"avSysEx_updateFolderPath", "avSysEx_clqFileFolderPath"}, Case::noAntivirusFolderInAppCatalog},
        {"database path", {"avSysEx_realmFilePath", "avSysEx_clqFileFolderPath"}, std::nullopt},
        {"cloud-file folder", {"avSysEx_clqFileFolderPath"}, Case::noAntivirusFolderInExtensionCatalog},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto values = all();
        for (const auto& key : row.missing) {
            values.erase(key);
        }
        store(values);
        try {
            (void)manager().loadSetupConfiguration();
            ADD_FAILURE() << "no error";
        } catch (const AntivirusServiceError& error) {
            // Stops before the dereference below when a service error arrives in the row that
            // expects the database configuration's error.
            ASSERT_TRUE(row.serviceError.has_value()) << error.what();
            EXPECT_EQ(error.errorCase(), *row.serviceError);
        } catch (const OVAVRealmModels::AntivirusRealmConfigurationException& error) {
            EXPECT_FALSE(row.serviceError.has_value());
            EXPECT_EQ(error.error(), OVAVRealmModels::AntivirusRealmConfigurationError::missingRealmFilePath());
        }
    }
}

TEST_F(SetupConfiguration, EngineFolderOutsideTheProductFoldersIsRefused)
{
    // The folder is created so that it is refused for its location and not for being absent.
    const fs::path elsewhere = root.path() / "tmp" / "engine";
    fs::create_directories(elsewhere);
    // As text this path begins with the accepted engine folder, so a plain prefix comparison would
    // let it through. Its four ".." steps leave engine, Orvanta and two levels of the application
    // support path.
    const fs::path escaping = engineFolder / ".." / ".." / ".." / ".." / "tmp" / "engine";
    for (const auto& folder : {elsewhere, escaping}) {
        SCOPED_TRACE(folder.string());
        auto values = all();
        values["avSysEx_updateFolderPath"] = folder.string();
        store(values);
        try {
            (void)manager().loadSetupConfiguration();
            ADD_FAILURE() << "accepted";
        } catch (const AntivirusServiceError& error) {
            // A refused folder gives the same error as a missing one.
            EXPECT_EQ(error, AntivirusServiceError::noAntivirusFolderInAppCatalog());
        }
    }
}

} // namespace
