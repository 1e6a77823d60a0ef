/*
 * Tests the logging front end from call to file: which channels exist for a bundle identifier, how
 * a message, value, error and source position are composed into a line, and which files the
 * queries and removals act on. The fixture points OV_ROOT at a temporary folder and builds
 * environments on a manual clock. Log calls queue their lines, so a test has to flush, directly or
 * through channelLines(), before it looks at files. The antivirus tests add a settings suite whose
 * stored folder path decides whether and where that component gets a channel.
 */
#include "OVLog/DiagLog.hpp"
#include "OVLog/DiagnosticsLogFormatter.hpp"
#include "OVLog/LoggingHelpers.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

using namespace OVLog;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string appIdentifier = "com.orvanta.vuraviziz.macos.direct";

// Returns the lines without their line ends. A file that cannot be opened gives an empty vector,
// so a missing file and an empty one look the same to the caller.
std::vector<std::string> lines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// A temporary OV_ROOT for the test's lifetime.
class DiagLogTest : public testing::Test {
protected:
    DiagLogTest()
    {
        std::string pattern = (fs::temp_directory_path() / "diag-log-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        // The value is copied into a string at once, because the setenv call below may invalidate
        // the pointer that getenv returned.
        if (const char* previous = std::getenv("OV_ROOT")) {
            previousRoot_ = previous;
        }
        ::setenv("OV_ROOT", root_.c_str(), 1);
    }
    ~DiagLogTest() override
    {
        // Some tests install a main bundle rooted in this temporary folder; it must not outlive
        // the folder and reach the next test.
        Platform::Bundle::setMain(nullptr);
        if (previousRoot_) {
            ::setenv("OV_ROOT", previousRoot_->c_str(), 1);
        } else {
            ::unsetenv("OV_ROOT");
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Fills the environment by hand instead of reading the main bundle, so a test can pose as any
    // component just by its identifier. The folders lie below root_, which keeps the files inside
    // the folder the destructor removes.
    DiagLogEnvironment environment(const std::string& identifier, bool direct = false) const
    {
        DiagLogEnvironment env;
        env.bundleIdentifier = identifier;
        env.groupContainer = container();
        env.directTunnelLogsFolder = root_ / "var/log/Orvanta";
        env.direct = direct;
        env.antivirusFolderRoots = {root_ / "var/lib"};
        env.clock = clock_;
        return env;
    }

    fs::path container() const { return root_ / "container"; }
    // Matches the date in a written line because the manual clock stands still between the log
    // call and this one; a test that advances the clock must take the date beforehand.
    std::string dateNow() const
    {
        return cachedDateFormatter(std::string(DiagnosticsLogFormatter::channelDateFormat)).string(wallClockNow(*clock_));
    }
    // The lines of a channel's only file, after its queue has run.
    static std::vector<std::string> channelLines(const DiagLog& log, DiagnosticsLogType type)
    {
        // A component without this channel yields an empty result, so an expected empty list also
        // passes when the channel is absent.
        const auto channel = log.channel(type);
        if (!channel) {
            return {};
        }
        // Has to come before the files are listed: until the queue has run, the newest lines, or
        // even the file itself, may not exist yet.
        channel->flush();
        std::vector<std::string> all;
        // Files come newest first, so if the channel has rolled, later lines stand before earlier
        // ones in the result.
        for (const auto& file : log.logFileURLs(type)) {
            for (auto& line : lines(file)) {
                all.push_back(std::move(line));
            }
        }
        return all;
    }
    // The composed part of a line: what follows the date and the source position.
    static std::string text(const std::string& line)
    {
        // Takes the first "] ", which closes the source position, so a bracket further on in the
        // message does no harm: "<date> [Account.swift:7] Info|Started|" gives "Info|Started|". A
        // line without that mark comes back whole.
        const auto bracket = line.find("] ");
        return bracket == std::string::npos ? line : line.substr(bracket + 2);
    }

    fs::path root_;
    std::optional<std::string> previousRoot_;
    std::shared_ptr<Platform::ManualClock> clock_ = std::make_shared<Platform::ManualClock>();
};

// Gathers the types for which channel() gives a non-null pointer. Being a set, the result can be
// compared without regard to the order of creation.
std::set<DiagnosticsLogType> channelsOf(const DiagLog& log)
{
    std::set<DiagnosticsLogType> types;
    for (auto type : allDiagnosticsLogTypes) {
        if (log.channel(type)) {
            types.insert(type);
        }
    }
    return types;
}

} // namespace

TEST_F(DiagLogTest, ChannelsDependOnTheRunningComponent)
{
    using T = DiagnosticsLogType;
    const std::set<T> all(std::begin(allDiagnosticsLogTypes), std::end(allDiagnosticsLogTypes));
    struct Case {
        std::string identifier;
        std::set<T> channels;
    };
    // The last part of the identifier decides the set: a packet tunnel gets its one channel, while
    // the transparent proxy and the Finder extension get the same full set as the application.
    const Case cases[] = {
        {appIdentifier, all},
        {appIdentifier + ".TransparentProxy", all},
        {appIdentifier + ".OrvantaFinderExtension", all},
        {appIdentifier + ".PacketTunnel-WireGuard", {T::wireguard}},
        {appIdentifier + ".PacketTunnel-Velqor", {T::velqor}},
        {appIdentifier + ".PacketTunnel-DNSProxy", {T::dnsProxy}},
        {appIdentifier + ".Antivirus", {}}, // no engine folder stored yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // The bundle has to be installed before DiagLogEnvironment::current() is called, since the
        // identifier under test reaches the environment through it.
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(root_, nlohmann::json{{"CFBundleIdentifier", c.identifier}}));
        auto env = DiagLogEnvironment::current();
        EXPECT_EQ(env.groupContainer, Platform::FileSystemLayout::groupContainer("Q4XW8ZT2RB.com.orvanta.vpn.direct"));
        // Replaces the clock that current() supplied, so nothing in the test depends on real time.
        env.clock = clock_;
        const DiagLog log(env);
        EXPECT_EQ(channelsOf(log), c.channels);
    }

    // The direct build's WireGuard tunnel writes to the system log folder.
    Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
        root_, nlohmann::json{{"CFBundleIdentifier", appIdentifier + ".PacketTunnel-WireGuard"}}));
    auto env = DiagLogEnvironment::current();
    env.direct = true;
    const DiagLog tunnel(env);
    // Compared as strings, not as paths, so the double slash before "wireguard" is part of the
    // expected value.
    EXPECT_EQ(tunnel.channel(T::wireguard)->logFileManager().logsDirectory(),
              Platform::FileSystemLayout::systemLogs("Orvanta").string() + "//wireguard");
}

