/*
 * Tests the general file logger and the dispatcher that feeds loggers. The file tests write
 * numbered lines of 30 bytes, which makes sizes easy to work out, and compare the lines of each
 * file, oldest file first. Age and retry delays follow the manager's manual clock. Failures that
 * need other rights or limits run in a child process, which reports through its exit code. The
 * dispatcher tests use a logger that keeps lines in memory, to check order, level filtering and
 * delivery with and without waiting.
 */
#include "OVLog/FileLogger.hpp"

#include "OVLog/LogDispatcher.hpp"
#include "OVLog/tests/LogTestSupport.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace OVLog;
using namespace LogTestSupport;
using namespace std::chrono_literals;

namespace {

// Lines of exactly 30 bytes with their line end.
std::string numbered(int n) { return fmt::format("line {:02} {:->21}", n, ""); }

class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Zero lifts the limits on file count and disk space, so files disappear only in tests
        // that set a limit themselves.
        manager->setMaximumNumberOfLogFiles(0);
        manager->setLogFilesDiskQuota(0);
    }

    void write(FileLogger& logger, int from, int to)
    {
        for (int n = from; n <= to; ++n) {
            // The message carries real time, but a file's age is measured on the manager's clock,
            // so this time has no part in rolling.
            logger.logMessage(LogMessage(numbered(n), LogLevel::info, LogFlag::info, 0, "", "", 0, {}, std::chrono::system_clock::now()));
        }
        logger.flush();
    }

    // The lines of every file, oldest file first.
    std::vector<std::vector<std::string>> files() const
    {
        std::vector<std::vector<std::string>> result;
        auto paths = manager->sortedLogFilePaths();
        // The manager lists the newest file first; walking backwards puts the lines into the order
        // in which they were written.
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
            result.push_back(readLines(*it));
        }
        return result;
    }

    static std::vector<std::string> lines(int from, int to)
    {
        std::vector<std::string> result;
        for (int n = from; n <= to; ++n) {
            result.push_back(numbered(n));
        }
        return result;
    }

    // The order of these members matters: the manager is built from the folder and the clock, and
    // is destroyed before them.
    TempFolder folder;
    std::shared_ptr<Platform::ManualClock> clock = manualClockAt(std::chrono::system_clock::now());
    std::shared_ptr<LogFileManagerDefault> manager = std::make_shared<LogFileManagerDefault>(folder.path() / "logs", clock);
};

TEST_F(FileLoggerTest, DefaultsAreOneMebibyteOneDayFiveFiles)
{
    FileLogger logger(std::make_shared<LogFileManagerDefault>(folder.path()));
    EXPECT_EQ(logger.maximumFileSize(), 1048576U);
    EXPECT_EQ(logger.rollingFrequency(), std::chrono::seconds(86400));
    EXPECT_EQ(logger.logFileManager()->maximumNumberOfLogFiles(), 5U);
    EXPECT_EQ(logger.logFileManager()->logFilesDiskQuota(), 20971520U);
}

TEST_F(FileLoggerTest, RollsBySize)
{
    FileLogger logger(manager);
    // A file is closed once it has reached the limit, not before a line that would pass it: three
    // lines make 90 bytes, the fourth brings 120, and the fifth opens a new file.
    logger.setMaximumFileSize(100);
    write(logger, 1, 10);
    EXPECT_EQ(files(), (std::vector<std::vector<std::string>>{lines(1, 4), lines(5, 8), lines(9, 10)}));
}

TEST_F(FileLoggerTest, RollsByAgeOnTheInjectedClock)
{
    FileLogger logger(manager);
    write(logger, 1, 1);
    clock->advance(86399s);
    write(logger, 2, 2);
    EXPECT_EQ(files().size(), 1U);
    clock->advance(1s);
    write(logger, 3, 3);
    EXPECT_EQ(files(), (std::vector<std::vector<std::string>>{lines(1, 2), lines(3, 3)}));
}

TEST_F(FileLoggerTest, KeepsAtMostTheMaximumNumberOfFiles)
{
    manager->setMaximumNumberOfLogFiles(3);
    FileLogger logger(manager);
    // The limit equals one line, so each line fills a file. Five lines make five files, of which
    // the newest three stay.
    logger.setMaximumFileSize(30);
    write(logger, 1, 5);
    EXPECT_EQ(files(), (std::vector<std::vector<std::string>>{lines(3, 3), lines(4, 4), lines(5, 5)}));
}

TEST_F(FileLoggerTest, KeepsWithinTheDiskQuotaOldestFirst)
{
    // Two lines fill a 60-byte file. When the third file is started, the two full ones make 120
    // bytes, over the quota, and the oldest goes. The third then grows to 60, so 120 bytes remain:
    // the quota is not applied again as the current file fills.
    manager->setLogFilesDiskQuota(100);
    FileLogger logger(manager);
    logger.setMaximumFileSize(60);
    write(logger, 1, 6);
    EXPECT_EQ(files(), (std::vector<std::vector<std::string>>{lines(3, 4), lines(5, 6)}));
}

