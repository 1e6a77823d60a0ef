// The web content blocker's records: the backend's JSON with its lenient slug, the category
// bits, the stored device configuration on a real file reopened, and the error texts.

#include "OVModels/Database/Realm.hpp"
#include "OVModels/Features/WebContentBlockerObjects.hpp"
#include "OVModels/Features/WebContentBlockerRecords.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"
#include "tests/support/TempRoot.hpp"

#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;
using Slug = OVAPIWebContentBlockerCategorySlugType;
using CategoryType = OVAPIWebContentBlockerCategoryType;

// A default-typed category without slug, rules, device or user id. Tests that need those set them
// on the returned value.
OVAPIWebContentBlockerCategory category(std::string id, std::optional<std::int64_t> flag = std::nullopt)
{
    OVAPIWebContentBlockerCategory value;
    value.id = std::move(id);
    // Reads `value.id` and not `id`, which was moved from on the line before.
    value.name = "name of " + value.id;
    value.bitwiseFlag = flag;
    value.type = CategoryType::default_;
    return value;
}

TEST(WebContentBlockerRecordsTest, RawTextsAndFilters)
{
    // Each pair is checked in three directions: value to text, text to value, and JSON string to
    // value. A renamed raw text therefore fails even if the two conversions still agree with each
    // other.
    const std::vector<std::pair<Slug, std::string>> slugs = {
        {Slug::adult, "adult"},       {Slug::drugs, "drugs"},       {Slug::gambling, "gambling"},
        {Slug::spam, "spam"},         {Slug::weapons, "weapons"},   {Slug::tobacco, "tobacco"},
        {Slug::phishing, "phishing"}, {Slug::hate_and_profanity, "hate_and_profanity"}, {Slug::malware, "malware"},
    };
    std::set<std::string> seen;
    for (const auto& [slug, text] : slugs) {
        EXPECT_EQ(rawValue(slug), text);
        EXPECT_EQ(webContentBlockerSlugFromRawValue(text), slug);
        // The added quotes turn the bare text into a complete JSON string document.
        EXPECT_EQ(Support::Coding::decode<Slug>("\"" + text + "\""), slug);
        EXPECT_TRUE(seen.insert(text).second);
    }
    // Near misses in case, separator and trailing space. The lookup neither trims nor folds case,
    // and it reports a miss as nullopt instead of throwing.
    for (const char* other : {"Adult", "hate-and-profanity", "", "malware "}) {
        EXPECT_EQ(webContentBlockerSlugFromRawValue(other), std::nullopt) << other;
    }
    // On its own a slug's JSON is strict.
    EXPECT_THROW(Support::Coding::decode<Slug>("\"violence\""), DecodingError);

    const std::vector<std::tuple<CategoryType, std::string, std::string>> types = {
        {CategoryType::default_, "default", "?type=default"},
        {CategoryType::user, "user", ""},
        {CategoryType::selected, "selected", ""},
    };
    for (const auto& [type, text, query] : types) {
        EXPECT_EQ(rawValue(type), text);
        EXPECT_EQ(filter(type), query);
        EXPECT_EQ(Support::Coding::decode<CategoryType>("\"" + text + "\""), type);
    }
    // These are whole JSON documents with their own quotes, so a number and null can be tried as
    // well. A category type has no lenient reading: a wrong case throws just as a wrong JSON type
    // does.
    for (const char* other : {"\"Default\"", "\"\"", "0", "null"}) {
        EXPECT_THROW(Support::Coding::decode<CategoryType>(other), DecodingError) << other;
    }
}

