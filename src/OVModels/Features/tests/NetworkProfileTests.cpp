// Network profiles: the profile name as primary key, both conversions on a real database file
// reopened, the stored texts read leniently, and the current network's description in JSON.

#include "OVModels/Database/Realm.hpp"
#include "OVModels/Features/NetworkProfile.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"
#include "OVModels/tests/TokenKeyTestSupport.hpp"
#include "tests/support/TempRoot.hpp"

#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;

// Each test converts a NetworkProfile to a DBNetworkProfile, adds it in a write and reads it back
// through a further Realm::open on the same config. Googletest builds a new fixture for each test,
// so each test has its own root, config and recording log.
class NetworkProfileStoreTest : public ShippedTablesTest {
protected:
    NetworkProfileStoreTest()
    {
        config.fileURL = root.path() / "profiles.sqlite";
        // A profile reaches further objects through its port entries and its prefetched locations,
        // so the schemas of those, with their clusters and servers, are listed beside its own.
        config.objectTypes = {DBNetworkProfile::schema(), PortScanDataEntity::schema(), DBPrefetchedLocations::schema(),
                              LocationCluster::schema(), UnrestrictedServer::schema(), VPNServer::schema()};
        // The shared log is one for the whole process. The recorder takes its place so that tests
        // can check which lines a conversion writes.
        OVLog::DiagLog::setShared(log);
    }
    // Takes the recorder out again, so that code run after this test does not go on logging into
    // it.
    ~NetworkProfileStoreTest() override { OVLog::DiagLog::setShared(nullptr); }

    // A value as the application holds one: made from a stored object, then changed.
    static NetworkProfile profile(NetworkProfileType type, std::string name, std::optional<std::string> host = {},
                                  std::vector<PortScanData> ports = {})
    {
        // The braces matter: with round brackets this line would declare a function instead of a
        // variable. The value starts from a blank stored object, and the fields below then replace
        // what was read from it.
        NetworkProfile value{DBNetworkProfile()};
        value.type = type;
        // The plain network name goes in here, without the type. The conversion to
        // DBNetworkProfile puts the type's text and a colon before it.
        value.name = std::move(name);
        value.unrestrictedHost = std::move(host);
        value.portScanData = std::move(ports);
        return value;
    }

    // Converts and adds within one write. The key comes from type and name, so storing a value
    // whose key is already in the file updates that profile and makes no second one.
    void store(const NetworkProfile& value)
    {
        auto realm = Realm::open(config);
        realm->write([&] {
            DBNetworkProfile object(value);
            realm->add(object);
        });
    }

    TestSupport::TempRoot root;
    RealmConfiguration config;
    std::shared_ptr<TokenKeyTest::RecordingDiagLog> log = std::make_shared<TokenKeyTest::RecordingDiagLog>();
};

