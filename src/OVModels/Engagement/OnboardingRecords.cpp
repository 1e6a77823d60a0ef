/*
 * Turns backend onboarding JSON into the OVAPI records, and those into the application's own
 * product and task records. Decoding runs from the outside in: a product decodes its tasks, each
 * task its kind and optional config, and a questionnaire its questions and their answers. A
 * decoded product then goes to the converting constructor of OnboardingProductConfig, and
 * completedTask joins a product with one of its tasks into the record that the settings keep. The
 * use case is the one enumeration whose texts live here, in a table indexed by the enumerator's
 * value.
 */
#include "OVModels/Engagement/OnboardingRecords.hpp"

#include <array>

namespace OVModels {

namespace onboarding_records_detail {

// Each text stands at the position of its enumerator in OnboardingProductUseCase, as both
// directions cast between index and case. Reordering one without the other would silently change
// meanings.
constexpr std::array<std::string_view, 4> useCases{"privateConnection", "streaming", "protectDevice", "unknown"};

} // namespace onboarding_records_detail

std::string rawValue(OnboardingProductUseCase useCase)
{
    // Streaming has the value 1 and so gives the second text, "streaming". A value cast from
    // outside the enumeration makes at() throw std::out_of_range.
    return std::string(onboarding_records_detail::useCases.at(static_cast<std::size_t>(useCase)));
}

// Matches the exact text, case included. "unknown" is itself a raw value and returns that case,
// while a text such as "gaming" returns nullopt; the decoder below folds both into `unknown`.
std::optional<OnboardingProductUseCase> onboardingProductUseCaseFromRawValue(std::string_view raw)
{
    for (std::size_t i = 0; i < onboarding_records_detail::useCases.size(); ++i) {
        if (onboarding_records_detail::useCases[i] == raw) {
            return static_cast<OnboardingProductUseCase>(i);
        }
    }
    return std::nullopt;
}

// The initialisers follow the declaration order of the members, in which the public `tasks` comes
// before the private fields.
OnboardingProductConfig::OnboardingProductConfig(std::string id, OnboardingProductType product,
                                                 std::vector<OnboardingProductTask> tasks, bool completed, bool closable,
                                                 bool showable, OnboardingProductUseCase useCase, std::int64_t iteration)
    : tasks(std::move(tasks)), id_(std::move(id)), product_(product), useCase_(useCase), completed_(completed),
      closable_(closable), showable_(showable), iteration_(iteration)
{
}

// Delegates with an empty task list and fills `tasks` in the body, since each backend task must be
// rebuilt as an OnboardingProductTask.
OnboardingProductConfig::OnboardingProductConfig(const OVAPIOnboardingProduct& product)
    : OnboardingProductConfig(product.id, product.product, {}, product.completed, product.closable, product.showable,
                              product.useCase, product.iteration)
{
    tasks.reserve(product.tasks.size());
    for (const auto& task : product.tasks) {
        tasks.push_back(OnboardingProductTask{task.id, task.task, task.mainTask, task.config});
    }
}

OnboardingCompletedTask completedTask(const OnboardingProductConfig& product, const OnboardingProductTask& task)
{
    // Copies the ids and kinds, so the record outlives both arguments. The task is not looked up
    // in the product's list; the caller must pass a matching pair.
    return OnboardingCompletedTask{product.id(), product.product(), task.id, task.taskType, task.isMainTask};
}

} // namespace OVModels

namespace Support::Coding {

OVModels::OnboardingProductUseCase Coding<OVModels::OnboardingProductUseCase>::decode(const Decoder& decoder)
{
    // Looks at the raw JSON value instead of decoding a string, so that a number or an object
    // yields `unknown` and does not throw.
    const auto& value = decoder.json();
    if (!value.is_string()) {
        return OVModels::OnboardingProductUseCase::unknown;
    }
    // get_ref borrows the string in place and needs the value to be a string, which the check
    // above ensures.
    return OVModels::onboardingProductUseCaseFromRawValue(value.get_ref<const std::string&>())
        .value_or(OVModels::OnboardingProductUseCase::unknown);
}

void Coding<OVModels::OnboardingProductUseCase>::encode(Encoder& encoder, const OVModels::OnboardingProductUseCase& useCase)
{
    // A value that was read as `unknown` is written as "unknown"; the text it came from is not
    // kept.
    encoder.singleValueContainer().encode(OVModels::rawValue(useCase));
}

OVModels::OVAPIAntivirusOnboardingConfig Coding<OVModels::OVAPIAntivirusOnboardingConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // Filled by position, in the order the struct declares its flags. Three bools in a row mean
    // that a swapped pair would still compile.
    return {container.decode<bool>("webProtection"), container.decode<bool>("scheduledScan"),
            container.decode<bool>("realTimeProtection")};
}