TEST(WebContentBlockerRecordsTest, CategoryJSON)
{
    // Holds the members without the outer braces, so that a row's `extra`, which brings its own
    // leading comma, can be appended before the object is closed.
    const std::string base = R"("id":"c1","name":"Adult","rules":[{"value":"example.com","type":"domain"}],"type":"user")";
    // `slug` is compared only when `decodes` is true. In the failing rows it is just a filler.
    struct Row {
        std::string extra;
        bool decodes;
        std::optional<Slug> slug;
    };
    // The leniency is for the slug's text, not its JSON type: "violence" or "ADULT" reads as no
    // slug and keeps the category, while 5 or an array fails the whole category. The other
    // optionals stay strict when present, so a flag of "4" or 4.5 throws and is neither converted
    // nor rounded.
    const std::vector<Row> rows = {
        {R"(,"slug":"hate_and_profanity")", true, Slug::hate_and_profanity},
        {R"(,"slug":"violence")", true, std::nullopt},
        {R"(,"slug":"")", true, std::nullopt},
        {R"(,"slug":"ADULT")", true, std::nullopt},
        {"", true, std::nullopt},
        {R"(,"slug":null)", true, std::nullopt},
        {R"(,"slug":5)", false, std::nullopt},
        {R"(,"slug":["adult"])", false, std::nullopt},
        {R"(,"bitwiseFlag":"4")", false, std::nullopt},
        {R"(,"bitwiseFlag":4.5)", false, std::nullopt},
        {R"(,"deviceId":7)", false, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto json = "{" + base + row.extra + "}";
        if (!row.decodes) {
            EXPECT_THROW(Support::Coding::decode<OVAPIWebContentBlockerCategory>(json), DecodingError) << json;
            continue;
        }
        const auto read = Support::Coding::decode<OVAPIWebContentBlockerCategory>(json);
        EXPECT_EQ(read.slug, row.slug) << json;
        EXPECT_EQ(read.type, CategoryType::user);
        // Fatal, because the next lines index the first rule.
        ASSERT_EQ(read.rules.size(), 1U);
        EXPECT_EQ(read.rules[0].value, "example.com");
        EXPECT_EQ(read.rules[0].type, "domain");
    }
    // Required members.
    for (const char* key : {"id", "name", "rules", "type"}) {
        // Parsed anew for each key, so exactly one member is missing at a time and a failure
        // points to that key.
        auto object = nlohmann::json::parse("{" + base + "}");
        object.erase(key);
        EXPECT_THROW(Support::Coding::decode<OVAPIWebContentBlockerCategory>(object.dump()), DecodingError) << key;
    }
    // A rule without its "type" is not skipped; the error spreads and the category fails to
    // decode.
    EXPECT_THROW(Support::Coding::decode<OVAPIWebContentBlockerCategory>(
                     R"({"id":"c","name":"n","rules":[{"value":"x"}],"type":"user"})"),
                 DecodingError);

    // Absent optionals are left out; present ones written back as read.
    EXPECT_EQ(Support::Coding::encode(Support::Coding::decode<OVAPIWebContentBlockerCategory>("{" + base + "}")),
              R"({"id":"c1","name":"Adult","rules":[{"type":"domain","value":"example.com"}],"type":"user"})");
    // The text equality relies on the encoder writing keys in alphabetical order, so expected
    // texts must be written that way. In the check above, a rule read as value then type comes
    // back as type then value. The flag here is the lowest signed 64-bit number and must survive
    // the round trip unchanged.
    const std::string full = R"({"bitwiseFlag":-9223372036854775808,"deviceId":"d","id":"c2","name":"N","rules":[],)"
                             R"("slug":"malware","type":"selected","userId":"u"})";
    EXPECT_EQ(Support::Coding::encode(Support::Coding::decode<OVAPIWebContentBlockerCategory>(full)), full);

    // The last two constructor arguments are the device id and the user id, in that order: the
    // expected JSON has "userId" and no "deviceId".
    const OVAPIWebContentBlockerCategory made("c3", "Spam", 8, {{"v", "t"}}, Slug::spam, CategoryType::default_,
                                              std::nullopt, "u");
    EXPECT_EQ(Support::Coding::encode(made),
              R"({"bitwiseFlag":8,"id":"c3","name":"Spam","rules":[{"type":"t","value":"v"}],"slug":"spam","type":"default","userId":"u"})");
}

TEST(WebContentBlockerRecordsTest, DeviceConfigJSON)
{
    // Written with sorted keys, in the nested category too, so that it can be compared directly
    // with the encoded result.
    const std::string full =
        R"({"categories":[{"bitwiseFlag":1,"id":"c1","name":"A","rules":[],"type":"default"}],"deviceId":"dev",)"
        R"("enabled":false,"id":"cfg","protection":true,"state":"error","userId":"usr"})";
    const auto read = Support::Coding::decode<WebContentBlockerDeviceConfig>(full);
    EXPECT_EQ(read.id, "cfg");
    EXPECT_EQ(read.deviceId, "dev");
    EXPECT_EQ(read.userId, "usr");
    EXPECT_TRUE(read.protection);
    EXPECT_FALSE(read.enabled);
    EXPECT_EQ(read.state, WebContentBlockerState::error);
    EXPECT_EQ(Support::Coding::encode(read), full);

    // Holds just the members a configuration can't do without. Encoding it again must give the
    // same text, so missing optionals may not come back as null.
    const std::string bare = R"({"categories":[],"enabled":true,"id":"cfg","protection":false})";
    const auto minimal = Support::Coding::decode<WebContentBlockerDeviceConfig>(bare);
    EXPECT_EQ(minimal.state, std::nullopt);
    EXPECT_EQ(minimal.deviceId, std::nullopt);
    EXPECT_EQ(Support::Coding::encode(minimal), bare);

    // Each text breaks one rule. The state is strict, unlike a category's slug: "paused" or
    // "Active" throws. "protection" and "categories" are required, 1 is no boolean, an incomplete
    // category fails the whole configuration, and the categories must be an array.
    for (const char* bad : {
             R"({"categories":[],"enabled":true,"id":"cfg","protection":false,"state":"paused"})",
             R"({"categories":[],"enabled":true,"id":"cfg","protection":false,"state":"Active"})",
             R"({"categories":[],"enabled":true,"id":"cfg"})",
             R"({"enabled":true,"id":"cfg","protection":false})",
             R"({"categories":[],"enabled":1,"id":"cfg","protection":false})",
             R"({"categories":[{"id":"c"}],"enabled":true,"id":"cfg","protection":false})",
             R"({"categories":{},"enabled":true,"id":"cfg","protection":false})",
         }) {
        EXPECT_THROW(Support::Coding::decode<WebContentBlockerDeviceConfig>(bad), DecodingError) << bad;
    }
}

TEST(WebContentBlockerRecordsTest, CategoryBits)
{
    struct Row {
        std::vector<std::optional<std::int64_t>> flags;
        std::optional<std::int64_t> bits;
    };
    // The flags are joined with bitwise or, not added: 1 and 4 give 5, 2 and 2 stay 2, and 3 (011)
    // with 6 (110) gives 7. Missing flags are skipped. When none is present the result is nullopt,
    // which is distinct from the 0 that a single flag of 0 gives. A flag of -1 has every bit set,
    // so the result stays -1 whatever else is joined to it.
    const std::vector<Row> rows = {
        {{1, 4, std::nullopt}, 5},
        {{2, 2}, 2},
        {{}, std::nullopt},
        {{std::nullopt, std::nullopt}, std::nullopt},
        {{0}, 0},
        {{std::nullopt, 3, 6}, 7},
        {{std::int64_t{1} << 62, -1}, -1},
    };
    for (const auto& row : rows) {
        WebContentBlockerDeviceConfig config;
        for (std::size_t i = 0; i < row.flags.size(); ++i) {
            config.categories.push_back(category("c" + std::to_string(i), row.flags[i]));
        }
        EXPECT_EQ(config.categoryBitwiseValue(), row.bits) << row.flags.size();
    }
}

// GoogleTest builds a new fixture for each test, so every test has its own root and its own store
// file. Objects of one test can't show up in another.
class WebContentBlockerStoreTest : public ::testing::Test {
protected:
    WebContentBlockerStoreTest()
    {
        config.fileURL = root.path() / "blocker.sqlite";
        // Each object type the tests store has to be covered by these schemas, the categories and
        // rules nested in a configuration included.
        config.objectTypes = webContentBlockerObjectSchemas();
    }

    TestSupport::TempRoot root;
    RealmConfiguration config;
};

TEST_F(WebContentBlockerStoreTest, DeviceConfigurationsRoundTripThroughAReopenedFile)
{
    // Between them the three categories use all three types. One carries a slug, rules and a
    // device id, one a user id but no flag, and one a flag alone, so both present and absent
    // optionals reach the file.
    auto adult = category("c-adult", 1);
    adult.slug = Slug::adult;
    adult.rules = {{"example.com", "domain"}, {"*.example.net", "wildcard"}};
    adult.deviceId = "device-1";
    auto mine = category("c-mine");
    mine.type = CategoryType::user;
    mine.userId = "user-1";
    auto picked = category("c-picked", 4);
    picked.type = CategoryType::selected;

    // The second configuration leaves out both ids and the third has no state, so nullopt has to
    // survive storage in those fields as well.
    const std::vector<WebContentBlockerDeviceConfig> configs = {
        {"config-1", "user-1", "device-1", true, false, {adult, mine, picked}, WebContentBlockerState::active},
        {"config-2", std::nullopt, std::nullopt, false, true, {}, WebContentBlockerState::error},
        {"config-3", "user-3", "device-3", true, true, {}, std::nullopt},
    };
    for (const auto& value : configs) {
        const WebContentBlockerDeviceConfigDBO object(value);
        // Converting a record makes a free object. It isn't stored until a realm adds it, and this
        // one never is.
        EXPECT_FALSE(object.isStored());
        // The handle lasts for one round of the loop, so each configuration is written through its
        // own open, and the reads below use yet another.
        auto realm = Realm::open(config);
        realm->write([&] {
            WebContentBlockerDeviceConfigDBO stored(value);
            realm->add(stored);
        });
    }
    auto realm = Realm::open(config);
    // All three belong to config-1. They were never added by themselves, so adding a configuration
    // also stores the categories it lists.
    EXPECT_EQ(realm->objects<WebContentBlockerCategoryDBO>().size(), 3U);
    for (const auto& value : configs) {
        const auto stored = realm->object<WebContentBlockerDeviceConfigDBO>(value.id);
        ASSERT_TRUE(stored) << value.id;
        // The stored object keeps the state as raw text, while the record holds the enumeration,
        // hence the conversion before comparing.
        EXPECT_EQ(stored->state(), value.state ? std::optional<std::string>(rawValue(*value.state)) : std::nullopt);
        const WebContentBlockerDeviceConfig read(*stored);
        // Every field, the categories' rules, slugs and types included.
        EXPECT_EQ(Support::Coding::encode(read), Support::Coding::encode(value)) << value.id;
    }
    const auto stored = realm->object<WebContentBlockerCategoryDBO>("c-adult");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->slug(), "adult");
    EXPECT_EQ(stored->type(), "default");
    EXPECT_EQ(stored->rules().size(), 2U);
}

