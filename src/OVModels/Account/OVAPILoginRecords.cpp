/*
 * Builds the log-in and plan records from keyed input and prints two of them without their
 * secrets. Each decoder opens the container and fills its record key by key. Nested records go
 * through the same mechanism, so a plan list leads to plans, then to price blocks, prices and
 * currencies. Keys read with decode are required, while those read with decodeIfPresent may be
 * absent and leave an empty optional. Values are taken over as delivered, with no calculation or
 * cross-check between fields.
 */
#include "OVModels/Account/OVAPILoginRecords.hpp"

namespace OVModels {

std::ostream& operator<<(std::ostream& out, const OVAPILoginWithCodeCredentials& value)
{
    // Tells whether a secret is present but not what it is. With a code, no hash and 60, the
    // fields read "code: <redacted>, hash: nil, expiresAfter: 60".
    out << "OVAPILoginWithCodeCredentials(code: " << (value.code ? "<redacted>" : "nil")
        << ", hash: " << (value.hash ? "<redacted>" : "nil") << ", expiresAfter: ";
    if (value.expiresAfter) {
        out << *value.expiresAfter;
    } else {
        out << "nil";
    }
    return out << ")";
}

// The parameter has no name because none of its fields is read: the text is the same for each
// value, even for empty strings.
std::ostream& operator<<(std::ostream& out, const OVAPINotificationAuthorization&)
{
    return out << "OVAPINotificationAuthorization(apiKey: <redacted>, token: <redacted>)";
}

} // namespace OVModels

namespace Support::Coding {

using namespace OVModels;
using Plans = OVAPIExternalPlans;

OVAPIAuthorizationHash Coding<OVAPIAuthorizationHash>::decode(const Decoder& decoder)
{
    // The braces fill the record's single member. A missing hash gives a record without one and is
    // not a failure.
    return {decoder.container().decodeIfPresent<std::string>("hash")};
}

// All three keys are optional, so an empty object still decodes, into a record with nothing set.
// Callers have to check each field before use.
OVAPILoginWithCodeCredentials Coding<OVAPILoginWithCodeCredentials>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OVAPILoginWithCodeCredentials value;
    value.code = c.decodeIfPresent<std::string>("code");
    value.hash = c.decodeIfPresent<std::string>("hash");
    value.expiresAfter = c.decodeIfPresent<std::int64_t>("expiresAfter");
    return value;
}

// Unlike the log-in credentials, this record needs both keys; an answer with only one of them
// yields no record.
OVAPINotificationAuthorization Coding<OVAPINotificationAuthorization>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OVAPINotificationAuthorization value;
    value.apiKey = c.decode<std::string>("apiKey");
    value.token = c.decode<std::string>("token");
    return value;
}

Plans::PlanCurrencyInfo Coding<Plans::PlanCurrencyInfo>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    Plans::PlanCurrencyInfo value;
    value.code = c.decode<std::string>("code");
    value.fractionDigits = c.decode<std::int64_t>("fractionDigits");
    return value;
}

// The currency has its own decoder, so a fault in its code or digits also fails this price and the
// records that require it.
Plans::PlanPriceInfo Coding<Plans::PlanPriceInfo>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    Plans::PlanPriceInfo value;
    value.amount = c.decode<std::int64_t>("amount");
    value.currency = c.decode<Plans::PlanCurrencyInfo>("currency");
    return value;
}

// The discount is read like the prices and not worked out from them, so nothing here ensures that
// they agree. Only the full total may be absent.
Plans::PlanData Coding<Plans::PlanData>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    Plans::PlanData value;
    value.monthlyPrice = c.decode<Plans::PlanPriceInfo>("monthlyPrice");
    value.monthlyPriceWithVat = c.decode<Plans::PlanPriceInfo>("monthlyPriceWithVat");
    value.discountPercentage = c.decode<std::int64_t>("discountPercentage");
    value.fullTotalPrice = c.decodeIfPresent<Plans::PlanPriceInfo>("fullTotalPrice");
    value.monthlyPriceWithoutDiscount = c.decode<Plans::PlanPriceInfo>("monthlyPriceWithoutDiscount");
    return value;
}

// Each key is required, including the flags and the bonus figures, so a plan that lacks one of
// them fails as a whole instead of falling back on the defaults in the header.
Plans::OVAPIExternalPlan Coding<Plans::OVAPIExternalPlan>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    Plans::OVAPIExternalPlan value;
    value.id = c.decode<Support::UUID>("id");
    value.slug = c.decode<std::string>("slug");
    value.packageId = c.decode<Support::UUID>("packageId");
    value.basic = c.decode<Plans::PlanData>("basic");
    value.bonus = c.decode<Plans::PlanData>("bonus");
    value.recurringTotalPrice = c.decode<Plans::PlanPriceInfo>("recurringTotalPrice");
    value.recurringTotalPriceWithVat = c.decode<Plans::PlanPriceInfo>("recurringTotalPriceWithVat");
    value.totalPrice = c.decode<Plans::PlanPriceInfo>("totalPrice");
    value.totalPriceVat = c.decode<Plans::PlanPriceInfo>("totalPriceVat");
    value.source = c.decode<std::string>("source");
    value.generatedAt = c.decode<std::string>("generatedAt");
    value.technologies = c.decode<std::vector<std::string>>("technologies");
    value.planFrequency = c.decode<std::int64_t>("planFrequency");
    value.totalFrequency = c.decode<std::int64_t>("totalFrequency");
    value.recurringFrequency = c.decode<std::int64_t>("recurringFrequency");
    value.frequencyUnit = c.decode<std::string>("frequencyUnit");
    value.bonusFrequency = c.decode<std::int64_t>("bonusFrequency");
    value.isRecommended = c.decode<bool>("isRecommended");
    value.isCoupon = c.decode<bool>("isCoupon");
    value.freeTrialDays = c.decode<std::int64_t>("freeTrialDays");
    return value;
}

Plans Coding<Plans>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    Plans value;
    value.vatPercentage = c.decode<std::string>("vatPercentage");
    value.coupon = c.decodeIfPresent<std::string>("coupon");
    value.couponInvisible = c.decode<bool>("couponInvisible");
    // Read with the strict call: a fault in a single plan fails the whole answer and does not just
    // drop that plan.
    value.plans = c.decode<std::vector<Plans::OVAPIExternalPlan>>("plans");
    return value;
}

} // namespace Support::Coding
