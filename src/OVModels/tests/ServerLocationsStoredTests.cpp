// Stored locations on real database files, reopened: the backend and value conversions, links,
// lists, upserts, a link cleared when its target goes, and location values read back through
// the links (loops included).

#include "OVModels/ServerLocations/LocationCluster.hpp"
#include "OVModels/ServerLocations/OVClusterFromStore.hpp"

#include "OVModels/Database/Realm.hpp"
#include "ServerLocationsTestSupport.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace OVModels;

// A backend record with its members well filled and a fresh id, returned as non-const so that a
// test can adjust it before storing. The key is derived from the host, which tells whose key ended
// up in a stored row. The "many locations" flag is set so that the tests can show that the
// conversion does not carry it over.
std::shared_ptr<OVAPICluster> record(const char* type, const std::string& host)
{
    auto r = std::make_shared<OVAPICluster>();
    r->id = Support::UUID::random();
    r->type = type;
    r->regionCode = "EU";
    r->region = "Europe";
    r->countryCode = "DE";
    r->country = "Germany";
    r->location = "Berlin";
    r->connectionName = host;
    r->pubKey = "key-" + host;
    r->load = 42;
    r->tags = {"p2p"};
    r->info = std::vector<OVAPIUnrestrictedClusterDetails>{{Support::UUID::random(), "198.51.100.1"}};
    r->_countryHasManyLocations = true;
    return r;
}

// Each store and each read opens the same database file anew, so what a test checks has gone
// through a write by an earlier call.
class StoredLocationsTest : public ShippedTablesTest {
protected:
    std::shared_ptr<Realm> open()
    {
        RealmConfiguration configuration;
        configuration.fileURL = root.path() / "locations.db";
        configuration.schemaVersion = 1;
        // Both types are registered because a stored location links to its unrestricted servers,
        // which are rows of their own.
        configuration.objectTypes = {LocationCluster::schema(), UnrestrictedServer::schema()};
        return Realm::open(configuration);
    }
    // Takes the object by value, and lets go of its realm on return, before the test reads the row
    // back.
    void store(LocationCluster object)
    {
        auto realm = open();
        realm->write([&] { realm->add(object); });
    }
    // Leaves the opened realm in the member, so that a test can go on to count rows in it. A
    // missing row is reported as a failure and a blank location is returned, so the caller never
    // dereferences an empty result.
    LocationCluster read(const std::string& id)
    {
        realm = open();
        auto object = realm->object<LocationCluster>(id);
        EXPECT_TRUE(object) << id;
        return object ? *object : LocationCluster();
    }

    // Declared before the realm and therefore destroyed after it, so the fixture drops its hold on
    // the database before the folder goes.
    TestSupport::TempRoot root;
    std::shared_ptr<Realm> realm;
};