TEST_F(WebContentBlockerStoreTest, StoredTextsReadWithoutFailing)
{
    // The first three fields are written to the file as they are, and the last three are what the
    // record should hold after reading.
    struct Row {
        std::string type;
        std::optional<std::string> slug;
        std::optional<std::string> state;
        CategoryType readType;
        std::optional<Slug> readSlug;
        std::optional<WebContentBlockerState> readState;
    };
    // Reading from the store forgives what JSON decoding rejects: an unknown type becomes
    // `default_`, and an unknown slug or state becomes nullopt. Case counts here too, so "USER"
    // reads as `default_` and not as `user`.
    const std::vector<Row> rows = {
        {"USER", "Adult", "ACTIVE", CategoryType::default_, std::nullopt, std::nullopt},
        {"", "", "", CategoryType::default_, std::nullopt, std::nullopt},
        {"default", "phishing", "error", CategoryType::default_, Slug::phishing, WebContentBlockerState::error},
        {"selected", std::nullopt, "paused", CategoryType::selected, std::nullopt, std::nullopt},
        {"user", "drugs", "active", CategoryType::user, Slug::drugs, WebContentBlockerState::active},
    };
    {
        // The enclosing block ends this handle before the file is opened again for reading.
        auto realm = Realm::open(config);
        realm->write([&] {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                WebContentBlockerCategoryDBO categoryObject;
                categoryObject.setId("c" + std::to_string(i));
                // The setters take plain text. Building the objects by hand is what lets texts
                // outside the enumerations reach the file, since a conversion from a record could
                // only write known ones.
                categoryObject.setType(rows[i].type);
                categoryObject.setSlug(rows[i].slug);
                WebContentBlockerDeviceConfigDBO object;
                object.setId("d" + std::to_string(i));
                object.setState(rows[i].state);
                object.setCategories({categoryObject});
                realm->add(object);
            }
        });
    }
    auto realm = Realm::open(config);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WebContentBlockerDeviceConfig read(*realm->object<WebContentBlockerDeviceConfigDBO>("d" + std::to_string(i)));
        ASSERT_EQ(read.categories.size(), 1U);
        EXPECT_EQ(read.categories[0].type, rows[i].readType) << rows[i].type;
        EXPECT_EQ(read.categories[0].slug, rows[i].readSlug) << rows[i].slug.value_or("-");
        EXPECT_EQ(read.state, rows[i].readState) << rows[i].state.value_or("-");
    }
}

