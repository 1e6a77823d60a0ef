/*
 * Checks what the crash report bridge and logger write to a reporter's file, one JSON object per
 * line. The fixture installs a started reporter over a temporary folder as the shared one, the
 * tests log through the bridge, and reports() parses the file back. Teardown clears the shared
 * reporter, so the next test does not inherit it.
 */
#include "OVLog/CrashReportLogger.hpp"

#include "OVLog/tests/LogTestSupport.hpp"

#include <gtest/gtest.h>

using namespace OVLog;
using namespace LogTestSupport;

namespace {

class CrashReportBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Started before it is installed, so the bridge does not pick up a reporter that is not
        // running yet.
        client->start();
        Platform::CrashReporter::setShared(client);
    }
    void TearDown() override { Platform::CrashReporter::setShared(nullptr); }

    std::vector<nlohmann::json> reports() const
    {
        std::vector<nlohmann::json> result;
        for (const auto& line : readLines(client->reportFilePath())) {
            result.push_back(nlohmann::json::parse(line));
        }
        return result;
    }

    // Has to stay above client, whose initialiser uses its path; members are destroyed in reverse,
    // so the folder also outlives the fixture's own reference to the client.
    TempFolder folder;
    std::shared_ptr<Platform::CrashReporter> client = std::make_shared<Platform::CrashReporter>(folder.path());
};

TEST_F(CrashReportBridgeTest, TheSharedLoggerIsOneObject)
{
    EXPECT_EQ(&CrashReportBridge::log(), &CrashReportBridge::log());
}

TEST_F(CrashReportBridgeTest, AnErrorWithoutTagsOrExtrasChangesNothingOnItsScope)
{
    // An std::errc value belongs to the generic category, hence the domain "generic" and the errno
    // value EACCES as the code.
    CrashReportBridge::log().error(std::make_error_code(std::errc::permission_denied));
    const auto lines = reports();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["error"]["domain"], "generic");
    EXPECT_EQ(lines[0]["error"]["code"], EACCES);
    EXPECT_EQ(lines[0]["tags"], nlohmann::json::object());
    EXPECT_EQ(lines[0]["extra"], nlohmann::json::object());
}

TEST_F(CrashReportBridgeTest, ErrorsAndExceptionsCarryTagsAndExtrasOnTheirScope)
{
    CrashReportBridge::log().error(std::runtime_error("disk gone"), Platform::CrashReportTags{{"k", "v"}},
                                   Platform::CrashReportExtras{{"n", 1}});
    // Passes no tags: the empty tags expected for this second report show that "k" from the first
    // call did not stay behind.
    CrashReportBridge::log().exception({"NSInvalidArgumentException", "bad", nlohmann::json::object()}, std::nullopt,
                                       Platform::CrashReportExtras{{"path", "/x"}});
    const auto lines = reports();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0]["error"]["domain"], "std::runtime_error");
    EXPECT_EQ(lines[0]["error"]["userInfo"]["NSLocalizedDescription"], "disk gone");
    EXPECT_EQ(lines[0]["tags"], (nlohmann::json{{"k", "v"}}));
    EXPECT_EQ(lines[0]["extra"], (nlohmann::json{{"n", 1}}));
    EXPECT_EQ(lines[1]["kind"], "exception");
    EXPECT_EQ(lines[1]["tags"], nlohmann::json::object());
    EXPECT_EQ(lines[1]["extra"], (nlohmann::json{{"path", "/x"}}));
}

TEST_F(CrashReportBridgeTest, AMessageCarriesItsTagsOnTheEvent)
{
    CrashReportBridge::log().message("hello", Platform::CrashReportLevel::info, Platform::CrashReportTags{{"a", "b"}});
    const auto lines = reports();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["kind"], "message");
    EXPECT_EQ(lines[0]["message"], "hello");
    EXPECT_EQ(lines[0]["level"], "info");
    EXPECT_EQ(lines[0]["tags"], (nlohmann::json{{"a", "b"}}));
    // A message report has null here, where an error report without extras has an empty object.
    EXPECT_TRUE(lines[0]["extra"].is_null());
}

TEST_F(CrashReportBridgeTest, ReportsGoToTheGivenClient)
{
    TempFolder other;
    auto own = std::make_shared<Platform::CrashReporter>(other.path());
    own->start();
    CrashReportLogger logger(own);
    logger.message("mine", Platform::CrashReportLevel::debug);
    EXPECT_EQ(readLines(own->reportFilePath()).size(), 1U);
    // The fixture's reporter is still the shared one, so its empty file shows that a logger with
    // its own client bypasses it.
    EXPECT_TRUE(reports().empty());
}

} // namespace