TEST_F(DiagLogTest, LevelMethodsWriteComposedLinesToTheApplicationChannel)
{
    DiagLog log(environment(appIdentifier));
    const DiagSource at{"OVModels/Account.swift", "signIn()", 7};
    log.logError("x", DiagError(42, "Boom"), at);
    // An empty optional error must leave no trace: the line ends after "Started", with no "Code"
    // or "Error" part.
    log.logInfo("Started", std::optional<DiagError>(), at);
    log.logWarning("Slow", 1.5, at);
    log.logAppAction("Tapped", std::string("connect"), at);
    // A std::system_error turns into a DiagError that carries the number of its code and its
    // what() text, which is how the expected line is put together below.
    log.logParameter("Protocol", std::optional<DiagError>(std::system_error(std::make_error_code(std::errc::timed_out))), at);
    // Carries both a value and an error, which fixes their order in the line: code and error
    // first, then "[with value: 3]". The label comes from the flag.
    log.logEvent("Custom", DiagLogFlag::analytics, 3, DiagError(7, "Nope"), at);
    log.flushLogFiles();

    const auto prefix = dateNow() + " [Account.swift:7] ";
    const auto timedOut = std::make_error_code(std::errc::timed_out);
    EXPECT_EQ(channelLines(log, DiagnosticsLogType::application),
              (std::vector<std::string>{
                  prefix + "Error\u26D4\uFE0F|x. Code: 42. Error: Boom|",
                  prefix + "Info\u2139\uFE0F|Started|",
                  prefix + "Warning\U0001F932|Slow [with value: 1.5]|",
                  prefix + "App action\U0001F3AC|Tapped [with value: connect]|",
                  prefix + "Parameter\u2699\uFE0F|Protocol. Code: " + std::to_string(timedOut.value()) +
                      ". Error: " + std::system_error(timedOut).what() + "|",
                  prefix + "Analytics\U0001F4CA|Custom. Code: 7. Error: Nope [with value: 3]|",
              }));
}

