// Server-cluster records, the single-location resolution and the release of transit chains.

#include "OrvantaApiSDK/Params.hpp"
#include "OrvantaApiSDK/ServerClusterRecords.hpp"

#include <gtest/gtest.h>

using namespace OrvantaApiSDK;
using Support::Coding::DecodingError;
using Support::Coding::decode;
using Support::Coding::encode;
using Support::Coding::parseJSON;
using ClusterPtr = std::shared_ptr<OTAPICluster>;

namespace {

// Stands in as the one unrestricted detail of a cluster, both in cluster() and pasted into raw
// JSON in DecodingEdgeCases. The id is lower case on purpose, as the description check there
// expects it back in upper case.
constexpr const char* detailJSON = R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","entry":{"value":"10.0.0.1"}})";

// Each call draws a random id, so two clusters with the same country and location still count as
// separate records. The transit is taken by value and moved in, so a caller that moves its pointer
// leaves the new cluster as sole owner, which the long-chain test relies on.
ClusterPtr cluster(std::string type, std::string country, std::string location, bool restricted = false,
                   ClusterPtr transit = nullptr)
{
    OTAPICluster::Fields f;
    f.id = Support::UUID::random();
    f.type = std::move(type);
    f.countryCode = std::move(country);
    f.country = "Country";
    f.location = std::move(location);
    f.connectionName = "conn";
    f.load = 5;
    f.tags = {"a"};
    f.transitCluster = std::move(transit);
    // Info stays unset unless asked for. Its presence is what the restricted-mode count in
    // ResolveTable looks at.
    if (restricted) {
        f.info = std::vector{decode<OTAPIUnrestrictedClusterDetails>(detailJSON)};
    }
    return std::make_shared<OTAPICluster>(std::move(f));
}

// The extra text goes in just before the closing brace, so it has to start with a comma, as in
// ,"info":[].
std::string clusterJSON(const std::string& extra = "")
{
    return R"({"id":"6a1f8a3e-7c2b-4d9e-8f00-112233445566","type":"generic","countryCode":"DE","country":"Germany",)"
           R"("location":"Berlin","connectionName":"de-ber","load":12,"tags":["p2p"])"
           + extra + "}";
}

} // namespace

TEST(ServerClusterTest, ResolveTable)
{
    struct Case {
        const char* name;
        std::vector<ClusterPtr> clusters;
        std::vector<std::pair<bool, bool>> expected;  // single, single in restricted mode
    };
    // Locations are counted per type and country. The plain flag is true when the group has one
    // distinct location. The restricted flag counts just the clusters that carry info and stays
    // true for none or one: Berlin with info and Munich without gives {false, true}, while both
    // with info gives {false, false}.
    const std::vector<Case> cases{
        {"empty", {}, {}},
        {"two locations", {cluster("generic", "DE", "Berlin"), cluster("generic", "DE", "Frankfurt")}, {{false, true}, {false, true}}},
        {"one location twice", {cluster("generic", "DE", "Berlin"), cluster("generic", "DE", "Berlin")}, {{true, true}, {true, true}}},
        {"types apart", {cluster("generic", "DE", "Berlin"), cluster("streaming", "DE", "Frankfurt")}, {{true, true}, {true, true}}},
        {"one restricted", {cluster("generic", "DE", "Berlin", true), cluster("generic", "DE", "Munich")}, {{false, true}, {false, true}}},
        {"both restricted", {cluster("generic", "DE", "Berlin", true), cluster("generic", "DE", "Munich", true)}, {{false, false}, {false, false}}},
    };
    for (const auto& c : cases) {
        const auto resolved = OTAPICluster::resolveCountryHasSingleLocationFlag(c.clusters);
        ASSERT_EQ(resolved.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < resolved.size(); ++i) {
            EXPECT_EQ(resolved[i]->countryHasSingleLocation(), c.expected[i].first) << c.name << " " << i;
            EXPECT_EQ(resolved[i]->countryHasSingleLocationInRestrictedMode(), c.expected[i].second) << c.name << " " << i;
            // Results keep the input order: entry i has the id of input i but is a new object, so
            // callers that hold the old pointer see no change.
            EXPECT_EQ(resolved[i]->id(), c.clusters[i]->id());
            EXPECT_NE(resolved[i], c.clusters[i]);
        }
    }
}

