// 5,000 stored locations (a tenth with an exit location) of the stored location's shape: 26
// properties with a text list, an object list and two links. Ours: every object read into a
// plain value through the object database (objects<T>() and the accessors); peer: one SQLiteCpp
// SELECT of the same rows and columns. Prints both medians and their ratio (target: within 2x).

#include "OVModels/Database/Realm.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
namespace fs = std::filesystem;

// Zero-based indexes 0 to 4,999 in fill(); every index divisible by 10 gets an exit, which makes
// 500 of them.
constexpr int objectCount = 5'000;
// Odd, so the sorted times have one true middle: with 9 rounds, medianMilliseconds() takes index
// 4, with four times on either side.
constexpr int rounds = 9;

// The last argument of each property is its position in the list that schema() returns: id is 0,
// exitLocation 20, isAvailable 25. Adding, removing or moving a property means changing both
// places together, with the numbers kept in step. The two links and the server list refer to
// Cluster itself.
class Cluster : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Cluster)
    Cluster() : ObjectBase(schema()) { }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::int64_t, load, Load, 1)
    OVAVREALM_PROPERTY(std::string, type, Type, 2)
    OVAVREALM_PROPERTY(std::string, hostname, Hostname, 3)
    OVAVREALM_PROPERTY(std::string, countryCode, CountryCode, 4)
    OVAVREALM_PROPERTY(std::string, country, Country, 5)
    OVAVREALM_PROPERTY(std::string, location, Location, 6)
    OVAVREALM_PROPERTY(std::vector<std::string>, tags, Tags, 7)
    OVAVREALM_PROPERTY(bool, isUnrestricted, IsUnrestricted, 8)
    OVAVREALM_PROPERTY(std::int64_t, connectionsCount, ConnectionsCount, 9)
    OVAVREALM_PROPERTY(std::optional<std::string>, pubKey, PubKey, 10)
    OVAVREALM_PROPERTY(std::optional<std::string>, vpnProtocol, VpnProtocol, 11)
    OVAVREALM_PROPERTY(std::optional<std::string>, regionCode, RegionCode, 12)
    OVAVREALM_PROPERTY(std::optional<std::string>, flagUrl, FlagUrl, 13)
    OVAVREALM_PROPERTY(std::optional<std::string>, region, Region, 14)
    OVAVREALM_PROPERTY(std::optional<Platform::Date>, lastConnectionDate, LastConnectionDate, 15)
    OVAVREALM_PROPERTY(bool, countryHasSingleLocation, CountryHasSingleLocation, 16)
    OVAVREALM_PROPERTY(bool, userCreatedLocation, UserCreatedLocation, 17)
    OVAVREALM_PROPERTY(bool, isDeleted, IsDeleted, 18)
    OVAVREALM_PROPERTY(bool, isDedicatedIpRetired, IsDedicatedIpRetired, 19)
    OVAVREALM_PROPERTY(std::optional<Cluster>, exitLocation, ExitLocation, 20)
    OVAVREALM_PROPERTY(std::optional<Cluster>, viaLocation, ViaLocation, 21)
    OVAVREALM_PROPERTY(std::vector<Cluster>, servers, Servers, 22)
    OVAVREALM_PROPERTY(std::optional<std::string>, dedicatedServerId, DedicatedServerId, 23)
    OVAVREALM_PROPERTY(std::optional<std::string>, dedicatedServerIp, DedicatedServerIp, 24)
    OVAVREALM_PROPERTY(bool, isAvailable, IsAvailable, 25)
};

// Entries stand in the order of the property numbers above. The third value is true for exactly
// the properties declared std::optional in the class, and the fourth names the class that a link
// or object list points to.
const ObjectSchema& Cluster::schema()
{
    // Built once, on the first call. Every Cluster constructor calls schema(), so a plain local
    // would rebuild all 26 entries for each object created or read.
    static const ObjectSchema value{"Cluster",
        {{"id", PropertyType::text}, {"load", PropertyType::integer}, {"type", PropertyType::text},
            {"hostname", PropertyType::text}, {"countryCode", PropertyType::text}, {"country", PropertyType::text},
            {"location", PropertyType::text}, {"tags", PropertyType::textList}, {"isUnrestricted", PropertyType::boolean},
            {"connectionsCount", PropertyType::integer}, {"pubKey", PropertyType::text, true},
            {"vpnProtocol", PropertyType::text, true}, {"regionCode", PropertyType::text, true},
            {"flagUrl", PropertyType::text, true}, {"region", PropertyType::text, true},
            {"lastConnectionDate", PropertyType::date, true}, {"countryHasSingleLocation", PropertyType::boolean},
            {"userCreatedLocation", PropertyType::boolean}, {"isDeleted", PropertyType::boolean},
            {"isDedicatedIpRetired", PropertyType::boolean}, {"exitLocation", PropertyType::link, true, "Cluster"},
            {"viaLocation", PropertyType::link, true, "Cluster"}, {"servers", PropertyType::objectList, false, "Cluster"},
            {"dedicatedServerId", PropertyType::text, true}, {"dedicatedServerIp", PropertyType::text, true},
            {"isAvailable", PropertyType::boolean}}};
    return value;
}

