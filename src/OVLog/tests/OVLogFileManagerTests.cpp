/*
 * Checks how the file manager names, recognises, places and lists log files. The fixture sets the
 * date with a manual clock and points OV_ROOT at a temporary folder, so names and paths can be
 * predicted. The clock is shared with the manager, so a test that advances it changes the next
 * file name.
 */
#include "OVLog/OVLogFileManager.hpp"

#include "OVLog/tests/LogTestSupport.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <gtest/gtest.h>

using namespace OVLog;
using namespace LogTestSupport;

namespace {

class OVLogFileManagerTest : public ::testing::Test {
protected:
    TempFolder root;
    ScopedEnvironment relocated{"OV_ROOT", root.path().string()};
    ScopedMainBundle main{makeBundle(root.path() / "app", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.TransparentProxy"},
                                                           {"CFBundleName", "Proxy"}})};
    std::string group = "Q4XW8ZT2RB.com.orvanta.vpn.direct";
    std::shared_ptr<Platform::ManualClock> clock = manualClockAt(localNoon(2026, 12, 15));
    OVLogFileManager manager{group, main.bundle(), clock};
};

TEST_F(OVLogFileManagerTest, NamesFilesByDisplayNameAndDate)
{
    EXPECT_EQ(manager.newLogFileName(), "Proxy-2026-12-15.log");
    // Starting from local noon, 24 hours later is the next date even if the clocks shift by an
    // hour.
    clock->advance(std::chrono::hours(24));
    EXPECT_EQ(manager.newLogFileName(), "Proxy-2026-12-16.log");
}

TEST_F(OVLogFileManagerTest, RecognisesItsFiles)
{
    // A number after the date is accepted, but the month needs two digits, and the name's case,
    // the hyphen after it and the extension must all match.
    const struct {
        std::string name;
        bool ours;
    } cases[] = {
        {"Proxy-2026-12-15.log", true},  {"Proxy-2026-12-15 2.log", true}, {"Proxy-latest.log", false},
        {"Other-2026-12-15.log", false}, {"Proxy-2026-12-15.txt", false},  {"Proxy-2026-1-15.log", false},
        {"Proxy2026-12-15.log", false},  {"proxy-2026-12-15.log", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager.isLogFile(c.name), c.ours) << c.name;
    }
}

TEST_F(OVLogFileManagerTest, FilesLiveInTheGroupsDiagnosticsFolder)
{
    const auto folder = Platform::FileSystemLayout::groupContainer(group) / "Library" / "Caches" / "Diagnostics";
    EXPECT_EQ(manager.logsDirectory(), folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << "created when first needed";

    auto first = manager.createNewLogFile();
    // The plain name for this date is taken by now, so the second file gets " 2" before the
    // extension.
    auto second = manager.createNewLogFile();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, (folder / "Proxy-2026-12-15.log").string());
    EXPECT_EQ(*second, (folder / "Proxy-2026-12-15 2.log").string());

    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // listing below, which must leave it out.
    std::ofstream(folder / "notes.txt") << "x";
    std::ofstream(folder / "Other-2026-12-15.log") << "x";
    EXPECT_EQ(manager.sortedLogFileNames(), (std::vector<std::string>{"Proxy-2026-12-15 2.log", "Proxy-2026-12-15.log"}));
}

TEST_F(OVLogFileManagerTest, OtherBundlesGetASubfolder)
{
    OVLogFileManager models{group, makeBundle(root.path() / "app", {{"CFBundleName", "Models"}}), clock};
    EXPECT_EQ(models.logsDirectory().filename(), "Models");
    EXPECT_EQ(models.newLogFileName(), "Models-2026-12-15.log");
}

} // namespace
