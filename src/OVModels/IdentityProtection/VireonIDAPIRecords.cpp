/*
 * Reads the identity service's profile, number, token and registration answer out of a Decoder,
 * and writes the number and the token back through an Encoder. A profile is read from the top
 * down: its specialisation asks the container for an address and a list of e-mails, which leads to
 * the specialisations for those types, and the address leads on to country and region. No state is
 * kept between calls, so a result depends on the given decoder alone.
 */
#include "OVModels/IdentityProtection/VireonIDAPIRecords.hpp"

#include <ostream>

namespace OVModels {

// Only the length goes out, so output can tell an empty token from a filled one: "abc" prints as
// OVAPIVireonIDToken(3 characters).
std::ostream& operator<<(std::ostream& out, const OVAPIVireonIDToken& token)
{
    return out << "OVAPIVireonIDToken(" << token.token.size() << " characters)";
}

// GoogleTest calls this hook when it prints a value; forwarding to operator<< keeps the token's
// text out of test failures too.
void PrintTo(const OVAPIVireonIDToken& token, std::ostream* out) { *out << token; }

} // namespace OVModels

namespace Support::Coding {

using VireonIDAPIProfile = OVModels::OVAPIVireonIDProfile;

VireonIDAPIProfile::Country Coding<VireonIDAPIProfile::Country>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // The braces fill the struct by position, code before name. Both are strings, so swapped calls
    // or reordered fields would still compile.
    return {container.decode<std::string>("code"), container.decode<std::string>("name")};
}

VireonIDAPIProfile::Region Coding<VireonIDAPIProfile::Region>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    return {container.decode<std::string>("code"), container.decode<std::string>("name")};
}

VireonIDAPIProfile::Address Coding<VireonIDAPIProfile::Address>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    VireonIDAPIProfile::Address address;
    address.country = container.decode<VireonIDAPIProfile::Country>("country");
    address.city = container.decode<std::string>("city");
    // The two street lines may be absent, while an address without city, zip or country does not
    // decode.
    address.addressOne = container.decodeIfPresent<std::string>("addressOne");
    address.addressTwo = container.decodeIfPresent<std::string>("addressTwo");
    address.zip = container.decode<std::string>("zip");
    address.region = container.decodeIfPresent<VireonIDAPIProfile::Region>("region");
    return address;
}

VireonIDAPIProfile::Email Coding<VireonIDAPIProfile::Email>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    VireonIDAPIProfile::Email email;
    email.id = container.decode<std::string>("id");
    email.email = container.decode<std::string>("email");
    email.proxyEmail = container.decode<std::string>("proxyEmail");
    email.active = container.decode<bool>("active");
    email.primary = container.decode<bool>("primary");
    email.forwardingEnabled = container.decode<bool>("forwardingEnabled");
    // The alias is the one field an e-mail may lack; the three flags above must be present even
    // when false.
    email.alias = container.decodeIfPresent<std::string>("alias");
    return email;
}

VireonIDAPIProfile Coding<VireonIDAPIProfile>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    VireonIDAPIProfile profile;
    profile.id = container.decode<std::string>("id");
    profile.firstName = container.decode<std::string>("firstName");
    profile.middleName = container.decode<std::string>("middleName");
    profile.lastName = container.decode<std::string>("lastName");
    profile.gender = container.decode<std::string>("gender");
    profile.birthDate = container.decode<std::string>("birthDate");
    profile.address = container.decode<VireonIDAPIProfile::Address>("address");
    // An empty array is a valid profile without e-mails, but the key itself is required.
    profile.emails = container.decode<std::vector<VireonIDAPIProfile::Email>>("emails");
    return profile;
}

OVModels::OVAPIVireonIDNumber Coding<OVModels::OVAPIVireonIDNumber>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::OVAPIVireonIDNumber number;
    number.number = container.decode<std::string>("number");
    number.servicesEnabled = container.decode<bool>("servicesEnabled");
    number.id = container.decode<std::string>("id");
    number.providerName = container.decode<std::string>("providerName");
    return number;
}

// Uses the same four keys as decode, so a number written here can be read back; a renamed key has
// to change in both.
void Coding<OVModels::OVAPIVireonIDNumber>::encode(Encoder& encoder, const OVModels::OVAPIVireonIDNumber& number)
{
    auto container = encoder.container();
    container.encode("number", number.number);
    container.encode("servicesEnabled", number.servicesEnabled);
    container.encode("id", number.id);
    container.encode("providerName", number.providerName);
}

OVModels::OVAPIVireonIDToken Coding<OVModels::OVAPIVireonIDToken>::decode(const Decoder& decoder)
{
    return {decoder.container().decode<std::string>("token")};
}

void Coding<OVModels::OVAPIVireonIDToken>::encode(Encoder& encoder, const OVModels::OVAPIVireonIDToken& token)
{
    encoder.container().encode("token", token.token);
}

OVModels::OVAPIRegisterVirIDTokensResponse Coding<OVModels::OVAPIRegisterVirIDTokensResponse>::decode(const Decoder& decoder)
{
    return {decoder.container().decode<bool>("tokensActivated")};
}

} // namespace Support::Coding
