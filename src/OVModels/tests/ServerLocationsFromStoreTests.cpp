// The location value built from stored locations: fields, names, errors with their log lines, and
// links that loop, chain or share targets. The stored side here is an in-memory graph with the
// stored class's accessors.

#include "OVModels/ServerLocations/OVClusterFromStore.hpp"

#include "OVLog/DiagLog.hpp"
#include "ServerLocationsTestSupport.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using OVModels::OVCluster;
using OVModels::OVClusterError;
using OVModels::OVClusterType;

// One stored location in a test graph. The links are indexes into the vector that holds the nodes,
// not pointers, so a graph can contain loops and shared targets and still be copied, grown or
// replaced freely. Each unrestricted pair holds a server's id first and its entry address second.
struct Node {
    OVModels::StoredLocationFields fields;
    std::vector<std::pair<std::string, std::string>> unrestricted;
    std::optional<std::size_t> exit;
    std::optional<std::size_t> via;
};

// Handles into one graph, read through accessors as the stored class is.
class FakeStored {
public:
    // Kept as an aggregate so that unrestrictedServers() can build one from a braced id and entry
    // pair, while readers go through the accessor functions.
    struct Server {
        std::string idText;
        std::string entryText;
        std::string id() const { return idText; }
        std::string entry() const { return entryText; }
    };

    // Keeps the graph's address and makes no copy, so the graph must outlive the handle. Edits to
    // a node are visible to the next read through it.
    FakeStored(const std::vector<Node>& graph, std::size_t index) : graph_(&graph), index_(index) { }

    std::string id() const { return node().fields.id; }
    std::int64_t load() const { return node().fields.load; }
    std::string type() const { return node().fields.type; }
    std::string hostname() const { return node().fields.hostname; }
    std::string countryCode() const { return node().fields.countryCode; }
    std::string country() const { return node().fields.country; }
    std::string location() const { return node().fields.location; }
    std::vector<std::string> tags() const { return node().fields.tags; }
    std::int64_t connectionsCount() const { return node().fields.connectionsCount; }
    std::optional<std::string> pubKey() const { return node().fields.pubKey; }
    std::optional<std::string> vpnProtocol() const { return node().fields.vpnProtocol; }
    std::optional<std::string> regionCode() const { return node().fields.regionCode; }
    std::optional<std::string> region() const { return node().fields.region; }
    std::optional<Platform::Date> lastConnectionDate() const { return node().fields.lastConnectionDate; }
    bool countryHasSingleLocation() const { return node().fields.countryHasSingleLocation; }
    bool isDedicatedIpRetired() const { return node().fields.isDedicatedIpRetired; }
    std::optional<std::string> dedicatedServerId() const { return node().fields.dedicatedServerId; }
    std::optional<std::string> dedicatedServerIp() const { return node().fields.dedicatedServerIp; }
    bool isAvailable() const { return node().fields.isAvailable; }
    // Following a link makes a new handle from a pointer and an index and goes one step only. A
    // looping graph is therefore harmless here, and it is up to the code that builds the cluster
    // to stop.
    std::optional<FakeStored> exitLocation() const { return link(node().exit); }
    std::optional<FakeStored> viaLocation() const { return link(node().via); }
    // Builds a new list on each call and keeps the stored order, which the checks by position rely
    // on.
    std::vector<Server> unrestrictedServers() const
    {
        std::vector<Server> servers;
        for (const auto& [id, entry] : node().unrestricted) {
            servers.push_back({id, entry});
        }
        return servers;
    }

private:
    // The index is not range checked, so each link that gets followed must point inside the
    // vector.
    const Node& node() const { return (*graph_)[index_]; }
    // The test below asks whether an index is present, not whether it is nonzero. Index 0 is a
    // valid target, which is what lets a node link back to the first one.
    std::optional<FakeStored> link(std::optional<std::size_t> index) const
    {
        if (!index) {
            return std::nullopt;
        }
        return FakeStored(*graph_, *index);
    }

    const std::vector<Node>* graph_;
    std::size_t index_;
};

// Makes a distinct, valid UUID text for each n by writing n + 1 as twelve hex digits: 0 ends in
// 000000000001 and 90 ends in 00000000005B. The digits are upper case because the tests compare
// this text directly with uuidString().
std::string idText(std::size_t n)
{
    // A UUID text has 36 characters, so 40 bytes leave room for the terminator as long as n + 1
    // fits in twelve hex digits.
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zX", n + 1);
    return text;
}