OVModels::OVAPIVPNOnboardingConfig Coding<OVModels::OVAPIVPNOnboardingConfig>::decode(const Decoder& decoder)
{
    return {decoder.container().decode<std::int64_t>("connectionTimeout")};
}

OVModels::OVAPIOnboardingTaskConfig Coding<OVModels::OVAPIOnboardingTaskConfig>::decode(const Decoder& decoder)
{
    // The order of the attempts decides: an object with all three flags and a connectionTimeout
    // becomes the antivirus config. Only DecodingError moves on to the next shape; other
    // exceptions leave the function.
    try {
        return decoder.decode<OVModels::OVAPIAntivirusOnboardingConfig>();
    } catch (const DecodingError&) {
    }
    try {
        return decoder.decode<OVModels::OVAPIVPNOnboardingConfig>();
    } catch (const DecodingError&) {
    }
    // The errors of both attempts are dropped, and this one names the path of the config as a
    // whole.
    throw DecodingError::typeMismatch(decoder.codingPath(), "Cannot decode OVAPIOnboardingTaskConfig");
}

OVModels::OVAPIOnboardingTask Coding<OVModels::OVAPIOnboardingTask>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::OVAPIOnboardingTask task;
    task.id = container.decode<std::string>("id");
    task.task = container.decode<OVModels::OnboardingProductTaskType>("task");
    task.completed = container.decode<bool>("completed");
    task.mainTask = container.decode<bool>("mainTask");
    // The config is chosen by its shape alone and is not checked against the task kind read above.
    task.config = container.decodeIfPresent<OVModels::OVAPIOnboardingTaskConfig>("config");
    return task;
}

OVModels::OVAPIOnboardingProduct Coding<OVModels::OVAPIOnboardingProduct>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::OVAPIOnboardingProduct product;
    product.id = container.decode<std::string>("id");
    product.product = container.decode<OVModels::OnboardingProductType>("product");
    product.closable = container.decode<bool>("closable");
    product.completed = container.decode<bool>("completed");
    product.showable = container.decode<bool>("showable");
    product.useCase = container.decode<OVModels::OnboardingProductUseCase>("useCase");
    product.knowledgeLevel = container.decode<std::string>("knowledgeLevel");
    product.iteration = container.decode<std::int64_t>("iteration");
    product.tasks = container.decode<std::vector<OVModels::OVAPIOnboardingTask>>("tasks");
    return product;
}

OVModels::OVAPIOnboardingQuestionAnswer Coding<OVModels::OVAPIOnboardingQuestionAnswer>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // Four strings filled by position, so the order here must stay that of the struct's fields.
    return {container.decode<std::string>("id"), container.decode<std::string>("type"), container.decode<std::string>("slug"),
            container.decode<std::string>("answer")};
}

OVModels::OVAPIOnboardingQuestion Coding<OVModels::OVAPIOnboardingQuestion>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    return {container.decode<std::string>("id"), container.decode<std::string>("slug"),
            container.decode<std::string>("question"),
            container.decode<std::vector<OVModels::OVAPIOnboardingQuestionAnswer>>("answers")};
}

OVModels::OVAPIOnboardingQuestionnaire Coding<OVModels::OVAPIOnboardingQuestionnaire>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::OVAPIOnboardingQuestionnaire questionnaire;
    questionnaire.id = container.decode<std::string>("id");
    questionnaire.active = container.decode<bool>("active");
    questionnaire.refreshable = container.decode<bool>("refreshable");
    questionnaire.closable = container.decode<bool>("closable");
    questionnaire.slug = container.decode<std::string>("slug");
    questionnaire.questions = container.decode<std::vector<OVModels::OVAPIOnboardingQuestion>>("questions");
    return questionnaire;
}

// Written as an object of just the two ids; this record has no decoder here.
void Coding<OVModels::OVAPIOnboardingCompletedTask>::encode(Encoder& encoder, const OVModels::OVAPIOnboardingCompletedTask& task)
{
    auto container = encoder.container();
    container.encode("productId", task.productId);
    container.encode("taskId", task.taskId);
}

} // namespace Support::Coding
