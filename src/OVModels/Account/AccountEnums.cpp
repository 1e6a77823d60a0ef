/*
 * Maps each step of the log-in-with-code screen to its localised name and description, and tells
 * whether a separator is shown for it.
 */
#include "OVModels/Account/AccountEnums.hpp"

#include "Localizations/Tables/Authorization.hpp"

namespace OVModels {

std::string stepName(LoginWithCodeStepType step)
{
    // There is no default case, so compilers that check switches can report a step added without a
    // text. A value outside the enumeration falls through to the empty string.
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
