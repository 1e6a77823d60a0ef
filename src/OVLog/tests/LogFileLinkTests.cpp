// A hostile user who can write a log folder plants links and odd files where the writers will
// write next. No writer may follow them: the planted target stays as it was, and the line goes
// to a new regular file in the real folder or is dropped with one report.

#include "OVLog/DiagChannelFiles.hpp"
#include "OVLog/FileLogger.hpp"
#include "OVLog/OVLogFileManager.hpp"
#include "OVLog/tests/LogTestSupport.hpp"

#include "Platform/CrashReporter/CrashReporter.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace OVLog;
using namespace LogTestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

enum class Writer { proxy, channel, crashReports };
enum class Plant {
    linkAtTodaysName,   // a symbolic link to the victim file with the name the writer uses now
    linkAtNextName,     // the same with the name of the file the next roll starts (a day later)
    hardLinkAtTodaysName,
    fifoAtTodaysName,
    linkAsLogFolder,    // the writer's folder is a link to the victim folder
    linkAsMiddleFolder, // a folder between the trusted root and the log folder is such a link
};
enum class Outcome { newRealFile, droppedAndReportedOnce };

const char* name(Writer writer)
{
    switch (writer) {
    case Writer::proxy:
        return "proxy";
    case Writer::channel:
        return "channel";
    case Writer::crashReports:
        return "crash reports";
    }
    return "";
}

// One writer in a sandbox: OV_ROOT, a group container, the product's log folder.
class Sandbox {
public:
    explicit Sandbox(Writer writer) : writer_(writer)
    {
        fs::create_directories(victimFolder());
        std::ofstream(victim()) << "precious\n";
        fs::create_directories(container());
        switch (writer_) {
        case Writer::proxy:
            proxyManager_ = std::make_shared<OVLogFileManager>(group, main_.bundle(), clock_);
            proxyManager_->setMaximumNumberOfLogFiles(0);
            proxy_ = std::make_unique<FileLogger>(proxyManager_);
            break;
        case Writer::channel: {
            DiagLogEnvironment environment;
            environment.bundleIdentifier = "com.orvanta.vuraviziz.macos.direct";
            environment.groupContainer = container();
            environment.clock = clock_;
            channel_ = makeChannelLog(DiagnosticsLogFileKind::api, environment);
            break;
        }
        case Writer::crashReports:
            crash_ = std::make_shared<Platform::CrashReporter>(Platform::FileSystemLayout::systemLogs("Orvanta"));
            crash_->start();
            break;
        }
    }

    fs::path container() const { return Platform::FileSystemLayout::groupContainer(group); }
    fs::path victimFolder() const { return root_.path() / "elsewhere"; }
    fs::path victim() const { return victimFolder() / "victim.txt"; }

    fs::path folder() const
    {
        switch (writer_) {
        case Writer::proxy:
            return container() / "Library" / "Caches" / "Diagnostics";
        case Writer::channel:
            return container() / "logs" / "api";
        case Writer::crashReports:
            return Platform::FileSystemLayout::systemLogs("Orvanta");
        }
        return {};
    }
    // A folder on the way that lies below the trusted root; none for the crash reports, whose
    // folder's parent is the system's own.
    std::optional<fs::path> middleFolder() const
    {
        switch (writer_) {
        case Writer::proxy:
            return container() / "Library";
        case Writer::channel:
            return container() / "logs";
        case Writer::crashReports:
            return std::nullopt;
        }
        return std::nullopt;
    }

    std::string nameNow() const
    {
        switch (writer_) {
        case Writer::proxy:
            return proxyManager_->newLogFileName();
        case Writer::channel:
            return channel_->logFileManager().newLogFileName();
        case Writer::crashReports:
            return Platform::CrashReporter::reportFileName;
        }
        return {};
    }

    void write(const std::string& line)
    {
        switch (writer_) {
        case Writer::proxy:
            proxy_->logMessage(LogMessage(line, LogLevel::info, LogFlag::info, 0, "", "", 0, {}, wallClockNow(*clock_)));
            proxy_->flush();
            break;
        case Writer::channel:
            channel_->log(DiagnosticsLogMessage(line, LogLevel::info, LogFlag::info, "", "", 0, wallClockNow(*clock_)));
            channel_->flush();
            break;
        case Writer::crashReports:
            crash_->captureEvent({Platform::CrashReportLevel::info, line, std::nullopt, std::nullopt});
            break;
        }
    }

    void advanceADay() { clock_->advance(24h); }

