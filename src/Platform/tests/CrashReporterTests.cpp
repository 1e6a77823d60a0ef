/*
 * Checks a crash reporter that appends captures as JSON lines to a file in a given folder. A
 * reporter must be started before it keeps anything; captures then pass the sample rate and are
 * written, or counted as dropped when the file cannot be written. The fixture gives the tests a
 * temporary folder and parses the report file back, so the assertions work on what really reached
 * the disk.
 */
#include "Platform/CrashReporter/CrashReporter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

class CrashReporterTest : public ::testing::Test {
protected:
    CrashReporterTest()
    {
        // mkdtemp() replaces the XXXXXX inside the buffer it is given, so the pattern has to be a
        // modifiable string of our own.
        std::string pattern = (std::filesystem::temp_directory_path() / "crash-reporter-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~CrashReporterTest() override
    {
        // The overload with an error code reports failure without throwing, which matters because
        // an exception leaving a destructor would end the program.
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    // Reads the file line by line and parses each line alone. A capture spread over two lines, or
    // two captures mixed into one, makes parse() throw and fails the test. A file that does not
    // exist yields an empty list.
    std::vector<nlohmann::json> reports(const Platform::CrashReporter& reporter) const
    {
        std::vector<nlohmann::json> result;
        std::ifstream in(reporter.reportFilePath());
        for (std::string line; std::getline(in, line);) {
            result.push_back(nlohmann::json::parse(line));
        }
        return result;
    }

    std::filesystem::path folder;
};

TEST_F(CrashReporterTest, CapturesBeforeStartAreDropped)
{
    Platform::CrashReporter reporter(folder / "logs");
    reporter.captureEvent({Platform::CrashReportLevel::error, "early", std::nullopt, std::nullopt});
    // Not even an empty file may appear before start().
    EXPECT_FALSE(std::filesystem::exists(reporter.reportFilePath()));
    reporter.start();
    reporter.captureEvent({Platform::CrashReportLevel::error, "late", std::nullopt, std::nullopt});
    const auto lines = reports(reporter);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["message"], "late");
}

TEST_F(CrashReporterTest, EachCaptureIsOneJsonLine)
{
    Platform::CrashReporter reporter(folder);
    reporter.start();
    // The callback fills a scope that belongs to this one capture; the exception captured next has
    // empty tags and extras, so nothing carries over.
    reporter.captureError({"NSURLErrorDomain", -1009, {{"NSLocalizedDescription", "offline"}}}, [](Platform::CrashReportScope& scope) {
        scope.setTag("area", "vpn");
        scope.setExtra("attempt", 3);
    });
    reporter.captureException({"NSRangeException", "index 5 beyond bounds", nlohmann::json::object()});
    reporter.captureEvent({Platform::CrashReportLevel::warning, "slow", Platform::CrashReportExtras{{"ms", 900}},
                           Platform::CrashReportTags{{"a", "b"}}});
    const auto lines = reports(reporter);
    ASSERT_EQ(lines.size(), 3U);

    EXPECT_EQ(lines[0]["kind"], "error");
    EXPECT_EQ(lines[0]["level"], "error");
    EXPECT_EQ(lines[0]["error"]["domain"], "NSURLErrorDomain");
    EXPECT_EQ(lines[0]["error"]["code"], -1009);
    EXPECT_EQ(lines[0]["error"]["userInfo"]["NSLocalizedDescription"], "offline");
    EXPECT_EQ(lines[0]["tags"], (nlohmann::json{{"area", "vpn"}}));
    EXPECT_EQ(lines[0]["extra"], (nlohmann::json{{"attempt", 3}}));
    EXPECT_TRUE(lines[0]["time"].is_string());

    EXPECT_EQ(lines[1]["kind"], "exception");
    EXPECT_EQ(lines[1]["exception"]["name"], "NSRangeException");
    // Without a scope the fields are still present as empty objects, so a reader of the file need
    // not test for missing keys.
    EXPECT_EQ(lines[1]["tags"], nlohmann::json::object());
    EXPECT_EQ(lines[1]["extra"], nlohmann::json::object());

    EXPECT_EQ(lines[2]["kind"], "message");
    EXPECT_EQ(lines[2]["level"], "warning");
    EXPECT_EQ(lines[2]["tags"], (nlohmann::json{{"a", "b"}}));
    EXPECT_EQ(lines[2]["extra"], (nlohmann::json{{"ms", 900}}));
}

TEST_F(CrashReporterTest, AnUnwritableFolderDropsReports)
{
    // The temporary stream is closed at the end of the statement, leaving a regular file. No
    // directory can be created beneath a regular file, so the folder "file/logs" is unusable
    // whatever the user's permissions.
    std::ofstream(folder / "file") << "x";
    Platform::CrashReporter reporter(folder / "file" / "logs");
    // Starting with an unusable folder must not throw; the failure shows up in the dropped count
    // of the capture that follows.
    reporter.start();
    reporter.captureEvent({Platform::CrashReportLevel::info, "lost", std::nullopt, std::nullopt});
    EXPECT_EQ(reporter.droppedReports(), 1U);
}

TEST_F(CrashReporterTest, ConcurrentCapturesKeepWholeLines)
{
    Platform::CrashReporter reporter(folder);
    reporter.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&reporter, t] {
            for (int i = 0; i < 50; ++i) {
                // Lines of 200 equal letters, a different letter for each thread, make interleaved
                // writes likely to break the JSON or the line count.
                reporter.captureEvent({Platform::CrashReportLevel::info, std::string(200, static_cast<char>('a' + t)), std::nullopt,
                                       std::nullopt});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 threads with 50 captures each give 200 lines.
    EXPECT_EQ(reports(reporter).size(), 200U);
}

// The configuration callback's options hold from the start; the sample rate keeps that share of
// the captures (each drawn on its own).
TEST_F(CrashReporterTest, TheConfiguredSampleRateKeepsThatShareOfCaptures)
{
    struct Case {
        double sampleRate;
        std::size_t least;
        std::size_t most;
    };
    // At rate 0.1, 1000 independent draws keep 100 on average with a standard deviation of about
    // 9.5, so the bounds 50 and 160 lie more than five deviations away and chance failures are
    // very rare. Rates 1 and 0 must be exact.
    for (const auto& c : {Case{1.0, 1000, 1000}, Case{0.0, 0, 0}, Case{0.1, 50, 160}}) {
        SCOPED_TRACE(c.sampleRate);
        // A folder for each rate keeps the counts apart, since the cases share one fixture folder.
        const auto logs = folder / ("logs-" + std::to_string(c.sampleRate));
        Platform::CrashReporter reporter(logs);
        reporter.start([&](Platform::CrashReporterOptions& options) {
            options.dsn = "https://0123456789abcdef0123456789abcdef@crash.example.com/51";
            options.sampleRate = c.sampleRate;
        });
        EXPECT_EQ(reporter.options().dsn, "https://0123456789abcdef0123456789abcdef@crash.example.com/51");
        EXPECT_EQ(reporter.options().sampleRate, c.sampleRate);
        for (int i = 0; i < 1000; ++i) {
            reporter.captureError({"Domain", i, nlohmann::json::object()});
        }
        const auto kept = reports(reporter).size();
        EXPECT_GE(kept, c.least);
        EXPECT_LE(kept, c.most);
    }
}

TEST(CrashReporterDefaults, SharedClientUsesTheProductsLogFolder)
{
    // Clears a client that was set earlier in the process, so that shared() supplies its default.
    // Repeated calls must return that same instance, and it is not started on its own.
    Platform::CrashReporter::setShared(nullptr);
    auto shared = Platform::CrashReporter::shared();
    EXPECT_EQ(shared, Platform::CrashReporter::shared());
    EXPECT_EQ(shared->folder(), Platform::FileSystemLayout::systemLogs("Orvanta"));
    EXPECT_FALSE(shared->isStarted());
}

} // namespace
