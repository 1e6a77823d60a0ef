#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEvent.hpp"

#include <pwd.h>

#include <vector>

namespace Antivirus {

ESEventCreate ESEventCreate::newFile(const std::string& directory, const std::string& name)
{
    if (directory.empty()) {
        return {name, true};
    }
    if (directory.back() == '/') {
        return {directory + name, true};
    }
    return {directory + "/" + name, true};
}

std::string usernameForUid(std::uint32_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name) {
        return {};
    }
    return found->pw_name;
}

std::optional<ESClientError> esClientErrorFromRawValue(std::int64_t rawValue) noexcept
{
    if (rawValue < 1 || rawValue > 9) {
        return std::nullopt;
    }
    return static_cast<ESClientError>(rawValue);
}

const char* esClientErrorMessage(ESClientError error) noexcept
{
    switch (error) {
    case ESClientError::alreadyConnected:
        return "ES client already connected.";
    case ESClientError::failedEventSubscription:
        return "Failed to subscribe to events.";
    case ESClientError::ES_NEW_CLIENT_ERR_INVALID_ARGUMENT:
        return "Invalid argument to es_new_client(); client or handler was null.";
    case ESClientError::ES_NEW_CLIENT_ERR_INTERNAL:
        return "Failed to connect to the Endpoint Security subsystem.";
    case ESClientError::ES_NEW_CLIENT_ERR_NOT_ENTITLED:
        return "Extension is missing an entitlement.";
    case ESClientError::ES_NEW_CLIENT_ERR_NOT_PERMITTED:
        return "The caller is not permitted to connect. They lack Transparency, Consent, and Control (TCC) approval "
               "form the user (Full Disk access).";
    case ESClientError::ES_NEW_CLIENT_ERR_NOT_PRIVILEGED:
        return "Extension is not running as root.";
    case ESClientError::ES_NEW_CLIENT_ERR_TOO_MANY_CLIENTS:
        return "Exceeded maximum number of simultaneously-connected ES clients.";
    case ESClientError::ES_NEW_CLIENT_ERR_UNKNOWN:
        return "Got unknown ES_NEW_CLIENT_RESULT_ERR.";
    }
    return "Got unknown ES_NEW_CLIENT_RESULT_ERR.";
}

const char* esClientErrorDomain() noexcept
{
    return "com_orvanta_vuraviziz_macos_direct_Antivirus.ESClientError";
}

} // namespace Antivirus