TEST(ServerClusterTest, TransitsCountInTheirOwnGroupAndAreCopiedOneLevel)
{
    // The chain is Amsterdam, then Berlin, then Paris. Berlin is reached just as a transit, yet it
    // joins Munich in the DE group and makes two locations there, so both DE clusters lose the
    // flag.
    const auto deeper = cluster("generic", "FR", "Paris");
    const auto transit = cluster("generic", "DE", "Berlin", false, deeper);
    const auto a = cluster("generic", "NL", "Amsterdam", false, transit);
    const auto b = cluster("generic", "DE", "Munich");
    const auto resolved = OTAPICluster::resolveCountryHasSingleLocationFlag({a, b});
    EXPECT_FALSE(resolved[1]->countryHasSingleLocation()) << "Munich and the transit's Berlin";
    EXPECT_TRUE(resolved[0]->countryHasSingleLocation()) << "A's own flag reflects NL only";
    ASSERT_TRUE(resolved[0]->transitCluster());
    EXPECT_FALSE(resolved[0]->transitCluster()->countryHasSingleLocation());
    // The direct transit is replaced by a flagged copy, but that copy points at the very same
    // Paris object. Copying stops after one level, so anything deeper is shared with the input and
    // must not be modified.
    EXPECT_NE(resolved[0]->transitCluster(), transit);
    EXPECT_EQ(resolved[0]->transitCluster()->transitCluster(), deeper);
    EXPECT_FALSE(a->fields().countryHasManyLocations) << "inputs keep their flags";
    EXPECT_FALSE(deeper->fields().countryHasManyLocations);
}

TEST(ServerClusterTest, FlagsDefaultAndRoundTrip)
{
    // Before resolution the two defaults differ: the plain flag reads false and the restricted one
    // true. Code that skips the resolve step therefore sees "not single" even for a lone cluster.
    const auto plain = decode<ClusterPtr>(clusterJSON());
    EXPECT_FALSE(plain->countryHasSingleLocation());
    EXPECT_TRUE(plain->countryHasSingleLocationInRestrictedMode());
    EXPECT_TRUE(plain->unrestrictedDetails().empty());
    // Flags that were never resolved and info that was never given are left out of the JSON, not
    // written as false or null. The id comes back in upper case.
    const auto written = parseJSON(encode(plain));
    EXPECT_FALSE(written.contains("_countryHasManyLocations"));
    EXPECT_FALSE(written.contains("info"));
    EXPECT_EQ(written["id"], "6A1F8A3E-7C2B-4D9E-8F00-112233445566");

    // A lone cluster resolves to "not many" for both flags, and that false is now written out.
    // Absent and false mean different things: absent reads as not single, false reads as single,
    // so the keys must survive the round trip.
    const auto resolved = OTAPICluster::resolveCountryHasSingleLocationFlag({plain});
    const auto text = encode(resolved[0]);
    const auto json = parseJSON(text);
    EXPECT_EQ(json["_countryHasManyLocations"], false);
    EXPECT_EQ(json["_countryHasManyLocationsInRestrictedMode"], false);
    const auto back = decode<ClusterPtr>(text);
    EXPECT_TRUE(back->countryHasSingleLocation());
    EXPECT_TRUE(back->countryHasSingleLocationInRestrictedMode());

    // An empty info list is kept apart from a missing one and is written back as [].
    const auto emptyInfo = decode<ClusterPtr>(clusterJSON(R"(,"info":[])"));
    ASSERT_TRUE(emptyInfo->info());
    EXPECT_EQ(parseJSON(encode(emptyInfo))["info"], nlohmann::json::array());
}

