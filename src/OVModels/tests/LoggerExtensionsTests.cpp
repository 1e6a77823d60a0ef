/*
 * Checks how log levels and reactive events become log lines, and how loggers, filters and log
 * files hang on one shared proxy. The first fixture puts loggers over a recording proxy, so the
 * tests can read back flag, text and source of a call directly. The second uses a real proxy with
 * a recording sink for its console lines; as lines are written later from a queue, the tests flush
 * before they look. The shared proxy and the default levels belong to the whole process, so tests
 * that change them also put them back.
 */
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Logging/OVLoggerExtensions.hpp"
#include "OVModels/Logging/OVLoggerReactiveEvents.hpp"
#include "OVModels/tests/BundleInfoTestSupport.hpp"

#include "OVLog/LoggingHelpers.hpp"
#include "OVLog/OVLogFileManager.hpp"
#include "OVLog/tests/LogTestSupport.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace BundleInfoTestSupport;
using OVLog::LogFlag;
using OVLog::LogLevel;
using nlohmann::json;

namespace {

// The name matters further down: the older log file made in a later test starts with Proxy to
// count as one of this program's files.
const json proxyInfo = {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.TransparentProxy"}, {"CFBundleName", "Proxy"}};

// A filter that remembers which source files it was asked about and lets lines pass or not.
class RecordingFilter final : public OVLog::OVLogFilterProtocol {
public:
    explicit RecordingFilter(bool pass) : pass_(pass) {}
    // Lines may be handled on another thread than the test's, so inspect and files take the same
    // lock.
    void inspect(std::string_view file) override
    {
        std::lock_guard lock(mutex_);
        files_.emplace_back(file);
    }
    // Needs no lock, because pass_ does not change after construction.
    bool shouldLog(std::string_view) override { return pass_; }
    // Returns a copy, so the caller can go through the names while more lines arrive.
    std::vector<std::string> files()
    {
        std::lock_guard lock(mutex_);
        return files_;
    }

private:
    bool pass_;
    std::mutex mutex_;
    std::vector<std::string> files_;
};

// Compares whole texts: a line that merely holds the text does not count.
bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// ---- Level selection (loggers over a recording proxy) ---------------------------------------------

class LoggerExtensionsLevelsTest : public ::testing::Test {
protected:
    // Loggers made here share the fixture's proxy, so the calls of several loggers land in one
    // list. The console level is off, which leaves fileLevel alone to decide what is admitted.
    std::shared_ptr<OVLog::OVLogger> makeRecordingLogger(LogLevel fileLevel = LogLevel::all)
    {
        ::testing::internal::CaptureStdout();
        auto logger = OVLog::OVLogger::make(bundle, proxy, fileLevel, LogLevel::off);
        ::testing::internal::GetCapturedStdout();
        return logger;
    }

    // The calls after the creation banner.
    std::vector<LogTestSupport::RecordingProxy::Call> calls()
    {
        auto all = proxy->calls();
        // The banner passes through the same proxy as ordinary lines. Without this, making a
        // second logger in the middle of a test would shift the counts.
        std::erase_if(all, [](const auto& call) { return call.text.starts_with("New logger:"); });
        return all;
    }

    std::shared_ptr<const Platform::Bundle> bundle =
        std::make_shared<const Platform::Bundle>("/opt/orvanta", json{{"CFBundleIdentifier", "com.orvanta.x.Models"}, {"CFBundleName", "Models"}});
    std::shared_ptr<LogTestSupport::RecordingProxy> proxy = std::make_shared<LogTestSupport::RecordingProxy>();
};

TEST_F(LoggerExtensionsLevelsTest, EventTextsMapToLevelsExactly)
{
    // Only the exact lower-case text picks debug or error, and the rest falls back to verbose. The
    // last case is seven characters long, "failed" and a NUL byte; a comparison that stopped at
    // the NUL would take it for "failed" and give error.
    const std::vector<std::pair<std::string, LogLevel>> cases = {
        {"value", LogLevel::debug},         {"completed", LogLevel::debug},   {"disposed", LogLevel::debug},
        {"failed", LogLevel::error},        {"terminated", LogLevel::verbose}, {"interrupted", LogLevel::verbose},
        {"starting", LogLevel::verbose},    {"started", LogLevel::verbose},    {"Value", LogLevel::verbose},
        {"value 42", LogLevel::verbose},    {" failed", LogLevel::verbose},    {"FAILED", LogLevel::verbose},
        {"", LogLevel::verbose},            {std::string("failed\0", 7), LogLevel::verbose},
    };
    for (const auto& [event, level] : cases) {
        EXPECT_EQ(OVModels::logLevel(event), level) << "\"" << event << "\"";
    }
}

TEST_F(LoggerExtensionsLevelsTest, EachKnownLevelPicksItsOperation)
{
    const auto logger = makeRecordingLogger();
    // The level all has no flag of its own, so its lines go out as verbose.
    const std::vector<std::pair<LogLevel, LogFlag>> cases = {
        {LogLevel::error, LogFlag::error},   {LogLevel::warning, LogFlag::warning}, {LogLevel::info, LogFlag::info},
        {LogLevel::debug, LogFlag::debug},   {LogLevel::verbose, LogFlag::verbose}, {LogLevel::all, LogFlag::verbose},
    };
    for (const auto& [level, flag] : cases) {
        const auto before = calls().size();
        const auto operation = OVModels::logFunction(logger, level);
        // Context 5 and async false differ from the 0 and true seen in the other tests here, so an
        // argument dropped on the way would show.
        operation("line", 5, "Feature/Source.cpp", "run()", 42, std::any(7), std::nullopt, false);
        const auto after = calls();
        // Must be an ASSERT: back() below needs at least one call in the list.
        ASSERT_EQ(after.size(), before + 1) << OVLog::description(level);
        const auto& call = after.back();
        EXPECT_EQ(call.flag, flag) << OVLog::description(level);
        EXPECT_EQ(call.text, "line");
        EXPECT_EQ(call.context, 5);
        EXPECT_EQ(call.file, "Feature/Source.cpp");
        EXPECT_EQ(call.function, "run()");
        EXPECT_EQ(call.line, 42);
        EXPECT_FALSE(call.async);
        EXPECT_EQ(call.logger, logger.get());
    }
}

TEST_F(LoggerExtensionsLevelsTest, OffWritesNothingAndNeverEvaluatesTheMessage)
{
    const auto logger = makeRecordingLogger();
    int evaluated = 0;
    // The message is handed over as a callable, so the counter tells whether its text was ever
    // built.
    auto message = [&] {
        ++evaluated;
        return std::string("expensive");
    };
    OVModels::logFunction(logger, LogLevel::off)(message);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(evaluated, 0);

    // A level the logger does not admit leaves the message alone as well.
    const auto quiet = makeRecordingLogger(LogLevel::error);
    // This logger admits errors alone, so the verbose message is turned down before its text is
    // made. The error that follows is admitted and brings the counter to exactly one.
    OVModels::logFunction(quiet, LogLevel::verbose)(message);
    EXPECT_EQ(evaluated, 0);
    OVModels::logFunction(quiet, LogLevel::error)(message);
    EXPECT_EQ(evaluated, 1);
}

TEST_F(LoggerExtensionsLevelsTest, AnUnknownLevelWarnsOncePerCallThenLogsVerbose)
{
    const auto logger = makeRecordingLogger();
    // These numbers match none of the levels in the table of known levels above.
    for (const std::uint64_t raw : {12ULL, 2ULL, 64ULL}) {
        const auto before = calls().size();
        const auto operation = OVModels::logFunction(logger, LogLevel(raw));
        auto after = calls();
        // The warning is there before the operation has run: it is written while the operation is
        // being picked.
        ASSERT_EQ(after.size(), before + 1) << raw;
        const auto& warning = after.back();
        EXPECT_EQ(warning.text, "Unknown LogLevel: " + std::to_string(raw));
        EXPECT_EQ(warning.flag, LogFlag::warning);
        EXPECT_EQ(warning.context, 0);
        // Source names and line number are fixed in the warning and do not describe this caller,
        // so they stay the same wherever logFunction is called from.
        EXPECT_EQ(warning.file, "OVModels/OVLogger+ReactiveEvents");
        EXPECT_EQ(warning.function, "logFunction(in:logLevel:)");
        EXPECT_EQ(warning.line, 64);
        EXPECT_TRUE(warning.async);

        operation("after");
        // Replaces the list that warning refers into, so warning must not be used from here on.
        after = calls();
        ASSERT_EQ(after.size(), before + 2);
        EXPECT_EQ(after.back().flag, LogFlag::verbose);
        EXPECT_EQ(after.back().text, "after");
    }
    // A missing logger is refused while picking the operation, not later when a line is logged.
    EXPECT_THROW(OVModels::logFunction(nullptr, LogLevel::info), std::invalid_argument);
}

TEST_F(LoggerExtensionsLevelsTest, ReactiveEventsAreLoggedAtTheirOrTheCapturedLevel)
{
    const auto logger = makeRecordingLogger();
    struct Case {
        std::string identifier;
        std::string event;
        std::optional<LogLevel> captured;
        std::string text;
        LogFlag flag;
    };
    // A captured level wins over the level of the event's own text: "failed" gives error by itself
    // but info when info was captured. An empty identifier keeps its brackets, as in "[]
    // completed".
    const std::vector<Case> cases = {
        {"net", "completed", std::nullopt, "[net] completed", LogFlag::debug},
        {"", "completed", std::nullopt, "[] completed", LogFlag::debug},
        {"net", "failed", std::nullopt, "[net] failed", LogFlag::error},
        {"net", "started", std::nullopt, "[net] started", LogFlag::verbose},
        {"net", "failed", LogLevel::info, "[net] failed", LogFlag::info},
        {"net", "value", LogLevel::info, "[net] value", LogFlag::info},
        {"net", "value", LogLevel::all, "[net] value", LogFlag::verbose},
    };
    for (const auto& c : cases) {
        const auto before = calls().size();
        OVModels::logReactiveEvent(c.identifier, c.event, "Streams/Stream.cpp", "load()", 17, logger, c.captured);
        const auto after = calls();
        ASSERT_EQ(after.size(), before + 1) << c.text;
        const auto& call = after.back();
        EXPECT_EQ(call.text, c.text);
        EXPECT_EQ(call.flag, c.flag) << c.text;
        // The caller passes neither a context nor an async choice; events go out with context 0
        // and asynchronously.
        EXPECT_EQ(call.context, 0);
        EXPECT_EQ(call.file, "Streams/Stream.cpp");
        EXPECT_EQ(call.function, "load()");
        EXPECT_EQ(call.line, 17);
        EXPECT_TRUE(call.async);
    }

    // A captured level off silences the events.
    const auto before = calls().size();
    // By its text this event would be an error, so the silence comes from the captured level
    // alone.
    OVModels::logReactiveEvent("net", "failed", "f", "g", 1, logger, LogLevel::off);
    EXPECT_EQ(calls().size(), before);
}

// ---- The shared proxy --------------------------------------------------------------------------

class LoggerExtensionsProxyTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so proxy is already built when it becomes the
    // shared one.
    LoggerExtensionsProxyTest() { OVModels::setSharedLogProxyForTesting(proxy); }
    // Queued lines keep their logger, and so the proxy, alive: written after the root is gone,
    // they would make its folders again.
    ~LoggerExtensionsProxyTest() override
    {
        // The shared place is emptied first, so later log calls no longer find this proxy. The
        // flush then drains the queue while scope is still alive, as members are destroyed after
        // this body.
        OVModels::setSharedLogProxyForTesting(nullptr);
        proxy->flush();
    }

    std::shared_ptr<OVLog::OVDDLogProxy> makeProxy(OVLog::OVLoggingOptions consoleOptions = OVLog::OVLoggingOptions::console())
    {
        OVLog::OVDDLoggerFactory factory(OVLog::OVLoggingOptions::file(), consoleOptions);
        // The factory gets the sink before the proxy is built from it, so that console lines land
        // where the tests can read them.
        factory.setUnifiedLogSink(sink);
        return std::make_shared<OVLog::OVDDLogProxy>(
            factory, std::make_shared<OVLog::OVLogFileManager>(OVModels::Constants::mainFileManagerApplicationGroupID(), main));
    }

    // Quietly: level changes print to standard output.
    static void setConsoleLevel(OVLog::OVLogger& logger, LogLevel level)
    {
        ::testing::internal::CaptureStdout();
        logger.setConsoleLogLevel(level);
        ::testing::internal::GetCapturedStdout();
    }

    std::vector<std::string> sinkTexts()
    {
        // Lines are written from a queue; without the flush the sink could still lack the latest
        // ones.
        proxy->flush();
        std::vector<std::string> texts;
        for (const auto& line : sink->lines()) {
            // Cuts away what the format puts in front: a line ending in "> [net] completed"
            // becomes "[net] completed", since at + 2 steps over the mark and the blank. The cut
            // is at the first mark, and a line without one is kept whole.
            const auto at = line.text.find("> ");
            texts.push_back(at == std::string::npos ? line.text : line.text.substr(at + 2));
        }
        return texts;
    }

    // The order of these members matters. main comes from scope, models takes main's path, and
    // makeProxy reads both sink and main, so proxy stays last. Destruction runs the other way,
    // which lets scope outlive the proxy.
    MainBundleScope scope;
    std::shared_ptr<const Platform::Bundle> main = scope.install("app", proxyInfo);
    // Shares main's path but has another identifier and name, so a logger's own bundle can be told
    // from the running program's.
    std::shared_ptr<const Platform::Bundle> models =
        std::make_shared<const Platform::Bundle>(main->bundlePath(), json{{"CFBundleIdentifier", "com.orvanta.x.Models"}, {"CFBundleName", "Models"}});
    std::shared_ptr<LogTestSupport::RecordingSink> sink = std::make_shared<LogTestSupport::RecordingSink>();
    std::shared_ptr<OVLog::OVDDLogProxy> proxy = makeProxy();
};

TEST_F(LoggerExtensionsProxyTest, LoggersTakeTheDefaultLevelsOfTheMomentAndTheSharedProxy)
{
    ::testing::internal::CaptureStdout();
    // The defaults hold for the whole process. They are put back before the first expectation, so
    // later tests start from the old values.
    const auto savedFile = OVLog::defaultFileLogLevel();
    const auto savedConsole = OVLog::defaultConsoleLogLevel();
    OVLog::setDefaultFileLogLevel(LogLevel::debug);
    OVLog::setDefaultConsoleLogLevel(LogLevel::warning);
    const auto logger = OVModels::makeLogger(models);
    // Read while the changed defaults still stand, and compared once they are restored.
    const auto levels = logger->levelsInForce();
    OVLog::setDefaultFileLogLevel(savedFile);
    OVLog::setDefaultConsoleLogLevel(savedConsole);
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(logger->proxy(), proxy);
    EXPECT_EQ(logger->bundle(), models);
    // The two levels differ, so file and console swapped by mistake would fail here.
    EXPECT_EQ(levels, (OVLog::OVLoggerConfiguration{LogLevel::debug, LogLevel::warning}));

    EXPECT_THROW(OVModels::makeLogger(nullptr), std::invalid_argument);
}

TEST_F(LoggerExtensionsProxyTest, TheLastFilterGovernsEveryLoggerOfTheProxy)
{
    auto first = std::make_shared<RecordingFilter>(true);
    auto second = std::make_shared<RecordingFilter>(false);
    // Passing a filter sets it on the shared proxy, not on this logger alone, which is what the
    // rest of the test relies on.
    const auto one = OVModels::makeLogger(models, first);
    // A new logger starts from the default console level, which may hold back info lines, so the
    // level is raised by hand.
    setConsoleLevel(*one, LogLevel::all);
    one->info("one before", 0, "One.cpp");
    // Reading the sink also flushes, so this line has gone through the first filter before the
    // second one takes over.
    EXPECT_TRUE(contains(sinkTexts(), "one before"));

    const auto two = OVModels::makeLogger(models, second);
    setConsoleLevel(*two, LogLevel::all);
    // Counted after the second filter is in place: growth from here on would mean the first one is
    // still being asked.
    const auto firstSeen = first->files().size();
    one->info("one after", 0, "One.cpp");
    two->info("two after", 0, "Two.cpp");

    // The flush inside has to come before the filters' file lists are read, as the queued lines
    // may not have reached them yet.
    const auto texts = sinkTexts();
    EXPECT_FALSE(contains(texts, "one after"));
    EXPECT_FALSE(contains(texts, "two after"));
    EXPECT_EQ(first->files().size(), firstSeen) << "the first filter is out";
    // Logger one was made with the first filter, yet its line is now put to the second.
    EXPECT_TRUE(contains(second->files(), "One.cpp"));
    EXPECT_TRUE(contains(second->files(), "Two.cpp"));

    // A missing bundle or filter changes nothing.
    EXPECT_THROW(OVModels::makeLogger(models, nullptr), std::invalid_argument);
    EXPECT_THROW(OVModels::makeLogger(nullptr, first), std::invalid_argument);
    // The call with a null bundle named the first filter, so a filter set before the bundle was
    // checked would show up here.
    EXPECT_EQ(proxy->logFilter(), second);
}

TEST_F(LoggerExtensionsProxyTest, ReactiveEventsKeepRunTimeSourceNamesForAsynchronousWrites)
{
    using Option = OVLog::OVLoggingOptions::OptionsEnum;
    // The fixture's proxy is replaced by one whose console lines also carry file, line number and
    // function, which the checks below look for. The new proxy writes to the same sink.
    proxy = makeProxy(OVLog::OVLoggingOptions{Option::level, Option::fileName, Option::lineNumber, Option::functionName});
    OVModels::setSharedLogProxyForTesting(proxy);
    const auto logger = OVModels::makeLogger(models);
    setConsoleLevel(*logger, LogLevel::all);
    {
        // The process id makes these texts exist at run time alone, unlike literals, which live as
        // long as the program.
        std::string file = "Streams/RunTimeName" + std::to_string(::getpid()) + ".cpp";
        std::string function = "subscribe(" + std::to_string(::getpid()) + ")";
        OVModels::logReactiveEvent("net", "completed", file, function, 9, logger);
        // The caller's texts change and die before the line is written.
        file.assign(file.size(), 'x');
        // Overwriting at the same length keeps the buffer in place, so a line that had merely
        // pointed at the text would show x and y instead of the names.
        function.assign(function.size(), 'y');
    }
    // By now both strings are destroyed, so a line still in the queue has to bring its own copies.
    proxy->flush();
    const auto lines = sink->lines();
    ASSERT_FALSE(lines.empty());
    const auto& text = lines.back().text;
    EXPECT_NE(text.find("RunTimeName" + std::to_string(::getpid()) + ".cpp:9"), std::string::npos) << text;
    EXPECT_NE(text.find("subscribe(" + std::to_string(::getpid()) + ")"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("> [net] completed")) << text;
}

TEST_F(LoggerExtensionsProxyTest, LogFilesAreTheSharedProxysInItsOrder)
{
    const auto current = OVModels::currentLogFileURL();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->string(), proxy->currentLogFilePath());
    const auto folder = current->parent_path();
    // The folder follows from the group and the main bundle, not from the bundle a logger was made
    // for.
    EXPECT_EQ(folder, OVLog::logsDirectory(OVModels::Constants::mainFileManagerApplicationGroupID(), *main));

    // Another file of the program beside the current one; the proxy orders them.
    const auto older = folder / "Proxy-2001-01-01.log";
    writeText(older, "old\n");

    const auto paths = proxy->sortedLogFilePaths();
    const auto urls = OVModels::sortedLogFileURLs();
    // ASSERT on both sizes, since the loop below indexes the two lists side by side.
    ASSERT_EQ(urls.size(), 2U);
    ASSERT_EQ(paths.size(), 2U);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(urls[i].string(), paths[i]);
    }
    // Compared as sets: which file comes first is the proxy's choice, and the loop above has
    // already checked that the order is the same.
    EXPECT_EQ(std::set<std::filesystem::path>(urls.begin(), urls.end()), (std::set<std::filesystem::path>{*current, older}));
}

