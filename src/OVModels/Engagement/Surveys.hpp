#pragma once
// Engagement prompts the backend drives: the antivirus survey and the answer submitted to it,
// the app-rating state, the users-feedback state with its postponement, and the feedback type.
// Survey questions and answers are shared, immutable objects.

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

struct AntivirusSurveyAnswer {
    std::string id;
    std::optional<std::string> answer;
};

struct AntivirusSurveyQuestion {
    std::string id;
    std::string slug;
    std::vector<std::shared_ptr<const AntivirusSurveyAnswer>> answers;
};

struct AntivirusSurvey {
    std::string id;
    std::vector<std::shared_ptr<const AntivirusSurveyQuestion>> questions;
};

struct SurveySubmitRequest {
    std::string questionId;
    std::string answerId;
    std::string answer;
};

struct OVAPIAppRating {
    std::optional<std::int64_t> rate;
    std::string source;
    std::optional<Platform::Date> delay;
    bool submitted = false;
    Support::UUID id;
};

// The users-feedback state as other code reads it, with the two flags every implementation gets.
class OVAPIUsersFeedbackProtocol {
public:
    virtual ~OVAPIUsersFeedbackProtocol() = default;
    virtual const std::string& id() const = 0;
    virtual std::int64_t delay() const = 0;
    virtual const std::optional<std::string>& source() const = 0;
    virtual const std::optional<std::string>& status() const = 0;
    virtual const std::optional<Platform::Date>& postponeDate() const = 0;

    // True unless the status is "pending"; a pending prompt is postponed while its postponement
    // date lies after `now`.
    bool shouldPostponeFeedback(Platform::Date now = Platform::Date::now()) const;
    // True exactly when the status is "done"; the time takes no part, it is taken for symmetry.
    bool shouldAskForRating(Platform::Date now = Platform::Date::now()) const;
};

class OVAPIUsersFeedback final : public OVAPIUsersFeedbackProtocol {
public:
    OVAPIUsersFeedback(std::string id, std::int64_t delay, std::optional<std::string> source,
                       std::optional<std::string> status, std::optional<Platform::Date> postponeDate)
        : id_(std::move(id)), delay_(delay), source_(std::move(source)), status_(std::move(status)),
          postponeDate_(postponeDate)
    {
    }

    const std::string& id() const override { return id_; }
    std::int64_t delay() const override { return delay_; }
    const std::optional<std::string>& source() const override { return source_; }
    const std::optional<std::string>& status() const override { return status_; }
    const std::optional<Platform::Date>& postponeDate() const override { return postponeDate_; }

    // Keys of the outer object and of "segment".
    static constexpr std::array<const char*, 5> CodeKeys{"id", "source", "postponeDate", "segment", "status"};
    static constexpr std::array<const char*, 1> SegmentKeys{"delay"};

private:
    std::string id_;
    std::int64_t delay_;
    std::optional<std::string> source_;
    std::optional<std::string> status_;
    std::optional<Platform::Date> postponeDate_;
};

enum class OVUsersFeedbackType : std::int64_t { negative = 0, neutral = 1, positive = 2 };

inline constexpr std::array<OVUsersFeedbackType, 3> allUsersFeedbackTypes{
    OVUsersFeedbackType::negative, OVUsersFeedbackType::neutral, OVUsersFeedbackType::positive};

std::optional<OVUsersFeedbackType> usersFeedbackTypeFromRawValue(std::int64_t raw);
// "negative", "neutral", "positive".
std::string string(OVUsersFeedbackType type);

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::AntivirusSurveyAnswer> {
    static OVModels::AntivirusSurveyAnswer decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<std::shared_ptr<const OVModels::AntivirusSurveyAnswer>> {
    static std::shared_ptr<const OVModels::AntivirusSurveyAnswer> decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<OVModels::AntivirusSurveyQuestion> {
    static OVModels::AntivirusSurveyQuestion decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<std::shared_ptr<const OVModels::AntivirusSurveyQuestion>> {
    static std::shared_ptr<const OVModels::AntivirusSurveyQuestion> decode(const Decoder& decoder);
};
// One malformed answer fails its question; one malformed question fails the survey.
template <>
struct Support::Coding::Coding<OVModels::AntivirusSurvey> {
    static OVModels::AntivirusSurvey decode(const Decoder& decoder);
};
// Always all three keys.
template <>
struct Support::Coding::Coding<OVModels::SurveySubmitRequest> {
    static void encode(Encoder& encoder, const OVModels::SurveySubmitRequest& request);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIAppRating> {
    static OVModels::OVAPIAppRating decode(const Decoder& decoder);
};
// {"id", "source"?, "postponeDate"?, "status"?, "segment": {"delay"}}.
template <>
struct Support::Coding::Coding<OVModels::OVAPIUsersFeedback> {
    static OVModels::OVAPIUsersFeedback decode(const Decoder& decoder);
};
// The bare integer raw value.
template <>
struct Support::Coding::Coding<OVModels::OVUsersFeedbackType> {
    static OVModels::OVUsersFeedbackType decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVUsersFeedbackType& type);
};
