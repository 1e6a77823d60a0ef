// The backend's location records: JSON both ways, nesting bounds, and the per-country flags.

#include "OVModels/ServerLocations/OVAPICluster.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;
using Support::Coding::decode;
using Support::Coding::encode;
using nlohmann::json;

// Both ids are upper-case because that is how they are written back; a lower-case one would not
// compare equal after a round trip.
const std::string idA = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";
const std::string idB = "1A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";

// Holds just the eight members a record cannot do without, the same eight that the fault test
// erases one by one. The tags are spelled as an explicit empty array, since empty braces would
// make a null.
json minimalRecord(const std::string& id = idA)
{
    return {{"id", id},           {"type", "generic"},         {"countryCode", "US"}, {"country", "United States"},
            {"location", "Miami"}, {"connectionName", "us-mia"}, {"load", 12},         {"tags", json::array()}};
}

// Adds the optional members on top of the minimal record, with a transit that has its own id,
// country and details, so that mixing up the two levels would show.
json fullRecord()
{
    auto record = minimalRecord();
    record["type"] = "double";
    record["regionCode"] = "NA";
    record["region"] = "North America";
    record["pubKey"] = "key";
    record["tags"] = {"virtual", "p2p"};
    record["dedicatedServer"] = {{"ip", "10.0.0.1"}, {"id", "server-1"}};
    auto transit = minimalRecord(idB);
    transit["countryCode"] = "DE";
    transit["info"] = json::array({{{"id", idB}, {"entry", {{"value", "10.1.1.1"}}}}});
    record["transitCluster"] = transit;
    record["info"] = json::array({{{"id", idA}, {"entry", {{"value", "10.2.2.2"}}}}});
    // The two flags get opposite values so that a swap between them cannot go unseen.
    record["_countryHasManyLocations"] = false;
    record["_countryHasManyLocationsInRestrictedMode"] = true;
    return record;
}

TEST(APIClusterCodingTests, EveryRecordRoundTripsAndOptionalMembersStayOut)
{
    const auto full = fullRecord();
    const auto cluster = decode<OVAPICluster>(full.dump());
    // The parsed forms are compared, so member order and spacing do not matter.
    EXPECT_EQ(json::parse(encode(cluster)), full);
    ASSERT_TRUE(cluster.transitCluster);
    EXPECT_EQ(cluster.transitCluster->unrestrictedDetails().at(0).entryIPValue(), "10.1.1.1");
    EXPECT_EQ(cluster.dedicatedServer->ip, "10.0.0.1");
    // The stored flags say "many" and the methods answer "single", so each answer is the opposite
    // of its flag: false becomes true and true becomes false.
    EXPECT_TRUE(cluster.countryHasSingleLocation());
    EXPECT_FALSE(cluster.countryHasSingleLocationInRestrictedMode());

    const auto minimal = decode<OVAPICluster>(minimalRecord().dump());
    EXPECT_TRUE(minimal.unrestrictedDetails().empty());
    // With no flags in the record the two methods fall back to different answers: not single in
    // general, but single in restricted mode.
    EXPECT_FALSE(minimal.countryHasSingleLocation());
    EXPECT_TRUE(minimal.countryHasSingleLocationInRestrictedMode());
    EXPECT_EQ(json::parse(encode(minimal)), minimalRecord());

    // Lower-case identifiers are read and written upper-case; nulls read as absent.
    auto lower = minimalRecord("0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3");
    lower["pubKey"] = nullptr;
    EXPECT_EQ(json::parse(encode(decode<OVAPICluster>(lower.dump()))), minimalRecord());

    const json suggested = {{"optimal", json::array({full})}, {"foreign", json::array({minimalRecord()})}};
    EXPECT_EQ(json::parse(encode(decode<OVAPISuggestedLocations>(suggested.dump()))), suggested);

    // The JSON nests the address under entry and value, while the description shows it flat under
    // the member's name.
    const auto details = decode<OVAPIUnrestrictedClusterDetails>(R"({"id":")" + idA + R"(","entry":{"value":"1.2.3.4"}})");
    EXPECT_EQ(details.description(), "OVAPIUnrestrictedClusterDetails(id: \"" + idA + "\", entryIPValue: \"1.2.3.4\")");
}

TEST(APIClusterCodingTests, AnyFaultFailsTheWholeRecord)
{
    // Each fault goes into an otherwise valid record. A null is refused here for required members,
    // although a null pubKey reads as absent. A load of 1.5 is not rounded and "12" is not
    // converted. Faults in optional members count too, and a transit with nothing but an id is
    // held to the same rules as an outer record.
    const std::vector<std::pair<std::string, json>> faults = {
        {"id", nullptr}, {"id", "not-a-uuid"}, {"type", 1}, {"countryCode", nullptr}, {"country", false},
        {"location", json::array()}, {"connectionName", nullptr}, {"load", 1.5}, {"load", "12"}, {"tags", {1}},
        {"tags", nullptr}, {"regionCode", 3}, {"dedicatedServer", {{"ip", "1"}}}, {"info", {{{"id", idA}}}},
        {"_countryHasManyLocations", "yes"}, {"transitCluster", {{"id", idB}}},
    };
    for (const auto& [key, value] : faults) {
        SCOPED_TRACE(key + " = " + value.dump());
        // A fresh record for each round keeps earlier faults from piling up and hiding which one
        // was refused.
        auto record = minimalRecord();
        record[key] = value;
        EXPECT_THROW(decode<OVAPICluster>(record.dump()), DecodingError);
    }
    for (const char* key : {"id", "type", "countryCode", "country", "location", "connectionName", "load", "tags"}) {
        SCOPED_TRACE(key);
        auto record = minimalRecord();
        record.erase(key);
        EXPECT_THROW(decode<OVAPICluster>(record.dump()), DecodingError);
    }
    // One empty object spoils the result although the record before it is valid; it is not
    // skipped.
    const json list = {{"optimal", json::array({minimalRecord(), json::object()})}, {"foreign", json::array()}};
    EXPECT_THROW(decode<OVAPISuggestedLocations>(list.dump()), DecodingError);
}

