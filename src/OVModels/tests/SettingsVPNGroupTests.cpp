/*
 * Checks how the VPN and VPN statistics settings map to stored keys in a preferences suite:
 * defaults, stored forms, fallbacks for unusable values, and removal. The tests work from both
 * ends, writing through a typed accessor and inspecting the raw key, or planting a raw value and
 * reading it back through the accessor. The suite comes from the base fixture and holds the state
 * that the settings objects and the direct checks share. One test also installs a process-wide
 * commit hook to count file writes, which teardown has to clear.
 */
#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/Settings/OVSettingsVPN.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace settings_vpn_group_tests {

using OVModels::OVSettings;
using OVModels::OVVPNProtocol;
using Platform::PropertyListValue;
using Port = OVModels::OVSettingsVPN::Port;

// Parses stored bytes so that comparisons ignore key order and spacing. Absent data becomes a JSON
// null, so a missing key shows up as a failed comparison instead of a dereference of an empty
// optional. Malformed bytes throw, which GoogleTest reports as a failure of the running test.
nlohmann::json json(const std::optional<Platform::PropertyListData>& data)
{
    return data ? nlohmann::json::parse(data->begin(), data->end()) : nlohmann::json();
}

// Adds hook cleanup and a settings factory to the shared fixture. The hook is set through a static
// function, so it belongs to no single test and would outlive the one that installed it.
class SettingsVPNGroupTest : public SettingsTestSupport::SettingsFixture {
protected:
    void TearDown() override
    {
        // The hook may capture locals of the test body by reference, and those are already
        // destroyed when teardown runs. Clearing it before the base teardown keeps any commit made
        // there from calling into a dead vector.
        Platform::UserDefaults::setBeforeCommitHookForTesting(nullptr);
        SettingsFixture::TearDown();
    }
    // Passes the one suite for both constructor arguments, so all reads and writes land where the
    // tests look. Callers take a member such as vpn out of the temporary this returns, so that
    // member has to keep working after the OVSettings object itself is gone.
    OVSettings settings() const { return OVSettings(suite, suite); }
};

TEST_F(SettingsVPNGroupTest, FreshSuiteReadsEveryDefaultAndWritesNothing)
{
    const auto vpn = settings().vpn;
    EXPECT_TRUE(vpn.isAutomaticProtocolEnabled());
    // The accessors in the braces all run before the first check, and a failure here does not say
    // which flag was wrong. The automatic protocol flag is checked apart because its default is
    // true.
    for (const bool value : {vpn.isBlockedPortsMode(), vpn.continueWireguardSetup(), vpn.isKillSwitchOn(), vpn.isVeldanaOn(),
                             vpn.isTrelvaneOn(), vpn.includeAllNetworks(), vpn.excludeLocalNetworks(), vpn.isInvisibleOnLAN(),
                             vpn.isAutoConnectOn(), vpn.isConnectOnLaunchOn(), vpn.isConnectOnUnsecureNetworksOn(),
                             vpn.isMobileNetworkAutoConnectionTrusted(), vpn.isAutoConnectLocationUnavailable(),
                             vpn.disconnectedBecauseOfAutoConnect(), vpn.vpnConnectionResumingFromPause(), vpn.vpnOnEventSent()}) {
        EXPECT_FALSE(value);
    }
    EXPECT_EQ(vpn.vpnProtocol(), OVVPNProtocol::ike);
    EXPECT_EQ(vpn.transportLayer(), OVModels::OVVPNTransportLayer::udp);
    EXPECT_EQ(vpn.port(), Port(4500, false));
    EXPECT_EQ(vpn.connectOnDemandOption(), OVModels::OVVPNConnectOnDemandOption::off);
    EXPECT_EQ(vpn.autoConnectOption(), OVModels::OVVPNConnectOnDemandOption::off);
    EXPECT_EQ(vpn.overallConnectionTime(), 0);
    EXPECT_EQ(vpn.selectedPauseDuration(), 0.0);
    EXPECT_EQ(vpn.lastSavedPersistentAnalyticsEventsTimestamp(), 0.0);
    EXPECT_EQ(vpn.lastSavedTunnelNoNetRateEventsTimestamp(), 0.0);
    EXPECT_TRUE(vpn.trelvaneDomains().empty());
    EXPECT_TRUE(vpn.trustedWifiNames().empty());
    EXPECT_TRUE(vpn.tunnelPersistentAnalyticsEvents().empty());
    EXPECT_TRUE(vpn.tunnelNoNetRateEvents().empty());
    EXPECT_FALSE(vpn.vpnProtocolBeforeCustomLocation());
    EXPECT_FALSE(vpn.isAutomaticProtocolEnabledBeforeCustomLocation());
    EXPECT_FALSE(vpn.wgPeer2PubKey());
    EXPECT_FALSE(vpn.currentMultihopExitLocationId());
    EXPECT_FALSE(vpn.newMultihopExitLocationId());
    EXPECT_FALSE(vpn.ipRotatingNotAvailableCount());
    EXPECT_FALSE(vpn.connectionTimeDate());
    EXPECT_FALSE(vpn.connectionTimeDateBeforePause());
    EXPECT_FALSE(vpn.pauseVpnEndDate());
    EXPECT_FALSE(vpn.widgetTriggeredPauseDuration());
    EXPECT_FALSE(vpn.quickConnectPreferredLocation());
    EXPECT_FALSE(vpn.currentNetworkDescription());
    EXPECT_FALSE(vpn.currentClusterSelection());
    EXPECT_EQ(vpn.alwaysConnectTo(), OVModels::AutoConnectToSelection::defaultValue());
    EXPECT_FALSE(vpn.lastSelectedRotationRange());
    EXPECT_FALSE(vpn.lastSelectedMultiIPRange());
    EXPECT_EQ(vpn.idacSettings(), OVModels::IDACSettings());
    // Has to stay last: the getters above have all run by now, so an empty dictionary shows that a
    // default is computed on read and not saved. A saved default would be indistinguishable from a
    // choice the user made.
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());
}

