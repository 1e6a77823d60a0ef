/*
 * Pins down the edge behaviour of the collection helpers and of the helpers for empty and optional
 * values. Tables of small inputs cover the cases that are easy to break: no collections,
 * duplicates, positions outside the range and keys that collide after a transformation. The second
 * half fixes which values count as empty and how optionals turn into plain values and back.
 * Callbacks that throw or count their runs show when a helper calls them and that their exceptions
 * reach the caller.
 */
#include "OVModels/Utilities/Collections.hpp"
#include "OVModels/Utilities/EmptyValue.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

using namespace OVModels;

namespace {

using Nested = std::vector<std::vector<int>>;

} // namespace

TEST(CollectionsTests, ForEachInOutChangesElementsInPlaceAndStopsAtTheFirstFailure)
{
    std::vector<int> values{1, 2, 3, 4};
    forEachInOut(values, [](int& v) { v *= 10; });
    EXPECT_EQ(values, (std::vector<int>{10, 20, 30, 40}));

    // The callback throws at 30 before adding anything, so 10 and 20 have already become 11 and 21
    // while 30 and 40 keep their values. There is no rollback.
    EXPECT_THROW(forEachInOut(values,
                              [](int& v) {
                                  if (v == 30) {
                                      throw std::runtime_error("stop");
                                  }
                                  v += 1;
                              }),
                 std::runtime_error);
    EXPECT_EQ(values, (std::vector<int>{11, 21, 30, 40})) << "changes before the failure stay, none after";
}

