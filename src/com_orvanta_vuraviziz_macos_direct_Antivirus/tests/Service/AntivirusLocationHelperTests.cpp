/*
 * Checks the helper that finds application bundles and creates the antivirus folders, using real
 * directories below a temporary root. Each test sets up its TempRoot before the first helper call
 * and builds its expected paths from that root. Two small functions turn outcomes into comparable
 * values: a path into its mode bits, a failed creation into its error code.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/AntivirusLocationHelper.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace {

using Antivirus::AntivirusLocationHelper;

// Reads the entry itself through lstat, so a link reports its own mode and not its target's. The
// mask drops the file type and keeps the permission, set-id and sticky bits. A path that can't be
// read gives 0, so check that it exists before testing for absent bits.
unsigned permissionsOf(const std::filesystem::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// If nothing is thrown, ADD_FAILURE fails the test but lets it go on; the value returned then is
// only a filler.
AntivirusLocationHelper::LocationHelperError errorOf(AntivirusLocationHelper& helper)
{
    try {
        helper.createAntivirusFolderManually();
    } catch (const AntivirusLocationHelper::Exception& error) {
        return error.error();
    }
    ADD_FAILURE() << "no LocationHelperError";
    return AntivirusLocationHelper::LocationHelperError::antivirusFolderAlreadyExists;
}

TEST(AntivirusLocationHelperTest, CreatesTheFolderInTheFirstUserHoldingTheSupportFolder)
{
    TestSupport::TempRoot root;
    AntivirusLocationHelper helper;
    // The first component of the relative path: for "a/b", find gives 1 and the result is "a".
    const auto identifier = AntivirusLocationHelper::antivirusFolderRelativePath().substr(
        0, AntivirusLocationHelper::antivirusFolderRelativePath().find('/'));
    EXPECT_EQ(errorOf(helper), AntivirusLocationHelper::LocationHelperError::noApplicationFolderInAnyUser);

    const auto home = root.path() / "home";
    std::filesystem::create_directories(home / "alice");
    const auto support = home / "bob/.local/share" / identifier;
    std::filesystem::create_directories(support);
    // 0700 differs from the 0755 expected of the new folder, so a helper that also changed the
    // parent's mode would show.
    std::filesystem::permissions(support, std::filesystem::perms(0700), std::filesystem::perm_options::replace);
    // A link to a user folder is no user.
    std::filesystem::create_directory_symlink(home / "bob", home / "0-link");

    helper.createAntivirusFolderManually();
    EXPECT_TRUE(std::filesystem::is_directory(support / "antivirus"));
    EXPECT_EQ(permissionsOf(support / "antivirus"), 0755u);
    EXPECT_EQ(permissionsOf(support), 0700u) << "the support folder is left as the user keeps it";
    EXPECT_FALSE(std::filesystem::exists(home / "alice/.local"));

    EXPECT_EQ(errorOf(helper), AntivirusLocationHelper::LocationHelperError::antivirusFolderAlreadyExists);
}

TEST(AntivirusLocationHelperTest, FindsApplicationBundlesWithoutLoopingThroughLinks)
{
    TestSupport::TempRoot root;
    const auto apps = root.path() / "Applications";
    for (const char* folder : {"Top.app/Contents/Helpers/Inner.app", "Utilities/Tool.app", "Plain.app", "Empty"}) {
        std::filesystem::create_directories(apps / folder);
    }
    std::filesystem::create_directory_symlink(apps, apps / "Utilities/loop");

    auto found = AntivirusLocationHelper().getApplicationDirectoryAppPaths();
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::filesystem::path>{apps / "Plain.app", apps / "Top.app", apps / "Utilities/Tool.app"}));
    EXPECT_TRUE(AntivirusLocationHelper().findApplications(root.path() / "none").empty());
}

TEST(AntivirusLocationHelperTest, FixedListsAndFolders)
{
    TestSupport::TempRoot root;
    AntivirusLocationHelper helper;
    EXPECT_EQ(helper.getDefaultTrustedAppPaths().size(), 10u);
    EXPECT_EQ(helper.getMacEssentialAppPaths().front(), "/System/Library/CoreServices/Finder.app");
    const auto updater = helper.updaterFilesFolderPath();
    EXPECT_TRUE(std::filesystem::is_directory(updater));
    // 0022 selects the write bits of group and others: 0755 leaves 0, while 0775 would leave 0020
    // and fail.
    EXPECT_EQ(permissionsOf(updater) & 0022u, 0u);
    EXPECT_TRUE(helper.clqFileFolderPath().ends_with(".Antivirus.systemextension/Contents/Resources/"));
}

} // namespace
