// Location graphs built from data that repeats ids, on real files, reopened: the backend's and the
// value's prefetched lists and a dedicated-IP token's location store one row per id, every list
// entry and link reading that row; a repeated id holds its later entry's values; a location whose
// own exit carries its id is refused whole.

#include "OVModels/ServerLocations/DBPrefetchedLocations.hpp"
#include "OVModels/ServerLocations/DedicatedIPToken.hpp"
#include "OVModels/ServerLocations/PrefetchedLocations.hpp"

#include "OVModels/Database/Realm.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"
#include "OVModels/tests/StoredGraphTestSupport.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ServerLocationsSharedIdsTests {

using namespace OVModels;

using StoredGraphTest::fileBytes;
using StoredGraphTest::backendLocation;

// A double record: stored as its transit's location linking an exit of the record's own id.
std::shared_ptr<OVAPICluster> doubleRecord(const Support::UUID& id, OVAPIClusterRef transit)
{
    // The name is built from the id, so two records made with one id and different transits
    // describe an exit of the same name. Whichever is stored later then leaves that name
    // unchanged.
    auto r = backendLocation("exit-" + id.uuidString());
    // Replaces the id the helper gave the record, since callers need to repeat an id on purpose.
    r->id = id;
    r->type = "double";
    r->transitCluster = std::move(transit);
    return r;
}

// Reads the ids in list order with repeats kept, so the result can be compared directly with that
// of the overload for backend records.
std::vector<std::string> ids(const std::vector<LocationCluster>& locations)
{
    std::vector<std::string> result;
    for (const auto& location : locations) {
        result.push_back(location.id());
    }
    return result;
}

std::vector<std::string> ids(const std::vector<OVAPIClusterRef>& records)
{
    std::vector<std::string> result;
    for (const auto& r : records) {
        // A record with a transit is stored under the transit's id, while its own id goes to the
        // linked exit. The expected id is therefore the transit's where there is one, and the
        // record's own otherwise.
        result.push_back((r->transitCluster ? r->transitCluster->id : r->id).uuidString());
    }
    return result;
}

class SharedLocationIdsTest : public ShippedTablesTest {
protected:
    std::filesystem::path file(const std::string& name) const { return root.path() / name; }
    std::shared_ptr<Realm> open(const std::string& name = "shared.db") const
    {
        RealmConfiguration configuration;
        configuration.fileURL = file(name);
        configuration.schemaVersion = 1;
        // One schema serves all the tests here, although a given test stores either prefetched
        // lists or a token.
        configuration.objectTypes = {LocationCluster::schema(), UnrestrictedServer::schema(), VPNServer::schema(),
                                     DBPrefetchedLocations::schema(), DedicatedIPToken::schema()};
        return Realm::open(configuration);
    }
    // Stores the object and reads it back through a new connection.
    DBPrefetchedLocations storeAndReopen(DBPrefetchedLocations object, const std::string& name = "shared.db")
    {
        {
            // The inner block drops this handle before the file is opened again, so the object is
            // read from what was written and not from the writer's memory.
            auto writer = open(name);
            writer->write([&] { writer->add(object); });
        }
        // Kept in the member because tests count rows through it after the call. A second call
        // replaces it, so whatever is needed from the first file must be taken as values before
        // that.
        realm = open(name);
        auto stored = realm->objects<DBPrefetchedLocations>();
        // An ASSERT can't be used in a function that returns a value. The check is recorded
        // instead, and an empty object is returned so that the caller can go on without touching a
        // missing element.
        EXPECT_EQ(stored.size(), 1u);
        return stored.empty() ? DBPrefetchedLocations() : stored.front();
    }

    // Declared before the realm: members are destroyed in reverse order, so the connection is
    // released before the directory that holds its file.
    TestSupport::TempRoot root;
    std::shared_ptr<Realm> realm;
};

