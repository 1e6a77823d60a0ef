// A hand-configured connection in JSON, and the IP-information answer with its localized names.

#include "OVModels/Features/ManualConnectionData.hpp"
#include "OVModels/Features/OVIP2GeoInfo.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;

TEST(ManualConnectionDataTest, AllSixKeysBothWays)
{
    // The constructor takes no title, so it starts empty and is set separately; the empty title is
    // still written, because reading requires the key.
    ManualConnectionData data("user-item", "password-item", "vpn.example.net", ManualConnectionProtocol::openVpnTCP, 443);
    EXPECT_EQ(data.title(), "");
    EXPECT_EQ(Support::Coding::encode(data),
              R"({"address":"vpn.example.net","manualConnectionProtocol":"openVpnTCP","passwordKeychainKey":"password-item",)"
              R"("port":443,"title":"","userNameKeychainKey":"user-item"})");

    // Goes through the shared list, so a protocol added there is checked too. The port -1 comes
    // back unchanged, which shows that coding applies no range check to it.
    for (const auto protocol : allManualConnectionProtocols) {
        ManualConnectionData value("u", "p", "10.0.0.1", protocol, -1);
        value.setTitle("Office");
        const auto read = Support::Coding::decode<ManualConnectionData>(Support::Coding::encode(value));
        EXPECT_EQ(read.title(), "Office");
        EXPECT_EQ(read.userNameKeychainKey(), "u");
        EXPECT_EQ(read.passwordKeychainKey(), "p");
        EXPECT_EQ(read.address(), "10.0.0.1");
        EXPECT_EQ(read.port(), -1);
        EXPECT_EQ(read.manualConnectionProtocol(), protocol);
    }

    const nlohmann::json full = {{"title", "t"},  {"userNameKeychainKey", "u"}, {"passwordKeychainKey", "p"},
                                 {"port", 1194},  {"address", "a"},           {"manualConnectionProtocol", "ikev2"}};
    // Proves the base object valid first; otherwise each throw below could come from a flaw in the
    // base and not from the changed key.
    EXPECT_NO_THROW(Support::Coding::decode<ManualConnectionData>(full.dump()));
    // Every key is required and typed, the title too.
    for (const auto& [key, value] : full.items()) {
        // A fresh copy with one change per step, so a throw can only be due to this key.
        auto missing = full;
        missing.erase(key);
        EXPECT_THROW(Support::Coding::decode<ManualConnectionData>(missing.dump()), DecodingError) << key;
        // Null is refused just like a missing key; none of the six has an empty reading.
        auto null = full;
        null[key] = nullptr;
        EXPECT_THROW(Support::Coding::decode<ManualConnectionData>(null.dump()), DecodingError) << key;
    }
    // The port must be a JSON whole number, neither "1194" nor 1194.5. Protocol names match
    // exactly: "IKEv2" fails where "ikev2" passed, and "openVpn" is refused although "openVpnTCP"
    // is a protocol.
    for (const auto& [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"port", "1194"}, {"port", 1194.5}, {"title", 1}, {"manualConnectionProtocol", "IKEv2"},
             {"manualConnectionProtocol", "openVpn"}, {"address", true}}) {
        auto wrong = full;
        wrong[key] = value;
        EXPECT_THROW(Support::Coding::decode<ManualConnectionData>(wrong.dump()), DecodingError) << wrong.dump();
    }
}

