/*
 * Checks the diagnostic channels from flag to file: how flags map to levels and labels, how lines
 * are composed, how files are named, recognised and listed, and which folder a component writes
 * to. Many tests run a table of cases through one function. Those that log build a channel with
 * makeChannelLog, queue lines on it and flush before they look at the files or at standard error.
 * Times come from localTime or a manual clock, so the expected names and lines do not depend on
 * when the tests run.
 */
#include "OVLog/tests/LogTestSupport.hpp"
#include "OVLog/DiagChannelFiles.hpp"
#include "OVLog/DiagnosticsLogFileManager.hpp"
#include "OVLog/DiagnosticsLogFormatter.hpp"
#include "OVLog/LoggingHelpers.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace OVLog;
namespace fs = std::filesystem;
using LogTestSupport::localTime;
using LogTestSupport::readFile;

namespace {

// A fresh directory for each object, removed with its contents at the end of the scope, so tests
// running side by side share no files.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "diag-files-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder()
    {
        // The overload that takes an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};


} // namespace

// appAction, parameterChange, api and analytics share the info flag and the info level, so after
// the mapping just the label tells them apart.
TEST(DiagLogTypes, FlagsMapToFrameworkFlagsLevelsAndLabels)
{
    struct Case {
        DiagLogFlag flag;
        LogFlag logFlag;
        LogLevel level;
        const char* label;
    };
    const Case cases[] = {
        {DiagLogFlag::error, LogFlag::error, LogLevel::error, "Error\u26D4\uFE0F"},
        {DiagLogFlag::info, LogFlag::info, LogLevel::info, "Info\u2139\uFE0F"},
        {DiagLogFlag::warning, LogFlag::warning, LogLevel::warning, "Warning\U0001F932"},
        {DiagLogFlag::appAction, LogFlag::info, LogLevel::info, "App action\U0001F3AC"},
        {DiagLogFlag::parameterChange, LogFlag::info, LogLevel::info, "Parameter\u2699\uFE0F"},
        {DiagLogFlag::api, LogFlag::info, LogLevel::info, "API\U0001F4E9"},
        {DiagLogFlag::analytics, LogFlag::info, LogLevel::info, "Analytics\U0001F4CA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(logFlag(c.flag), c.logFlag);
        EXPECT_EQ(logLevel(c.flag), c.level);
        EXPECT_EQ(label(c.flag), c.label);
    }
}

// An identifier turns on at most one of the four tests; the bare application identifier and a
// missing one turn on none.
TEST(DiagLogTypes, ProcessTestsReadTheBundleIdentifier)
{
    struct Case {
        std::optional<std::string> identifier;
        bool antivirus, wireGuard, velqor, dnsProxy;
    };
    const Case cases[] = {
        {"com.orvanta.vuraviziz.macos.direct", false, false, false, false},
        {"com.orvanta.vuraviziz.macos.direct.Antivirus", true, false, false, false},
        {"com.orvanta.vuraviziz.macos.direct.PacketTunnel-WireGuard", false, true, false, false},
        {"com.orvanta.vuraviziz.macos.direct.PacketTunnel-Velqor", false, false, true, false},
        {"com.orvanta.vuraviziz.macos.direct.PacketTunnel-DNSProxy", false, false, false, true},
        {std::nullopt, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.value_or("<none>"));
        EXPECT_EQ(isAntivirusExtension(c.identifier), c.antivirus);
        EXPECT_EQ(isWireGuardTunnelProcess(c.identifier), c.wireGuard);
        EXPECT_EQ(isVelqorTunnelProcess(c.identifier), c.velqor);
        EXPECT_EQ(isDNSProxyTunnelProcess(c.identifier), c.dnsProxy);
    }
}

TEST(DiangosticsLogFileManager, NamesFilesByLocalStartTimeAndPostfix)
{
    // 14:15:02.870 becomes 141502 in the names below: the milliseconds are cut off, not rounded up
    // to 141503.
    const auto started = localTime(2024, 3, 5, 14, 15, 2, 870);
    struct Case {
        DiagnosticsLogFileKind kind;
        const char* name;
    };
    const Case cases[] = {
        {DiagnosticsLogFileKind::api, "2024-03-05-141502-api.log"},
        {DiagnosticsLogFileKind::application, "2024-03-05-141502-app.log"},
        {DiagnosticsLogFileKind::appAntivirus, "2024-03-05-141502-appav.log"},
        {DiagnosticsLogFileKind::antivirus, "2024-03-05-141502-av.log"},
        {DiagnosticsLogFileKind::googleAnalytics, "2024-03-05-141502-ga.log"},
        {DiagnosticsLogFileKind::vpnStats, "2024-03-05-141502-vpnStats.log"},
    };
    for (const auto& c : cases) {
        DiangosticsLogFileManager manager(DiagChannelFolder{"/x", "/x", {}}, std::string(postfix(c.kind)));
        EXPECT_EQ(manager.newLogFileName(started), c.name);
        // A name the manager makes must pass its own test, or it would not know its files again.
        EXPECT_TRUE(manager.isLogFile(c.name)) << c.name;
    }
}

// The name has to match as a whole, not just at its end: "backup-2024-03-05-141502-api.log" has
// the right postfix and is refused for what stands before the date. A counter may follow the
// postfix's label, but without a leading zero, so "api 2" passes and "api 02" does not. The month
// needs two digits, which rules out "2024-3-05".
TEST(DiangosticsLogFileManager, RecognisesOnlyNamesWithItsOwnPostfix)
{
    const DiangosticsLogFileManager api(DiagChannelFolder{"/x", "/x", {}}, "-api.log");
    const DiangosticsLogFileManager av(DiagChannelFolder{"/x", "/x", {}}, "-av.log");
    struct Case {
        // A reference, so both managers are declared above the table and outlive it.
        const DiangosticsLogFileManager& manager;
        const char* name;
        bool recognised;
    };
    const Case cases[] = {
        {api, "2024-03-05-141502-api.log", true},
        {api, "2024-03-05-141502-api 2.log", true}, // second file started in the same second
        {api, "notes.log", false},
        {api, "2024-03-05-141502-api.txt", false},
        // Another channel's file or a stranger's dated file in the same folder is not ours.
        {api, "x-2024-03-05-141502.log", false},
        {api, "2024-03-05-141502-app.log", false},
        {api, "backup-2024-03-05-141502-api.log", false},
        {api, "2024-03-05-141502-api 02.log", false},
        {api, "2024-3-05-141502-api.log", false},
        {av, "2024-03-05-141502-av.log", true},
        {av, "2024-03-05-141502-appav.log", false},
        {av, "engine-2024-03-05-141502-av.log.log", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.manager.isLogFile(c.name), c.recognised) << c.name;
    }
}

TEST(DiangosticsLogFileManager, ListsOnlyItsRegularFilesNewestFirst)
{
    TemporaryFolder folder;
    for (const char* name : {"2024-03-05-141502-api.log", "2024-03-06-090000-api.log", "2024-03-05-141502-api 2.log",
                             "2024-03-07-000000-app.log", "notes.log"}) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the listing.
        std::ofstream(folder.path() / name) << "x\n";
    }
    // This directory and the link below carry valid api names with later dates than the regular
    // files, so either one would head the list if the file type were not checked.
    fs::create_directory(folder.path() / "2024-03-08-000000-api.log");
    fs::create_symlink(folder.path() / "notes.log", folder.path() / "2024-03-09-000000-api.log");

    const DiangosticsLogFileManager api(DiagChannelFolder{folder.path().string(), folder.path(), {}}, "-api.log");
    // The order follows the name and not the time of writing: "api 2" is written last of the
    // three, yet the file of March 6 comes first. Within the same second the higher counter counts
    // as newer, so "api 2" stands before the plain name.
    EXPECT_EQ(api.sortedLogFileNames(),
              (std::vector<std::string>{"2024-03-06-090000-api.log", "2024-03-05-141502-api 2.log",
                                        "2024-03-05-141502-api.log"}));
    EXPECT_EQ(api.sortedLogFilePaths().front(), folder.path().string() + "/2024-03-06-090000-api.log");
}

// A value that reads "()" is left out just like a missing one, so both rows give "Started" between
// the bars with no suffix. In "login password=abc&x=1" the redaction also takes "&x=1", the rest
// of the message, but must stop before the closing bar. A redacted JSON value keeps its quotes and
// braces.
TEST(DiagLineFormat, ComposeLineAddsLabelBarsAndValueSuffix)
{
    struct Case {
        const char* message;
        DiagLogFlag flag;
        // Text and bool are both covered because a C string converts to bool more readily than to
        // std::string: the row with "on" would read "true" if the text were taken for a bool.
        std::optional<DiagValue> value;
        const char* line;
    };
    const Case cases[] = {
        {"Started", DiagLogFlag::info, std::nullopt, "Info\u2139\uFE0F|Started|"},
        {"Started", DiagLogFlag::info, DiagValue("()"), "Info\u2139\uFE0F|Started|"},
        {"Started", DiagLogFlag::info, DiagValue(3), "Info\u2139\uFE0F|Started [with value: 3]|"},
        {"Started", DiagLogFlag::info, DiagValue("on"), "Info\u2139\uFE0F|Started [with value: on]|"},
        {"Started", DiagLogFlag::info, DiagValue(true), "Info\u2139\uFE0F|Started [with value: true]|"},
        {"GET /v1", DiagLogFlag::api, DiagValue(std::string("200")), "API\U0001F4E9|GET /v1 [with value: 200]|"},
        // Secrets are redacted in message and value alike, and the closing bar survives.
        {"login password=abc&x=1", DiagLogFlag::error, std::nullopt, "Error\u26D4\uFE0F|login password=[REDACTED]|"},
        {"body", DiagLogFlag::warning, DiagValue(R"({"token":"aa.bb.cc"})"),
         "Warning\U0001F932|body [with value: {\"token\":\"[REDACTED]\"}]|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(composeLine(c.message, c.flag, c.value), c.line);
    }
}

TEST(DiagLineFormat, FormatterWritesDateThenPositionThenText)
{
    using Option = OVLoggingOptions::OptionsEnum;
    // Seven milliseconds, to show that the fraction is padded to three digits: ".007".
    const auto at = localTime(2024, 3, 5, 14, 15, 2, 7);
    struct Case {
        OVLoggingOptions options;
        const char* file;
        std::uint32_t line;
        const char* expected;
    };
    const Case cases[] = {
        {OVLoggingOptions::diagnostics(), "OVModels/Account.swift", 12, "2024-03-05 14:15:02.007 [Account.swift:12] text"},
        {OVLoggingOptions::diagnostics(), "", 0, "2024-03-05 14:15:02.007 text"},
        {OVLoggingOptions::diagnostics(), "", 12, "2024-03-05 14:15:02.007 [12] text"},
        {OVLoggingOptions{Option::date, Option::fileName}, "M/F.swift", 12, "2024-03-05 14:15:02.007 [F.swift] text"},
        {OVLoggingOptions{Option::lineNumber}, "M/F.swift", 12, "[12] text"},
        // Bits that only the per-bundle lines use change nothing here.
        {OVLoggingOptions{Option::level, Option::threadName, Option::functionName, Option::bundle}, "M/F.swift", 12, "text"},
    };
    // The number is pinned as well, so renumbering the option bits fails here even when the lines
    // still come out right.
    EXPECT_EQ(OVLoggingOptions::diagnostics().rawValue(), 49);
    for (const auto& c : cases) {
        const DiagnosticsLogFormatter formatter(c.options, std::string(DiagnosticsLogFormatter::channelDateFormat));
        const DiagnosticsLogMessage message("text", LogLevel::info, LogFlag::info, c.file, "f()", c.line, at);
        EXPECT_EQ(formatter.formatLogMessage(message), c.expected);
    }
}

// One bad escape refuses the whole text; it is not returned half decoded. In "/c/100%/logs" the
// percent sign is followed by "/l", which is not hexadecimal, and in "/c/%2" the text ends after
// one digit. "%C3%A9" shows that UTF-8 is judged on the joined bytes, since C3 alone is not a
// valid character.
TEST(DiagChannelFiles, PercentDecodingRefusesMalformedEscapes)
{
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"/c/logs", "/c/logs"},          {"/c/a%20b/logs", "/c/a b/logs"}, {"/c/%C3%A9", "/c/\u00E9"},
        {"/c/100%/logs", std::nullopt},  {"/c/%zz", std::nullopt},          {"/c/%2", std::nullopt},
        {"/c/%FF", std::nullopt}, // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(removingPercentEncoding(c.text), c.decoded) << c.text;
    }
}

