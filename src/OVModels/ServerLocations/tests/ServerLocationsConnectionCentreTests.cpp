// The connection centre's information views, blocked protocol combinations and the default
// operations of the IP-geolocation and location interfaces on fake adopters.

#include "OVModels/ServerLocations/BlockedProtocol.hpp"
#include "OVModels/ServerLocations/ConnectionCenterInfoViewType.hpp"
#include "OVModels/ServerLocations/OVVPNIP2GeoInfoProtocol.hpp"

#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ServerLocationsConnectionCentreTests {

using namespace OVModels;
using InfoView = ConnectionCenterInfoViewType;

// Runs tables of expected values against the information views and blocked protocols, then feeds
// small fakes into the geolocation and location interfaces. The fakes give only plain answers, so
// the descriptions, the redirection decision and the equality under check come from interface code
// working on those answers. The text test relies on its fixture for the language environment and
// has to reload the localizations after changing the language. The other tests build their own
// values and share no state, so they can run in any order.
class InfoViewTextsTest : public ShippedTablesTest {
};

TEST_F(InfoViewTextsTest, TextsAndButtons)
{
    const std::string flag = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6";
    // The flag stands on a line of its own above and below the sentence, so the text is three
    // lines long and its line breaks belong to the expected value.
    const std::string appeal = flag + "\nStop the war! Donate to the humanitarian Red Cross mission in Ukraine\n" + flag;
    struct Case {
        InfoView type;
        std::int64_t raw;
        std::string description;
        bool moreVisible;
        std::string moreTitle;
        bool closeVisible;
        bool thumbs;
    };
    // Rows stand in raw-value order, because the loop uses the row index to look up the list of
    // types as well.
    const Case cases[] = {
        {InfoView::quillmar, 0, "Tip: Quillmar keeps your passwords safe on every device.", true, "More", true, false},
        {InfoView::sorrendi, 1, "Tip: Sorrendi warns you if your data shows up in a breach.", true, "More", true, false},
        {InfoView::appRating, 2, "Enjoying the app?", true, "Rate us", true, false},
        {InfoView::connectionRating, 3, "Happy with your connection? Let us know.", false, "More", false, true},
        {InfoView::submittedAppRating, 4, "Thanks for your rating", false, "More", false, false},
        {InfoView::submittedPositiveAppRating, 5, "Thanks! We\u2019re glad you like it.", false, "More", false, false},
        {InfoView::slavaUkraini, 6, appeal, true, "Donate", true, false},
    };
    // This has to be an assertion that ends the test: the loop indexes the type list by row, so a
    // shorter list would be read past its end. It also makes a newly added type fail here until it
    // gets a row.
    ASSERT_EQ(std::size(cases), allConnectionCenterInfoViewTypes.size());
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allConnectionCenterInfoViewTypes[index], c.type);
        EXPECT_EQ(rawValue(c.type), c.raw);
        EXPECT_EQ(connectionCenterInfoViewTypeFromRawValue(c.raw), c.type);
        EXPECT_EQ(description(c.type), c.description);
        EXPECT_EQ(isMoreButtonVisible(c.type), c.moreVisible);
        // The title is checked even where the button is hidden. The connection rating, for
        // example, hides the button and still answers "More".
        EXPECT_EQ(moreButtonTitle(c.type), c.moreTitle);
        EXPECT_EQ(isCloseButtonVisible(c.type), c.closeVisible);
        EXPECT_EQ(areThumbsVisible(c.type), c.thumbs);
    }
    // Counts UTF-8 bytes, not characters: each flag takes 8, each line break 1 and the sentence
    // 69, so 8 + 1 + 69 + 1 + 8 = 87.
    EXPECT_EQ(appeal.size(), 87u);
    // 7 and -1 lie just outside the raw values 0 to 6, and both give an empty optional instead of
    // a nearby type.
    EXPECT_FALSE(connectionCenterInfoViewTypeFromRawValue(7));
    EXPECT_FALSE(connectionCenterInfoViewTypeFromRawValue(-1));

    // The appeal and its button stay English in every language.
    environment->setPreferredLanguages({"de"});
    // The reload has to come after the language change and before the texts are read again, since
    // the expectations below are for German.
    L10n::reloadLocalizations();
    EXPECT_EQ(description(InfoView::slavaUkraini), appeal);
    EXPECT_EQ(moreButtonTitle(InfoView::slavaUkraini), "Donate");
    EXPECT_EQ(moreButtonTitle(InfoView::quillmar), "Mehr");
    EXPECT_EQ(moreButtonTitle(InfoView::appRating), "Bewerten Sie uns");
    EXPECT_EQ(description(InfoView::connectionRating), "Zufrieden mit Ihrer Verbindung? Sagen Sie es uns.");
}

