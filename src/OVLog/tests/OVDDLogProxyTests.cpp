/*
 * Drives an OVDDLogProxy end to end: a logger made by the fixture sends messages through it, and
 * the tests read back the log file on disk and the entries a recording sink received for the
 * unified log. The two sides have separate levels, so a test can silence one and look at the
 * other. Creating a logger writes an info-level banner, which the expected counts either include
 * or strip. Error lines must be in the file once the call returns, while the sink is read after
 * flush().
 */
#include "OVLog/OVDDLogProxy.hpp"

#include "OVLog/OVLogFileManager.hpp"
#include "OVLog/OVLogger.hpp"
#include "OVLog/tests/LogTestSupport.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace OVLog;
using namespace LogTestSupport;
using Option = OVLoggingOptions::OptionsEnum;

namespace {

// Gives every shouldLog call the same answer and records the file passed to each inspect call, in
// order. The mutex guards the list because messages may be filtered on several threads at once.
class CountingFilter final : public OVLogFilterProtocol {
public:
    explicit CountingFilter(bool answer) : answer_(answer) {}
    void inspect(std::string_view file) override
    {
        std::lock_guard lock(mutex_);
        inspected_.emplace_back(file);
    }
    bool shouldLog(std::string_view) override { return answer_; }
    std::vector<std::string> inspected()
    {
        std::lock_guard lock(mutex_);
        return inspected_;
    }

private:
    bool answer_;
    std::mutex mutex_;
    std::vector<std::string> inspected_;
};

class OVDDLogProxyTest : public ::testing::Test {
protected:
    std::shared_ptr<OVDDLogProxy> makeProxy(OVLoggingOptions fileOptions = OVLoggingOptions::file(),
                                            OVLoggingOptions consoleOptions = OVLoggingOptions::console())
    {
        OVDDLoggerFactory factory(fileOptions, consoleOptions);
        factory.setUnifiedLogSink(sink);
        return std::make_shared<OVDDLogProxy>(factory, std::make_shared<OVLogFileManager>(group, main.bundle()));
    }

    // Without a bundle the logger belongs to models, so its lines carry the [Models] tag. Text
    // printed during creation is captured and dropped. GoogleTest allows one stdout capture at a
    // time, so don't call this while a test holds its own.
    std::shared_ptr<OVLogger> makeLogger(const std::shared_ptr<OVDDLogProxy>& proxy, LogLevel file, LogLevel console,
                                         std::shared_ptr<const Platform::Bundle> bundle = nullptr)
    {
        ::testing::internal::CaptureStdout();
        auto logger = OVLogger::make(bundle ? bundle : models, proxy, file, console);
        ::testing::internal::GetCapturedStdout();
        return logger;
    }

    // Does not flush, so a test sees just what has reached the file by now; the error tests rely
    // on that. Without a current file the result is empty.
    std::vector<std::string> fileLines(OVDDLogProxy& proxy)
    {
        auto path = proxy.currentLogFilePath();
        return path ? readLines(*path) : std::vector<std::string>{};
    }

    // The file's lines without the creation banner.
    std::vector<std::string> bodyLines(OVDDLogProxy& proxy)
    {
        auto lines = fileLines(proxy);
        // The banner's heading ends in "> New logger:" and its other lines start with a tab. A
        // test message of either shape would be stripped too.
        std::erase_if(lines, [](const std::string& l) { return l.starts_with("\t") || l.ends_with("> New logger:"); });
        return lines;
    }

    // The text after the ">" of a line.
    static std::string textOf(const std::string& line)
    {
        // In "[Error] > boom" the marker is found at 8, and substr(10) gives "boom". The first
        // marker wins; a line without one is returned whole.
        const auto at = line.find("> ");
        return at == std::string::npos ? line : line.substr(at + 2);
    }