TEST(DiagChannelFiles, BaseFolderFollowsTheRunningComponent)
{
    const std::string app = "com.orvanta.vuraviziz.macos.direct";
    struct Case {
        std::optional<std::string> identifier;
        bool direct;
        std::optional<fs::path> container;
        std::optional<std::string> base;
    };
    // The system folder is taken for a WireGuard or Velqor tunnel when direct is set; the same
    // WireGuard identifier without it falls back to "/c/logs", and the DNS proxy tunnel stays
    // there even with it. The container path is percent-decoded, so "/c/100%" gives no folder,
    // like a missing container.
    const Case cases[] = {
        {app, true, "/c", "/c/logs"},
        {app + ".TransparentProxy", true, "/c", "/c/logs"},
        {app + ".PacketTunnel-WireGuard", true, "/c", "/sys/Orvanta/"},
        {app + ".PacketTunnel-Velqor", true, "/c", "/sys/Orvanta/"},
        {app + ".PacketTunnel-WireGuard", false, "/c", "/c/logs"},
        {app + ".PacketTunnel-DNSProxy", true, "/c", "/c/logs"},
        {std::nullopt, true, "/c", "/c/logs"},
        {app, true, std::nullopt, std::nullopt},
        {app, true, "/c/100%", std::nullopt},
        // The antivirus extension without its settings suite has no folder at all.
        {app + ".Antivirus", true, "/c", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.value_or("<none>"));
        DiagLogEnvironment environment;
        environment.bundleIdentifier = c.identifier;
        environment.direct = c.direct;
        environment.groupContainer = c.container;
        // Set without a trailing slash, while the expected base has one: "/sys/Orvanta" comes back
        // as "/sys/Orvanta/".
        environment.directTunnelLogsFolder = "/sys/Orvanta";
        const auto result = logsBaseFolderPath(environment);
        // An assertion and not an expectation, because the folder is dereferenced below whenever
        // the row expects a base.
        ASSERT_EQ(result.folder.has_value(), c.base.has_value());
        if (c.base) {
            EXPECT_EQ(result.folder->path, *c.base);
        }
    }
}

