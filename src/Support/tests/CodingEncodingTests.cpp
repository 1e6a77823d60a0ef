// The encoder: one value per place, values that write nothing, failures that leave nothing
// half-written, the nesting limit, and containers that stay valid while their parents grow.

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Encodes nothing at all.
struct Nothing {};

// Calls the test's function with its encoder.
struct Custom {
    // Runs inside Coding<Custom>::encode with the encoder of the value's own place, so what it
    // throws leaves through encode() for the test to catch.
    std::function<void(Support::Coding::Encoder&)> write;
};

// A chain of the given length.
struct Chain {
    // Counts the "next" steps below this object, so a chain of length n writes n + 1 objects:
    // Chain{2} becomes {"next":{"next":{}}}.
    int length;
};

} // namespace

template <>
struct Support::Coding::Coding<Nothing> {
    // Touches neither argument, so the place stays empty and the encoder must decide what stands
    // there.
    static void encode(Encoder&, const Nothing&) {}
};

template <>
struct Support::Coding::Coding<Custom> {
    static void encode(Encoder& encoder, const Custom& custom) { custom.write(encoder); }
};

template <>
struct Support::Coding::Coding<Chain> {
    static void encode(Encoder& encoder, const Chain& chain)
    {
        // Taken before the length is tested, so that the last link still writes {} instead of
        // leaving its place empty.
        auto c = encoder.container();
        if (chain.length > 0) {
            // Recurses through the encoder, one level per link. A very long chain therefore
            // depends on the encoder's depth limit to stop it early.
            c.encode("next", Chain{chain.length - 1});
        }
    }
};

namespace {

using namespace Support::Coding;

std::string encodeCustom(std::function<void(Encoder&)> write)
{
    return encode(Custom{std::move(write)});
}

TEST(CodingEncodingTests, EachPlaceTakesOneValue)
{
    // Each function tries to fill one place twice, and the second attempt must throw whatever mix
    // of scalar, null and container is used.
    const std::vector<std::function<void(Encoder&)>> misuses = {
        [](Encoder& e) {
            // A repeated key is an error here, not an overwrite of the first member.
            auto c = e.container();
            c.encode("a", 1);
            c.encode("a", 2);
        },
        [](Encoder& e) {
            e.encode(1);
            e.encode(2);
        },
        [](Encoder& e) {
            // An explicit null is a value like any other and takes the place.
            e.singleValueContainer().encodeNil();
            (void)e.container();
        },
        [](Encoder& e) {
            (void)e.unkeyedContainer();
            (void)e.container();
        },
        [](Encoder& e) {
            (void)e.container();
            // The container made just before has taken the place although nothing was put in it.
            e.encode(std::string("x"));
        },
        [](Encoder& e) {
            // The nested container claims the key as soon as it is asked for, so even a null may
            // not follow under "a".
            auto c = e.container();
            (void)c.nestedContainer("a");
            c.encodeNil("a");
        },
        [](Encoder& e) {
            // Each call writes a whole one-key object. A second one would add another key, and
            // such an object no longer reads as an enumeration.
            encodeEnumCase(e, "first");
            encodeEnumCase(e, "second");
        },
    };
    for (std::size_t i = 0; i < misuses.size(); ++i) {
        // The functions have no names, so the index tells which misuse failed to throw.
        SCOPED_TRACE(i);
        EXPECT_THROW((void)encodeCustom(misuses[i]), CodingUsageError);
    }
}

TEST(CodingEncodingTests, AskingAgainForTheSameShapeGivesTheSameContainer)
{
    // Unlike the misuses above, a repeated request for the same kind of container is no second
    // value: both calls write into one object.
    EXPECT_EQ(encodeCustom([](Encoder& e) {
                  e.container().encode("a", 1);
                  e.container().encode("b", 2);
              }),
              R"({"a":1,"b":2})");
    EXPECT_EQ(encodeCustom([](Encoder& e) {
                  e.unkeyedContainer().encode(1);
                  e.unkeyedContainer().encode(2);
              }),
              "[1,2]");
}

TEST(CodingEncodingTests, AValueThatWritesNothingIsAnEmptyObjectInsideAndAnErrorAtTheTop)
{
    EXPECT_EQ(encode(std::vector<Nothing>(2)), "[{},{}]");
    EXPECT_EQ(encode(std::map<std::string, Nothing>{{"a", {}}}), R"({"a":{}})");
    // There is no enclosing container here to give the empty place a meaning, so the top level
    // reports it instead of writing {}.
    try {
        (void)encode(Nothing{});
        FAIL();
    } catch (const EncodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Top-level value did not encode any values.");
    }
}

TEST(CodingEncodingTests, AFailedMemberOrElementLeavesNothingBehind)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string text = encodeCustom([nan](Encoder& e) {
        auto c = e.container();
        c.encode("kept", 1);
        // The element 1.0 is encoded before NaN fails, so a half-filled array exists by then and
        // has to disappear together with its key.
        EXPECT_THROW(c.encode("dropped", std::vector<double>{1.0, nan}), EncodingError);
        // The member has already written "x" when it throws. The exception is not one of the
        // coding layer's own, yet it must come out with its type unchanged and the member must
        // still be removed.
        EXPECT_THROW(c.encodeWith("alsoDropped",
                                  [](Encoder& member) {
                                      member.container().encode("x", 1);
                                      throw std::runtime_error("late");
                                  }),
                     std::runtime_error);
        auto list = c.nestedUnkeyedContainer("list");
        list.encode(1);
        // A failed element must not leave a gap: the next one follows 1 directly, giving [1,2] and
        // not [1,null,2].
        EXPECT_THROW(list.encode(nan), EncodingError);
        list.encode(2);
    });
    EXPECT_EQ(text, R"({"kept":1,"list":[1,2]})");
}

