/*
 * Turns the configuration error into a platform error and back. Both directions use the domain and
 * the raw value, so an error made by nsError is recognised again by fromNSError.
 */
#include "OVAVRealmModels/AntivirusRealmConfigurationError.hpp"

namespace OVAVRealmModels {

std::optional<AntivirusRealmConfigurationError> AntivirusRealmConfigurationError::fromRawValue(std::int64_t rawValue)
{
    if (rawValue == static_cast<std::int64_t>(Case::missingRealmFilePath)) {
        return AntivirusRealmConfigurationError(Case::missingRealmFilePath);
    }
    return std::nullopt;
}

std::optional<AntivirusRealmConfigurationError> AntivirusRealmConfigurationError::fromNSError(
    const Platform::Error& error)
{
    // The domain is checked first, since code 1 of another domain means something else.
    if (error.domain() != errorDomain) {
        return std::nullopt;
    }
    return fromRawValue(error.code());
}

Platform::Error AntivirusRealmConfigurationError::nsError() const
{
    return Platform::Error(std::string(errorDomain), errorCode());
}

} // namespace OVAVRealmModels