TEST(DiagChannelFiles, ChannelFolderIsBaseAndKindFolder)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    const DiagBaseFolder base{"/sys/Orvanta/", "/sys/Orvanta/", {}};
    // The base keeps its own slash and the kind's folder is joined with another, hence "//", which
    // POSIX paths treat as a single one.
    EXPECT_EQ(makeChannelLog(DiagnosticsLogFileKind::wireguard, base, clock)->logFileManager().logsDirectory(),
              "/sys/Orvanta//wireguard");
    // The antivirus kind adds no folder of its own, so its files lie directly in the base.
    EXPECT_EQ(makeChannelLog(DiagnosticsLogFileKind::antivirus, base, clock)->logFileManager().logsDirectory(),
              "/sys/Orvanta/");

    const auto api = makeChannelLog(DiagnosticsLogFileKind::api, DiagBaseFolder{"/c/logs", "/c/logs", {}}, clock);
    EXPECT_EQ(api->logFileManager().logsDirectory(), "/c/logs/api");
    EXPECT_EQ(api->logFileManager().postfix(), "-api.log");
    EXPECT_EQ(api->logFileManager().maximumNumberOfLogFiles(), 3U);
    EXPECT_EQ(api->fileLogger()->rollingFrequency(), std::chrono::seconds(86'400));
    // 10 * 1024 * 1024 bytes, ten times the default limit of RollingFileSink, so the channel has
    // to set its limit itself.
    EXPECT_EQ(api->fileLogger()->maximumFileSize(), 10'485'760U);

    DiagLogEnvironment noContainer;
    noContainer.bundleIdentifier = "com.orvanta.vuraviziz.macos.direct";
    noContainer.clock = clock;
    // Without a container these kinds get a null channel and not one that drops its lines, so
    // callers have to test the result before use.
    for (auto kind : {DiagnosticsLogFileKind::application, DiagnosticsLogFileKind::api, DiagnosticsLogFileKind::vpnStats}) {
        EXPECT_EQ(makeChannelLog(kind, noContainer), nullptr);
    }
}

// The engine folder setting comes from a file other processes can write: only a plain absolute
// path inside an allowed root (or the root itself as the base) is taken.
TEST(DiagAntivirusFolder, TakesOnlyPlainAbsolutePathsInsideAnAllowedRoot)
{
    // Two roots, so that the rows also show a setting being accepted through the second one.
    const std::vector<fs::path> roots = {"/r/var/lib", "/r/group"};
    struct Case {
        // The setting names a folder inside the base, so its last component is dropped:
        // "/r/group//engine/update" loses "update" and its doubled slash and gives
        // "/r/group/engine". A trailing slash does not count as a component of its own.
        const char* setting;
        std::optional<std::string> base;
        // The components between the matching root and the base, already decoded: root
        // "/r/var/lib" and base "/r/var/lib/Orvanta/engine" leave "Orvanta" and "engine". It is
        // empty when the base is the root itself.
        std::vector<std::string> below;
    };
    const Case cases[] = {
        {"/r/var/lib/Orvanta/engine/update", "/r/var/lib/Orvanta/engine", {"Orvanta", "engine"}},
        {"/r/var/lib/Orvanta/update/", "/r/var/lib/Orvanta", {"Orvanta"}},
        {"/r/group//engine/update", "/r/group/engine", {"engine"}},
        {"/r/var/lib/Orvanta%20AV/update", "/r/var/lib/Orvanta AV", {"Orvanta AV"}},
        {"Orvanta/engine/update", std::nullopt, {}},          // relative
        {"", std::nullopt, {}},                               // empty
        {"/r/var/lib/../../etc/update", std::nullopt, {}},    // ".."
        {"/r/var/lib/%2E%2E/%2E%2E/etc/update", std::nullopt, {}}, // ".." once decoded
        {"/r/var/lib/./x/update", std::nullopt, {}},          // "."
        {"/etc/orvanta/update", std::nullopt, {}},            // outside every root
        {"/r/var/library/x/update", std::nullopt, {}},        // a prefix of a root's name is not the root
        {"/r/var/lib/engine", "/r/var/lib", {}},              // the engine folder directly in the root
        {"/r/var/update", std::nullopt, {}},                  // the root's parent is not inside it
        {"/r/var/lib/x/%zz/update", std::nullopt, {}},        // undecodable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Decoding comes before the check for dots, so "%2E%2E" is refused like "..". Roots are
        // compared by whole components, which keeps "/r/var/library" out of "/r/var/lib".
        const auto result = antivirusBaseFolder(c.setting, roots);
        ASSERT_EQ(result.folder.has_value(), c.base.has_value());
        if (c.base) {
            EXPECT_EQ(result.folder->path, *c.base);
            EXPECT_EQ(result.folder->below, c.below);
            EXPECT_TRUE(result.refusal.empty());
        } else {
            // The refusal quotes the setting as it was given, still encoded, so that a reader can
            // find it in the configuration.
            EXPECT_NE(result.refusal.find(c.setting), std::string::npos) << result.refusal;
        }
    }
}

TEST(DiagAntivirusFolder, LinkedComponentIsRefusedOnceAndNothingIsWritten)
{
    TemporaryFolder root;
    TemporaryFolder elsewhere;
    fs::create_directories(root.path() / "var/lib");
    // The link sits below the allowed root, at the first component the writer has to enter by
    // itself.
    fs::create_directory_symlink(elsewhere.path(), root.path() / "var/lib/Orvanta");
    const auto result = antivirusBaseFolder((root.path() / "var/lib/Orvanta/engine/update").string(), {root.path() / "var/lib"});
    ASSERT_TRUE(result.folder); // lexically fine; the link is found when the folder is opened

    auto clock = std::make_shared<Platform::ManualClock>();
    const auto channel = makeChannelLog(DiagnosticsLogFileKind::antivirus, *result.folder, clock);
    // Capturing starts before the first line is logged, because the refusal is printed while a
    // line is being written and not when the path is examined above.
    testing::internal::CaptureStderr();
    // Several lines meet the same refused folder, so a report for each line would show up as
    // repeated text.
    for (int i = 0; i < 3; ++i) {
        channel->log(DiagnosticsLogMessage("x", LogLevel::info, LogFlag::info, "", "", 0, wallClockNow(*clock)));
    }
    // Waits for the queued lines; without it the checks below could run before the writer has
    // tried the folder.
    channel->flush();
    const auto errors = testing::internal::GetCapturedStderr();

    // The link's target stays empty, so not even the "engine" folder was made through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "engine"));
    EXPECT_NE(errors.find("symbolic link"), std::string::npos) << errors;
    // The first and the last match lie at the same position just when the text occurs once; the
    // check above has ruled out that it is absent.
    EXPECT_EQ(errors.find("symbolic link"), errors.rfind("symbolic link")) << "reported more than once: " << errors;
    EXPECT_TRUE(channel->logFileManager().sortedLogFilePaths().empty());
}

TEST(DiagAntivirusFolder, TheRootItselfIsWrittenWhenTheEngineFolderLiesDirectlyInIt)
{
    TemporaryFolder root;
    fs::create_directories(root.path() / "Orvanta");
    // The setting is the root plus "engine"; dropping that last component leaves the root itself
    // as the base, with no components below it.
    const auto result = antivirusBaseFolder((root.path() / "Orvanta/engine").string(), {root.path() / "Orvanta"});
    ASSERT_TRUE(result.folder) << result.refusal;
    auto clock = std::make_shared<Platform::ManualClock>();
    const auto channel = makeChannelLog(DiagnosticsLogFileKind::antivirus, *result.folder, clock);
    channel->log(DiagnosticsLogMessage("x", LogLevel::info, LogFlag::info, "", "", 0, wallClockNow(*clock)));
    channel->flush();
    const auto files = channel->logFileManager().sortedLogFilePaths();
    // Has to hold before files[0] is used, and also shows that one line does not start a second
    // file.
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(fs::path(files[0]).parent_path(), root.path() / "Orvanta");
}

TEST(DiagAntivirusFolder, PlainFolderIsCreatedAndWritten)
{
    TemporaryFolder root;
    // Nothing under the temporary folder exists yet, not even the allowed root "var/lib", so the
    // writer has to create the whole chain down to "engine" before it can open a file.
    const auto result = antivirusBaseFolder((root.path() / "var/lib/Orvanta/engine/update").string(), {root.path() / "var/lib"});
    ASSERT_TRUE(result.folder);
    auto clock = std::make_shared<Platform::ManualClock>();
    const auto channel = makeChannelLog(DiagnosticsLogFileKind::antivirus, *result.folder, clock);
    // The text already has its label and bars, as composeLine() makes them, so the formatter has
    // to pass it through unchanged.
    channel->log(DiagnosticsLogMessage("Infoℹ️|x|", LogLevel::info, LogFlag::info, "", "", 0, wallClockNow(*clock)));
    channel->flush();

    const auto files = channel->logFileManager().sortedLogFilePaths();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(fs::path(files[0]).parent_path(), root.path() / "var/lib/Orvanta/engine");
    EXPECT_TRUE(files[0].ends_with("-av.log"));
    // The formatter puts a prefix before the text, so the end alone is compared: a space, the text
    // with its bars, and a newline.
    EXPECT_TRUE(readFile(files[0]).ends_with(" Infoℹ️|x|\n"));
}
