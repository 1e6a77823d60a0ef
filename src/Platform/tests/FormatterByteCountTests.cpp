/*
 * Checks the text ByteCountFormatter writes for byte counts across counting styles, zero padding,
 * locales and sentence contexts. Every check goes through one helper that sets up a formatter and
 * returns its string, so a case is just its inputs and the expected text.
 */
#include "Platform/Formatters/ByteCountFormatter.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace Platform;
using CountStyle = ByteCountFormatter::CountStyle;

namespace {

// Builds a new formatter for each call, so no setting carries over from one case to the next. The
// defaults are US English, no padding and an unknown context.
std::string formatBytes(std::int64_t bytes, CountStyle style, bool zeroPads = false, const char* locale = "en_US",
                        FormattingContext context = FormattingContext::unknown)
{
    ByteCountFormatter f;
    f.setCountStyle(style);
    f.setZeroPadsFractionDigits(zeroPads);
    f.setLocale(Locale(locale));
    f.setFormattingContext(context);
    return f.string(bytes);
}

} // namespace

TEST(ByteCountFormatter, WritesCountsInThePlatformsForms)
{
    struct Case {
        std::int64_t bytes;
        CountStyle style;
        bool zeroPads;
        std::string expected;
    };
    // KB takes no decimals, MB one and GB two: 1500 gives 2 KB, but 2'250'000'000 gives 2.25 GB.
    // The unit is settled after rounding, so 999'999, which would round to 1000 KB, moves up to 1
    // MB. Binary units step at 1024, so 1000 stays in bytes and 1'024 * 1'000 stays at 1,000 KB.
    // Padding fills the unit's decimals, hence 5.00 GB. The minimum, -2^63, is -8 EB, and its
    // magnitude does not fit in int64_t.
    const Case cases[] = {
        {0, CountStyle::file, false, "Zero KB"},
        {1, CountStyle::file, false, "1 byte"},
        {-1, CountStyle::file, false, "-1 byte"},
        {999, CountStyle::file, false, "999 bytes"},
        {1000, CountStyle::file, false, "1 KB"},
        {1500, CountStyle::file, false, "2 KB"},
        {2500, CountStyle::file, false, "2 KB"}, // halves to even
        {999'499, CountStyle::file, false, "999 KB"},
        {999'999, CountStyle::file, false, "1 MB"}, // not "1,000 KB"
        {1'500'000, CountStyle::file, false, "1.5 MB"},
        {1'000'000, CountStyle::decimal, false, "1 MB"},
        {2'250'000'000, CountStyle::file, false, "2.25 GB"},
        {-1'500'000, CountStyle::file, false, "-1.5 MB"},
        {1000, CountStyle::binary, false, "1,000 bytes"},
        {1024, CountStyle::memory, false, "1 KB"},
        {1'048'576, CountStyle::binary, true, "1.0 MB"},
        {1'572'864, CountStyle::binary, true, "1.5 MB"},
        {1'024 * 1'000, CountStyle::binary, true, "1,000 KB"},
        {5'368'709'120, CountStyle::binary, true, "5.00 GB"},
        {5'368'709'120, CountStyle::binary, false, "5 GB"},
        {std::numeric_limits<std::int64_t>::max(), CountStyle::decimal, false, "9.22 EB"},
        {std::numeric_limits<std::int64_t>::min(), CountStyle::binary, false, "-8 EB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(formatBytes(c.bytes, c.style, c.zeroPads), c.expected);
    }
}

TEST(ByteCountFormatter, FollowsLocaleAndContext)
{
    // Only the middle of a sentence lowers the first letter of the zero word; the dynamic context
    // keeps the capital, as the unknown one does in the table above.
    EXPECT_EQ(formatBytes(0, CountStyle::file, false, "en_US", FormattingContext::middleOfSentence), "zero KB");
    EXPECT_EQ(formatBytes(0, CountStyle::file, false, "en_US", FormattingContext::dynamic), "Zero KB");
    EXPECT_EQ(formatBytes(0, CountStyle::file, false, "de_DE"), "Null KB");
    EXPECT_EQ(formatBytes(1, CountStyle::file, false, "de_DE"), "1\u00A0Byte"); // the locale's own unit text
    // 1'572'864 / 1'048'576 is 1.5, written here with the German decimal comma.
    EXPECT_EQ(formatBytes(1'572'864, CountStyle::binary, true, "de_DE"), "1,5 MB");
}
