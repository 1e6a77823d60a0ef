/*
 * Follows one identity profile from API JSON through conversion and storage to the plain value,
 * and checks that embedded objects leave the database with their owner. Row counts come from a
 * separate read-only SQLite connection to the same file, so leftover rows show up even when no
 * object refers to them. Writes happen in inner blocks, which drop the realm handle before the
 * rows are counted. The last test needs no database: it builds plain values by hand and asks the
 * e-mail queries about them.
 */
#include "OVModels/IdentityProtection/VireonIDProfileObjects.hpp"

#include "OVModels/Database/Realm.hpp"
#include "Support/Coding/Coding.hpp"
#include "tests/support/TempRoot.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vireon_id_profile_objects_tests {

using namespace OVModels;

// The primary alias is second in the list and inactive, so a query that simply takes the first or
// an active alias gives a wrong answer.
const char* const profileJSON = R"({"id":"p1","firstName":"Ann","middleName":"","lastName":"Lee","gender":"f",
    "birthDate":"1990-02-03","address":{"country":{"code":"DE","name":"Germany"},"city":"Berlin","zip":"10115"},
    "emails":[{"id":"m1","email":"a@x","proxyEmail":"p@x","active":true,"primary":false,"forwardingEnabled":false},
              {"id":"m2","email":"b@x","proxyEmail":"q@x","active":false,"primary":true,"forwardingEnabled":true,"alias":"w"},
              {"id":"m3","email":"c@x","proxyEmail":"r@x","active":true,"primary":false,"forwardingEnabled":false}]})";

class VireonIDProfileObjects : public ::testing::Test {
protected:
    std::filesystem::path file() const { return root.path() / "profile.realm"; }
    std::shared_ptr<Realm> open()
    {
        RealmConfiguration configuration;
        configuration.fileURL = file();
        configuration.schemaVersion = 1;
        configuration.objectTypes = vireonIDProfileObjectSchemas();
        return Realm::open(configuration);
    }
    // Counts what is in the file now, so call it after the write has finished. The table is named
    // after the class, and since SQL cannot bind an identifier as a parameter, the name is quoted
    // into the text. A table that does not exist makes the query throw instead of giving 0.
    std::int64_t rows(const std::string& table)
    {
        SQLite::Database database(file().string(), SQLite::OPEN_READONLY);
        return database.execAndGet("SELECT COUNT(*) FROM \"" + table + "\"").getInt64();
    }
    TestSupport::TempRoot root;
};

TEST_F(VireonIDProfileObjects, ConvertedStoredAndReadBackAsAValue)
{
    const auto api = Support::Coding::decode<OVAPIVireonIDProfile>(profileJSON);
    {
        auto realm = open();
        auto profile = VireonIDProfile::fromAPIProfile(api);
        EXPECT_FALSE(profile.isStored());
        realm->write([&] { realm->add(profile); });
    }
    // The realm handle from `open()` is a temporary that ends with this statement, yet the object
    // is still read below.
    const auto stored = open()->object<VireonIDProfile>("p1");
    ASSERT_TRUE(stored);
    const auto value = OTVireonIDProfile::fromRealmObject(*stored);
    EXPECT_EQ(value.birthDate, "1990-02-03");
    ASSERT_TRUE(value.address);
    ASSERT_TRUE(value.address->country);
    EXPECT_EQ(value.address->country->name, "Germany");
    EXPECT_FALSE(value.address->region);
    EXPECT_FALSE(value.address->addressOne);
    ASSERT_EQ(value.emails.size(), 3u);
    // The order of the API list is kept through storage: m1, m2, m3.
    EXPECT_EQ(value.emails[0].id, "m1");
    EXPECT_EQ(value.emails[1].alias, "w");
    EXPECT_EQ(value.emails[2].id, "m3");
    EXPECT_EQ(value.getPrimaryEmail()->id, "m2");
    // m2 is primary and inactive, so the answer is an optional holding false, which differs from
    // having no answer.
    EXPECT_EQ(value.isEmailVerified(), false);
    EXPECT_TRUE(value.doesEmailExist());
}