// Builds each combination twice, once without a port to see the default and once with one to see
// that it wins over the default.
TEST(BlockedProtocolTests, DefaultPortsAndGivenPorts)
{
    using P = OVVPNProtocol;
    using L = OVVPNTransportLayer;
    struct Case {
        P vpnProtocol;
        L layer;
        std::uint16_t port;
        bool obfuscated;
    };
    const Case cases[] = {
        {P::ike, L::udp, 4500, false},         {P::ike, L::tcp, 4500, false},       {P::openVPN, L::tcp, 7443, true},
        {P::openVPN, L::udp, 2433, true},      {P::wireGuard, L::udp, 51820, false}, {P::wireGuard, L::tcp, 51820, false},
        {P::velqor, L::udp, 2433, false},      {P::velqor, L::tcp, 2433, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.vpnProtocol) + " over " + rawValue(c.layer));
        const BlockedProtocol defaulted(c.vpnProtocol, c.layer);
        EXPECT_EQ(defaulted.vpnProtocol, c.vpnProtocol);
        EXPECT_EQ(defaulted.transportLayer, c.layer);
        EXPECT_EQ(defaulted.port, OVVPNTransportLayerPort(c.port, c.obfuscated));
        // A given port is kept, its flag included, even the reverse of the default's.
        const OVVPNTransportLayerPort given(c.port == 443 ? 444 : 443, !c.obfuscated);
        // The given port must differ from the default, or a constructor that ignored it would
        // pass. The choice between 443 and 444 keeps that true even for a row whose default is
        // 443; the present rows all use 443.
        EXPECT_EQ(BlockedProtocol(c.vpnProtocol, c.layer, given).port, given);
    }
    // Port 0 counts as a given port. It is not taken as a sign to fall back to the default 2433.
    EXPECT_EQ(BlockedProtocol(P::openVPN, L::udp, OVVPNTransportLayerPort(0, false)).port, OVVPNTransportLayerPort(0, false));
}

// A fake whose answers are plain fields, so a test sets just what it needs. Left alone, it has an
// address, no optional values and all flags off.
struct GeoInfo final : OVVPNIP2GeoInfoProtocol {
    std::string address = "203.0.113.9";
    std::optional<std::string> provider;
    std::optional<std::string> code;
    std::optional<std::string> countryName;
    std::optional<std::string> cityName;
    bool secure = false;
    bool torrentRedirected = false;
    bool restricted = false;

    std::string publicIPAddress() const override { return address; }
    std::optional<std::string> isp() const override { return provider; }
    std::optional<std::string> countryCode() const override { return code; }
    std::optional<std::string> country() const override { return countryName; }
    std::optional<std::string> city() const override { return cityName; }
    bool isSecure() const override { return secure; }
    bool isRedirectedTorrentTraffic() const override { return torrentRedirected; }
    bool isRestricted() const override { return restricted; }
    std::string_view typeName() const override { return "GeoInfo"; }

    // Compares the address and the country code only. The narrow choice lets a test tell this
    // operator from a comparison of all the fields.
    friend bool operator==(const GeoInfo& a, const GeoInfo& b) { return a.address == b.address && a.code == b.code; }
};