TEST_F(StoredLocationsTest, DoubleRecordWithTransitIsStoredAsEntryLinkingExit)
{
    auto transit = record("transit", "ch-zur-st002.example.net");
    transit->countryCode = "CH";
    transit->regionCode = "EU2";
    auto doubleRecord = record("double", "de-ber-st001.example.net");
    doubleRecord->transitCluster = transit;
    doubleRecord->dedicatedServer = std::make_shared<OVAPIDedicatedServer>(OVAPIDedicatedServer{"192.0.2.9", "dedicated-1"});
    // The roles are turned round in storage. The transit becomes the entry, with its own id,
    // hostname, place, key and details, but with the type "double". The double record itself
    // becomes the linked exit. That is why the row is looked up by the transit's id below.
    store(LocationCluster::fromBackend(*doubleRecord, false, true, false));

    const auto entry = read(transit->id.uuidString());
    EXPECT_EQ(entry.type(), "double");
    EXPECT_EQ(entry.hostname(), "ch-zur-st002.example.net");
    EXPECT_EQ(entry.countryCode(), "CH");
    EXPECT_EQ(entry.regionCode(), "EU2");
    EXPECT_EQ(entry.pubKey(), "key-ch-zur-st002.example.net");
    EXPECT_TRUE(entry.userCreatedLocation());
    // The dedicated server was set on the double record alone, yet the entry carries it, and so
    // does the exit further down.
    EXPECT_EQ(entry.dedicatedServerId(), "dedicated-1");
    EXPECT_EQ(entry.dedicatedServerIp(), "192.0.2.9");
    ASSERT_EQ(entry.unrestrictedServers().size(), 1u);
    EXPECT_EQ(entry.unrestrictedServers()[0].id(), transit->info->at(0).id.uuidString());
    // Initial values a backend record never sets.
    EXPECT_TRUE(entry.countryHasSingleLocation());
    EXPECT_TRUE(entry.isAvailable());
    EXPECT_FALSE(entry.vpnProtocol());
    EXPECT_EQ(entry.connectionsCount(), 0);

    const auto exit = entry.exitLocation();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->id(), doubleRecord->id.uuidString());
    EXPECT_EQ(exit->type(), "exit");
    EXPECT_EQ(exit->hostname(), "de-ber-st001.example.net");
    // The user-created mark passed to the conversion goes to the entry and not on to the exit.
    EXPECT_FALSE(exit->userCreatedLocation());
    EXPECT_FALSE(exit->exitLocation());
    EXPECT_EQ(exit->dedicatedServerId(), "dedicated-1");
    // One double record gives two locations, entry and exit, and each brings one unrestricted
    // server.
    EXPECT_EQ(realm->objects<LocationCluster>().size(), 2u);
    EXPECT_EQ(realm->objects<UnrestrictedServer>().size(), 2u);

    // The value read back: a double location whose exit is the record itself.
    const auto value = ovClusterFromStored(entry);
    EXPECT_EQ(value.type(), OVClusterType::double_);
    // The load reads as 0 although both backend records carried 42.
    EXPECT_EQ(value.load().load, 0);
    ASSERT_TRUE(value.exit());
    EXPECT_EQ(value.exit()->id(), doubleRecord->id);
    EXPECT_EQ(value.exit()->type(), OVClusterType::exit);
}

TEST_F(StoredLocationsTest, BackendConversionFlags)
{
    struct Case {
        const char* type;
        bool withTransit;
        bool isExit;
        bool isDedicatedIP;
        const char* storedType;
        bool hasExit;
    };
    // The exit flag comes first: it gives the type "exit" even for a double or together with the
    // dedicated flag, and the second row shows that a transit is then not followed. The dedicated
    // flag turns a generic record into "dedicated_ip" but leaves a double as it is. A double
    // without a transit is stored with no exit.
    const Case cases[] = {
        {"double", false, false, false, "double", false},
        {"double", true, true, false, "exit", false},
        {"generic", false, false, true, "dedicated_ip", false},
        {"double", false, false, true, "double", false},
        {"static", false, false, false, "static", false},
        {"generic", false, true, true, "exit", false},
    };
    for (const auto& c : cases) {
        auto r = record(c.type, "host");
        if (c.withTransit) {
            r->transitCluster = record("transit", "transit-host");
        }
        store(LocationCluster::fromBackend(*r, c.isExit, false, c.isDedicatedIP));
        // The record's own id works for the lookup in each row, because none of these cases turns
        // a transit into the entry.
        const auto stored = read(r->id.uuidString());
        EXPECT_EQ(stored.type(), c.storedType) << c.type;
        EXPECT_EQ(stored.exitLocation().has_value(), c.hasExit) << c.type;
        EXPECT_EQ(stored.hostname(), "host");
        EXPECT_TRUE(stored.countryHasSingleLocation());
    }
}

