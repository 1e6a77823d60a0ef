/*
 * Checks how loggers built by OVLogger::make take their levels from the registry's defaults or
 * from an entry of their own, and what then reaches the proxy. The tests build loggers on a
 * recording proxy and inspect the recorded calls, the printed text, the configuration or the entry
 * count. The registry and its default levels are shared by the whole process, so entry counts are
 * compared with a count taken beforehand, and the fixture puts both defaults back to off after a
 * test. Level changes can print a message, which is why so many calls sit between CaptureStdout
 * and GetCapturedStdout.
 */
#include "OVLog/OVLogger.hpp"

#include "OVLog/tests/LogTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

using namespace OVLog;
using namespace LogTestSupport;

namespace {

class OVLoggerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ::testing::internal::CaptureStdout();
        // The defaults outlive the test. A level left here would be picked up by the next test's
        // loggers that have no entry of their own.
        setDefaultFileLogLevel(LogLevel::off);
        setDefaultConsoleLogLevel(LogLevel::off);
        ::testing::internal::GetCapturedStdout();
    }

    // Builds a logger for `other` and swallows what its construction prints, or hands it back
    // through `printed`. GoogleTest allows one stdout capture at a time, so a caller may start its
    // own only before or after this call, not around it.
    std::shared_ptr<OVLogger> make(LogLevel file, LogLevel console, std::string* printed = nullptr)
    {
        ::testing::internal::CaptureStdout();
        auto logger = OVLogger::make(other, proxy, file, console);
        auto out = ::testing::internal::GetCapturedStdout();
        if (printed) {
            *printed = out;
        }
        return logger;
    }

    // Covers the whole process, so only the difference from an earlier reading means anything.
    std::size_t entries() const { return detail::LoggerRegistry::shared().entryCount(); }

    ScopedMainBundle main{makeBundle("/opt/orvanta", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"},
                                                      {"CFBundleName", "Orvanta"},
                                                      {"CFBundleShortVersionString", "1.2"},
                                                      {"CFBundleVersion", "42"}})};
    // Its CFBundleName, "Models", is the name that appears in the change messages and in
    // description().
    std::shared_ptr<const Platform::Bundle> other =
        makeBundle("/opt/orvanta", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.OVModels"}, {"CFBundleName", "Models"}});
    std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
};

// With both levels off, as the defaults are here, make stores no entry and the logger reads the
// defaults at each use. Raising the file default later therefore lets the same logger pass a
// warning.
TEST_F(OVLoggerTest, DefaultLevelsGiveNoEntryAndFollowTheDefaults)
{
    const auto before = entries();
    std::string printed;
    auto logger = make(LogLevel::off, LogLevel::off, &printed);
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(printed, "");
    logger->error("nothing");
    EXPECT_TRUE(proxy->calls().empty()) << "no banner, no line";

    ::testing::internal::CaptureStdout();
    setDefaultFileLogLevel(LogLevel::warning);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(logger->configuration(), (OVLoggerConfiguration{LogLevel::warning, LogLevel::off}));
    logger->warning("now");
    // One call in total: the error logged while everything was off was dropped, not held back
    // until the level rose.
    ASSERT_EQ(proxy->calls().size(), 1U);
    EXPECT_EQ(proxy->calls()[0].text, "now");
}

// Only the level that differs is announced: file goes from off to info, while console stays off
// and prints nothing.
TEST_F(OVLoggerTest, OwnLevelsGiveAnEntryAndOneChangeMessage)
{
    const auto before = entries();
    std::string printed;
    auto logger = make(LogLevel::info, LogLevel::off, &printed);
    EXPECT_EQ(entries(), before + 1);
    EXPECT_EQ(logger->configuration(), (OVLoggerConfiguration{LogLevel::info, LogLevel::off}));
    EXPECT_EQ(printed, "File log level for logger \"Models\" was changed from \"Off\" to \"Info\"\n");
}