TEST_F(WebContentBlockerStoreTest, NewObjectsStartEmpty)
{
    // No realm is opened in this test: a free object must already have readable defaults.
    const WebContentBlockerDeviceConfigDBO device;
    EXPECT_EQ(device.id(), "");
    EXPECT_EQ(device.deviceId(), std::nullopt);
    EXPECT_FALSE(device.protection());
    EXPECT_TRUE(device.categories().empty());
    EXPECT_EQ(device.state(), std::nullopt);
    const WebContentBlockerCategoryDBO categoryObject;
    EXPECT_TRUE(categoryObject.rules().empty());
    EXPECT_EQ(categoryObject.bitwiseFlag(), std::nullopt);
    EXPECT_EQ(categoryObject.slug(), std::nullopt);
    const WebContentBlockerCategoryRuleDBO rule;
    EXPECT_EQ(rule.value(), "");
    EXPECT_EQ(rule.type(), "");

    // Two conversions of one record are two free objects with the same fields.
    const auto value = category("c", 2);
    const WebContentBlockerCategoryDBO first(value);
    const WebContentBlockerCategoryDBO second(value);
    // `isSameObject` is about identity, not content, so equal fields don't make two objects the
    // same.
    EXPECT_FALSE(first.isSameObject(second));
    EXPECT_EQ(first.id(), second.id());
    EXPECT_EQ(first.bitwiseFlag(), 2);
}

