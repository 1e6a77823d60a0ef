// Feature records whose graphs hold objects with primary keys, on real files reopened: one add
// holding two different category objects under one id is refused and writes nothing; the
// conversions from backend data that repeats ids (categories, a profile's prefetched locations)
// make one object per id and store.

#include "OVModels/Database/Realm.hpp"
#include "OVModels/Features/NetworkProfile.hpp"
#include "OVModels/Features/WebContentBlockerObjects.hpp"
#include "OVModels/ServerLocations/PrefetchedLocations.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"
#include "OVModels/tests/StoredGraphTestSupport.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace StoredSharedIdsTests {

using namespace OVModels;

// Builds a backend category whose name follows from its id. Tests that repeat an id therefore make
// the two differ in flag or rules.
OVAPIWebContentBlockerCategory category(const std::string& id, std::optional<std::int64_t> flag,
                                        std::vector<OVAPIWebContentBlockerCategoryRule> rules = {})
{
    OVAPIWebContentBlockerCategory value;
    value.id = id;
    value.name = "name of " + id;
    value.bitwiseFlag = flag;
    value.rules = std::move(rules);
    value.type = OVAPIWebContentBlockerCategoryType::default_;
    return value;
}

// The file holds both the web content blocker objects and the profiles, so one configuration
// serves all the tests. The profile schemas are appended to the list that
// webContentBlockerObjectSchemas returns.
class StoredSharedIdsTest : public ShippedTablesTest {
protected:
    StoredSharedIdsTest()
    {
        config.fileURL = root.path() / "features.sqlite";
        config.objectTypes = webContentBlockerObjectSchemas();
        for (const auto& schema : {DBNetworkProfile::schema(), PortScanDataEntity::schema(), DBPrefetchedLocations::schema(),
                                   LocationCluster::schema(), UnrestrictedServer::schema(), VPNServer::schema()}) {
            config.objectTypes.push_back(schema);
        }
    }

    TestSupport::TempRoot root;
    RealmConfiguration config;
};

TEST_F(StoredSharedIdsTest, TwoCategoryObjectsUnderOneIdInOneAddAreRefusedAndWriteNothing)
{
    auto realm = Realm::open(config);
    // Taken after the file was opened, so that anything opening writes is already included and a
    // later difference could only come from the refused add.
    const auto before = StoredGraphTest::fileBytes(config.fileURL);
    WebContentBlockerDeviceConfigDBO object;
    object.setId("config");
    // The first and third objects share the id "c1" but are separate objects with flags 1 and 4.
    // Setting them is allowed; the clash is found when the graph is added.
    object.setCategories({WebContentBlockerCategoryDBO(category("c1", 1)), WebContentBlockerCategoryDBO(category("c2", 2)),
                          WebContentBlockerCategoryDBO(category("c1", 4))});
    try {
        realm->write([&] { realm->add(object); });
        // Reached only if the write did not throw, which would mean the clashing objects were
        // accepted.
        ADD_FAILURE() << "stored";
    } catch (const RealmError& error) {
        EXPECT_EQ(error.code(), RealmError::Code::duplicatePrimaryKey);
        EXPECT_STREQ(error.what(), "Two different WebContentBlockerCategoryDBO objects in one add have the same id");
    }
    // After the refusal the object is still free and the file is unchanged byte for byte, so
    // nothing is left half stored, not even "c2", which had no clash.
    EXPECT_FALSE(object.isStored());
    EXPECT_EQ(StoredGraphTest::fileBytes(config.fileURL), before);
    // Lets go of the first handle before opening again, so the empty results below do not come
    // from the one that refused the add.
    realm.reset();
    realm = Realm::open(config);
    EXPECT_TRUE(realm->objects<WebContentBlockerDeviceConfigDBO>().empty());
    EXPECT_TRUE(realm->objects<WebContentBlockerCategoryDBO>().empty());
}

TEST_F(StoredSharedIdsTest, ABackendConfigurationRepeatingACategoryStoresItOnceWithTheLaterFields)
{
    // The category "c1" appears twice, first with flag 1 and one rule, then with flag 16 and two
    // rules, so it can be told which fields were kept.
    const WebContentBlockerDeviceConfig value("config", "user", "device", true, true,
                                              {category("c1", 1, {{"first.example", "domain"}}), category("c2", 4),
                                               category("c1", 16, {{"later.example", "domain"}, {"*.later.example", "wildcard"}})},
                                              WebContentBlockerState::active);
    {
        auto realm = Realm::open(config);
        realm->write([&] {
            // Converting the whole value makes one object per id, and both places in the list
            // refer to it. That is why this add succeeds where separately built objects are
            // refused.
            WebContentBlockerDeviceConfigDBO object(value);
            realm->add(object);
        });
    }
    auto realm = Realm::open(config);
    EXPECT_EQ(realm->objects<WebContentBlockerCategoryDBO>().size(), 2u);
    const WebContentBlockerDeviceConfig read(*realm->object<WebContentBlockerDeviceConfigDBO>("config"));
    // The list keeps its three places although there are two stored categories. Places 0 and 2
    // both show the later fields of "c1".
    ASSERT_EQ(read.categories.size(), 3u);
    for (const auto index : {0u, 2u}) {
        EXPECT_EQ(read.categories[index].id, "c1");
        EXPECT_EQ(read.categories[index].bitwiseFlag, 16);
        ASSERT_EQ(read.categories[index].rules.size(), 2u);
        EXPECT_EQ(read.categories[index].rules[1].value, "*.later.example");
    }
    EXPECT_EQ(read.categories[1].id, "c2");
    // The flags are combined bit by bit, so the repeated category counts once: 16 and 4 give 20,
    // where adding up all three places would give 36.
    EXPECT_EQ(read.categoryBitwiseValue(), 20);
}

TEST_F(StoredSharedIdsTest, AProfilesPrefetchedLocationsRepeatingIdsStoreOneRowPerId)
{
    const auto a = StoredGraphTest::backendLocation("a.example.net");
    const auto b = StoredGraphTest::backendLocation("b.example.net");
    OVAPISuggestedLocations suggested;
    // Four places hold two ids: one location is repeated within a list and the other occurs in
    // both lists. This covers sharing inside a list and across lists.
    suggested.optimal = {a, b, a};
    suggested.foreign = {b};
    NetworkProfile value{DBNetworkProfile()};
    value.type = NetworkProfileType::wifi;
    value.name = "home";
    value.prefetchedLocations = PrefetchedLocations::from(DBPrefetchedLocations::fromBackend(suggested, Platform::Date(1000), false, false));
    {
        auto realm = Realm::open(config);
        realm->write([&] {
            DBNetworkProfile object(value);
            realm->add(object);
        });
    }
    auto realm = Realm::open(config);
    // One row per id, so two clusters for the four places.
    EXPECT_EQ(realm->objects<LocationCluster>().size(), 2u);
    const NetworkProfile home(*realm->object<DBNetworkProfile>("wifi:home"));
    ASSERT_TRUE(home.prefetchedLocations);
    // Comparing with the value before storing shows that order and repeats survive, although the
    // rows behind them are shared.
    EXPECT_EQ(home.prefetchedLocations->optimalLocations, value.prefetchedLocations->optimalLocations);
    EXPECT_EQ(home.prefetchedLocations->neighbourCountries, value.prefetchedLocations->neighbourCountries);
}

} // namespace StoredSharedIdsTests
