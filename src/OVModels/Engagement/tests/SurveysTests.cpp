/*
 * Checks how surveys, app ratings and user feedback are read from JSON, and how a feedback record
 * and a time decide whether to postpone or to ask for a rating. Decoding tests read accepted
 * payloads first and then loop over malformed ones that must throw DecodingError, streaming the
 * payload into the message so a failing row can be identified. The flag test constructs its
 * records directly and so doesn't depend on the JSON form. The tests share no state and can run in
 * any order.
 */
#include "OVModels/Engagement/Surveys.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace surveys_tests {

using namespace OVModels;
using Support::Coding::decode;
using Support::Coding::DecodingError;

TEST(SurveyRecords, SurveysDecodeWholeOrNotAtAll)
{
    const auto survey = decode<AntivirusSurvey>(
        R"({"id":"s","questions":[{"id":"q1","slug":"why","answers":[{"id":"a1","answer":"speed"},{"id":"a2"}]},
                                  {"id":"q2","slug":"how","answers":[]}]})");
    // ASSERT stops the test here on a wrong count, because the lines below index into the vectors.
    ASSERT_EQ(survey.questions.size(), 2u);
    ASSERT_EQ(survey.questions[0]->answers.size(), 2u);
    EXPECT_EQ(survey.questions[0]->answers[0]->answer, "speed");
    EXPECT_FALSE(survey.questions[0]->answers[1]->answer);
    EXPECT_TRUE(survey.questions[1]->answers.empty());
    // Shared, immutable: a copy of the survey holds the same objects.
    const AntivirusSurvey copy = survey;
    EXPECT_EQ(copy.questions[0].get(), survey.questions[0].get());

    // Each row has one fault, at varying depth: an answer without id, a question without slug, a
    // null question, an object instead of the array, no questions, a numeric id. The null follows
    // a valid question, so a decoder that skipped bad elements would be caught.
    for (const auto* bad : {
             R"({"id":"s","questions":[{"id":"q1","slug":"why","answers":[{"answer":"x"}]}]})",
             R"({"id":"s","questions":[{"id":"q1","answers":[]}]})",
             R"({"id":"s","questions":[{"id":"q1","slug":"x","answers":[]},null]})",
             R"({"id":"s","questions":{}})",
             R"({"id":"s"})",
             R"({"id":1,"questions":[]})",
         }) {
        EXPECT_THROW(decode<AntivirusSurvey>(bad), DecodingError) << bad;
    }
    // Comparing parsed JSON makes member order irrelevant; empty strings must still be written as
    // members.
    EXPECT_EQ(nlohmann::json::parse(Support::Coding::encode(SurveySubmitRequest{"", "", ""})),
              nlohmann::json::parse(R"({"questionId":"","answerId":"","answer":""})"));
}

