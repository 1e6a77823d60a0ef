/*
 * Answers when a feedback prompt may appear and turns backend JSON into survey, rating and
 * feedback values. The two prompt checks read their state solely through the protocol's virtual
 * accessors, so they hold for each implementation. Decoding a survey descends by element type: the
 * survey asks for a list of shared questions, each question for a list of shared answers, and the
 * shared-pointer codings wrap the result of the plain ones. The feedback type travels as an
 * integer and passes one range check on the way in.
 */
#include "OVModels/Engagement/Surveys.hpp"

namespace OVModels {

bool OVAPIUsersFeedbackProtocol::shouldPostponeFeedback(Platform::Date now) const
{
    // A missing status also ends here, since an empty optional differs from any text; an unknown
    // state thus holds the prompt back.
    if (status() != "pending") {
        return true;
    }
    const auto& until = postponeDate();
    // The comparison is strict: a date equal to `now` no longer postpones, and a pending prompt
    // without a date is due at once.
    return until.has_value() && *until > now;
}

// An absent status compares unequal to "done" and gives false.
bool OVAPIUsersFeedbackProtocol::shouldAskForRating(Platform::Date) const { return status() == "done"; }

std::optional<OVUsersFeedbackType> usersFeedbackTypeFromRawValue(std::int64_t raw)
{
    // The range must match the enumerators 0 to 2. The cast itself would accept any integer, so
    // without this test a raw 3 would become a value with no name.
    if (raw >= 0 && raw <= 2) {
        return static_cast<OVUsersFeedbackType>(raw);
    }
    return std::nullopt;
}

std::string string(OVUsersFeedbackType type)
{
    switch (type) {
    case OVUsersFeedbackType::negative: return "negative";
    case OVUsersFeedbackType::neutral: return "neutral";
    case OVUsersFeedbackType::positive: return "positive";
    }
    // Reached just by a value outside the three enumerators, which a cast elsewhere could produce.
    return "neutral";
}

} // namespace OVModels

namespace Support::Coding {

OVModels::AntivirusSurveyAnswer Coding<OVModels::AntivirusSurveyAnswer>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    return {container.decode<std::string>("id"), container.decodeIfPresent<std::string>("answer")};
}

// Lets a vector of shared answers decode element by element; the same decoder is handed on, so the
// pointer adds no JSON level.
std::shared_ptr<const OVModels::AntivirusSurveyAnswer>
Coding<std::shared_ptr<const OVModels::AntivirusSurveyAnswer>>::decode(const Decoder& decoder)
{
    return std::make_shared<const OVModels::AntivirusSurveyAnswer>(decoder.decode<OVModels::AntivirusSurveyAnswer>());
}

OVModels::AntivirusSurveyQuestion Coding<OVModels::AntivirusSurveyQuestion>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::AntivirusSurveyQuestion question;
    question.id = container.decode<std::string>("id");
    question.slug = container.decode<std::string>("slug");
    question.answers = container.decode<std::vector<std::shared_ptr<const OVModels::AntivirusSurveyAnswer>>>("answers");
    return question;
}

std::shared_ptr<const OVModels::AntivirusSurveyQuestion>
Coding<std::shared_ptr<const OVModels::AntivirusSurveyQuestion>>::decode(const Decoder& decoder)
{
    return std::make_shared<const OVModels::AntivirusSurveyQuestion>(decoder.decode<OVModels::AntivirusSurveyQuestion>());
}

OVModels::AntivirusSurvey Coding<OVModels::AntivirusSurvey>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::AntivirusSurvey survey;
    survey.id = container.decode<std::string>("id");
    survey.questions = container.decode<std::vector<std::shared_ptr<const OVModels::AntivirusSurveyQuestion>>>("questions");
    return survey;
}

void Coding<OVModels::SurveySubmitRequest>::encode(Encoder& encoder, const OVModels::SurveySubmitRequest& request)
{
    auto container = encoder.container();
    container.encode("questionId", request.questionId);
    container.encode("answerId", request.answerId);
    container.encode("answer", request.answer);
}

// The rate and the delay may be missing; the other three are asked for outright, so the struct's
// default for `submitted` never stands in for an absent key.
OVModels::OVAPIAppRating Coding<OVModels::OVAPIAppRating>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::OVAPIAppRating rating;
    rating.rate = container.decodeIfPresent<std::int64_t>("rate");
    rating.source = container.decode<std::string>("source");
    rating.delay = container.decodeIfPresent<Platform::Date>("delay");
    rating.submitted = container.decode<bool>("submitted");
    rating.id = container.decode<Support::UUID>("id");
    return rating;
}

OVModels::OVAPIUsersFeedback Coding<OVModels::OVAPIUsersFeedback>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto id = container.decode<std::string>("id");
    auto source = container.decodeIfPresent<std::string>("source");
    auto postponeDate = container.decodeIfPresent<Platform::Date>("postponeDate");
    auto status = container.decodeIfPresent<std::string>("status");
    // The delay sits one level down, under "segment", and is required, unlike source, status and
    // postponement date.
    const auto delay = container.nestedContainer("segment").decode<std::int64_t>("delay");
    // Source and status have the same type and stand side by side here, so swapping them would
    // still compile.
    return OVModels::OVAPIUsersFeedback(std::move(id), delay, std::move(source), std::move(status), postponeDate);
}

OVModels::OVUsersFeedbackType Coding<OVModels::OVUsersFeedbackType>::decode(const Decoder& decoder)
{
    const auto raw = decoder.singleValueContainer().decode<std::int64_t>();
    if (auto type = OVModels::usersFeedbackTypeFromRawValue(raw)) {
        return *type;
    }
    // A raw 3, for example, ends here, and its number is put into the message.
    throw decoder.dataCorrupted("Cannot initialize OVUsersFeedbackType from invalid Int value " + std::to_string(raw));
}

void Coding<OVModels::OVUsersFeedbackType>::encode(Encoder& encoder, const OVModels::OVUsersFeedbackType& type)
{
    encoder.singleValueContainer().encode(static_cast<std::int64_t>(type));
}

} // namespace Support::Coding