    // Declaration order matters: the members below read root.path() while they are built, and they
    // are destroyed before the folder is.
    TempFolder root;
    ScopedEnvironment relocated{"OV_ROOT", root.path().string()};
    ScopedMainBundle main{makeBundle(root.path() / "app", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.TransparentProxy"},
                                                           {"CFBundleName", "Proxy"},
                                                           {"CFBundleShortVersionString", "5.1"},
                                                           {"CFBundleVersion", "77"}})};
    std::shared_ptr<const Platform::Bundle> models =
        makeBundle(root.path() / "app", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.OVModels"}, {"CFBundleName", "Models"}});
    std::string group = "Q4XW8ZT2RB.com.orvanta.vpn.direct";
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(OVDDLogProxyTest, AnErrorLineIsInTheFileWhenErrorReturns)
{
    auto proxy = makeProxy();
    // The banner is an info message, so file level error keeps it out and the file holds one line.
    auto logger = makeLogger(proxy, LogLevel::error, LogLevel::off);
    // Stays 0 because neither side admits a warning here, so the closure that builds its text must
    // not run.
    int evaluated = 0;
    logger->warning([&] {
        ++evaluated;
        return "dropped";
    });
    logger->error("boom");
    const auto lines = fileLines(*proxy);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].ends_with(" [Models] [Error] > boom")) << lines[0];
    EXPECT_EQ(evaluated, 0);
    // Pending output is waited for, so an unwanted entry would show up before the sink is checked.
    proxy->flush();
    EXPECT_TRUE(sink->lines().empty()) << "the unified log is off";
}

TEST_F(OVDDLogProxyTest, UnifiedLogLinesAndTheirTypes)
{
    auto proxy = makeProxy();
    auto logger = makeLogger(proxy, LogLevel::off, LogLevel::verbose, main.bundle());
    logger->error("e");
    logger->warning("w");
    logger->info("i");
    logger->debug("d");
    logger->verbose("v");
    proxy->flush();
    const auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_TRUE(lines[0].text.starts_with("[Info] > New logger:\n\tBundle: Proxy v5.1 (77)\n\tFile: ")) << lines[0].text;
    // Warning shares the err type with error, and verbose shares the debug type with debug; the
    // tag in the text still tells them apart.
    const struct {
        spdlog::level::level_enum level;
        std::string text;
    } expected[] = {{spdlog::level::err, "[Error] > e"},
                    {spdlog::level::err, "[Warning] > w"},
                    {spdlog::level::info, "[Info] > i"},
                    {spdlog::level::debug, "[Debug] > d"},
                    {spdlog::level::debug, "[Verbose] > v"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i + 1].level, expected[i].level) << i;
        EXPECT_EQ(lines[i + 1].text, expected[i].text) << i;
    }
}

TEST_F(OVDDLogProxyTest, TheMainBundlesBannerNamesItsFile)
{
    auto proxy = makeProxy();
    auto logger = makeLogger(proxy, LogLevel::info, LogLevel::off, main.bundle());
    proxy->flush();
    const auto path = proxy->currentLogFilePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).parent_path(),
              Platform::FileSystemLayout::groupContainer(group) / "Library" / "Caches" / "Diagnostics");
    const auto lines = readLines(*path);
    // In the file the banner takes four lines, whereas the sink gets it as one entry.
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_TRUE(lines[0].ends_with(" [Info] > New logger:")) << lines[0];
    EXPECT_EQ(lines[1], "\tBundle: Proxy v5.1 (77)");
    EXPECT_EQ(lines[2], "\tFile: " + *path);
    EXPECT_EQ(lines[3], "\tLevels: File: Info. Console: Off");
    EXPECT_EQ(proxy->sortedLogFilePaths(), std::vector<std::string>{*path});
}

TEST_F(OVDDLogProxyTest, AFilterThatSaysNoDropsTheLineEverywhere)
{
    auto proxy = makeProxy();
    auto logger = makeLogger(proxy, LogLevel::all, LogLevel::all);
    // Installed after the logger was made, so the banner does not pass through it and inspected()
    // holds the test message alone.
    auto filter = std::make_shared<CountingFilter>(false);
    proxy->setLogFilter(filter);
    logger->error("hidden", 0, "Module/File.cpp");
    proxy->flush();
    // One entry although both outputs are on: the filter inspects a message once, and does so even
    // when its answer is no.
    EXPECT_EQ(filter->inspected(), std::vector<std::string>{"Module/File.cpp"});
    const auto lines = fileLines(*proxy);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.find("hidden") != std::string::npos; }), 0);
    for (const auto& line : sink->lines()) {
        EXPECT_EQ(line.text.find("hidden"), std::string::npos);
    }
    proxy->setLogFilter(nullptr);
    logger->error("shown");
    EXPECT_TRUE(textOf(fileLines(*proxy).back()) == "shown");
}