TEST_F(DiagLogTest, CallerPositionIsTheDefaultSource)
{
    DiagLog log(environment(appIdentifier));
    // Both statements must stay on one source line, or __LINE__ would no longer equal the position
    // recorded for the call.
    log.logInfo("here"); const auto line = __LINE__;
    const auto written = channelLines(log, DiagnosticsLogType::application);
    ASSERT_EQ(written.size(), 1U);
    EXPECT_NE(written[0].find("[DiagLogTests.cpp:" + std::to_string(line) + "] "), std::string::npos) << written[0];
}

TEST_F(DiagLogTest, EventMethodsWriteToTheirOwnChannels)
{
    using T = DiagnosticsLogType;
    DiagLog log(environment(appIdentifier));
    log.logApiEvent("GET /v1/servers", "200");
    log.logApiEvent("GET /v1/me");
    log.logAnalyticsEvent("screen", "home");
    // The flag chooses the label, here "Warning", while the method chooses the channel. The
    // missing value leaves out the bracketed part, though the error is still written.
    log.logAppAntivirusEvent("scan", DiagLogFlag::warning, std::nullopt, DiagError(3, "busy"));
    log.logRestrictedEvent("account", "id 7");
    log.logWireguardEvent("handshake", std::nullopt, DiagLogFlag::info);
    log.logVelqorEvent("up", "v2", DiagLogFlag::info);
    log.logDNSProxyEvent("query", std::nullopt, DiagLogFlag::error);
    // The text "()" counts as no value: the expected line is just "state", without "[with value:
    // ...]".
    log.logDebugEvent("state", "()", DiagLogFlag::info);
    log.log(T::restricted, "direct", DiagLogFlag::warning);

    struct Case {
        T type;
        std::vector<std::string> texts;
    };
    // The empty list for the application channel matters as much as the others: it shows that none
    // of the calls above also wrote there.
    const Case cases[] = {
        {T::api, {"API\U0001F4E9|GET /v1/servers [with value: 200]|", "API\U0001F4E9|GET /v1/me|"}},
        {T::googleAnalytics, {"Analytics\U0001F4CA|screen [with value: home]|"}},
        {T::appAntivirus, {"Warning\U0001F932|scan. Code: 3. Error: busy|"}},
        // The restricted channel receives its events, not only lines given its type directly.
        {T::restricted, {"Info\u2139\uFE0F|account [with value: id 7]|", "Warning\U0001F932|direct|"}},
        {T::wireguard, {"Info\u2139\uFE0F|handshake|"}},
        {T::velqor, {"Info\u2139\uFE0F|up [with value: v2]|"}},
        {T::dnsProxy, {"Error\u26D4\uFE0F|query|"}},
        {T::debug, {"Info\u2139\uFE0F|state|"}},
        {T::application, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.type)));
        std::vector<std::string> texts;
        for (const auto& line : channelLines(log, c.type)) {
            texts.push_back(text(line));
        }
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(DiagLogTest, TunnelEventsGoToTheTunnelsChannel)
{
    using T = DiagnosticsLogType;
    struct Case {
        std::string identifier;
        T channel;
    };
    const Case cases[] = {
        {appIdentifier + ".PacketTunnel-WireGuard", T::wireguard},
        {appIdentifier + ".PacketTunnel-Velqor", T::velqor},
        {appIdentifier + ".PacketTunnel-DNSProxy", T::dnsProxy},
        {appIdentifier + ".TransparentProxy", T::application},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        std::error_code ignored;
        // The cases share one container, so a file left by the case before would be continued or
        // listed again and add its lines to the result.
        fs::remove_all(container(), ignored);
        DiagLog log(environment(c.identifier));
        // Sent in each case, so the comparison below shows both where the tunnel line arrives and
        // whether the level line reaches the same channel.
        log.logInfo("level line");
        log.logTunnelEvent("tunnel line", std::nullopt, DiagLogFlag::info);
        std::vector<std::string> texts;
        for (const auto& line : channelLines(log, c.channel)) {
            texts.push_back(text(line));
        }
        // Tunnels have no application channel, so their level lines go nowhere.
        if (c.channel == T::application) {
            EXPECT_EQ(texts, (std::vector<std::string>{"Info\u2139\uFE0F|level line|", "Info\u2139\uFE0F|tunnel line|"}));
        } else {
            EXPECT_EQ(texts, std::vector<std::string>{"Info\u2139\uFE0F|tunnel line|"});
        }
    }
}

