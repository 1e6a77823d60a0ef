// The location value: load bands, tags, types, equality, server numbers, authentication
// addresses, and the widget's record of it.

#include "OVModels/Locale/LocalePreferences.hpp"
#include "OVModels/ServerLocations/ClusterListEnums.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"
#include "OVModels/ServerLocations/WidgetCluster.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include "Localizations/LocalizationsBundle.hpp"
#include "Localizations/L10n.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"
#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;
using Support::Coding::decode;
using Support::Coding::encode;

// The host name supplies the server number of both the cluster and its location, so the default
// host gives "#001" and a host such as "h" gives none. Each call draws a new random id; a test
// that needs the same identity must start from fields() or a copy.
OVCluster makeCluster(OVClusterType type, const std::string& hostname = "us-mia-st001.example", bool single = false,
                      std::shared_ptr<const OVCluster> exit = nullptr, std::vector<OVClusterTag> tags = {})
{
    OVCluster::Fields fields;
    fields.id = Support::UUID::random();
    fields.hostname = hostname;
    fields.serverNumber = serverNumber(hostname);
    fields.location.code = "US";
    fields.location.name = "Miami";
    fields.location.serverNumber = fields.serverNumber;
    fields.location.localizedName = "Miami";
    fields.location.country.code = "US";
    fields.location.country.localizedName = "United States";
    fields.location.country.countryHasSingleLocation = single;
    fields.exitCluster = std::move(exit);
    fields.tags = std::move(tags);
    return OVCluster(std::move(fields), type, 10);
}

TEST(LocationValueTests, LoadBandsPercentagesAndTheirOrder)
{
    using B = OVClusterLoadType::Band;
    // Both ends of each band are listed, because an off-by-one in a limit shows only there. The
    // percentage belongs to the band and not to the load: 6 and 20 both give 20. Loads below 0 or
    // above 100 are unknown and give 0.
    const std::vector<std::tuple<std::int64_t, B, std::int64_t>> bands = {
        {0, B::empty, 5},    {5, B::empty, 5},      {6, B::low, 20},      {20, B::low, 20},   {21, B::mid, 32},
        {50, B::mid, 32},    {51, B::midHigh, 49},  {65, B::midHigh, 49}, {66, B::high, 56},  {80, B::high, 56},
        {81, B::full, 66},   {100, B::full, 66},    {101, B::unknown, 0}, {-1, B::unknown, 0},
    };
    for (const auto& [load, band, percentage] : bands) {
        SCOPED_TRACE(load);
        const auto type = OVClusterLoad(load).type();
        EXPECT_EQ(type.band(), band);
        EXPECT_EQ(type.percentageValue(), percentage);
        // The raw load is kept just for the unknown band; for the others the optional must be
        // empty.
        EXPECT_EQ(type.unknownLoad().has_value(), band == B::unknown);
        EXPECT_FALSE(type < type);
    }
    // The order follows neither the raw loads nor the percentages. By load, 10 would sort before
    // 150, yet low is not less than unknown; by percentage, 5 would not sort before 0, yet empty
    // is less than unknown. Two unknown values are still ordered between themselves, -3 before
    // 107.
    const OVClusterLoadType empty(0), low(10), full(90), unknown50(150), unknown3(-3), unknown7(107);
    EXPECT_TRUE(empty < unknown50);
    EXPECT_FALSE(low < unknown50);
    EXPECT_FALSE(unknown50 < empty);
    EXPECT_TRUE(unknown3 < unknown7);
    EXPECT_TRUE(empty < low && low < full);
    EXPECT_FALSE(full < low);
    // Known bands compare by band, so 7 and 8 are equal as low. Unknown ones compare by their
    // load, so 101 and 102 differ.
    EXPECT_EQ(OVClusterLoadType(101), OVClusterLoadType(101));
    EXPECT_NE(OVClusterLoadType(101), OVClusterLoadType(102));
    EXPECT_EQ(OVClusterLoadType(7), OVClusterLoadType(8));
}