TEST(OVIP2GeoInfoTest, RequiredAndOptionalFields)
{
    // Some accessors are named differently from their JSON keys: "ip" is read by
    // publicIPAddress(), "secured" by isSecure(), "torrent" by isRedirectedTorrentTraffic() and
    // "restricted" by isRestricted(). The unknown "extra" is ignored.
    const auto full = Support::Coding::decode<OVIP2GeoInfo>(
        R"({"ip":"203.0.113.7","isp":"Example","countryCode":"DE","country":"Germany","region":"Hesse",)"
        R"("city":"Frankfurt","secured":true,"torrent":false,"restricted":true,"extra":[1]})");
    EXPECT_EQ(full.publicIPAddress(), "203.0.113.7");
    EXPECT_EQ(full.isp(), "Example");
    EXPECT_EQ(full.countryCode(), "DE");
    EXPECT_EQ(full.country(), "Germany");
    EXPECT_EQ(full.region(), "Hesse");
    EXPECT_EQ(full.city(), "Frankfurt");
    EXPECT_TRUE(full.isSecure());
    EXPECT_FALSE(full.isRedirectedTorrentTraffic());
    EXPECT_TRUE(full.isRestricted());

    const auto bare = Support::Coding::decode<OVIP2GeoInfo>(
        R"({"ip":"198.51.100.1","isp":null,"secured":false,"torrent":true,"restricted":false})");
    // An explicit null here and the missing keys below give the same empty result.
    EXPECT_EQ(bare.isp(), std::nullopt);
    EXPECT_EQ(bare.country(), std::nullopt);
    EXPECT_EQ(bare.region(), std::nullopt);
    EXPECT_EQ(bare.city(), std::nullopt);
    // Without a country code or country there is nothing to translate or fall back to.
    EXPECT_EQ(bare.localizedCountry(), std::nullopt);
    EXPECT_TRUE(bare.isRedirectedTorrentTraffic());

    // The address and the flags have no defaults, and flags must be real JSON booleans: neither 1
    // nor "true" is converted. An optional field may be absent, but a city of 7 fails instead of
    // reading as none.
    for (const char* bad : {
             R"({"secured":false,"torrent":true,"restricted":false})",
             R"({"ip":"x","torrent":true,"restricted":false,"secured":"true"})",
             R"({"ip":"x","secured":false,"restricted":false})",
             R"({"ip":"x","secured":false,"torrent":1,"restricted":false})",
             R"({"ip":"x","secured":false,"torrent":true})",
             R"({"ip":"x","secured":false,"torrent":true,"restricted":false,"city":7})",
             R"({"ip":null,"secured":false,"torrent":true,"restricted":false})",
         }) {
        EXPECT_THROW(Support::Coding::decode<OVIP2GeoInfo>(bad), DecodingError) << bad;
    }

    // Setting isSecure changes that flag and nothing else.
    auto changed = full;
    // Confirms that the untouched copy is equal, so the inequality below is caused by the flag
    // alone.
    EXPECT_EQ(changed, full);
    changed.setIsSecure(false);
    // Read through secured() after setting through setIsSecure(), so both names must refer to the
    // same flag.
    EXPECT_FALSE(changed.secured());
    EXPECT_FALSE(changed == full);
    changed.setIsSecure(true);
    // Putting the flag back restores equality, so the setter left no trace in another compared
    // field.
    EXPECT_EQ(changed, full);
}

class GeoInfoNamesTest : public ShippedTablesTest {
protected:
    // The country name is always left out, so a localized country in these tests can come only
    // from the code.
    static OVIP2GeoInfo located(std::optional<std::string> code, std::optional<std::string> city)
    {
        return OVIP2GeoInfo({"192.0.2.1", std::nullopt, std::move(code), std::nullopt, std::nullopt, std::move(city)});
    }
};

TEST_F(GeoInfoNamesTest, CountryAndCityNamesFallBackToWhatWasSent)
{
    struct Row {
        std::optional<std::string> code;
        std::optional<std::string> city;
        std::optional<std::string> country;
        std::optional<std::string> localizedCity;
    };
    // A code without an entry is returned as it is: "ZZ" stays "ZZ". The fourth row shows that the
    // city depends on the code: "Sao Paulo" has an entry under "BR", but without a code the result
    // is none, not even the city as sent.
    const std::vector<Row> rows = {
        // The key drops the space; the table's text is given.
        {"BR", "Sao Paulo", "Brazil", "S\xC3\xA3o Paulo"},
        // No entry: the city as sent, spaces kept.
        {"US", "Sioux Falls", "United States", "Sioux Falls"},
        {"ZZ", "Nowhere Town", "ZZ", "Nowhere Town"},
        {std::nullopt, "Sao Paulo", std::nullopt, std::nullopt},
        {"BR", std::nullopt, "Brazil", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto info = located(row.code, row.city);
        // The row's own input labels a failure, with "-" standing for an absent value.
        EXPECT_EQ(info.localizedCountry(), row.country) << row.code.value_or("-");
        EXPECT_EQ(info.localizedCity(), row.localizedCity) << row.city.value_or("-");
    }
    // The language is changed before the reload so that the reloaded texts are the German ones;
    // the rows above ran against the English names.
    environment->setPreferredLanguages({"de"});
    L10n::reloadLocalizations();
    // The city is sent in its English form and must come back translated, so the lookup starts
    // from the sent name.
    EXPECT_EQ(located("AT", "Vienna").localizedCity(), "Wien");
    EXPECT_EQ(located("DE", std::nullopt).localizedCountry(), "Deutschland");
}

} // namespace
