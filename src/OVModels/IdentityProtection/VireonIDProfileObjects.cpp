/*
 * Carries an alternative-identity profile from the service's record into database objects, and
 * from those into the plain OTVireonIDProfile. fromAPIProfile builds the object tree downwards,
 * each class converting its own part, and the fromRealmObject functions walk the same tree back
 * out. The object classes rest on one static schema each, which their constructors hand to
 * ObjectBase and vireonIDProfileObjectSchemas collects. The last three methods answer questions
 * about the e-mails of the plain profile.
 */
#include "OVModels/IdentityProtection/VireonIDProfileObjects.hpp"

namespace OVModels {

const ObjectSchema& VireonIDProfileCountry::schema()
{
    // A function-local static is built once, on the first call, even with several threads, so the
    // returned reference stays valid for later objects.
    static const ObjectSchema value{"VireonIDProfileCountry", {{"code", PropertyType::text}, {"name", PropertyType::text}}, "", true};
    return value;
}

const ObjectSchema& VireonIDProfileRegion::schema()
{
    static const ObjectSchema value{"VireonIDProfileRegion", {{"code", PropertyType::text}, {"name", PropertyType::text}}, "", true};
    return value;
}

const ObjectSchema& VireonIDProfileAddress::schema()
{
    // The entries marked true are the ones that may be empty. Country is among them although the
    // service's record requires it, which is why reading it back gives an optional. A link names
    // its target class by text, so that text must match the name in the target's own schema.
    static const ObjectSchema value{"VireonIDProfileAddress",
                                    {
                                        {"country", PropertyType::link, true, "VireonIDProfileCountry"},
                                        {"city", PropertyType::text},
                                        {"addressOne", PropertyType::text, true},
                                        {"addressTwo", PropertyType::text, true},
                                        {"zip", PropertyType::text},
                                        {"region", PropertyType::link, true, "VireonIDProfileRegion"},
                                    },
                                    "",
                                    true};
    return value;
}

const ObjectSchema& VireonIDProfileEmail::schema()
{
    // Only alias may be empty, in line with the one optional field of the service's e-mail.
    static const ObjectSchema value{"VireonIDProfileEmail",
                                    {
                                        {"id", PropertyType::text},
                                        {"email", PropertyType::text},
                                        {"proxyEmail", PropertyType::text},
                                        {"active", PropertyType::boolean},
                                        {"primary", PropertyType::boolean},
                                        {"forwardingEnabled", PropertyType::boolean},
                                        {"alias", PropertyType::text, true},
                                    },
                                    "",
                                    true};
    return value;
}

const ObjectSchema& VireonIDProfile::schema()
{
    // The profile is the root of the tree: address is a link that may be empty, emails a list that
    // may have no elements. Unlike the four other schemas, this one leaves the final arguments at
    // their defaults.
    static const ObjectSchema value{"VireonIDProfile",
                                    {
                                        {"id", PropertyType::text},
                                        {"firstName", PropertyType::text},
                                        {"middleName", PropertyType::text},
                                        {"lastName", PropertyType::text},
                                        {"gender", PropertyType::text},
                                        {"birthDate", PropertyType::text},
                                        {"address", PropertyType::link, true, "VireonIDProfileAddress"},
                                        {"emails", PropertyType::objectList, false, "VireonIDProfileEmail"},
                                    }};
    return value;
}

// The linked classes are listed beside the profile because its schema refers to them by name. A
// new nested class has to be added here as well.
std::vector<ObjectSchema> vireonIDProfileObjectSchemas()
{
    return {VireonIDProfile::schema(), VireonIDProfileAddress::schema(), VireonIDProfileCountry::schema(),
            VireonIDProfileRegion::schema(), VireonIDProfileEmail::schema()};
}

// Calling the static schema() before the base exists is fine, as it touches no member of the
// object.
VireonIDProfileCountry::VireonIDProfileCountry() : ObjectBase(schema()) {}
VireonIDProfileRegion::VireonIDProfileRegion() : ObjectBase(schema()) {}
VireonIDProfileAddress::VireonIDProfileAddress() : ObjectBase(schema()) {}
VireonIDProfileEmail::VireonIDProfileEmail() : ObjectBase(schema()) {}
VireonIDProfile::VireonIDProfile() : ObjectBase(schema()) {}

VireonIDProfileCountry VireonIDProfileCountry::fromAPICountry(const OVAPIVireonIDProfile::Country& apiCountry)
{
    VireonIDProfileCountry object;
    object.setCode(apiCountry.code);
    object.setName(apiCountry.name);
    return object;
}

VireonIDProfileRegion VireonIDProfileRegion::fromAPIRegion(const OVAPIVireonIDProfile::Region& apiRegion)
{
    VireonIDProfileRegion object;
    object.setCode(apiRegion.code);
    object.setName(apiRegion.name);
    return object;
}

VireonIDProfileAddress VireonIDProfileAddress::fromAPIAddress(const OVAPIVireonIDProfile::Address& apiAddress)
{
    VireonIDProfileAddress object;
    // Set without a test, since a decoded address has a country.
    object.setCountry(VireonIDProfileCountry::fromAPICountry(apiAddress.country));
    object.setCity(apiAddress.city);
    object.setAddressOne(apiAddress.addressOne);
    object.setAddressTwo(apiAddress.addressTwo);
    object.setZip(apiAddress.zip);
    // The region is optional in the record, so without one the setter is not called and there is
    // nothing to dereference.
    if (apiAddress.region) {
        object.setRegion(VireonIDProfileRegion::fromAPIRegion(*apiAddress.region));
    }
    return object;
}

VireonIDProfileEmail VireonIDProfileEmail::fromAPIEmail(const OVAPIVireonIDProfile::Email& apiEmail)
{
    VireonIDProfileEmail object;
    object.setId(apiEmail.id);
    object.setEmail(apiEmail.email);
    object.setProxyEmail(apiEmail.proxyEmail);
    object.setActive(apiEmail.active);
    object.setPrimary(apiEmail.primary);
    object.setForwardingEnabled(apiEmail.forwardingEnabled);
    object.setAlias(apiEmail.alias);
    return object;
}

// Builds a new tree by converting address and e-mails first and then setting them on the profile;
// the record is only read.
VireonIDProfile VireonIDProfile::fromAPIProfile(const OVAPIVireonIDProfile& apiProfile)
{
    VireonIDProfile object;
    object.setId(apiProfile.id);
    object.setFirstName(apiProfile.firstName);
    object.setMiddleName(apiProfile.middleName);
    object.setLastName(apiProfile.lastName);
    object.setGender(apiProfile.gender);
    object.setBirthDate(apiProfile.birthDate);
    object.setAddress(VireonIDProfileAddress::fromAPIAddress(apiProfile.address));
    // Collected in a plain vector and set in one step. Order and duplicates are kept, and a record
    // without e-mails sets an empty list.
    std::vector<VireonIDProfileEmail> emails;
    for (const auto& email : apiProfile.emails) {
        emails.push_back(VireonIDProfileEmail::fromAPIEmail(email));
    }
    object.setEmails(std::move(emails));
    return object;
}

std::optional<OTVireonIDProfile::Country> OTVireonIDProfile::Country::fromRealmObject(const std::optional<VireonIDProfileCountry>& object)
{
    // An empty link becomes an empty optional, so the caller can tell a missing country from one
    // with empty texts.
    if (!object) {
        return std::nullopt;
    }
    return Country{object->code(), object->name()};
}

std::optional<OTVireonIDProfile::Region> OTVireonIDProfile::Region::fromRealmObject(const std::optional<VireonIDProfileRegion>& object)
{
    if (!object) {
        return std::nullopt;
    }
    return Region{object->code(), object->name()};
}

// The links inside are resolved by the Country and Region functions, so an address can be present
// while its country or region is not.
std::optional<OTVireonIDProfile::Address> OTVireonIDProfile::Address::fromRealmObject(const std::optional<VireonIDProfileAddress>& object)
{
    if (!object) {
        return std::nullopt;
    }
    return Address{Country::fromRealmObject(object->country()), object->city(), object->addressOne(), object->addressTwo(),
                   object->zip(), Region::fromRealmObject(object->region())};
}

OTVireonIDProfile::Email OTVireonIDProfile::Email::fromRealmObject(const VireonIDProfileEmail& object)
{
    // Passed by position: three texts, then active, primary and forwardingEnabled. Two swapped
    // flags would compile and change the answers of the methods below.
    return Email{object.id(), object.email(), object.proxyEmail(), object.active(), object.primary(), object.forwardingEnabled(),
                 object.alias()};
}

// The result holds plain values rather than profile objects. Only the address needs a test for
// absence; the list is walked as it is.
OTVireonIDProfile OTVireonIDProfile::fromRealmObject(const VireonIDProfile& object)
{
    OTVireonIDProfile profile;
    profile.id = object.id();
    profile.firstName = object.firstName();
    profile.middleName = object.middleName();
    profile.lastName = object.lastName();
    profile.gender = object.gender();
    profile.birthDate = object.birthDate();
    profile.address = Address::fromRealmObject(object.address());
    for (const auto& email : object.emails()) {
        profile.emails.push_back(Email::fromRealmObject(email));
    }
    return profile;
}

// Takes the first e-mail flagged primary, so with several the list order decides. The result is a
// copy, and changing it leaves the profile as it was.
std::optional<OTVireonIDProfile::Email> OTVireonIDProfile::getPrimaryEmail() const
{
    for (const auto& email : emails) {
        if (email.primary) {
            return email;
        }
    }
    return std::nullopt;
}

// Reports the primary e-mail's active flag. Without a primary it gives nullopt, not false: a
// profile whose one e-mail is active but not primary has no answer here, though doesEmailExist is
// true.
std::optional<bool> OTVireonIDProfile::isEmailVerified() const
{
    if (const auto primary = getPrimaryEmail()) {
        return primary->active;
    }
    return std::nullopt;
}

// A primary can only come from emails, so this is true exactly when that list has an element,
// primary or not.
bool OTVireonIDProfile::doesEmailExist() const { return getPrimaryEmail().has_value() || !emails.empty(); }

} // namespace OVModels