// What a reader builds from each object.
struct Value {
    std::string id, type, hostname, countryCode, country, location;
    std::int64_t load = 0, connectionsCount = 0;
    std::vector<std::string> tags;
    std::optional<std::string> pubKey, vpnProtocol, regionCode, flagUrl, region, dedicatedServerId, dedicatedServerIp;
    std::optional<Platform::Date> lastConnectionDate;
    bool isUnrestricted = false, countryHasSingleLocation = false, userCreatedLocation = false, isDeleted = false,
         isDedicatedIpRetired = false, isAvailable = false;
    // Only the exit's id is kept, not the whole linked object; it stays empty for a location
    // without an exit.
    std::optional<std::string> exitId;
};

// Shared by fill() and readOurs(), so the file is reopened with the same version and schema it was
// written with.
RealmConfiguration configuration(const fs::path& path)
{
    RealmConfiguration configuration;
    configuration.fileURL = path;
    configuration.schemaVersion = 1;
    // One type is enough, because every link and object list in Cluster's schema targets Cluster.
    configuration.objectTypes = {Cluster::schema()};
    return configuration;
}

void fill(const fs::path& path)
{
    auto realm = Realm::open(configuration(path));
    // The whole loop runs inside a single write call, not one call per object.
    realm->write([&] {
        for (int i = 0; i < objectCount; ++i) {
            Cluster cluster;
            cluster.setId("cluster-" + std::to_string(i));
            cluster.setLoad(i % 100);
            // The same condition as the exit below, so type and link agree: object 20 is "double"
            // and links to "exit-20", while object 21 is "generic" and has no exit.
            cluster.setType(i % 10 == 0 ? "double" : "generic");
            cluster.setHostname("host-" + std::to_string(i) + ".example.net");
            cluster.setCountryCode("DE");
            cluster.setCountry("Germany");
            cluster.setLocation("Berlin");
            cluster.setTags({"virtual", "p2p"});
            // Of the optional texts only the key and the region are set. The others stay empty, so
            // both readers also go through their no-value path.
            cluster.setPubKey("key-" + std::to_string(i));
            cluster.setRegion("Europe");
            if (i % 10 == 0) {
                Cluster exit;
                // The prefix keeps the exit's id apart from its owner's, "exit-20" beside
                // "cluster-20", though both are Cluster objects.
                exit.setId("exit-" + std::to_string(i));
                exit.setType("exit");
                cluster.setExitLocation(exit);
            }
            realm->add(cluster);
        }
    });
}

std::vector<Value> readOurs(const fs::path& path)
{
    // Opened inside the function, so each timed round includes the open; readPeer() opens its
    // database the same way.
    auto realm = Realm::open(configuration(path));
    std::vector<Value> values;
    for (const auto& c : realm->objects<Cluster>()) {
        Value v;
        v.id = c.id();
        v.load = c.load();
        v.type = c.type();
        v.hostname = c.hostname();
        v.countryCode = c.countryCode();
        v.country = c.country();
        v.location = c.location();
        v.tags = c.tags();
        v.isUnrestricted = c.isUnrestricted();
        v.connectionsCount = c.connectionsCount();
        v.pubKey = c.pubKey();
        v.vpnProtocol = c.vpnProtocol();
        v.regionCode = c.regionCode();
        v.flagUrl = c.flagUrl();
        v.region = c.region();
        v.lastConnectionDate = c.lastConnectionDate();
        v.countryHasSingleLocation = c.countryHasSingleLocation();
        v.userCreatedLocation = c.userCreatedLocation();
        v.isDeleted = c.isDeleted();
        v.isDedicatedIpRetired = c.isDedicatedIpRetired();
        // Goes through the linked object to get its id, where readPeer() takes the link column's
        // text directly.
        if (auto exit = c.exitLocation()) {
            v.exitId = exit->id();
        }
        v.dedicatedServerId = c.dedicatedServerId();
        v.dedicatedServerIp = c.dedicatedServerIp();
        v.isAvailable = c.isAvailable();
        values.push_back(std::move(v));
    }
    return values;
}