TEST_F(DiagLogTest, SecretsAreRedactedInChannelLines)
{
    DiagLog log(environment(appIdentifier));
    // The replacement runs to the end of the text here, so the "&remember=1" after the password
    // disappears as well.
    log.logInfo("sign in password=hunter2&remember=1");
    // Within JSON the key and the quotes survive and the string value alone is replaced, so the
    // line still shows which field was sent.
    log.logApiEvent("POST /token", R"({"token":"eyJ.abc.def"})");
    EXPECT_EQ(text(channelLines(log, DiagnosticsLogType::application).at(0)), "Info\u2139\uFE0F|sign in password=[REDACTED]|");
    EXPECT_EQ(text(channelLines(log, DiagnosticsLogType::api).at(0)),
              "API\U0001F4E9|POST /token [with value: {\"token\":\"[REDACTED]\"}]|");
}

TEST_F(DiagLogTest, LinesOfOneChannelKeepTheOrderOfTheCalls)
{
    DiagLog log(environment(appIdentifier));
    constexpr int count = 300;
    for (int i = 0; i < count; ++i) {
        log.logInfo("line " + std::to_string(i));
    }
    // One flush after the 300 calls: the lines are queued in a burst, so any reordering between
    // call and file would show up below.
    const auto written = channelLines(log, DiagnosticsLogType::application);
    ASSERT_EQ(written.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(text(written[i]), "Info\u2139\uFE0F|line " + std::to_string(i) + "|") << "at " << i;
    }
}

TEST_F(DiagLogTest, ClosureGatesEveryLineInsideItsJob)
{
    DiagLog log(environment(appIdentifier));
    EXPECT_TRUE(log.isFileWritingAllowed());
    std::atomic<int> asked{0};
    std::atomic<bool> allowed{false};
    // The closure refers to two locals that are declared after log and so are destroyed before it.
    // The test takes the closure out again further down, before those locals go.
    log.setIsFileWritingAllowedClosure([&] {
        ++asked;
        return allowed.load();
    });
    EXPECT_FALSE(log.isFileWritingAllowed());
    log.logInfo("refused");
    log.logApiEvent("refused");
    // The closure is asked when a line's job runs, not when the line is logged, so the count is
    // settled only once the queues have been flushed.
    log.flushLogFiles();
    EXPECT_EQ(asked.load(), 3); // two lines and the direct question
    // A refused line does not even create its file; both lists stay empty.
    EXPECT_TRUE(log.applicationLogFilePaths().empty());
    EXPECT_TRUE(log.apiLogFilePaths().empty());

    allowed = true;
    log.logInfo("allowed");
    // With no closure set, writing is allowed again. The line queued just before is written
    // whichever comes first, its job or this call, because the closure would now answer true.
    log.setIsFileWritingAllowedClosure(nullptr);
    log.logInfo("no closure");
    const auto written = channelLines(log, DiagnosticsLogType::application);
    ASSERT_EQ(written.size(), 2U);
    EXPECT_EQ(text(written[1]), "Info\u2139\uFE0F|no closure|");
}

