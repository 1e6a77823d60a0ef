// Prefetched quick-connect suggestions on real database files, reopened: from the backend record
// and from the value, the fastest-location rules, and the value read back (failing whole).

#include "OVModels/ServerLocations/DBPrefetchedLocations.hpp"
#include "OVModels/ServerLocations/PrefetchedLocations.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVModels/Database/Realm.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ServerLocationsPrefetchedTests {

using namespace OVModels;

// Makes a generic record with a new random id per call, so tests compare against the record's own
// id and not a fixed text. The region is EU whatever the country code, and the host is read back
// later as the location's hostname().
OVAPIClusterRef backendRecord(const std::string& host, const std::string& countryCode)
{
    auto r = std::make_shared<OVAPICluster>();
    r->id = Support::UUID::random();
    r->type = "generic";
    r->regionCode = "EU";
    r->region = "Europe";
    r->countryCode = countryCode;
    r->country = countryCode + " country";
    r->location = host + " city";
    r->connectionName = host;
    r->load = 42;
    return r;
}

// Gives each test its own temporary folder for the database files. Tests build a
// DBPrefetchedLocations, pass it through storeAndReopen, and check both the stored object and the
// PrefetchedLocations value made from it.
class PrefetchedLocationsTest : public ShippedTablesTest {
protected:
    std::shared_ptr<Realm> open(const std::string& fileName = "prefetched.db")
    {
        RealmConfiguration configuration;
        configuration.fileURL = root.path() / fileName;
        configuration.schemaVersion = 1;
        // The stored object reaches the other three types through its locations, their entry
        // servers and its fastest servers, so their schemas are listed with its own.
        configuration.objectTypes = {LocationCluster::schema(), UnrestrictedServer::schema(), VPNServer::schema(),
                                     DBPrefetchedLocations::schema()};
        return Realm::open(configuration);
    }
    // Stores the object in a file and reads it back through a new connection.
    DBPrefetchedLocations storeAndReopen(DBPrefetchedLocations object, const std::string& fileName = "prefetched.db")
    {
        {
            // The inner block drops the writer before the file is opened again, so the object is
            // read through a connection that did not write it.
            auto writer = open(fileName);
            writer->write([&] { writer->add(object); });
        }
        // The connection is kept in the fixture so that a test can go on using the returned object
        // and write to it later. A second call replaces it.
        realm = open(fileName);
        auto stored = realm->objects<DBPrefetchedLocations>();
        // Exactly one object is expected, so each call within a test needs a file name of its own;
        // storing twice in one file would leave two. EXPECT is used because ASSERT cannot appear
        // in a function that returns a value.
        EXPECT_EQ(stored.size(), 1u);
        // The empty case returns a default object, because front() must not be called on an empty
        // result; the failure is already recorded above.
        return stored.empty() ? DBPrefetchedLocations() : stored.front();
    }
    static std::vector<std::string> ids(const std::vector<LocationCluster>& locations)
    {
        std::vector<std::string> result;
        for (const auto& location : locations) {
            result.push_back(location.id());
        }
        return result;
    }
    static std::vector<std::string> ids(const std::vector<OVCluster>& locations)
    {
        std::vector<std::string> result;
        for (const auto& location : locations) {
            // Converted to text so that the result can be compared directly with the ids of stored
            // locations, which are text already.
            result.push_back(location.id().uuidString());
        }
        return result;
    }

    // A location that fails to read logs through the shared log, whose lines are written later on
    // its own queue: they must land before the folder goes, or they make it again.
    ~PrefetchedLocationsTest() override
    {
        // The destructor body runs before the members are destroyed, so the folder still exists
        // while the log is flushed. There may be no shared log, hence the check.
        if (const auto log = OVLog::DiagLog::shared()) {
            log->flushLogFiles();
        }
    }

    TestSupport::TempRoot root;
    // Declared after root so that it is destroyed first: the fixture lets go of its connection
    // before the folder object goes.
    std::shared_ptr<Realm> realm;
};

