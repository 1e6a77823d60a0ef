/*
 * Gives two enumerations their JSON form by specialising Coding for each. Both directions go
 * through a name array: decoding casts the index found for a name to the enumerator, and encoding
 * uses the enumerator's number as the index. Array and enumeration must therefore keep the same
 * order.
 */
#pragma once
// The outcome of setting up the antivirus and what to do with real-time protection afterwards,
// kept by the onboarding settings, both only in the keyed form {"caseName":{}} (KeyedCase.hpp).

#include "OVModels/Coding/KeyedCase.hpp"

#include "Support/Coding/Coding.hpp"

#include <array>
#include <string_view>

namespace OVModels {

// The enumerators are numbered 0, 1, 2 by position, so reordering them without the name array
// would make stored states read back as different ones.
enum class AntivirusInitializationState { unknown, initialized, failureToInitialize };
enum class RealtimeProtectionStatusAfterInitialization { dontChange, enable, disable };

namespace KeyedCaseDetail {
// These texts are the stored keys; after a rename, values written under the old name no longer
// match.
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
        // For {"initialized":{}} the index is 1, which is the enumerator initialized.
        return static_cast<OVModels::AntivirusInitializationState>(
            OVModels::KeyedCase::decode(decoder, names).index);
    }
    static void encode(Encoder& encoder, const OVModels::AntivirusInitializationState& state)
    {
        // at() throws std::out_of_range for a number without a name instead of reading past the
        // array.
        OVModels::KeyedCase::encode(
            encoder, OVModels::KeyedCaseDetail::antivirusInitializationStateNames.at(static_cast<std::size_t>(state)));
    }
};

template <>
struct Support::Coding::Coding<OVModels::RealtimeProtectionStatusAfterInitialization> {
    static OVModels::RealtimeProtectionStatusAfterInitialization decode(const Decoder& decoder)
    {
        const auto& names = OVModels::KeyedCaseDetail::realtimeProtectionStatusNames;
        // The list passed here must be the one that encode uses; {"disable":{}} gives index 2,
        // disable.
        return static_cast<OVModels::RealtimeProtectionStatusAfterInitialization>(
            OVModels::KeyedCase::decode(decoder, names).index);
    }
    static void encode(Encoder& encoder, const OVModels::RealtimeProtectionStatusAfterInitialization& status)
    {
        OVModels::KeyedCase::encode(
            encoder, OVModels::KeyedCaseDetail::realtimeProtectionStatusNames.at(static_cast<std::size_t>(status)));
    }
};
