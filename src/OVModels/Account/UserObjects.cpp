/*
 * Maps the account between its database objects, the application's model and the backend's
 * records. Each class passes its schema to ObjectBase, and its properties are then addressed by
 * their position in the enum P. Values come in through fromOVUser, fromAPIUser and their
 * subscription counterparts, and go out through ovUserFrom, which converts the subscriptions one
 * by one and works out the default again. Identifiers and the newsletter number are checked on the
 * way out, because the database holds them in wider types than the model does.
 */
#include "OVModels/Account/UserObjects.hpp"

#include "OVModels/Utilities/OneObjectPerKey.hpp"

#include <limits>

namespace OVModels {
namespace {

// The property name leads the error message, as in "User.id: the stored value is not a UUID",
// which tells the failing column without showing its text.
Support::UUID uuidFromStored(const std::string& text, const char* property)
{
    if (auto id = Support::UUID::fromString(text)) {
        return *id;
    }
    throw RealmError(RealmError::Code::storage, std::string(property) + ": the stored value is not a UUID");
}

} // namespace

const ObjectSchema& UserSubscription::schema()
{
    // The rows stand in the order of P, from Id at 0 to ProductPlanId at 9, because properties are
    // addressed by that number. A row added or moved here needs the same change in P, or later
    // properties would meet the wrong column. The static is built on the first call and shared
    // from then on.
    static const ObjectSchema value{
        "UserSubscription",
        {
            {"id", PropertyType::text, false, ""},
            {"name", PropertyType::text, false, ""},
            {"isActive", PropertyType::boolean, false, ""},
            {"expirationDate", PropertyType::date, false, ""},
            {"isRenewable", PropertyType::boolean, false, ""},
            {"frequency", PropertyType::integer, false, ""},
            {"frequencyUnit", PropertyType::text, false, ""},
            {"appId", PropertyType::text, false, ""},
            {"upgradable", PropertyType::boolean, false, ""},
            {"productPlanId", PropertyType::text, false, ""},
        },
    };
    return value;
}

const ObjectSchema& User::schema()
{
    // Same rule as above: rows follow P, from Id at 0 to Roles at 8. Only externalId is marked
    // true, in step with the optional text it is read and written as.
    static const ObjectSchema value{
        "User",
        {
            {"id", PropertyType::text, false, ""},
            {"username", PropertyType::text, false, ""},
            {"subscriptions", PropertyType::objectList, false, "UserSubscription"},
            {"newsletterSubscriptionType", PropertyType::integer, false, ""},
            {"isTwoFactorAuthEnabled", PropertyType::boolean, false, ""},
            {"daysAfterSignup", PropertyType::integer, false, ""},
            {"technologies", PropertyType::textList, false, ""},
            {"externalId", PropertyType::text, true, ""},
            {"roles", PropertyType::textList, false, ""},
        },
    };
    return value;
}

std::vector<ObjectSchema> accountObjectSchemas()
{
    // Both are needed together, since the subscriptions row of User names UserSubscription as its
    // element class.
    return {User::schema(), UserSubscription::schema()};
}

UserSubscription::UserSubscription() : ObjectBase(schema()) {}

Support::UUID UserSubscription::id() const
{
    return uuidFromStored(read<std::string>(static_cast<std::size_t>(P::Id)), "UserSubscription.id");
}

void UserSubscription::setId(const Support::UUID& id)
{
    write<std::string>(static_cast<std::size_t>(P::Id), id.uuidString());
}

UserSubscription UserSubscription::fromOVSubscription(const OVUser::Subscription& subscription)
{
    UserSubscription object;
    object.setId(subscription.id);
    object.setName(subscription.name);
    object.setIsActive(subscription.isActive);
    object.setExpirationDate(subscription.expirationDate);
    object.setIsRenewable(subscription.isRenewable);
    object.setFrequency(subscription.frequency);
    // Stored as text, so reordering the enumerators does not change the meaning of stored rows.
    // ovSubscriptionFrom parses the same text back.
    object.setFrequencyUnit(rawValue(subscription.frequencyUnit));
    object.setAppId(subscription.appId);
    object.setUpgradable(subscription.upgradable);
    object.setProductPlanId(subscription.productPlanId);
    return object;
}

UserSubscription UserSubscription::fromAPISubscription(const OVAPISubscription& subscription)
{
    UserSubscription object;
    object.setId(subscription.id);
    object.setName(subscription.name);
    // The status text is reduced to a Boolean: canceled and unknown statuses are both stored as
    // false and cannot be told apart afterwards.
    object.setIsActive(subscription.isActive());
    object.setExpirationDate(subscription.expiresAt);
    object.setIsRenewable(subscription.renewable);
    object.setFrequency(subscription.frequency);
    object.setFrequencyUnit(rawValue(subscription.frequencyUnit));
    // An absent text is stored as an empty one because the column is not optional, so the two look
    // the same when read back.
    object.setAppId(subscription.appId.value_or(""));
    object.setUpgradable(subscription.upgradable.value_or(false));
    object.setProductPlanId(subscription.productPlanId.value_or(""));
    return object;
}

User::User() : ObjectBase(schema()) {}

Support::UUID User::id() const
{
    return uuidFromStored(read<std::string>(static_cast<std::size_t>(P::Id)), "User.id");
}

void User::setId(const Support::UUID& id)
{
    write<std::string>(static_cast<std::size_t>(P::Id), id.uuidString());
}

std::int16_t User::newsletterSubscriptionType() const
{
    const auto stored = read<std::int64_t>(static_cast<std::size_t>(P::NewsletterSubscriptionType));
    // The range is tested before the cast, which would otherwise wrap: a stored 40000 would come
    // back as -25536. Values from -32768 to 32767 pass, including numbers that are neither off nor
    // on.
    if (stored < std::numeric_limits<std::int16_t>::min() || stored > std::numeric_limits<std::int16_t>::max()) {
        throw RealmError(RealmError::Code::storage,
                         "User.newsletterSubscriptionType: the stored number does not fit 16 bits");
    }
    return static_cast<std::int16_t>(stored);
}

void User::setNewsletterSubscriptionType(std::int16_t value)
{
    write<std::int64_t>(static_cast<std::size_t>(P::NewsletterSubscriptionType), value);
}

std::optional<Support::UUID> User::externalId() const
{
    const auto stored = read<std::optional<std::string>>(static_cast<std::size_t>(P::ExternalId));
    // No stored text means no external id, which is not an error; text that is present but is not
    // a UUID still throws.
    if (!stored) {
        return std::nullopt;
    }
    return uuidFromStored(*stored, "User.externalId");
}

void User::setExternalId(const std::optional<Support::UUID>& id)
{
    // The first branch names the optional type because a plain string and nullopt have no common
    // type for the conditional. An empty id writes nullopt, replacing an earlier value.
    write<std::optional<std::string>>(static_cast<std::size_t>(P::ExternalId),
                                      id ? std::optional<std::string>(id->uuidString()) : std::nullopt);
}

User User::fromOVUser(const OVUser& user)
{
    User object;
    object.setId(user.id);
    object.setUsername(user.username);
    // Subscriptions repeating an id are one object, with the later subscription's fields.
    object.setSubscriptions(oneObjectPerKey<UserSubscription>(
        user.subscriptions, [](const OVUser::Subscription& subscription) { return subscription.id.uuidString(); },
        UserSubscription::fromOVSubscription));
    // The raw number is stored, so an unknown choice such as 7 is kept. The user's
    // defaultSubscription is not stored at all; ovUserFrom derives it.
    object.setNewsletterSubscriptionType(user.newsletterSubscriptionType.rawValue());
    object.setIsTwoFactorAuthEnabled(user.isTwoFactorAuthEnabled);
    object.setDaysAfterSignup(user.daysAfterSignup);
    // The column holds a plain list, so an absent list comes back from ovUserFrom as an empty one.
    object.setTechnologies(user.technologies.value_or(std::vector<std::string>{}));
    object.setExternalId(user.externalId);
    object.setRoles(user.roles);
    return object;
}

User User::fromAPIUser(const OVAPIUser& user)
{
    // The subscriptions are left unset, because the API user carries none; a caller that has them
    // must set them on the result.
    User object;
    object.setId(user.id);
    object.setUsername(user.email);
    object.setNewsletterSubscriptionType(user.allowPromotion.rawValue());
    object.setIsTwoFactorAuthEnabled(user.isTwoFactorAuthEnabled());
    object.setDaysAfterSignup(user.daysAfterSignup);
    object.setTechnologies(user.technologies.value_or(std::vector<std::string>{}));
    object.setExternalId(user.externalId);
    object.setRoles(user.roles.value_or(std::vector<std::string>{}));
    return object;
}

OVUser::Subscription ovSubscriptionFrom(const UserSubscription& subscription)
{
    // Parsed before the other fields are read, so a stored unit such as "week" raises Failure even
    // when the id is not a UUID either.
    const auto unit = frequencyUnitFromRawValue(subscription.frequencyUnit());
    if (!unit) {
        throw OVUserSubscription::Failure();
    }
    OVUser::Subscription value;
    value.id = subscription.id();
    value.name = subscription.name();
    value.expirationDate = subscription.expirationDate();
    value.isActive = subscription.isActive();
    value.isRenewable = subscription.isRenewable();
    value.frequency = subscription.frequency();
    value.frequencyUnit = *unit;
    value.appId = subscription.appId();
    value.upgradable = subscription.upgradable();
    value.productPlanId = subscription.productPlanId();
    return value;
}

OVUser ovUserFrom(const User& user)
{
    OVUser value;
    value.id = user.id();
    value.username = user.username();
    // Stored order is kept, which matters to the default: among equal subscriptions the earliest
    // wins. An error in one of them ends the whole conversion, and no partial user is returned.
    for (const auto& subscription : user.subscriptions()) {
        value.subscriptions.push_back(ovSubscriptionFrom(subscription));
    }
    // Must follow the loop, as it ranks the converted list. The result is a copy, so later changes
    // to the list do not reach it, and it is empty when there are no subscriptions.
    value.defaultSubscription = defaultSubscription(value.subscriptions);
    value.newsletterSubscriptionType = NewsletterSubscriptionType(user.newsletterSubscriptionType());
    value.isTwoFactorAuthEnabled = user.isTwoFactorAuthEnabled();
    value.daysAfterSignup = user.daysAfterSignup();
    value.externalId = user.externalId();
    value.technologies = user.technologies();
    value.roles = user.roles();
    return value;
}

} // namespace OVModels