// Builds the text by hand: each level is a minimal record with its closing brace taken off and an
// open transit member added, then comes a complete innermost record, then one closing brace for
// each level. The text therefore holds levels + 1 records; one level gives a record with a single
// transit.
std::string nestedTransits(int levels)
{
    std::string text;
    for (int level = 0; level < levels; ++level) {
        auto record = minimalRecord().dump();
        record.pop_back();
        text += record + R"(,"transitCluster":)";
    }
    text += minimalRecord().dump();
    text.append(static_cast<std::size_t>(levels), '}');
    return text;
}

TEST(APIClusterCodingTests, NestedTransitsDecodeUpToTheDepthLimitAndNoDeeper)
{
    // The innermost record's tags list is one level below the record itself.
    constexpr int deepest = 510;
    // With 510 transits there are 511 records inside each other, and the innermost tags list makes
    // 512 open levels, which still decode. One more transit makes 513 and is refused.
    const auto cluster = decode<OVAPICluster>(nestedTransits(deepest));
    int depth = 0;
    // Starts at the first transit, so the outermost record is not counted and the result can be
    // compared with the number of levels.
    for (const auto* at = cluster.transitCluster.get(); at != nullptr; at = at->transitCluster.get()) {
        ++depth;
    }
    EXPECT_EQ(depth, deepest);
    // The lengths are compared because the members may be written in another order than in the
    // built text.
    EXPECT_EQ(encode(cluster).size(), nestedTransits(deepest).size());
    EXPECT_THROW(decode<OVAPICluster>(nestedTransits(deepest + 1)), DecodingError);
}

// Fills in the type, country code and location name that grouping depends on, and leaves both
// flags unset. Unrestricted here means having one entry of details. The result points to a const
// record, so one transit can be shared between cases.
OVAPIClusterRef record(const std::string& type, const std::string& country, const std::string& location, bool unrestricted = false,
                       OVAPIClusterRef transit = nullptr)
{
    OVAPICluster cluster;
    cluster.id = Support::UUID::random();
    cluster.type = type;
    cluster.countryCode = country;
    cluster.location = location;
    if (unrestricted) {
        cluster.info = std::vector<OVAPIUnrestrictedClusterDetails>{{Support::UUID::random(), "10.0.0.1"}};
    }
    cluster.transitCluster = std::move(transit);
    return std::make_shared<const OVAPICluster>(std::move(cluster));
}

TEST(APIClusterFlagsTests, GroupsByTypeAndCountryCountingDistinctNames)
{
    struct Case {
        std::string name;
        std::vector<OVAPIClusterRef> input;
        std::vector<std::pair<bool, bool>> single; // general, restricted mode
    };
    const auto transit = record("generic", "DE", "Berlin");
    // A group is one type in one country, and it is single when it holds at most one distinct
    // name. The restricted answer counts names just among records with details. In "one
    // unrestricted of three" there are three names, so the general answer is false, but Miami
    // alone has details, so the restricted answer is true for all three. In the last case the
    // transit in Berlin joins Munich in the group of generic records in DE, which makes Munich not
    // single although it is the one DE record in the outer list.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"same name twice", {record("generic", "US", "Miami"), record("generic", "US", "Miami")}, {{true, true}, {true, true}}},
        {"a third name", {record("generic", "US", "Miami"), record("generic", "US", "Miami"), record("generic", "US", "Dallas")},
         {{false, true}, {false, true}, {false, true}}},
        {"types apart", {record("generic", "US", "Miami"), record("static", "US", "Dallas")}, {{true, true}, {true, true}}},
        {"one unrestricted of three",
         {record("generic", "US", "Miami", true), record("generic", "US", "Dallas"), record("generic", "US", "Austin")},
         {{false, true}, {false, true}, {false, true}}},
        {"two unrestricted", {record("generic", "US", "Miami", true), record("generic", "US", "Dallas", true)},
         {{false, false}, {false, false}}},
        {"transit joins its own group", {record("double", "US", "Miami", false, transit), record("generic", "DE", "Munich")},
         {{true, true}, {false, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = OVAPICluster::resolveCountryHasSingleLocationFlag(c.input);
        ASSERT_EQ(result.size(), c.single.size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            // Results stand in input order, one for each input record.
            EXPECT_EQ(result[i]->id, c.input[i]->id);
            EXPECT_EQ(result[i]->countryHasSingleLocation(), c.single[i].first) << i;
            EXPECT_EQ(result[i]->countryHasSingleLocationInRestrictedMode(), c.single[i].second) << i;
            EXPECT_FALSE(c.input[i]->_countryHasManyLocations.has_value()); // input untouched
        }
    }
    // Runs the last case again to look inside the transit, whose own flags the table above does
    // not show.
    const auto withTransit = OVAPICluster::resolveCountryHasSingleLocationFlag({record("double", "US", "Miami", false, transit),
                                                                              record("generic", "DE", "Munich")});
    ASSERT_TRUE(withTransit[0]->transitCluster);
    // The transit is a new object as well. Writing the flag into the shared one would change the
    // caller's data.
    EXPECT_NE(withTransit[0]->transitCluster, transit);
    EXPECT_EQ(withTransit[0]->transitCluster->_countryHasManyLocations, true); // Berlin and Munich
    EXPECT_FALSE(transit->_countryHasManyLocations.has_value());
}

} // namespace