TEST_F(StoredLocationsTest, ValueConversionFollowsViaAndExit)
{
    // The values differ from what a fresh stored location holds, such as 5 connections, a protocol
    // and a country with several locations, so the checks can tell a copied member from one left
    // at its initial value.
    const auto make = [](OVClusterType type, const char* host, std::shared_ptr<const OVCluster> exit,
                          std::shared_ptr<const OVCluster> via) {
        OVCluster::Fields fields;
        fields.id = Support::UUID::random();
        fields.hostname = host;
        fields.connectionsCount = 5;
        fields.location.name = "Zurich";
        fields.location.code = "CH";
        fields.location.country.code = "CH";
        fields.location.country.name = "Switzerland";
        fields.location.country.countryHasSingleLocation = false;
        fields.location.country.region = {"EU", "Europe", "Europe", "europe"};
        fields.tags = {OVClusterTag("virtual"), OVClusterTag("Streaming")};
        fields.exitCluster = std::move(exit);
        fields.zephrelViaCluster = std::move(via);
        fields.unrestrictedDetails = {{Support::UUID::random(), "203.0.113.4"}};
        return std::make_shared<const OVCluster>(std::move(fields), type, OVClusterLoad(17), std::string("OpenVPN"));
    };
    const auto exit = make(OVClusterType::exit, "exit-host", nullptr, nullptr);
    const auto via = make(OVClusterType::generic, "via-host", nullptr, nullptr);
    const auto routed = make(OVClusterType::zephrel, "entry-host", exit, via);
    // The user-created flag applies to the routed location; the via location is stored without it.
    store(LocationCluster::fromValue(*routed, true));

    const auto stored = read(routed->id().uuidString());
    EXPECT_EQ(stored.type(), "zeph_rel");
    EXPECT_EQ(stored.load(), 17);
    EXPECT_EQ(stored.tags(), (std::vector<std::string>{"virtual", "Streaming"}));
    // The connection count and the protocol are not taken over from the value. The single-location
    // flag is, unlike in the backend conversion, where it stays true.
    EXPECT_EQ(stored.connectionsCount(), 0);
    EXPECT_FALSE(stored.countryHasSingleLocation());
    EXPECT_FALSE(stored.vpnProtocol());
    EXPECT_TRUE(stored.userCreatedLocation());
    ASSERT_TRUE(stored.viaLocation());
    EXPECT_EQ(stored.viaLocation()->hostname(), "via-host");
    EXPECT_FALSE(stored.viaLocation()->userCreatedLocation());
    ASSERT_TRUE(stored.exitLocation());
    EXPECT_EQ(stored.exitLocation()->id(), exit->id().uuidString());
    EXPECT_EQ(stored.unrestrictedServers().at(0).entry(), "203.0.113.4");

    // Going back to a value, both links are followed and lead to the same ids, and the tags keep
    // their order and letter case.
    const auto value = ovClusterFromStored(stored);
    EXPECT_EQ(value.type(), OVClusterType::zephrel);
    ASSERT_TRUE(value.zephrelVia());
    EXPECT_EQ(value.zephrelVia()->id(), via->id());
    ASSERT_TRUE(value.exit());
    EXPECT_EQ(value.exit()->id(), exit->id());
    EXPECT_EQ(value.tags().at(1).rawValue(), "Streaming");
}

