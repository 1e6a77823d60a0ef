// Tolerant list decoding: failed elements are recorded and skipped, the rest decode.

#include "OVModels/Coding/DecodingResultsWrapper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs lists of Conversation through the wrapper and compares its three views: a result per
// element, the decoded values, and the failures. Values and failures leave out the other kind, so
// their indexes differ from the positions in the list. A failure's coding path still carries the
// original position. The last two tests cover the errors that the wrapper does not absorb.
struct Conversation {
    std::string id;
    std::optional<std::string> title;
    friend bool operator==(const Conversation&, const Conversation&) = default;
};

} // namespace

template <>
struct Support::Coding::Coding<Conversation> {
    static Conversation decode(const Decoder& decoder)
    {
        const auto c = decoder.container();
        return Conversation{c.decode<std::string>("id"), c.decodeIfPresent<std::string>("title")};
    }
};

namespace {

using OVModels::DecodingResultsWrapper;
using Wrapper = DecodingResultsWrapper<Conversation>;
using namespace Support::Coding;

// Reduces the results to one flag per element in list order, so a test can compare the whole
// pattern at once.
std::vector<bool> successes(const Wrapper& wrapper)
{
    std::vector<bool> pattern;
    for (const auto& result : wrapper.results()) {
        pattern.push_back(result.isSuccess());
    }
    return pattern;
}

TEST(DecodingResultsWrapperTests, AnEmptyListGivesNothing)
{
    const auto wrapper = decode<Wrapper>("[]");
    EXPECT_TRUE(wrapper.results().empty());
    EXPECT_TRUE(wrapper.values().empty());
    EXPECT_TRUE(wrapper.failures().empty());
}

TEST(DecodingResultsWrapperTests, AnElementMissingARequiredMemberIsRecordedInPlace)
{
    const auto wrapper = decode<Wrapper>(R"([{"id":"a"},{"title":"no id"},{"id":"c","title":"t"}])");
    EXPECT_EQ(successes(wrapper), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(wrapper.values(), (std::vector<Conversation>{{"a", std::nullopt}, {"c", "t"}}));
    ASSERT_EQ(wrapper.failures().size(), 1u);
    EXPECT_EQ(wrapper.failures()[0].kind(), DecodingErrorKind::keyNotFound);
    EXPECT_EQ(wrapper.failures()[0].codingPath().description(), "[1].id");
}

TEST(DecodingResultsWrapperTests, AnyValueInPlaceOfAnElementIsSkipped)
{
    // Only the elements at 1 and 4 decode. The other six fail in list order, so failures[5] is the
    // element at index 7, whose id is a number.
    const auto wrapper = decode<Wrapper>(R"([null, {"id":"b"}, 12, [1, [2]], {"id":"e"}, "x", true, {"id":5}])");
    EXPECT_EQ(successes(wrapper), (std::vector<bool>{false, true, false, false, true, false, false, false}));
    EXPECT_EQ(wrapper.values(), (std::vector<Conversation>{{"b", std::nullopt}, {"e", std::nullopt}}));
    const auto failures = wrapper.failures();
    ASSERT_EQ(failures.size(), 6u);
    EXPECT_EQ(failures[0].kind(), DecodingErrorKind::valueNotFound);
    EXPECT_EQ(failures[1].kind(), DecodingErrorKind::typeMismatch);
    EXPECT_EQ(failures[5].codingPath().description(), "[7].id");
}

TEST(DecodingResultsWrapperTests, OnlyANonListFailsTheWhole)
{
    // The last text is a JSON string that contains brackets, not a list, hence a type mismatch.
    for (const std::string text : {R"({"id":"a"})", "null", "\"[]\""}) {
        SCOPED_TRACE(text);
        try {
            (void)decode<Wrapper>(text);
            ADD_FAILURE();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), text == "null" ? DecodingErrorKind::valueNotFound : DecodingErrorKind::typeMismatch);
        }
    }
}

TEST(DecodingResultsWrapperTests, ElementsBeyondTheNestingLimitFailTheWholeInsteadOfLooping)
{
    DecodingOptions options;
    // With a limit of 1 the wrapper's own list fits, and the object inside it becomes the one
    // recorded failure. Another list around it puts the wrapper itself too deep, and the error
    // leaves decodeValue.
    options.maxDepth = 1;
    // Built in code, past the parser's check.
    EXPECT_EQ(decodeValue<Wrapper>(nlohmann::json::parse(R"([{"id":"a"}])"), options).failures().size(), 1u);
    EXPECT_THROW((void)decodeValue<std::vector<Wrapper>>(nlohmann::json::parse(R"([[{"id":"a"}]])"), options),
                 DecodingError);
}

} // namespace