TEST(LocationValueTests, TagsAndTypesByRawValue)
{
    // Raw values match by exact case: "virtual" is a known tag, "Virtual" is not. An unknown tag
    // keeps its raw text, shows it as its title and has no description, and the empty string is
    // treated the same way.
    const std::vector<std::tuple<std::string, OVClusterTag::Kind, std::string, std::optional<std::string>>> tags = {
        {"virtual", OVClusterTag::Kind::virtual_, "Virtual", "VIRTUAL"},
        {"p2p", OVClusterTag::Kind::p2p, "P2P", "P2P DESCRIPTION"},
        {"physical", OVClusterTag::Kind::physical, "Physical", "PHYSICAL DESCRIPTION"},
        {"Virtual", OVClusterTag::Kind::unknown, "Virtual", std::nullopt},
        {"", OVClusterTag::Kind::unknown, "", std::nullopt},
    };
    for (const auto& [raw, kind, title, description] : tags) {
        SCOPED_TRACE(raw);
        const OVClusterTag tag(raw);
        EXPECT_EQ(tag.kind(), kind);
        EXPECT_EQ(tag.rawValue(), raw);
        EXPECT_EQ(tag.localizedTitle(), title);
        EXPECT_EQ(tag.localizedDescription(), description);
        // The raw tag travels as the argument and is not pasted into the format, so the format is
        // the same for known and unknown tags.
        EXPECT_EQ(tag.clustersPredicate().format, "ANY tags.rawTag == %@");
        EXPECT_EQ(tag.clustersPredicate().argument, raw);
    }
    EXPECT_NE(OVClusterTag("Virtual"), OVClusterTag::virtual_());
    // Unknown is left out of the list of cases, and the order of the three is part of the check.
    EXPECT_EQ(OVClusterTag::allCases(), (std::vector<OVClusterTag>{OVClusterTag::virtual_(), OVClusterTag::p2p(), OVClusterTag::physical()}));

    // The raw value is the stored form and can differ from the enumerator's name, as
    // "dedicated_ip" and "zeph_rel" do. The analytics name cannot be turned back into a type,
    // since double, transit and exit share "Multihop".
    const std::vector<std::tuple<OVClusterType, std::string, std::string>> types = {
        {OVClusterType::generic, "generic", "Locations"},     {OVClusterType::static_, "static", "StaticIp"},
        {OVClusterType::double_, "double", "Multihop"},       {OVClusterType::transit, "transit", "Multihop"},
        {OVClusterType::exit, "exit", "Multihop"},            {OVClusterType::obfuscated, "obfuscated", "Multiport"},
        {OVClusterType::dedicatedIp, "dedicated_ip", "Dedicated IP"}, {OVClusterType::region, "region", "Region"},
        {OVClusterType::zephrel, "zeph_rel", "Zephrel"},
    };
    for (const auto& [type, raw, analytics] : types) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(rawValue(type), raw);
        EXPECT_EQ(ovClusterTypeFromRawValue(raw), type);
        EXPECT_EQ(analyticsValue(type), analytics);
        // In JSON a type is a bare quoted string, so generic is written as "generic" with its
        // quotes and nothing around it.
        EXPECT_EQ(decode<OVClusterType>("\"" + raw + "\""), type);
        EXPECT_EQ(encode(type), "\"" + raw + "\"");
    }
    // Enumerator names and other casings are not accepted as raw values. The direct lookup reports
    // this with an empty optional, while decoding throws.
    for (const char* bad : {"Generic", "zephrel", "dedicatedIp", ""}) {
        EXPECT_EQ(ovClusterTypeFromRawValue(bad), std::nullopt) << bad;
        EXPECT_THROW(decode<OVClusterType>(std::string("\"") + bad + "\""), DecodingError) << bad;
    }
}

