/*
 * Checks the text the formatter puts in front of a message for different sets of options: date,
 * bundle, level, source position, function, and thread or queue label. The fixture builds messages
 * directly and formats them without writing them anywhere, so whole lines can be compared. A
 * message takes its thread and queue details where it is constructed, which is why those tests
 * build it in one place and format it in another. The remaining tests cover message equality and
 * the clamping of line numbers.
 */
#include "OVLog/OVLogFormatter.hpp"

#include "OVLog/LoggingHelpers.hpp"
#include "OVLog/OVDDLogMessage.hpp"
#include "OVLog/tests/LogTestSupport.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>

using namespace OVLog;
using namespace LogTestSupport;
using Option = OVLoggingOptions::OptionsEnum;

namespace {

class OVLogFormatterTest : public ::testing::Test {
protected:
    std::shared_ptr<OVDDLogMessage> message(const std::shared_ptr<OVLogger>& logger, LogFlag flag, const char* file = "", long line = 0,
                                            const char* function = "")
    {
        return std::make_shared<OVDDLogMessage>(logger, "hello", levelForFlag(flag), flag, 0, file, function, line, std::any{}, time);
    }

    // Each call uses a new formatter, so nothing carries over between cases. The date format must
    // be the one used for the date member below, or the file-side lines would not match.
    std::string format(OVLoggingOptions options, const LogMessage& m)
    {
        return *OVLogFormatter(options, OVLogFormatter::proxyDateFormat).formatLogMessage(m);
    }

    ScopedMainBundle main{makeBundle("/opt/orvanta", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}})};
    std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
    // Its bundle is the main one, so its lines have no bundle tag, while those of modelsLogger are
    // tagged [Models].
    std::shared_ptr<OVLogger> mainLogger = OVLogger::make(main.bundle(), proxy);
    std::shared_ptr<OVLogger> modelsLogger = OVLogger::make(makeBundle("/opt/orvanta", {{"CFBundleName", "Models"}}), proxy);
    // Taken once and given to every message, so the date string derived from it below matches
    // however long the test runs. It must stay declared before date.
    std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
    std::string date = DateFormatter(OVLogFormatter::proxyDateFormat).string(time);
};

TEST_F(OVLogFormatterTest, LinesOfBothSides)
{
    // The last case uses the models logger and still expects no tag: the bundle name is a field
    // that the options switch on, like the level.
    const struct {
        const char* name;
        OVLoggingOptions options;
        bool models;
        LogFlag flag;
        std::string expected;
    } cases[] = {
        {"file side, main bundle", OVLoggingOptions::file(), false, LogFlag::info, date + " [Info] > hello"},
        {"file side, other bundle", OVLoggingOptions::file(), true, LogFlag::error, date + " [Models] [Error] > hello"},
        {"unified-log side, main bundle", OVLoggingOptions::console(), false, LogFlag::warning, "[Warning] > hello"},
        {"unified-log side, other bundle", OVLoggingOptions::console(), true, LogFlag::verbose, "[Models] [Verbose] > hello"},
        {"no fields", OVLoggingOptions(), true, LogFlag::debug, "> hello"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format(c.options, *message(c.models ? modelsLogger : mainLogger, c.flag)), c.expected) << c.name;
    }
}

TEST_F(OVLogFormatterTest, SourcePositionFields)
{
    const struct {
        OVLoggingOptions options;
        const char* file;
        long line;
        const char* function;
        std::string expected;
    } cases[] = {
        {{Option::fileName, Option::lineNumber}, "Module/File.ext", 12, "", "[File.ext:12] > hello"},
        {{Option::fileName, Option::lineNumber}, "", 12, "", "[12] > hello"},
        {{Option::fileName, Option::lineNumber}, "", 0, "", "> hello"},
        {{Option::fileName}, "Module/File.ext", 12, "", "[File.ext] > hello"},
        {{Option::lineNumber}, "Module/File.ext", 12, "", "[12] > hello"},
        {{Option::functionName}, "", 0, "run()", "run() > hello"},
        {{Option::functionName}, "", 0, "", "> hello"},
        {{Option::level, Option::fileName, Option::lineNumber, Option::functionName}, "/src/a/B.cpp", 3, "f(int)",
         "[Info] [B.cpp:3] f(int) > hello"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format(c.options, *message(mainLogger, LogFlag::info, c.file, c.line, c.function)), c.expected)
            << c.file << ":" << c.line;
    }
}

