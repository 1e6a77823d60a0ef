/*
 * Pins down the text, number and JSON forms of the analytics values, so that a change which would
 * alter reported data fails here. Connection sources and persistent event types are checked from
 * tables, going from enum to raw value to JSON and back through Support::Coding. Input that names
 * no value must give nullopt from the lookup functions and a DecodingError from the decoder. The
 * custom dimension tests pass protocol, transport and the automatic flag directly, then read the
 * same three through OVSettings on a UserDefaults suite.
 */
#include "OVModels/Analytics/ConnectionEventSource.hpp"
#include "OVModels/Analytics/PersistentAnalyticsEvent.hpp"
#include "OVModels/Settings/OVSettings.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"

#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace OVModels;

// Every raw value exactly as the product's reports expect it, in case order.
const std::vector<std::string> expectedSourceTexts = {
    "recent_location",   "location_list",      "fastest_location",       "nearest_country",
    "static_locations_list", "multihop_locations_list", "quick_connect", "auto_connect",
    "widget",            "widgetConnect",      "widgetDisconnect",       "widgetPause",
    "widgetResume",      "widgetChangeServer", "shortcut",               "dock_menu_recent",
    "dock_menu",         "app_start",          "after_wireguard_setup",  "status_bar",
    "status_bar_recent", "bought_suscription", "main_disconnet_button",  "terminate",
    "lock_screen_widget", "retry",             "notification",           "ip_info",
    "pause",             "location_search",    "protocol_change",        "reconnect_on_migration",
    "onboarding",        "trelvane_ikev2_disconnect_popup", "favorite_location",
};

// A source's numeric value, its index in allConnectionEventSources and its index in the table
// above must agree, so a new source has to go in at the same position in all three. For example,
// widget has the value 8 and stands at index 8 of both the list and the table.
TEST(ConnectionEventSourceTest, ThirtyFiveDistinctRawValuesInCaseOrder)
{
    // Ends the test on a length mismatch, because the loop is bounded by the list and would index
    // past the end of a shorter table.
    ASSERT_EQ(allConnectionEventSources.size(), expectedSourceTexts.size());
    std::set<std::string> seen;
    for (std::size_t index = 0; index < allConnectionEventSources.size(); ++index) {
        const auto source = allConnectionEventSources[index];
        EXPECT_EQ(static_cast<std::size_t>(source), index);
        EXPECT_EQ(rawValue(source), expectedSourceTexts[index]);
        EXPECT_EQ(connectionEventSourceFromRawValue(expectedSourceTexts[index]), source);
        // The second member is false when the text was already in the set, so two sources that
        // share a text are caught even if the table repeats it too.
        EXPECT_TRUE(seen.insert(rawValue(source)).second) << rawValue(source);
        // JSON is the raw text, both ways.
        const auto json = Support::Coding::encode(source);
        EXPECT_EQ(json, "\"" + expectedSourceTexts[index] + "\"");
        EXPECT_EQ(Support::Coding::decode<ConnectionEventSource>(json), source);
    }
    // Exercises the enum as a hash key. The literal 35 also fixes the count itself, which the size
    // comparison above cannot do, since the list and the table could shrink together.
    std::unordered_set<ConnectionEventSource> hashed(allConnectionEventSources.begin(), allConnectionEventSources.end());
    EXPECT_EQ(hashed.size(), 35U);
}

