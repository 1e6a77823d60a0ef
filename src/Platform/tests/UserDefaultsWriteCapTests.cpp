#include "Platform/tests/UserDefaultsTestSupport.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace {

using Platform::PropertyListValue;
using Platform::UserDefaults;

class UserDefaultsWriteCapTest : public UserDefaultsTesting::TemporaryRoot {};

// A write that would make the suite larger than readers accept is refused and reported; the
// suite keeps every key it had, and writes that stay under the cap go on working.
TEST_F(UserDefaultsWriteCapTest, WritePastTheReadCapIsRefusedAndTheSuiteStaysWhole)
{
    captureProblems();
    const auto suite = UserDefaults::suite("write-cap");
    const std::string forty(40u << 20, 'a');
    suite->set("first", PropertyListValue(forty));
    suite->set("small", PropertyListValue(std::int64_t{7}));
    const auto sizeBefore = std::filesystem::file_size(suite->filePath());
    const std::string textBefore = readFile(suite->filePath());

    const std::string thirty(30u << 20, 'b');
    for (const auto& attempt : {std::string("second"), std::string("small")}) {
        try {
            suite->set(attempt, PropertyListValue(thirty));
            ADD_FAILURE() << "a write past the cap was stored under " << attempt;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EFBIG);
        }
    }
    EXPECT_THROW(suite->update("second", [&](auto) { return std::optional<PropertyListValue>(thirty); }),
                 std::system_error);

    EXPECT_EQ(std::filesystem::file_size(suite->filePath()), sizeBefore);
    EXPECT_EQ(readFile(suite->filePath()), textBefore);
    EXPECT_EQ(suite->string("first")->size(), forty.size());
    EXPECT_EQ(suite->integer("small"), 7);
    EXPECT_FALSE(suite->object("second"));
    const auto reported = problems();
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_NE(reported[0].find("\"second\""), std::string::npos) << reported[0];
    EXPECT_NE(reported[0].find("write-cap"), std::string::npos) << reported[0];
    // The refused text never reaches the report.
    EXPECT_EQ(reported[0].find("bbbb"), std::string::npos);

    // Making room first lets the same write through.
    suite->remove("first");
    suite->set("second", PropertyListValue(thirty));
    EXPECT_EQ(suite->string("second")->size(), thirty.size());
    EXPECT_FALSE(std::filesystem::exists(suite->filePath().string() + ".corrupt"));
}

} // namespace
