/*
 * These tests fix the numeric ids, the JSON form and the equality of ScanType, and the contents of
 * the excluded path list. One shared table of the eight scan types drives the checks in both
 * directions, from value to id or JSON and back. The external scan is the special case throughout,
 * since it alone carries a text, which JSON keeps but the numeric id does not. The remaining tests
 * cover rejected JSON, the path reported by errors, and reading the excluded list from several
 * threads.
 */
#include "OVAVModels/AVConstants.hpp"
#include "OVAVModels/ScanType.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

using OVAVModels::ScanType;
namespace Coding = Support::Coding;

namespace {

struct Row {
    ScanType value;
    std::int64_t id;
    const char* json;
    bool scheduled;
};

// The table is a local static, built on the first call, so it does not depend on the
// initialization order of globals in other source files. The returned reference stays valid for
// later callers.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table{
        {ScanType::full(), 1, R"({"full":{}})", false},
        {ScanType::quick(), 2, R"({"quick":{}})", false},
        {ScanType::customScan(), 3, R"({"customScan":{}})", false},
        {ScanType::scheduledFull(), 4, R"({"scheduledFull":{}})", true},
        {ScanType::scheduledQuick(), 5, R"({"scheduledQuick":{}})", true},
        {ScanType::trayQuick(), 6, R"({"trayQuick":{}})", false},
        {ScanType::realTime(), 7, R"({"realTime":{}})", false},
        {ScanType::externalScan("/media/usb"), 8, R"({"externalScan":{"_0":"/media/usb"}})", false},
    };
    return table;
}

} // namespace

TEST(ScanTypeTests, idJsonAndFlagsOfEveryCase)
{
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(row.value.id(), row.id);
        EXPECT_EQ(row.value.isScheduledScan(), row.scheduled);
        EXPECT_EQ(row.value.isExternalScan(), row.id == 8);
        // The comparison is on exact text, so a case without a value must still be written with an
        // empty object, as in {"full":{}}.
        EXPECT_EQ(Coding::encode(row.value), row.json);
        EXPECT_EQ(Coding::decode<ScanType>(row.json), row.value);
    }
}

TEST(ScanTypeTests, rawValueInvertsIdExceptForTheExternalText)
{
    for (const auto& row : rows()) {
        const auto back = ScanType::rawValue(row.id);
        // This has to be an ASSERT: the lines below dereference the optional, which is undefined
        // behaviour when it is empty.
        ASSERT_TRUE(back);
        if (row.value.isExternalScan()) {
            EXPECT_EQ(*back, ScanType::externalScan(""));
            // Id 8 says only that the scan is external. The path "/media/usb" cannot be recovered
            // from it, so code that must keep the text has to store the JSON form instead.
            EXPECT_NE(*back, row.value);
            EXPECT_EQ(back->id(), 8);
        } else {
            EXPECT_EQ(*back, row.value);
        }
    }
    // 0 and 9 sit just outside the valid ids 1 to 8; the 64-bit extremes must be refused in the
    // same way.
    for (const std::int64_t bad : std::vector<std::int64_t>{0, 9, -1, INT64_MIN, INT64_MAX}) {
        EXPECT_FALSE(ScanType::rawValue(bad)) << bad;
    }
}

TEST(ScanTypeTests, externalTextTakesPartInEqualityAndHashing)
{
    const auto a = ScanType::externalScan("/Volumes/A");
    const auto b = ScanType::externalScan("/Volumes/B");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
    // Five values go in and three remain: "/Volumes/A" and full each occur twice, while A and B
    // stay apart despite sharing id 8.
    const std::unordered_set<ScanType> set{a, b, ScanType::externalScan("/Volumes/A"), ScanType::full(),
                                           ScanType::full()};
    EXPECT_EQ(set.size(), 3u);
    // The text of the other cases does not exist, so it cannot split equal values.
    EXPECT_EQ(std::hash<ScanType>{}(ScanType::quick()), std::hash<ScanType>{}(*ScanType::rawValue(2)));
}

