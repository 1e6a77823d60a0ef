#pragma once
// The record of one completed onboarding task that the onboarding settings keep (a set of them,
// one JSON array). The product and task kinds are texts on the wire; a text that is no raw
// value, or a value that is no text, reads as `unknown`.

#include "OVModels/Settings/RawRepresentable.hpp"

#include "Support/Coding/Coding.hpp"

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

enum class OnboardingProductType { vpn, antivirus, alert, search, virId, unknown };
enum class OnboardingProductTaskType {
    alertEnterEmail,
    alertVerifyEmail,
    avScan,
    avConfiguration,
    vpnIntro,
    vpnFirstConnection,
    vpnShowLocations,
    vpnShowDashboard,
    searchMakeQuery,
    virIDCreateEmail,
    virIDGeneratedEmail,
    virIDExplainUsage,
    virIDExplainReceiving,
    virIDExplainForwarding,
    virIDVerifyEmail,
    unknown,
};

// "VPN", "Antivirus", "Alert", "Search", "Vireon ID", "unknown".
std::string rawValue(OnboardingProductType type);
std::optional<OnboardingProductType> onboardingProductTypeFromRawValue(std::string_view raw);
// The case name.
std::string rawValue(OnboardingProductTaskType type);
std::optional<OnboardingProductTaskType> onboardingProductTaskTypeFromRawValue(std::string_view raw);

struct OnboardingCompletedTask {
    std::string productId;
    OnboardingProductType productType = OnboardingProductType::unknown;
    std::string taskId;
    OnboardingProductTaskType taskType = OnboardingProductTaskType::unknown;
    bool isMainTask = false;

    // Over all five fields (the order lets a set hold them).
    friend auto operator<=>(const OnboardingCompletedTask&, const OnboardingCompletedTask&) = default;
};

template <>
struct RawRepresentation<OnboardingProductType> {
    using RawValue = std::string;
    static RawValue rawValue(const OnboardingProductType& value) { return OVModels::rawValue(value); }
    static std::optional<OnboardingProductType> fromRawValue(const RawValue& raw) { return onboardingProductTypeFromRawValue(raw); }
};

template <>
struct RawRepresentation<OnboardingProductTaskType> {
    using RawValue = std::string;
    static RawValue rawValue(const OnboardingProductTaskType& value) { return OVModels::rawValue(value); }
    static std::optional<OnboardingProductTaskType> fromRawValue(const RawValue& raw)
    {
        return onboardingProductTaskTypeFromRawValue(raw);
    }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::OnboardingProductType> {
    static OVModels::OnboardingProductType decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OnboardingProductType& type);
};

template <>
struct Support::Coding::Coding<OVModels::OnboardingProductTaskType> {
    static OVModels::OnboardingProductTaskType decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OnboardingProductTaskType& type);
};

// {"productId", "productType", "taskId", "taskType", "isMainTask"}, all required.
template <>
struct Support::Coding::Coding<OVModels::OnboardingCompletedTask> {
    static OVModels::OnboardingCompletedTask decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OnboardingCompletedTask& task);
};