// An explicit setConfiguration creates an entry even if no level changes, so the count rises by
// one without any output. From then on the logger no longer follows the defaults.
TEST_F(OVLoggerTest, SettingTheSameConfigurationPrintsNothingButStoresIt)
{
    auto logger = make(LogLevel::off, LogLevel::off);
    const auto before = entries();
    ::testing::internal::CaptureStdout();
    logger->setConfiguration({LogLevel::off, LogLevel::off});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(entries(), before + 1);

    ::testing::internal::CaptureStdout();
    setDefaultFileLogLevel(LogLevel::all);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(logger->configuration().fileLogLevel, LogLevel::off) << "the entry, not the defaults";

    ::testing::internal::CaptureStdout();
    logger->setConsoleLogLevel(LogLevel::debug);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Console log level for logger \"Models\" was changed from \"Off\" to \"Debug\"\n");
}

// Both loggers share bundle, proxy and levels and still compare unequal, so equality goes by the
// single logger and not by its content.
TEST_F(OVLoggerTest, LoggersOfOneBundleHaveSeparateEntries)
{
    auto first = make(LogLevel::info, LogLevel::off);
    auto second = make(LogLevel::info, LogLevel::off);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(*first, *first);
    ::testing::internal::CaptureStdout();
    first->setFileLogLevel(LogLevel::error);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first->configuration().fileLogLevel, LogLevel::error);
    EXPECT_EQ(second->configuration().fileLogLevel, LogLevel::info);
    EXPECT_EQ(first->description(), "Models");

    std::unordered_set<std::size_t> hashes{first->hash(), second->hash()};
    // A set drops duplicates, so a size of 2 means that the two hashes differ.
    EXPECT_EQ(hashes.size(), 2U);
}

// The weak pointer shows whether anything besides `logger` owns the object. Once the last owner is
// gone, its entry must go too, or the registry would grow with each logger made.
TEST_F(OVLoggerTest, TheRegistryLetsGoOfALoggerAndItsEntry)
{
    const auto before = entries();
    auto logger = make(LogLevel::info, LogLevel::info);
    std::weak_ptr<OVLogger> watch = logger;
    EXPECT_EQ(entries(), before + 1);
    logger.reset();
    EXPECT_TRUE(watch.expired()) << "the registry does not keep loggers alive";
    EXPECT_EQ(entries(), before);
}

// Four threads make 200 loggers each, 800 in all, while the main thread changes a default. No
// result is compared: the test passes by finishing without a crash or a deadlock.
TEST_F(OVLoggerTest, RegistryIsSafeUnderConcurrentUse)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 200; ++i) {
                auto logger = OVLogger::make(other, proxy);
                // Forces an entry for a logger that had none. The logger dies at the end of the
                // turn, so entries come and go on all four threads at once.
                logger->setConfiguration({LogLevel::off, LogLevel::off});
                (void)logger->configuration();
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        // Even turns set error and odd turns set off, so the last turn, i = 49, ends on off.
        detail::LoggerRegistry::shared().setDefaultConsoleLevel(i % 2 ? LogLevel::off : LogLevel::error);
    }
    // The threads use the fixture through `this`, and destroying a thread that is still joinable
    // ends the process, so all are joined here.
    for (auto& thread : threads) {
        thread.join();
    }
    detail::LoggerRegistry::shared().setDefaultConsoleLevel(LogLevel::off);
}

// For the main bundle the banner shows the name, the version, the build in brackets and the log
// file's path.
TEST_F(OVLoggerTest, BannerOfTheMainBundle)
{
    proxy->path = "/var/log/Orvanta-2026-12-15.log";
    ::testing::internal::CaptureStdout();
    auto logger = OVLogger::make(main.bundle(), proxy, LogLevel::info, LogLevel::off);
    ::testing::internal::GetCapturedStdout();
    const auto calls = proxy->calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].text, "New logger:\n\tBundle: Orvanta v1.2 (42)\n\tFile: /var/log/Orvanta-2026-12-15.log\n\t"
                             "Levels: File: Info. Console: Off");
    EXPECT_EQ(calls[0].flag, LogFlag::info);
    EXPECT_TRUE(calls[0].async);
    EXPECT_EQ(calls[0].file, "");
    EXPECT_EQ(calls[0].line, 0);
}