TEST(LocationValueTests, EqualityHashingCopiesAndText)
{
    const auto base = makeCluster(OVClusterType::generic);
    // Id, type and load stay those of base while host name, tags and availability change, which
    // shows that the last three take no part in equality.
    OVCluster::Fields other = base.fields();
    other.hostname = "elsewhere";
    other.tags = {OVClusterTag::p2p()};
    other.isAvailable = false;
    const OVCluster sameButHost(other, OVClusterType::generic, base.load());
    EXPECT_EQ(sameButHost, base);
    EXPECT_EQ(std::hash<OVCluster>{}(sameButHost), std::hash<OVCluster>{}(base));

    auto retyped = base;
    retyped.setType(OVClusterType::static_);
    EXPECT_NE(retyped, base);
    // Equal clusters must have equal hashes, but unequal ones may share a hash. The type counts
    // for equality and leaves the hash unchanged, so retyping a cluster does not move it to
    // another hash value.
    EXPECT_EQ(std::hash<OVCluster>{}(retyped), std::hash<OVCluster>{}(base));
    EXPECT_EQ(base.type(), OVClusterType::generic); // the copy changed alone
    // Loads 10 and 11 fall in the same low band, yet the clusters differ: cluster equality looks
    // at the load number, not at its band. The call returns a new value and leaves base at 10.
    EXPECT_NE(base.settingLoad(11), base);
    EXPECT_EQ(base.settingLoad(11).load().load, 11);
    EXPECT_EQ(base.load().load, 10);

    EXPECT_EQ(base.description(),
              "OVCluster(id: \"" + base.id().uuidString() + "\", location: \"Miami\", hostname: \"us-mia-st001.example\")");
    const OVClusterUnrestrictedDetails details{base.id(), "1.2.3.4"};
    EXPECT_EQ(details.description(), "UnrestrictedDetails(id: \"" + base.id().uuidString() + "\", entryIPValue: \"1.2.3.4\")");
    EXPECT_EQ(decode<OVClusterUnrestrictedDetails>(encode(details)), details);
    // The id has to parse as a UUID and has to be present; either failure is a decoding error, not
    // a default value.
    EXPECT_THROW(decode<OVClusterUnrestrictedDetails>(R"({"id":"x","entryIPValue":"1"})"), DecodingError);
    EXPECT_THROW(decode<OVClusterUnrestrictedDetails>(R"({"entryIPValue":"1"})"), DecodingError);

    // The flag re-derives the server number from the host name; the location's stays.
    OVCluster::Fields noNumber = base.fields();
    // "#999" disagrees with the host name's st001, so a re-derived number can be told from a kept
    // one. Setting the flag to the false it already has keeps "#999"; setting it to true gives
    // "#001".
    noNumber.serverNumber = "#999";
    const OVCluster stale(noNumber, OVClusterType::generic, 10);
    EXPECT_EQ(stale.settingCountryHasSingleLocation(false).serverNumber(), "#999"); // unchanged flag: same copy
    const auto flipped = stale.settingCountryHasSingleLocation(true);
    EXPECT_EQ(flipped.serverNumber(), "#001");
    EXPECT_EQ(flipped.place().serverNumber, "#001");
    EXPECT_TRUE(flipped.place().country.countryHasSingleLocation);
    // The flag was changed on the returned value, and the cluster it was called on keeps its own.
    EXPECT_FALSE(stale.place().country.countryHasSingleLocation);

    auto custom = base;
    EXPECT_FALSE(custom.isCustom());
    // Having a protocol at all makes a cluster custom, even when the string is empty, so the test
    // is for presence and not for content.
    custom.setVpnProtocol("");
    EXPECT_TRUE(custom.isCustom());
    EXPECT_FALSE(base.isCustom());
}

TEST(LocationValueTests, ServerNumbersOfHostNames)
{
    // A number is found when the name starts with two lower-case letters, a dash, three lower-case
    // letters, "-st" and three digits. Text after the third digit is ignored, so "ab-cde-st0071"
    // gives "#007". An extra leading letter, upper case, a digit among the letters or fewer than
    // three digits gives no number.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"ab-cde-st007.x", "#007"}, {"ab-cde-st0071", "#007"}, {"AB-cde-st007", std::nullopt}, {"ab-cde-st07", std::nullopt},
        {"xab-cde-st007", std::nullopt}, {"ab-cde-st00", std::nullopt}, {"", std::nullopt}, {"ab-cd3-st007", std::nullopt},
    };
    for (const auto& [host, number] : cases) {
        EXPECT_EQ(serverNumber(host), number) << host;
    }
}