    // Regular files (never links) of the real folder whose text holds `line`.
    int realFilesHolding(const std::string& line) const
    {
        int count = 0;
        std::error_code error;
        if (fs::is_symlink(folder(), error)) {
            return 0;
        }
        for (const auto& entry : fs::directory_iterator(folder(), error)) {
            if (entry.is_regular_file() && !entry.is_symlink() && readFile(entry.path()).find(line) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    static constexpr const char* group = "Q4XW8ZT2RB.com.orvanta.vpn.direct";

private:
    Writer writer_;
    TempFolder root_;
    ScopedEnvironment relocated_{"OV_ROOT", root_.path().string()};
    ScopedMainBundle main_{makeBundle(root_.path() / "app", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.TransparentProxy"},
                                                            {"CFBundleName", "Proxy"}})};
    std::shared_ptr<Platform::ManualClock> clock_ = manualClockAt(std::chrono::system_clock::now());
    std::shared_ptr<OVLogFileManager> proxyManager_;
    std::unique_ptr<FileLogger> proxy_;
    std::shared_ptr<DiagChannel> channel_;
    std::shared_ptr<Platform::CrashReporter> crash_;
};

struct Case {
    Writer writer;
    Plant plant;
    Outcome outcome;
};

// Plants its trap; false when the case does not apply.
bool plant(Sandbox& sandbox, Plant what)
{
    switch (what) {
    case Plant::linkAtTodaysName:
        fs::create_directories(sandbox.folder());
        fs::create_symlink(sandbox.victim(), sandbox.folder() / sandbox.nameNow());
        return true;
    case Plant::linkAtNextName:
        // A first line makes today's file; the link waits where tomorrow's file will be.
        sandbox.write("first day");
        sandbox.advanceADay();
        fs::create_symlink(sandbox.victim(), sandbox.folder() / sandbox.nameNow());
        return true;
    case Plant::hardLinkAtTodaysName:
        fs::create_directories(sandbox.folder());
        fs::create_hard_link(sandbox.victim(), sandbox.folder() / sandbox.nameNow());
        return true;
    case Plant::fifoAtTodaysName:
        fs::create_directories(sandbox.folder());
        return ::mkfifo((sandbox.folder() / sandbox.nameNow()).c_str(), 0666) == 0;
    case Plant::linkAsLogFolder:
        fs::create_directories(sandbox.folder().parent_path());
        fs::create_directory_symlink(sandbox.victimFolder(), sandbox.folder());
        return true;
    case Plant::linkAsMiddleFolder:
        if (!sandbox.middleFolder()) {
            return false;
        }
        fs::create_directories(sandbox.middleFolder()->parent_path());
        fs::create_directory_symlink(sandbox.victimFolder(), *sandbox.middleFolder());
        return true;
    }
    return false;
}

int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(LogFileLinks, PlantedLinksAndFilesAreNeverFollowed)
{
    using enum Writer;
    using enum Plant;
    using enum Outcome;
    const Case cases[] = {
        {proxy, linkAtTodaysName, newRealFile},
        {proxy, linkAtNextName, newRealFile},
        {proxy, hardLinkAtTodaysName, newRealFile},
        {proxy, fifoAtTodaysName, newRealFile},
        {proxy, linkAsLogFolder, droppedAndReportedOnce},
        {proxy, linkAsMiddleFolder, droppedAndReportedOnce},
        {channel, linkAtTodaysName, newRealFile},
        {channel, linkAtNextName, newRealFile},
        {channel, hardLinkAtTodaysName, newRealFile},
        {channel, fifoAtTodaysName, newRealFile},
        {channel, linkAsLogFolder, droppedAndReportedOnce},
        {channel, linkAsMiddleFolder, droppedAndReportedOnce},
        // One report file, appended to: anything but our own plain file there stops the reports.
        {crashReports, linkAtTodaysName, droppedAndReportedOnce},
        {crashReports, hardLinkAtTodaysName, droppedAndReportedOnce},
        {crashReports, fifoAtTodaysName, droppedAndReportedOnce},
        {crashReports, linkAsLogFolder, droppedAndReportedOnce},
    };
    for (const auto& c : cases) {
        static const char* const plants[] = {"link at today's name", "link at the next name", "hard link at today's name",
                                             "FIFO at today's name", "link as the log folder", "link as a folder on the way"};
        SCOPED_TRACE(std::string(name(c.writer)) + ": " + plants[static_cast<int>(c.plant)]);
        Sandbox sandbox(c.writer);
        ASSERT_TRUE(plant(sandbox, c.plant));

        testing::internal::CaptureStderr();
        sandbox.write("planted line one");
        sandbox.write("planted line two");
        const auto errors = testing::internal::GetCapturedStderr();

        EXPECT_EQ(readFile(sandbox.victim()), "precious\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.victimFolder()), fs::directory_iterator()), 1)
            << "nothing is made in the link's target folder";
        if (c.outcome == newRealFile) {
            EXPECT_EQ(sandbox.realFilesHolding("planted line one"), 1);
            EXPECT_EQ(sandbox.realFilesHolding("planted line two"), 1);
        } else {
            EXPECT_EQ(sandbox.realFilesHolding("planted line"), 0);
            EXPECT_EQ(occurrences(errors, "not writing"), 1) << errors;
        }
    }
}

// The crash reports continue their own file, and only that.
TEST(LogFileLinks, CrashReportsAppendToTheirOwnFile)
{
    Sandbox sandbox(Writer::crashReports);
    sandbox.write("one");
    sandbox.write("two");
    const auto file = sandbox.folder() / Platform::CrashReporter::reportFileName;
    EXPECT_EQ(readLines(file).size(), 2U);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
}

} // namespace