TEST_F(PrefetchedLocationsTest, FromTheBackendRecordAndBackToValues)
{
    OVAPISuggestedLocations suggested;
    suggested.optimal = {backendRecord("de-ber-st001.example.net", "DE"), backendRecord("de-fra-st002.example.net", "DE")};
    suggested.foreign = {backendRecord("nl-ams-st001.example.net", "NL"), backendRecord("pl-waw-st001.example.net", "PL"),
                         backendRecord("at-vie-st001.example.net", "AT")};
    // The date has a fraction, so losing it on the way through the file would fail the equality
    // checks below.
    const Platform::Date date{789012345.5};

    // The two flags get different values, so swapping them anywhere on the way would show. The
    // next test uses the opposite pair.
    const auto stored = storeAndReopen(DBPrefetchedLocations::fromBackend(suggested, date, true, false));
    // The lists are compared as sequences, so the order of the backend record has to survive
    // storage as well as the ids.
    EXPECT_EQ(ids(stored.optimalLocations()),
              (std::vector<std::string>{suggested.optimal[0]->id.uuidString(), suggested.optimal[1]->id.uuidString()}));
    EXPECT_EQ(ids(stored.neighbourCountries()),
              (std::vector<std::string>{suggested.foreign[0]->id.uuidString(), suggested.foreign[1]->id.uuidString(),
                                        suggested.foreign[2]->id.uuidString()}));
    for (const auto& location : stored.optimalLocations()) {
        EXPECT_FALSE(location.userCreatedLocation());
        EXPECT_EQ(location.type(), "generic");
    }
    EXPECT_EQ(stored.prefetchDate(), date);
    EXPECT_TRUE(stored.obfuscated());
    EXPECT_FALSE(stored.unrestricted());
    // The backend record brings no fastest server. The value made below therefore has to fall back
    // to the first location of each list.
    EXPECT_FALSE(stored.fastestOptimalServer());
    EXPECT_FALSE(stored.fastestNeighbourServer());

    const auto value = PrefetchedLocations::from(stored);
    EXPECT_EQ(ids(value->optimalLocations), ids(stored.optimalLocations()));
    EXPECT_EQ(ids(value->neighbourCountries), ids(stored.neighbourCountries()));
    // The second neighbour is checked, not the first, to show that the other fields stay with the
    // right id.
    EXPECT_EQ(value->neighbourCountries[1].hostname(), "pl-waw-st001.example.net");
    EXPECT_EQ(value->neighbourCountries[1].place().country.code, "PL");
    // No fastest server: the lists' first locations.
    ASSERT_TRUE(value->fastestOptimalLocation);
    EXPECT_EQ(value->fastestOptimalLocation->id(), suggested.optimal[0]->id);
    ASSERT_TRUE(value->fastestNeighbourLocation);
    EXPECT_EQ(value->fastestNeighbourLocation->id(), suggested.foreign[0]->id);
    EXPECT_EQ(value->prefetchDate, date);
    EXPECT_TRUE(value->obfuscated);
    EXPECT_FALSE(value->unrestricted);
}

TEST_F(PrefetchedLocationsTest, ValueToStoredDropsTheFastestLocations)
{
    OVAPISuggestedLocations suggested;
    suggested.optimal = {backendRecord("de-ber-st001.example.net", "DE"), backendRecord("de-fra-st002.example.net", "DE")};
    suggested.foreign = {backendRecord("nl-ams-st001.example.net", "NL"), backendRecord("pl-waw-st001.example.net", "PL")};
    // This value is made straight from an unsaved object, so the test begins with the value and
    // passes through a file just once.
    auto original = PrefetchedLocations::from(DBPrefetchedLocations::fromBackend(suggested, Platform::Date{5.0}, false, true));
    // Fastest locations other than the first ones are not carried over.
    original->fastestOptimalLocation = original->optimalLocations[1];
    original->fastestNeighbourLocation = original->neighbourCountries[1];

    // Storing the value leaves both servers unset, so the choice of the second location is lost
    // here.
    const auto stored = storeAndReopen(DBPrefetchedLocations::from(*original));
    EXPECT_FALSE(stored.fastestOptimalServer());
    EXPECT_FALSE(stored.fastestNeighbourServer());
    for (const auto& location : stored.neighbourCountries()) {
        EXPECT_FALSE(location.userCreatedLocation());
    }
    const auto back = PrefetchedLocations::from(stored);
    // Whole locations are compared, not just their ids, so a field dropped on the way to the file
    // or back would show if equality covers it.
    EXPECT_EQ(back->optimalLocations, original->optimalLocations);
    EXPECT_EQ(back->neighbourCountries, original->neighbourCountries);
    // The original pointed at index 1, but with no server stored the value read back takes index
    // 0.
    EXPECT_EQ(back->fastestOptimalLocation, original->optimalLocations[0]);
    EXPECT_EQ(back->fastestNeighbourLocation, original->neighbourCountries[0]);
    EXPECT_EQ(back->prefetchDate, Platform::Date{5.0});
    EXPECT_FALSE(back->obfuscated);
    EXPECT_TRUE(back->unrestricted);
}

