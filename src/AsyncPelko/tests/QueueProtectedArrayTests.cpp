/*
 * Checks an array that several threads may share: reads see earlier writes, concurrent appends are
 * kept in order per thread, and copies are detached from later changes. It then checks that a
 * shared pointer to such an array is coded as a plain JSON array, both through the JSON library
 * and through the strict coding. A parameterised table covers decoding failures, with the error
 * kind and the path of the offending element compared for each row.
 */
#include "AsyncPelko/QueueProtectedArray.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace AsyncPelko;
using nlohmann::json;

// Runs on one thread without any waiting between calls, so a write that was merely queued and not
// yet visible to the next read would fail here.
TEST(QueueProtectedArray, ReadAfterWriteSeesItOnTheSameThread)
{
    QueueProtectedArray<int> array;
    array.set({1, 2, 3});
    EXPECT_EQ(array.count(), 3u);
    // Appending nothing must leave the contents as they were.
    array.appendContentsOf(std::vector<int>{});
    EXPECT_EQ(array.makeCopy(), (std::vector<int>{1, 2, 3}));
    array.append(4);
    EXPECT_EQ(array.last(), 4);
    // Both 2 and 4 are even; the earlier one must be returned.
    EXPECT_EQ(array.firstWhere([](int v) { return v % 2 == 0; }), 2);
    EXPECT_EQ(array.filter([](int v) { return v > 2; }), (std::vector<int>{3, 4}));
    EXPECT_EQ(array.map([](int v) { return std::to_string(v); }), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_TRUE(array.contains(3));
    EXPECT_FALSE(array.containsWhere([](int v) { return v > 4; }));
    // The choice is random, so only its range can be checked: the array holds 1 to 4 at this
    // point.
    auto pick = array.randomElement();
    ASSERT_TRUE(pick);
    EXPECT_TRUE(*pick >= 1 && *pick <= 4);
    array.removeAll();
    EXPECT_TRUE(array.isEmpty());
    // On an empty array the single-element reads return nullopt instead of failing, even when the
    // predicate would accept anything.
    EXPECT_EQ(array.last(), std::nullopt);
    EXPECT_EQ(array.randomElement(), std::nullopt);
    EXPECT_EQ(array.firstWhere([](int) { return true; }), std::nullopt);
}

TEST(QueueProtectedArray, ConcurrentAppendsLoseNothingAndKeepEachThreadsOrder)
{
    QueueProtectedArray<std::pair<int, int>> array;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes; the array can
        // be captured by reference because the threads are joined before it goes away.
        threads.emplace_back([&array, t] {
            for (int i = 0; i < 250; ++i) {
                array.append({t, i});
                if (i % 50 == 0) {
                    (void)array.count(); // reads interleaved with writes
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const auto all = array.makeCopy();
    // Four threads append 250 pairs each. A lost append would make the total smaller than 1000.
    ASSERT_EQ(all.size(), 1000u);
    // Holds the index expected next from each thread. For the sequence {0,0}, {1,0}, {0,1} the
    // counters for threads 0 and 1 go 1/0, 1/1, 2/1. Threads may interleave freely, but a gap,
    // repeat or swap within one thread fails the comparison.
    std::vector<int> next(4, 0);
    for (const auto& [thread, i] : all) {
        EXPECT_EQ(i, next[thread]++);
    }
}

TEST(QueueProtectedArray, CopyIsIndependentAndThrowingReadChangesNothing)
{
    QueueProtectedArray<int> array(std::vector<int>{1, 2, 3});
    auto copy = array.makeCopy();
    array.append(9);
    EXPECT_EQ(copy, (std::vector<int>{1, 2, 3}));

    int seen = 0;
    // The predicate runs while the array is being read and throws on the second element. The
    // exception has to reach the caller, and the copy taken afterwards also shows that the array
    // can still be read.
    EXPECT_THROW(array.filter([&](int) -> bool {
        if (++seen == 2) {
            throw std::runtime_error("predicate failed");
        }
        return true;
    }),
                 std::runtime_error);
    EXPECT_EQ(array.makeCopy(), (std::vector<int>{1, 2, 3, 9}));
}

TEST(QueueProtectedArray, CodesExactlyLikeAPlainArray)
{
    auto array = std::make_shared<QueueProtectedArray<int>>(std::vector<int>{1, 2, 3});
    EXPECT_EQ(json(array).dump(), "[1,2,3]");
    EXPECT_EQ(json(std::make_shared<QueueProtectedArray<int>>()).dump(), "[]");

    auto decoded = json::parse("[1,2,3]").get<std::shared_ptr<QueueProtectedArray<int>>>();
    EXPECT_EQ(decoded->count(), 3u);
    EXPECT_EQ(json::parse("[]").get<std::shared_ptr<QueueProtectedArray<int>>>()->count(), 0u);

    // A model field holding one is the plain array under the strict coding too.
    EXPECT_EQ(Support::Coding::encode(array), "[1,2,3]");
    // A null pointer encodes as an empty array and not as null.
    EXPECT_EQ(Support::Coding::encode(std::shared_ptr<QueueProtectedArray<int>>()), "[]");
    EXPECT_EQ(Support::Coding::decode<std::shared_ptr<QueueProtectedArray<int>>>("[4,5]")->makeCopy(),
              (std::vector<int>{4, 5}));
    // Exactly integral reals are integers, as everywhere in the strict coding.
    EXPECT_EQ(QueueProtectedArray<int>::decode(json::parse("[3.0,1e2]"))->makeCopy(), (std::vector<int>{3, 100}));
}

// Decoding is strict: an element that is not exactly of the element type fails with a coding
// error whose path names its index, and nothing is created.
struct StrictCase {
    // Becomes part of the generated test name, so it has to be unique in the table and made of
    // characters valid in an identifier.
    const char* name;
    // Hides the element type, so that rows for int, bool, text and others fit into one table.
    std::function<void(const json&)> decode;
    std::string text;
    Support::Coding::DecodingErrorKind kind;
    // Empty when the error concerns the whole value and not one element.
    std::string path;
};

// Builds the decode step for one element type. The result is discarded, because the rows only look
// at the error thrown on the way.
template <class Element>
std::function<void(const json&)> decoding()
{
    return [](const json& value) { (void)json(value).get<std::shared_ptr<QueueProtectedArray<Element>>>(); };
}

class QueueProtectedArrayStrictDecoding : public ::testing::TestWithParam<StrictCase> {};

TEST_P(QueueProtectedArrayStrictDecoding, FailsNamingTheIndex)
{
    const auto& c = GetParam();
    try {
        c.decode(json::parse(c.text));
        // Reached only when decoding succeeded. An exception of another type passes the catch
        // below and fails the test by itself.
        FAIL() << "decoded " << c.text;
    } catch (const Support::Coding::DecodingError& error) {
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_EQ(error.codingPath().description(), c.path) << error.what();
        // The message has to name the place too: a path of "[2]" is looked for as "at [2]:", and
        // an empty path as "at the top level:".
        const std::string where = c.path.empty() ? "at the top level:" : "at " + c.path + ":";
        EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << error.what();
    }
}

using Kind = Support::Coding::DecodingErrorKind;

// The kinds separate three failures: a number the element type cannot take is dataCorrupted,
// another JSON type is typeMismatch, and null is valueNotFound. So 128 is one above the int8
// maximum of 127, 4294967296 is 2^32, and 9007199254740992.0 is 2^53, where doubles stop telling
// neighbouring integers apart. When several elements are bad, as in [1.5,2.9], the path names the
// first.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueProtectedArrayStrictDecoding,
    ::testing::Values(
        StrictCase{"FractionFirst", decoding<int>(), "[1.5,2.9]", Kind::dataCorrupted, "[0]"},
        StrictCase{"FractionLater", decoding<int>(), "[1,2,-0.5]", Kind::dataCorrupted, "[2]"},
        StrictCase{"BooleansForIntegers", decoding<int>(), "[true,false]", Kind::typeMismatch, "[0]"},
        StrictCase{"BooleanAmongIntegers", decoding<std::int64_t>(), "[7,false]", Kind::typeMismatch, "[1]"},
        StrictCase{"IntegerForBoolean", decoding<bool>(), "[true,1]", Kind::typeMismatch, "[1]"},
        StrictCase{"AboveAnInt8", decoding<std::int8_t>(), "[1,127,128]", Kind::dataCorrupted, "[2]"},
        StrictCase{"AboveAnInt32", decoding<int>(), "[4294967296]", Kind::dataCorrupted, "[0]"},
        StrictCase{"NegativeForUnsigned", decoding<std::uint32_t>(), "[0,-1]", Kind::dataCorrupted, "[1]"},
        StrictCase{"RealBeyondExactIntegers", decoding<std::int64_t>(), "[9007199254740992.0]", Kind::dataCorrupted, "[0]"},
        StrictCase{"NestedArrays", decoding<int>(), "[[1],[2]]", Kind::typeMismatch, "[0]"},
        StrictCase{"NestedArrayLater", decoding<double>(), "[1.5,[2.5]]", Kind::typeMismatch, "[1]"},
        StrictCase{"NumberForText", decoding<std::string>(), R"(["a",1])", Kind::typeMismatch, "[1]"},
        StrictCase{"TextForNumber", decoding<double>(), R"([1,"2"])", Kind::typeMismatch, "[1]"},
        StrictCase{"NullElement", decoding<int>(), "[1,null]", Kind::valueNotFound, "[1]"},
        StrictCase{"ObjectInPlaceOfAnArray", decoding<int>(), R"({"a":1})", Kind::typeMismatch, ""}),
    [](const auto& info) { return std::string(info.param.name); });