TEST(LocationValueTests, AuthenticatingAddresses)
{
    // The two booleans are passed on in this order, and swapping them would still compile.
    struct Case {
        std::string address;
        bool veldana, dedicated;
        std::string expected;
    };
    // With veldana false each "-vd" goes, wherever it stands: "ab-vd-vd.x-vd" becomes "ab.x". With
    // veldana true the first label ends in a single "-vd", after a trailing "-st012" is dropped,
    // and the empty label in "ab-cde-vd..x" disappears. With dedicated also true, first labels of
    // three or four parts are cut to two before "-vd" is added, while one of five parts is kept
    // whole. Input made of dots alone, or empty, comes back unchanged.
    const std::vector<Case> cases = {
        {"ab-cde-vd.x.y", false, false, "ab-cde.x.y"},
        {"ab-vd-vd.x-vd", false, true, "ab.x"},
        {"ab-cde-st012.x", true, false, "ab-cde-vd.x"},
        {"ab-cde.x", true, false, "ab-cde-vd.x"},
        {"ab-cde-vd..x", true, false, "ab-cde-vd.x"},
        {"ab-cde-fgh-ij.x", true, true, "ab-cde-vd.x"},
        {"ab-cde-fgh.x", true, true, "ab-cde-vd.x"},
        {"ab-cde-fgh-ij-kl.x", true, true, "ab-cde-fgh-ij-kl-vd.x"},
        {"ab-cde-st012-vd.x", true, false, "ab-cde-st012-vd.x"}, // reduced to -vd: the labels stay as they were
        {"...", true, false, "..."},
        {"", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(OVCluster::authenticatingServerAddress(c.address, c.veldana, c.dedicated), c.expected);
    }
}

using WidgetRecordTest = ShippedTablesTest;

TEST_F(WidgetRecordTest, TypesNestingAndNames)
{
    // Built through the same localized format as the records use, so the rows do not depend on the
    // wording of the English table.
    const auto fullTitle = L10n::Connection::clusterFullTitle("United States", "Miami");
    // The exit is given an exit of its own, so the loop below can check that nesting stops after
    // one level.
    const auto exitOfExit = std::make_shared<const OVCluster>(makeCluster(OVClusterType::exit));
    const auto exit = std::make_shared<const OVCluster>(makeCluster(OVClusterType::exit, "x", false, exitOfExit));
    struct Case {
        std::string name;
        OVCluster cluster;
        WidgetClusterType type;
        bool nested;
        std::string localizedName;
    };
    // Of the rows that have an exit, just the double one nests it. Its virtual tag does not change
    // its type, whereas the same tag turns a static cluster into virtual_. Region and zephrel fall
    // back to generic. For a country with a single location the name is the country alone, unless
    // the host carries a number: "us-mia-st007" brings the full title back.
    const std::vector<Case> cases = {
        {"double with exit, virtual", makeCluster(OVClusterType::double_, "h", false, exit, {OVClusterTag::virtual_()}),
         WidgetClusterType::double_, true, fullTitle},
        {"transit with exit", makeCluster(OVClusterType::transit, "h", false, exit), WidgetClusterType::transit, false, fullTitle},
        {"exit with exit", makeCluster(OVClusterType::exit, "h", false, exit), WidgetClusterType::exit, false, fullTitle},
        {"static virtual", makeCluster(OVClusterType::static_, "h", false, nullptr, {OVClusterTag::virtual_()}),
         WidgetClusterType::virtual_, false, fullTitle},
        {"region", makeCluster(OVClusterType::region), WidgetClusterType::generic, false, fullTitle},
        {"zephrel", makeCluster(OVClusterType::zephrel), WidgetClusterType::generic, false, fullTitle},
        {"dedicated", makeCluster(OVClusterType::dedicatedIp), WidgetClusterType::dedicatedIp, false, fullTitle},
        {"single, no number", makeCluster(OVClusterType::generic, "host", true), WidgetClusterType::generic, false, "United States"},
        {"single, #007", makeCluster(OVClusterType::generic, "us-mia-st007", true), WidgetClusterType::generic, false, fullTitle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = getWidgetCluster(c.cluster);
        // The lines below dereference the record, so a null one has to end the test here.
        ASSERT_TRUE(record);
        EXPECT_EQ(record->type, c.type);
        EXPECT_EQ(record->id(), c.cluster.id());
        EXPECT_EQ(record->countryCode(), "US");
        EXPECT_EQ(record->countryName(), "United States");
        EXPECT_EQ(record->city(), "Miami");
        EXPECT_EQ(record->localizedName(), c.localizedName);
        EXPECT_EQ(record->exitWidgetCluster != nullptr, c.nested);
        if (record->exitWidgetCluster) {
            EXPECT_EQ(record->exitWidgetCluster->id(), exit->id());
            EXPECT_EQ(record->exitWidgetCluster->type, WidgetClusterType::exit);
            EXPECT_EQ(record->exitWidgetCluster->exitWidgetCluster, nullptr);
        }
        EXPECT_FALSE(record->dedicatedServerIP.has_value());
        // Comparing the encoded texts covers the whole record, nested exit included, where
        // comparing handles could only say whether they are the same object.
        EXPECT_EQ(encode(decode<WidgetClusterRef>(encode(record))), encode(record));
    }
    // The address comes from the dedicated server attached to the cluster. The type alone is not
    // enough: the dedicated row above has no server and so no address.
    OVCluster::Fields withServer = makeCluster(OVClusterType::dedicatedIp).fields();
    withServer.dedicatedServer = std::make_shared<const OVDedicatedServer>(OVDedicatedServer{"10.9.8.7", "server"});
    EXPECT_EQ(getWidgetCluster(OVCluster(withServer, OVClusterType::dedicatedIp, 0))->dedicatedServerIP, "10.9.8.7");
}

TEST_F(WidgetRecordTest, StatusTextsAndButtons)
{
    using S = WidgetConnectionStatus;
    namespace C = L10n::Connection;
    struct Case {
        S status;
        std::string key;
        std::string primary, secondary;
    };
    // Connecting and disconnecting both offer Cancel as the primary button. The secondary button
    // is Pause except in the paused state, where it becomes Reconnect.
    const std::vector<Case> cases = {
        {S::connected, C::vpnConnectionConnectedCardStatus(), C::disconnectButton(), C::connectionDashboardPauseButton()},
        {S::connecting, C::vpnConnectionConnectingStatus(), L10n::Localizable::cancelButton(), C::connectionDashboardPauseButton()},
        {S::disconnecting, C::vpnConnectionDisconnectingStatus(), L10n::Localizable::cancelButton(), C::connectionDashboardPauseButton()},
        {S::disconnected, C::widgetDisconnectedStateTitle(), C::connectButton(), C::connectionDashboardPauseButton()},
        {S::pausedConnection, C::connectionDashboardPauseVpnShortTitle(), C::disconnectButton(), C::connectionDashboardReconnectButton()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.status));
        EXPECT_EQ(primaryButtonText(c.status), c.primary);
        EXPECT_EQ(secondaryButtonText(c.status), c.secondary);
        const auto line = text(c.status);
        // The paused text is the localized string as it stands; the other statuses are checked for
        // their casing.
        if (c.status == S::pausedConnection) {
            EXPECT_EQ(line, c.key);
        } else {
            // Capitalised: each word's first letter upper-case, the rest lower-case.
            bool wordStart = true;
            // Only a space starts a new word. Any other character ends the word start, so in "Ab
            // Cd" the A and C must be upper case, and a letter that follows a digit or a dash must
            // be lower case.
            for (const char ch : line) {
                if (ch == ' ') {
                    wordStart = true;
                    continue;
                }
                // The cast is needed because passing a negative char to isalpha or isupper is
                // undefined, and bytes outside ASCII can be negative.
                if (std::isalpha(static_cast<unsigned char>(ch))) {
                    EXPECT_EQ(static_cast<bool>(std::isupper(static_cast<unsigned char>(ch))), wordStart) << line;
                }
                wordStart = false;
            }
        }
    }
    EXPECT_EQ(widgetConnectionStatusFromRawValue(5), std::nullopt);
}


TEST(LocationTextsTests, EveryKeyReadIsShippedInEnglishAndGerman)
{
    // The files are read directly because a lookup falls back to English, which would hide a key
    // missing from the German table.
    const std::vector<std::string> connectionKeys = {
        "cluster_full_title", "vpn_connection_connected_card_status", "vpn_connection_connecting_status",
        "vpn_connection_disconnecting_status", "widget_disconnected_state_title", "connection_dashboard_pause_vpn_short_title",
        "disconnect_button", "connect_button", "connection_dashboard_pause_button", "connection_dashboard_reconnect_button",
    };
    for (const auto* language : {"en", "de"}) {
        const auto keys = shippedKeys(language, "Connection");
        for (const auto& key : connectionKeys) {
            EXPECT_TRUE(keys.count(key)) << language << " " << key;
        }
        EXPECT_TRUE(shippedKeys(language, "Localizable").count("cancel_button")) << language;
    }
    // For the tables of names the two key sets must match exactly, so an extra German key fails as
    // well as a missing one. The check for emptiness comes first because unreadable files give
    // empty sets, and two of those would compare equal.
    for (const auto* table : {"Countries", "Cities", "Regions", "DedicatedIP"}) {
        const auto english = shippedKeys("en", table);
        EXPECT_FALSE(english.empty()) << table;
        EXPECT_EQ(shippedKeys("de", table), english) << table;
    }
}

TEST_F(WidgetRecordTest, GermanNamesOfCountriesCitiesAndRegions)
{
    // The fixture has already loaded English, so the new language takes effect only once the
    // tables are reloaded.
    environment->setPreferredLanguages({"de"});
    L10n::reloadLocalizations();
    EXPECT_EQ(L10n::tr(L10n::Countries::_table, "DE"), "Deutschland");
    EXPECT_EQ(L10n::tr(L10n::Cities::_table, "AT_Vienna"), "Wien");
    EXPECT_EQ(L10n::tr(L10n::Regions::_table, "EU"), "Europa");
    EXPECT_EQ(L10n::Connection::connectButton(), "Verbinden");
}

} // namespace
