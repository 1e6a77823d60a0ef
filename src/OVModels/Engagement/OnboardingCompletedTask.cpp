/*
 * Maps the onboarding product and task kinds to their stored texts and codes the completed-task
 * record. One text table per enum serves both directions: an enumerator's number is its index in
 * the table. Decoding a kind is lenient, turning unfamiliar text or a non-string value into
 * unknown, so a record with a newer kind can still be read.
 */
#include "OVModels/Engagement/OnboardingCompletedTask.hpp"

#include <array>
#include <utility>

namespace OVModels {

namespace {

// The order is part of the contract: "Alert" at index 2 becomes the enumerator with value 2, and
// that enumerator is written as "Alert". Reordering the table or the enum alone would silently
// change meanings, and changing a text would make records already stored with it read as unknown.
constexpr std::array<std::string_view, 6> onboardingProductTypeRawValues{"VPN", "Antivirus", "Alert", "Search", "Vireon ID", "unknown"};
constexpr std::array<std::string_view, 16> onboardingTaskTypeRawValues{
    "alertEnterEmail",     "alertVerifyEmail",    "avScan",           "avConfiguration",       "vpnIntro",
    "vpnFirstConnection",  "vpnShowLocations",    "vpnShowDashboard", "searchMakeQuery",       "virIDCreateEmail",
    "virIDGeneratedEmail", "virIDExplainUsage",   "virIDExplainReceiving", "virIDExplainForwarding", "virIDVerifyEmail",
    "unknown"};

// Finds the first exact match, letter case included, so "vpn" does not find "VPN". E cannot be
// deduced and is named by the caller; N comes from the table.
template <typename E, std::size_t N>
std::optional<E> onboardingCaseOfRawValue(const std::array<std::string_view, N>& raws, std::string_view raw)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (raws[i] == raw) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

} // namespace

// at() throws std::out_of_range for an enumerator the table has no text for, instead of reading
// past its end.
std::string rawValue(OnboardingProductType type) { return std::string(onboardingProductTypeRawValues.at(static_cast<std::size_t>(type))); }
std::optional<OnboardingProductType> onboardingProductTypeFromRawValue(std::string_view raw)
{
    return onboardingCaseOfRawValue<OnboardingProductType>(onboardingProductTypeRawValues, raw);
}
std::string rawValue(OnboardingProductTaskType type) { return std::string(onboardingTaskTypeRawValues.at(static_cast<std::size_t>(type))); }
std::optional<OnboardingProductTaskType> onboardingProductTaskTypeFromRawValue(std::string_view raw)
{
    return onboardingCaseOfRawValue<OnboardingProductTaskType>(onboardingTaskTypeRawValues, raw);
}

} // namespace OVModels

namespace Support::Coding {

OVModels::OnboardingProductType Coding<OVModels::OnboardingProductType>::decode(const Decoder& decoder)
{
    // Looks at the JSON value directly because decoding it as a string would reject a number or
    // null; here those become unknown. The is_string test also has to precede get_ref, which
    // throws on another type.
    const auto& value = decoder.json();
    if (!value.is_string()) {
        return OVModels::OnboardingProductType::unknown;
    }
    return OVModels::onboardingProductTypeFromRawValue(value.get_ref<const std::string&>()).value_or(OVModels::OnboardingProductType::unknown);
}

void Coding<OVModels::OnboardingProductType>::encode(Encoder& encoder, const OVModels::OnboardingProductType& type)
{
    // An unknown kind is written as "unknown", so a text that was not recognised on reading does
    // not survive being saved again.
    encoder.singleValueContainer().encode(OVModels::rawValue(type));
}

OVModels::OnboardingProductTaskType Coding<OVModels::OnboardingProductTaskType>::decode(const Decoder& decoder)
{
    const auto& value = decoder.json();
    if (!value.is_string()) {
        return OVModels::OnboardingProductTaskType::unknown;
    }
    return OVModels::onboardingProductTaskTypeFromRawValue(value.get_ref<const std::string&>())
        .value_or(OVModels::OnboardingProductTaskType::unknown);
}

void Coding<OVModels::OnboardingProductTaskType>::encode(Encoder& encoder, const OVModels::OnboardingProductTaskType& type)
{
    encoder.singleValueContainer().encode(OVModels::rawValue(type));
}

OVModels::OnboardingCompletedTask Coding<OVModels::OnboardingCompletedTask>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // The task is filled field by field and returned only at the end, so an exception from one
    // field leaves no half-read task behind.
    OVModels::OnboardingCompletedTask task;
    task.productId = container.decode<std::string>("productId");
    task.productType = container.decode<OVModels::OnboardingProductType>("productType");
    task.taskId = container.decode<std::string>("taskId");
    task.taskType = container.decode<OVModels::OnboardingProductTaskType>("taskType");
    task.isMainTask = container.decode<bool>("isMainTask");
    return task;
}

void Coding<OVModels::OnboardingCompletedTask>::encode(Encoder& encoder, const OVModels::OnboardingCompletedTask& task)
{
    auto container = encoder.container();
    container.encode("productId", task.productId);
    container.encode("productType", task.productType);
    container.encode("taskId", task.taskId);
    container.encode("taskType", task.taskType);
    container.encode("isMainTask", task.isMainTask);
}

} // namespace Support::Coding