// Gives the same address and the same absent code as an untouched GeoInfo, so only the differing
// type can make the two unequal.
struct OtherGeoInfo final : OVVPNIP2GeoInfoProtocol {
    std::string publicIPAddress() const override { return "203.0.113.9"; }
    std::optional<std::string> isp() const override { return std::nullopt; }
    std::optional<std::string> countryCode() const override { return std::nullopt; }
    std::optional<std::string> country() const override { return std::nullopt; }
    std::optional<std::string> city() const override { return std::nullopt; }
    bool isSecure() const override { return false; }
    bool isRedirectedTorrentTraffic() const override { return false; }
    bool isRestricted() const override { return false; }
    std::string_view typeName() const override { return "OtherGeoInfo"; }
};

// Makes a location that differs from another in its country code and random id, which is what the
// redirection cases need to vary.
OVCluster locationIn(const std::string& countryCode)
{
    OVCluster::Fields fields;
    fields.id = Support::UUID::random();
    fields.location.country.code = countryCode;
    return OVCluster(std::move(fields), OVClusterType::generic, OVClusterLoad(0));
}

// The first text shows absent optionals as an unquoted nil, the second shows set ones in quotes.
// Flags are written as "aha" and "nope", and the name in front is the fake's typeName.
TEST(IP2GeoInfoProtocolTests, DescriptionNilsAndFlags)
{
    GeoInfo info;
    EXPECT_EQ(info.description(), "GeoInfo(publicIPAddress: \"203.0.113.9\", isp: nil, countryCode: nil, country: nil, city: nil, "
                                  "isSecure: nope, isRedirectedTorrentTraffic: nope, isRestricted: nope)");
    info.provider = "Example ISP";
    info.code = "DE";
    info.countryName = "Germany";
    info.cityName = "";
    info.secure = true;
    info.restricted = true;
    EXPECT_EQ(info.description(), "GeoInfo(publicIPAddress: \"203.0.113.9\", isp: \"Example ISP\", countryCode: \"DE\", "
                                  "country: \"Germany\", city: \"\", isSecure: aha, isRedirectedTorrentTraffic: nope, "
                                  "isRestricted: aha)");
}

// Redirection needs a secure connection, the torrent flag, a country code, a location, and a code
// that differs from the location's. Each negative row takes away one of these conditions, so a
// failure points to the check that broke.
TEST(IP2GeoInfoProtocolTests, TrafficIsRedirectedOnlyForSecureRedirectedOtherCountries)
{
    const auto inNL = locationIn("NL");
    const auto inDE = locationIn("DE");
    struct Case {
        const char* name;
        bool secure;
        bool torrent;
        std::optional<std::string> code;
        const OVCluster* location;
        bool redirected;
    };
    // Codes are compared with case kept: "de" against a location in "DE" counts as another country
    // and gives true, while "DE" against "DE" gives false.
    const Case cases[] = {
        {"other country", true, true, "DE", &inNL, true},
        {"same country", true, true, "DE", &inDE, false},
        {"lower-case code never matches", true, true, "de", &inDE, true},
        {"torrent not redirected", true, false, "DE", &inNL, false},
        {"not secure", false, true, "DE", &inNL, false},
        {"no code", true, true, std::nullopt, &inNL, false},
        {"empty code", true, true, "", &inNL, false},
        {"no location", true, true, "DE", nullptr, false},
    };
    for (const auto& c : cases) {
        GeoInfo info;
        info.secure = c.secure;
        info.torrentRedirected = c.torrent;
        info.code = c.code;
        // The location is passed as a pointer because it may be absent; null gives false even when
        // the info itself meets the conditions.
        EXPECT_EQ(info.trafficIsRedirected(c.location), c.redirected) << c.name;
    }
}

