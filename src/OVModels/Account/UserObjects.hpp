#pragma once
// The signed-in account in the object database: one User per account, one UserSubscription per
// subscription, linked from the user's list. UUIDs are stored as upper-case text; the newsletter
// number as an integer that must fit 16 bits when read back (a RealmError otherwise, never a
// truncated number). Conversions to and from the account model and the API records live here.

#include "OVModels/Account/OVAPIUser.hpp"
#include "OVModels/Account/OVUser.hpp"
#include "OVModels/Database/Object.hpp"

#include <optional>
#include <string>
#include <vector>

namespace OVModels {

class UserSubscription : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(UserSubscription)

    enum class P : std::size_t {
        Id, Name, IsActive, ExpirationDate, IsRenewable, Frequency, FrequencyUnit, AppId, Upgradable, ProductPlanId
    };

    UserSubscription();
    static UserSubscription fromOVSubscription(const OVUser::Subscription& subscription);
    static UserSubscription fromAPISubscription(const OVAPISubscription& subscription);

    // RealmError when the stored text is not a UUID.
    Support::UUID id() const;
    void setId(const Support::UUID& id);
    OVAVREALM_PROPERTY(std::string, name, Name, P::Name)
    OVAVREALM_PROPERTY(bool, isActive, IsActive, P::IsActive)
    OVAVREALM_PROPERTY(Platform::Date, expirationDate, ExpirationDate, P::ExpirationDate)
    OVAVREALM_PROPERTY(bool, isRenewable, IsRenewable, P::IsRenewable)
    OVAVREALM_PROPERTY(std::int64_t, frequency, Frequency, P::Frequency)
    OVAVREALM_PROPERTY(std::string, frequencyUnit, FrequencyUnit, P::FrequencyUnit)
    OVAVREALM_PROPERTY(std::string, appId, AppId, P::AppId)
    OVAVREALM_PROPERTY(bool, upgradable, Upgradable, P::Upgradable)
    OVAVREALM_PROPERTY(std::string, productPlanId, ProductPlanId, P::ProductPlanId)
};

class User : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(User)

    enum class P : std::size_t {
        Id, Username, Subscriptions, NewsletterSubscriptionType, IsTwoFactorAuthEnabled, DaysAfterSignup,
        Technologies, ExternalId, Roles
    };

    User();
    // Subscriptions repeating an id share one object holding the later one's fields.
    static User fromOVUser(const OVUser& user);
    // Without subscriptions; the service credentials are not stored.
    static User fromAPIUser(const OVAPIUser& user);

    Support::UUID id() const;
    void setId(const Support::UUID& id);
    OVAVREALM_PROPERTY(std::string, username, Username, P::Username)
    OVAVREALM_PROPERTY(std::vector<UserSubscription>, subscriptions, Subscriptions, P::Subscriptions)
    // RealmError when the stored number does not fit 16 bits.
    std::int16_t newsletterSubscriptionType() const;
    void setNewsletterSubscriptionType(std::int16_t value);
    OVAVREALM_PROPERTY(bool, isTwoFactorAuthEnabled, IsTwoFactorAuthEnabled, P::IsTwoFactorAuthEnabled)
    OVAVREALM_PROPERTY(std::int64_t, daysAfterSignup, DaysAfterSignup, P::DaysAfterSignup)
    OVAVREALM_PROPERTY(std::vector<std::string>, technologies, Technologies, P::Technologies)
    std::optional<Support::UUID> externalId() const;
    void setExternalId(const std::optional<Support::UUID>& id);
    OVAVREALM_PROPERTY(std::vector<std::string>, roles, Roles, P::Roles)
};

// Both classes, for a Realm configuration.
std::vector<ObjectSchema> accountObjectSchemas();

// OVUserSubscription::Failure when the stored unit is not day, month or year.
OVUser::Subscription ovSubscriptionFrom(const UserSubscription& subscription);
// The first failing subscription's error; the default subscription derived again.
OVUser ovUserFrom(const User& user);

} // namespace OVModels
