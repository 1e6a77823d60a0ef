/*
 * Maps sign-in providers to their wire texts and back, the reverse search reusing rawValue so that
 * both directions agree.
 */
#include "OrvantaApiSDK/ExternalAuthenticationType.hpp"

namespace OrvantaApiSDK {

std::string_view rawValue(ExternalAuthenticationType type) noexcept
{
    switch (type) {
    case ExternalAuthenticationType::apple: return "apple";
    case ExternalAuthenticationType::google: return "google";
    case ExternalAuthenticationType::microsoft: return "microsoft";
    }
    return "";
}

std::optional<ExternalAuthenticationType> externalAuthenticationType(std::string_view raw) noexcept
{
    // A new provider must join this list too, or its text would be written but not recognised.
    for (const auto type :
         {ExternalAuthenticationType::apple, ExternalAuthenticationType::google, ExternalAuthenticationType::microsoft}) {
        if (rawValue(type) == raw) {
            return type;
        }
    }
    return std::nullopt;
}

} // namespace OrvantaApiSDK