TEST_F(StoredLocationsTest, UpsertLinkClearedOnDeleteAndStoredLoops)
{
    auto a = record("generic", "a-host");
    store(LocationCluster::fromBackend(*a, false, false, false));
    // The same id is stored a second time with a new load. The row is updated in place, so the
    // load is 77 and there is still one location.
    a->load = 77;
    store(LocationCluster::fromBackend(*a, false, false, false));
    EXPECT_EQ(read(a->id.uuidString()).load(), 77);
    EXPECT_EQ(realm->objects<LocationCluster>().size(), 1u);

    // B links A as its exit; deleting A clears the link.
    auto b = record("generic", "b-host");
    {
        auto stored = LocationCluster::fromBackend(*b, false, false, false);
        // The target has to come from the realm that is doing the write, so it is looked up there
        // and linked in the same write as the add.
        auto opened = open();
        opened->write([&] {
            opened->add(stored);
            stored.setExitLocation(opened->object<LocationCluster>(a->id.uuidString()));
        });
    }
    EXPECT_TRUE(read(b->id.uuidString()).exitLocation());
    {
        auto opened = open();
        auto target = opened->object<LocationCluster>(a->id.uuidString());
        ASSERT_TRUE(target);
        opened->write([&] { opened->remove(*target); });
    }
    // Reading B also checks that it still exists: deleting the exit clears the link and does not
    // take the linking row along.
    EXPECT_FALSE(read(b->id.uuidString()).exitLocation());

    // A stored self link and a stored two-cycle read back with the closing link cut.
    {
        auto opened = open();
        auto bObject = opened->object<LocationCluster>(b->id.uuidString());
        opened->write([&] { bObject->setExitLocation(*bObject); });
    }
    // B names itself as exit. Following that link without a stop would never end, so the value
    // comes back without an exit.
    EXPECT_FALSE(ovClusterFromStored(read(b->id.uuidString())).exit());
    auto c = record("generic", "c-host");
    {
        auto opened = open();
        auto cObject = LocationCluster::fromBackend(*c, false, false, false);
        auto bObject = opened->object<LocationCluster>(b->id.uuidString());
        // Both links are made in one write, C to B and B to C, once C has been added.
        opened->write([&] {
            opened->add(cObject);
            cObject.setExitLocation(*bObject);
            bObject->setExitLocation(cObject);
        });
    }
    // Starting from B, the exit C is kept, and C's link back to B is the one that is cut.
    const auto value = ovClusterFromStored(read(b->id.uuidString()));
    ASSERT_TRUE(value.exit());
    EXPECT_EQ(value.exit()->id(), c->id);
    EXPECT_FALSE(value.exit()->exit());
}

TEST_F(StoredLocationsTest, PlaceholdersAndQueries)
{
    // A placeholder carries the kind of optimal choice as its location text and takes its type
    // from the second argument. Each gets an id of its own, so two of them would not overwrite
    // each other when stored.
    const auto first = LocationCluster::optimal(LocationCellOptimalType::fastest, OVClusterType::static_);
    const auto second = LocationCluster::optimal(LocationCellOptimalType::nearest, OVClusterType::generic);
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(first.location(), "fastest");
    EXPECT_EQ(second.location(), "nearest");
    EXPECT_EQ(first.type(), "static");
    EXPECT_EQ(first.region(), "");
    EXPECT_EQ(first.regionCode(), "");
    EXPECT_EQ(first.hostname(), "");
    store(first);
    const auto stored = read(first.id());
    // An empty region must come back as an empty text and not as an absent one; the comparison
    // with a filled optional tells the two apart.
    EXPECT_EQ(stored.region(), std::optional<std::string>(""));
    EXPECT_EQ(ovClusterFromStored(stored).place().country.region.code, "");

    struct Case {
        std::optional<std::string> protocol;
        bool custom;
        bool wireguard;
    };
    // Having a protocol at all makes a location custom, even an empty text. WireGuard is
    // recognised just in its exact spelling: both the missing sign and the lower-case form are
    // refused.
    const Case cases[] = {{std::nullopt, false, false}, {"", true, false}, {"WireGuard®", true, true}, {"WireGuard", true, false},
        {"wireguard®", true, false}, {"IKEv2", true, false}};
    for (const auto& c : cases) {
        LocationCluster object;
        object.setVpnProtocol(c.protocol);
        EXPECT_EQ(object.isCustomLocation(), c.custom) << c.protocol.value_or("none");
        EXPECT_EQ(object.isWireguard(), c.wireguard) << c.protocol.value_or("none");
    }
    LocationCluster temporary;
    temporary.setId("00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(temporary.isTemporaryMultihopLocation());
    // The same 32 digits grouped 16-4-4-8 instead of 8-4-4-4-12 are not accepted, so the grouping
    // counts and not just the digits.
    temporary.setId("0000000000000000-0000-0000-00000000");
    EXPECT_FALSE(temporary.isTemporaryMultihopLocation());
    // A location with nothing set is not taken for a temporary one, and it starts as available and
    // as the single location of its country.
    EXPECT_FALSE(LocationCluster().isTemporaryMultihopLocation());
    EXPECT_TRUE(LocationCluster().isAvailable());
    EXPECT_TRUE(LocationCluster().countryHasSingleLocation());
}

} // namespace
