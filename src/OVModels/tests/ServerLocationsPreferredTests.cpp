// The preferred quick-connect location and the unrestricted host record: constructors, JSON
// round trips and refusals, and the decrypt key kept out of printouts and errors.

#include "OVModels/ServerLocations/PreferredLocation.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace OVModels;

// The location code "EU" doubles as a region code in the cases below, where it becomes the id of
// the preferred location. The country's region is left at its default, so that is not where the id
// comes from.
OVCluster cluster(OVClusterType type, const Support::UUID& id)
{
    OVCluster::Fields fields;
    fields.id = id;
    fields.hostname = "de-fra-st003.example.net";
    fields.location.code = "EU";
    return OVCluster(std::move(fields), type, OVClusterLoad(10));
}

TEST(PreferredLocationTests, FromALocationOrARegion)
{
    const auto id = Support::UUID::random();
    struct Case {
        OVClusterType clusterType;
        LocationCellType kind;
        bool isRegion;
    };
    // Either sign of a region is enough. The fourth row has a region cluster with a generic kind,
    // the fifth a generic cluster with the region kind, and both must end as a region.
    const Case cases[] = {
        {OVClusterType::generic, LocationCellType::generic(), false},
        {OVClusterType::static_, LocationCellType::staticIp(), false},
        {OVClusterType::generic, LocationCellType::optimal(LocationCellOptimalType::nearest), false},
        {OVClusterType::region, LocationCellType::generic(), true},
        {OVClusterType::generic, LocationCellType::region(), true},
    };
    for (const auto& c : cases) {
        const auto preferred = PreferredLocation::from(cluster(c.clusterType, id), c.kind);
        if (c.isRegion) {
            // A region takes the place code as its id, a fixed text as its hostname and the region
            // type whatever kind was passed in. Such an id is no UUID, so there is no cluster id
            // to give back.
            EXPECT_EQ(preferred.id, "EU");
            EXPECT_EQ(preferred.hostname, "Region fastest location");
            EXPECT_EQ(preferred.type, LocationCellType::region());
            EXPECT_FALSE(preferred.clusterId());
        } else {
            EXPECT_EQ(preferred.id, id.uuidString());
            EXPECT_EQ(preferred.hostname, "de-fra-st003.example.net");
            EXPECT_EQ(preferred.type, c.kind);
            EXPECT_EQ(preferred.clusterId(), id);
        }
    }
    const PreferredLocation byId(id, "host", LocationCellType::multihop());
    EXPECT_EQ(byId.id, id.uuidString());
    // Unlike from(), this constructor keeps the type it is given, here generic.
    const auto region = PreferredLocation::region("AP", LocationCellType::generic());
    EXPECT_EQ(region.hostname, "Region fastest location");
    EXPECT_EQ(region.type, LocationCellType::generic());
}

TEST(PreferredLocationTests, JSONRoundTripsAndRefusals)
{
    const auto id = Support::UUID::random();
    // The last value has an empty id and an empty hostname: empty texts are accepted, while the
    // cases further down show that absent ones are not.
    for (const auto& value : {PreferredLocation(id, "host", LocationCellType::optimal(LocationCellOptimalType::fastest)),
             PreferredLocation::region("EU", LocationCellType::region()), PreferredLocation("", "", LocationCellType::staticIp())}) {
        const auto json = Support::Coding::encode(value);
        const auto back = Support::Coding::decode<PreferredLocation>(json);
        EXPECT_EQ(back.id, value.id);
        EXPECT_EQ(back.hostname, value.hostname);
        EXPECT_EQ(back.type, value.type);
        // Comparing the encoded texts as well covers what the member checks above might miss.
        EXPECT_EQ(Support::Coding::encode(back), json);
    }
    // A valid type is spliced into the bad records that are meant to fail for another reason, so
    // that the type cannot be the cause.
    const auto typeJSON = Support::Coding::encode(LocationCellType::generic());
    // In turn: no id, no hostname, no type, a number as id, a plain text where the type's own
    // encoding is expected, and a list in place of the object.
    for (const std::string& json : {
             R"({"hostname":"h","type":)" + typeJSON + "}",
             R"({"id":"x","type":)" + typeJSON + "}",
             std::string(R"({"id":"x","hostname":"h"})"),
             R"({"id":1,"hostname":"h","type":)" + typeJSON + "}",
             std::string(R"({"id":"x","hostname":"h","type":"generic"})"),
             std::string("[]"),
         }) {
        EXPECT_THROW((void)Support::Coding::decode<PreferredLocation>(json), Support::Coding::DecodingError) << json;
    }
}

TEST(UnrestrictedHostResolutionTests, JSONAndNoPrintedKey)
{
    // A text distinct enough that finding it in a printout or an error message can only mean the
    // key was copied there.
    const std::string sentinel = "SENTINEL-decrypt-key-5b1f";
    const UnrestrictedHostResolution value{"host.example.net", sentinel};
    const auto json = Support::Coding::encode(value);
    // The key does belong in the JSON; it is kept out of printouts and error messages alone.
    EXPECT_EQ(json, R"({"hostname":"host.example.net","serverIPDecryptKey":"SENTINEL-decrypt-key-5b1f"})");
    const auto back = Support::Coding::decode<UnrestrictedHostResolution>(json);
    EXPECT_EQ(back.hostname, value.hostname);
    EXPECT_EQ(back.serverIPDecryptKey, sentinel);

    // GoogleTest prints values this way in failure messages, so a failed comparison could put the
    // key in a log. The host must still appear, which shows that the printout is not simply blank.
    const auto printed = testing::PrintToString(value);
    EXPECT_EQ(printed.find(sentinel), std::string::npos);
    EXPECT_NE(printed.find("host.example.net"), std::string::npos);

    // The second and third records carry the key next to a fault, a missing hostname or a key
    // wrapped in a list, so an error that quoted its input would reveal it.
    for (const std::string& bad : {std::string(R"({"hostname":"h"})"), std::string(R"({"serverIPDecryptKey":")") + sentinel + "\"}",
             std::string(R"({"hostname":"h","serverIPDecryptKey":["SENTINEL-decrypt-key-5b1f"]})")}) {
        // The exception is caught by hand because its message has to be searched, which
        // EXPECT_THROW does not allow. Without the explicit failure, a record that decoded would
        // pass unnoticed.
        try {
            (void)Support::Coding::decode<UnrestrictedHostResolution>(bad);
            ADD_FAILURE() << "decoded";
        } catch (const Support::Coding::DecodingError& error) {
            EXPECT_EQ(std::string(error.what()).find(sentinel), std::string::npos);
        }
    }
}

} // namespace