TEST_F(VireonIDProfileObjects, EmbeddedObjectsGoWithTheirOwner)
{
    const auto api = Support::Coding::decode<OVAPIVireonIDProfile>(profileJSON);
    {
        auto realm = open();
        auto profile = VireonIDProfile::fromAPIProfile(api);
        realm->write([&] { realm->add(profile); });
    }
    EXPECT_EQ(rows("VireonIDProfileEmail"), 3);
    EXPECT_EQ(rows("VireonIDProfileAddress"), 1);
    EXPECT_EQ(rows("VireonIDProfileCountry"), 1);
    {
        auto realm = open();
        realm->write([&] {
            auto profile = realm->object<VireonIDProfile>("p1");
            // `api` is const and used again for the emails, so the region is added to a copy.
            auto other = api;
            other.address.region = OVAPIVireonIDProfile::Region{"BE", "Berlin"};
            // Replacing the address must also release the old address and its country: the counts
            // below stay at 1 and would be 2 if the old rows remained. Setting a single e-mail
            // likewise takes that table from 3 rows to 1.
            profile->setAddress(VireonIDProfileAddress::fromAPIAddress(other.address));
            profile->setEmails({VireonIDProfileEmail::fromAPIEmail(api.emails[0])});
        });
    }
    EXPECT_EQ(rows("VireonIDProfileEmail"), 1);
    EXPECT_EQ(rows("VireonIDProfileAddress"), 1);
    EXPECT_EQ(rows("VireonIDProfileCountry"), 1);
    EXPECT_EQ(rows("VireonIDProfileRegion"), 1);
    // The temporary realm lives until the end of the full expression, so the whole chain reads
    // while it is open.
    EXPECT_EQ(OTVireonIDProfile::fromRealmObject(*open()->object<VireonIDProfile>("p1")).address->region->code, "BE");
    {
        auto realm = open();
        realm->write([&] {
            auto profile = realm->object<VireonIDProfile>("p1");
            realm->remove(*profile);
        });
    }
    // Removal has to reach two levels down, from the profile to its address and on to the country
    // and region.
    for (const auto* table : {"VireonIDProfile", "VireonIDProfileEmail", "VireonIDProfileAddress", "VireonIDProfileCountry",
                              "VireonIDProfileRegion"}) {
        EXPECT_EQ(rows(table), 0) << table;
    }
}

TEST(VireonIDProfileValue, EmailQueries)
{
    // The parameters are primary then active, but the struct takes active first, so the two are
    // swapped on purpose in the initialiser.
    const auto alias = [](std::string id, bool primary, bool active) {
        return OTVireonIDProfile::Email{std::move(id), "e", "p", active, primary, false, std::nullopt};
    };
    struct Row {
        std::vector<OTVireonIDProfile::Email> emails;
        std::optional<std::string> primary;
        std::optional<bool> verified;
        bool exists;
    };
    // With no aliases there is no answer. In the second row the inactive primary "c" wins over
    // active "a" and "b", so verified is false. In the third nothing is primary, yet an e-mail
    // exists. In the fourth two are primary and the first, "a", decides, giving true.
    const std::vector<Row> rows{
        {{}, std::nullopt, std::nullopt, false},
        {{alias("a", false, true), alias("b", false, true), alias("c", true, false)}, "c", false, true},
        {{alias("a", false, true), alias("b", false, false)}, std::nullopt, std::nullopt, true},
        {{alias("a", true, true), alias("b", true, false)}, "a", true, true},
    };
    for (const auto& row : rows) {
        OTVireonIDProfile profile;
        profile.emails = row.emails;
        const auto primary = profile.getPrimaryEmail();
        EXPECT_EQ(primary ? std::optional<std::string>(primary->id) : std::nullopt, row.primary);
        EXPECT_EQ(profile.isEmailVerified(), row.verified);
        EXPECT_EQ(profile.doesEmailExist(), row.exists);
    }
    EXPECT_FALSE(OTVireonIDProfile::Address::fromRealmObject(std::nullopt));
}

} // namespace vireon_id_profile_objects_tests
