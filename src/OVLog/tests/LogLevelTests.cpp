#include "OVLog/LogLevel.hpp"

#include <gtest/gtest.h>

using namespace OVLog;

namespace {

TEST(LogLevelText, NamedLevelsAndUnknownValues)
{
    const struct {
        LogLevel level;
        std::string text;
    } cases[] = {
        {LogLevel::off, "Off"},         {LogLevel::error, "Error"},     {LogLevel::warning, "Warning"}, {LogLevel::info, "Info"},
        {LogLevel::debug, "Debug"},     {LogLevel::verbose, "Verbose"}, {LogLevel::all, "All"},         {LogLevel(5), "Unknown level 5"},
        {LogLevel(63), "Unknown level 63"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(description(c.level), c.text) << rawValue(c.level);
    }
}

TEST(LogLevelRule, LevelFromTheLowestSeverityBitOfTheFlag)
{
    const struct {
        std::uint64_t flag;
        LogLevel level;
    } cases[] = {
        {1, LogLevel::error},  {2, LogLevel::warning}, {4, LogLevel::info}, {8, LogLevel::debug}, {16, LogLevel::verbose},
        {0, LogLevel::all},    {6, LogLevel::warning}, {24, LogLevel::debug}, {31, LogLevel::error}, {32, LogLevel::all},
        {48, LogLevel::verbose},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(levelForFlag(LogFlag(c.flag)), c.level) << "flag " << c.flag;
    }
}

TEST(LogLevelRule, ALevelAdmitsTheFlagsItShares)
{
    EXPECT_TRUE(admits(LogLevel::warning, LogFlag::error));
    EXPECT_TRUE(admits(LogLevel::warning, LogFlag::warning));
    EXPECT_FALSE(admits(LogLevel::warning, LogFlag::info));
    EXPECT_FALSE(admits(LogLevel::off, LogFlag::error));
    EXPECT_TRUE(admits(LogLevel::all, LogFlag(1ULL << 40)));
    EXPECT_FALSE(admits(LogLevel::verbose, LogFlag(1ULL << 40)));
}

TEST(LoggingOptions, SetsWorkOnRawBits)
{
    using O = OVLoggingOptions::OptionsEnum;
    EXPECT_EQ(OVLoggingOptions({O::date, O::date}).rawValue(), 1);
    EXPECT_TRUE(OVLoggingOptions::isCase(16));
    EXPECT_FALSE(OVLoggingOptions::isCase(3));
    EXPECT_FALSE(OVLoggingOptions::isCase(0));
    EXPECT_FALSE(OVLoggingOptions::isCase(128));
    EXPECT_EQ(OVLoggingOptions(3).rawValue(), 3);

    EXPECT_EQ(OVLoggingOptions::file().rawValue(), 15);
    EXPECT_EQ(OVLoggingOptions::console().rawValue(), 14);
    EXPECT_EQ(OVLoggingOptions::diagnostics().rawValue(), 49);

    const OVLoggingOptions a(0b0111), b(0b1100);
    EXPECT_EQ(a.unionWith(b).rawValue(), 0b1111);
    EXPECT_EQ(a.intersection(b).rawValue(), 0b0100);
    EXPECT_EQ(a.symmetricDifference(b).rawValue(), 0b1011);
    EXPECT_EQ(a.subtracting(b).rawValue(), 0b0011);
    EXPECT_TRUE(OVLoggingOptions(0b0110).isSubset(a));
    EXPECT_TRUE(a.isSuperset(OVLoggingOptions(0b0011)));
    EXPECT_FALSE(a.isDisjoint(b));
    EXPECT_TRUE(OVLoggingOptions(0b0001).isDisjoint(b));
    EXPECT_TRUE(OVLoggingOptions().isEmpty());

    OVLoggingOptions set;
    EXPECT_TRUE(set.insert(O::level));
    EXPECT_FALSE(set.insert(O::level));
    EXPECT_TRUE(set.contains(O::level));
    EXPECT_TRUE(set.remove(O::level));
    EXPECT_FALSE(set.remove(O::level));
    set.formUnion(b);
    set.subtract(OVLoggingOptions(0b0100));
    EXPECT_EQ(set.rawValue(), 0b1000);
}

TEST(DefaultLevels, StartOffAndAChangeIsPrinted)
{
    EXPECT_EQ(defaultFileLogLevel(), LogLevel::off);
    EXPECT_EQ(defaultConsoleLogLevel(), LogLevel::off);

    ::testing::internal::CaptureStdout();
    setDefaultFileLogLevel(LogLevel::info);
    setDefaultFileLogLevel(LogLevel::info);
    setDefaultConsoleLogLevel(LogLevel::error);
    setDefaultFileLogLevel(LogLevel::off);
    setDefaultConsoleLogLevel(LogLevel::off);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Default file log level was changed from \"Off\" to \"Info\"\n"
                                                        "Default console log level was changed from \"Off\" to \"Error\"\n"
                                                        "Default file log level was changed from \"Info\" to \"Off\"\n"
                                                        "Default console log level was changed from \"Error\" to \"Off\"\n");
}

} // namespace
