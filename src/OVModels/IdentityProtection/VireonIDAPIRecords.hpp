/*
 * Declares plain value structs and the Coding specialisations that connect them to the coding
 * library. The structs hold what was sent and check nothing themselves; decoding fills them, and
 * the conversions to database objects then read them. The number and the token can also be
 * encoded, while the profile, its parts and the registration answer are decode only. The
 * specialisations follow the OVModels block because a template can be specialised only in a
 * namespace that encloses it.
 */
#pragma once
// The alternative-identity service's records: the generated profile with its address and
// e-mail aliases, the telephone number, a token and the answer to a token registration.
// Texts stay texts (birthDate too); an optional member is absent when missing or null.

#include "Support/Coding/Coding.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

struct OVAPIVireonIDProfile {
    struct Country {
        std::string code;
        std::string name;
    };
    struct Region {
        std::string code;
        std::string name;
    };
    struct Address {
        Country country;
        std::string city;
        std::optional<std::string> addressOne;
        std::optional<std::string> addressTwo;
        std::string zip;
        std::optional<Region> region;
    };
    struct Email {
        std::string id;
        std::string email;
        std::string proxyEmail;
        // The false defaults matter only for a struct built by hand, since decoding sets all three
        // flags.
        bool active = false;
        bool primary = false;
        bool forwardingEnabled = false;
        std::optional<std::string> alias;
    };

    std::string id;
    std::string firstName;
    std::string middleName;
    std::string lastName;
    std::string gender;
    std::string birthDate;
    Address address;
    std::vector<Email> emails;
};

// The provider is kept as text, so a number whose provider is not in VirIDPhoneProviderName still
// decodes.
struct OVAPIVireonIDNumber {
    std::string number;
    bool servicesEnabled = false;
    std::string id;
    std::string providerName;
};

struct OVAPIVireonIDToken {
    std::string token;
};

// Never shows the token.
std::ostream& operator<<(std::ostream& out, const OVAPIVireonIDToken& token);
void PrintTo(const OVAPIVireonIDToken& token, std::ostream* out);

struct OVAPIRegisterVirIDTokensResponse {
    bool tokensActivated = false;
};

} // namespace OVModels

// Code that decodes one of these types must see its specialisation first, or the primary template
// would be picked there.
template <>
struct Support::Coding::Coding<OVModels::OVAPIVireonIDProfile::Country> {
    static OVModels::OVAPIVireonIDProfile::Country decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIVireonIDProfile::Region> {
    static OVModels::OVAPIVireonIDProfile::Region decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIVireonIDProfile::Address> {
    static OVModels::OVAPIVireonIDProfile::Address decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIVireonIDProfile::Email> {
    static OVModels::OVAPIVireonIDProfile::Email decode(const Decoder& decoder);
};
// One malformed alias fails the whole profile.
template <>
struct Support::Coding::Coding<OVModels::OVAPIVireonIDProfile> {
    static OVModels::OVAPIVireonIDProfile decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIVireonIDNumber> {
    static OVModels::OVAPIVireonIDNumber decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIVireonIDNumber& number);
};
// Unlike operator<<, encode writes the token's full text, so encoded output must not be used for
// logging.
template <>
struct Support::Coding::Coding<OVModels::OVAPIVireonIDToken> {
    static OVModels::OVAPIVireonIDToken decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIVireonIDToken& token);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIRegisterVirIDTokensResponse> {
    static OVModels::OVAPIRegisterVirIDTokensResponse decode(const Decoder& decoder);
};
