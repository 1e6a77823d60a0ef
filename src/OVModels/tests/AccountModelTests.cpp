/*
 * Checks the account models from three sides: how subscriptions are ordered and the default one
 * chosen, which texts and codes the account enums give, and how a user survives a trip through the
 * database. The text tests build a bundle with their own string tables in a temporary folder and
 * make it the main bundle for their lifetime. The database tests write and read through separate
 * open calls on one temporary file, and go to the same file with SQLite to see or spoil what is
 * stored.
 */
#include "OVModels/Account/AccountEnums.hpp"
#include "OVModels/Account/OVAPIUser.hpp"
#include "OVModels/Account/OVUser.hpp"
#include "OVModels/Account/PaymentNotificationType.hpp"
#include "OVModels/Account/UserObjects.hpp"
#include "OVModels/Database/Realm.hpp"
#include "Support/Coding/JSON.hpp"

#include "Localizations/L10n.hpp"
#include "Localizations/LocalizationsBundle.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"
#include "tests/support/TempRoot.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace AccountModelTests {

using namespace OVModels;

namespace {

Support::UUID uuid(const char* text)
{
    return *Support::UUID::fromString(text);
}

OVUser::Subscription subscription(const char* id, bool active, double expires, FrequencyUnit unit = FrequencyUnit::month)
{
    OVUser::Subscription value;
    value.id = uuid(id);
    value.name = std::string("plan ") + id;
    value.isActive = active;
    value.expirationDate = Platform::Date{expires};
    value.frequency = 3;
    value.frequencyUnit = unit;
    return value;
}

// A and B differ only in the last digit, so they order by it; idLower begins with letters, which
// sort above the digit 0.
const char* idA = "00000000-0000-4000-8000-00000000000A";
const char* idB = "00000000-0000-4000-8000-00000000000B";
const char* idLower = "aaaaaaaa-0000-4000-8000-000000000000";

TEST(AccountModel, TheDefaultSubscriptionIsTheGreatestAndTheFirstAmongEquals)
{
    const auto activeEarly = subscription(idA, true, 100);
    const auto inactiveLate = subscription(idB, false, 900);
    const auto activeLate = subscription(idA, true, 900);
    const auto activeLateB = subscription(idB, true, 900);
    // Same id, state and date as the original, so neither precedes the other; the name alone tells
    // which of the two was picked.
    auto activeLateBCopy = activeLateB;
    activeLateBCopy.name = "copy";
    struct Case {
        const char* name;
        std::vector<OVUser::Subscription> list;
        std::optional<OVUser::Subscription> expected;
    };
    // Activity decides first, then the expiration date, then the id text. An active plan expiring
    // at 100 therefore beats an inactive one expiring at 900.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"active beats a later inactive", {inactiveLate, activeEarly}, activeEarly},
        {"later expiration wins", {activeEarly, activeLate}, activeLate},
        {"same date: greater id text", {activeLateB, activeLate}, activeLateB},
        {"identical ids: the first stays", {activeLateB, activeLateBCopy}, activeLateB},
        {"ids compare as upper-case text", {subscription(idLower, true, 900), activeLateB},
         subscription(idLower, true, 900)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(defaultSubscription(c.list), c.expected);
    }
    EXPECT_TRUE(inactiveLate < activeEarly);
    EXPECT_TRUE(activeLate >= activeEarly);
    EXPECT_FALSE(activeLate < activeLate);

    const auto components = subscription(idA, true, 0, FrequencyUnit::month).dateComponents();
    EXPECT_EQ(components, (DateComponents{std::nullopt, 3, std::nullopt}));
    EXPECT_EQ(calendarUnit(FrequencyUnit::day), 16u);
    EXPECT_EQ(calendarUnit(FrequencyUnit::month), 8u);
    EXPECT_EQ(calendarUnit(FrequencyUnit::year), 4u);
    // The match is case-sensitive, so "Month" gives nothing.
    EXPECT_FALSE(frequencyUnitFromRawValue("Month"));
}

TEST(AccountModel, TheOrderIsAStrictWeakOrderThatSortCanUse)
{
    // Few dates, few ids, both activity states: many ties, which a broken order would trip on.
    std::mt19937 random(20261217);
    const char* ids[] = {idA, idB, idLower};
    std::vector<OVUser::Subscription> list;
    // Three ids, two states and four dates allow only 24 different combinations, so among 2000
    // entries each comes up about 83 times.
    for (int i = 0; i < 2000; ++i) {
        list.push_back(subscription(ids[random() % 3], random() % 2 == 0, static_cast<double>(random() % 4)));
    }
    for (const auto& a : list) {
        EXPECT_FALSE(a < a);
    }
    // Every triple of 2000 entries would be 8 billion checks, so 20000 are drawn at random; the
    // fixed seed makes a failure repeatable.
    for (int i = 0; i < 20000; ++i) {
        const auto& a = list[random() % list.size()];
        const auto& b = list[random() % list.size()];
        const auto& c = list[random() % list.size()];
        EXPECT_FALSE(a < b && b < a);
        if (a < b && b < c) {
            EXPECT_TRUE(a < c);
        }
        // Incomparability is transitive.
        if (!(a < b) && !(b < a) && !(b < c) && !(c < b)) {
            EXPECT_TRUE(!(a < c) && !(c < a));
        }
    }
    auto sorted = list;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    // Several equal entries may share the top place, so the check asks only that neither the last
    // sorted entry nor the default precedes the other.
    EXPECT_TRUE(!(sorted.back() < *defaultSubscription(list)) && !(*defaultSubscription(list) < sorted.back()));
}

// String tables of our own in a bundle of our own, so each text names its table and key.
class AccountTexts : public ::testing::Test {
protected:
    // The string files must be on disk and the bundle set as main before the reset and reload, so
    // that texts are looked up in this folder. The members below are built before this body runs,
    // so the locale environment is already in place.
    AccountTexts()
    {
        const auto app = root.path() / "App";
        const auto folder = app / "Resources" / "Localizations_Localizations.bundle" / "en.lproj";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Authorization.strings") << "\"login_with_qr_step\" = \"A:step %@\";\n"
                                                         << "\"login_with_qr_step_1_description\" = \"A:d1\";\n"
                                                         << "\"login_with_qr_step_2_description\" = \"A:d2\";\n"
                                                         << "\"login_with_qr_step_3_description\" = \"A:d3\";\n";
        std::ofstream subscription(folder / "Subscription.strings");
        // Four keys with three parts each make twelve entries, such as
        // auto_renewal_off_turn_on_title with the text S:auto_renewal_off_turn_on_title. The
        // prefix A:, S: or L: tells which table a text came from.
        for (const char* key :
             {"auto_renewal_off_update_payment", "auto_renewal_off_turn_on", "auto_renewal_payment_method_expired",
              "auto_renewal_payment_failed"}) {
            for (const char* part : {"title", "subtitle", "primary_button"}) {
                subscription << "\"" << key << "_" << part << "\" = \"S:" << key << "_" << part << "\";\n";
            }
        }
        // This stream has a name and would stay open until the constructor ends, after the reload,
        // so it is closed by hand to get its text to disk.
        subscription.close();
        std::ofstream(folder / "Localizable.strings") << "\"close_button\" = \"L:close\";\n";
        Platform::Bundle::setMain(
            std::make_shared<Platform::Bundle>(app, nlohmann::json{{"CFBundleIdentifier", "com.orvanta.test"}}));
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }
    ~AccountTexts() override
    {
        // Keeps the constructor's order: main bundle first, then reset and reload. A destructor
        // body runs before the members go, so the temporary folder still exists here.
        Platform::Bundle::setMain(nullptr);
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }
    TestSupport::TempRoot root;
    std::shared_ptr<Platform::FakeLocaleEnvironment> environment = std::make_shared<Platform::FakeLocaleEnvironment>();
    // Must stay below environment, which it is built from; members are built in the order they are
    // declared.
    Platform::ScopedLocaleEnvironment scopedEnvironment{environment};
};

TEST_F(AccountTexts, StepsAndPaymentAlertsTakeTheirTextsFromTheirTables)
{
    EXPECT_EQ(stepName(LoginWithCodeStepType::openAnyAppStep), "A:step 1");
    EXPECT_EQ(stepName(LoginWithCodeStepType::directionsToLoginWithCode), "A:step 2");
    EXPECT_EQ(stepName(LoginWithCodeStepType::enterCodeStep), "A:step 3");
    EXPECT_EQ(description(LoginWithCodeStepType::openAnyAppStep), "A:d1");
    EXPECT_EQ(description(LoginWithCodeStepType::directionsToLoginWithCode), "A:d2");
    EXPECT_EQ(description(LoginWithCodeStepType::enterCodeStep), "A:d3");
    EXPECT_TRUE(isSeparatorVisible(LoginWithCodeStepType::openAnyAppStep));
    EXPECT_TRUE(isSeparatorVisible(LoginWithCodeStepType::directionsToLoginWithCode));
    EXPECT_FALSE(isSeparatorVisible(LoginWithCodeStepType::enterCodeStep));

    EXPECT_EQ(paymentNotificationTypeFromRawValue("did_not_charge"), PaymentNotificationType::paymentFailed);
    EXPECT_FALSE(paymentNotificationTypeFromRawValue("DID_NOT_CHARGE"));
    struct Case {
        PaymentNotificationType type;
        const char* key;
    };
    // Each type has one key stem, to which _title, _subtitle or _primary_button is added; the
    // close button comes from the Localizable table for all four.
    const Case cases[] = {
        {PaymentNotificationType::paymentMethodNotSupported, "auto_renewal_off_update_payment"},
        {PaymentNotificationType::turnOnAutoRenewal, "auto_renewal_off_turn_on"},
        {PaymentNotificationType::expiredPaymentMethod, "auto_renewal_payment_method_expired"},
        {PaymentNotificationType::paymentFailed, "auto_renewal_payment_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.type));
        EXPECT_EQ(title(c.type), std::string("S:") + c.key + "_title");
        EXPECT_EQ(description(c.type), std::string("S:") + c.key + "_subtitle");
        EXPECT_EQ(primaryButtonTitle(c.type), std::string("S:") + c.key + "_primary_button");
        EXPECT_EQ(secondaryButtonTitle(c.type), "L:close");
        EXPECT_EQ(alertType(c.type), PaymentNotificationAlertType::warning);
    }
}

TEST(AccountEnums, AccountAgeCodesAsOneCaseKey)
{
    using Support::Coding::decode;
    EXPECT_EQ(Support::Coding::encode(UserAccountAgeStatus::newUser), R"({"newUser":{}})");
    EXPECT_EQ(decode<UserAccountAgeStatus>(R"({"oldUser":{}})"), UserAccountAgeStatus::oldUser);
    // The unknown key is not counted and the extra content of the case's object does no harm, so
    // this still decodes.
    EXPECT_EQ(decode<UserAccountAgeStatus>(R"({"oldUser":{"x":1},"other":2})"), UserAccountAgeStatus::oldUser);
    // No known key and two known keys both fail with the same kind and text.
    for (const char* bad : {"{}", R"({"newUser":{},"oldUser":{}})"}) {
        SCOPED_TRACE(bad);
        try {
            decode<UserAccountAgeStatus>(bad);
            ADD_FAILURE();
        } catch (const Support::Coding::DecodingError& error) {
            EXPECT_EQ(error.kind(), Support::Coding::DecodingErrorKind::typeMismatch);
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.");
        }
    }
    EXPECT_THROW(decode<UserAccountAgeStatus>(R"({"oldUser":true})"), Support::Coding::DecodingError);
}

class AccountDatabase : public ::testing::Test {
protected:
    // store() and readBack() each open the realm for themselves and keep no handle to it, so
    // values pass between them by way of the same file.
    std::shared_ptr<Realm> open()
    {
        RealmConfiguration configuration;
        configuration.fileURL = root.path() / "account.realm";
        configuration.schemaVersion = 1;
        configuration.objectTypes = accountObjectSchemas();
        return Realm::open(configuration);
    }
    void store(User user)
    {
        auto realm = open();
        realm->write([&] { realm->add(user); });
    }
    User readBack(const Support::UUID& id)
    {
        auto found = open()->object<User>(id.uuidString());
        EXPECT_TRUE(found);
        return *found;
    }
    TestSupport::TempRoot root;
};

TEST_F(AccountDatabase, AccountValuesComeBackAfterReopening)
{
    OVUser user;
    user.id = uuid("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    user.username = "user@example.com";
    // Both plans are active and this one expires later, 900 against 100, so reading back must
    // choose it as the default although the first plan is set as default below.
    auto second = subscription(idB, true, 900, FrequencyUnit::year);
    second.appId = "app";
    second.upgradable = true;
    second.productPlanId = "plan";
    user.subscriptions = {subscription(idA, true, 100, FrequencyUnit::day), second};
    user.defaultSubscription = user.subscriptions.front(); // not stored: derived again
    user.newsletterSubscriptionType = NewsletterSubscriptionType(5);
    user.isTwoFactorAuthEnabled = true;
    user.daysAfterSignup = 400;
    user.externalId = uuid(idLower);
    user.roles = {"admin", "beta"};
    store(User::fromOVUser(user));

    const auto object = readBack(user.id);
    {
        // Opened read-only to see the raw text: the id was given in lower case and is stored in
        // upper case. The block closes this connection before the later write.
        SQLite::Database database((root.path() / "account.realm").string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(database.execAndGet("SELECT \"id\" FROM \"User\"").getString(), "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
        EXPECT_EQ(database.execAndGet("SELECT \"externalId\" FROM \"User\"").getString(),
                  "AAAAAAAA-0000-4000-8000-000000000000");
    }
    const auto back = ovUserFrom(object);
    auto expected = user;
    expected.technologies = std::vector<std::string>{}; // absent is stored as an empty list
    expected.defaultSubscription = second;
    EXPECT_EQ(back, expected);
    EXPECT_EQ(back.newsletterSubscriptionType.rawValue(), 5);

    // On is stored as 1 and read back as on; the API record's conversion.
    const char* json = R"({"id":"11111111-1111-4111-8111-111111111111","email":"e@x","allowPromotion":true,
        "serviceCredentials":{"username":"u","password":"p"},"daysAfterSignup":3})";
    const auto apiUser = Support::Coding::decode<OVAPIUser>(json);
    store(User::fromAPIUser(apiUser));
    const auto fromApi = ovUserFrom(readBack(apiUser.id));
    EXPECT_EQ(fromApi.newsletterSubscriptionType, NewsletterSubscriptionType::on());
    // The JSON has no such fields, so the stored user falls back to off and empty lists, and with
    // no subscriptions there is no default.
    EXPECT_FALSE(fromApi.isTwoFactorAuthEnabled);
    EXPECT_TRUE(fromApi.roles.empty());
    EXPECT_TRUE(fromApi.subscriptions.empty());
    EXPECT_FALSE(fromApi.defaultSubscription);
    EXPECT_EQ(fromApi.username, "e@x");
}

TEST_F(AccountDatabase, ApiSubscriptionsTakeDefaultsAndBadStoredValuesFail)
{
    struct Case {
        const char* status;
        bool active;
    };
    // Of the three status texts only "active" gives an active plan. The JSON leaves out the app
    // id, the upgradable flag and the product plan id to show their defaults.
    for (const auto& c : {Case{"active", true}, Case{"canceled", false}, Case{"paused", false}}) {
        SCOPED_TRACE(c.status);
        const auto api = Support::Coding::decode<OVAPISubscription>(
            std::string(R"({"id":")") + idA + R"(","name":"n","status":")" + c.status +
            R"(","expiresAt":5,"renewable":true,"frequency":1,"frequencyUnit":"year"})");
        const auto object = UserSubscription::fromAPISubscription(api);
        EXPECT_EQ(object.isActive(), c.active);
        EXPECT_EQ(object.appId(), "");
        EXPECT_FALSE(object.upgradable());
        EXPECT_EQ(object.productPlanId(), "");
        EXPECT_EQ(object.frequencyUnit(), "year");
    }

    // A stored unit that is not day, month or year fails the whole account.
    OVUser user;
    user.id = uuid(idA);
    user.subscriptions = {subscription(idA, true, 1), subscription(idB, true, 2)};
    auto object = User::fromOVUser(user);
    auto subscriptions = object.subscriptions();
    // The change is made through the list taken from object and must reach the object stored next.
    // The first plan stays valid, so one bad unit out of two is enough for the failure.
    subscriptions[1].setFrequencyUnit("week");
    store(object);
    EXPECT_THROW(ovUserFrom(readBack(user.id)), OVUserSubscription::Failure);

    // A newsletter number outside 16 bits is an error, never a truncated number.
    {
        SQLite::Database database((root.path() / "account.realm").string(), SQLite::OPEN_READWRITE);
        // 65537 is 65536 + 1, so cutting it to 16 bits would leave 1, the number stored for on.
        // With no WHERE the update hits every row, and this test stores one user.
        database.exec("UPDATE \"User\" SET \"newsletterSubscriptionType\" = 65537");
    }
    try {
        readBack(user.id).newsletterSubscriptionType();
        ADD_FAILURE() << "a number outside 16 bits was read";
    } catch (const RealmError& error) {
        EXPECT_EQ(error.code(), RealmError::Code::storage);
    }
}

} // namespace
} // namespace AccountModelTests