TEST_F(NetworkProfileStoreTest, EveryNetworkKeepsItsOwnProfileThroughAReopenedFile)
{
    // The key is the expected primary key: the type's raw text, a colon, then the name unchanged.
    // Wi-Fi with the name "Home" gives "wifi:Home", and a name that is itself ":" gives "wifi::".
    struct Row {
        NetworkProfileType type;
        std::string name;
        std::string key;
    };
    // Unnamed networks keep the empty name: saved again they stay one profile, apart from a
    // network whose name is its type's word.
    const std::vector<Row> rows = {
        {NetworkProfileType::wifi, "Home", "wifi:Home"},
        {NetworkProfileType::wifi, "Caf\xC3\xA9:5GHz:guest", "wifi:Caf\xC3\xA9:5GHz:guest"},
        {NetworkProfileType::wifi, "", "wifi:"},
        {NetworkProfileType::wifi, "wifi", "wifi:wifi"},
        {NetworkProfileType::wifi, ":", "wifi::"},
        {NetworkProfileType::ethernet, "", "ethernet:"},
        {NetworkProfileType::ethernet, "ethernet", "ethernet:ethernet"},
        {NetworkProfileType::cellular, "", "cellular:"},
    };
    for (const auto& row : rows) {
        // Each profile gets two ports, a number the entity count further down depends on. 65535 is
        // the highest port the value can hold. The host text contains the key, so a profile read
        // under the wrong key would show.
        const auto value = profile(row.type, row.name, "host-" + row.key,
                                   {{OVVPNTransportLayer::tcp, 443, true}, {OVVPNTransportLayer::udp, 65535, false}});
        // This object serves to check the key and stays free. The call to store below makes
        // another one from the same value.
        const DBNetworkProfile object(value);
        EXPECT_EQ(object.name(), row.key);
        EXPECT_EQ(object.type(), rawValue(row.type));
        EXPECT_FALSE(object.isStored());
        store(value);
    }

    // Round 0 reads what was first stored and saves it again; round 1 reads the result of that
    // second save. Together they show that key and fields survive being converted back and forth.
    for (int round = 0; round < 2; ++round) {
        auto realm = Realm::open(config);
        EXPECT_EQ(realm->objects<DBNetworkProfile>().size(), rows.size());
        // Profiles are updated by key, but each save adds new port entities and leaves the earlier
        // ones in the file. With 8 profiles of 2 ports the count is 16 in round 0 and 32 in round
        // 1. It is taken before the round's own saves.
        EXPECT_EQ(realm->objects<PortScanDataEntity>().size(), rows.size() * 2 * static_cast<std::size_t>(round + 1));
        for (const auto& row : rows) {
            const auto stored = realm->object<DBNetworkProfile>(row.key);
            // Stops the test here when the key is not found, since the next line dereferences the
            // result.
            ASSERT_TRUE(stored) << row.key;
            const NetworkProfile read(*stored);
            // Reading cuts the key at its first colon, so later colons stay in the name:
            // "wifi:wifi" gives "wifi", and "wifi::" gives ":".
            EXPECT_EQ(read.name, row.name) << row.key;
            EXPECT_EQ(read.type, row.type) << row.key;
            EXPECT_EQ(read.unrestrictedHost, "host-" + row.key);
            EXPECT_EQ(read.portScanData, (std::vector<PortScanData>{{OVVPNTransportLayer::tcp, 443, true},
                                                                    {OVVPNTransportLayer::udp, 65535, false}}));
            // Saving in the first round alone keeps the entity count of the second at exactly
            // twice the first.
            if (round == 0) {
                // Saving what was read updates the same profile.
                realm->write([&] {
                    DBNetworkProfile again(read);
                    realm->add(again);
                });
            }
        }
    }
    // Both ports are within range, so no conversion had an entry to leave out and report.
    EXPECT_TRUE(log->take().empty());
}

TEST_F(NetworkProfileStoreTest, StoredTextsAreReadWithoutFailing)
{
    // storedName and storedType are written to the file as they stand; name and type are what
    // reading must make of them.
    struct Row {
        std::string storedName;
        std::string storedType;
        std::string name;
        NetworkProfileType type;
    };
    // The name is what follows the first colon, or the whole text if there is none: "x::y" gives
    // ":y" and "plain" stays "plain". The type comes from the stored type alone and must match
    // exactly. Anything else reads as Wi-Fi, so " cellular" with its leading space does too,
    // although that row's key begins with "cellular:".
    const std::vector<Row> rows = {
        {"wifi:a:b", "wifi", "a:b", NetworkProfileType::wifi},
        {"ethernet:", "ethernet", "", NetworkProfileType::ethernet},
        {"plain", "cellular", "plain", NetworkProfileType::cellular},
        {":", "WIFI", "", NetworkProfileType::wifi},
        {"", "", "", NetworkProfileType::wifi},
        {"x::y", "Ethernet", ":y", NetworkProfileType::wifi},
        {"cellular:", " cellular", "", NetworkProfileType::wifi},
    };
    {
        auto realm = Realm::open(config);
        realm->write([&] {
            for (const auto& row : rows) {
                // The setters are used because converting from a value would build a well-formed
                // key and type, and most of these texts could then not reach the file.
                DBNetworkProfile object;
                object.setName(row.storedName);
                object.setType(row.storedType);
                realm->add(object);
            }
        });
    }
    auto realm = Realm::open(config);
    for (const auto& row : rows) {
        const auto stored = realm->object<DBNetworkProfile>(row.storedName);
        ASSERT_TRUE(stored) << row.storedName;
        const NetworkProfile read(*stored);
        EXPECT_EQ(read.name, row.name) << row.storedName;
        EXPECT_EQ(read.type, row.type) << row.storedName;
        // Host and ports were not set on these objects, and they read as absent and empty, not as
        // an error.
        EXPECT_EQ(read.unrestrictedHost, std::nullopt);
        EXPECT_TRUE(read.portScanData.empty());
    }
}

