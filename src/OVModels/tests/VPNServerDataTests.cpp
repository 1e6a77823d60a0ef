// The resolved server of a connection and the settings object of a profile configuration.

#include "OVModels/VPN/VPNServerData.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;
using Support::Coding::decode;
using Support::Coding::encode;

TEST(VPNServerDataTests, EmptyValueHasTwoKeysAndFullValueRoundTrips)
{
    const VPNServerData empty("de1.example.com");
    // Absent optional fields are left out rather than written as null, and the two required keys
    // come in alphabetical order.
    EXPECT_EQ(encode(empty), R"({"ipsAddress":[],"serverAddress":"de1.example.com"})");
    EXPECT_FALSE(empty.isCustom());

    VPNServerData full("nl2.example.com");
    // The identifier is parsed from lower-case text but encoded in upper case, which the search
    // for locationId below relies on.
    full.locationId = *Support::UUID::fromString("0f8a3c52-1b7d-4e6a-9c2b-5d4e3f2a1b0c");
    full.restrictedServerAddress = "r.example.com";
    full.pubKey = "key=";
    full.remoteIdentifier = "remote";
    full.type = OVClusterType::zephrel;
    full.vpnProtocol = OVVPNProtocol::wireGuard;
    full.ipsAddress->append("192.0.2.1");
    full.ipsAddress->append("192.0.2.2");
    full.fastestIp = "192.0.2.2";
    full.countryCode = "NL";
    full.locationName = "Amsterdam";
    full.multihopTransitlocationId = "transit";
    full.zephrelExitLocationId = Support::UUID::random();
    EXPECT_TRUE(full.isCustom());
    const auto text = encode(full);
    EXPECT_NE(text.find(R"("locationId":"0F8A3C52-1B7D-4E6A-9C2B-5D4E3F2A1B0C")"), std::string::npos);
    EXPECT_NE(text.find(R"("type":"zeph_rel")"), std::string::npos);
    const auto back = decode<VPNServerData>(text);
    // Comparing the two texts covers every encoded field at once, including the random exit
    // location, whose value the test can't spell out.
    EXPECT_EQ(encode(back), text);
    // This compares the list pointers, not their contents: decoding builds a new list, so later
    // appends to back don't reach full.
    EXPECT_NE(back.ipsAddress, full.ipsAddress);
    EXPECT_EQ(back.ipsAddress->makeCopy(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
}

// Required keys must be present with the right type, while optional keys may be missing or null.
// An optional key that does hold a value must hold a valid one, otherwise the whole decode throws
// instead of dropping that field.
TEST(VPNServerDataTests, DecodingIsStrict)
{
    EXPECT_TRUE(decode<VPNServerData>(R"({"serverAddress":"a","ipsAddress":[]})").ipsAddress->isEmpty());
    const auto nulls = decode<VPNServerData>(
        R"({"serverAddress":"a","ipsAddress":["x"],"type":null,"vpnProtocol":null,"locationId":null,"pubKey":null})");
    EXPECT_FALSE(nulls.type || nulls.vpnProtocol || nulls.locationId || nulls.pubKey);
    // The rows cover a missing required key, a wrong type, a null list and a bad list element,
    // even after a good one as in ["x",1]. Raw texts of enums are matched exactly, so "Generic"
    // with a capital fails, as does a malformed or numeric identifier.
    for (const char* text : {
             R"({"serverAddress":"a"})",
             R"({"ipsAddress":[]})",
             R"({"serverAddress":1,"ipsAddress":[]})",
             R"({"serverAddress":"a","ipsAddress":null})",
             R"({"serverAddress":"a","ipsAddress":[1.5]})",
             R"({"serverAddress":"a","ipsAddress":["x",1]})",
             R"({"serverAddress":"a","ipsAddress":"x"})",
             R"({"serverAddress":"a","ipsAddress":[],"type":"Generic"})",
             R"({"serverAddress":"a","ipsAddress":[],"vpnProtocol":"WireGuard"})",
             R"({"serverAddress":"a","ipsAddress":[],"locationId":"not-a-uuid"})",
             R"({"serverAddress":"a","ipsAddress":[],"zephrelExitLocationId":5})",
         }) {
        // Names the failing JSON in the test output, since all rows share one assertion.
        SCOPED_TRACE(text);
        EXPECT_THROW(decode<VPNServerData>(text), DecodingError);
    }
}

// Copying a value is shallow for ipsAddress and deep for plain members such as serverAddress. Code
// that needs an independent list has to take makeCopy() or go through encoding.
TEST(VPNServerDataTests, CopiesShareTheAddressList)
{
    VPNServerData first("a.example.com");
    VPNServerData copy = first;
    copy.ipsAddress->append("198.51.100.1");
    EXPECT_EQ(first.ipsAddress->makeCopy(), (std::vector<std::string>{"198.51.100.1"}));
    copy.serverAddress = "b.example.com";
    EXPECT_EQ(first.serverAddress, "a.example.com");
}

TEST(VPNSettingsTests, CreationDefaultsAndSettingsString)
{
    VPNSettings settings;
    EXPECT_EQ(settings.vpnServerId, std::nullopt);
    EXPECT_FALSE(settings.isVeldanaEnabled);
    EXPECT_FALSE(settings.isOnDemandEnabled());
    // A fatal assertion, because front() on an empty vector in the next check would be undefined
    // behaviour.
    ASSERT_EQ(settings.onDemandRules.size(), 1u);
    EXPECT_EQ(settings.onDemandRules.front(), Platform::NetworkExtension::NEOnDemandRule::connect());
    // A missing server identifier is written as "none", and the last digit follows
    // isVeldanaEnabled, which turns "none,0,0" into a string ending in ",0,1" below.
    EXPECT_EQ(settings.getSettingsString(), "none,0,0");
    settings.vpnServerId = "0F8A3C52-1B7D-4E6A-9C2B-5D4E3F2A1B0C";
    settings.isVeldanaEnabled = true;
    EXPECT_EQ(settings.getSettingsString(), "0F8A3C52-1B7D-4E6A-9C2B-5D4E3F2A1B0C,0,1");
}

} // namespace
