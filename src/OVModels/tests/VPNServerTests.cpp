// The stored form of a resolved server on real database files, reopened: conversions both ways,
// unknown stored texts, and a class without a primary key holding equal objects apart.

#include "OVModels/VPN/VPNServer.hpp"

#include "OVModels/Database/Realm.hpp"
#include "Support/Coding/Coding.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vpn_server_tests {

using namespace OVModels;

// Gives each test its own directory and database file. Tests write through store() and read
// through reopened(), so what they compare has been through the file and not just through the
// objects in memory.
class VPNServerTest : public ::testing::Test {
protected:
    // Both helpers open with the same path, schema version and object types, so the second opening
    // finds the schema that the first one wrote.
    std::shared_ptr<Realm> open()
    {
        RealmConfiguration configuration;
        configuration.fileURL = root.path() / "servers.db";
        configuration.schemaVersion = 1;
        configuration.objectTypes = {VPNServer::schema()};
        return Realm::open(configuration);
    }
    // Uses a local realm pointer that is dropped on return. The member realm stays untouched until
    // reopened() sets it.
    void store(std::vector<VPNServer> objects)
    {
        auto realm = open();
        realm->write([&] { realm->add(objects); });
    }
    // Every stored server after reopening the file.
    std::vector<VPNServer> reopened()
    {
        // Kept in the member so that a test can go on to change or remove the returned objects in
        // a write on the same realm.
        realm = open();
        return realm->objects<VPNServer>();
    }

    TestSupport::TempRoot root;
    // Declared after root, so it is destroyed first and the fixture lets go of the database before
    // the directory object goes away.
    std::shared_ptr<Realm> realm;
};

// Sets every optional field. The addresses are not in sorted order, so a store that reordered them
// would fail the comparisons.
VPNServerData fullValue()
{
    VPNServerData value("nl2.example.com");
    value.locationId = *Support::UUID::fromString("0f8a3c52-1b7d-4e6a-9c2b-5d4e3f2a1b0c");
    value.restrictedServerAddress = "r.example.com";
    value.pubKey = "key=";
    value.remoteIdentifier = "remote";
    value.type = OVClusterType::dedicatedIp;
    value.vpnProtocol = OVVPNProtocol::wireGuard;
    for (const char* address : {"192.0.2.3", "192.0.2.1", "192.0.2.2"}) {
        value.ipsAddress->append(address);
    }
    value.fastestIp = "192.0.2.1";
    value.countryCode = "NL";
    value.locationName = "Amsterdam";
    value.multihopTransitlocationId = "transit";
    value.zephrelExitLocationId = Support::UUID::random();
    return value;
}

// VPNServer has no place for the two multihop identifiers, so they are lost on the way through the
// file while everything else returns unchanged. The list holds 15 values: the empty one, the full
// one, nine types and four protocols.
TEST_F(VPNServerTest, ValuesSurviveTheFileButTheMultihopIdentifiers)
{
    const VPNServerData empty("de1.example.com");
    const auto full = fullValue();
    // Every type and protocol by its raw text.
    std::vector<VPNServerData> values{empty, full};
    for (const auto type : {OVClusterType::generic, OVClusterType::static_, OVClusterType::double_, OVClusterType::transit,
             OVClusterType::exit, OVClusterType::obfuscated, OVClusterType::dedicatedIp, OVClusterType::region,
             OVClusterType::zephrel}) {
        VPNServerData value("typed.example.com");
        value.type = type;
        values.push_back(value);
    }
    for (const auto protocol : {OVVPNProtocol::ike, OVVPNProtocol::openVPN, OVVPNProtocol::wireGuard, OVVPNProtocol::velqor}) {
        VPNServerData value("custom.example.com");
        value.vpnProtocol = protocol;
        values.push_back(value);
    }
    std::vector<VPNServer> objects;
    for (const auto& value : values) {
        objects.emplace_back(value);
    }
    store(objects);

    const auto stored = reopened();
    // Stops the test on a mismatch, since the loop below indexes stored by positions taken from
    // values. It also relies on objects coming back in the order they were added.
    ASSERT_EQ(stored.size(), values.size());
    for (std::size_t index = 0; index < values.size(); ++index) {
        SCOPED_TRACE(index);
        auto expected = values[index];
        // Clears in the expected value what the stored form drops. Without this the full value at
        // index 1 would differ from what was read.
        expected.multihopTransitlocationId.reset();
        expected.zephrelExitLocationId.reset();
        const VPNServerData back(stored[index]);
        EXPECT_EQ(Support::Coding::encode(back), Support::Coding::encode(expected));
        // Converting back creates a new address list instead of reusing the one the object was
        // built from.
        EXPECT_NE(back.ipsAddress, values[index].ipsAddress);
        EXPECT_EQ(back.isCustom(), values[index].isCustom());
        EXPECT_EQ(stored[index].isCustom(), values[index].isCustom());
    }
    EXPECT_EQ(stored[1].type(), "dedicated_ip");
    // The stored protocol text includes the ® sign, which is why plain "WireGuard" counts as
    // unknown in the test of odd texts.
    EXPECT_EQ(stored[1].vpnProtocol(), "WireGuard®");
    EXPECT_EQ(stored[1].ipsAddress(), (std::vector<std::string>{"192.0.2.3", "192.0.2.1", "192.0.2.2"}));
    EXPECT_EQ(stored[0].locationId(), std::nullopt);
    EXPECT_EQ(stored[0].pubKey(), std::nullopt);
}