// Other bundles get a shorter banner: no file line although the proxy has a path, and no build, so
// version 3 with build 9 gives "v3". A bundle without properties loses the bundle line altogether.
TEST_F(OVLoggerTest, BannerOfOtherBundles)
{
    proxy->path = "/ignored.log";
    auto bare = makeBundle("/opt/tool", nullptr);
    auto versioned = makeBundle("/opt/orvanta", {{"CFBundleName", "Models"}, {"CFBundleShortVersionString", "3"}, {"CFBundleVersion", "9"}});
    ::testing::internal::CaptureStdout();
    auto first = OVLogger::make(bare, proxy, LogLevel::off, LogLevel::verbose);
    auto second = OVLogger::make(versioned, proxy, LogLevel::off, LogLevel::verbose);
    ::testing::internal::GetCapturedStdout();
    const auto calls = proxy->calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].text, "New logger:\n\tLevels: File: Off. Console: Verbose");
    EXPECT_EQ(calls[1].text, "New logger:\n\tBundle: Models v3\n\tLevels: File: Off. Console: Verbose");
}

// A callable message runs only once its level has passed. With file at warning and console off,
// three calls leave the counter at 0, and the last two raise it to 2, once each.
TEST_F(OVLoggerTest, MessagesBelowTheLevelAreNeverEvaluated)
{
    auto logger = make(LogLevel::warning, LogLevel::off);
    int evaluated = 0;
    auto message = [&] {
        ++evaluated;
        return "text";
    };
    logger->info(message);
    logger->debug(message);
    logger->verbose(message);
    EXPECT_EQ(evaluated, 0);
    logger->warning(message);
    logger->error(message);
    EXPECT_EQ(evaluated, 2);
}

TEST_F(OVLoggerTest, EachSeverityPassesItsFlagAndCallSite)
{
    auto logger = make(LogLevel::all, LogLevel::off);
    // The verbose call must stay on the line directly below, or the expected line number no longer
    // fits.
    const long line = __LINE__ + 1;
    logger->verbose([] { return 1; });
    logger->debug("d");
    logger->info(std::string("i"));
    logger->warning([] { return std::string("w"); });
    logger->error("e", 7, "Module/File.cpp", "f()", 12);
    auto calls = proxy->calls();
    ASSERT_EQ(calls.size(), 6U);
    EXPECT_TRUE(calls[0].text.starts_with("New logger:"));
    // Removes the banner, so that the five remaining calls line up with `flags` by index.
    calls.erase(calls.begin());
    const LogFlag flags[] = {LogFlag::verbose, LogFlag::debug, LogFlag::info, LogFlag::warning, LogFlag::error};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(calls[i].flag, flags[i]);
        EXPECT_EQ(calls[i].async, i < 4) << "errors are written before returning";
        EXPECT_EQ(calls[i].logger, logger.get());
    }
    EXPECT_EQ(calls[0].text, "1");
    EXPECT_EQ(calls[0].line, line);
    EXPECT_TRUE(calls[0].file.ends_with("OVLoggerTests.cpp"));
    // TEST_F places the test's code in a method called TestBody, which is what a defaulted call
    // site reports.
    EXPECT_NE(calls[0].function.find("TestBody"), std::string::npos);
    EXPECT_EQ(calls[4].context, 7);
    EXPECT_EQ(calls[4].file, "Module/File.cpp");
    EXPECT_EQ(calls[4].function, "f()");
    EXPECT_EQ(calls[4].line, 12);
}

} // namespace