TEST_F(OVDDLogProxyTest, EveryAdmittedMessageIsRedacted)
{
    auto proxy = makeProxy();
    auto logger = makeLogger(proxy, LogLevel::all, LogLevel::all);
    struct Request {
        std::string description() const { return R"(POST {"email" : "me@x.org"} Authorization: Bearer abc.def)"; }
    };
    logger->info([] { return Request{}; });
    logger->error("password=hunter2");
    proxy->flush();
    const auto lines = fileLines(*proxy);
    ASSERT_GE(lines.size(), 2U);
    // Redaction also removes the space before the colon, and it keeps the word Bearer while
    // replacing the token after it.
    EXPECT_EQ(textOf(lines[lines.size() - 2]), R"(POST {"email":"[REDACTED]"} Authorization: Bearer [REDACTED])");
    EXPECT_EQ(textOf(lines.back()), "password=[REDACTED]");
    for (const auto& line : sink->lines()) {
        EXPECT_EQ(line.text.find("hunter2"), std::string::npos);
        EXPECT_EQ(line.text.find("me@x.org"), std::string::npos);
    }
}

TEST_F(OVDDLogProxyTest, ANegativeLineIsTakenAsZero)
{
    auto proxy = makeProxy(OVLoggingOptions::file(), OVLoggingOptions{Option::fileName, Option::lineNumber});
    auto logger = makeLogger(proxy, LogLevel::off, LogLevel::info);
    logger->info("x", 0, "Module/File.cpp", "f()", -5);
    proxy->flush();
    // The banner and the message. With a file name present the clamped line is still printed, as
    // ":0".
    ASSERT_EQ(sink->lines().size(), 2U);
    EXPECT_EQ(sink->lines()[1].text, "[File.cpp:0] > x");
}

TEST_F(OVDDLogProxyTest, QueuedLinesPrecedeALaterErrorLine)
{
    auto proxy = makeProxy();
    auto logger = makeLogger(proxy, LogLevel::all, LogLevel::off);
    for (int i = 0; i < 300; ++i) {
        logger->info([i] { return i; });
    }
    // No flush follows: the error itself must push out the 300 queued lines, in order, before its
    // own.
    logger->error("last");
    const auto lines = bodyLines(*proxy);
    ASSERT_EQ(lines.size(), 301U) << "everything queued before the error is written with it";
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(textOf(lines[static_cast<std::size_t>(i)]), std::to_string(i));
    }
    EXPECT_EQ(textOf(lines.back()), "last");
}

TEST_F(OVDDLogProxyTest, ManyThreadsAndAChangingFilter)
{
    auto proxy = makeProxy();
    auto logger = makeLogger(proxy, LogLevel::all, LogLevel::info);
    std::atomic<bool> stop{false};
    std::thread filterChanger([&] {
        // This filter admits everything, as does having none, so swapping the two must not change
        // the number of lines.
        auto pass = std::make_shared<CountingFilter>(true);
        while (!stop.load()) {
            proxy->setLogFilter(pass);
            proxy->setLogFilter(nullptr);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                logger->info([t, i] { return fmt::format("{}:{}", t, i); });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Set after the logging threads are joined, so the filter keeps changing for as long as they
    // log.
    stop = true;
    filterChanger.join();
    proxy->flush();
    const auto lines = bodyLines(*proxy);
    ASSERT_EQ(lines.size(), 800U);
    // Holds the next number expected from each thread. Threads may interleave, but each must keep
    // its own order: "2:0", "0:0", "2:1" passes, while "2:1" before "2:0" fails. Reading the
    // thread from one character works because t stays within 0 to 3.
    int next[4] = {};
    for (const auto& line : lines) {
        const auto text = textOf(line);
        const int t = text[0] - '0';
        EXPECT_EQ(text, fmt::format("{}:{}", t, next[t]));
        ++next[t];
    }
    EXPECT_EQ(sink->lines().size(), 801U) << "the banner and every line";
}

TEST_F(OVDDLogProxyTest, SharedBuildsAProxyForTheGroupAndBundle)
{
    auto proxy = OVDDLogProxy::shared(group, main.bundle());
    auto again = OVDDLogProxy::shared(group, main.bundle());
    // Despite the name, each call builds a new proxy, even for the same group and bundle.
    EXPECT_NE(proxy, again);
    const auto path = proxy->currentLogFilePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).filename().string().substr(0, 6), "Proxy-");
    EXPECT_EQ(proxy->logFilter(), nullptr);
}

} // namespace