TEST_F(FileLoggerTest, ContinuesTheNewestFileWithinItsLimits)
{
    {
        FileLogger first(manager);
        first.setMaximumFileSize(100);
        write(first, 1, 2);
    }
    {
        FileLogger second(manager);
        second.setMaximumFileSize(100);
        write(second, 3, 4);
        EXPECT_EQ(files(), (std::vector<std::vector<std::string>>{lines(1, 4)}));
    }
    FileLogger third(manager);
    third.setMaximumFileSize(100);
    write(third, 5, 5);
    EXPECT_EQ(files(), (std::vector<std::vector<std::string>>{lines(1, 4), lines(5, 5)})) << "the newest file was full";

    // Two days exceed the default age of one day. The newest file holds just 30 bytes and the
    // fourth logger keeps the default size limit, so age is the one reason to start a new file.
    clock->advance(std::chrono::hours(48));
    FileLogger fourth(manager);
    write(fourth, 6, 6);
    EXPECT_EQ(files().back(), lines(6, 6)) << "the newest file was too old";
}

TEST_F(FileLoggerTest, AFolderThatCannotBeMadeDropsLinesUntilItCan)
{
    const auto blocker = folder.path() / "blocked";
    std::ofstream(blocker) << "a file where the folder should be";
    auto blocked = std::make_shared<LogFileManagerDefault>(blocker / "logs", clock);
    FileLogger logger(blocked);
    write(logger, 1, 3);
    EXPECT_EQ(logger.currentLogFilePath(), std::nullopt);
    EXPECT_EQ(logger.sink()->droppedLines(), 3U);

    std::filesystem::remove(blocker);
    write(logger, 4, 4);
    // The folder could be made by now, but the clock has not moved since the failed attempt. The
    // logger waits a second before trying again, and a line that arrives in between is counted as
    // dropped.
    EXPECT_EQ(logger.sink()->droppedLines(), 4U) << "not tried again within a second";
    clock->advance(1s);
    write(logger, 5, 5);
    ASSERT_EQ(blocked->sortedLogFilePaths().size(), 1U);
    EXPECT_EQ(readLines(blocked->sortedLogFilePaths().front()), lines(5, 5));
}

class FileLoggerFailures : public FileLoggerTest {
protected:
    void SetUp() override
    {
        FileLoggerTest::SetUp();
        // In this style the child starts the test program again and runs the test up to the death
        // statement, so it has its own fixture and its own folder to clean up.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    // A death test's child never reaches its fixture's cleanup: it removes its folder itself.
    [[noreturn]] void exitChild(int status)
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder.path(), ignored);
        // Ends the process without running destructors or exit handlers, which is why the folder
        // is removed by hand just before.
        std::_Exit(status);
    }

    [[noreturn]] void readOnlyChild(const std::filesystem::path& readOnly)
    {
        // Root writes anywhere; the child gives that up first, keeping only the saved id it needs
        // to remove its folder afterwards.
        const bool root = ::geteuid() == 0;
        // The third argument keeps 0 as the saved id, which is what permits the switch back below.
        // Exit code 3 marks a failed set-up, as opposed to 1 for a wrong result.
        if (root && ::setresuid(65534, 65534, 0) != 0) {
            exitChild(3);
        }
        bool dropped = false;
        {
            // The inner block ends the logger's life while the process still has the reduced
            // rights, before the ids are restored.
            auto readOnlyManager = std::make_shared<LogFileManagerDefault>(readOnly, clock);
            FileLogger logger(readOnlyManager);
            write(logger, 1, 5);
            dropped = logger.sink()->droppedLines() == 5 && readOnlyManager->sortedLogFilePaths().empty();
        }
        // Without its former id the child may be unable to remove the folder, so it leaves
        // directly instead of going through exitChild().
        if (root && ::setresuid(0, 0, 0) != 0) {
            std::_Exit(3);
        }
        exitChild(dropped ? 0 : 1);
    }

    [[noreturn]] void fullDiskChild()
    {
        // A file-size limit stands for a full disk: writes past it fail with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        // 300 bytes hold exactly the first ten lines; the nine batches after that must fail. With
        // the signal ignored, a write past the limit returns an error instead of killing the
        // process. The limit covers the whole process, which is why this runs in a child.
        rlimit limit{300, 300};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            exitChild(3);
        }
        // Keeps the default limit of one mebibyte, far above 300 bytes, so the logger has no cause
        // to roll and a single file is expected.
        FileLogger logger(manager);
        for (int batch = 0; batch < 10; ++batch) {
            write(logger, batch * 10 + 1, batch * 10 + 10);
        }
        const auto paths = manager->sortedLogFilePaths();
        const bool ok = logger.sink()->droppedLines() > 0 && paths.size() == 1 && std::filesystem::file_size(paths.front()) <= 300;
        exitChild(ok ? 0 : 1);
    }
};