TEST(ServerClusterTest, DecodingEdgeCases)
{
    // Three levels: the outer record has a transit and one detail, the middle one has a transit
    // and a null region, and the innermost is plain. The null must not make the decode fail.
    const auto nested = decode<ClusterPtr>(clusterJSON(R"(,"transitCluster":)" + clusterJSON(R"(,"transitCluster":)" + clusterJSON() + ",\"region\":null") + ",\"info\":[" + detailJSON + "]"));
    ASSERT_TRUE(nested->transitCluster());
    ASSERT_TRUE(nested->transitCluster()->transitCluster());
    EXPECT_EQ(nested->unrestrictedDetails().at(0).entryIPValue(), "10.0.0.1");
    EXPECT_EQ(nested->unrestrictedDetails().at(0).description(),
              R"(OTAPIUnrestrictedClusterDetails(id: "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", entryIPValue: "10.0.0.1"))");

    // Each text breaks one thing: a malformed id, missing tags, a fractional load, a load beyond
    // the integer range, a broken transit, and a detail whose entry has no value. The last two
    // show that a nested failure fails the outer record.
    const std::vector<std::string> bad{
        R"({"id":"not-a-uuid","type":"g","countryCode":"DE","country":"G","location":"B","connectionName":"c","load":1,"tags":[]})",
        R"({"id":"6a1f8a3e-7c2b-4d9e-8f00-112233445566","type":"g","countryCode":"DE","country":"G","location":"B","connectionName":"c","load":1})",
        R"({"id":"6a1f8a3e-7c2b-4d9e-8f00-112233445566","type":"g","countryCode":"DE","country":"G","location":"B","connectionName":"c","load":1.5,"tags":[]})",
        R"({"id":"6a1f8a3e-7c2b-4d9e-8f00-112233445566","type":"g","countryCode":"DE","country":"G","location":"B","connectionName":"c","load":1e30,"tags":[]})",
        clusterJSON(R"(,"transitCluster":{"id":"x"})"),
        clusterJSON(R"(,"info":[{"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","entry":{}}])"),
    };
    for (const auto& text : bad) {
        EXPECT_THROW(decode<ClusterPtr>(text), DecodingError) << text;
    }
    EXPECT_THROW(decode<std::vector<ClusterPtr>>("[" + clusterJSON() + "," + bad[0] + "]"), DecodingError)
        << "one bad element fails the list";
}

TEST(ServerClusterTest, RoutingPathRecords)
{
    // Unset optionals are dropped, so just the closest key remains.
    EXPECT_EQ(encode(GetZephrelLocationParams(std::nullopt, std::nullopt, "entry.host")), R"({"closest":"entry.host"})");
    const auto all = asDictionary(GetZephrelLocationParams("DE", "Berlin", "entry.host"));
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.at("country"), "DE");
    EXPECT_TRUE(asDictionary(GetServerClustersAllParams{}).empty());
    EXPECT_EQ(asDictionary(GetServerClustersAllParams{"NL"}).at("countryCode"), "NL");

    const auto zephrel = decode<OTAPIZephrel>(R"({"from":"a","rallent":[{"to":"b","via":"c"}]})");
    EXPECT_EQ(zephrel.rallent.at(0).via, "c");
    EXPECT_TRUE(decode<OTAPIZephrel>(R"({"from":"a","rallent":[]})").rallent.empty());
    EXPECT_THROW(decode<OTAPIZephrel>(R"({"from":"a","rallent":[{"to":"b"}]})"), DecodingError);
    // The encoded texts are compared, so a lost or renamed key in the nested list would show up
    // here.
    EXPECT_EQ(encode(decode<OTAPIZephrel>(encode(zephrel))), encode(zephrel));
}

TEST(ServerClusterTest, LongTransitChainIsReleasedAndRefusedWithoutDeepRecursion)
{
    ClusterPtr head;
    // Each step moves the old head into the new cluster, leaving a chain of 100000 links with one
    // owner each, L99999 at the head. Releasing it link by link through nested destructors could
    // exhaust the stack.
    for (int i = 0; i < 100000; ++i) {
        head = cluster("generic", "DE", "L" + std::to_string(i), false, std::move(head));
    }
    EXPECT_THROW(encode(head), Support::Coding::EncodingError) << "deeper than the coder's nesting limit";
    // This holds L99997, so resetting the head frees L99999 and L99998 and must stop there. The
    // remaining links go when the pointer leaves scope, which exercises the long release.
    const auto shared = head->transitCluster()->transitCluster();
    head.reset();
    ASSERT_TRUE(shared) << "a link someone else holds survives";
    EXPECT_TRUE(shared->transitCluster());

    std::string link = clusterJSON(R"(,"transitCluster":)");
    // Dropping the closing brace leaves the text ending in "transitCluster":, so the next copy
    // becomes its value. One complete cluster and 100000 braces then finish valid JSON, which
    // leaves depth as the reason for the refusal.
    link.pop_back();
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += link;
    }
    deep += clusterJSON() + std::string(100000, '}');
    EXPECT_THROW(decode<ClusterPtr>(deep), DecodingError);

    // A chain of 100 is within the limit in both directions. The count includes the head, so it
    // must come out as exactly 100.
    ClusterPtr small;
    for (int i = 0; i < 100; ++i) {
        small = cluster("generic", "DE", "L", false, std::move(small));
    }
    const auto back = decode<ClusterPtr>(encode(small));
    int depth = 0;
    for (auto link = back; link; link = link->transitCluster()) {
        ++depth;
    }
    EXPECT_EQ(depth, 100);
}
