/*
 * Checks which stored paths openAntivirusRealm accepts when it opens the extension's database, and
 * how the error it throws converts to and from a platform error. The fixture builds a folder tree
 * under a temporary root, with one allowed folder and one outside it. Its cases store a path in
 * the settings, call the opener, then look at the opened configuration or at the files on disk.
 * The error conversions need neither folders nor settings.
 */
#include "OVAVRealmModels/AntivirusRealmOpener.hpp"
#include "OVAVRealmModels/ExcludedFile.hpp"
#include "OVAVRealmModels/ScheduledScan.hpp"

#include "OVModels/Constants/Constants.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

namespace {

using namespace OVAVRealmModels;
using namespace OVModels;
namespace fs = std::filesystem;

class AntivirusRealmOpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        allowed = root.path() / "var/lib/Orvanta";
        fs::create_directories(allowed / "db");
        fs::create_directories(root.path() / "elsewhere");
        // The link lies inside the allowed folder but leads out of it, so a check on the path's
        // text alone would let it pass.
        fs::create_directory_symlink(root.path() / "elsewhere", allowed / "link");
    }

    // Counts regular files at every depth; folders add nothing, so 0 means that a refused open
    // left no file behind.
    std::size_t filesUnder(const fs::path& folder) const
    {
        std::size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    }

    TestSupport::TempRoot root;
    fs::path allowed;
    OVModels::OVSettingsAntivirusSystemExtension settings{Platform::UserDefaults::suite("avrealm-opener-tests")};
    const std::string fileName{OVModels::Constants::Antivirus::realmSysExFileName};
};

TEST_F(AntivirusRealmOpenerTest, TheExtensionOpensOnlyItsFileInsideAnAllowedFolder)
{
    // The detour through .. still ends in db, so the path is accepted and reported in its resolved
    // form.
    settings.setRealmFilePath((allowed / "db" / ".." / "db" / fileName).string());
    auto realm = openAntivirusRealm(settings, true, {allowed});
    EXPECT_EQ(realm->configuration().fileURL, fs::canonical(allowed / "db") / fileName);
    EXPECT_EQ(realm->configuration().objectTypes.size(), 4u);
    EXPECT_TRUE(fs::exists(allowed / "db" / fileName));
    EXPECT_THROW(realm->objects<ScheduledScan>(), RealmError); // the history classes are not its own
    realm.reset();

    const std::vector<std::optional<std::string>> refused{
        std::nullopt,
        (allowed / "db" / (fileName + ".bak")).string(), // contains the name, is another file
        (allowed / "db" / fileName / ".." / "other.realm").string(), // names it on the way only
        (allowed / "link" / fileName).string(), // leaves the folder through a link
        (root.path() / "elsewhere" / fileName).string(),
        fileName,
    };
    // Each refused path must raise the same error as no path at all, and no file may appear
    // afterwards: elsewhere stays empty, which also covers the link, and other.realm is not
    // created.
    for (const auto& stored : refused) {
        SCOPED_TRACE(stored.value_or("(none)"));
        settings.setRealmFilePath(stored);
        try {
            openAntivirusRealm(settings, true, {allowed});
            ADD_FAILURE() << "opened";
        } catch (const AntivirusRealmConfigurationException& error) {
            EXPECT_EQ(error.error(), AntivirusRealmConfigurationError::missingRealmFilePath());
        }
        EXPECT_EQ(filesUnder(root.path() / "elsewhere"), 0u);
        EXPECT_FALSE(fs::exists(allowed / "db" / "other.realm"));
    }
}

TEST_F(AntivirusRealmOpenerTest, TheExtensionIsToldByItsBundleIdentifier)
{
    const nlohmann::json info{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.Antivirus"}};
    Platform::Bundle::setMain(std::make_shared<Platform::Bundle>("/opt/orvanta/Antivirus", info));
    // The main bundle is shared by the whole process, so the destructor resets it even when the
    // test leaves early by an exception.
    struct ResetMain {
        ~ResetMain() { Platform::Bundle::setMain(nullptr); }
    } resetMain;
    // The product's folders: the system's application-support folder among them.
    const auto path = Platform::FileSystemLayout::applicationSupport() / "Orvanta" / "db" / fileName;
    settings.setRealmFilePath(path.string());
    // With the settings alone, the opener works out for itself that this is the extension and
    // which folders are allowed; four classes in the result show that it chose the extension's
    // set.
    auto realm = openAntivirusRealm(settings);
    EXPECT_EQ(realm->configuration().fileURL, fs::canonical(path));
    EXPECT_EQ(realm->configuration().objectTypes.size(), 4u);
}

TEST(AntivirusRealmConfigurationErrorTest, CrossesAsAPlatformErrorOfItsDomain)
{
    const auto error = AntivirusRealmConfigurationError::missingRealmFilePath();
    EXPECT_EQ(AntivirusRealmConfigurationError::errorDomain, "Orvanta.AntivirusRealmConfigurationError");
    EXPECT_EQ(error.nsError().domain(), AntivirusRealmConfigurationError::errorDomain);
    EXPECT_EQ(error.nsError().code(), 1);
    EXPECT_TRUE(error.nsError().userInfo().empty());

    const std::string domain(AntivirusRealmConfigurationError::errorDomain);
    EXPECT_EQ(AntivirusRealmConfigurationError::fromNSError(Platform::Error(domain, 1)), error);
    // Only code 1 in the right domain converts back: code 2, a foreign domain with code 1, and raw
    // value 0 each give no error value.
    EXPECT_EQ(AntivirusRealmConfigurationError::fromNSError(Platform::Error(domain, 2)), std::nullopt);
    EXPECT_EQ(AntivirusRealmConfigurationError::fromNSError(Platform::Error("NSCocoaErrorDomain", 1)), std::nullopt);
    EXPECT_EQ(AntivirusRealmConfigurationError::fromRawValue(0), std::nullopt);
    EXPECT_EQ(std::hash<AntivirusRealmConfigurationError>{}(error),
        std::hash<AntivirusRealmConfigurationError>{}(*AntivirusRealmConfigurationError::fromRawValue(1)));
}

} // namespace
