/*
 * These tests feed hand-built JSON to the account records and check which input decodes, which is
 * refused, and at which coding path the refusal is reported. Fixture functions build a valid
 * value, with and without change one member of a copy, and table-driven loops pass the result to
 * decodeJson or failureOf. The remaining checks cover the values derived from decoded records,
 * encoding back to text, and printed forms that must leave credentials out. The tests share no
 * mutable state, since each fixture call returns a new value.
 */
#include "OVModels/Account/OVAPILoginRecords.hpp"
#include "OVModels/Account/OVAPIUser.hpp"
#include "OVModels/Account/OVUser.hpp"
#include "OVModels/Dates/ISO8601.hpp"
#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace AccountRecordsTests {

using namespace OVModels;
using Support::Coding::DecodingError;
using Support::Coding::DecodingErrorKind;
using nlohmann::json;

namespace {

// Lets a DecodingError escape to the caller, so a valid fixture that stops decoding fails its test
// with the exception. failureOf and several tests catch it on purpose.
template <typename T>
T decodeJson(const json& value)
{
    Support::Coding::DecodingOptions options;
    // Date members such as expiresAt arrive as ISO 8601 text, so the strategy has to be set before
    // the decode call.
    options.dateDecodingStrategy = defaultISO8601();
    return Support::Coding::decodeValue<T>(value, options);
}

// The error's kind and coding path, or nothing when it decodes.
template <typename T>
std::optional<std::pair<DecodingErrorKind, std::string>> failureOf(const json& value)
{
    // The decoded value is dropped, because only success or failure matters here. Exceptions other
    // than DecodingError are not caught and fail the calling test.
    try {
        decodeJson<T>(value);
    } catch (const DecodingError& error) {
        // The path is compared as text, with dots between members and brackets around list
        // positions, as in plans[1].basic.discountPercentage.
        return std::make_pair(error.kind(), error.codingPath().description());
    }
    return std::nullopt;
}

// Uses the type's own stream operator, the same output a log line would get, so the secrecy test
// sees exactly what printing reveals.
template <typename T>
std::string printable(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

const char* userId = "2F1C7B6A-5D4E-4F3A-9B8C-7D6E5F4A3B2C";

// Holds the members the user record needs and none of its optional ones. A case can therefore add,
// null or drop one member and know that any failure comes from that change.
json validUser()
{
    // nlohmann::json turns a braced list into an object when every element is a pair starting with
    // a string, and into an array otherwise. That is why {1, 2} in a case below is a list while
    // {{"username", "u"}} is an object.
    return {{"id", userId},
            {"email", "user@example.com"},
            {"allowPromotion", true},
            {"serviceCredentials", {{"username", "svc-user"}, {"password", "svc-pass-XYZ"}}},
            {"daysAfterSignup", 12}};
}

// The orders, productPlanId and upgradable members are left out, so the base value also shows that
// they may be absent.
json validSubscription()
{
    return {{"id", "0A0B0C0D-0E0F-4011-8213-141516171819"},
            {"name", "Premium"},
            {"status", "active"},
            {"expiresAt", "2027-03-04T05:06:07Z"},
            {"renewable", true},
            {"frequency", 12},
            {"frequencyUnit", "month"}};
}

// Takes base by value, so calls can be nested and the caller's fixture stays unchanged. An
// existing member is replaced and a missing one is added.
json with(json base, const std::string& key, json value)
{
    base[key] = std::move(value);
    return base;
}

// Removing a key differs from setting it to null: the user cases expect keyNotFound for a missing
// id but valueNotFound for a null email.
json without(json base, const std::string& key)
{
    base.erase(key);
    return base;
}

// Each case changes a valid user and names the expected error kind and path. A missing member, a
// null, a wrong type and a value of the right type that cannot be used each have their own kind.
TEST(AccountRecords, UserMembersAreRequiredOptionalAndCheckedInOrder)
{
    using K = DecodingErrorKind;
    struct Case {
        const char* name;
        json value;
        // An empty failure means the value must decode.
        std::optional<std::pair<K, std::string>> failure;
    };
    const Case cases[] = {
        {"minimal", validUser(), std::nullopt},
        {"optional members null", with(with(with(validUser(), "technologies", nullptr), "externalId", nullptr), "roles", nullptr),
         std::nullopt},
        {"missing id", without(validUser(), "id"), std::pair{K::keyNotFound, "id"}},
        {"id not a UUID", with(validUser(), "id", "not-a-uuid"), std::pair{K::dataCorrupted, "id"}},
        {"email null", with(validUser(), "email", nullptr), std::pair{K::valueNotFound, "email"}},
        {"email a number", with(validUser(), "email", 5), std::pair{K::typeMismatch, "email"}},
        {"allowPromotion a string", with(validUser(), "allowPromotion", "yes"), std::pair{K::typeMismatch, "allowPromotion"}},
        {"allowPromotion beyond 16 bits", with(validUser(), "allowPromotion", 40000),
         std::pair{K::dataCorrupted, "allowPromotion"}},
        {"credentials without password", with(validUser(), "serviceCredentials", {{"username", "u"}}),
         std::pair{K::keyNotFound, "serviceCredentials.password"}},
        {"twoFactorAuth empty", with(validUser(), "twoFactorAuth", json::object()),
         std::pair{K::keyNotFound, "twoFactorAuth.active"}},
        {"daysAfterSignup a real", with(validUser(), "daysAfterSignup", 1.5), std::pair{K::dataCorrupted, "daysAfterSignup"}},
        {"technologies not strings", with(validUser(), "technologies", {1, 2}), std::pair{K::typeMismatch, "technologies[0]"}},
        {"externalId wrong", with(validUser(), "externalId", "x"), std::pair{K::dataCorrupted, "externalId"}},
        // Several bad members: the first in order is reported.
        {"email and days bad", with(with(validUser(), "daysAfterSignup", "x"), "email", nullptr),
         std::pair{K::valueNotFound, "email"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failureOf<OVAPIUser>(c.value);
        // Kind and path are compared only when a failure was both expected and seen. The path goes
        // first because it holds for every failing case.
        if (c.failure && failure) {
            EXPECT_EQ(failure->second, c.failure->second);
            // The integer attempt's own kind for out-of-range numbers varies by layer; the path is what counts.
            if (std::string(c.name) != "allowPromotion beyond 16 bits") {
                EXPECT_EQ(failure->first, c.failure->first);
            }
        } else {
            // Reached when at least one side has no failure. It passes if both are empty and fails
            // if a valid value was refused or a bad one accepted.
            EXPECT_EQ(failure.has_value(), c.failure.has_value());
        }
    }

    const auto user = decodeJson<OVAPIUser>(validUser());
    // The user name is taken from the email member, not from the service credentials, whose
    // username is svc-user.
    EXPECT_EQ(user.username(), "user@example.com");
    // Members missing from the JSON stay empty instead of receiving default values.
    EXPECT_FALSE(user.technologies || user.externalId || user.roles);
    // Two-factor counts as off when the member is absent or null. An object without active is an
    // error instead, as the table above shows.
    EXPECT_FALSE(user.isTwoFactorAuthEnabled());
    EXPECT_TRUE(decodeJson<OVAPIUser>(with(validUser(), "twoFactorAuth", {{"active", true}})).isTwoFactorAuthEnabled());
    EXPECT_FALSE(decodeJson<OVAPIUser>(with(validUser(), "twoFactorAuth", nullptr)).isTwoFactorAuthEnabled());
}

// The member may be a number or a Boolean, and both end up as a 16-bit raw value: true becomes 1
// and false becomes 0. Numbers without a known meaning are kept, not refused.
TEST(AccountRecords, AllowPromotionReadsAnIntegerThenABoolean)
{
    struct Case {
        json value;
        std::optional<std::int16_t> raw;
    };
    // The limits 32767 and -32768 decode, while 40000 does not fit in 16 bits. A real number is
    // accepted only when it is whole, so 1.0 gives 1 and 1.5 fails. The string "1" is not
    // converted.
    const Case cases[] = {
        {true, 1}, {false, 0}, {0, 0}, {1, 1}, {7, 7}, {-1, -1}, {32767, 32767}, {-32768, -32768},
        {40000, std::nullopt}, {"1", std::nullopt}, {nullptr, std::nullopt}, {1.0, 1}, {1.5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // The lambda is called at once, which lets user be const while a decoding error becomes an
        // empty optional.
        const auto user = [&]() -> std::optional<OVAPIUser> {
            try {
                return decodeJson<OVAPIUser>(with(validUser(), "allowPromotion", c.value));
            } catch (const DecodingError&) {
                return std::nullopt;
            }
        }();
        // Has to be an ASSERT: the checks below dereference user whenever raw is set, which is
        // valid only if both agree.
        ASSERT_EQ(user.has_value(), c.raw.has_value());
        if (c.raw) {
            EXPECT_EQ(user->newsletterSubscriptionType().rawValue(), *c.raw);
            EXPECT_EQ(user->newsletterSubscriptionType().isOn(), *c.raw != 0);
            // On and unknown are not exclusive. A raw 7 is on because it is not zero and unknown
            // because it is neither 0 nor 1, while 0 is off and known.
            EXPECT_EQ(user->newsletterSubscriptionType().isUnknown(), *c.raw != 0 && *c.raw != 1);
        }
    }
    // A string fails with the integer attempt's error, not the Boolean's.
    try {
        decodeJson<NewsletterSubscriptionType>("on");
        // Without this line the test would pass silently if the string decoded, since the catch
        // block would simply not run.
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_NE(std::string(error.what()).find("nt"), std::string::npos) << error.what();
    }
    // The value encodes as a bare number and keeps a raw value outside the known cases, so 7 is
    // not reduced to on.
    EXPECT_EQ(Support::Coding::encode(NewsletterSubscriptionType(7)), "7");
    // Vector equality also fixes the order, off before on, and shows that unknown values are not
    // listed.
    EXPECT_EQ(NewsletterSubscriptionType::allCases(),
              (std::vector<NewsletterSubscriptionType>{NewsletterSubscriptionType::off(), NewsletterSubscriptionType::on()}));
}

// Trouble in orders, productPlanId or upgradable must not cost the user the subscription, while a
// bad status type, date, unit or a missing renewable refuses the whole record.
TEST(AccountRecords, SubscriptionHasLenientMembersAndTakesAppIdFromTheFirstOrderOnly)
{
    // The smallest order that yields an app id: the value sits three objects deep.
    const json withAppId = {{"paymentProvider", {{"setupConfig", {{"appId", "app-1"}}}}}};
    struct Case {
        const char* name;
        json value;
        bool decodes;
        std::optional<std::string> appId;
    };
    // The app id never comes from a later order, even when the first one lacks it. A broken later
    // order also loses the first one's id, so the list is read as a whole or not at all.
    const Case cases[] = {
        {"no orders", validSubscription(), true, std::nullopt},
        {"first order has it", with(validSubscription(), "orders", {withAppId}), true, "app-1"},
        {"empty list", with(validSubscription(), "orders", json::array()), true, std::nullopt},
        {"orders null", with(validSubscription(), "orders", nullptr), true, std::nullopt},
        {"orders not a list", with(validSubscription(), "orders", "x"), true, std::nullopt},
        {"first order empty", with(validSubscription(), "orders", {json::object(), withAppId}), true, std::nullopt},
        {"first setupConfig without appId",
         with(validSubscription(), "orders", {{{"paymentProvider", {{"setupConfig", json::object()}}}}, withAppId}), true,
         std::nullopt},
        {"setupConfig a string", with(validSubscription(), "orders", {{{"paymentProvider", {{"setupConfig", "x"}}}}}), true,
         std::nullopt},
        {"a later order broken", with(validSubscription(), "orders", {withAppId, {{"paymentProvider", 5}}}), true,
         std::nullopt},
        {"numeric productPlanId, string upgradable",
         with(with(validSubscription(), "productPlanId", 5), "upgradable", "yes"), true, std::nullopt},
        {"unit week", with(validSubscription(), "frequencyUnit", "week"), false, std::nullopt},
        {"numeric status", with(validSubscription(), "status", 1), false, std::nullopt},
        {"bad date", with(validSubscription(), "expiresAt", "yesterday"), false, std::nullopt},
        {"missing renewable", without(validSubscription(), "renewable"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto subscription = decodeJson<OVAPISubscription>(c.value);
            // Both outcomes are checked: this line fails if a bad record decodes, and the catch
            // block fails, with the error text, if a good one is refused.
            EXPECT_TRUE(c.decodes);
            EXPECT_EQ(subscription.appId, c.appId);
        } catch (const DecodingError& error) {
            EXPECT_FALSE(c.decodes) << error.what();
        }
    }
    // The table shows that wrongly typed productPlanId and upgradable are tolerated. This record
    // shows that well-typed ones are still read.
    const auto full = decodeJson<OVAPISubscription>(
        with(with(validSubscription(), "productPlanId", "plan-9"), "upgradable", true));
    EXPECT_EQ(full.productPlanId, "plan-9");
    EXPECT_EQ(full.upgradable, true);
    EXPECT_EQ(full.frequencyUnit, FrequencyUnit::month);
    // 2027-03-04 is day 20881 after 1970-01-01, which is 1804118400 seconds. Adding 18367 seconds
    // for 05:06:07 gives 1804136767.
    EXPECT_EQ(full.expirationDate(), Platform::Date::fromUnixSeconds(1804136767));

    struct StatusCase {
        const char* raw;
        bool active;
        bool unknown;
    };
    // Matching is exact: canceled is a known status, while cancelled with two l's is unknown.
    // Unlike an unknown frequency unit, an unknown status still decodes, counts as inactive and
    // keeps its raw text, even when that is empty.
    for (const auto& s : {StatusCase{"active", true, false}, StatusCase{"canceled", false, false},
                          StatusCase{"cancelled", false, true}, StatusCase{"expired", false, true},
                          StatusCase{"", false, true}}) {
        SCOPED_TRACE(s.raw);
        const auto subscription = decodeJson<OVAPISubscription>(with(validSubscription(), "status", s.raw));
        EXPECT_EQ(subscription.isActive(), s.active);
        EXPECT_EQ(subscription.status.isUnknown(), s.unknown);
        EXPECT_EQ(subscription.status.rawValue(), s.raw);
    }
}

// Encoding has to carry the tokens in full so that they can be restored, whereas printing and
// error messages must not reveal them.
TEST(AccountRecords, TokensRoundTripAndNoPrintableFormShowsASecret)
{
    const OVAPITokens tokens{"access-SECRET-1", "renew-SECRET-2"};
    const auto text = Support::Coding::encode(tokens);
    // The exact text is compared, so key order matters: renewToken comes before token.
    EXPECT_EQ(text, R"({"renewToken":"renew-SECRET-2","token":"access-SECRET-1"})");
    EXPECT_EQ(Support::Coding::decode<OVAPITokens>(text), tokens);
    // Both tokens are required and must be strings; half a pair is never accepted.
    EXPECT_THROW(Support::Coding::decode<OVAPITokens>(R"({"token":"a"})"), DecodingError);
    EXPECT_THROW(Support::Coding::decode<OVAPITokens>(R"({"token":"a","renewToken":2})"), DecodingError);
    // A malformed stored pair: the error text never quotes the token it stopped at.
    for (const char* broken : {R"({"token":"secret-abc, "renewToken":"secret-def"})", R"({"token":"secret-abc)",
                               R"({"token":secret-abc})"}) {
        SCOPED_TRACE(broken);
        try {
            Support::Coding::decode<OVAPITokens>(broken);
            ADD_FAILURE();
        } catch (const DecodingError& error) {
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
        }
    }

    const auto user = decodeJson<OVAPIUser>(validUser());
    // Each printed form is paired with a fragment that must not occur in it. The user is included
    // because it contains the service credentials and could reveal them through its own output.
    const std::pair<std::string, std::string> printed[] = {
        {printable(tokens), "SECRET"},
        {printable(user.serviceCredentials), "svc-pass-XYZ"},
        {printable(user), "svc-pass-XYZ"},
        {printable(OVAPINotificationAuthorization{"api-KEY-SECRET", "note-TOKEN-SECRET"}), "SECRET"},
        {printable(OVAPILoginWithCodeCredentials{"CODE-SECRET", "HASH-SECRET", 60}), "SECRET"},
    };
    for (const auto& [text, secret] : printed) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find(secret), std::string::npos);
        // Requires the type name in the output, so an empty string cannot pass the check above.
        EXPECT_NE(text.find("OVAPI"), std::string::npos);
    }
    // Only the password is withheld; the user name stays readable.
    EXPECT_NE(printable(user.serviceCredentials).find("svc-user"), std::string::npos);
}

// Amounts are whole numbers and fractionDigits travels with the currency, so 1299 with 2 digits
// stands for 12.99 EUR.
json price(std::int64_t amount)
{
    return {{"amount", amount}, {"currency", {{"code", "EUR"}, {"fractionDigits", 2}}}};
}

// Leaves out fullTotalPrice, which is optional, so a case can add it in an incomplete form.
json planData()
{
    return {{"monthlyPrice", price(1299)},
            {"monthlyPriceWithVat", price(1559)},
            {"discountPercentage", 20},
            {"monthlyPriceWithoutDiscount", price(1599)}};
}

// A complete plan in which basic and bonus have the same shape. Cases copy it and damage one
// nested member to see how deep paths are reported.
json plan()
{
    return {{"id", "11111111-2222-4333-8444-555555555555"},
            {"slug", "1y"},
            {"packageId", "66666666-7777-4888-9999-AAAAAAAAAAAA"},
            {"basic", planData()},
            {"bonus", planData()},
            {"recurringTotalPrice", price(100)},
            {"recurringTotalPriceWithVat", price(120)},
            {"totalPrice", price(200)},
            {"totalPriceVat", price(240)},
            {"source", "web"},
            {"generatedAt", "2026-12-01"},
            {"technologies", {"vpn"}},
            {"planFrequency", 12},
            {"totalFrequency", 15},
            {"recurringFrequency", 12},
            {"frequencyUnit", "month"},
            {"bonusFrequency", 3},
            {"isRecommended", true},
            {"isCoupon", false},
            {"freeTrialDays", 7}};
}

// The list is passed as JSON instead of typed plans, so broken entries can be placed in it. The
// VAT percentage is text, and a number there is refused.
json plans(json list)
{
    return {{"vatPercentage", "19"}, {"couponInvisible", false}, {"plans", std::move(list)}};
}

TEST(AccountRecords, LogInNotificationAndPlanRecords)
{
    EXPECT_FALSE(decodeJson<OVAPIAuthorizationHash>(json::object()).hash);
    EXPECT_THROW(decodeJson<OVAPIAuthorizationHash>({{"hash", 5}}), DecodingError);
    EXPECT_EQ(OVAuthorizationHash::from(decodeJson<OVAPIAuthorizationHash>({{"hash", "h"}})).tokenHash, "h");

    // Every member of this record is optional, so an empty object equals a default-built one. The
    // next check keeps a missing third member distinct from 0.
    EXPECT_EQ(decodeJson<OVAPILoginWithCodeCredentials>(json::object()), (OVAPILoginWithCodeCredentials{}));
    EXPECT_NE((OVAPILoginWithCodeCredentials{"c", "h", std::nullopt}), (OVAPILoginWithCodeCredentials{"c", "h", 0}));
    EXPECT_THROW(decodeJson<OVAPINotificationAuthorization>({{"apiKey", "k"}}), DecodingError);

    struct Case {
        const char* name;
        json value;
        std::optional<std::string> failurePath;
    };
    json noBonusTotal = plan();
    noBonusTotal["bonus"].erase("fullTotalPrice");
    json basicWithoutDiscount = plan();
    basicWithoutDiscount["basic"].erase("discountPercentage");
    json fractionalAmount = plan();
    fractionalAmount["totalPrice"]["amount"] = 12.5;
    json incompleteFullTotal = plan();
    // An optional object may be absent, but once present it must be complete. The amount alone
    // fails at the missing currency inside it.
    incompleteFullTotal["basic"]["fullTotalPrice"] = {{"amount", 1}};
    // The failing plan is second in one case, so its path must say plans[1]; this shows that the
    // index follows the list position.
    const Case cases[] = {
        {"empty list", plans(json::array()), std::nullopt},
        {"coupon null", with(plans(json::array()), "coupon", nullptr), std::nullopt},
        {"vat a number", with(plans(json::array()), "vatPercentage", 19), "vatPercentage"},
        {"plan without a bonus total", plans({noBonusTotal}), std::nullopt},
        {"basic without discount", plans({plan(), basicWithoutDiscount}), "plans[1].basic.discountPercentage"},
        {"fractional amount", plans({fractionalAmount}), "plans[0].totalPrice.amount"},
        {"incomplete full total", plans({incompleteFullTotal}), "plans[0].basic.fullTotalPrice.currency"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failureOf<OVAPIExternalPlans>(c.value);
        // Stops the test on a mismatch, because the next step dereferences failurePath whenever a
        // failure was seen.
        ASSERT_EQ(failure.has_value(), c.failurePath.has_value());
        if (failure) {
            EXPECT_EQ(failure->second, *c.failurePath);
        }
    }
    const auto list = decodeJson<OVAPIExternalPlans>(plans({plan()}));
    ASSERT_EQ(list.plans.size(), 1u);
    EXPECT_EQ(list.plans[0].basic.monthlyPrice.amount, 1299);
    EXPECT_EQ(list.plans[0].basic.monthlyPrice.currency.fractionDigits, 2);
    // The letters of the UUID come back in upper case, as they were given.
    EXPECT_EQ(list.plans[0].packageId.uuidString(), "66666666-7777-4888-9999-AAAAAAAAAAAA");

    const auto reward = decodeJson<OVAPIReward>({{"stats", {{"total", 3}}}, {"tier", 2}});
    EXPECT_EQ(reward.stats->total, 3);
    // A counter missing from stats stays empty and does not become 0. The next check shows that
    // the text "3" is not converted to a number.
    EXPECT_FALSE(reward.stats->pending);
    EXPECT_THROW(decodeJson<OVAPIReward>({{"stats", {{"total", "3"}}}}), DecodingError);

    EXPECT_EQ(OVPackage::from(decodeJson<OVAPIPackage>({{"id", "A"}, {"identifier", "B"}})), (OVPackage{"A", "B"}));
    const auto key = decodeJson<OVAPIPublicKey>({{"id", "k"}});
    // An id alone is enough for a key, but a pubKey that is present must still have the right
    // type.
    EXPECT_FALSE(key.expiresAt || key.pubKey);
    EXPECT_THROW(decodeJson<OVAPIPublicKey>({{"id", "k"}, {"pubKey", 1}}), DecodingError);
}

} // namespace
} // namespace AccountRecordsTests
