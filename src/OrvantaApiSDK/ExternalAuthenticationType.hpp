#pragma once
// The external sign-in providers, by their raw values.

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string_view>

namespace OrvantaApiSDK {

enum class ExternalAuthenticationType { apple, google, microsoft };

std::string_view rawValue(ExternalAuthenticationType type) noexcept;
// Exactly "apple", "google" or "microsoft"; nothing for any other text.
std::optional<ExternalAuthenticationType> externalAuthenticationType(std::string_view raw) noexcept;

} // namespace OrvantaApiSDK

// Written as its raw value; it has no decoding.
template <>
struct Support::Coding::Coding<OrvantaApiSDK::ExternalAuthenticationType> {
    static void encode(Encoder& encoder, OrvantaApiSDK::ExternalAuthenticationType value)
    {
        encoder.encodeJSON(OrvantaApiSDK::rawValue(value));
    }
};
