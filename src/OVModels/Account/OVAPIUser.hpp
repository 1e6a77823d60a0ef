/*
 * Holds plain records that a decoder fills through the Coding specialisations at the end.
 * OVAPIUser and OVAPISubscription then go to the database conversions, which take the user's
 * e-mail as its username, reduce a subscription's status to a Boolean and fill in defaults for
 * absent lists and texts. The tokens have an encode spelled out beside their decode, so they can
 * be written as well as read. Small accessors on the user and the subscription answer yes-or-no
 * questions, so callers need not look inside the optionals or compare status texts.
 */
#pragma once
// Account records as the backend delivers them: the user with its VPN service credentials and
// two-factor state, one subscription, the token pair and the rewards summary. Printable forms
// never show the service password or a token.

#include "OVModels/Account/AccountDecodable.hpp"
#include "OVModels/Account/OVUser.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace OVModels {

struct OVAPIServiceCredentials {
    std::string username;
    std::string password;
};
// The user name, the password masked.
std::ostream& operator<<(std::ostream& out, const OVAPIServiceCredentials& value);

struct OVAPITwoFactorAuth {
    bool active = false;
};

struct OVAPITokens {
    std::string token;
    std::string renewToken;
    friend bool operator==(const OVAPITokens&, const OVAPITokens&) = default;
};
// Names the type only.
std::ostream& operator<<(std::ostream& out, const OVAPITokens& value);

struct OVAPIUser {
    Support::UUID id;
    std::string email;
    // The type has no default constructor, so this initialiser is what lets a user be built before
    // its fields are known; it starts without consent.
    NewsletterSubscriptionType allowPromotion = NewsletterSubscriptionType::off();
    OVAPIServiceCredentials serviceCredentials;
    std::optional<OVAPITwoFactorAuth> twoFactorAuth;
    std::int64_t daysAfterSignup = 0;
    std::optional<std::vector<std::string>> technologies;
    std::optional<Support::UUID> externalId;
    std::optional<std::vector<std::string>> roles;

    // Refers into this record, so the result must not be used after the record is gone.
    const std::string& username() const { return email; }
    NewsletterSubscriptionType newsletterSubscriptionType() const { return allowPromotion; }
    // A user without a two-factor record counts as not enabled. The presence test comes first
    // because reading through an empty optional is undefined.
    bool isTwoFactorAuthEnabled() const { return twoFactorAuth && twoFactorAuth->active; }
};
std::ostream& operator<<(std::ostream& out, const OVAPIUser& value);

// "active", "canceled", or any other text kept as it came.
class OVAPISubscriptionStatus {
public:
    static OVAPISubscriptionStatus active() { return OVAPISubscriptionStatus("active"); }
    static OVAPISubscriptionStatus canceled() { return OVAPISubscriptionStatus("canceled"); }
    explicit OVAPISubscriptionStatus(std::string rawValue) : rawValue_(std::move(rawValue)) {}
    const std::string& rawValue() const { return rawValue_; }
    // Texts are compared exactly, so "Active" with a capital is unknown.
    bool isUnknown() const { return rawValue_ != "active" && rawValue_ != "canceled"; }
    friend bool operator==(const OVAPISubscriptionStatus&, const OVAPISubscriptionStatus&) = default;

private:
    std::string rawValue_;
};

struct OVAPISubscription {
    using Status = OVAPISubscriptionStatus;

    Support::UUID id;
    std::string name;
    Status status = Status::active();
    Platform::Date expiresAt;
    bool renewable = false;
    std::optional<std::string> appId;
    std::optional<std::string> productPlanId;
    // Counted in frequencyUnit: 3 with month is a period of three months.
    std::int64_t frequency = 0;
    FrequencyUnit frequencyUnit = FrequencyUnit::day;
    std::optional<bool> upgradable;

    // Canceled and unknown texts both give false, and expiresAt plays no part: a record past its
    // date with the text "active" is still active here.
    bool isActive() const { return status == Status::active(); }
    Platform::Date expirationDate() const { return expiresAt; }
    bool isRenewable() const { return renewable; }
};

struct OVAPIRewardStats {
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> pending;
    std::optional<std::int64_t> awarded;
};

struct OVAPIReward {
    std::optional<OVAPIRewardStats> stats;
    std::optional<std::int64_t> bonus;
    std::optional<std::string> link;
    std::optional<std::int64_t> tier;
};

} // namespace OVModels

namespace Support::Coding {
OV_ACCOUNT_DECODABLE(OVModels::OVAPIServiceCredentials)
OV_ACCOUNT_DECODABLE(OVModels::OVAPITwoFactorAuth)
OV_ACCOUNT_DECODABLE(OVModels::OVAPIUser)
OV_ACCOUNT_DECODABLE(OVModels::OVAPISubscriptionStatus)
OV_ACCOUNT_DECODABLE(OVModels::OVAPISubscription)
OV_ACCOUNT_DECODABLE(OVModels::OVAPIRewardStats)
OV_ACCOUNT_DECODABLE(OVModels::OVAPIReward)
// Both members always, as strings.
template <>
struct Coding<OVModels::OVAPITokens> {
    static OVModels::OVAPITokens decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPITokens& value);
};
} // namespace Support::Coding