TEST_F(NetworkProfileStoreTest, AnEmptyProfileStaysEmpty)
{
    // A blank object has an empty type text, which is no type's word. By the lenient reading
    // tested above it would become a Wi-Fi profile with an empty name.
    const DBNetworkProfile blank;
    EXPECT_EQ(blank.name(), "");
    EXPECT_EQ(blank.type(), "");
    EXPECT_EQ(blank.unrestrictedHost(), std::nullopt);
    EXPECT_TRUE(blank.portScanData().empty());

    const auto value = profile(NetworkProfileType::cellular, "");
    const DBNetworkProfile object(value);
    EXPECT_TRUE(object.portScanData().empty());
    EXPECT_EQ(object.unrestrictedHost(), std::nullopt);
    // Two conversions of one value are two free objects.
    const DBNetworkProfile second(value);
    EXPECT_FALSE(object.isSameObject(second));
    store(value);
    auto realm = Realm::open(config);
    // Type and empty name still make a usable key, "cellular:", under which the profile is found.
    const NetworkProfile read(*realm->object<DBNetworkProfile>("cellular:"));
    EXPECT_EQ(read.name, "");
    EXPECT_EQ(read.unrestrictedHost, std::nullopt);
    EXPECT_TRUE(read.portScanData.empty());
}

TEST_F(NetworkProfileStoreTest, PrefetchedLocationsTravelWithTheProfileAndUnreadableOnesReadAsNone)
{
    // Each call makes a record with a new random id, which keeps the locations apart in the file,
    // where they are shared by id. The host goes into connectionName and is later read through
    // hostname().
    const auto record = [](const char* host) {
        auto r = std::make_shared<OVAPICluster>();
        r->id = Support::UUID::random();
        r->type = "generic";
        r->regionCode = "EU";
        r->region = "Europe";
        r->countryCode = "DE";
        r->country = "Germany";
        r->location = "Berlin";
        r->connectionName = host;
        return OVAPIClusterRef(r);
    };
    OVAPISuggestedLocations suggested;
    // The optimal list comes back as optimalLocations and the foreign list as neighbourCountries,
    // in the same order, which the index checks below rely on.
    suggested.optimal = {record("a.example.net"), record("b.example.net")};
    suggested.foreign = {record("c.example.net")};
    auto value = profile(NetworkProfileType::wifi, "home");
    value.prefetchedLocations = PrefetchedLocations::from(DBPrefetchedLocations::fromBackend(suggested, Platform::Date(1000), true, false));
    store(value);
    store(profile(NetworkProfileType::wifi, "cafe"));
    // Other locations (stored ones are shared by id), one with an entry server whose id does not read.
    auto broken = DBNetworkProfile(profile(NetworkProfileType::ethernet, "office"));
    OVAPISuggestedLocations elsewhere;
    elsewhere.optimal = {record("d.example.net"), record("e.example.net")};
    auto prefetched = DBPrefetchedLocations::fromBackend(elsewhere, Platform::Date(1000), true, false);
    auto optimal = prefetched.optimalLocations();
    // A single entry server with an unreadable id, in the second of two locations, is enough for
    // the whole set of prefetched locations to read as none.
    optimal[1].setUnrestrictedServers({UnrestrictedServer("not-a-uuid", "192.0.2.1")});
    prefetched.setOptimalLocations(optimal);
    broken.setPrefetchedLocations(prefetched);
    {
        auto realm = Realm::open(config);
        // Added directly and not through store, which takes a NetworkProfile: turning this object
        // into a value would already lose the locations the test needs in the file.
        realm->write([&] { realm->add(broken); });
    }

    auto realm = Realm::open(config);
    const NetworkProfile home(*realm->object<DBNetworkProfile>("wifi:home"));
    ASSERT_TRUE(home.prefetchedLocations);
    ASSERT_EQ(home.prefetchedLocations->optimalLocations.size(), 2u);
    EXPECT_EQ(home.prefetchedLocations->optimalLocations[1].hostname(), "b.example.net");
    ASSERT_EQ(home.prefetchedLocations->neighbourCountries.size(), 1u);
    EXPECT_EQ(home.prefetchedLocations->neighbourCountries[0].hostname(), "c.example.net");
    EXPECT_TRUE(home.prefetchedLocations->obfuscated);
    const auto cafe = realm->object<DBNetworkProfile>("wifi:cafe");
    EXPECT_FALSE(cafe->prefetchedLocations());
    EXPECT_FALSE(NetworkProfile(*cafe).prefetchedLocations);
    const auto officeObject = realm->object<DBNetworkProfile>("ethernet:office");
    // The locations are present in the stored object, so the missing ones in the value below come
    // from the conversion and not from the write.
    ASSERT_TRUE(officeObject->prefetchedLocations());
    const NetworkProfile office(*officeObject);
    EXPECT_FALSE(office.prefetchedLocations);
    // Only the locations are dropped; the rest of the profile still reads.
    EXPECT_EQ(office.name, "office");
}