// Building a VPNServer copies the addresses out of the shared list. The fourth address, appended
// afterwards, reaches the value but not the object, which stays at three.
TEST_F(VPNServerTest, TheObjectTakesASnapshotOfTheAddressList)
{
    auto value = fullValue();
    VPNServer object(value);
    value.ipsAddress->append("198.51.100.7");
    EXPECT_EQ(object.ipsAddress().size(), 3u);
}

// Reading from the database is lenient where JSON decoding is strict: an unknown type or protocol
// text becomes an absent field here, while the same type text in JSON throws.
TEST_F(VPNServerTest, StoredTextsThatNameNothingReadAsAbsent)
{
    VPNServer object("odd.example.com");
    object.setType("Generic");
    object.setVpnProtocol("WireGuard");
    store({object});

    const auto stored = reopened();
    ASSERT_EQ(stored.size(), 1u);
    // The object counts as custom with the unrecognised texts in place. The value converted from
    // it has lost both and so does not, which means the two isCustom() answers can differ for the
    // same record.
    EXPECT_TRUE(stored[0].isCustom());
    const VPNServerData value(stored[0]);
    EXPECT_EQ(value.type, std::nullopt);
    EXPECT_EQ(value.vpnProtocol, std::nullopt);
    EXPECT_FALSE(value.isCustom());
    EXPECT_THROW(Support::Coding::decode<VPNServerData>(R"({"serverAddress":"a","ipsAddress":[],"type":"Generic"})"),
        Support::Coding::DecodingError);
}

// Without a primary key, adding a second server with the same content creates a second row and
// does not update the first.
TEST_F(VPNServerTest, EqualServersAreKeptApartAndDeletedOneByOne)
{
    const VPNServer defaults;
    EXPECT_EQ(defaults.serverAddress(), "");
    EXPECT_TRUE(defaults.ipsAddress().empty());
    EXPECT_FALSE(defaults.isCustom());

    store({VPNServer("same.example.com"), VPNServer("same.example.com")});
    auto stored = reopened();
    ASSERT_EQ(stored.size(), 2u);
    // Identity is the stored row, not the content, so two rows with equal fields are different
    // objects.
    EXPECT_FALSE(stored[0].isSameObject(stored[1]));
    // Edits one twin and removes the other in a single write, so the reopened file shows whether
    // each change hit the intended row.
    realm->write([&] {
        stored[0].setIpsAddress({"203.0.113.1"});
        realm->remove(stored[1]);
    });
    // The handle outlives its row and reports that the row is gone.
    EXPECT_TRUE(stored[1].isInvalidated());

    const auto left = reopened();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].serverAddress(), "same.example.com");
    EXPECT_EQ(left[0].ipsAddress(), (std::vector<std::string>{"203.0.113.1"}));
}

} // namespace vpn_server_tests
