/*
 * Declares the onboarding data in two layers. The OVAPI structs mirror the backend's JSON and are
 * filled by the Coding specialisations at the end, while OnboardingProductTask and
 * OnboardingProductConfig are what the application works with. A decoded product crosses from one
 * layer to the other through the explicit constructor of OnboardingProductConfig, and
 * completedTask then derives the stored completion record. Most records are only decoded; the
 * completed-task report is only encoded, and the use case goes both ways.
 */
#pragma once
// The backend's onboarding flows: products with their tasks and task configurations, the
// questionnaire, the report of a completed task, and the model records the application turns a
// product into. Unknown product, task and use-case texts read as `unknown`, never failing.

#include "OVModels/Engagement/OnboardingCompletedTask.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace OVModels {

// The enumerators' order is also the index into the text table of the source file. A new case
// needs its text at the same position there, and the table's size raised.
enum class OnboardingProductUseCase { privateConnection, streaming, protectDevice, unknown };
std::string rawValue(OnboardingProductUseCase useCase);
// Gives nullopt for a text outside the table; the fallback to `unknown` belongs to the Coding
// specialisation, not to this function.
std::optional<OnboardingProductUseCase> onboardingProductUseCaseFromRawValue(std::string_view raw);

enum class VPNOnboardingFinalScreenType { connected, notConnected, skipped };

enum class OnboardingProductError { unknownProduct };

// The decoder fills the flags by position, so their order here is part of its contract.
struct OVAPIAntivirusOnboardingConfig {
    bool webProtection = false;
    bool scheduledScan = false;
    bool realTimeProtection = false;
    // Needed by the defaulted comparison of OnboardingProductTask, which compares the variant and
    // through it both config types.
    friend bool operator==(const OVAPIAntivirusOnboardingConfig&, const OVAPIAntivirusOnboardingConfig&) = default;
};

struct OVAPIVPNOnboardingConfig {
    std::int64_t connectionTimeout = 0;
    friend bool operator==(const OVAPIVPNOnboardingConfig&, const OVAPIVPNOnboardingConfig&) = default;
};

// Told by its shape: the three antivirus flags first, then a VPN time-out.
using OVAPIOnboardingTaskConfig = std::variant<OVAPIAntivirusOnboardingConfig, OVAPIVPNOnboardingConfig>;

// The task as the backend sends it, with its completion state; OnboardingProductTask is the form
// without it.
struct OVAPIOnboardingTask {
    std::string id;
    OnboardingProductTaskType task = OnboardingProductTaskType::unknown;
    bool completed = false;
    bool mainTask = false;
    // Empty when the backend sends no config. Which alternative it holds follows from the JSON's
    // shape, not from `task`.
    std::optional<OVAPIOnboardingTaskConfig> config;
};

struct OVAPIOnboardingProduct {
    std::string id;
    OnboardingProductType product = OnboardingProductType::unknown;
    bool closable = false;
    bool completed = false;
    bool showable = false;
    OnboardingProductUseCase useCase = OnboardingProductUseCase::unknown;
    // Kept as plain text, with no enumeration behind it, and required when decoding.
    std::string knowledgeLevel;
    std::int64_t iteration = 0;
    std::vector<OVAPIOnboardingTask> tasks;
};

// Its fields are filled by position when decoding, as are those of OVAPIOnboardingQuestion;
// reordering them here would put texts in the wrong fields without a compile error.
struct OVAPIOnboardingQuestionAnswer {
    std::string id;
    std::string type;
    std::string slug;
    std::string answer;
    friend bool operator==(const OVAPIOnboardingQuestionAnswer&, const OVAPIOnboardingQuestionAnswer&) = default;
};

struct OVAPIOnboardingQuestion {
    std::string id;
    std::string slug;
    std::string question;
    std::vector<OVAPIOnboardingQuestionAnswer> answers;
    friend bool operator==(const OVAPIOnboardingQuestion&, const OVAPIOnboardingQuestion&) = default;
};

struct OVAPIOnboardingQuestionnaire {
    std::string id;
    bool active = false;
    bool refreshable = false;
    bool closable = false;
    std::string slug;
    std::vector<OVAPIOnboardingQuestion> questions;
};