TEST_F(NetworkProfileStoreTest, APortTheValueCannotHoldIsLeftOutWithOneErrorLine)
{
    {
        auto realm = Realm::open(config);
        realm->write([&] {
            DBNetworkProfile object(profile(NetworkProfileType::wifi, "Office"));
            std::vector<PortScanDataEntity> entities;
            // 65536 and -1 lie just outside the range on either side. The valid 80 comes after
            // them to show that reading goes on past a bad entry and keeps the order of the good
            // ones.
            for (const std::int64_t port : {std::int64_t{443}, std::int64_t{65536}, std::int64_t{-1}, std::int64_t{80}}) {
                // The entity is made with the valid port 1 and then overwritten, because setPort
                // takes a 64-bit number while PortScanData cannot hold the two bad ones.
                PortScanDataEntity entity(PortScanData(OVVPNTransportLayer::tcp, 1, true));
                entity.setPort(port);
                entities.push_back(entity);
            }
            object.setPortScanData(entities);
            realm->add(object);
        });
    }
    auto realm = Realm::open(config);
    const NetworkProfile read(*realm->object<DBNetworkProfile>("wifi:Office"));
    EXPECT_EQ(read.portScanData,
              (std::vector<PortScanData>{{OVVPNTransportLayer::tcp, 443, true}, {OVVPNTransportLayer::tcp, 80, true}}));
    const auto lines = log->take();
    // One conversion with two bad entries gives two lines, one per entry.
    ASSERT_EQ(lines.size(), 2U);
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, "error");
        EXPECT_EQ(line.message, "NetworkProfile port-scan entry left out: its stored port is outside 0 to 65535");
    }
}

