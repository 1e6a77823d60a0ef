/*
 * Checks a logger that writes each text as a bare line into files under logs/vpnStats of a
 * container folder, and that lists and removes those files. The fixture gives each test a
 * temporary root, a manual clock and a logger whose container lies below that root. Tests call
 * flushLogFiles after log and before they look at the files. The last two tests change
 * process-wide state, namely the main bundle, OV_ROOT and the shared instance, and reset it at
 * their end.
 */
#include "OVLog/tests/LogTestSupport.hpp"
#include "OVLog/VPNStatsLogger.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace OVLog;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using LogTestSupport::readFile;

namespace {


class VPNStatsLoggerTest : public testing::Test {
protected:
    VPNStatsLoggerTest()
    {
        // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
        // writable buffer and not a constant string.
        std::string pattern = (fs::temp_directory_path() / "diag-vpnstats-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        logger_ = std::make_unique<VPNStatsLogger>(container(), clock_);
    }
    ~VPNStatsLoggerTest() override
    {
        // The overload with an error code reports a failed removal without throwing; an exception
        // leaving a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path container() const { return root_ / "container"; }
    fs::path folder() const { return container() / "logs/vpnStats"; }

    fs::path root_;
    std::shared_ptr<Platform::ManualClock> clock_ = std::make_shared<Platform::ManualClock>();
    // Built in the constructor's body and not in an initialiser, because container() needs
    // `root_`, which mkdtemp sets there.
    std::unique_ptr<VPNStatsLogger> logger_;
};

} // namespace

// Bare means that no time or level precedes the text. The running number makes a lost, doubled or
// swapped line show up in the comparison.
TEST_F(VPNStatsLoggerTest, WritesEachTextAsABareLineInCallOrder)
{
    for (int i = 0; i < 200; ++i) {
        logger_->log("counts:" + std::to_string(i));
    }
    logger_->flushLogFiles();
    const auto files = logger_->logFilePaths();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].parent_path(), folder());
    EXPECT_TRUE(files[0].string().ends_with("-vpnStats.log"));
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        expected += "counts:" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(readFile(files[0]), expected);
    EXPECT_EQ(logger_->logsDirectory(), container() / "logs");
}

// The link has to be in place before the first line is logged, so a second logger is built after
// it. Whatever becomes of the line, nothing may appear in the link's target.
TEST_F(VPNStatsLoggerTest, ALinkPlantedAsTheContainersLogsFolderIsNeverFollowed)
{
    const auto elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(container());
    fs::create_directory_symlink(elsewhere, container() / "logs");
    VPNStatsLogger logger(container(), clock_);
    logger.log("counts:1");
    logger.flushLogFiles();
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Only the values after "token=" and "password=" are replaced; the keys and the other words stay.
TEST_F(VPNStatsLoggerTest, SecretsInATextAreRedacted)
{
    logger_->log("session token=abc password=x");
    logger_->flushLogFiles();
    EXPECT_EQ(readFile(logger_->logFilePaths().at(0)), "session token=[REDACTED] password=[REDACTED]\n");
}

TEST_F(VPNStatsLoggerTest, ClosureAnsweringFalseDropsLines)
{
    std::atomic<bool> allowed{false};
    // Captures `allowed` by reference, so the later change to true reaches the closure without
    // setting it again.
    logger_->setIsFileWritingAllowedClosure([&] { return allowed.load(); });
    logger_->log("dropped");
    // Flushing before `allowed` changes makes sure that this line is dealt with while the answer
    // is still false.
    logger_->flushLogFiles();
    EXPECT_TRUE(logger_->logFilePaths().empty());
    EXPECT_FALSE(logger_->isFileWritingAllowed());

    allowed = true;
    logger_->log("written");
    logger_->flushLogFiles();
    EXPECT_EQ(readFile(logger_->logFilePaths().at(0)), "written\n");
}

TEST_F(VPNStatsLoggerTest, ListsTheOldestFileFirstAndRemovesThemAll)
{
    logger_->log("day one");
    logger_->flushLogFiles();
    // A day's advance makes the next line start a new file, which gives the two files to put in
    // order.
    clock_->advance(24h);
    logger_->log("day two");
    logger_->flushLogFiles();

    auto files = logger_->logFilePaths();
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(readFile(files[0]), "day one\n");
    EXPECT_EQ(readFile(files[1]), "day two\n");

    fs::remove(files[0]); // already gone: removal goes on silently
    // The name lacks the "-vpnStats.log" ending, so neither the listing nor the removal may count
    // it as one of the logger's files.
    std::ofstream(folder() / "notes.log") << "not ours\n";
    testing::internal::CaptureStdout();
    logger_->removeAllLogFiles();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(logger_->logFilePaths().empty());
    EXPECT_TRUE(fs::exists(folder() / "notes.log"));
}

// Without a container each call is a harmless no-op and the getters answer with null, nullopt or
// an empty list.
TEST_F(VPNStatsLoggerTest, WithoutAContainerThereIsNoChannel)
{
    VPNStatsLogger none(std::nullopt, clock_);
    none.log("dropped");
    none.flushLogFiles();
    none.removeAllLogFiles();
    EXPECT_EQ(none.channel(), nullptr);
    EXPECT_EQ(none.logsDirectory(), std::nullopt);
    EXPECT_TRUE(none.logFilePaths().empty());

    // The closing percent sign starts no valid percent escape. Such a container path also leaves
    // the logger without a channel.
    VPNStatsLogger undecodable(root_ / "100%", clock_);
    EXPECT_EQ(undecodable.channel(), nullptr);
}

TEST_F(VPNStatsLoggerTest, AntivirusExtensionStillUsesTheGroupContainer)
{
    const char* previous = std::getenv("OV_ROOT");
    // Copied into a string, because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("OV_ROOT", root_.c_str(), 1);
    Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
        root_, nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.Antivirus"}}));

    const VPNStatsLogger logger;
    EXPECT_EQ(logger.logsDirectory(),
              Platform::FileSystemLayout::groupContainer("Q4XW8ZT2RB.com.orvanta.vpn.direct") / "logs");

    // Both settings hold for the whole process. A variable that was not set before is removed
    // again, since an empty value would not be the same as none.
    Platform::Bundle::setMain(nullptr);
    if (saved) {
        ::setenv("OV_ROOT", saved->c_str(), 1);
    } else {
        ::unsetenv("OV_ROOT");
    }
}

TEST_F(VPNStatsLoggerTest, SharedInstanceIsCreatedOnceAndReplaceable)
{
    const auto first = VPNStatsLogger::shared();
    EXPECT_EQ(VPNStatsLogger::shared(), first);
    auto replacement = std::make_shared<VPNStatsLogger>(container(), clock_);
    VPNStatsLogger::setShared(replacement);
    EXPECT_EQ(VPNStatsLogger::shared(), replacement);
    // Puts the original instance back, so later users of shared() do not get one tied to this
    // test's temporary folder.
    VPNStatsLogger::setShared(first);
}
