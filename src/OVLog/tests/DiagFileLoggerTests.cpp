/*
 * Checks how a log channel opens, rolls, prunes and recovers its files on a real disk. The fixture
 * makes a temporary root and a channel whose clock moves when a test advances it; write() logs one
 * line and flushes, so the file can be read straight afterwards. Because files() returns the
 * newest file first, index 0 is the one being written. The logs folder is not made in advance,
 * which lets some tests put a file or a link in the way before the first write.
 */
#include "OVLog/tests/LogTestSupport.hpp"
#include "OVLog/DiagChannelFiles.hpp"
#include "OVLog/LoggingHelpers.hpp"
#include "OVLog/VPNStatsLogFormatter.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace OVLog;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using LogTestSupport::readFile;

namespace {


// A channel of kind api in a fresh folder, on a manual clock, writing bare lines.
class DiagFileLoggerTest : public testing::Test {
protected:
    DiagFileLoggerTest()
    {
        std::string pattern = (fs::temp_directory_path() / "diag-roll-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        base_ = root_ / "logs";
        channel_ = makeChannel();
    }
    ~DiagFileLoggerTest() override
    {
        // The error_code overload reports a failure without throwing; an exception leaving a
        // destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::shared_ptr<DiagChannel> makeChannel() const
    {
        // Reads base_ and clock_, so the constructor has to set base_ first. A second channel made
        // by a test shares the same folder and clock, which lets it take up the first one's file.
        return makeChannelLog(DiagnosticsLogFileKind::api, DiagBaseFolder{base_.string(), base_, {}}, clock_,
                              std::make_shared<VPNStatsLogFormatter>());
    }

    void write(const std::string& text, const std::shared_ptr<DiagChannel>& channel)
    {
        channel->log(DiagnosticsLogMessage(text, LogLevel::info, LogFlag::info, "", "", 0, wallClockNow(*clock_)));
        channel->flush();
    }
    void write(const std::string& text) { write(text, channel_); }

    std::vector<std::string> files() const { return channel_->logFileManager().sortedLogFilePaths(); }
    fs::path folder() const { return base_ / "api"; }

    std::shared_ptr<Platform::ManualClock> clock_ = std::make_shared<Platform::ManualClock>();
    fs::path root_;
    fs::path base_;
    std::shared_ptr<DiagChannel> channel_;
};

} // namespace

TEST_F(DiagFileLoggerTest, RollsWhenTheFileIsADayOld)
{
    write("first");
    // One second short of a day (24 * 3600 = 86,400), so the file must still be in use. The single
    // second added below lands exactly on the limit, which shows that the limit itself already
    // rolls.
    clock_->advance(86'399s);
    write("same day");
    ASSERT_EQ(files().size(), 1U);

    clock_->advance(1s);
    write("next day");
    const auto listed = files();
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(readFile(listed[1]), "first\nsame day\n");
    EXPECT_EQ(readFile(listed[0]), "next day\n"); // newest first
    // This manager has an empty folder and serves just to work out the name for the current clock
    // time, the moment the second file was started.
    EXPECT_EQ(fs::path(listed[0]).filename().string(),
              DiangosticsLogFileManager(DiagChannelFolder{}, "-api.log").newLogFileName(wallClockNow(*clock_)));
}

TEST_F(DiagFileLoggerTest, RollsWhenTheFileReachesTenMebibytes)
{
    // One line of exactly 10 MiB with its line end fills the file.
    write(std::string(channelMaximumFileSize - 1, 'a'));
    write("after");
    const auto listed = files();
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(fs::file_size(listed[1]), channelMaximumFileSize);
    EXPECT_EQ(readFile(listed[0]), "after\n");
    // Both started within one second: the second name carries an attempt number.
    EXPECT_TRUE(listed[0].ends_with("-api 2.log")) << listed[0];
}

TEST_F(DiagFileLoggerTest, KeepsThreeFilesAndNeverTouchesOthers)
{
    fs::create_directories(folder());
    // Each name misses the channel's own pattern in one respect: no date, a leading prefix,
    // another suffix, another extension.
    const std::vector<std::string> strangers = {"notes.log", "x-2020-01-01-000000.log", "2020-01-01-000000-app.log",
                                                "2020-01-01-000000-api.txt"};
    for (const auto& name : strangers) {
        std::ofstream(folder() / name) << "keep\n";
    }
    std::vector<std::string> written;
    for (int day = 0; day < 5; ++day) {
        write("day " + std::to_string(day));
        // Noted while the file is the newest, because the later rolls delete the first two of the
        // five.
        written.push_back(files().front());
        clock_->advance(24h);
    }
    EXPECT_EQ(files(), (std::vector<std::string>{written[4], written[3], written[2]}));
    for (const auto& name : strangers) {
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    }
}

TEST_F(DiagFileLoggerTest, UnwritableFolderDropsLinesUntilItCanBeMade)
{
    // A file where the logs folder should be: nothing can be created below it.
    std::ofstream(base_) << "in the way\n";
    write("dropped");
    write("dropped too");
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(readFile(base_), "in the way\n");

    // The clock stands still from here on, so the channel has to try the folder again on the very
    // next line.
    fs::remove(base_);
    write("kept");
    ASSERT_EQ(files().size(), 1U);
    EXPECT_EQ(readFile(files()[0]), "kept\n");
}

TEST_F(DiagFileLoggerTest, DeletedFileIsReplacedByANewOne)
{
    write("before");
    // On POSIX systems an unlinked file that is still open goes on accepting writes, so without a
    // check for the missing path "after" would vanish.
    fs::remove(files().at(0));
    write("after");
    ASSERT_EQ(files().size(), 1U);
    EXPECT_EQ(readFile(files()[0]), "after\n");
}

TEST_F(DiagFileLoggerTest, NewChannelContinuesARecentFileOnly)
{
    write("one");
    channel_ = makeChannel(); // as after a restart
    write("two");
    ASSERT_EQ(files().size(), 1U);
    EXPECT_EQ(readFile(files()[0]), "one\ntwo\n");

    clock_->advance(25h);
    channel_ = makeChannel();
    write("three");
    ASSERT_EQ(files().size(), 2U);
    EXPECT_EQ(readFile(files()[0]), "three\n");
}

TEST_F(DiagFileLoggerTest, LinkedChannelFolderIsNotFollowed)
{
    // Someone with write access to the logs folder swaps the channel folder for a link.
    const auto target = root_ / "target";
    fs::create_directories(target);
    fs::create_directories(base_);
    fs::create_directory_symlink(target, folder());
    testing::internal::CaptureStderr();
    write("x");
    const auto errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_NE(errors.find("symbolic link"), std::string::npos) << errors;
}