// Returns a node that builds without errors, so a test can spoil one field and know what caused
// the result. Nodes differ in their id alone.
Node storedNode(std::size_t n)
{
    Node node;
    node.fields.id = idText(n);
    node.fields.type = "generic";
    node.fields.load = 30;
    node.fields.hostname = "de-ber-st001.example.net";
    node.fields.countryCode = "DE";
    node.fields.country = "Germany";
    node.fields.location = "Berlin";
    node.fields.regionCode = "EU";
    node.fields.region = "Europe";
    return node;
}

// Stands in for the shared log and keeps the error lines in memory, so tests can compare them
// exactly.
class RecordingDiagLog : public OVLog::DiagLog {
public:
    explicit RecordingDiagLog(OVLog::DiagLogEnvironment environment) : DiagLog(std::move(environment)) { }
    using DiagLog::logError;
    // The using declaration above keeps any other logError overloads visible, which this override
    // would otherwise hide. The value argument is unnamed and dropped, so tests see just the
    // message and the reporting function, joined by " @".
    void logError(std::string message, std::optional<OVLog::DiagValue>, OVLog::DiagSource source) override
    {
        std::lock_guard lock(mutex);
        lines.push_back(message + " @" + source.function);
    }
    // Hands over the collected lines and leaves the list empty, so each check sees what was logged
    // since the previous call. A test that skips the call carries old lines into its next check.
    std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Swaps the shared log for a recorder for the length of one test and builds clusters from the
// graph member, which each test edits or replaces first.
class FromStoreTest : public ShippedTablesTest {
protected:
    FromStoreTest()
    {
        OVLog::DiagLogEnvironment environment;
        environment.directTunnelLogsFolder = root.path() / "logs";
        // The current log has to be saved before setShared replaces it, or the destructor would
        // have nothing to put back.
        previousLog = OVLog::DiagLog::shared();
        log = std::make_shared<RecordingDiagLog>(environment);
        OVLog::DiagLog::setShared(log);
    }
    // The body runs before the members are destroyed, so the earlier log is back in place while
    // the temporary root still exists.
    ~FromStoreTest() override { OVLog::DiagLog::setShared(previousLog); }

    // Reads the graph as it stands at the call, so a test can edit a node and build again. Errors
    // from the construction pass through to the caller.
    OVCluster build(std::size_t index = 0, std::optional<std::string> name = std::nullopt)
    {
        return OVModels::ovClusterFromStored(FakeStored(graph, index), name);
    }

    // Values in the built tree, counting a shared target once per place it appears.
    static std::size_t treeSize(const OVCluster& cluster)
    {
        // Example: a root with exit A and via B, where B also exits to A, counts 1 + 1 + (1 + 1) =
        // 4. The recursion is as deep as the longest path in the built tree, which the bound on
        // values keeps limited.
        std::size_t size = 1;
        if (cluster.exit()) {
            size += treeSize(*cluster.exit());
        }
        if (cluster.zephrelVia()) {
            size += treeSize(*cluster.zephrelVia());
        }
        return size;
    }

    // The function name expected after " @" in most log lines. It is compared as text, so it must
    // match what the construction reports, character for character.
    static constexpr const char* kConstruction = "OVCluster.init(locationCluster:localizedName:visitedIds:)";

