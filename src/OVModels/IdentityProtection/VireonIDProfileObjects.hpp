/*
 * Carries the identity profile across two conversions. The `fromAPI…` factories turn a decoded API
 * record into database objects, and the `fromRealmObject` functions turn stored objects into plain
 * structs built from standard types. Both follow the same nesting, with country and region inside
 * the address, and the address and emails inside the profile. The e-mail queries exist on the
 * plain struct alone, so a caller reads the stored profile first and asks afterwards. The schema
 * list at the end has to be in a realm's configuration before these classes can be stored in it.
 */
#pragma once
// The alternative identity in the application database: the profile with its embedded address
// (country, region) and e-mail aliases, which go with the profile or when it lets them go; and
// OTVireonIDProfile, the plain value read from it.

#include "OVModels/Database/Object.hpp"
#include "OVModels/IdentityProtection/VireonIDAPIRecords.hpp"

#include <optional>
#include <string>
#include <vector>

namespace OVModels {

class VireonIDProfileCountry : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(VireonIDProfileCountry)
    VireonIDProfileCountry();
    static VireonIDProfileCountry fromAPICountry(const OVAPIVireonIDProfile::Country& apiCountry);
    // The last macro argument runs from 0 without gaps in each class here, so an added property
    // continues the sequence.
    OVAVREALM_PROPERTY(std::string, code, Code, 0)
    OVAVREALM_PROPERTY(std::string, name, Name, 1)
};

class VireonIDProfileRegion : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(VireonIDProfileRegion)
    VireonIDProfileRegion();
    static VireonIDProfileRegion fromAPIRegion(const OVAPIVireonIDProfile::Region& apiRegion);
    OVAVREALM_PROPERTY(std::string, code, Code, 0)
    OVAVREALM_PROPERTY(std::string, name, Name, 1)
};

class VireonIDProfileAddress : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(VireonIDProfileAddress)
    VireonIDProfileAddress();
    static VireonIDProfileAddress fromAPIAddress(const OVAPIVireonIDProfile::Address& apiAddress);
    // Country and region are optional embedded objects, so readers check them before use; city and
    // zip are plain strings and cannot express absence.
    OVAVREALM_PROPERTY(std::optional<VireonIDProfileCountry>, country, Country, 0)
    OVAVREALM_PROPERTY(std::string, city, City, 1)
    OVAVREALM_PROPERTY(std::optional<std::string>, addressOne, AddressOne, 2)
    OVAVREALM_PROPERTY(std::optional<std::string>, addressTwo, AddressTwo, 3)
    OVAVREALM_PROPERTY(std::string, zip, Zip, 4)
    OVAVREALM_PROPERTY(std::optional<VireonIDProfileRegion>, region, Region, 5)
};

// Its `id` is an ordinary property, not a key.
class VireonIDProfileEmail : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(VireonIDProfileEmail)
    VireonIDProfileEmail();
    static VireonIDProfileEmail fromAPIEmail(const OVAPIVireonIDProfile::Email& apiEmail);
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::string, email, Email, 1)
    OVAVREALM_PROPERTY(std::string, proxyEmail, ProxyEmail, 2)
    OVAVREALM_PROPERTY(bool, active, Active, 3)
    OVAVREALM_PROPERTY(bool, primary, Primary, 4)
    OVAVREALM_PROPERTY(bool, forwardingEnabled, ForwardingEnabled, 5)
    OVAVREALM_PROPERTY(std::optional<std::string>, alias, Alias, 6)
};

class VireonIDProfile : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(VireonIDProfile)
    VireonIDProfile();
    // The result is not stored yet: it reaches the database when the caller passes it to the
    // realm's `add` inside a write, and the address and emails go in with it.
    static VireonIDProfile fromAPIProfile(const OVAPIVireonIDProfile& apiProfile);
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::string, firstName, FirstName, 1)
    OVAVREALM_PROPERTY(std::string, middleName, MiddleName, 2)
    OVAVREALM_PROPERTY(std::string, lastName, LastName, 3)
    OVAVREALM_PROPERTY(std::string, gender, Gender, 4)
    OVAVREALM_PROPERTY(std::string, birthDate, BirthDate, 5)
    OVAVREALM_PROPERTY(std::optional<VireonIDProfileAddress>, address, Address, 6)
    OVAVREALM_PROPERTY(std::vector<VireonIDProfileEmail>, emails, Emails, 7)
};

// A snapshot: it owns its strings and lists, so it does not follow later writes to the stored
// profile.
struct OTVireonIDProfile {
    struct Country {
        std::string code;
        std::string name;
        static std::optional<Country> fromRealmObject(const std::optional<VireonIDProfileCountry>& object);
    };
    struct Region {
        std::string code;
        std::string name;
        static std::optional<Region> fromRealmObject(const std::optional<VireonIDProfileRegion>& object);
    };
    struct Address {
        std::optional<Country> country;
        std::string city;
        std::optional<std::string> addressOne;
        std::optional<std::string> addressTwo;
        std::string zip;
        std::optional<Region> region;
        // An empty optional gives an empty optional back, not an address with blank fields.
        static std::optional<Address> fromRealmObject(const std::optional<VireonIDProfileAddress>& object);
    };
    // Code may fill this by position, and `active` comes before `primary`: swapping two bools
    // still compiles, so keep the member order.
    struct Email {
        std::string id;
        std::string email;
        std::string proxyEmail;
        bool active = false;
        bool primary = false;
        bool forwardingEnabled = false;
        std::optional<std::string> alias;
        static Email fromRealmObject(const VireonIDProfileEmail& object);
    };

    std::string id;
    std::string firstName;
    std::string middleName;
    std::string lastName;
    std::string gender;
    std::string birthDate;
    std::optional<Address> address;
    std::vector<Email> emails;

    // The emails keep their stored order, which decides the answer when several are marked
    // primary. With m1, m2 (primary, inactive) and m3, `getPrimaryEmail` gives m2 and
    // `isEmailVerified` gives false.
    static OTVireonIDProfile fromRealmObject(const VireonIDProfile& object);

    // The first alias marked primary.
    std::optional<Email> getPrimaryEmail() const;
    // The primary alias's `active`; none without a primary alias.
    std::optional<bool> isEmailVerified() const;
    // A primary alias, or any alias at all.
    bool doesEmailExist() const;
};

// The profile and its embedded classes, for the application database's registry.
std::vector<ObjectSchema> vireonIDProfileObjectSchemas();

} // namespace OVModels
