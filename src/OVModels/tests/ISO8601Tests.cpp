// ISO 8601 internet date-time texts for JSON dates.

#include "OVModels/Dates/ISO8601.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Wraps the date in a keyed object, so the error tests can check that the coding path names the
// key "at".
struct Stamp {
    Platform::Date at;
};

} // namespace

template <>
struct Support::Coding::Coding<Stamp> {
    // Asks the container for a Date and leaves the reading of the text to the strategy set in the
    // options.
    static Stamp decode(const Decoder& decoder) { return Stamp{decoder.container().decode<Platform::Date>("at")}; }
};

namespace {

using OVModels::getDateFromTimestamp;
using OVModels::parseInternetDateTime;
using namespace Support::Coding;

// Lets rows be written in Unix time, while Date counts from 2001-01-01. The epochs lie 978307200
// seconds apart, so 1714557600 here and Date{736250400} are the same instant.
Platform::Date unix(double seconds)
{
    return Platform::Date::fromUnixSeconds(seconds);
}

TEST(ISO8601Tests, ValidTextsGiveTheirInstant)
{
    struct Row {
        std::string text;
        Platform::Date date;
    };
    // An offset is subtracted to reach UTC: 12:30 at +02:30 is 10:00, and 23:30 at -23:59 is 23:29
    // on the following day. Fractions count forward even before 2001, so 23:59:59.75 on the last
    // day of 2000 is -0.25 and not -0.75.
    const std::vector<Row> rows = {
        {"2024-05-01T10:00:00Z", unix(1714557600)},
        {"2024-05-01T10:00:00.123Z", Platform::Date{736250400.123}},
        {"2024-05-01T12:30:00+02:30", unix(1714557600)},
        {"2024-05-01T05:00:00-05:00", unix(1714557600)},
        {"2024-05-01T10:00:00-00:00", unix(1714557600)},
        {"2024-05-01T10:00:00.5+01:00", unix(1714554000.5)},
        {"2001-01-01T00:00:00Z", Platform::Date{0}},
        {"1970-01-01T00:00:00Z", unix(0)},
        {"2000-12-31T23:59:59.75Z", Platform::Date{-0.25}},
        {"2000-12-31T23:59:59.001Z", Platform::Date{-0.999}},
        {"2000-02-29T23:59:59Z", unix(951868799)},
        {"0001-01-01T00:00:00Z", Platform::Date{-63113904000.0}},
        {"9999-12-31T23:59:59.999999999Z", Platform::Date{252423993599.999999999}},
        {"2024-05-01T10:00:00.1234567Z", Platform::Date{736250400.1234567}},
        {"2024-05-01T10:00:00.000Z", unix(1714557600)},
        {"2024-05-01T23:30:00-23:59", unix(1714692540)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto date = getDateFromTimestamp(row.text);
        ASSERT_TRUE(date);
        // Compared exactly, with no tolerance, so the parser must arrive at the same double as the
        // literal. In the year 9999 neighbouring doubles are about 0.00003 seconds apart, so the
        // fraction .999999999 rounds up to the next whole second on both sides.
        EXPECT_EQ(date->secondsSinceReferenceDate, row.date.secondsSinceReferenceDate);
    }
}

TEST(ISO8601Tests, EachFormatTakesOnlyItsOwnFractionRule)
{
    // The flag requires a fraction instead of merely allowing one: true refuses a text without it,
    // and false refuses a text with it. getDateFromTimestamp accepts both kinds.
    EXPECT_TRUE(parseInternetDateTime("2024-05-01T10:00:00.123Z", true));
    EXPECT_FALSE(parseInternetDateTime("2024-05-01T10:00:00Z", true));
    EXPECT_TRUE(parseInternetDateTime("2024-05-01T10:00:00Z", false));
    EXPECT_FALSE(parseInternetDateTime("2024-05-01T10:00:00.123Z", false));
}

TEST(ISO8601Tests, AnythingElseIsNoDate)
{
    // Many rows sit just past a limit that the valid rows reach: ten fraction digits against nine,
    // and an offset of +24:00 against -23:59. Near the end, the three escaped bytes are a
    // full-width Z in UTF-8, and the explicit length 21 keeps a NUL after the 20 visible
    // characters, which a plain literal would lose.
    const std::vector<std::string> texts = {
        "",
        "2024-05-01",
        "2024-05-01T10:00Z",
        "2024-05-01T10:00:00",
        "2024-05-01 10:00:00Z",
        "2024-05-01t10:00:00z",
        "2024-05-01T10:00:00z",
        "2024-05-01T10:00:00+0200",
        "2024-05-01T10:00:00+02",
        "2024-05-01T10:00:00+24:00",
        "2024-05-01T10:00:00+02:60",
        "2024-05-01T10:00:00.Z",
        "2024-05-01T10:00:00.1234567890Z",
        "2024-05-01T10:00:00,5Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T23:60:00Z",
        "2024-05-01T23:59:60Z",
        "2024-13-01T10:00:00Z",
        "2024-00-01T10:00:00Z",
        "2024-04-31T10:00:00Z",
        "2023-02-29T10:00:00Z",
        "2024-05-00T10:00:00Z",
        "2024-5-01T10:00:00Z",
        "+2024-05-01T10:00:00Z",
        "02024-05-01T10:00:00Z",
        " 2024-05-01T10:00:00Z",
        "2024-05-01T10:00:00Z ",
        "2024-05-01T10:00:00ZZ",
        "2024-05-01T10:00:00\xEF\xBC\xBA",
        std::string("2024-05-01T10:00:00Z\0", 21),
        "20240501T100000Z",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(getDateFromTimestamp(text));
    }
}

TEST(ISO8601Tests, TheDecodingStrategyReadsTextAndNamesBadDates)
{
    DecodingOptions options;
    options.dateDecodingStrategy = OVModels::defaultISO8601();
    EXPECT_EQ(decode<Stamp>(R"({"at":"2024-05-01T10:00:00Z"})", options).at, unix(1714557600));
    EXPECT_EQ(decode<Stamp>(R"({"at":"2024-05-01T10:00:00.123Z"})", options).at, Platform::Date{736250400.123});
    // Dates that are array elements go through the strategy too, not just those under a key.
    EXPECT_EQ(decode<std::vector<Platform::Date>>(R"(["2001-01-01T00:00:00Z"])", options),
              std::vector<Platform::Date>{Platform::Date{0}});

    try {
        (void)decode<Stamp>(R"({"at":"2024-05-01"})", options);
        // Reached when nothing was thrown. FAIL also returns from the test, so the checks below it
        // would not run.
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
        EXPECT_EQ(error.debugDescription(), "Invalid date format: 2024-05-01");
        EXPECT_EQ(error.codingPath().description(), "at");
    }
    // The number would be the right instant in reference seconds, but the strategy takes text
    // alone. The kind is therefore typeMismatch, unlike the unreadable text above, which is
    // dataCorrupted.
    try {
        (void)decode<Stamp>(R"({"at":736250400})", options);
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingErrorKind::typeMismatch);
        EXPECT_EQ(error.codingPath().description(), "at");
    }
    // Both calls must return a reference to the same object, so one strategy serves the whole
    // process.
    EXPECT_EQ(&OVModels::defaultISO8601(), &OVModels::defaultISO8601());
}

TEST(ISO8601Tests, ThreadsShareTheStrategyAndOneDocument)
{
    const auto document = parseJSON(R"([{"at":"2024-05-01T10:00:00Z"},{"at":"2024-05-01T10:00:00.5Z"},{"at":"x"}])");
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized after. Each thread increments its own slot,
    // so the counters need no lock.
    std::vector<int> decoded(4, 0);
    for (std::size_t t = 0; t < decoded.size(); ++t) {
        // t is captured by value because the loop variable changes while the threads run. The
        // document and counters are captured by reference and outlive them, as the threads are
        // joined below.
        threads.emplace_back([&document, &decoded, t] {
            DecodingOptions options;
            options.dateDecodingStrategy = OVModels::defaultISO8601();
            for (int round = 0; round < 200; ++round) {
                // A reference to the array inside the parsed document, not a copy, so the threads
                // really read the same elements at once.
                const auto& list = document.get_ref<const nlohmann::json::array_t&>();
                for (const auto& element : list) {
                    try {
                        (void)decodeValue<Stamp>(element, options);
                        ++decoded[t];
                    } catch (const DecodingError&) {
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int count : decoded) {
        // Of the three elements the third, "x", throws and is not counted: 200 rounds times 2
        // readable dates gives 400.
        EXPECT_EQ(count, 400);
    }
}

} // namespace
