#pragma once
// The signed-in account as the application holds it: the user, its subscriptions and its
// newsletter choice, plus the small package, public-key and authorisation-hash records.

#include "Platform/Formatters/Calendar.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace OVModels {

struct OVAPIAuthorizationHash;

// The newsletter and promotion consent: 0 off, 1 on, any other number kept as unknown.
class NewsletterSubscriptionType {
public:
    static NewsletterSubscriptionType off() { return NewsletterSubscriptionType(0); }
    static NewsletterSubscriptionType on() { return NewsletterSubscriptionType(1); }
    explicit NewsletterSubscriptionType(std::int16_t rawValue) : rawValue_(rawValue) {}
    static NewsletterSubscriptionType fromRawValue(std::int16_t rawValue) { return NewsletterSubscriptionType(rawValue); }
    // off and on; unknown values are not listed.
    static std::vector<NewsletterSubscriptionType> allCases() { return {off(), on()}; }

    std::int16_t rawValue() const { return rawValue_; }
    bool isUnknown() const { return rawValue_ != 0 && rawValue_ != 1; }
    bool isOn() const { return rawValue_ != 0; }

    friend bool operator==(const NewsletterSubscriptionType&, const NewsletterSubscriptionType&) = default;

private:
    std::int16_t rawValue_;
};

enum class FrequencyUnit { day, month, year };
const char* rawValue(FrequencyUnit unit) noexcept;
std::optional<FrequencyUnit> frequencyUnitFromRawValue(std::string_view raw) noexcept;
// The calendar component a unit counts, as the platform's one-bit calendar unit.
Platform::CalendarUnits calendarComponent(FrequencyUnit unit) noexcept;
// The platform's calendar-unit bit: day 16, month 8, year 4.
Platform::CalendarUnits calendarUnit(FrequencyUnit unit) noexcept;

// Date components with exactly one of them set (no calendar, no time zone).
struct DateComponents {
    std::optional<std::int64_t> day;
    std::optional<std::int64_t> month;
    std::optional<std::int64_t> year;
    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

struct OVUserSubscription {
    // A stored subscription names a unit that is none of day, month, year.
    enum class Error { realmSubscriptionInvalidFrequencyUnit };
    class Failure : public std::runtime_error {
    public:
        Failure() : std::runtime_error("realmSubscriptionInvalidFrequencyUnit") {}
        Error error = Error::realmSubscriptionInvalidFrequencyUnit;
    };

    Support::UUID id;
    std::string name;
    bool isActive = false;
    Platform::Date expirationDate;
    bool isRenewable = false;
    std::int64_t frequency = 0;
    FrequencyUnit frequencyUnit = FrequencyUnit::day;
    std::string appId;
    bool upgradable = false;
    std::string productPlanId;

    DateComponents dateComponents() const;

    friend bool operator==(const OVUserSubscription&, const OVUserSubscription&) = default;
    // Inactive before active, then the earlier expiration, then the identifier's upper-case text.
    friend bool operator<(const OVUserSubscription& a, const OVUserSubscription& b);
    friend bool operator>(const OVUserSubscription& a, const OVUserSubscription& b) { return b < a; }
    friend bool operator<=(const OVUserSubscription& a, const OVUserSubscription& b) { return !(b < a); }
    friend bool operator>=(const OVUserSubscription& a, const OVUserSubscription& b) { return !(a < b); }
};

// The greatest subscription; among equals the earliest. Nothing for an empty list.
std::optional<OVUserSubscription> defaultSubscription(const std::vector<OVUserSubscription>& subscriptions);

struct OVUser {
    using Subscription = OVUserSubscription;

    Support::UUID id;
    std::string username;
    std::vector<Subscription> subscriptions;
    std::optional<Subscription> defaultSubscription;
    NewsletterSubscriptionType newsletterSubscriptionType = NewsletterSubscriptionType::off();
    bool isTwoFactorAuthEnabled = false;
    std::int64_t daysAfterSignup = 0;
    std::optional<std::vector<std::string>> technologies;
    std::optional<Support::UUID> externalId;
    std::vector<std::string> roles;

    friend bool operator==(const OVUser&, const OVUser&) = default;
};

struct OVAPIPackage {
    std::string id;
    std::string identifier;
};

struct OVPackage {
    std::string id;
    std::string name;
    static OVPackage from(const OVAPIPackage& package) { return {package.id, package.identifier}; }
    friend bool operator==(const OVPackage&, const OVPackage&) = default;
};

struct OVAPIPublicKey {
    std::string id;
    std::optional<Platform::Date> expiresAt;
    std::optional<std::string> pubKey;
};

struct OVAuthorizationHash {
    std::optional<std::string> tokenHash;
    static OVAuthorizationHash from(const OVAPIAuthorizationHash& hash);
    friend bool operator==(const OVAuthorizationHash&, const OVAuthorizationHash&) = default;
};

} // namespace OVModels

namespace Support::Coding {
// A 16-bit integer, else a Boolean; the integer's error when neither. Written as its number.
template <>
struct Coding<OVModels::NewsletterSubscriptionType> {
    static OVModels::NewsletterSubscriptionType decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::NewsletterSubscriptionType& value);
};
// "day", "month" or "year"; any other text is corrupt data.
template <>
struct Coding<OVModels::FrequencyUnit> {
    static OVModels::FrequencyUnit decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::FrequencyUnit& value);
};
template <>
struct Coding<OVModels::OVAPIPackage> {
    static OVModels::OVAPIPackage decode(const Decoder& decoder);
};
template <>
struct Coding<OVModels::OVPackage> {
    static OVModels::OVPackage decode(const Decoder& decoder);
};
template <>
struct Coding<OVModels::OVAPIPublicKey> {
    static OVModels::OVAPIPublicKey decode(const Decoder& decoder);
};
} // namespace Support::Coding