TEST_F(DiagLogTest, LinesOfADestroyedInstanceAreDropped)
{
    auto log = std::make_unique<DiagLog>(environment(appIdentifier));
    // This shared pointer keeps the channel alive after the log is gone, so its queue can still be
    // released and flushed.
    const auto channel = log->channel(DiagnosticsLogType::application);
    std::promise<void> release;
    // Blocks the channel's queue until the promise is fulfilled, so "late" is certain to be
    // waiting behind it when the log is destroyed. share() gives a copyable future, which keeps
    // the closure copyable too.
    channel->async([gate = release.get_future().share()] { gate.wait(); });
    log->logInfo("late");
    // Happens while the queue is still blocked, so the destructor may not wait for queued lines;
    // if it did, the test would hang here.
    log.reset();
    release.set_value();
    channel->flush();
    EXPECT_TRUE(channel->logFileManager().sortedLogFilePaths().empty());
}

TEST_F(DiagLogTest, QueriesListFilesNewestFirst)
{
    DiagLog log(environment(appIdentifier));
    EXPECT_EQ(log.applicationLogUrl(), std::nullopt);
    log.logInfo("day one");
    // The first line must be written before the clock moves. If its job ran after the advance,
    // both lines would get the same age and share one file.
    log.flushLogFiles();
    clock_->advance(24h);
    log.logInfo("day two");
    log.flushLogFiles();

    const auto files = log.applicationLogFilePaths();
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(log.applicationLogUrl(), files[0]);
    EXPECT_EQ(text(lines(files[0]).at(0)), "Info\u2139\uFE0F|day two|");
    EXPECT_EQ(files[0].parent_path(), container() / "logs/application");

    EXPECT_EQ(log.logsDirectory(), container() / "logs");
    EXPECT_EQ(log.wireGuardLogsDirectory(), log.logsDirectory());
    EXPECT_EQ(log.googleAnalyticsLogUrl(), std::nullopt);

    // The direct flag changes where the WireGuard logs are looked for: the system log folder
    // instead of the common logs folder checked above.
    DiagLog direct(environment(appIdentifier, true));
    EXPECT_EQ(direct.wireGuardLogsDirectory(), fs::path((root_ / "var/log/Orvanta").string() + "//wireguard"));
    fs::create_directories(root_ / "var/log/Orvanta/wireguard");
    std::ofstream(root_ / "var/log/Orvanta/wireguard/tunnel.log") << "x\n";
    std::ofstream(root_ / "var/log/Orvanta/wireguard/notes.txt") << "x\n";
    // Both files were placed by hand, and the query still finds one: it goes by what is in the
    // folder, not by what this instance wrote, and passes over names that do not end in ".log".
    const auto wireguard = direct.wireguardLogFilePaths();
    ASSERT_EQ(wireguard.size(), 1U);
    EXPECT_EQ(wireguard[0].filename(), "tunnel.log");
}

