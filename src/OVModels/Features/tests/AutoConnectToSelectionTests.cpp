// The auto-connect target: its default, its analytics name and its JSON with optional members.

#include "OVModels/Features/AutoConnectToSelection.hpp"

#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;
using Storable = ClusterSelectionStorable;

// Dereferenced without a check during static initialization, so the literal must stay a
// well-formed UUID.
const Support::UUID clusterId = *Support::UUID::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF");

TEST(AutoConnectToSelectionTest, TheDefaultIsTheFastestOptimalLocation)
{
    const auto value = AutoConnectToSelection::defaultValue();
    EXPECT_EQ(value, AutoConnectToSelection::fastest());
    EXPECT_EQ(value.tag, std::nullopt);
    EXPECT_EQ(value.countryCode, std::nullopt);
    EXPECT_EQ(value.hostname, std::nullopt);
    EXPECT_EQ(value.clusterSelection, Storable::optimal(ClusterSelectionOptimalType::optimalLocation));
    EXPECT_EQ(value.locationCellType, LocationCellType::optimal(LocationCellOptimalType::fastest));

    // Only clusterSelection and locationCellType appear: the three empty optionals (tag,
    // countryCode, hostname) are left out of the object, not written as null.
    const auto json = nlohmann::json::parse(Support::Coding::encode(value));
    EXPECT_EQ(json.size(), 2U);
    EXPECT_EQ(json.at("clusterSelection"), nlohmann::json({{"optimal", "optimalLocation"}}));
    // The expected value comes from the encoder itself, so this checks where the cell type is
    // placed and not how it is spelled.
    EXPECT_EQ(json.at("locationCellType"),
              Support::Coding::encodeValue(LocationCellType::optimal(LocationCellOptimalType::fastest)));
    EXPECT_EQ(Support::Coding::decode<AutoConnectToSelection>(json.dump()), AutoConnectToSelection::fastest());

    // Callers get copies: changing one leaves the next unchanged.
    auto changed = AutoConnectToSelection::defaultValue();
    changed.hostname = "changed.example";
    EXPECT_EQ(AutoConnectToSelection::defaultValue().hostname, std::nullopt);
}

// A hostname wins whenever one is present; without it, only the two optimal selections have a
// name, and a country, cluster or region gives none.
TEST(AutoConnectToSelectionTest, AnalyticsName)
{
    struct Row {
        Storable selection;
        std::optional<std::string> hostname;
        std::optional<std::string> expected;
    };
    // The fourth row separates an empty hostname from an absent one: "" is returned as it is, and
    // the selection's "Nearest" is not used instead. The last two rows share the region "EU" and
    // differ only in the hostname, which turns no name into "eu.example".
    const std::vector<Row> rows = {
        {Storable::optimal(ClusterSelectionOptimalType::optimalLocation), std::nullopt, "Fastest"},
        {Storable::optimal(ClusterSelectionOptimalType::neigbourCountry), std::nullopt, "Nearest"},
        {Storable::optimal(ClusterSelectionOptimalType::optimalLocation), "de-fra-01.example", "de-fra-01.example"},
        {Storable::optimal(ClusterSelectionOptimalType::neigbourCountry), "", ""},
        {Storable::country("DE"), std::nullopt, std::nullopt},
        {Storable::cluster(clusterId), std::nullopt, std::nullopt},
        {Storable::region("EU"), std::nullopt, std::nullopt},
        {Storable::region("EU"), "eu.example", "eu.example"},
    };
    for (const auto& row : rows) {
        // Every row carries the country code "DE", yet the country, cluster and first region rows
        // expect none, so the code must not leak into the name.
        const AutoConnectToSelection value(std::nullopt, "DE", row.selection, std::nullopt, row.hostname);
        // The rows have no label, so the encoded value identifies the failing one.
        EXPECT_EQ(value.analyticsValue(), row.expected) << Support::Coding::encode(value);
    }
}

TEST(AutoConnectToSelectionTest, JSONWithOptionalMembers)
{
    // All five members are set, so a member lost in either direction breaks the round trip. That
    // relies on operator== comparing every field, which the end of this test checks.
    const AutoConnectToSelection full(OVClusterListFilter::staticIP, "NL", Storable::cluster(clusterId),
                                      LocationCellType::staticIp(), "nl.example");
    const auto text = Support::Coding::encode(full);
    EXPECT_EQ(Support::Coding::decode<AutoConnectToSelection>(text), full);
    const auto json = nlohmann::json::parse(text);
    // Looked up in parsed JSON, so member order does not matter here; the filter is written as its
    // raw text "static_ip", not as the enumerator's name.
    EXPECT_EQ(json.at("tag"), "static_ip");
    EXPECT_EQ(json.at("countryCode"), "NL");
    EXPECT_EQ(json.at("hostname"), "nl.example");

    // Null or missing optionals read as empty; unknown members are ignored.
    const auto bare = Support::Coding::decode<AutoConnectToSelection>(
        R"({"tag":null,"countryCode":null,"clusterSelection":{"region":"EU"},"locationCellType":null,"other":[1]})");
    EXPECT_EQ(bare, AutoConnectToSelection(std::nullopt, std::nullopt, Storable::region("EU"), std::nullopt, std::nullopt));
    // Encoding again keeps only clusterSelection: the members read from null are dropped and the
    // unknown "other" is not carried along.
    EXPECT_EQ(Support::Coding::encode(bare), R"({"clusterSelection":{"region":"EU"}})");

    // clusterSelection is the one required member, so missing and null both fail. An optional
    // member may be null or absent, but once it has a value that value must be valid: "tag":null
    // reads as none, while "tag":3 and an unknown filter text throw.
    for (const char* bad : {
             R"({})",
             R"({"clusterSelection":null})",
             R"({"clusterSelection":{"optimal":"optimalLocation"},"tag":"no_such_filter"})",
             R"({"clusterSelection":{"optimal":"optimalLocation"},"tag":3})",
             R"({"clusterSelection":{"optimal":"optimalLocation"},"countryCode":49})",
             R"({"clusterSelection":{"optimal":"optimalLocation"},"hostname":true})",
             R"({"clusterSelection":{"optimal":"optimalLocation"},"locationCellType":{"no_such_cell":{}}})",
             R"({"clusterSelection":{"bogus":1}})",
             R"([])",
         }) {
        EXPECT_THROW(Support::Coding::decode<AutoConnectToSelection>(bad), DecodingError) << bad;
    }

    // Every field takes part in equality.
    std::vector<AutoConnectToSelection> changed(5, full);
    // Each copy differs from full in exactly one field, so an equality that skipped a field would
    // report that copy as equal.
    changed[0].tag = OVClusterListFilter::p2p;
    // Differs from "NL" in case only, so equality must not fold case.
    changed[1].countryCode = "nl";
    changed[2].clusterSelection = Storable::country("NL");
    changed[3].locationCellType = LocationCellType::optimal(LocationCellOptimalType::nearest);
    changed[4].hostname.reset();
    for (const auto& other : changed) {
        EXPECT_FALSE(other == full) << Support::Coding::encode(other);
    }
}

} // namespace
