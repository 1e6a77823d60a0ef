/*
 * Turns the sign-in records into keyed containers and back, and prints the two token-holding ones
 * without their tokens. Each specialisation uses one key per field, named like the member, and the
 * parameter records have an encoder alone. Where a record has both directions, their keys must
 * stay in step, or a value written here could not be read back.
 */
#include "OrvantaApiSDK/ExternalAuthenticationRecords.hpp"

namespace OrvantaApiSDK {

// The record is left unnamed, so no field can slip into the output; a secret field added later
// stays unprinted without a change here.
std::ostream& operator<<(std::ostream& out, const OTAPITokens&)
{
    return out << "OTAPITokens(token: <redacted>, renewToken: <redacted>)";
}

// Leaves out the mail address and the expiry as well, not just the token.
std::ostream& operator<<(std::ostream& out, const OTAPIRegistrationData&)
{
    return out << "OTAPIRegistrationData(registrationToken: <redacted>)";
}

} // namespace OrvantaApiSDK

namespace Support::Coding {

using namespace OrvantaApiSDK;

OrvantaApiSDK::ExternalAuthenticationState Coding<ExternalAuthenticationState>::decode(const Decoder& decoder)
{
    return {decoder.container().decode<std::string>("state")};
}

void Coding<ExternalAuthenticationState>::encode(Encoder& encoder, const ExternalAuthenticationState& value)
{
    encoder.container().encode("state", value.state);
}

void Coding<GetExternalAuthenticationStateParams>::encode(Encoder& encoder,
                                                          const GetExternalAuthenticationStateParams& value)
{
    auto c = encoder.container();
    c.encode("codeChallenge", value.codeChallenge);
    c.encodeIfPresent("appPlatform", value.appPlatform);
    c.encodeIfPresent("clientId", value.clientId);
}

void Coding<GetExternalAuthenticationTokensParams>::encode(Encoder& encoder,
                                                           const GetExternalAuthenticationTokensParams& value)
{
    auto c = encoder.container();
    c.encode("codeVerifier", value.codeVerifier);
    c.encode("code", value.code);
    c.encode("state", value.state.state);
    c.encodeIfPresent("clientId", value.clientId);
    c.encodeIfPresent("tppv", value.tppv);
}

void Coding<PostExternalAuthenticationSignupParams>::encode(Encoder& encoder,
                                                            const PostExternalAuthenticationSignupParams& value)
{
    encoder.container().encode("registrationToken", value.registrationToken);
}

OrvantaApiSDK::OTAPIRegistrationData Coding<OTAPIRegistrationData>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    // Filled by position: the three members are all strings, so a changed order here or in the
    // struct would compile and silently swap their values.
    return {c.decode<std::string>("registrationToken"), c.decode<std::string>("userEmail"),
            c.decode<std::string>("expiresAt")};
}

void Coding<OTAPIRegistrationData>::encode(Encoder& encoder, const OTAPIRegistrationData& value)
{
    auto c = encoder.container();
    c.encode("registrationToken", value.registrationToken);
    c.encode("userEmail", value.userEmail);
    c.encode("expiresAt", value.expiresAt);
}

OrvantaApiSDK::OTAPITokens Coding<OTAPITokens>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    // By position again: token first, renewToken second.
    return {c.decode<std::string>("token"), c.decode<std::string>("renewToken")};
}

void Coding<OTAPITokens>::encode(Encoder& encoder, const OTAPITokens& value)
{
    auto c = encoder.container();
    c.encode("token", value.token);
    c.encode("renewToken", value.renewToken);
}

} // namespace Support::Coding