TEST_F(SettingsVPNGroupTest, ProtocolsThisBuildDoesNotOfferReadAsIke)
{
    const auto vpn = settings().vpn;
    const auto& offered = OVModels::availableProtocols();
    // Walks all known protocols, not only the offered ones, so the test holds whatever list this
    // build returns. The setter stores the raw text unchanged even for a protocol that is not
    // offered; the substitution by ike happens in the getter alone.
    for (const auto protocol : OVModels::allVPNProtocols) {
        vpn.setVpnProtocol(protocol);
        const std::string raw = OVModels::rawValue(protocol);
        EXPECT_EQ(suite->string("vpn_protocol"), raw);
        const bool isOffered = std::find(offered.begin(), offered.end(), protocol) != offered.end();
        EXPECT_EQ(vpn.vpnProtocol(), isOffered ? protocol : OVVPNProtocol::ike) << raw;
        // The stored text stays until written.
        EXPECT_EQ(suite->string("vpn_protocol"), raw);
    }
    // Text that names no protocol takes the same fallback as a known protocol that is not offered.
    suite->set("vpn_protocol", "IKEv3");
    EXPECT_EQ(vpn.vpnProtocol(), OVVPNProtocol::ike);
    suite->set("vpn_protocol", "Velqor");
    // An edit that changes nothing still writes back what was read. If this build reads the
    // planted text as ike, the stored text must become the raw value of ike, in contrast to a
    // plain read, which leaves it alone. Comparing with the getter keeps the check independent of
    // the protocols on offer.
    vpn.changeVpnProtocol([](OVVPNProtocol&) {});
    EXPECT_EQ(suite->string("vpn_protocol"), OVModels::rawValue(vpn.vpnProtocol()));
}