TEST_F(LoggerExtensionsProxyTest, NoLogFolderMeansNoFiles)
{
    // The diagnostics folder cannot be made where a file stands in its way.
    const auto blocked = OVLog::logsDirectory(OVModels::Constants::mainFileManagerApplicationGroupID(), *main);
    // The fixture's proxy has been built by now, so its folder is cleared away before a file can
    // take that path. A new proxy is then needed that meets the obstacle from the start.
    std::filesystem::remove_all(blocked);
    writeText(blocked, "in the way");
    proxy = makeProxy();
    OVModels::setSharedLogProxyForTesting(proxy);
    EXPECT_EQ(OVModels::currentLogFileURL(), std::nullopt);
    EXPECT_TRUE(OVModels::sortedLogFileURLs().empty());
}

TEST_F(LoggerExtensionsProxyTest, TheProcessProxyIsMadeOnceForTheRunningProgram)
{
    // Takes the fixture's proxy out of the shared place, so that sharedLogProxy has to supply the
    // process's own.
    OVModels::setSharedLogProxyForTesting(nullptr);
    std::vector<std::shared_ptr<OVLog::OVDDLogProxy>> seen(8);
    {
        // jthread joins when destroyed, so the end of this block waits for the threads before seen
        // is read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] { seen[i] = OVModels::sharedLogProxy(); });
        }
    }
    ASSERT_NE(seen[0], nullptr);
    // In this loop proxy is the loop's own variable and hides the fixture's member.
    for (const auto& proxy : seen) {
        EXPECT_EQ(proxy, seen[0]);
    }
    EXPECT_EQ(OVModels::sharedLogProxy(), seen[0]);
    // Its files are the running program's own, in the main file-manager group.
    const auto current = OVModels::currentLogFileURL();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->parent_path(), OVLog::logsDirectory(OVModels::Constants::mainFileManagerApplicationGroupID(), *main));
    // The process's proxy also follows the installed main bundle, which keeps its files under the
    // test's temporary root.
    EXPECT_TRUE(current->string().starts_with(scope.root.path().string()));
}

} // namespace