TEST_F(FileLoggerFailures, AFolderWithoutWritePermissionDropsLines)
{
    const auto readOnly = folder.path() / "read-only";
    std::filesystem::create_directories(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                               std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    // The unprivileged id has to pass through the parent folder to reach the read-only one;
    // otherwise the lines would be dropped for a different reason than the one under test.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    EXPECT_EXIT(readOnlyChild(readOnly), ::testing::ExitedWithCode(0), "");
}

TEST_F(FileLoggerFailures, AFullDiskDropsLinesWithoutCrashing)
{
    EXPECT_EXIT(fullDiskChild(), ::testing::ExitedWithCode(0), "");
}

// A logger that records what reaches it and how often it was flushed.
class RecordingLogger final : public Logger {
public:
    void logMessage(const LogMessage& message) override
    {
        // The dispatcher may deliver from another thread while a test reads the lines, so each
        // access takes the lock, and lines() returns a copy that later messages cannot change.
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message.message());
    }
    void flush() override
    {
        std::lock_guard lock(mutex_);
        ++flushes_;
    }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    int flushes_ = 0;
};

std::shared_ptr<const LogMessage> messageOf(std::string text, LogFlag flag = LogFlag::info)
{
    // The level is derived from the flag, so a test names the flag alone and the two cannot
    // disagree.
    return std::make_shared<LogMessage>(text, levelForFlag(flag), flag, 0, "", "", 0, std::any{},
                                        std::chrono::system_clock::now());
}

TEST(LogDispatcher, KeepsOrderAndWritesSynchronousLinesBeforeReturning)
{
    LogDispatcher dispatcher;
    auto logger = std::make_shared<RecordingLogger>();
    dispatcher.addLogger(logger, LogLevel::all);
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        expected.push_back(std::to_string(i));
        dispatcher.log(messageOf(expected.back()), true);
    }
    expected.push_back("sync");
    // The last argument decides whether log() may return before the line is written: true queues
    // it, false waits. Because queued lines go first, this call also drains the 200 before it, and
    // no flush is needed before the check.
    dispatcher.log(messageOf("sync", LogFlag::error), false);
    EXPECT_EQ(logger->lines(), expected) << "queued lines first, then the synchronous one, all before log() returns";
}

TEST(LogDispatcher, LoggersGetTheFlagsTheirLevelAdmits)
{
    LogDispatcher dispatcher;
    auto errors = std::make_shared<RecordingLogger>();
    auto everything = std::make_shared<RecordingLogger>();
    dispatcher.addLogger(errors, LogLevel::error);
    // Added without a level, this logger receives both the info and the error line, while the one
    // above gets the error alone.
    dispatcher.addLogger(everything);
    dispatcher.log(messageOf("i"), true);
    dispatcher.log(messageOf("e", LogFlag::error), true);
    dispatcher.flush();
    EXPECT_EQ(errors->lines(), std::vector<std::string>{"e"});
    EXPECT_EQ(everything->lines(), (std::vector<std::string>{"i", "e"}));
    EXPECT_EQ(dispatcher.allLoggers().size(), 2U);
}

TEST(LogDispatcher, QueuedLinesArriveWithoutAFlush)
{
    LogDispatcher dispatcher;
    auto logger = std::make_shared<RecordingLogger>();
    dispatcher.addLogger(logger);
    dispatcher.log(messageOf("later"), true);
    // Polls instead of flushing, since a flush would hide a dispatcher that delivers nothing by
    // itself.
    EXPECT_TRUE(TestSupport::eventually([&] { return logger->lines().size() == 1; }));
}

TEST(LogDispatcher, ManyThreadsKeepTheirOwnOrder)
{
    LogDispatcher dispatcher;
    auto logger = std::make_shared<RecordingLogger>();
    dispatcher.addLogger(logger);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) {
                // Each fiftieth line, starting with number 0, is synchronous: five per thread,
                // mixed in with the queued ones, so the two paths must not overtake each other.
                dispatcher.log(messageOf(fmt::format("{}:{}", t, i)), i % 50 != 0);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Comes after the joins, when no thread can add a line any more, so the count of 4 * 250 =
    // 1000 is final.
    dispatcher.flush();
    const auto lines = logger->lines();
    ASSERT_EQ(lines.size(), 1000U);
    // Holds the next number expected from each thread. Lines of different threads may interleave
    // freely, but "2:7" must be the first line of thread 2 after "2:6". The thread is read from
    // the first character, which works as long as its number has one digit.
    int next[4] = {};
    for (const auto& line : lines) {
        const int t = line[0] - '0';
        EXPECT_EQ(line, fmt::format("{}:{}", t, next[t]));
        ++next[t];
    }
}

} // namespace