TEST_F(SettingsVPNGroupTest, StoredPortTable)
{
    const auto vpn = settings().vpn;
    // One stored state and the port it must read as. An empty optional means the key is absent,
    // which is different from a stored zero or false.
    struct Row {
        std::optional<PropertyListValue> number;
        std::optional<PropertyListValue> obfuscated;
        Port expected;
    };
    // Number and flag fall back separately: 65536 with a true flag reads as 4500 with the flag
    // still true. The accepted range is 0 to 65535, and 0 is a real value, not a sign of absence.
    // The out-of-range rows also catch a plain cast to 16 bits, which would turn 65536 and 1 << 40
    // into 0 and -1 into 65535. Numeric text is parsed and then range-checked, fractions are cut
    // off, and a byte blob does not count as true.
    const std::vector<Row> rows{
        {std::nullopt, std::nullopt, Port(4500, false)},
        {PropertyListValue(std::int64_t{51820}), PropertyListValue(true), Port(51820, true)},
        {PropertyListValue(std::int64_t{0}), std::nullopt, Port(0, false)},
        {PropertyListValue(std::int64_t{65535}), std::nullopt, Port(65535, false)},
        {PropertyListValue(std::int64_t{65536}), PropertyListValue(true), Port(4500, true)},
        {PropertyListValue(std::int64_t{-1}), std::nullopt, Port(4500, false)},
        {PropertyListValue(std::int64_t{1} << 40), std::nullopt, Port(4500, false)},
        {PropertyListValue(443.0), std::nullopt, Port(443, false)},
        // The read rule every integer and boolean key follows.
        {PropertyListValue(443.5), std::nullopt, Port(443, false)},
        {PropertyListValue("443"), PropertyListValue("yes"), Port(443, true)},
        {PropertyListValue("70000"), std::nullopt, Port(4500, false)},
        {PropertyListValue("port"), PropertyListValue(SettingsTestSupport::bytes("1")), Port(4500, false)},
    };
    for (const auto& row : rows) {
        // Both keys are cleared first, otherwise a row with an empty optional would read the value
        // left by the row before it.
        suite->remove("vpn_portValue");
        suite->remove("vpn_isPortObfuscated");
        if (row.number) {
            suite->set("vpn_portValue", *row.number);
        }
        if (row.obfuscated) {
            suite->set("vpn_isPortObfuscated", *row.obfuscated);
        }
        EXPECT_EQ(vpn.port(), row.expected) << row.expected.description();
    }
}

