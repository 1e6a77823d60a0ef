#pragma once
// The records of external sign-in (an OAuth 2.0 authorisation-code exchange with a proof key):
// step 1 sends GetExternalAuthenticationStateParams and answers ExternalAuthenticationState;
// step 2 sends GetExternalAuthenticationTokensParams and answers OTAPITokens or, when no
// account exists yet, OTAPIRegistrationData; step 3 sends PostExternalAuthenticationSignupParams
// and answers OTAPITokens.
//
// OTAPITokens and OTAPIRegistrationData hold tokens: their printable forms show none.

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <ostream>
#include <string>

namespace OrvantaApiSDK {

struct ExternalAuthenticationState {
    std::string state;
};

struct GetExternalAuthenticationStateParams {
    std::string codeChallenge;
    std::optional<std::string> appPlatform;
    std::optional<std::string> clientId;
};

struct GetExternalAuthenticationTokensParams {
    std::string codeVerifier;
    std::string code;
    ExternalAuthenticationState state;  // written flat: its text under "state"
    std::optional<std::string> clientId;
    std::optional<std::string> tppv;
};

struct PostExternalAuthenticationSignupParams {
    std::string registrationToken;
};

struct OTAPIRegistrationData {
    std::string registrationToken;
    std::string userEmail;
    std::string expiresAt;  // the backend's text, no date is parsed from it

    friend bool operator==(const OTAPIRegistrationData&, const OTAPIRegistrationData&) = default;
};

struct OTAPITokens {
    std::string token;
    std::string renewToken;

    friend bool operator==(const OTAPITokens&, const OTAPITokens&) = default;
};

std::ostream& operator<<(std::ostream& out, const OTAPITokens& tokens);
std::ostream& operator<<(std::ostream& out, const OTAPIRegistrationData& data);

} // namespace OrvantaApiSDK

#define OV_API_CODING(Type)                                                                                           \
    template <>                                                                                                        \
    struct Support::Coding::Coding<OrvantaApiSDK::Type> {                                                              \
        static OrvantaApiSDK::Type decode(const Decoder& decoder);                                                     \
        static void encode(Encoder& encoder, const OrvantaApiSDK::Type& value);                                        \
    };
#define OV_API_ENCODING(Type)                                                                                          \
    template <>                                                                                                        \
    struct Support::Coding::Coding<OrvantaApiSDK::Type> {                                                              \
        static void encode(Encoder& encoder, const OrvantaApiSDK::Type& value);                                        \
    };

OV_API_CODING(ExternalAuthenticationState)
OV_API_ENCODING(GetExternalAuthenticationStateParams)
OV_API_ENCODING(GetExternalAuthenticationTokensParams)
OV_API_ENCODING(PostExternalAuthenticationSignupParams)
OV_API_CODING(OTAPIRegistrationData)
OV_API_CODING(OTAPITokens)