TEST(CollectionsTests, NestedCollectionsCommonElement)
{
    struct Case {
        Nested collections;
        bool expected;
    };
    // The element has to be in every collection, not just in a neighbouring pair: {1, 2} and {2,
    // 3} share 2, but adding {4} makes the result false. Fewer than two collections, or an empty
    // one among them, also give false.
    const Case cases[] = {
        {{}, false},
        {{{1, 2}}, false},
        {{{1, 2}, {2, 3}}, true},
        {{{1, 2}, {2, 3}, {4}}, false},
        {{{1, 2, 3}, {3, 2}, {9, 2, 3}}, true},
        {{{1}, {}}, false},
        {{{}, {}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nestedCollectionsHaveAtLeastOneCommonElement(c.collections), c.expected)
            << ::testing::PrintToString(c.collections);
    }
    // Works over any nested hashable collections.
    const std::vector<std::set<std::string>> words{{"a", "b"}, {"b", "c"}};
    EXPECT_TRUE(nestedCollectionsHaveAtLeastOneCommonElement(words));
}

TEST(CollectionsTests, TwoCollectionsWithSameElements)
{
    struct Case {
        Nested collections;
        bool expected;
    };
    // Collections are compared as sets, so {1, 2} matches {2, 1, 1}, while the subset {1, 2} does
    // not match {1, 2, 3}. One matching pair is enough, wherever it stands. Two empty collections
    // match here, unlike in the common element test.
    const Case cases[] = {
        {{{1, 2}, {2, 1, 1}}, true},
        {{{1}, {2}}, false},
        {{}, false},
        {{{1, 2}}, false},
        {{{}, {}}, true},
        {{{1, 2}, {3}, {2, 2, 1}}, true},
        {{{1, 2}, {1, 2, 3}, {3, 2}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(containsAtLeastTwoCollectionsWithSameElements(c.collections), c.expected)
            << ::testing::PrintToString(c.collections);
    }
}

TEST(CollectionsTests, SafeElementReadsAndWritesOnlyValidPositions)
{
    const std::vector<std::string> original{"a", "b", "c"};
    // An expected read of none also marks the position as invalid, which decides below whether the
    // write must succeed.
    struct Case {
        std::ptrdiff_t index;
        std::optional<std::string> read;
    };
    // With three elements, 3 is the first position past the end. Negative positions are rejected,
    // not counted from the back, and PTRDIFF_MIN covers the far end of the index range.
    const Case cases[] = {{0, "a"}, {2, "c"}, {3, std::nullopt}, {-1, std::nullopt}, {PTRDIFF_MIN, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(safeElement(original, c.index), c.read);

        auto values = original;
        const bool valid = c.read.has_value();
        EXPECT_EQ(setSafeElement(values, c.index, std::optional<std::string>("x")), valid);
        if (valid) {
            EXPECT_EQ(values[static_cast<std::size_t>(c.index)], "x");
        } else {
            EXPECT_EQ(values, original);
        }

        // Starts again from the original, since the write above may have put "x" in place. Writing
        // none returns false even at a valid position, so false does not by itself mean a bad
        // index.
        values = original;
        EXPECT_FALSE(setSafeElement(values, c.index, std::optional<std::string>()));
        EXPECT_EQ(values, original) << "writing none changes nothing";
    }

    std::vector<int> numbers{1, 2, 3};
    EXPECT_TRUE(modifySafeElement(numbers, 1, [](std::optional<int>& v) { *v += 40; }));
    EXPECT_EQ(numbers, (std::vector<int>{1, 42, 3}));
    bool sawNone = false;
    // The callback runs even for a position past the end and receives none. The 7 it assigns is
    // dropped: the vector does not grow and the result is false.
    EXPECT_FALSE(modifySafeElement(numbers, 3, [&](std::optional<int>& v) {
        sawNone = !v;
        v = 7;
    }));
    EXPECT_TRUE(sawNone);
    EXPECT_EQ(numbers, (std::vector<int>{1, 42, 3}));
    EXPECT_FALSE(modifySafeElement(numbers, 0, [](std::optional<int>& v) { v.reset(); }));
    EXPECT_EQ(numbers, (std::vector<int>{1, 42, 3})) << "changing to none leaves the element";
}

TEST(CollectionsTests, MapKeysKeepsTheFirstOrCombines)
{
    // std::map iterates in key order and "A" sorts before "a", so the value 1 is met before 2 when
    // both keys become "a".
    const std::map<std::string, int> dictionary{{"A", 1}, {"a", 2}, {"b", 3}};
    const auto lower = [](const std::string& key) {
        std::string out = key;
        for (auto& c : out) {
            // std::tolower is undefined for negative values other than EOF, and a plain char may
            // be negative, hence the cast to unsigned char first.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return out;
    };

    const auto kept = mapKeys(dictionary, lower);
    EXPECT_EQ(kept, (std::map<std::string, int>{{"a", 1}, {"b", 3}})) << "\"A\" is met first";

    std::vector<std::pair<int, int>> combined;
    // The combining function runs only on a collision and gets the stored value first. Here it is
    // called once with (1, 2) and leaves 3 under "a", while "b" never reaches it.
    const auto summed = mapKeys(dictionary, lower, [&](int existing, int incoming) {
        combined.emplace_back(existing, incoming);
        return existing + incoming;
    });
    EXPECT_EQ(summed, (std::map<std::string, int>{{"a", 3}, {"b", 3}}));
    EXPECT_EQ(combined, (std::vector<std::pair<int, int>>{{1, 2}}));

    // The result keeps the kind of map it was given: an unordered_map stays one, with only its key
    // type changed from int to string.
    const std::unordered_map<int, std::string> byNumber{{1, "one"}, {2, "two"}};
    const auto byText = mapKeys(byNumber, [](int key) { return std::to_string(key); });
    EXPECT_EQ(byText, (std::unordered_map<std::string, std::string>{{"1", "one"}, {"2", "two"}}));

    // The explicit int return type is needed because a lambda that only throws would deduce void,
    // which cannot be a key type.
    EXPECT_THROW(mapKeys(dictionary, [](const std::string&) -> int { throw std::invalid_argument("bad key"); }),
                 std::invalid_argument);
}

TEST(EmptyValueTests, EmptinessOfTheAdoptingTypes)
{
    EXPECT_TRUE(isEmpty(std::string()));
    EXPECT_FALSE(isEmpty(std::string(" ")));
    EXPECT_TRUE(isEmpty(std::vector<int>()));
    EXPECT_TRUE(isEmpty(std::set<int>()));
    EXPECT_TRUE(isEmpty(std::map<int, int>()));
    EXPECT_TRUE(isEmpty(std::vector<std::uint8_t>()));
    // Emptiness of a container depends on its size, not its content, so a single zero byte is not
    // empty, although the number 0 is.
    EXPECT_FALSE(isEmpty(std::vector<std::uint8_t>{0}));
    EXPECT_TRUE(isEmpty(false));
    EXPECT_FALSE(isEmpty(true));
    EXPECT_TRUE(isEmpty(0));
    // Negative zero compares equal to 0.0 and so counts as empty.
    EXPECT_TRUE(isEmpty(-0.0));
    EXPECT_FALSE(isEmpty(0.5));

    EXPECT_EQ(emptyValue<std::string>(), "");
    EXPECT_EQ(emptyValue<bool>(), false);
    EXPECT_EQ(emptyValue<double>(), 0.0);
    EXPECT_EQ(zero<std::int64_t>(), 0);
    EXPECT_TRUE(emptyValue<std::vector<int>>().empty());

    static_assert(EmptyValueRepresentable<std::string>);
    static_assert(EmptyValueRepresentable<std::unordered_map<int, int>>);
    static_assert(EmptyValueRepresentable<bool>);
    static_assert(EmptyValueRepresentable<float>);
    // An optional does not satisfy this concept even though isEmpty accepts one, as
    // OptionalOperations shows; generic code constrained on the concept will not take optionals.
    static_assert(!EmptyValueEvaluatable<std::optional<int>>);
    static_assert(OptionalType<std::optional<int>>);
    static_assert(!OptionalType<int>);
}

TEST(EmptyValueTests, NilIfEmptyAndValueOrEmpty)
{
    EXPECT_EQ(nilIfEmpty(std::string()), std::nullopt);
    EXPECT_EQ(nilIfEmpty(std::string("x")), std::optional<std::string>("x"));
    // For bool and numbers the empty value is false or 0, so nilIfEmpty cannot tell a meaningful
    // zero from a missing value.
    EXPECT_EQ(nilIfEmpty(false), std::nullopt);
    EXPECT_EQ(nilIfEmpty(true), std::optional<bool>(true));
    EXPECT_EQ(nilIfEmpty(0), std::nullopt);
    EXPECT_EQ(nilIfEmpty(7), std::optional<int>(7));
    EXPECT_EQ(nilIfEmpty(std::vector<int>{}), std::nullopt);

    EXPECT_EQ(valueOrEmpty(std::optional<std::string>()), "");
    EXPECT_EQ(valueOrEmpty(std::optional<std::string>("kept")), "kept");
    EXPECT_EQ(valueOrEmpty(std::optional<int>()), 0);
    const std::optional<std::vector<int>> present{{1, 2}};
    EXPECT_EQ(valueOrEmpty(present), (std::vector<int>{1, 2}));
}

TEST(EmptyValueTests, OptionalOperations)
{
    // An absent vector and a present but empty one both count as empty; only a vector with
    // elements does not.
    EXPECT_TRUE(isEmpty(std::optional<std::vector<int>>()));
    EXPECT_TRUE(isEmpty(std::optional<std::vector<int>>(std::vector<int>{})));
    EXPECT_FALSE(isEmpty(std::optional<std::vector<int>>(std::vector<int>{1})));

    // This map returns a plain value, not an optional: an absent input gives the empty value of
    // the result type, here "", without calling the function.
    EXPECT_EQ(map(std::optional<int>(), [](int v) { return std::to_string(v); }), "");
    EXPECT_EQ(map(std::optional<int>(4), [](int v) { return std::to_string(v); }), "4");
    EXPECT_THROW(map(std::optional<int>(4), [](int) -> std::string { throw std::runtime_error("fails"); }),
                 std::runtime_error);

    // Here the outer optional holds an empty inner one, while on the next line the outer itself is
    // empty. Both collapse to none.
    EXPECT_EQ(flatten(std::optional<std::optional<int>>(std::optional<int>())), std::nullopt);
    EXPECT_EQ(flatten(std::optional<std::optional<int>>()), std::nullopt);
    EXPECT_EQ(flatten(std::optional<std::optional<int>>(std::optional<int>(3))), std::optional<int>(3));

    // Counts the calls to produce, since the returned string alone would not show whether the
    // fallback ran needlessly.
    int runs = 0;
    const auto produce = [&] {
        ++runs;
        return std::string("fallback");
    };
    EXPECT_EQ(coalesceWith(std::optional<std::string>("present"), produce), "present");
    EXPECT_EQ(runs, 0) << "the operation runs only when the value is absent";
    EXPECT_EQ(coalesceWith(std::optional<std::string>(), produce), "fallback");
    EXPECT_EQ(runs, 1);

    const auto even = [](int v) { return v % 2 == 0; };
    EXPECT_EQ(filter(std::optional<int>(4), even), std::optional<int>(4));
    EXPECT_EQ(filter(std::optional<int>(3), even), std::nullopt);
    EXPECT_EQ(filter(std::optional<int>(), even), std::nullopt);
}