TEST(SurveyRecords, AppRatingTable)
{
    const auto rating = decode<OVAPIAppRating>(R"({"source":"menu","submitted":true,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})");
    EXPECT_FALSE(rating.rate);
    EXPECT_FALSE(rating.delay);
    // The payload spells the identifier in lower case and the expectation in upper case, so letter
    // case must not matter.
    EXPECT_EQ(rating.id, *Support::UUID::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    const auto full = decode<OVAPIAppRating>(R"({"rate":4,"source":"m","delay":100,"submitted":false,
        "id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})");
    EXPECT_EQ(full.rate, 4);
    EXPECT_EQ(full.delay, Platform::Date{100});
    // No coercion is accepted: "true" is not a Boolean and 4.5 is not rounded to an integer rate.
    for (const auto* bad : {
             R"({"source":"m","submitted":true,"id":"not-a-uuid"})",
             R"({"source":"m","submitted":true})",
             R"({"source":"m","submitted":"true","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
             R"({"rate":4.5,"source":"m","submitted":true,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
             R"({"submitted":true,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
         }) {
        EXPECT_THROW(decode<OVAPIAppRating>(bad), DecodingError) << bad;
    }
}

TEST(SurveyRecords, UsersFeedbackReadsDelayFromItsSegment)
{
    const auto minimal = decode<OVAPIUsersFeedback>(R"({"id":"f","segment":{"delay":3,"other":1}})");
    EXPECT_EQ(minimal.delay(), 3);
    // The accessors return optionals, so the chain is false only when all three are empty.
    EXPECT_FALSE(minimal.source() || minimal.status() || minimal.postponeDate());
    const auto full = decode<OVAPIUsersFeedback>(
        R"({"id":"f","source":"s","status":"pending","postponeDate":50,"segment":{"delay":0}})");
    EXPECT_EQ(full.status(), "pending");
    EXPECT_EQ(full.postponeDate(), Platform::Date{50});
    // A delay beside the segment, as in the first row, must not stand in for the one inside it.
    for (const auto* bad : {R"({"id":"f","delay":3})", R"({"id":"f","segment":3})", R"({"id":"f","segment":{}})",
                            R"({"id":"f","segment":{"delay":"3"}})", R"({"segment":{"delay":3}})"}) {
        EXPECT_THROW(decode<OVAPIUsersFeedback>(bad), DecodingError) << bad;
    }
    EXPECT_EQ(OVAPIUsersFeedback::CodeKeys.size(), 5u);
    EXPECT_STREQ(OVAPIUsersFeedback::SegmentKeys[0], "delay");
}

TEST(SurveyRecords, FeedbackFlagsAtAGivenTime)
{
    // A fixed time makes the boundary rows exact.
    const Platform::Date now{1000};
    struct Row {
        std::optional<std::string> status;
        std::optional<Platform::Date> postponeDate;
        bool postpone;
        bool askForRating;
    };
    // Only the exact text "pending" can stop postponing, and only without a date later than now:
    // 1001 still postpones, 1000 and 999 do not. Only the exact text "done" asks for a rating.
    const std::vector<Row> rows{
        {std::nullopt, std::nullopt, true, false},
        {"done", std::nullopt, true, true},
        {"Done", std::nullopt, true, false},
        {"other", Platform::Date{2000}, true, false},
        {"pending", std::nullopt, false, false},
        {"pending", Platform::Date{1001}, true, false},
        {"pending", Platform::Date{1000}, false, false},
        {"pending", Platform::Date{999}, false, false},
        {"Pending", Platform::Date{999}, true, false},
    };
    for (const auto& row : rows) {
        const OVAPIUsersFeedback feedback("f", 0, std::nullopt, row.status, row.postponeDate);
        const OVAPIUsersFeedbackProtocol& view = feedback;
        EXPECT_EQ(view.shouldPostponeFeedback(now), row.postpone) << row.status.value_or("(none)");
        EXPECT_EQ(view.shouldAskForRating(now), row.askForRating) << row.status.value_or("(none)");
    }
    // Without a time the current one is used: a date far ahead postpones, one far back does not.
    EXPECT_TRUE(OVAPIUsersFeedback("f", 0, {}, "pending", Platform::Date::now().addingSeconds(3600)).shouldPostponeFeedback());
    EXPECT_FALSE(OVAPIUsersFeedback("f", 0, {}, "pending", Platform::Date{0}).shouldPostponeFeedback());
}

TEST(SurveyRecords, FeedbackTypeIsItsBareInteger)
{
    // The loop indexes names by this count, so a fourth type must stop the test before it reads
    // past the three names.
    ASSERT_EQ(allUsersFeedbackTypes.size(), 3u);
    const std::vector<std::string> names{"negative", "neutral", "positive"};
    for (std::size_t i = 0; i < allUsersFeedbackTypes.size(); ++i) {
        EXPECT_EQ(string(allUsersFeedbackTypes[i]), names[i]);
        EXPECT_EQ(usersFeedbackTypeFromRawValue(static_cast<std::int64_t>(i)), allUsersFeedbackTypes[i]);
    }
    EXPECT_EQ(Support::Coding::encode(OVUsersFeedbackType::neutral), "1");
    EXPECT_EQ(decode<OVUsersFeedbackType>("2"), OVUsersFeedbackType::positive);
    // The third row is a JSON string containing 1, quotes included, unlike the bare number that
    // decodes.
    for (const auto* bad : {"3", "-1", R"("1")", "1.5", "null"}) {
        EXPECT_THROW(decode<OVUsersFeedbackType>(bad), DecodingError) << bad;
    }
    EXPECT_EQ(usersFeedbackTypeFromRawValue(3), std::nullopt);
}

} // namespace surveys_tests