TEST_F(DiagLogTest, RemovalDeletesChannelFilesAndReportsFailures)
{
    DiagLog log(environment(appIdentifier));
    log.logInfo("a");
    log.logApiEvent("b");
    log.logAnalyticsEvent("c");
    log.flushLogFiles();
    const auto wireguardFolder = container() / "logs/wireguard";
    // A folder with a ".log" name stands for a file that cannot be removed. The removal has to
    // report it and still delete old.log beside it.
    fs::create_directories(wireguardFolder / "stuck.log");
    std::ofstream(wireguardFolder / "old.log") << "x\n";
    std::ofstream(wireguardFolder / "keep.txt") << "x\n";

    // Removes the analytics file alone; the application file must still be there for the wider
    // removal that follows.
    log.removeGoogleAnalyticsLogFile();
    EXPECT_EQ(log.googleAnalyticsLogUrl(), std::nullopt);
    EXPECT_TRUE(log.applicationLogUrl().has_value());

    // The failure message is printed to standard output, so the capture has to begin before the
    // removal.
    testing::internal::CaptureStdout();
    log.removeAllLogFiles();
    const auto output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.applicationLogFilePaths().empty());
    EXPECT_TRUE(log.apiLogFilePaths().empty());
    EXPECT_FALSE(fs::exists(wireguardFolder / "old.log"));
    EXPECT_TRUE(fs::exists(wireguardFolder / "keep.txt"));
    EXPECT_NE(output.find("Can't remove file at url: file://" + (wireguardFolder / "stuck.log").string() + " with error:  "),
              std::string::npos)
        << output;

    // Writing goes on in fresh files.
    log.logInfo("after");
    EXPECT_EQ(channelLines(log, DiagnosticsLogType::application).size(), 1U);
}

// ---- The antivirus extension ----

class DiagAntivirusLogTest : public DiagLogTest {
protected:
    DiagLogEnvironment antivirusEnvironment()
    {
        auto env = environment(appIdentifier + ".Antivirus");
        env.settings = suite_;
        return env;
    }
    // Lies below var/lib in the temporary root, the one folder root that environment() allows, so
    // a path stored under it is accepted.
    fs::path engineParent() const { return root_ / "var/lib/Orvanta/engine"; }
    void storeFolder(const std::string& path) { suite_->set(std::string(updateFolderPathKey), path); }

    // Initialised after the base class constructor has run, so OV_ROOT already names the temporary
    // folder when the suite is opened.
    std::shared_ptr<Platform::UserDefaults> suite_ = Platform::UserDefaults::suite(std::string(antivirusSettingsSuiteName));
};

TEST_F(DiagAntivirusLogTest, ApplicationChannelLiesInTheEngineFoldersParent)
{
    // The stored path names the update folder, and the log goes one level above it:
    // ".../engine/update" puts the file in ".../engine", while logsDirectory() gives the folder
    // above that.
    storeFolder((engineParent() / "update").string());
    DiagLog log(antivirusEnvironment());
    EXPECT_EQ(channelsOf(log), std::set<DiagnosticsLogType>{DiagnosticsLogType::application});
    log.logInfo("Started");
    log.flushLogFiles();

    const auto files = log.applicationLogFilePaths();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].parent_path(), engineParent());
    EXPECT_TRUE(files[0].string().ends_with("-av.log"));
    EXPECT_EQ(log.logsDirectory(), engineParent().parent_path());
}

