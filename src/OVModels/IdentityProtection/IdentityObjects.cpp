/*
 * Defines how the identity protection objects are laid out in the store and copies the backend's
 * records into them. Each object's constructor hands its type's schema to `ObjectBase`, and the
 * same schemas are collected in one list. The conversion functions start from such an object, fill
 * it field by field and return it, without opening a realm or adding anything to one.
 */
#include "OVModels/IdentityProtection/IdentityObjects.hpp"

namespace OVModels {

const ObjectSchema& AlertEmailDBO::schema()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The third value in a row is true just for `lastCheckedAt`, the one date that the
    // backend may leave out.
    static const ObjectSchema value{
        "AlertEmailDBO",
        {
            {"id", PropertyType::text, false, ""},
            {"status", PropertyType::text, false, ""},
            {"lastCheckedAt", PropertyType::date, true, ""},
            {"createdAt", PropertyType::date, false, ""},
            {"updatedAt", PropertyType::date, false, ""},
            {"email", PropertyType::text, false, ""},
            {"newLeaksCount", PropertyType::integer, false, ""},
        },
    };
    return value;
}

const ObjectSchema& VireonIDNumber::schema()
{
    static const ObjectSchema value{
        "VireonIDNumber",
        {
            {"id", PropertyType::text, false, ""},
            {"servicesEnabled", PropertyType::boolean, false, ""},
            {"number", PropertyType::text, false, ""},
            {"providerName", PropertyType::text, false, ""},
        },
    };
    return value;
}

const ObjectSchema& VireonIDConversationDBO::schema()
{
    static const ObjectSchema value{
        "VireonIDConversationDBO",
        {
            {"id", PropertyType::text, false, ""},
            {"senderNumber", PropertyType::text, false, ""},
            {"lastMessageText", PropertyType::text, false, ""},
            {"lastMessageDate", PropertyType::date, false, ""},
            {"lastMessageId", PropertyType::text, false, ""},
            {"hasBeenRead", PropertyType::boolean, false, ""},
            {"errorCode", PropertyType::integer, true, ""},
        },
    };
    return value;
}

std::vector<ObjectSchema> identityProtectionObjectSchemas()
{
    // A new object type must be added here by hand; defining its `schema()` alone doesn't put it
    // in the list.
    return {AlertEmailDBO::schema(), VireonIDNumber::schema(), VireonIDConversationDBO::schema()};
}

AlertEmailDBO::AlertEmailDBO() : ObjectBase(schema()) {}

AlertEmailDBO AlertEmailDBO::fromAlertEmail(const OVAPIAlertEmail& alertEmail)
{
    AlertEmailDBO object;
    object.setId(alertEmail.id);
    // The status is stored as its raw text, matching the text property in the schema.
    object.setStatus(rawValue(alertEmail.status));
    object.setLastCheckedAt(alertEmail.lastCheckedAt);
    object.setCreatedAt(alertEmail.createdAt);
    object.setUpdatedAt(alertEmail.updatedAt);
    object.setEmail(alertEmail.email);
    object.setNewLeaksCount(alertEmail.newLeaksCount);
    return object;
}

std::string rawValue(VirIDPhoneProviderName provider)
{
    return provider == VirIDPhoneProviderName::vonage ? "MzikxvdYkzlmh9" : "MxtsprkTbedrs6";
}

std::optional<VirIDPhoneProviderName> virIDPhoneProviderNameFromRawValue(std::string_view raw)
{
    // Matches the whole raw text and has no fallback provider: an unknown text gives nullopt,
    // which the caller must handle.
    for (const auto provider : {VirIDPhoneProviderName::vonage, VirIDPhoneProviderName::telnyx}) {
        if (rawValue(provider) == raw) {
            return provider;
        }
    }
    return std::nullopt;
}

VireonIDNumber::VireonIDNumber() : ObjectBase(schema()) {}

VireonIDNumber VireonIDNumber::fromAPINumber(const OVAPIVireonIDNumber& apiNumber)
{
    VireonIDNumber object;
    object.setId(apiNumber.id);
    object.setNumber(apiNumber.number);
    object.setServicesEnabled(apiNumber.servicesEnabled);
    // Passed on as received, without going through the provider lookup above, so an unknown
    // provider doesn't stop the conversion.
    object.setProviderName(apiNumber.providerName);
    return object;
}

VireonIDConversationDBO::VireonIDConversationDBO() : ObjectBase(schema()) {}

} // namespace OVModels