TEST_F(PrefetchedLocationsTest, FastestLocationRules)
{
    // The records are shared by all cases, so an id such as b->id means the same location in the
    // list and in the server.
    const auto a = backendRecord("a.example.net", "DE");
    const auto b = backendRecord("b.example.net", "NL");
    const auto c = backendRecord("c.example.net", "PL");
    const auto other = Support::UUID::random();
    struct Case {
        const char* name;
        std::vector<OVAPIClusterRef> list;
        // std::nullopt leaves the outer optional empty and no server is set. An empty
        // std::optional<Support::UUID> fills the outer one, giving a server that has no location
        // id.
        std::optional<std::optional<Support::UUID>> server; // outer: a server linked; inner: its location id
        std::optional<std::string> expected; // host name of the fastest location
    };
    const Case cases[] = {
        {"no server: the first", {a, b, c}, std::nullopt, "a.example.net"},
        {"server without location id: the first", {a, b, c}, std::optional<Support::UUID>{}, "a.example.net"},
        {"server's location in the middle", {a, b, c}, std::optional<Support::UUID>{b->id}, "b.example.net"},
        {"server's location last", {a, b, c}, std::optional<Support::UUID>{c->id}, "c.example.net"},
        {"server's location in no element: the first", {a, b, c}, std::optional<Support::UUID>{other}, "a.example.net"},
        {"listed twice: the first in list order", {a, c, b, c}, std::optional<Support::UUID>{c->id}, "c.example.net"},
        {"empty list, no server", {}, std::nullopt, std::nullopt},
        {"empty list with a server", {}, std::optional<Support::UUID>{a->id}, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        OVAPISuggestedLocations suggested;
        // The same list goes into both sides, so one expected host name checks the optimal and the
        // neighbour rule together.
        suggested.optimal = testCase.list;
        suggested.foreign = testCase.list;
        auto object = DBPrefetchedLocations::fromBackend(suggested, Platform::Date{}, false, false);
        if (testCase.server) {
            // The servers' host names match no location in the list, so an expected result such as
            // b.example.net has to come from the location id.
            VPNServer optimalServer("optimal.example.net");
            optimalServer.setLocationId(*testCase.server);
            object.setFastestOptimalServer(optimalServer);
            VPNServer neighbourServer("neighbour.example.net");
            neighbourServer.setLocationId(*testCase.server);
            object.setFastestNeighbourServer(neighbourServer);
        }
        // The case name serves as the file name, which gives each case a fresh file and keeps the
        // count of one stored object true.
        const auto stored = storeAndReopen(object, std::string(testCase.name) + ".db");
        for (const auto& fastest : {stored.fastestOptimalLocation(), stored.fastestNeighbourLocation()}) {
            // Turning the location into an optional host name lets an empty list, which has no
            // fastest location, be compared with std::nullopt like the other cases.
            EXPECT_EQ(fastest ? std::optional<std::string>(fastest->hostname()) : std::nullopt, testCase.expected);
        }
        // The value has to apply the same rule as the stored object, so it is held to the same
        // expected host name.
        const auto value = PrefetchedLocations::from(stored);
        EXPECT_EQ(value->fastestOptimalLocation ? std::optional<std::string>(value->fastestOptimalLocation->hostname()) : std::nullopt,
                  testCase.expected);
        EXPECT_EQ(value->fastestNeighbourLocation ? std::optional<std::string>(value->fastestNeighbourLocation->hostname())
                                                  : std::nullopt,
                  testCase.expected);
    }
}

TEST_F(PrefetchedLocationsTest, StoredIdsCompareAsExactText)
{
    const auto a = backendRecord("a.example.net", "DE");
    const auto b = backendRecord("b.example.net", "NL");
    OVAPISuggestedLocations suggested;
    suggested.optimal = {a, b};
    auto object = DBPrefetchedLocations::fromBackend(suggested, Platform::Date{}, false, false);
    // A location stored under the lower-case text of the server's location id does not match it.
    auto locations = object.optimalLocations();
    auto lower = b->id.uuidString();
    for (auto& character : lower) {
        // The cast to unsigned char is required because std::tolower is undefined for negative
        // values other than EOF.
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    locations[1].setId(lower);
    object.setOptimalLocations(locations);
    // The server also carries b's host name, so the result shows that neither the host name nor
    // the id in another letter case makes a match.
    VPNServer server("b.example.net");
    server.setLocationId(b->id);
    object.setFastestOptimalServer(server);

    const auto stored = storeAndReopen(object);
    ASSERT_TRUE(stored.fastestOptimalLocation());
    // With no exact match the rule falls back to the first location: a is returned although the
    // server was set up for b.
    EXPECT_EQ(stored.fastestOptimalLocation()->hostname(), "a.example.net");
}

TEST_F(PrefetchedLocationsTest, ReadingBackFailsWholeWithTheFirstError)
{
    OVAPISuggestedLocations suggested;
    suggested.optimal = {backendRecord("a.example.net", "DE"), backendRecord("b.example.net", "DE")};
    suggested.foreign = {backendRecord("c.example.net", "NL")};
    auto object = DBPrefetchedLocations::fromBackend(suggested, Platform::Date{}, false, false);
    // The second optimal location has an entry server without a valid id; the neighbour an invalid id.
    auto optimal = object.optimalLocations();
    // The location's own id stays valid and just its entry server is broken, which leads to a
    // different error case than a broken location id.
    optimal[1].setUnrestrictedServers({UnrestrictedServer("not-a-uuid", "192.0.2.1")});
    object.setOptimalLocations(optimal);
    auto neighbours = object.neighbourCountries();
    neighbours[0].setId("also-not-a-uuid");
    object.setNeighbourCountries(neighbours);

    // Invalid ids can be stored and reopened; the error appears when the value is made from the
    // stored object.
    const auto stored = storeAndReopen(object);
    try {
        (void)PrefetchedLocations::from(stored);
        // Reached when the conversion returns normally, so a missing exception fails the test
        // instead of passing unnoticed.
        ADD_FAILURE() << "read back";
    } catch (const OVClusterError& error) {
        // Both lists are broken at this point, and the error of the optimal list is the one
        // reported: it is met before the neighbour's.
        EXPECT_EQ(error.errorCase(), OVClusterError::Case::persistentDetailsHasNotValidID);
    }
    // Only the neighbour broken: its error.
    realm->write([&] {
        // The edit runs inside a write on the connection that stored was read through. The list is
        // not set back, so the test relies on the change to its element reaching the stored
        // object.
        auto list = stored.optimalLocations();
        list[1].setUnrestrictedServers({});
    });
    try {
        (void)PrefetchedLocations::from(stored);
        ADD_FAILURE() << "read back";
    } catch (const OVClusterError& error) {
        // With the optimal list repaired, the conversion gets as far as the neighbour and reports
        // the location's own invalid id.
        EXPECT_EQ(error.errorCase(), OVClusterError::Case::persistentClusterHasNotValidID);
    }
}

} // namespace ServerLocationsPrefetchedTests