// The lookup is an exact, case-sensitive match without trimming, so "WIDGET", " retry" and "retry
// " find nothing. "quickConnectButton" is the enumerator's name rather than its text, which is
// "quick_connect". The first two entries are the ordinary spellings of sources whose raw values
// are spelled differently.
TEST(ConnectionEventSourceTest, TextsThatNameNoSource)
{
    for (const std::string text : {"main_disconnect_button", "bought_subscription", "widgetconnect", "WIDGET",
                                   "locations_list", "quickConnectButton", "", " retry", "retry "}) {
        EXPECT_EQ(connectionEventSourceFromRawValue(text), std::nullopt) << text;
        // Wrapping the text in quotes without escaping gives valid JSON because none of these
        // texts holds a quote, backslash or control character. The failure therefore comes from
        // the unknown name and not from a syntax error.
        EXPECT_THROW(Support::Coding::decode<ConnectionEventSource>("\"" + text + "\""),
                     Support::Coding::DecodingError)
            << text;
    }
    // These unusual spellings are the reported values themselves. Correcting them in the enum
    // would change the data, so they are asserted here next to the rejected spellings.
    EXPECT_EQ(connectionEventSourceFromRawValue("main_disconnet_button"), ConnectionEventSource::mainDisconnectButton);
    EXPECT_EQ(connectionEventSourceFromRawValue("bought_suscription"), ConnectionEventSource::boughtSubscription);
    EXPECT_EQ(connectionEventSourceFromRawValue("widgetConnect"), ConnectionEventSource::widgetConnect);
    // Only text is a source.
    EXPECT_THROW(Support::Coding::decode<ConnectionEventSource>("7"), Support::Coding::DecodingError);
}