TEST(NetworkProfileTypeTest, RawTextsAndTheKindOfANetwork)
{
    // Each type must go to its text and back, and its JSON form is that same text in quotes. The
    // stored profiles hold these texts too, so changing one would change both keys and JSON.
    const std::vector<std::pair<NetworkProfileType, std::string>> texts = {
        {NetworkProfileType::ethernet, "ethernet"}, {NetworkProfileType::wifi, "wifi"}, {NetworkProfileType::cellular, "cellular"}};
    for (const auto& [type, text] : texts) {
        EXPECT_EQ(rawValue(type), text);
        EXPECT_EQ(networkProfileTypeFromRawValue(text), type);
        EXPECT_EQ(Support::Coding::encode(type), "\"" + text + "\"");
    }
    // Case, spaces and hyphens all count here. An unknown text gives no type, unlike reading a
    // stored profile, which falls back to Wi-Fi.
    for (const char* other : {"Wifi", "", "wifi ", "wi-fi"}) {
        EXPECT_EQ(networkProfileTypeFromRawValue(other), std::nullopt) << other;
    }
    // The kind alone decides the type, so a Wi-Fi network with an empty name is still Wi-Fi.
    EXPECT_EQ(networkProfileType(NetworkType::wifi("Home")), NetworkProfileType::wifi);
    EXPECT_EQ(networkProfileType(NetworkType::wifi("")), NetworkProfileType::wifi);
    EXPECT_EQ(networkProfileType(NetworkType::cellular()), NetworkProfileType::cellular);
    EXPECT_EQ(networkProfileType(NetworkType::ethernet()), NetworkProfileType::ethernet);

    EXPECT_EQ(NetworkType::wifi("a"), NetworkType::wifi("a"));
    // Equality takes in both the kind and the Wi-Fi name, so an empty name does not make a Wi-Fi
    // network equal to Ethernet.
    EXPECT_FALSE(NetworkType::wifi("a") == NetworkType::wifi("b"));
    EXPECT_FALSE(NetworkType::wifi("") == NetworkType::ethernet());
    EXPECT_EQ(NetworkType::ethernet(), NetworkType::ethernet());
}

TEST(NetworkProfileDescriptionTest, JSONAndTheProfileName)
{
    struct Row {
        std::string json;
        std::optional<std::string> name;
        NetworkProfileType type;
        std::string networkName;
        std::string written;
    };
    // A null name reads like a missing one, and unknown members are skipped; neither is written
    // again. An empty name is kept apart from a missing one and is written back as "".
    const std::vector<Row> rows = {
        {R"({"name":"Home","type":"wifi"})", "Home", NetworkProfileType::wifi, "wifi:Home", R"({"name":"Home","type":"wifi"})"},
        {R"({"type":"cellular"})", std::nullopt, NetworkProfileType::cellular, "cellular:", R"({"type":"cellular"})"},
        {R"({"name":null,"type":"wifi","other":1})", std::nullopt, NetworkProfileType::wifi, "wifi:", R"({"type":"wifi"})"},
        {R"({"name":"","type":"ethernet"})", "", NetworkProfileType::ethernet, "ethernet:", R"({"name":"","type":"ethernet"})"},
    };
    for (const auto& row : rows) {
        const auto description = Support::Coding::decode<NetworkProfileDescription>(row.json);
        EXPECT_EQ(description.name, row.name) << row.json;
        EXPECT_EQ(description.type, row.type) << row.json;
        // The result has the form of a stored profile's primary key. A missing and an empty name
        // both leave nothing after the colon, as in "cellular:".
        EXPECT_EQ(description.getNetworkName(), row.networkName) << row.json;
        EXPECT_EQ(Support::Coding::encode(description), row.written) << row.json;
    }
    // The type is required and must be one of the exact words. The name may be missing or null,
    // but if present it must be a string.
    for (const char* bad : {R"({"name":"Home"})", R"({"name":"Home","type":"Wifi"})", R"({"type":null})",
                            R"({"name":5,"type":"wifi"})", R"({"type":0})", R"("wifi")"}) {
        EXPECT_THROW(Support::Coding::decode<NetworkProfileDescription>(bad), DecodingError) << bad;
    }
}

// Derives from the fixture for the shipped texts because the names of some networks are looked up
// there.
class NetworkTypeNameTest : public ShippedTablesTest {};

TEST_F(NetworkTypeNameTest, NamesOfTheKindsOfNetwork)
{
    // A Wi-Fi network is called by its own name, while the other kinds get a text for the kind.
    EXPECT_EQ(NetworkType::wifi("Home").name(), "Home");
    EXPECT_EQ(NetworkType::ethernet().name(), "Ethernet");
    const auto cellular = NetworkType::cellular().name();
    EXPECT_FALSE(cellular.empty());
    // A missing entry would read as its key.
    EXPECT_NE(cellular, "cellularNetworkTitle");
}

} // namespace