TEST(CodingEncodingTests, EncodingErrorsNameThePath)
{
    try {
        (void)encode(std::map<std::string, std::vector<double>>{{"v", {1.0, 2.0, -std::numeric_limits<double>::infinity()}}});
        FAIL();
    } catch (const EncodingError& error) {
        // Indices count from zero, so the third number under "v" is v[2].
        EXPECT_EQ(error.codingPath().description(), "v[2]");
        EXPECT_EQ(error.debugDescription(), "Unable to encode -Double.infinity directly in JSON.");
    }
    // Raw JSON is checked the same way, down to the offending value.
    nlohmann::json raw = {{"a", {1, std::nan("")}}};
    try {
        (void)encode(std::vector<nlohmann::json>{1, raw});
        FAIL();
    } catch (const EncodingError& error) {
        EXPECT_EQ(error.codingPath().description(), "[1].a[1]");
    }
    // The byte FF occurs nowhere in UTF-8, and C3 opens a two-byte character that never ends. Keys
    // are checked like string values, in raw JSON as well as in containers.
    EXPECT_THROW((void)encode(nlohmann::json{{"\xFF", 1}}), EncodingError);
    EXPECT_THROW((void)encodeCustom([](Encoder& e) { e.container().encode("\xC3", 1); }), EncodingError);
}

TEST(CodingEncodingTests, NestedContainersStayValidWhileTheirListGrows)
{
    const std::string text = encodeCustom([](Encoder& e) {
        auto list = e.unkeyedContainer();
        auto first = list.nestedUnkeyedContainer();
        auto second = list.nestedContainer();
        // A hundred appended elements make the list's storage move. The two handles taken earlier
        // must still reach elements 0 and 1 afterwards, which a plain pointer into that storage
        // would not survive.
        for (int i = 0; i < 100; ++i) {
            list.encode(i);
        }
        first.encode("late");
        second.encode("key", true);
        // Repeats the check one level deeper: this list is element 1 of first, after "late", and
        // first then grows around it.
        auto inner = first.nestedUnkeyedContainer();
        for (int i = 0; i < 100; ++i) {
            first.encode(i);
        }
        inner.encode(0);
    });
    const auto value = nlohmann::json::parse(text);
    // Two nested containers and a hundred numbers make 102 elements, so the last index, 101, holds
    // 99.
    ASSERT_EQ(value.size(), 102u);
    EXPECT_EQ(value[0][0], "late");
    EXPECT_EQ(value[0][1], nlohmann::json::array({0}));
    EXPECT_EQ(value[0].size(), 102u);
    EXPECT_EQ(value[1], nlohmann::json({{"key", true}}));
    EXPECT_EQ(value[101], 99);
}

TEST(CodingEncodingTests, NestingBeyondTheLimitIsAnError)
{
    EncodingOptions options;
    options.maxDepth = 10;
    // Chain{10} nests eleven objects, ten of them below the top one, and passes with a limit of
    // ten. One more link is refused.
    EXPECT_NO_THROW((void)encode(Chain{10}, options));
    EXPECT_THROW((void)encode(Chain{11}, options), EncodingError);
    // The default options have a limit as well, so this chain ends in an error and not in
    // exhausted stack.
    EXPECT_THROW((void)encode(Chain{100'000}), EncodingError);
}

TEST(CodingEncodingTests, PrettyPrintingIndentsWithSortedKeys)
{
    EncodingOptions options;
    options.prettyPrinted = true;
    // An empty array stays on one line as [], while a filled one gets a line per element.
    EXPECT_EQ(encode(std::map<std::string, std::vector<int>>{{"b", {1}}, {"a", {}}}, options),
              "{\n  \"a\": [],\n  \"b\": [\n    1\n  ]\n}");
}

} // namespace