TEST(ConnectionEventSourceTest, UnknownTextIsQuotedInTheError)
{
    // A plain EXPECT_THROW would not give access to the message, so the exception is caught by
    // hand and FAIL covers the path where nothing is thrown.
    try {
        // In the raw literal, \n is a backslash and an n, which JSON decodes to a real line break
        // inside the text.
        Support::Coding::decode<ConnectionEventSource>(R"("bad\nline")");
        FAIL() << "decoded";
    } catch (const Support::Coding::DecodingError& error) {
        const std::string message = error.what();
        // The message has to show the text escaped again, with its quotes, and must not contain
        // the decoded line break, so the error stays on one line.
        EXPECT_NE(message.find(R"("bad\nline")"), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

// Compares the sequence as well as the membership, so reordering serverChangeSources fails just as
// adding or removing an entry does.
TEST(ConnectionEventSourceTest, ServerChangeSources)
{
    const std::vector<ConnectionEventSource> expected = {
        ConnectionEventSource::locationsList,         ConnectionEventSource::recentLocation,
        ConnectionEventSource::statusBarRecent,       ConnectionEventSource::dockMenuRecent,
        ConnectionEventSource::locationSearch,        ConnectionEventSource::widgetChangeServer,
        ConnectionEventSource::multihopLocationsList, ConnectionEventSource::staticLocationsList,
        ConnectionEventSource::fastestLocation,       ConnectionEventSource::nearestCountry,
    };
    EXPECT_EQ(std::vector<ConnectionEventSource>(serverChangeSources.begin(), serverChangeSources.end()), expected);
    // The exact comparison already leaves these out. Naming them makes it explicit that choosing a
    // favorite, quick connect, auto connect and the plain widget are not server change sources.
    for (const auto excluded : {ConnectionEventSource::quickConnectButton, ConnectionEventSource::autoConnect,
                                ConnectionEventSource::favoriteLocation, ConnectionEventSource::widget}) {
        EXPECT_EQ(std::count(serverChangeSources.begin(), serverChangeSources.end(), excluded), 0);
    }
}

TEST(PersistentAnalyticsEventTest, TypeRawValues)
{
    // The valid range is 1 to 4. Zero and 5 are its direct neighbours, and -1 shows that a
    // negative number is refused rather than wrapped into an unsigned value.
    const std::vector<std::pair<std::int64_t, std::optional<PersistentAnalyticsEventType>>> cases = {
        {0, std::nullopt},
        {1, PersistentAnalyticsEventType::wgStartServerReconfigure},
        {2, PersistentAnalyticsEventType::wgNewServerReconfigured},
        {3, PersistentAnalyticsEventType::wgStartValidateClientKey},
        {4, PersistentAnalyticsEventType::wgNewKeysReconfigured},
        {5, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(persistentAnalyticsEventTypeFromRawValue(raw), expected) << raw;
        const auto json = std::to_string(raw);
        // The lookup reports an unknown number as nullopt while the decoder throws for the same
        // number, so each row checks both from one expectation.
        if (expected) {
            EXPECT_EQ(Support::Coding::decode<PersistentAnalyticsEventType>(json), *expected);
            EXPECT_EQ(Support::Coding::encode(*expected), json);
        } else {
            EXPECT_THROW(Support::Coding::decode<PersistentAnalyticsEventType>(json), Support::Coding::DecodingError);
        }
    }
    // A number in quotes is text to the decoder and is not converted, even though 1 is a valid
    // type.
    EXPECT_THROW(Support::Coding::decode<PersistentAnalyticsEventType>("\"1\""), Support::Coding::DecodingError);
}

TEST(PersistentAnalyticsEventTest, JSONRoundTripsAndRequiredKeys)
{
    const VpnTunnelPersistentAnalyticsEvent withValue(PersistentAnalyticsEventType::wgNewKeysReconfigured, "key",
                                                      Platform::Date{789.25});
    EXPECT_EQ(withValue.timestamp(), 789.25);
    EXPECT_EQ(withValue.type(), PersistentAnalyticsEventType::wgNewKeysReconfigured);
    EXPECT_EQ(withValue.value(), "key");
    // Both sides are parsed before comparing, so key order and number formatting do not matter.
    // The fraction .25 is exact in binary, which lets the timestamp be compared with plain
    // equality.
    EXPECT_EQ(nlohmann::json::parse(Support::Coding::encode(withValue)),
              nlohmann::json::parse(R"({"timestamp":789.25,"type":4,"value":"key"})"));
    EXPECT_EQ(Support::Coding::decode<VpnTunnelPersistentAnalyticsEvent>(Support::Coding::encode(withValue)), withValue);

    const VpnTunnelPersistentAnalyticsEvent withoutValue(PersistentAnalyticsEventType::wgStartServerReconfigure,
                                                         std::nullopt, Platform::Date{1.0});
    // An absent value leaves its key out of the JSON altogether instead of writing null.
    EXPECT_EQ(nlohmann::json::parse(Support::Coding::encode(withoutValue)),
              nlohmann::json::parse(R"({"timestamp":1.0,"type":1})"));
    // Reading is more lenient than writing: a null value equals a missing one, an unknown key is
    // ignored, and the whole number 1 is accepted as the timestamp 1.0.
    EXPECT_EQ(Support::Coding::decode<VpnTunnelPersistentAnalyticsEvent>(R"({"timestamp":1,"type":1,"value":null,"x":0})"),
              withoutValue);

    // A new event is stamped with the current time.
    const auto before = Platform::Date::now();
    const VpnTunnelPersistentAnalyticsEvent stamped(PersistentAnalyticsEventType::wgNewServerReconfigured, std::nullopt);
    // The clock is read before and after construction, so the stamp is checked against a range and
    // the test does not depend on how fast it runs.
    EXPECT_GE(stamped.timestamp(), before.secondsSinceReferenceDate);
    EXPECT_LE(stamped.timestamp(), Platform::Date::now().secondsSinceReferenceDate);

    // In order: no timestamp, no type, a timestamp given as text, a type outside 1 to 4, a value
    // that is not text, and a document that is not an object.
    for (const char* bad : {R"({"type":1})", R"({"timestamp":1})", R"({"timestamp":"1","type":1})",
                            R"({"timestamp":1,"type":5})", R"({"timestamp":1,"type":1,"value":3})", "[]"}) {
        EXPECT_THROW(Support::Coding::decode<VpnTunnelPersistentAnalyticsEvent>(bad), Support::Coding::DecodingError)
            << bad;
    }
}

TEST(GAVpnCustomDimensionTest, ProtocolTextFromValues)
{
    struct Case {
        std::optional<OVVPNProtocol> vpnProtocol;
        std::optional<OVVPNTransportLayer> layer;
        bool automatic;
        std::optional<std::string> expected;
    };
    // The transport shows up only in the OpenVPN texts, yet it must be present for the others too:
    // ike without a layer gives no text at all. "#auto" is appended when the flag is set, so
    // openVPN, udp and true become "openvpnudp#auto".
    const std::vector<Case> cases = {
        {OVVPNProtocol::openVPN, OVVPNTransportLayer::udp, true, "openvpnudp#auto"},
        {OVVPNProtocol::openVPN, OVVPNTransportLayer::tcp, false, "openvpntcp"},
        {OVVPNProtocol::wireGuard, OVVPNTransportLayer::udp, false, "wireguard\u00ae"},
        {OVVPNProtocol::wireGuard, OVVPNTransportLayer::tcp, true, "wireguard\u00ae#auto"},
        {OVVPNProtocol::ike, OVVPNTransportLayer::udp, true, "ikev2#auto"},
        {OVVPNProtocol::velqor, OVVPNTransportLayer::tcp, false, "velqor"},
        {OVVPNProtocol::ike, std::nullopt, false, std::nullopt},
        {std::nullopt, OVVPNTransportLayer::udp, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const GAVpnCustomDimension dimension(c.vpnProtocol, c.layer, c.automatic, "host", "10.0.0.1");
        EXPECT_EQ(dimension.vpnProtocol(), c.expected);
        // Without a protocol text the host and address are dropped too.
        EXPECT_EQ(dimension.hostname(), c.expected ? std::optional<std::string>("host") : std::nullopt);
        EXPECT_EQ(dimension.ipAddress(), c.expected ? std::optional<std::string>("10.0.0.1") : std::nullopt);
    }
    // Replacing the address later leaves the protocol text as it was built. The missing host does
    // not suppress the protocol or the address.
    GAVpnCustomDimension dimension(OVVPNProtocol::ike, OVVPNTransportLayer::udp, false, std::nullopt, "1.1.1.1");
    dimension.setIpAddress("2.2.2.2");
    EXPECT_EQ(dimension.ipAddress(), "2.2.2.2");
    EXPECT_EQ(dimension.vpnProtocol(), "ikev2");
}

TEST(GAVpnCustomDimensionTest, ReadsTheVPNSettings)
{
    const TestSupport::TempRoot root;
    const auto suite = Platform::UserDefaults::suite("analytics-dimension-tests");
    // One suite serves as both constructor arguments, so whichever of them a setting uses, the
    // values end up in the same place.
    const OVSettings settings(suite, suite);
    // Nothing stored: IKEv2 over UDP, chosen automatically.
    EXPECT_EQ(GAVpnCustomDimension(settings.vpn, std::nullopt, std::nullopt).vpnProtocol(), "ikev2#auto");

    settings.vpn.setVpnProtocol(OVVPNProtocol::openVPN);
    settings.vpn.setTransportLayer(OVVPNTransportLayer::tcp);
    settings.vpn.setIsAutomaticProtocolEnabled(false);
    const GAVpnCustomDimension dimension(settings.vpn, "host.example", "10.1.2.3");
    const auto& offered = availableProtocols();
    // A protocol the build does not offer reads as IKEv2.
    const bool offersOpenVPN = std::find(offered.begin(), offered.end(), OVVPNProtocol::openVPN) != offered.end();
    // The build decides which protocols are offered, so the expectation follows
    // availableProtocols() instead of assuming OpenVPN. The automatic flag is off, hence no
    // "#auto" in either outcome.
    EXPECT_EQ(dimension.vpnProtocol(), offersOpenVPN ? "openvpntcp" : "ikev2");
    EXPECT_EQ(dimension.hostname(), "host.example");
    EXPECT_EQ(dimension.ipAddress(), "10.1.2.3");
}

} // namespace