// Keeps NULL and empty text apart: NULL gives no value, an empty string gives a value that is
// empty.
std::optional<std::string> optionalText(const SQLite::Column& column)
{
    return column.isNull() ? std::nullopt : std::optional<std::string>(column.getString());
}

std::vector<Value> readPeer(const fs::path& path)
{
    // Read-only, so a wrong path throws instead of creating an empty database. It is declared
    // before the statement, which uses it and must be destroyed first.
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
    // The getColumn() numbers below are positions in this list, not the schema's property numbers:
    // isUnrestricted is 7 here but 8 in the class. Inserting a column shifts every number after
    // it.
    SQLite::Statement select(db,
        "SELECT id, load, type, hostname, countryCode, country, location, isUnrestricted, connectionsCount, pubKey, "
        "vpnProtocol, regionCode, flagUrl, region, lastConnectionDate, countryHasSingleLocation, userCreatedLocation, "
        "isDeleted, isDedicatedIpRetired, exitLocation, dedicatedServerId, dedicatedServerIp, isAvailable FROM Cluster "
        "ORDER BY rowid");
    std::vector<Value> values;
    while (select.executeStep()) {
        Value v;
        v.id = select.getColumn(0).getString();
        v.load = select.getColumn(1).getInt64();
        v.type = select.getColumn(2).getString();
        v.hostname = select.getColumn(3).getString();
        v.countryCode = select.getColumn(4).getString();
        v.country = select.getColumn(5).getString();
        v.location = select.getColumn(6).getString();
        // SQLite has no boolean type; flags are read as integers, and any non-zero value counts as
        // true.
        v.isUnrestricted = select.getColumn(7).getInt() != 0;
        v.connectionsCount = select.getColumn(8).getInt64();
        v.pubKey = optionalText(select.getColumn(9));
        v.vpnProtocol = optionalText(select.getColumn(10));
        v.regionCode = optionalText(select.getColumn(11));
        v.flagUrl = optionalText(select.getColumn(12));
        v.region = optionalText(select.getColumn(13));
        // The null check comes first because SQLite converts NULL to 0.0, which would pass for a
        // real date.
        if (!select.getColumn(14).isNull()) {
            v.lastConnectionDate = Platform::Date{select.getColumn(14).getDouble()};
        }
        v.countryHasSingleLocation = select.getColumn(15).getInt() != 0;
        v.userCreatedLocation = select.getColumn(16).getInt() != 0;
        v.isDeleted = select.getColumn(17).getInt() != 0;
        v.isDedicatedIpRetired = select.getColumn(18).getInt() != 0;
        v.exitId = optionalText(select.getColumn(19));
        v.dedicatedServerId = optionalText(select.getColumn(20));
        v.dedicatedServerIp = optionalText(select.getColumn(21));
        v.isAvailable = select.getColumn(22).getInt() != 0;
        values.push_back(std::move(v));
    }
    return values;
}

// Runs the reader `rounds` times and returns the middle time, so one slow round, such as a first
// read with cold caches, doesn't move the result. `run` returns how many values it read.
double medianMilliseconds(const std::function<std::size_t()>& run)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        // A monotonic clock, so a system time adjustment during a round can't distort it.
        const auto start = std::chrono::steady_clock::now();
        // Using the count also keeps the read from being dropped as unused work. An empty result
        // is only reported, on stderr and so apart from the result table; its time is still
        // counted.
        if (run() == 0) {
            std::fputs("nothing read\n", stderr);
        }
        // Fractional milliseconds: 1,500 microseconds become 1.5. The vector that the reader built
        // is already destroyed by now, so freeing it is part of the time.
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main()
{
    std::random_device random;
    // The random number keeps runs from sharing a folder, so fill() starts without an earlier
    // run's objects.
    const fs::path folder = fs::temp_directory_path() / ("ov-realmread-bench-" + std::to_string(random()));
    fs::create_directories(folder);
    const auto path = folder / "clusters.realm";
    // Done once, before any timing; both readers then read this same file.
    fill(path);
    const double ours = medianMilliseconds([&] { return readOurs(path).size(); });
    const double peer = medianMilliseconds([&] { return readPeer(path).size(); });
    fs::remove_all(folder);

    std::printf("%-52s %10s %10s %8s %8s\n", "5,000 stored locations read into values (median)", "ours ms", "peer ms",
        "ratio", "target");
    // A ratio above 1 means the object database is slower: 30 ms against 20 ms prints 1.50. The
    // target is only printed for comparison; missing it doesn't change the exit code.
    std::printf("%-52s %10.2f %10.2f %8.2f %8.2f\n", "object database vs one SQLiteCpp SELECT", ours, peer, ours / peer,
        2.0);
    return 0;
}