TEST(IP2GeoInfoProtocolTests, EqualityThroughTheAdoptersOwn)
{
    GeoInfo a;
    GeoInfo b;
    // The providers now differ, yet the values must stay equal, which shows that the fake's own
    // operator decides.
    b.provider = "ignored by the adopter's equality";
    EXPECT_TRUE(OVVPNIP2GeoInfoProtocol::isEqual(a, &b));
    b.code = "NL";
    EXPECT_FALSE(OVVPNIP2GeoInfoProtocol::isEqual(a, &b));
    // The cast gives the null pointer the same static type as &b, so the call takes the same form
    // as the two above.
    EXPECT_FALSE(OVVPNIP2GeoInfoProtocol::isEqual(a, static_cast<const GeoInfo*>(nullptr)));
    // Through the interface: the same type compares, another adopter never does.
    const OVVPNIP2GeoInfoProtocol* same = &a;
    const OtherGeoInfo other;
    const OVVPNIP2GeoInfoProtocol* otherType = &other;
    EXPECT_TRUE(OVVPNIP2GeoInfoProtocol::isEqual(a, same));
    EXPECT_FALSE(OVVPNIP2GeoInfoProtocol::isEqual(a, otherType));
    const std::string text = "203.0.113.9";
    // The string holds exactly the address of the info, and an unrelated type still never equals
    // it.
    EXPECT_FALSE(OVVPNIP2GeoInfoProtocol::isEqual(a, &text));
}

// A location view of another kind than the location value.
struct StoredPlace final : OVClusterProtocol {
    // Each instance gets a fresh random id, so two of them are different locations until a test
    // copies the id across.
    Support::UUID identifier = Support::UUID::random();
    std::string host = "de-ber-st001.example.net";
    OVClusterLocation place;
    const Support::UUID& id() const override { return identifier; }
    const std::string& hostname() const override { return host; }
    OVClusterLocation location() const override { return place; }
    const OVClusterProtocol* exitCluster() const override { return nullptr; }
    OVClusterType type() const override { return OVClusterType::generic; }
    // The interface returns references here, so the empty list and the empty server pointer are
    // kept as members and stay valid as long as the object does.
    const std::vector<OVClusterTag>& tags() const override { return noTags; }
    const std::shared_ptr<const OVDedicatedServer>& dedicatedServer() const override { return noServer; }
    std::vector<OVClusterTag> noTags;
    std::shared_ptr<const OVDedicatedServer> noServer;
    std::string_view typeName() const override { return "StoredPlace"; }
};

// Identity rests on the id alone, both between two fakes and between a fake and the location
// value.
TEST(ClusterProtocolTests, DescriptionAndEqualityById)
{
    StoredPlace a;
    a.place.localizedName = "Berlin";
    EXPECT_EQ(a.description(), "StoredPlace(id: \"" + a.identifier.uuidString() + "\", location: \"Berlin\", hostname: "
                               "\"de-ber-st001.example.net\")");

    StoredPlace b;
    b.identifier = a.identifier;
    // Host and country are made to differ while the id is shared, so equality based on either of
    // them would fail the next check.
    b.host = "other.example.net";
    b.place.country.code = "NL";
    EXPECT_TRUE(a.isEqual(&b));
    b.identifier = Support::UUID::random();
    EXPECT_FALSE(a.isEqual(&b));
    EXPECT_FALSE(a.isEqual(static_cast<const OVClusterProtocol*>(nullptr)));
    const std::string text = a.identifier.uuidString();
    // Even the text of the very same id is not a location and compares unequal.
    EXPECT_FALSE(a.isEqual(&text));

    // Across adopters: the location value with the same id is the same location.
    OVCluster::Fields fields;
    fields.id = a.identifier;
    fields.hostname = "x.example.net";
    fields.location.localizedName = "Berlin";
    const OVCluster value(std::move(fields), OVClusterType::static_, OVClusterLoad(90));
    // Hostname, type and load differ between the two and only the id and the name agree. Equality
    // is asked from both sides because each adopter could answer differently.
    EXPECT_TRUE(a.isEqual(&value));
    EXPECT_TRUE(value.isEqual(&a));
    const OVClusterProtocol& view = value;
    // Read through the interface, the description still names the concrete type, OVCluster.
    EXPECT_EQ(view.description(), "OVCluster(id: \"" + a.identifier.uuidString() + "\", location: \"Berlin\", hostname: "
                                  "\"x.example.net\")");
}

} // namespace ServerLocationsConnectionCentreTests