TEST(ScanTypeTests, decodingRecognisesOnlyTheCaseKeys)
{
    // Unknown keys are ignored next to the case key and inside its object, and so is a "_0" given
    // to a case that carries no text.
    const std::vector<std::pair<const char*, ScanType>> accepted{
        {R"({"full":{},"other":1})", ScanType::full()},
        {R"({"full":{"_0":"x"}})", ScanType::full()},
        {R"({"externalScan":{"_0":""}})", ScanType::externalScan("")},
        {R"({"externalScan":{"_0":"/a","extra":true}})", ScanType::externalScan("/a")},
    };
    for (const auto& [json, expected] : accepted) {
        EXPECT_EQ(Coding::decode<ScanType>(json), expected) << json;
    }

    // Exactly one known case key must be present. An empty object has none, full with quick has
    // two, and "Full" does not count because keys are case-sensitive.
    for (const char* json : {R"({})", R"({"full":{},"quick":{}})", R"({"Full":{}})", R"({"other":{}})"}) {
        try {
            Coding::decode<ScanType>(json);
            ADD_FAILURE() << json << " decoded";
        } catch (const Coding::DecodingError& error) {
            EXPECT_EQ(error.kind(), Coding::DecodingError::Kind::typeMismatch) << json;
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.") << json;
        }
    }
    // Here the number of keys may be right but the content is not: a payload that is no object, a
    // "_0" that is missing, null or a number, or a document that is not an object at all.
    for (const char* json : {R"({"full":true})", R"({"externalScan":{}})", R"({"externalScan":{"_0":null}})",
                             R"({"externalScan":{"_0":5}})", R"("full")", R"(null)", R"([{"full":{}}])"}) {
        EXPECT_THROW(Coding::decode<ScanType>(json), Coding::DecodingError) << json;
    }
}

TEST(ScanTypeTests, errorPathPointsIntoTheDocument)
{
    try {
        // The first element is valid and the second holds a number where the text belongs, so the
        // path must run from the outer array down to "_0".
        Coding::decode<std::vector<ScanType>>(R"([{"quick":{}},{"externalScan":{"_0":1}}])");
        FAIL();
    } catch (const Coding::DecodingError& error) {
        EXPECT_EQ(error.codingPath().description(), "[1].externalScan._0");
    }
}

TEST(AVConstantsTests, excludedPathListIsFixedAndAbsolute)
{
    const auto list = OVAVModels::AVConstants::excludedPathList();
    // An ASSERT, because front(), back() and the fixed indexes below need a list of the expected
    // length.
    ASSERT_EQ(list.size(), 13u);
    for (const auto& path : list) {
        EXPECT_EQ(path.front(), '/') << path;
        EXPECT_NE(path.back(), '/') << path;
    }
    EXPECT_EQ(list.front(), "/private/var/protected/xprotect/db");
    EXPECT_EQ(list.back(), "/System/Volumes/Data/.Spotlight-V100");
    // A prefix mute of entry 5 already covers entry 4.
    EXPECT_EQ(list[3].rfind(list[4], 0), 0u);
    // Callers get a copy.
    auto copy = OVAVModels::AVConstants::excludedPathList();
    copy.clear();
    EXPECT_EQ(OVAVModels::AVConstants::excludedPathList().size(), 13u);
}

TEST(AVConstantsTests, readersOnSeveralThreadsSeeTheWholeList)
{
    std::vector<std::size_t> sizes(4);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < sizes.size(); ++index) {
        // Each thread writes only its own slot, and the vector is sized beforehand and never
        // grows, so the writes need no lock. The index is captured by value because the loop
        // variable changes while threads are running.
        threads.emplace_back([&sizes, index] { sizes[index] = OVAVModels::AVConstants::excludedPathList().size(); });
    }
    for (auto& thread : threads) {
        // Joining makes the writes visible to the comparison below, and destroying a thread that
        // is still joinable would end the program.
        thread.join();
    }
    EXPECT_EQ(sizes, std::vector<std::size_t>(4, 13));
}