TEST_F(SharedLocationIdsTest, BackendListsRepeatingIdsStoreOneRowPerId)
{
    const auto a = backendLocation("a.example.net");
    const auto b = backendLocation("b.example.net");
    const auto c = backendLocation("c.example.net");
    const auto transit = backendLocation("transit.example.net");
    const auto otherTransit = backendLocation("other-transit.example.net");
    const auto exitId = Support::UUID::random();
    const auto viaTransit = doubleRecord(exitId, transit);
    const auto viaOtherTransit = doubleRecord(exitId, otherTransit);
    // Works on a copy, which keeps the record's id but leaves the original without servers. The
    // cases that use the plain records rely on this, as they expect no server rows at all.
    auto withServer = [](const std::shared_ptr<OVAPICluster>& r, const Support::UUID& server) {
        auto copy = std::make_shared<OVAPICluster>(*r);
        copy->info = std::vector<OVAPIUnrestrictedClusterDetails>{{server, "198.51.100.7"}};
        return copy;
    };
    const auto server = Support::UUID::random();
    const auto aWithServer = withServer(a, server);
    const auto bWithServer = withServer(b, server);

    struct Case {
        const char* name;
        std::vector<OVAPIClusterRef> optimal;
        std::vector<OVAPIClusterRef> foreign;
        std::size_t locationRows;
        std::size_t serverRows;
    };
    // The row counts are of distinct ids, not entries. Lists {a, b} and {b, c} have four entries
    // but three ids. Two double records sharing an exit give two transits and one exit, again
    // three. In the last case three entries name one server, hence two locations and one server
    // row.
    const Case cases[] = {
        {"one location in both lists", {a, b}, {b, c}, 3, 0},
        {"one location twice in one list", {a, b, a}, {}, 2, 0},
        {"one double record in both lists", {viaTransit}, {viaTransit, a}, 3, 0},
        {"two double records sharing an exit", {viaTransit, viaOtherTransit}, {}, 3, 0},
        {"two locations sharing an entry server", {aWithServer}, {bWithServer, aWithServer}, 2, 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        OVAPISuggestedLocations suggested;
        suggested.optimal = testCase.optimal;
        suggested.foreign = testCase.foreign;
        // Each case gets its own file, because the helper expects exactly one stored object and
        // the row counts must start from zero.
        const auto name = std::string(testCase.name) + ".db";
        const auto stored = storeAndReopen(DBPrefetchedLocations::fromBackend(suggested, Platform::Date{}, false, false), name);
        // Sharing rows must not shorten or reorder the lists: {a, b, a} still reads back as three
        // ids although only two rows exist.
        EXPECT_EQ(ids(stored.optimalLocations()), ids(testCase.optimal));
        EXPECT_EQ(ids(stored.neighbourCountries()), ids(testCase.foreign));
        EXPECT_EQ(realm->objects<LocationCluster>().size(), testCase.locationRows);
        EXPECT_EQ(realm->objects<UnrestrictedServer>().size(), testCase.serverRows);
        // A double's entry links the one exit of its id.
        for (const auto& location : stored.optimalLocations()) {
            if (location.type() == "double") {
                ASSERT_TRUE(location.exitLocation());
                EXPECT_EQ(location.exitLocation()->id(), exitId.uuidString());
                EXPECT_EQ(location.exitLocation()->type(), "exit");
            }
        }
        // Every entry reads back as a location value.
        const auto value = PrefetchedLocations::from(stored);
        EXPECT_EQ(value->optimalLocations.size(), testCase.optimal.size());
        EXPECT_EQ(value->neighbourCountries.size(), testCase.foreign.size());
    }
}

TEST_F(SharedLocationIdsTest, ARepeatedIdHoldsTheLaterEntrysValues)
{
    const auto server = Support::UUID::random();
    auto first = backendLocation("first.example.net");
    first->load = 10;
    first->info = std::vector<OVAPIUnrestrictedClusterDetails>{{server, "198.51.100.1"}};
    // The copy keeps both the location's id and the server's id, so the two records collide on two
    // levels while their name, load and server address differ.
    auto later = std::make_shared<OVAPICluster>(*first);
    later->connectionName = "later.example.net";
    later->load = 20;
    later->info = std::vector<OVAPIUnrestrictedClusterDetails>{{server, "198.51.100.2"}};
    OVAPISuggestedLocations suggested;
    // The optimal list is stored ahead of the foreign one, which makes the record in the latter
    // the later entry.
    suggested.optimal = {first};
    suggested.foreign = {later};

    const auto stored = storeAndReopen(DBPrefetchedLocations::fromBackend(suggested, Platform::Date{}, false, false));
    ASSERT_EQ(realm->objects<LocationCluster>().size(), 1u);
    // The first of these entries was built from `first`, yet it shows load 20 and not 10, because
    // both lists point to the single row that the later record overwrote.
    for (const auto& location : {stored.optimalLocations().at(0), stored.neighbourCountries().at(0)}) {
        EXPECT_EQ(location.hostname(), "later.example.net");
        EXPECT_EQ(location.load(), 20);
        ASSERT_EQ(location.unrestrictedServers().size(), 1u);
        EXPECT_EQ(location.unrestrictedServers()[0].entry(), "198.51.100.2");
    }
}

TEST_F(SharedLocationIdsTest, ValueListsRepeatingIdsRoundTripWithOneRowPerId)
{
    // Values read back from the backend's lists, then stored again from the values.
    const auto a = backendLocation("a.example.net");
    const auto exitId = Support::UUID::random();
    const auto viaTransit = doubleRecord(exitId, backendLocation("transit.example.net"));
    const auto viaOtherTransit = doubleRecord(exitId, backendLocation("other-transit.example.net"));
    OVAPISuggestedLocations suggested;
    suggested.optimal = {viaTransit, a, viaOtherTransit};
    suggested.foreign = {a, viaTransit};
    // The conversion to values happens before the second store below, which swaps the realm these
    // objects were read through.
    const auto original =
        PrefetchedLocations::from(storeAndReopen(DBPrefetchedLocations::fromBackend(suggested, Platform::Date{3.0}, true, false)));
    ASSERT_EQ(original->optimalLocations.size(), 3u);
    ASSERT_TRUE(original->optimalLocations[0].exit());

    // A second file is needed: the first already holds an object of this class, and the helper
    // expects exactly one.
    const auto stored = storeAndReopen(DBPrefetchedLocations::from(*original), "from-values.db");
    // Five list entries come down to four rows: the two transits, the plain location, and the one
    // exit that both double records link.
    EXPECT_EQ(realm->objects<LocationCluster>().size(), 4u);
    const auto back = PrefetchedLocations::from(stored);
    EXPECT_EQ(back->optimalLocations, original->optimalLocations);
    EXPECT_EQ(back->neighbourCountries, original->neighbourCountries);
    // The date and the flag were given values unlike the blank date and false used by the other
    // tests, so a field lost on either conversion would show.
    EXPECT_EQ(back->prefetchDate, Platform::Date{3.0});
    EXPECT_TRUE(back->obfuscated);
}

TEST_F(SharedLocationIdsTest, ALocationWhoseExitCarriesItsOwnIdIsRefusedWhole)
{
    // A double record whose transit has the record's own id: its entry and exit share one id.
    const auto id = Support::UUID::random();
    // The entry is stored under the transit's id and the exit under the record's. Making them
    // equal asks for two different locations under one key, which, unlike a plain repeat, can't be
    // settled by letting the later one win.
    auto transit = backendLocation("transit.example.net");
    transit->id = id;
    OVAPISuggestedLocations suggested;
    // A valid location stands ahead of the bad one, so the emptiness checks at the end prove that
    // it was not kept either.
    suggested.optimal = {backendLocation("a.example.net"), doubleRecord(id, transit)};
    auto object = DBPrefetchedLocations::fromBackend(suggested, Platform::Date{}, false, false);

    auto writer = open();
    // Taken after opening, so that anything opening itself writes to the new file doesn't count as
    // a change made by the refused write.
    const auto before = fileBytes(file("shared.db"));
    try {
        writer->write([&] { writer->add(object); });
        ADD_FAILURE() << "stored";
    } catch (const RealmError& error) {
        EXPECT_EQ(error.code(), RealmError::Code::duplicatePrimaryKey);
        // The key may be a secret: only the class and the key's name are told.
        EXPECT_NE(std::string(error.what()).find("LocationCluster"), std::string::npos);
        EXPECT_EQ(std::string(error.what()).find(id.uuidString()), std::string::npos);
    }
    EXPECT_EQ(fileBytes(file("shared.db")), before);
    // The writer goes first, so the final checks read through a fresh connection and can't be
    // answered from objects it still holds.
    writer.reset();
    realm = open();
    EXPECT_TRUE(realm->objects<DBPrefetchedLocations>().empty());
    EXPECT_TRUE(realm->objects<LocationCluster>().empty());
}

TEST_F(SharedLocationIdsTest, ADedicatedIPTokensDoubleLocationSharesItsEntryServer)
{
    const auto server = Support::UUID::random();
    auto transit = backendLocation("transit.example.net");
    // The transit names one server twice and the record below names it once more. Three mentions
    // must end in a single server row, while the entry's own list keeps both of its links.
    transit->info = std::vector<OVAPIUnrestrictedClusterDetails>{{server, "198.51.100.9"}, {server, "198.51.100.9"}};
    auto reserved = doubleRecord(Support::UUID::random(), transit);
    reserved->info = std::vector<OVAPIUnrestrictedClusterDetails>{{server, "198.51.100.9"}};
    OVAPIDedicatedIPToken apiToken;
    apiToken.token = "token-value";
    apiToken.cluster = reserved;
    apiToken.validTill = Platform::Date{100.0};
    {
        auto writer = open();
        DedicatedIPToken token(apiToken, std::nullopt);
        writer->write([&] { writer->add(token); });
    }
    realm = open();
    ASSERT_EQ(realm->objects<UnrestrictedServer>().size(), 1u);
    // The token's text serves as the key of the stored object, so it is looked up directly instead
    // of through a query.
    const auto stored = realm->object<DedicatedIPToken>("token-value");
    ASSERT_TRUE(stored);
    const auto location = stored->cluster();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->type(), "double");
    EXPECT_EQ(location->unrestrictedServers().size(), 2u);
    ASSERT_TRUE(location->exitLocation());
    // The exit keeps its own link to the shared server. Merging the rows must not move that link
    // to the entry or drop it.
    ASSERT_EQ(location->exitLocation()->unrestrictedServers().size(), 1u);
    EXPECT_EQ(location->exitLocation()->unrestrictedServers()[0].entry(), "198.51.100.9");
}

} // namespace ServerLocationsSharedIdsTests