// The report needs only the two ids, whereas OnboardingCompletedTask also stores both kinds and
// the main flag.
struct OVAPIOnboardingCompletedTask {
    std::string productId;
    std::string taskId;
};

// A task as the application holds it. Equality covers all four fields, the config's contents
// included.
struct OnboardingProductTask {
    std::string id;
    OnboardingProductTaskType taskType = OnboardingProductTaskType::unknown;
    bool isMainTask = false;
    std::optional<OVAPIOnboardingTaskConfig> config;
    friend bool operator==(const OnboardingProductTask&, const OnboardingProductTask&) = default;
};

// A product whose own properties are fixed at construction, with getters and no setters, while its
// task list is public and may be edited in place.
class OnboardingProductConfig {
public:
    // The three bools come as completed, closable, showable. The backend struct declares them in
    // another order, closable first, so take care when copying a call.
    OnboardingProductConfig(std::string id, OnboardingProductType product, std::vector<OnboardingProductTask> tasks,
                            bool completed, bool closable, bool showable, OnboardingProductUseCase useCase,
                            std::int64_t iteration);
    // Keeps the task order and each task's main flag; drops the tasks' completion and the
    // knowledge level.
    explicit OnboardingProductConfig(const OVAPIOnboardingProduct& product);

    // The reference is valid only as long as this object lives and is not assigned to.
    const std::string& id() const noexcept { return id_; }
    OnboardingProductType product() const noexcept { return product_; }
    OnboardingProductUseCase useCase() const noexcept { return useCase_; }
    bool completed() const noexcept { return completed_; }
    bool closable() const noexcept { return closable_; }
    bool showable() const noexcept { return showable_; }
    std::int64_t iteration() const noexcept { return iteration_; }

    // Declared ahead of the private fields and so initialised first; moving it means reordering
    // the constructor's initialisers too.
    std::vector<OnboardingProductTask> tasks;

private:
    std::string id_;
    OnboardingProductType product_;
    OnboardingProductUseCase useCase_;
    bool completed_;
    bool closable_;
    bool showable_;
    std::int64_t iteration_;
};

// The record of `task` of `product` completed.
OnboardingCompletedTask completedTask(const OnboardingProductConfig& product, const OnboardingProductTask& task);

} // namespace OVModels

// Declares a specialisation with a decoder and no encoder. It names Support::Coding from outside,
// so it must be used at global scope, and before any code that would instantiate the primary
// template for the same type.
#define OVMODELS_ONBOARDING_DECODING(Type)                                                                             \
    template <>                                                                                                        \
    struct Support::Coding::Coding<OVModels::Type> {                                                                   \
        static OVModels::Type decode(const Decoder& decoder);                                                          \
    };
OVMODELS_ONBOARDING_DECODING(OVAPIAntivirusOnboardingConfig)
OVMODELS_ONBOARDING_DECODING(OVAPIVPNOnboardingConfig)
// typeMismatch "Cannot decode OVAPIOnboardingTaskConfig" when the value fits neither shape.
OVMODELS_ONBOARDING_DECODING(OVAPIOnboardingTaskConfig)
OVMODELS_ONBOARDING_DECODING(OVAPIOnboardingTask)
OVMODELS_ONBOARDING_DECODING(OVAPIOnboardingProduct)
OVMODELS_ONBOARDING_DECODING(OVAPIOnboardingQuestionAnswer)
OVMODELS_ONBOARDING_DECODING(OVAPIOnboardingQuestion)
OVMODELS_ONBOARDING_DECODING(OVAPIOnboardingQuestionnaire)
#undef OVMODELS_ONBOARDING_DECODING

template <>
struct Support::Coding::Coding<OVModels::OnboardingProductUseCase> {
    // Declared by hand, not through the macro, because this type is encoded as well.
    static OVModels::OnboardingProductUseCase decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OnboardingProductUseCase& useCase);
};

// {"productId", "taskId"}.
template <>
struct Support::Coding::Coding<OVModels::OVAPIOnboardingCompletedTask> {
    static void encode(Encoder& encoder, const OVModels::OVAPIOnboardingCompletedTask& task);
};