// The two keys of a port reach the file in one commit: nobody can read a new number with an old flag.
TEST_F(SettingsVPNGroupTest, PortIsWrittenInOneCommit)
{
    const auto vpn = settings().vpn;
    // Written before the hook is installed, so this commit is not counted below. It also gives the
    // port write a neighbouring key that it must leave intact.
    vpn.setTransportLayer(OVModels::OVVPNTransportLayer::tcp);
    std::vector<std::string> committed;
    // Copies the whole temporary file at the moment of each commit, so the vector holds one entry
    // per commit and its size is the commit count.
    Platform::UserDefaults::setBeforeCommitHookForTesting([&](const std::filesystem::path& temporary) {
        std::ifstream in(temporary, std::ios::binary);
        committed.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    vpn.setPort(Port(51820, true));
    // Must be an ASSERT, since the next line indexes the first entry and would read past an empty
    // vector.
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_NE(committed[0].find("51820"), std::string::npos);
    EXPECT_EQ(suite->integer("vpn_portValue"), 51820);
    EXPECT_EQ(suite->boolean("vpn_isPortObfuscated"), true);
    EXPECT_EQ(suite->string("vpn_transportLayer"), "tcp");

    committed.clear();
    // Only the flag is edited, so the number has to be carried over from the stored port: (51820,
    // true) becomes (51820, false), again in a single commit.
    vpn.changePort([](Port& port) { port.isObfuscated = false; });
    EXPECT_EQ(committed.size(), 1u);
    EXPECT_EQ(vpn.port(), Port(51820, false));
    // The provider-configuration builders read the same values through their view.
    const OVModels::OVVPNSettingsProtocol& view = vpn;
    EXPECT_EQ(view.port(), Port(51820, false));
    EXPECT_EQ(view.transportLayer(), OVModels::OVVPNTransportLayer::tcp);
    EXPECT_FALSE(view.isVeldanaOn());
    // Writing the same port again changes nothing and commits nothing.
    committed.clear();
    vpn.setPort(Port(51820, false));
    EXPECT_TRUE(committed.empty());
}

TEST_F(SettingsVPNGroupTest, StoredFormsTable)
{
    const auto vpn = settings().vpn;
    vpn.setTrelvaneDomains({});
    // An empty list is stored as an empty JSON array, not by removing the key.
    EXPECT_EQ(suite->data("vpn_trelvaneDomains"), SettingsTestSupport::bytes("[]"));
    EXPECT_EQ(vpn.data("vpn_trelvaneDomains"), SettingsTestSupport::bytes("[]"));
    vpn.setIsKillSwitchOn(true);
    // The raw data accessor yields bytes only for values stored as data. A boolean that is present
    // gives nothing, just like the missing key on the next line.
    EXPECT_FALSE(vpn.data("vpn_isKillSwitchOn"));
    EXPECT_FALSE(vpn.data("vpn_missing"));
    vpn.setTunnelNoNetRateEvents({{0x01, 0x02}, {}});
    // Events are kept as a JSON array of base64 strings. The bytes 01 02 split into the six-bit
    // groups 0, 16 and 8, which are A, Q and I, plus one padding sign; an empty event stays in the
    // list as an empty string.
    EXPECT_EQ(suite->data("vpn_tunnelNoNetRateEvents"), SettingsTestSupport::bytes(R"(["AQI=",""])"));
    suite->set("vpn_connectOnDemandOption", std::int64_t{4});
    EXPECT_EQ(vpn.connectOnDemandOption(), OVModels::OVVPNConnectOnDemandOption::ethernetOnly);
    // 3 reads as off although the larger 4 is a valid option, so decoding cannot rely on a simple
    // upper bound.
    suite->set("vpn_connectOnDemandOption", std::int64_t{3});
    EXPECT_EQ(vpn.connectOnDemandOption(), OVModels::OVVPNConnectOnDemandOption::off);
    vpn.setLastSavedPersistentAnalyticsEventsTimestamp(12.5);
    // The key says Persisted where the accessor says Persistent. The stored spelling is what
    // counts: aligning it with the method name would orphan values that were already saved.
    EXPECT_EQ(suite->real("vpn_lastSavedPersistedAnalyticsEventsTimestamp"), 12.5);
    vpn.setCurrentMultihopExitLocationId(SettingsTestSupport::idA);
    EXPECT_EQ(suite->string("vpn_currentMultihopExitLocationId"), SettingsTestSupport::idA.uuidString());
    // Setting an empty optional deletes the key, so absence is the only stored form of no value.
    vpn.setCurrentMultihopExitLocationId(std::nullopt);
    EXPECT_FALSE(suite->object("vpn_currentMultihopExitLocationId"));
}

TEST_F(SettingsVPNGroupTest, LastVPNStatusRecordTable)
{
    using Record = OVModels::UnintentionalDisconnectListenerRecord;
    const auto vpn = settings().vpn;
    EXPECT_FALSE(vpn.lastVPNStatus());
    const Record record{Record::Kind::termination, 1.5, Record::VPNStatus::connected};
    vpn.setLastVPNStatus(record);
    EXPECT_EQ(json(suite->data("vpn_lastVPNStatus")), nlohmann::json::parse(R"({"kind":"termination","timestamp":1.5,"vpnStatus":"connected"})"));
    EXPECT_EQ(vpn.lastVPNStatus(), record);
    // Anything but the three kinds and two states reads as no record.
    const std::vector<std::string> unreadable{
        R"({"kind":"suspended","timestamp":1.5,"vpnStatus":"connected"})",
        R"({"kind":"termination","timestamp":"1.5","vpnStatus":"connected"})",
        R"({"kind":"termination","timestamp":1.5,"vpnStatus":"Connected"})",
        R"({"kind":"termination","timestamp":1.5})",
    };
    for (const auto& json : unreadable) {
        suite->set("vpn_lastVPNStatus", PropertyListValue(SettingsTestSupport::bytes(json)));
        EXPECT_FALSE(vpn.lastVPNStatus()) << json;
    }
    // The last unreadable record is still stored here, so this also shows that clearing works on a
    // value that cannot be decoded.
    vpn.setLastVPNStatus(std::nullopt);
    EXPECT_FALSE(suite->object("vpn_lastVPNStatus"));
}

TEST_F(SettingsVPNGroupTest, AutomaticProtocolAndQuickConnectForms)
{
    using OVModels::AutomaticProtocol;
    using OVModels::QuickConnectOption;
    const auto vpn = settings().vpn;
    EXPECT_EQ(vpn.automaticProtocol(), AutomaticProtocol::defaultValue());
    EXPECT_EQ(vpn.automaticProtocol().port, Port(4500, false));
    EXPECT_EQ(vpn.automaticProtocol().connectionAttempt, 1);
    EXPECT_EQ(vpn.quickConnectOption(), QuickConnectOption::fastestLocation);
    // Reading the composite default and the quick-connect default must not store either of them.
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());

    const AutomaticProtocol chosen{OVVPNProtocol::openVPN, OVModels::OVVPNTransportLayer::tcp, Port(7443, true), 3};
    vpn.setAutomaticProtocol(chosen);
    // The port is a nested object inside this record, unlike the standalone port setting, which is
    // spread over two keys.
    EXPECT_EQ(json(suite->data("vpn_automaticProtocol")),
              nlohmann::json::parse(
                  R"({"vpnProtocol":"OpenVPN","transportLayer":"tcp","port":{"port":7443,"isObfuscated":true},"connectionAttempt":3})"));
    EXPECT_EQ(vpn.automaticProtocol(), chosen);
    // A record missing a key, or naming no protocol, reads as the default.
    for (const char* stored : {R"({"vpnProtocol":"OpenVPN","transportLayer":"tcp","port":{"port":1,"isObfuscated":true}})",
                               R"({"vpnProtocol":"PPTP","transportLayer":"tcp","port":{"port":1,"isObfuscated":true},"connectionAttempt":1})"}) {
        // The fallback covers the whole record. The first row has a usable protocol, transport and
        // port but lacks connectionAttempt, and still none of its fields, such as port 1, survive
        // into the result.
        suite->set("vpn_automaticProtocol", PropertyListValue(SettingsTestSupport::bytes(stored)));
        EXPECT_EQ(vpn.automaticProtocol(), AutomaticProtocol::defaultValue()) << stored;
    }

    vpn.setQuickConnectOption(QuickConnectOption::preferredLocation);
    EXPECT_EQ(suite->string("vpn_quickConnectOption"), "preferredLocation");
    suite->set("vpn_quickConnectOption", "nearest");
    EXPECT_EQ(vpn.quickConnectOption(), QuickConnectOption::fastestLocation);
}

// The unit choice, the preferred quick-connect location and the multi-IP range: their stored
// forms, what an older or damaged value reads as, and writing nothing.
TEST_F(SettingsVPNGroupTest, UnitsPreferredLocationAndRangeForms)
{
    using OVModels::IDACSdnUnit;
    using OVModels::IDACSettings;
    using Kind = IDACSdnUnit::Kind;
    const auto vpn = settings().vpn;

    // The two units use one text form: a fixed kind is stored as its name, country-rotator, while
    // a multihop unit is stored as the bare identifier it carries, de-fra-7.
    const IDACSettings both(IDACSdnUnit(Kind::countryRotator), IDACSdnUnit::dynamicMultihop("de-fra-7"));
    vpn.setIdacSettings(both);
    EXPECT_EQ(json(suite->data("vpn_idacSettings")),
              nlohmann::json::parse(R"({"dynamicIpUnit":"country-rotator","multihopUnit":"de-fra-7"})"));
    EXPECT_EQ(vpn.idacSettings(), both);
    vpn.setIdacSettings(IDACSettings());
    // With neither unit set, the record is stored as an empty object; the key stays and no null
    // members are written.
    EXPECT_EQ(suite->data("vpn_idacSettings"), SettingsTestSupport::bytes("{}"));
    struct Stored {
        const char* json;
        IDACSettings expected;
    };
    // The first two rows cover the rotateIP flag. Alone, it reads as the location rotator in the
    // dynamic slot; next to a multihopUnit it is ignored, and the dynamic slot stays empty. The
    // other rows, an empty name, a number and a top-level array, read as settings with no unit.
    const std::vector<Stored> stored{
        {R"({"rotateIP":true})", IDACSettings(IDACSdnUnit(Kind::locationRotator), std::nullopt)},
        {R"({"multihopUnit":"global-randomizer","rotateIP":true})", IDACSettings(std::nullopt, IDACSdnUnit(Kind::globalRandomizer))},
        {R"({"dynamicIpUnit":""})", IDACSettings()},
        {R"({"dynamicIpUnit":7})", IDACSettings()},
        {R"(["country-rotator"])", IDACSettings()},
    };
    for (const auto& row : stored) {
        suite->set("vpn_idacSettings", PropertyListValue(SettingsTestSupport::bytes(row.json)));
        EXPECT_EQ(vpn.idacSettings(), row.expected) << row.json;
        // A read never rewrites what it could not use.
        EXPECT_EQ(suite->data("vpn_idacSettings"), SettingsTestSupport::bytes(row.json));
    }

    using OVModels::LocationCellType;
    vpn.setQuickConnectPreferredLocation(OVModels::PreferredLocation(SettingsTestSupport::idA, "de-fra.example", LocationCellType::generic()));
    const auto storedLocation = json(suite->data("vpn_quickConnectPreferredLocation"));
    EXPECT_EQ(storedLocation.at("id"), SettingsTestSupport::idA.uuidString());
    EXPECT_EQ(storedLocation.at("hostname"), "de-fra.example");
    const auto location = vpn.quickConnectPreferredLocation();
    // Stops the test here when nothing was decoded, because the following lines dereference the
    // result.
    ASSERT_TRUE(location);
    EXPECT_EQ(location->clusterId(), SettingsTestSupport::idA);
    EXPECT_EQ(location->type.kind(), LocationCellType::Case::generic);
    // The id in this record is not a UUID, and the record reads as no location at all, not as one
    // with an empty id.
    suite->set("vpn_quickConnectPreferredLocation", PropertyListValue(SettingsTestSupport::bytes(R"({"id":"EU","hostname":"x"})")));
    EXPECT_FALSE(vpn.quickConnectPreferredLocation());
    vpn.setQuickConnectPreferredLocation(std::nullopt);
    EXPECT_FALSE(suite->object("vpn_quickConnectPreferredLocation"));

    vpn.setLastSelectedMultiIPRange(OVModels::DynamicIPRange::worldwide);
    EXPECT_EQ(suite->string("vpn_lastSelectedMultiIPRange"), "worldwide");
    EXPECT_EQ(vpn.lastSelectedMultiIPRange(), OVModels::DynamicIPRange::worldwide);
    // Matching is case-sensitive: a capital W is enough to make the stored range read as none.
    suite->set("vpn_lastSelectedMultiIPRange", "Worldwide");
    EXPECT_FALSE(vpn.lastSelectedMultiIPRange());
    vpn.setLastSelectedMultiIPRange(std::nullopt);
    EXPECT_FALSE(suite->object("vpn_lastSelectedMultiIPRange"));
    // The rotation range is a key of its own.
    EXPECT_FALSE(vpn.lastSelectedRotationRange());
}

// The auto-connect target: the fastest location until one is written; a stored value that does
// not decode reads as that default again, never as nothing.
TEST_F(SettingsVPNGroupTest, AlwaysConnectToForms)
{
    using OVModels::AutoConnectToSelection;
    using OVModels::ClusterSelectionStorable;
    const auto vpn = settings().vpn;
    EXPECT_EQ(vpn.alwaysConnectTo(), AutoConnectToSelection::defaultValue());
    // Sets only the country code and a country selection. The remaining parts are empty, so the
    // round trip below also covers their absence.
    const AutoConnectToSelection germany(std::nullopt, std::string("DE"), ClusterSelectionStorable::country("DE"), std::nullopt,
                                         std::nullopt);
    vpn.setAlwaysConnectTo(germany);
    const auto stored = json(suite->data("vpn_alwaysConnectTo"));
    EXPECT_EQ(stored.at("countryCode"), "DE");
    EXPECT_TRUE(stored.contains("clusterSelection"));
    EXPECT_EQ(vpn.alwaysConnectTo(), germany);
    // A country code without a clusterSelection is not enough: the first row gives the default,
    // not a partly filled target for DE. The others are an array in place of an object and a
    // selection case that does not exist.
    for (const char* unreadable : {R"({"countryCode":"DE"})", R"([])", R"({"clusterSelection":{"planet":{"_0":"DE"}}})"}) {
        suite->set("vpn_alwaysConnectTo", PropertyListValue(SettingsTestSupport::bytes(unreadable)));
        EXPECT_EQ(vpn.alwaysConnectTo(), AutoConnectToSelection::defaultValue()) << unreadable;
    }
}

// The network the application last saw, kept as JSON; a network without a name keeps none.
TEST_F(SettingsVPNGroupTest, CurrentNetworkDescriptionForms)
{
    using OVModels::NetworkProfileDescription;
    using OVModels::NetworkProfileType;
    const auto vpn = settings().vpn;
    EXPECT_FALSE(vpn.currentNetworkDescription());
    for (const auto& description : {NetworkProfileDescription{std::string("Home"), NetworkProfileType::wifi},
                                    NetworkProfileDescription{std::nullopt, NetworkProfileType::ethernet}}) {
        vpn.setCurrentNetworkDescription(description);
        const auto stored = json(suite->data("vpn_currentNetworkDescription"));
        EXPECT_EQ(stored.at("type"), OVModels::rawValue(description.type));
        // A missing name must leave the key out altogether. A stored null would still make
        // contains return true and fail the check for the ethernet entry.
        EXPECT_EQ(stored.contains("name"), description.name.has_value());
        const auto back = vpn.currentNetworkDescription();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->name, description.name);
        EXPECT_EQ(back->type, description.type);
    }
    // The type is required and must be known, so a valid name alone does not save the record.
    // Unlike the auto-connect target, an unreadable network reads as none, since it has no default
    // to fall back on.
    for (const char* unreadable : {R"({"name":"Home","type":"satellite"})", R"({"name":"Home"})", R"("wifi:Home")"}) {
        suite->set("vpn_currentNetworkDescription", PropertyListValue(SettingsTestSupport::bytes(unreadable)));
        EXPECT_FALSE(vpn.currentNetworkDescription()) << unreadable;
    }
    vpn.setCurrentNetworkDescription(std::nullopt);
    EXPECT_FALSE(suite->object("vpn_currentNetworkDescription"));
}

