/*
 * Plain data holders, filled by the decoders that the macro lines at the end declare. An optional
 * member marks a key that an answer may lack, while the zero and false defaults merely keep a
 * record defined until its decoder has set it. In the plan list, a plan holds price blocks and
 * totals, and each price carries its own currency. The specialisations must be declared before any
 * code that decodes these types, as C++ requires of explicit specialisations.
 */
#pragma once
// Backend answers of the log-in and plan area, read as delivered: the authorisation hash, the
// log-in-with-code credentials, the notification authorisation and the plan list with prices.
// Prices are exact integers in the currency's smallest unit.

#include "OVModels/Account/AccountDecodable.hpp"
#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace OVModels {

struct OVAPIAuthorizationHash {
    std::optional<std::string> hash;
};

struct OVAPILoginWithCodeCredentials {
    std::optional<std::string> code;
    std::optional<std::string> hash;
    std::optional<std::int64_t> expiresAfter;
    // Compares member by member: two absent values are equal, an absent and a present one are not.
    friend bool operator==(const OVAPILoginWithCodeCredentials&, const OVAPILoginWithCodeCredentials&) = default;
};
// Shows neither the code nor the hash.
std::ostream& operator<<(std::ostream& out, const OVAPILoginWithCodeCredentials& value);

struct OVAPINotificationAuthorization {
    std::string apiKey;
    std::string token;
};
// Shows neither the key nor the token.
std::ostream& operator<<(std::ostream& out, const OVAPINotificationAuthorization& value);

struct OVAPIExternalPlans {
    struct PlanCurrencyInfo {
        std::string code;
        // Needed to show an amount: 1299 with 2 digits reads 12.99, with 0 digits it stays 1299.
        std::int64_t fractionDigits = 0;
    };
    struct PlanPriceInfo {
        std::int64_t amount = 0;
        PlanCurrencyInfo currency;
    };
    struct PlanData {
        PlanPriceInfo monthlyPrice;
        PlanPriceInfo monthlyPriceWithVat;
        std::int64_t discountPercentage = 0;
        // The one price of this block that may be absent; treat an empty value as unknown, not as
        // a price of zero.
        std::optional<PlanPriceInfo> fullTotalPrice;
        PlanPriceInfo monthlyPriceWithoutDiscount;
    };
    struct OVAPIExternalPlan {
        Support::UUID id;
        std::string slug;
        Support::UUID packageId;
        PlanData basic;
        PlanData bonus;
        PlanPriceInfo recurringTotalPrice;
        PlanPriceInfo recurringTotalPriceWithVat;
        PlanPriceInfo totalPrice;
        PlanPriceInfo totalPriceVat;
        std::string source;
        // Kept as delivered text; no date is parsed from it, so a malformed one goes unnoticed
        // while decoding.
        std::string generatedAt;
        std::vector<std::string> technologies;
        std::int64_t planFrequency = 0;
        std::int64_t totalFrequency = 0;
        std::int64_t recurringFrequency = 0;
        std::string frequencyUnit;
        std::int64_t bonusFrequency = 0;
        bool isRecommended = false;
        bool isCoupon = false;
        std::int64_t freeTrialDays = 0;
    };

    // Text, unlike the integer discount, so it must be parsed before any calculation.
    std::string vatPercentage;
    std::optional<std::string> coupon;
    bool couponInvisible = false;
    std::vector<OVAPIExternalPlan> plans;
};

} // namespace OVModels

namespace Support::Coding {
// The macro writes Coding and Decoder without a namespace, so these lines have to stand inside
// Support::Coding. A new nested record needs a line of its own.
OV_ACCOUNT_DECODABLE(OVModels::OVAPIAuthorizationHash)
OV_ACCOUNT_DECODABLE(OVModels::OVAPILoginWithCodeCredentials)
OV_ACCOUNT_DECODABLE(OVModels::OVAPINotificationAuthorization)
OV_ACCOUNT_DECODABLE(OVModels::OVAPIExternalPlans)
OV_ACCOUNT_DECODABLE(OVModels::OVAPIExternalPlans::OVAPIExternalPlan)
OV_ACCOUNT_DECODABLE(OVModels::OVAPIExternalPlans::PlanData)
OV_ACCOUNT_DECODABLE(OVModels::OVAPIExternalPlans::PlanPriceInfo)
OV_ACCOUNT_DECODABLE(OVModels::OVAPIExternalPlans::PlanCurrencyInfo)
} // namespace Support::Coding
