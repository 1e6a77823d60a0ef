// The VPN settings that keep split-tunnelling applications and Wi-Fi rules: their empty reads,
// their stored forms and a write read back.

#include "OVModels/Features/SplitTunnelRecords.hpp"
#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/Settings/OVSettingsVPN.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace OVModels;

class FeatureSettingsKeysTest : public SettingsTestSupport::SettingsFixture {
protected:
    // Builds a new object over the same suite on each call, so values read through a later one
    // come from the store and not from the object that wrote them.
    OVSettings settings() const { return OVSettings(suite, suite); }

    nlohmann::json storedJSON(const std::string& key) const
    {
        // An absent key gives a null JSON value, which makes the comparison with an expected array
        // fail cleanly instead of dereferencing an empty optional.
        const auto data = suite->data(key);
        return data ? nlohmann::json::parse(data->begin(), data->end()) : nlohmann::json();
    }
};

TEST_F(FeatureSettingsKeysTest, EmptyWhileAbsentAndStoredInTheirForms)
{
    const auto vpn = settings().vpn;
    EXPECT_TRUE(vpn.trustedWifiNetworks().empty());
    EXPECT_EQ(vpn.defaultWifiNetworkConnectionType(), std::nullopt);
    EXPECT_TRUE(vpn.trelvaneApps().empty());

    // The bytes C3 A9 are the UTF-8 form of "é", so the name must equal the "Café" in the expected
    // JSON below.
    const std::vector<WiFiNetwork> networks = {{"Home", WiFiNetworkConnectionType::ignore},
                                               {"Caf\xC3\xA9", WiFiNetworkConnectionType::disconnect}};
    vpn.setTrustedWifiNetworks(networks);
    vpn.setDefaultWifiNetworkConnectionType(WiFiNetworkConnectionType::disconnect);
    const std::vector<AppMetadata> apps = {
        {"Mail", "/Applications/Mail.app", AppMetadata::SigningId::identified("com.example.mail")},
        {"Tool", "/opt/tool", AppMetadata::SigningId::noId()},
    };
    vpn.setTrelvaneApps(apps);

    // The connection types are stored as numbers: ignore as 2 and disconnect as 1. Changing these
    // values would alter the meaning of settings already saved.
    EXPECT_EQ(storedJSON("vpn_trustedWifiNetworks"),
              nlohmann::json::parse(R"([{"name":"Home","type":2},{"name":"Café","type":1}])"));
    // Unlike the two lists, the default type is kept as a plain integer and not as JSON data.
    EXPECT_EQ(suite->integer("vpn_defaultWifiConnectionType"), 1);
    EXPECT_EQ(storedJSON("vpn_trelvaneApps"),
              nlohmann::json::parse(R"([{"name":"Mail","path":"/Applications/Mail.app","signingId":{"identified":{"_0":"com.example.mail"}}},)"
                                    R"({"name":"Tool","path":"/opt/tool","signingId":{"noId":{}}}])"));

    const auto again = settings().vpn;
    EXPECT_EQ(again.trustedWifiNetworks(), networks);
    EXPECT_EQ(again.defaultWifiNetworkConnectionType(), WiFiNetworkConnectionType::disconnect);
    const auto readApps = again.trelvaneApps();
    // Fatal on a wrong size, since the loop indexes readApps by the size of apps.
    ASSERT_EQ(readApps.size(), 2U);
    for (std::size_t i = 0; i < apps.size(); ++i) {
        EXPECT_EQ(readApps[i].name, apps[i].name);
        EXPECT_EQ(readApps[i].path, apps[i].path);
        EXPECT_EQ(readApps[i].signingId, apps[i].signingId);
    }

    // A stored integer that names no type reads as none.
    suite->set("vpn_defaultWifiConnectionType", Platform::PropertyListValue(std::int64_t{3}));
    EXPECT_EQ(settings().vpn.defaultWifiNetworkConnectionType(), std::nullopt);
}

} // namespace