TEST_F(SettingsVPNGroupTest, StatisticsCountersAndFlags)
{
    const auto stats = settings().vpnStats;
    // This flag defaults to true, so a suite without any session counts as finished.
    EXPECT_TRUE(stats.vpnSessionFinished());
    for (const bool flag : {stats.vpnConnectionPaused(), stats.incompleteSessionData(), stats.trelvaenAnalyticsWasSent(),
                            stats.isPostQuantumSecurityEnabled()}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(stats.connectTotalCount(), 0);
    EXPECT_FALSE(stats.lastConnectedServerIp());
    EXPECT_FALSE(stats.lastVpnSessionId());
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());

    // The second call must start from the stored result of the first, 0 to 1 to 2. Starting again
    // from the default would leave 1.
    stats.changeConnectTotalCount([](auto& count) { ++count; });
    stats.changeConnectTotalCount([](auto& count) { ++count; });
    EXPECT_EQ(suite->integer("vpnStats_connectTotalCount"), 2);
    stats.setLastVpnSessionId("session-1");
    EXPECT_EQ(suite->string("vpnStats_lastVpnSessionId"), "session-1");
    stats.setLastVpnSessionId(std::nullopt);
    EXPECT_FALSE(suite->object("vpnStats_lastVpnSessionId"));
    stats.setVpnSessionFinished(false);
    EXPECT_EQ(suite->boolean("vpnStats_vpnSessionFinished"), false);
    // The clean runs on a separate settings object, yet the older stats handle sees it, because
    // the values live in the suite and are not cached in the handle. The stored false and the
    // count of 2 are gone, so both read as their defaults, true and 0.
    settings().fullClean();
    EXPECT_TRUE(stats.vpnSessionFinished());
    EXPECT_EQ(stats.connectTotalCount(), 0);
}

} // namespace settings_vpn_group_tests