TEST_F(OVLogFormatterTest, ThreadAndQueueLabels)
{
    const OVLoggingOptions options{Option::threadName};
    // The test's own thread is the main thread: no tag.
    EXPECT_EQ(format(options, *message(mainLogger, LogFlag::info)), "> hello");

    auto onThread = [&](const char* name) {
        std::shared_ptr<OVDDLogMessage> made;
        std::thread([&] {
            // Runs inside the new thread, before the message is made, because the message picks up
            // the name at construction. Linux limits a thread name to 15 characters;
            // "com.orvanta.net" is exactly that long, so a longer one would be refused.
            pthread_setname_np(pthread_self(), name);
            made = message(mainLogger, LogFlag::info);
        }).join();
        return format(options, *made);
    };
    EXPECT_EQ(onThread("worker"), "[worker] > hello");
    EXPECT_EQ(onThread("com.orvanta.net"), "[net] > hello") << "the label prefix is removed";

    // Pool threads carry the main thread's name, so the queue's label is used.
    Platform::DispatchQueue queue("com.orvanta.tests.formatter");
    std::shared_ptr<OVDDLogMessage> queued;
    queue.sync([&] { queued = message(mainLogger, LogFlag::info); });
    // Confirms that the thread has no name of its own; otherwise the next check would not reach
    // the queue's label.
    ASSERT_EQ(queued->threadName(), mainThreadName());
    EXPECT_EQ(format(options, *queued), "[tests.formatter] > hello");
}

TEST_F(OVLogFormatterTest, PlainMessagesHaveNoBundleTag)
{
    // A plain LogMessage is given no logger, so there is no bundle to name even with options that
    // would show one.
    LogMessage plain("hello", LogLevel::info, LogFlag::info, 0, "", "", 0, {}, time);
    EXPECT_EQ(format(OVLoggingOptions::console(), plain), "[Info] > hello");
}

TEST(OVDDLogMessageEquality, FieldsAndLoggerDecide)
{
    auto proxy = std::make_shared<RecordingProxy>();
    auto logger = OVLogger::make(makeBundle("/b", {{"CFBundleName", "B"}}), proxy);
    // Built from the same bundle contents as logger, yet messages from the two must differ: equal
    // bundle data does not make two loggers equal.
    auto otherLogger = OVLogger::make(makeBundle("/b", {{"CFBundleName", "B"}}), proxy);
    const auto now = std::chrono::system_clock::now();
    // Holds everything but logger, text and tag constant, the time included, so each comparison
    // below turns on one difference. std::any has no equality of its own, so the message has to
    // compare tags by content: two separate "t" strings match, while 1 and an empty tag do not.
    auto make = [&](const std::shared_ptr<OVLogger>& who, const char* text, std::any tag) {
        return std::make_shared<OVDDLogMessage>(who, text, LogLevel::info, LogFlag::info, 0, "f", "g", 1, std::move(tag), now);
    };
    EXPECT_EQ(*make(logger, "a", {}), *make(logger, "a", {}));
    EXPECT_EQ(*make(logger, "a", std::string("t")), *make(logger, "a", std::string("t")));
    EXPECT_FALSE(*make(logger, "a", std::string("t")) == *make(logger, "a", std::string("u")));
    EXPECT_FALSE(*make(logger, "a", {}) == *make(logger, "b", {}));
    EXPECT_FALSE(*make(logger, "a", {}) == *make(otherLogger, "a", {}));
    EXPECT_FALSE(*make(logger, "a", 1) == *make(logger, "a", {}));
}

TEST(LogMessageLine, NegativeLinesAreClampedToZero)
{
    LogMessage m("x", LogLevel::info, LogFlag::info, 0, "A/B.cpp", "", -5, {}, std::chrono::system_clock::now());
    // The constructor was given -5, so the clamping is visible on the message itself, before any
    // formatting.
    EXPECT_EQ(m.line(), 0);
    EXPECT_EQ(m.fileName(), "B.cpp");
}

} // namespace
