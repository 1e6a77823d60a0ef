// A value or its decoding error, per element of a coded list.

#include "OVModels/Coding/DecodingResult.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Decodes short JSON texts into DecodingResult values and checks which elements hold a value,
// which hold an error, and what that error says about its kind and place. Two local element types
// supply the behaviour: Strict needs an integer member, while Broken throws an exception of
// another kind. The last test goes the other way and encodes successes and failures.
struct Strict {
    int value = 0;
};

// Its decoding fails with something that is not a decoding error.
struct Broken {};

} // namespace

// Stands outside the unnamed namespace, since a template can only be specialized in a namespace
// that encloses it, and ahead of the tests that use it.
template <>
struct Support::Coding::Coding<Strict> {
    static Strict decode(const Decoder& decoder) { return Strict{decoder.container().decode<int>("value")}; }
    static void encode(Encoder& encoder, const Strict& strict) { encoder.container().encode("value", strict.value); }
};

template <>
struct Support::Coding::Coding<Broken> {
    static Broken decode(const Decoder&) { throw std::logic_error("broken"); }
};

namespace {

using OVModels::DecodingResult;
using namespace Support::Coding;

TEST(DecodingResultTests, AWrongElementFailsAloneAndItsNeighboursDecode)
{
    // The 1 and the 3 decode. The string is a type mismatch, 4.5 is a number that is no int, and
    // null is a missing value.
    const auto results = decode<std::vector<DecodingResult<int>>>(R"([1, "two", 3, 4.5, null])");
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].value(), 1);
    EXPECT_EQ(results[2].value(), 3);
    EXPECT_TRUE(results[0].isSuccess());
    EXPECT_FALSE(results[0].error());

    struct Row {
        std::size_t index;
        DecodingErrorKind kind;
    };
    for (const Row& row : {Row{1, DecodingErrorKind::typeMismatch}, Row{3, DecodingErrorKind::dataCorrupted},
                           Row{4, DecodingErrorKind::valueNotFound}}) {
        SCOPED_TRACE(row.index);
        const auto& result = results[row.index];
        EXPECT_FALSE(result.isSuccess());
        EXPECT_FALSE(result.value());
        ASSERT_TRUE(result.error());
        EXPECT_EQ(result.error()->kind(), row.kind);
        EXPECT_EQ(result.error()->codingPath().description(), "[" + std::to_string(row.index) + "]");
    }
}

TEST(DecodingResultTests, ObjectsFailOnTheirMembers)
{
    const auto results = decode<std::vector<DecodingResult<Strict>>>(R"([{"value":1},{"value":"x"},{}])");
    EXPECT_EQ(results[0].value()->value, 1);
    EXPECT_EQ(results[1].error()->codingPath().description(), "[1].value");
    EXPECT_EQ(results[2].error()->kind(), DecodingErrorKind::keyNotFound);
}

TEST(DecodingResultTests, OnlyDecodingErrorsBecomeFailures)
{
    // The exception has to pass through DecodingResult; turned into a failure, it would hide a
    // programming error as bad input.
    EXPECT_THROW((void)decode<DecodingResult<Broken>>("{}"), std::logic_error);
    EXPECT_FALSE(decode<DecodingResult<int>>("true").isSuccess());
}

TEST(DecodingResultTests, AFailureEncodesNothing)
{
    const auto results = decode<std::vector<DecodingResult<Strict>>>(R"([{"value":1},{"value":"x"},{"value":3}])");
    // Nothing is written for the failure; the list holds an empty object in its place.
    EXPECT_EQ(encode(results), R"([{"value":1},{},{"value":3}])");
    EXPECT_EQ(encode(results[0]), R"({"value":1})");
    // Alone, a failure has no list to hold an empty object for it, so encoding throws.
    EXPECT_THROW((void)encode(results[1]), EncodingError);

    const auto failure = DecodingResult<int>::failure(DecodingError::dataCorrupted({}, "x"));
    EXPECT_EQ(encodeValue(std::vector<DecodingResult<int>>{DecodingResult<int>::success(7), failure}),
              nlohmann::json::parse("[7,{}]"));
}

} // namespace
