#include "OVModels/Account/AccountEnums.hpp"

#include "Localizations/Tables/Authorization.hpp"

namespace OVModels {

std::string stepName(LoginWithCodeStepType step)
{
    switch (step) {
    case LoginWithCodeStepType::openAnyAppStep: return L10n::Authorization::loginWithQrStep("1");
    case LoginWithCodeStepType::directionsToLoginWithCode: return L10n::Authorization::loginWithQrStep("2");
    case LoginWithCodeStepType::enterCodeStep: return L10n::Authorization::loginWithQrStep("3");
    }
    return {};
}

std::string description(LoginWithCodeStepType step)
{
    switch (step) {
    case LoginWithCodeStepType::openAnyAppStep: return L10n::Authorization::loginWithQrStep1Description();
    case LoginWithCodeStepType::directionsToLoginWithCode: return L10n::Authorization::loginWithQrStep2Description();
    case LoginWithCodeStepType::enterCodeStep: return L10n::Authorization::loginWithQrStep3Description();
    }
    return {};
}

bool isSeparatorVisible(LoginWithCodeStepType step)
{
    return step != LoginWithCodeStepType::enterCodeStep;
}

} // namespace OVModels

namespace Support::Coding {

OVModels::UserAccountAgeStatus Coding<OVModels::UserAccountAgeStatus>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    const bool isNew = c.contains("newUser");
    const bool isOld = c.contains("oldUser");
    if (isNew == isOld) {
        throw DecodingError::typeMismatch(c.codingPath(), "Invalid number of keys found, expected one.");
    }
    const char* key = isNew ? "newUser" : "oldUser";
    (void)c.nestedContainer(key);
    return isNew ? OVModels::UserAccountAgeStatus::newUser : OVModels::UserAccountAgeStatus::oldUser;
}

void Coding<OVModels::UserAccountAgeStatus>::encode(Encoder& encoder, const OVModels::UserAccountAgeStatus& value)
{
    auto c = encoder.container();
    (void)c.nestedContainer(value == OVModels::UserAccountAgeStatus::newUser ? "newUser" : "oldUser");
}

} // namespace Support::Coding
