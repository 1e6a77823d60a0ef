#pragma once
// The log-in flow and account state: the steps of the log-in-with-code screen, log-in
// outcomes and methods, permission problems and whether the account counts as new.

#include "OrvantaApiSDK/ExternalAuthenticationType.hpp"
#include "Support/Coding/Coding.hpp"

#include <string>
#include <variant>

namespace OVModels {

enum class LoginWithCodeStepType { openAnyAppStep, directionsToLoginWithCode, enterCodeStep };
// "Step N" from the "Authorization" table, N the step's position from 1.
std::string stepName(LoginWithCodeStepType step);
std::string description(LoginWithCodeStepType step);
// Only the last step hides its separator.
bool isSeparatorVisible(LoginWithCodeStepType step);

enum class LoginError {
    emailAndPasswordIncorrect,
    loginDetailsIncorrect,
    loginDetailsIncorrectResetPassword,
    couldNotReachSystem,
    tooManyAttempts,
    noInternetConnection,
    forbidden,
    unauthorized,
    passwordValidationFailed,
};

// Signed in through an external identity provider, or by e-mail address. Only the provider
// enumeration's header is used: it has no code to link.
struct LoginAuthenticationType {
    struct ExternalAuth {
        OrvantaApiSDK::ExternalAuthenticationType provider;
    };
    struct Email {};
    std::variant<ExternalAuth, Email> value;
};

enum class PermissionsManagerError {
    noFullDiskAccess,
    appIsNotInApplicationCatalog,
    noSystemExtensionPermission,
    noKeychainPermission,
    noPermissionForSaveVpnProfile,
};

enum class UserAccountAgeStatus { newUser, oldUser };

} // namespace OVModels

// {"newUser":{}} or {"oldUser":{}}; exactly one case key, whose value must be an object.
template <>
struct Support::Coding::Coding<OVModels::UserAccountAgeStatus> {
    static OVModels::UserAccountAgeStatus decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::UserAccountAgeStatus& value);
};