TEST_F(WebContentBlockerStoreTest, OneCategoryListedTwiceIsStoredOnceAndListedTwice)
{
    auto realm = Realm::open(config);
    realm->write([&] {
        WebContentBlockerCategoryDBO shared(category("c1", 1));
        WebContentBlockerCategoryDBO other(category("c2", 4));
        WebContentBlockerDeviceConfigDBO object;
        object.setId("config");
        // The list keeps its order and its repeats, while the category itself is stored once under
        // its id: three entries, two stored objects.
        object.setCategories({shared, other, shared});
        realm->add(object);
    });
    // Drops the handle first, so that the checks run on a newly opened realm and not on the one
    // that wrote.
    realm.reset();
    realm = Realm::open(config);
    EXPECT_EQ(realm->objects<WebContentBlockerCategoryDBO>().size(), 2U);
    const WebContentBlockerDeviceConfig read(*realm->object<WebContentBlockerDeviceConfigDBO>("config"));
    ASSERT_EQ(read.categories.size(), 3U);
    EXPECT_EQ(read.categories[0].id, "c1");
    EXPECT_EQ(read.categories[2].id, "c1");
    // 1, 4 and 1 joined bit by bit give 5; adding them up would give 6.
    EXPECT_EQ(read.categoryBitwiseValue(), 5);
}

TEST_F(WebContentBlockerStoreTest, ACategoryStoredAgainUnderItsIdIsUpdatedForEveryListHoldingIt)
{
    auto realm = Realm::open(config);
    realm->write([&] {
        WebContentBlockerDeviceConfigDBO object(
            WebContentBlockerDeviceConfig("a", std::nullopt, std::nullopt, true, true, {category("c1", 1)}, std::nullopt));
        realm->add(object);
    });
    realm->write([&] {
        // This `c1` is a separate object with the same id and a new flag. Adding it must replace
        // the stored fields, and neither fail as a duplicate nor create a second row.
        WebContentBlockerDeviceConfigDBO object(
            WebContentBlockerDeviceConfig("b", std::nullopt, std::nullopt, true, true, {category("c1", 16)}, std::nullopt));
        realm->add(object);
    });
    realm.reset();
    realm = Realm::open(config);
    EXPECT_EQ(realm->objects<WebContentBlockerCategoryDBO>().size(), 1U);
    for (const char* id : {"a", "b"}) {
        const WebContentBlockerDeviceConfig read(*realm->object<WebContentBlockerDeviceConfigDBO>(id));
        // Configuration "a" was written with flag 1 but refers to the shared category, so it now
        // reads 16 as well. A private copy would still give 1, and merged flags would give 17.
        EXPECT_EQ(read.categoryBitwiseValue(), 16) << id;
    }
}

// Adds nothing to its base; it gives the text tests the shipped tables under a suite name of their
// own.
class WebContentBlockerTextsTest : public ShippedTablesTest {};

TEST_F(WebContentBlockerTextsTest, ErrorTextsAndButtons)
{
    const std::vector<std::tuple<WebContentBlockerErrorType, std::string, bool>> rows = {
        {WebContentBlockerErrorType::restart, "webContentBlockerSettingsRestartErrorTitle", true},
        {WebContentBlockerErrorType::switchToWireguard, "web_content_blocker_settings_wireguard_error_title", false},
        {WebContentBlockerErrorType::ipv6NotSupported, "web_content_blocker_settings_ipv6_error_title", false},
    };
    for (const auto& [type, key, hasButton] : rows) {
        EXPECT_EQ(text(type), L10n::tr("Settings", key));
        // Needed beside the equality, because a missing entry reads as its key on both sides and
        // would still compare equal.
        EXPECT_NE(text(type), key);
        if (hasButton) {
            // The button's label comes from "Localizable", not from the "Settings" table that
            // holds the messages. Only the restart error expects a button.
            EXPECT_EQ(buttonTitle(type), L10n::tr("Localizable", "restartButton"));
            EXPECT_NE(buttonTitle(type), "restartButton");
        } else {
            EXPECT_EQ(buttonTitle(type), std::nullopt);
        }
    }
}

} // namespace