    // Declared first so that it is ready when the constructor asks for its path, and destroyed
    // after both logs.
    TestSupport::TempRoot root;
    std::shared_ptr<OVLog::DiagLog> previousLog;
    std::shared_ptr<RecordingDiagLog> log;
    std::vector<Node> graph{storedNode(0)};
};

TEST_F(FromStoreTest, FieldsComeFromTheStoredLocation)
{
    // This reference points into the vector, so the graph must not be reassigned or grown while it
    // is in use. It is used again at the end, to change the node between two builds.
    auto& f = graph[0].fields;
    // Only two of these are known tags. "Streaming" must survive as an unknown tag that still
    // carries its raw text.
    f.tags = {"p2p", "virtual", "Streaming"};
    f.pubKey = "key";
    f.vpnProtocol = "WireGuard®";
    f.connectionsCount = 7;
    f.lastConnectionDate = Platform::Date{1000.0};
    f.countryHasSingleLocation = false;
    f.isDedicatedIpRetired = true;
    f.isAvailable = false;
    f.dedicatedServerId = "server-1";
    f.dedicatedServerIp = "192.0.2.7";
    graph[0].unrestricted = {{idText(90), "198.51.100.1"}, {idText(91), "198.51.100.2"}};

    const auto cluster = build();
    EXPECT_EQ(cluster.id().uuidString(), f.id);
    EXPECT_EQ(cluster.hostname(), f.hostname);
    // The number is not a stored field: it is read from the "st001" in the hostname.
    EXPECT_EQ(cluster.serverNumber(), "#001");
    EXPECT_EQ(cluster.type(), OVClusterType::generic);
    EXPECT_EQ(cluster.load().load, 30);
    EXPECT_EQ(cluster.connectionsCount(), 7);
    EXPECT_EQ(cluster.lastConnectionDate(), Platform::Date{1000.0});
    ASSERT_EQ(cluster.tags().size(), 3u);
    EXPECT_EQ(cluster.tags()[0].kind(), OVModels::OVClusterTag::Kind::p2p);
    EXPECT_EQ(cluster.tags()[1].kind(), OVModels::OVClusterTag::Kind::virtual_);
    EXPECT_EQ(cluster.tags()[2].kind(), OVModels::OVClusterTag::Kind::unknown);
    EXPECT_EQ(cluster.tags()[2].rawValue(), "Streaming");
    EXPECT_EQ(cluster.pubKey(), "key");
    EXPECT_EQ(cluster.vpnProtocol(), "WireGuard®");
    EXPECT_TRUE(cluster.isDedicatedIpRetired());
    EXPECT_FALSE(cluster.isAvailable());
    ASSERT_TRUE(cluster.dedicatedServer());
    EXPECT_EQ(cluster.dedicatedServer()->ip, "192.0.2.7");
    EXPECT_EQ(cluster.dedicatedServer()->id, "server-1");
    ASSERT_EQ(cluster.unrestrictedDetails().size(), 2u);
    EXPECT_EQ(cluster.unrestrictedDetails()[1].id.uuidString(), idText(91));
    EXPECT_EQ(cluster.unrestrictedDetails()[1].entryIPValue, "198.51.100.2");
    const auto& country = cluster.place().country;
    EXPECT_EQ(country.code, "DE");
    EXPECT_EQ(country.name, "Germany");
    EXPECT_EQ(country.localizedName, "Germany");
    // The one stored count appears in two places, on the cluster and on its country.
    EXPECT_EQ(country.connectionsCount, 7);
    EXPECT_FALSE(country.countryHasSingleLocation);
    EXPECT_EQ(country.region.code, "EU");
    EXPECT_EQ(country.region.localizedName, "Europe");
    // Sort text is lower case, while the name beside it keeps its capital.
    EXPECT_EQ(country.region.sortString, "europe");
    EXPECT_EQ(cluster.sortString(), cluster.place().sortString);
    EXPECT_FALSE(cluster.exit());
    EXPECT_FALSE(cluster.zephrelVia());
    EXPECT_TRUE(log->taken().empty());

    // A dedicated server needs both its fields.
    f.dedicatedServerId.reset();
    // The address is still stored, but without the id the whole dedicated server is absent rather
    // than half filled.
    EXPECT_FALSE(build().dedicatedServer());
}

TEST_F(FromStoreTest, TypesAndLoads)
{
    struct Case {
        const char* stored;
        OVClusterType type;
        std::int64_t load;
    };
    const Case cases[] = {
        {"generic", OVClusterType::generic, 40},
        {"static", OVClusterType::static_, 40},
        {"obfuscated", OVClusterType::obfuscated, 40},
        {"double", OVClusterType::double_, 0},
        {"transit", OVClusterType::transit, 0},
        {"exit", OVClusterType::exit, 0},
        {"dedicated_ip", OVClusterType::dedicatedIp, 0},
        {"region", OVClusterType::region, 0},
        {"zeph_rel", OVClusterType::zephrel, 0},
        {"Double", OVClusterType::generic, 40},
        {"mystery", OVClusterType::generic, 40},
        {"", OVClusterType::generic, 40},
    };
    for (const auto& c : cases) {
        graph[0].fields.type = c.stored;
        graph[0].fields.load = 40;
        const auto cluster = build();
        EXPECT_EQ(cluster.type(), c.type) << c.stored;
        EXPECT_EQ(cluster.load().load, c.load) << c.stored;
    }
}

TEST_F(FromStoreTest, ServerNumbersAndCityNames)
{
    struct Case {
        const char* hostname;
        const char* countryCode;
        const char* location;
        std::optional<std::string> name;
        const char* localizedName;
        std::optional<std::string> serverNumber;
    };
    // A number needs a hostname that starts with two lower-case letters, three more and "st" with
    // three digits, joined by dashes. What follows is ignored, so "st0071" gives #007, while
    // upper-case letters, two digits or an extra leading letter give none. The number is added to
    // the stored location's name, but a name passed in is used as it is: "Big Apple" gets no
    // suffix although the number is still #007.
    const Case cases[] = {
        {"ab-cde-st007.x", "us", "New York", std::nullopt, "New York #007", "#007"},
        {"ab-cde-st0071", "us", "New York", std::nullopt, "New York #007", "#007"},
        {"AB-cde-st007", "us", "New York", std::nullopt, "New York", std::nullopt},
        {"ab-cde-st07", "us", "New York", std::nullopt, "New York", std::nullopt},
        {"xab-cde-st007", "us", "New York", std::nullopt, "New York", std::nullopt},
        {"host", "US", "New York", std::nullopt, "New York", std::nullopt},
        {"host", "AT", "Vienna", std::nullopt, "Vienna", std::nullopt},
        {"host", "XX", "Some Town", std::nullopt, "Some Town", std::nullopt},
        {"ab-cde-st007", "us", "New York", "Big Apple", "Big Apple", "#007"},
    };
    for (const auto& c : cases) {
        graph[0].fields.hostname = c.hostname;
        graph[0].fields.countryCode = c.countryCode;
        graph[0].fields.location = c.location;
        const auto cluster = build(0, c.name);
        EXPECT_EQ(cluster.serverNumber(), c.serverNumber) << c.hostname;
        EXPECT_EQ(cluster.place().serverNumber, c.serverNumber) << c.hostname;
        EXPECT_EQ(cluster.place().localizedName, c.localizedName) << c.hostname << " " << c.location;
        // The country code is passed on as stored, so "us" is not raised to upper case.
        EXPECT_EQ(cluster.place().code, c.countryCode);
    }

    environment->setPreferredLanguages({"de"});
    L10n::reloadLocalizations();
    graph[0].fields.countryCode = "AT";
    graph[0].fields.location = "Vienna";
    // A hostname without a number keeps the suffix away, so the expected name is the translated
    // city and nothing else.
    graph[0].fields.hostname = "host";
    EXPECT_EQ(build().place().localizedName, "Wien");
}

TEST_F(FromStoreTest, NamesDifferingInCaseOrAccentsShareASortText)
{
    // The pairs cover case, accents and full-width letters. Each pair is compared with itself, so
    // the exact form of the sort text is left open.
    const std::pair<const char*, const char*> pairs[] = {
        {"São Paulo", "SAO PAULO"}, {"Zürich", "zurich"}, {"Ｔｏｋｙｏ", "tokyo"}, {"Montréal", "MONTREAL"}};
    // The country stays the same for both names of a pair, so a difference in the sort text could
    // come only from the location.
    graph[0].fields.countryCode = "XX";
    for (const auto& [first, second] : pairs) {
        graph[0].fields.location = first;
        // Plain auto makes a copy, which stays valid after the temporary cluster is gone.
        const auto a = build().sortString();
        graph[0].fields.location = second;
        EXPECT_EQ(build().sortString(), a) << first;
    }
}

TEST_F(FromStoreTest, ErrorsWithTheirLogLines)
{
    // Each case spoils one valid node and names the error it must raise, together with the
    // complete list of log lines, which may be empty.
    struct Case {
        const char* name;
        std::function<void(Node&)> change;
        OVClusterError::Case error;
        std::vector<std::string> lines;
    };
    const std::string idLine = std::string("OVCluster cluster ID is not vaid UUID @") + kConstruction;
    const std::string detailsLine =
        "OVCluster unrestricted server ID is an invalid UUID. @OVCluster.UnrestrictedDetails.init(unrestrictedServer:)";
    // The rows also fix the order of checks: the cluster id comes before the unrestricted servers,
    // and the region code before the region name. Id errors write a line, while region errors
    // raise the error silently. In the "unrestricted id" row the first server is valid, so one bad
    // entry is enough to fail the whole location.
    const Case cases[] = {
        {"not a UUID", [](Node& n) { n.fields.id = "not-a-uuid"; }, OVClusterError::Case::persistentClusterHasNotValidID, {idLine}},
        {"braced UUID", [](Node& n) { n.fields.id = "{" + idText(0) + "}"; }, OVClusterError::Case::persistentClusterHasNotValidID, {idLine}},
        {"empty id", [](Node& n) { n.fields.id.clear(); }, OVClusterError::Case::persistentClusterHasNotValidID, {idLine}},
        {"unrestricted id", [](Node& n) { n.unrestricted = {{idText(5), "a"}, {"x", "b"}}; },
            OVClusterError::Case::persistentDetailsHasNotValidID, {detailsLine}},
        {"no region code", [](Node& n) { n.fields.regionCode.reset(); }, OVClusterError::Case::persistentRegionHasNoCode, {}},
        {"no region name", [](Node& n) { n.fields.region.reset(); }, OVClusterError::Case::persistentRegionHasNoName, {}},
        {"neither", [](Node& n) { n.fields.region.reset(), n.fields.regionCode.reset(); },
            OVClusterError::Case::persistentRegionHasNoCode, {}},
        {"bad id before bad details", [](Node& n) { n.fields.id = "x", n.unrestricted = {{"y", "b"}}; },
            OVClusterError::Case::persistentClusterHasNotValidID, {idLine}},
    };
    for (const auto& c : cases) {
        // A fresh node for each case keeps the damage of one row from reaching the next.
        graph = {storedNode(0)};
        c.change(graph[0]);
        try {
            build();
            // ADD_FAILURE records the failure without leaving the test, so the remaining rows
            // still run.
            ADD_FAILURE() << c.name << ": built";
        } catch (const OVClusterError& error) {
            EXPECT_EQ(error.errorCase(), c.error) << c.name;
        }
        // This also empties the recorder, so the next row starts with no lines.
        EXPECT_EQ(log->taken(), c.lines) << c.name;
    }

    // An id already on the path.
    graph = {storedNode(0)};
    try {
        // The third argument holds the ids already on the path. Seeding it with the node's own id
        // raises the circular error at the first location, without any links. At the top level the
        // error reaches the caller, whereas a failing link is just dropped.
        OVModels::ovClusterFromStored(FakeStored(graph, 0), std::nullopt, {idText(0)});
        ADD_FAILURE() << "built";
    } catch (const OVClusterError& error) {
        EXPECT_EQ(error.errorCase(), OVClusterError::Case::circularReferenceDetected);
    }
    EXPECT_EQ(log->taken(), std::vector<std::string>{std::string("OVCluster circular reference detected @") + kConstruction});
}

TEST_F(FromStoreTest, ALinkThatFailsIsLeftOut)
{
    // Each of these makes a build fail when the location is built directly. Reached through a
    // link, the same fault must cost the parent that link and nothing more.
    const std::vector<std::function<void(Node&)>> breakages = {
        [](Node& n) { n.fields.id = "bad"; },
        [](Node& n) { n.fields.regionCode.reset(); },
        [](Node& n) { n.unrestricted = {{"bad", "a"}}; },
    };
    for (const auto& breakage : breakages) {
        graph = {storedNode(0), storedNode(1), storedNode(2)};
        graph[0].exit = 1;
        graph[0].via = 2;
        // Only the exit target is damaged. The via target stays valid, which shows that one failed
        // link does not take its sibling with it.
        breakage(graph[1]);
        const auto cluster = build();
        EXPECT_FALSE(cluster.exit());
        ASSERT_TRUE(cluster.zephrelVia());
        EXPECT_EQ(cluster.zephrelVia()->id().uuidString(), idText(2));
        // The lines are discarded because they differ by breakage: the missing region code logs
        // nothing, and the bad ids do.
        log->taken();
    }
}

TEST_F(FromStoreTest, LoopsAreCut)
{
    // A location whose exit is itself.
    graph[0].exit = 0;
    // The root's own id is on the path before its links are followed, so the exit is recognised at
    // the first step and the root itself still builds.
    auto cluster = build();
    EXPECT_FALSE(cluster.exit());
    EXPECT_EQ(log->taken(), std::vector<std::string>{std::string("OVCluster circular reference detected @") + kConstruction});

    // Two locations linking each other: the link that closes the loop is cut.
    graph = {storedNode(0), storedNode(1)};
    graph[0].exit = 1;
    graph[1].exit = 0;
    // The path runs 0, 1, then 0 again. The second visit to 0 is refused, which leaves location 1
    // as an exit without an exit of its own, and one log line.
    cluster = build();
    ASSERT_TRUE(cluster.exit());
    EXPECT_EQ(cluster.exit()->id().uuidString(), idText(1));
    EXPECT_FALSE(cluster.exit()->exit());
    EXPECT_EQ(log->taken().size(), 1u);

    // Exit and via branches each see only their own path: both may reach the same target.
    graph = {storedNode(0), storedNode(1), storedNode(2)};
    graph[0].exit = 1;
    graph[0].via = 2;
    graph[2].exit = 1;
    // Location 1 is reached as 0, 1 and as 0, 2, 1. Neither path repeats an id, so both copies
    // stay. One visited set shared by both branches would wrongly cut the second.
    cluster = build();
    ASSERT_TRUE(cluster.zephrelVia());
    ASSERT_TRUE(cluster.zephrelVia()->exit());
    // Ids are compared, not addresses, because the two places need not share one object.
    EXPECT_EQ(cluster.zephrelVia()->exit()->id(), cluster.exit()->id());
    EXPECT_TRUE(log->taken().empty());
}

TEST_F(FromStoreTest, ALongChainStopsAtTheBound)
{
    graph.clear();
    // The ids are all different, so the loop check has nothing to catch and the bound alone ends
    // the build. The last node gets no exit, as its index would lie outside the vector.
    for (std::size_t n = 0; n < 10000; ++n) {
        graph.push_back(storedNode(n));
        if (n + 1 < 10000) {
            graph.back().exit = n + 1;
        }
    }
    const auto cluster = build();
    EXPECT_EQ(treeSize(cluster), OVModels::kMaxStoredLocationValues);
    // A plain pointer is enough for the walk, since the cluster owns the chain and outlives the
    // loop.
    const OVCluster* last = &cluster;
    while (last->exit()) {
        last = last->exit().get();
    }
    // In a chain, node n sits at depth n, so a tree of kMaxStoredLocationValues values ends at
    // that index minus one.
    EXPECT_EQ(last->id().uuidString(), idText(OVModels::kMaxStoredLocationValues - 1));
    // Cutting the rest of the chain is reported once, not once for each location left out.
    EXPECT_EQ(log->taken(), std::vector<std::string>{std::string("OVCluster links cut: too many linked locations @") + kConstruction});

    // Below the bound nothing is cut and nothing is logged.
    graph.resize(OVModels::kMaxStoredLocationValues);
    // After the resize, the new last node still links to an index that is now outside the vector.
    // The handles do not check the index, so this link must be cleared before building.
    graph.back().exit.reset();
    EXPECT_EQ(treeSize(build()), OVModels::kMaxStoredLocationValues);
    EXPECT_TRUE(log->taken().empty());
}

TEST_F(FromStoreTest, ALadderOfSharedLinksStopsAtTheBound)
{
    // Each rung links the next twice; per-branch paths alone would give 2^40 values.
    graph.clear();
    // Ids differ along each path, so the loop check does not stop this either. The limit has to
    // count values across both branches of the whole build, not the depth of one path.
    for (std::size_t n = 0; n < 40; ++n) {
        graph.push_back(storedNode(n));
        if (n + 1 < 40) {
            graph.back().exit = n + 1;
            graph.back().via = n + 1;
        }
    }
    const auto cluster = build();
    EXPECT_EQ(treeSize(cluster), OVModels::kMaxStoredLocationValues);
    // Links are cut on many rungs, yet there is one line for the build.
    EXPECT_EQ(log->taken().size(), 1u);
    // The same construction twice gives the same shape.
    EXPECT_EQ(treeSize(build()), OVModels::kMaxStoredLocationValues);
    // The recorder still holds what the second build logged. That build reached the full size
    // again, so the count starts afresh for each build.
    log->taken();
}

} // namespace