// The running extension's roots are the product's own folders: a setting other processes can
// write must not make root create and fill a folder elsewhere in the system's data folder.
TEST_F(DiagAntivirusLogTest, TheRunningExtensionLogsOnlyInsideTheProductsOwnFolders)
{
    Platform::Bundle::setMain(
        std::make_shared<Platform::Bundle>(root_, nlohmann::json{{"CFBundleIdentifier", appIdentifier + ".Antivirus"}}));
    // Takes the allowed roots from the real set-up for this identifier, not from environment(),
    // which puts a wider root of its own in their place.
    auto env = DiagLogEnvironment::current();
    ASSERT_TRUE(env.groupContainer.has_value());
    env.clock = clock_;
    const fs::path system = Platform::FileSystemLayout::applicationSupport();
    struct Case {
        fs::path setting;
        std::optional<fs::path> logFolder;
    };
    // "Orvanta2" shows that the check compares whole path components: as plain text that path does
    // begin with the allowed root. The first three settings are accepted and log into the
    // setting's parent folder.
    const Case cases[] = {
        {system / "Orvanta/AntivirusExtension/update", system / "Orvanta/AntivirusExtension"},
        {system / "Orvanta/engine", system / "Orvanta"}, // the engine folder directly in the product's
        {*env.groupContainer / "engine/update", *env.groupContainer / "engine"},
        {system / "systemd/orvanta/update", std::nullopt},
        {system / "Orvanta2/engine/update", std::nullopt},
        {system / "engine/update", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.string());
        // Asks the rule directly first, which yields either a folder or the reason for refusing
        // it; nothing is written at this stage.
        const auto result = antivirusBaseFolder(c.setting.string(), env.antivirusFolderRoots);
        ASSERT_EQ(result.folder.has_value(), c.logFolder.has_value()) << result.refusal;
        if (c.logFolder) {
            EXPECT_EQ(fs::path(result.folder->path), *c.logFolder);
        } else {
            EXPECT_NE(result.refusal.find("does not lie inside"), std::string::npos) << result.refusal;
        }
    }

    // Sends one refused setting through a complete DiagLog, to show that the rule is applied there
    // too and that the refused folder is never created.
    storeFolder((system / "systemd/orvanta/update").string());
    env.settings = suite_;
    DiagLog log(env);
    log.logInfo("Started");
    log.flushLogFiles();
    EXPECT_EQ(log.channel(DiagnosticsLogType::application), nullptr);
    EXPECT_FALSE(fs::exists(system / "systemd"));
}

TEST_F(DiagAntivirusLogTest, ChannelAppearsWhenTheFolderIsStoredLater)
{
    DiagLog log(antivirusEnvironment());
    log.logInfo("before the folder is known");
    EXPECT_EQ(log.channel(DiagnosticsLogType::application), nullptr);

    storeFolder((engineParent() / "update").string());
    // The log learns of the new setting some time after it is stored, so the test polls for the
    // channel instead of expecting it at once.
    ASSERT_TRUE(TestSupport::eventually([&] { return log.channel(DiagnosticsLogType::application) != nullptr; }));
    log.logInfo("after");
    const auto written = channelLines(log, DiagnosticsLogType::application);
    // The line logged before the folder was known is not kept for later, so one line is found and
    // not two.
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(text(written[0]), "Info\u2139\uFE0F|after|");
    EXPECT_EQ(fs::path(log.applicationLogFilePaths().at(0)).parent_path(), engineParent());
}

TEST_F(DiagAntivirusLogTest, RefusedFolderIsReportedOnceAndWritesNothing)
{
    const auto outside = root_ / "etc/orvanta";
    storeFolder((outside / "update").string());
    // Capturing starts before the log is constructed, because the refusal may be printed as early
    // as that.
    testing::internal::CaptureStderr();
    DiagLog log(antivirusEnvironment());
    log.logInfo("dropped");
    const auto errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(log.channel(DiagnosticsLogType::application), nullptr);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_NE(errors.find("does not lie inside"), std::string::npos) << errors;
    // The first and the last occurrence are at the same position, so the prefix appears no second
    // time although a line was also logged.
    EXPECT_EQ(errors.find("OVLog:"), errors.rfind("OVLog:")) << errors;

    // A good folder stored afterwards is taken.
    storeFolder((engineParent() / "update").string());
    ASSERT_TRUE(TestSupport::eventually([&] { return log.channel(DiagnosticsLogType::application) != nullptr; }));
}

TEST_F(DiagLogTest, SharedInstanceIsCreatedOnceAndReplaceable)
{
    const auto first = DiagLog::shared();
    EXPECT_EQ(DiagLog::shared(), first);
    auto replacement = std::make_shared<DiagLog>(environment(appIdentifier));
    DiagLog::setShared(replacement);
    EXPECT_EQ(DiagLog::shared(), replacement);
    // Puts the first instance back, since the shared one outlives this test and the replacement
    // writes below a folder that is about to be deleted.
    DiagLog::setShared(first);
}
