#pragma once
// The outcome of setting up the antivirus and what to do with real-time protection afterwards,
// kept by the onboarding settings. Both are written in the keyed form {"caseName":{}}; reading
// counts only the keys that name a case and wants exactly one ("Invalid number of keys found,
// expected one." otherwise), whose value must be an object (its members are ignored).

#include "Support/Coding/Coding.hpp"

#include <array>
#include <string_view>

namespace OVModels {

enum class AntivirusInitializationState { unknown, initialized, failureToInitialize };
enum class RealtimeProtectionStatusAfterInitialization { dontChange, enable, disable };

namespace KeyedCaseDetail {
// The index in `names` of the one case the object names.
std::size_t decodeKeyedCase(const Support::Coding::Decoder& decoder, const std::string_view* names, std::size_t count);
void encodeKeyedCase(Support::Coding::Encoder& encoder, std::string_view name);

inline constexpr std::array<std::string_view, 3> antivirusInitializationStateNames{"unknown", "initialized",
                                                                                   "failureToInitialize"};
inline constexpr std::array<std::string_view, 3> realtimeProtectionStatusNames{"dontChange", "enable", "disable"};
} // namespace KeyedCaseDetail

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::AntivirusInitializationState> {
    static OVModels::AntivirusInitializationState decode(const Decoder& decoder)
    {
        const auto& names = OVModels::KeyedCaseDetail::antivirusInitializationStateNames;
        return static_cast<OVModels::AntivirusInitializationState>(
            OVModels::KeyedCaseDetail::decodeKeyedCase(decoder, names.data(), names.size()));
    }
    static void encode(Encoder& encoder, const OVModels::AntivirusInitializationState& state)
    {
        OVModels::KeyedCaseDetail::encodeKeyedCase(
            encoder, OVModels::KeyedCaseDetail::antivirusInitializationStateNames.at(static_cast<std::size_t>(state)));
    }
};

template <>
struct Support::Coding::Coding<OVModels::RealtimeProtectionStatusAfterInitialization> {
    static OVModels::RealtimeProtectionStatusAfterInitialization decode(const Decoder& decoder)
    {
        const auto& names = OVModels::KeyedCaseDetail::realtimeProtectionStatusNames;
        return static_cast<OVModels::RealtimeProtectionStatusAfterInitialization>(
            OVModels::KeyedCaseDetail::decodeKeyedCase(decoder, names.data(), names.size()));
    }
    static void encode(Encoder& encoder, const OVModels::RealtimeProtectionStatusAfterInitialization& status)
    {
        OVModels::KeyedCaseDetail::encodeKeyedCase(
            encoder, OVModels::KeyedCaseDetail::realtimeProtectionStatusNames.at(static_cast<std::size_t>(status)));
    }
};
