/*
 * Builds an error from a status after bringing the description in the user info into line with it.
 */
#include "OVModels/Extensions/Error+OSStatus.hpp"

#include "Platform/Security/SecurityStatus.hpp"

#include <string>
#include <utility>

namespace OVModels {

Platform::Error osstatusError(std::int32_t status, Platform::Error::UserInfo userInfo)
{
    const std::string key(Platform::NSLocalizedDescriptionKey);
    if (auto message = Platform::SecurityStatus::errorMessage(status)) {
        // A plain insert would keep the caller's description.
        userInfo.insert_or_assign(key, std::move(*message));
    } else {
        // Does nothing when the key is absent.
        userInfo.erase(key);
    }
    return Platform::Error(std::string(Platform::NSOSStatusErrorDomain), static_cast<std::int64_t>(status),
                           std::move(userInfo));
}

} // namespace OVModels
