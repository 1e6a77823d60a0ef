// The statistics records of a session: their JSON forms and how the settings store keeps them.

#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/VPNEvents/VPNStatsModels.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vpn_stats_models_tests {

using namespace OVModels;
using nlohmann::json;
namespace Coding = Support::Coding;

// One row per record: a text that reads, the exact members it writes back, a text that must fail.
struct JSONRow {
    std::string name;
    std::string readable;
    // Decodes the text and encodes the result again. A decoding failure comes out as the
    // exception, which the check of the refused texts relies on.
    std::function<json(std::string_view)> readAndWrite;
    std::vector<std::string> unreadable;
};

// Hides the record type behind one function signature, so that rows for different record types fit
// in one table. The written text is parsed again, which makes the comparison independent of member
// order.
template <typename T>
std::function<json(std::string_view)> through()
{
    return [](std::string_view text) { return json::parse(Coding::encode(Coding::decode<T>(text))); };
}

// Comparing member names as a set ignores their order and shows both missing and extra members.
std::set<std::string> keysOf(const json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

TEST(VPNStatsModelsTest, JSONTableOfEveryRecord)
{
    // Refused texts cover a missing required member, a wrong type, a null where a value is
    // required and a fraction where an integer is required. Null is accepted for an optional
    // member: reconnect reads with a null lastTimestamp, while dnsError is refused with a null
    // lastDnsErrorProtocol. A list with one wrong element refuses the whole record, as routeApp
    // [1] does. Member names must match to the letter: noNetwork wants successfullPingEventCount
    // and refuses the text with successfulPingEventCount.
    const std::vector<JSONRow> rows = {
        {"connectIntent", R"({"timestamp":1.25,"trigger":"user","extra":1})", through<VPNStatsConnectIntentModel>(),
         {R"({"timestamp":1})", R"({"trigger":"user"})", R"({"timestamp":null,"trigger":"user"})", R"({"timestamp":1,"trigger":2})"}},
        {"cancelIntent", R"({"timestamp":2,"trigger":"t"})", through<VPNStatsCancelIntentModel>(), {R"({"timestamp":"2","trigger":"t"})"}},
        {"disconnectIntent", R"({"timestamp":2,"trigger":"t"})", through<VPNStatsDisconnectIntentModel>(), {R"({"trigger":"t"})"}},
        {"connected", R"({"timestamp":3.5,"vpnProtocol":"wireguard"})", through<VPNStatsConnectedModel>(), {R"({"timestamp":3.5})"}},
        {"canceled", R"({"timestamp":0})", through<VPNStatsCanceledModel>(), {R"({})", R"({"timestamp":true})"}},
        {"disconnected", R"({"timestamp":-1.5})", through<VPNStatsDisconnectedModel>(), {R"({"timestamp":null})"}},
        {"pause", R"({"eventCount":2,"totalDuration":30.5,"lastTimestamp":9})", through<VPNStatsPauseModel>(),
         {R"({"eventCount":2.5,"totalDuration":30.5,"lastTimestamp":9})", R"({"eventCount":2,"totalDuration":30.5})"}},
        {"exitLocationDown", R"({"eventCount":1,"totalDuration":1,"lastTimestamp":1})", through<VPNStatsExitLocationDownModel>(),
         {R"({"eventCount":1,"lastTimestamp":1})"}},
        {"waitForNetwork", R"({"eventCount":1,"totalDuration":1,"lastTimestamp":1})", through<VPNStatsWaitForNetworkModel>(),
         {R"({"eventCount":"1","totalDuration":1,"lastTimestamp":1})"}},
        {"reconnect", R"({"eventCount":4,"lastTimestamp":null})", through<VPNStatsReconnectModel>(), {R"({"lastTimestamp":1})"}},
        {"selfHeal", R"({"eventCount":4,"lastTimestamp":8.5})", through<VPNStatsSelfHealModel>(), {R"({"eventCount":4,"lastTimestamp":"8"})"}},
        {"unexpectedDisconnect", R"({"eventCount":1,"lastServerIp":"10.0.0.1"})", through<VPNStatsUnexpectedDisconnectModel>(),
         {R"({"eventCount":1,"lastServerIp":1})"}},
        {"dynamicIp", R"({"eventCount":1,"errorCount":0,"unitType":"city"})", through<VPNStatsDynamicIpModel>(),
         {R"({"eventCount":1,"unitType":"city"})"}},
        {"noNetwork", R"({"noNetEventCount":1,"successfullPingEventCount":2,"totalDuration":0.5})", through<VPNStatsNoNetworkModel>(),
         {R"({"noNetEventCount":1,"successfulPingEventCount":2,"totalDuration":0.5})"}},
        {"connectError",
         R"({"vpnConnectTotalCount":3,"vpnConnectFailedCount":1,"lastVpnErrorCode":"E1","lastVpnProtocol":"ikev2","lastTimestamp":7})",
         through<VPNStatsConnectErrorModel>(),
         {R"({"vpnConnectTotalCount":3,"vpnConnectFailedCount":1,"lastVpnProtocol":"ikev2","lastTimestamp":7})"}},
        {"dnsError",
         R"({"dnsResolutionTotalCount":5,"dnsResolutionFailedCount":2,"lastDnsErrorProtocol":"udp","lastDnsErrorServer":"1.1.1.1","lastTimestamp":null})",
         through<VPNStatsDnsErrorModel>(),
         {R"({"dnsResolutionTotalCount":5,"dnsResolutionFailedCount":2,"lastDnsErrorProtocol":null,"lastDnsErrorServer":"1.1.1.1"})"}},
        {"postQuantumSecurity",
         R"({"pqsActivatedCount":1,"pqsDeactivatedCount":0,"firstPQSActivationTimestamp":1700000000,"totalPQSConnectionDuration":60})",
         through<VPNStatsPostQuantumSecurityModel>(),
         {R"({"pqsActivatedCount":1,"pqsDeactivatedCount":0,"firstPQSActivationTimestamp":1.5,"totalPQSConnectionDuration":60})",
          R"({"pqsActivatedCount":1,"pqsDeactivatedCount":0,"totalPQSConnectionDuration":60.5})"}},
        {"vpnEntry", R"({"countryCode":"DE","serverIp":"10.1.1.1"})", through<VPNStatsVpnEntryModel>(), {R"({"countryCode":5})"}},
        {"vpnExit", R"({})", through<VPNStatsVpnExitModel>(), {R"([])", R"({"serverHostname":false})"}},
        {"source", R"({})", through<VPNStatsSourceModel>(), {R"({"restricted":"yes"})", R"({"restricted":1})"}},
        {"session",
         R"({"id":"s","protocolPreference":"auto","umbrix":true,"veldana":false,"killSwitch":true,"autoConnect":false,
             "isMobileNetworkTrusted":false,"trustedNetworkCount":1,"bypassAppCount":2,"routeAppCount":3,"bypassAddressCount":4,
             "invisibleOnLan":true,"routeApp":[],"bypassApp":["a"],"webContentBlocker":false})",
         through<VPNStatsSessionModel>(),
         {R"({"id":"s","protocolPreference":"auto","umbrix":true,"killSwitch":true,"autoConnect":false,
             "isMobileNetworkTrusted":false,"trustedNetworkCount":1,"bypassAppCount":2,"routeAppCount":3,"bypassAddressCount":4,
             "invisibleOnLan":true})",
          R"({"id":"s","protocolPreference":"auto","umbrix":true,"veldana":false,"killSwitch":true,"autoConnect":false,
             "isMobileNetworkTrusted":false,"trustedNetworkCount":1,"bypassAppCount":2,"routeAppCount":3,"bypassAddressCount":4,
             "invisibleOnLan":true,"routeApp":[1]})"}},
        {"device", R"({"brand":"b","model":"m","osVersion":"6.1"})", through<VPNStatsDeviceModel>(), {R"({"brand":"b","model":"m"})"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // What reads writes exactly the members it read, extra ones and nulls dropped.
        json expected = json::parse(row.readable);
        // The reader skips this unknown member, so it cannot come back; erase does nothing for
        // rows without it.
        expected.erase("extra");
        // erase() returns the iterator after the removed member, and the old one must not be used
        // again, so the loop advances in one of two ways.
        for (auto it = expected.begin(); it != expected.end();) {
            it = it->is_null() ? expected.erase(it) : std::next(it);
        }
        // Numbers compare by value in the JSON library, so a timestamp read from 2 and written
        // from a double still equals the integer 2.
        EXPECT_EQ(row.readAndWrite(row.readable), expected);
        for (const auto& text : row.unreadable) {
            EXPECT_THROW(row.readAndWrite(text), Coding::DecodingError) << text;
        }
    }
}

TEST(VPNStatsModelsTest, FullRecordsWriteEveryFieldUnderItsOwnName)
{
    // Members are given by position, so this follows the declaration order. The optional ones at
    // the end are filled in too, so a member that the encoder dropped would be missing from the
    // key set.
    const VPNStatsSessionModel session{"id", "auto", true, false, true, false, true, 1, 2, 3, 4, true, "unit", "debug",
                                       std::vector<std::string>{}, std::vector<std::string>{"b"}, std::vector<std::string>{"10.0.0.0/8"}, true};
    const json written = json::parse(Coding::encode(session));
    EXPECT_EQ(keysOf(written), (std::set<std::string>{"id", "protocolPreference", "umbrix", "veldana", "killSwitch", "autoConnect",
                                                      "isMobileNetworkTrusted", "trustedNetworkCount", "bypassAppCount",
                                                      "routeAppCount", "bypassAddressCount", "invisibleOnLan", "sdnUnit",
                                                      "debugData", "routeApp", "bypassApp", "bypassAddress", "webContentBlocker"}));
    // An empty list stays an empty list, not absent.
    EXPECT_EQ(written["routeApp"], json::array());
    // Key names alone would not show a lost or altered value; the round trip compares the values.
    EXPECT_EQ(Coding::decode<VPNStatsSessionModel>(Coding::encode(session)), session);

    const VPNStatsSourceModel source{"DE", "BE", "Berlin", "isp", false, "api.example"};
    EXPECT_EQ(keysOf(json::parse(Coding::encode(source))),
              (std::set<std::string>{"countryCode", "region", "city", "isp", "restricted", "currentApiHost"}));
    EXPECT_EQ(Coding::decode<VPNStatsSourceModel>(Coding::encode(source)), source);
    // All members of the source record are optional, so a default one is written as an empty
    // object.
    EXPECT_EQ(Coding::encode(VPNStatsSourceModel{}), "{}");

    const VPNStatsDnsErrorModel dns{5, 2, "NXDOMAIN", "example.org", "udp", "1.1.1.1", 1.25};
    EXPECT_EQ(keysOf(json::parse(Coding::encode(dns))),
              (std::set<std::string>{"dnsResolutionTotalCount", "dnsResolutionFailedCount", "lastDnsErrorCode", "lastDnsErrorHostname",
                                     "lastDnsErrorProtocol", "lastDnsErrorServer", "lastTimestamp"}));
    EXPECT_EQ(Coding::decode<VPNStatsDnsErrorModel>(Coding::encode(dns)), dns);

    // An absent optional in the middle of the record is left out of the text rather than written
    // as null, and the fields after it still read back into their own places.
    const VPNStatsConnectErrorModel connectError{3, 1, "E1", std::nullopt, "ikev2", 0.125};
    const json connectErrorJSON = json::parse(Coding::encode(connectError));
    EXPECT_FALSE(connectErrorJSON.contains("lastVpnServerIp"));
    EXPECT_EQ(Coding::decode<VPNStatsConnectErrorModel>(Coding::encode(connectError)), connectError);

    // Seconds keep their fraction; the post-quantum integers stay integers at their limits.
    EXPECT_EQ(Coding::decode<VPNStatsPauseModel>(Coding::encode(VPNStatsPauseModel{1, 1.25, 0.1})), (VPNStatsPauseModel{1, 1.25, 0.1}));
    // A double cannot hold 2^63 - 1 exactly, so these limits would come back changed if the
    // integers passed through floating point.
    const VPNStatsPostQuantumSecurityModel pqs{INT64_MAX, INT64_MIN, INT64_MAX, std::nullopt, 0};
    EXPECT_EQ(Coding::decode<VPNStatsPostQuantumSecurityModel>(Coding::encode(pqs)), pqs);
}

TEST(VPNStatsModelsTest, UserRatingIsOneEvent)
{
    // The constructor takes the negative count, reason, comment and timestamp; eventCount is not
    // among its arguments and is set to 1. A negative count of 2 does not change that.
    const VPNStatsUserRating rating(2, "slow", std::nullopt, 12.5);
    EXPECT_EQ(rating.eventCount, 1);
    EXPECT_EQ(rating.negativeCount, 2);
    EXPECT_EQ(rating.negativeReason, "slow");
    EXPECT_FALSE(rating.negativeComment);
    EXPECT_EQ(rating.timestamp, 12.5);
}

class VPNStatsSettingsTest : public SettingsTestSupport::SettingsFixture {
protected:
    // The group is returned by value from a temporary OVSettings, so it has to work after that
    // object is gone. The same suite is given for both constructor arguments, and the tests look
    // at its raw entries to see what the group stored.
    OVSettingsVPNStats stats() const { return OVSettings(suite, suite).vpnStats; }
};

TEST_F(VPNStatsSettingsTest, EachRecordUnderItsKeyUnreadableIsAbsentAbsentRemoves)
{
    // The rows' lambdas refer to this group and to the records below, so all of them have to
    // outlive the table.
    const auto group = stats();
    // present compares the stored record with the original, or just asks for a value; remove
    // passes std::nullopt to the setter, which is how an entry is deleted.
    struct Row {
        std::string key;
        std::function<void()> store;
        std::function<bool()> present;
        std::function<void()> remove;
        std::string unreadable;
    };
    const VPNStatsReconnectModel reconnect{3, std::nullopt};
    const VPNStatsSessionModel session{"id", "auto", true, false, true, false, true, 1, 2, 3, 4, true, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const VPNStatsPostQuantumSecurityModel pqs{1, 2, 3, 4, 5};
    // The rows differ in how reading fails: a fraction for an integer, missing members, text for a
    // number, and text that is not JSON. The source row stores a record with no member set; it
    // still counts as present, since an empty object is not the same as no entry.
    const std::vector<Row> rows = {
        {"vpnStats_reconnect", [&] { group.setReconnect(reconnect); }, [&] { return group.reconnect() == reconnect; },
         [&] { group.setReconnect(std::nullopt); }, R"({"eventCount":1.5})"},
        {"vpnStats_session", [&] { group.setSession(session); }, [&] { return group.session() == session; },
         [&] { group.setSession(std::nullopt); }, R"({"id":"id"})"},
        {"vpnStats_postQuantumSecurity", [&] { group.setPostQuantumSecurity(pqs); },
         [&] { return group.postQuantumSecurity() == pqs; }, [&] { group.setPostQuantumSecurity(std::nullopt); },
         R"({"pqsActivatedCount":1,"pqsDeactivatedCount":2,"totalPQSConnectionDuration":"5"})"},
        {"vpnStats_source", [&] { group.setSource(VPNStatsSourceModel{}); }, [&] { return group.source().has_value(); },
         [&] { group.setSource(std::nullopt); }, "["},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // The order matters: nothing stored, then a good record, then broken bytes under the same
        // key, then a good record that is removed. Starting from absent shows that the later
        // success comes from the store call.
        EXPECT_FALSE(row.present());
        row.store();
        EXPECT_TRUE(row.present());
        // Writes past the setter straight to the key, so the key name in the row is checked too:
        // under another name the good record would still be read.
        suite->set(row.key, Platform::PropertyListValue(SettingsTestSupport::bytes(row.unreadable)));
        EXPECT_FALSE(row.present());
        // Puts back a readable record, so that the removal is tried on a good entry and not on the
        // broken one.
        row.store();
        row.remove();
        // present is also false for broken bytes, so the raw lookup is needed to show that the
        // entry itself is gone.
        EXPECT_FALSE(suite->object(row.key));
    }
    using Group = OVSettingsVPNStats;
    // The key names are part of the stored format: after a rename, entries saved under the old
    // name would no longer be found. The two lists are compared position by position, so a new key
    // goes to the same place in both.
    const std::vector<std::string> keys = {
        Group::sourceKey().keyName(), Group::sessionKey().keyName(), Group::postQuantumSecurityKey().keyName(),
        Group::connectIntentKey().keyName(), Group::connectedKey().keyName(), Group::cancelIntentKey().keyName(),
        Group::canceledKey().keyName(), Group::disconnectIntentKey().keyName(), Group::disconnectedKey().keyName(),
        Group::pauseKey().keyName(), Group::dynamicIpKey().keyName(), Group::vpnEntryKey().keyName(),
        Group::vpnExitKey().keyName(), Group::connectErrorKey().keyName(), Group::noNetworkKey().keyName(),
        Group::selfHealKey().keyName(), Group::dnsErrorKey().keyName(), Group::exitLocationDownKey().keyName(),
        Group::reconnectKey().keyName(), Group::unexpectedDisconnectKey().keyName(), Group::waitForNetworkKey().keyName()};
    EXPECT_EQ(keys, (std::vector<std::string>{"vpnStats_source", "vpnStats_session", "vpnStats_postQuantumSecurity",
                                              "vpnStats_connectIntent", "vpnStats_connected", "vpnStats_cancelIntent",
                                              "vpnStats_canceled", "vpnStats_disconnectIntent", "vpnStats_disconnected",
                                              "vpnStats_pause", "vpnStats_dynamicIp", "vpnStats_vpnEntry", "vpnStats_vpnExit",
                                              "vpnStats_connectError", "vpnStats_noNetwork", "vpnStats_selfHeal",
                                              "vpnStats_dnsError", "vpnStats_exitLocationDown", "vpnStats_reconnect",
                                              "vpnStats_unexpectedDisconnect", "vpnStats_waitForNetwork"}));
}

TEST_F(VPNStatsSettingsTest, ListsReadEmptyWhenNothingIsStored)
{
    const auto group = stats();
    // Unlike the single records, the three lists show the caller no absent state: with nothing
    // stored the getter gives an empty list.
    EXPECT_TRUE(group.autoProtocolAttempts().empty());
    EXPECT_TRUE(group.osEvents().empty());
    EXPECT_TRUE(group.failedToSendSessionStats().empty());
    group.setAutoProtocolAttempts({OrvantaApiSDK::OTVPNStatsConnectionAttempt(1500, "10.0.0.1", "IKEv2", "E1")});
    group.setOsEvents({OrvantaApiSDK::OTVPNStatsOSEvent{"wake", 2000}});
    group.setFailedToSendSessionStats({OrvantaApiSDK::OTVPNSessionStats(OrvantaApiSDK::OTVPNSessionStats::Fields{.sessionId = "s"})});
    // ASSERT stops the test when the size is wrong, since the next line indexes the first element.
    ASSERT_EQ(group.autoProtocolAttempts().size(), 1U);
    EXPECT_EQ(group.autoProtocolAttempts()[0].vpnServerIp(), "10.0.0.1");
    ASSERT_EQ(group.osEvents().size(), 1U);
    EXPECT_EQ(group.osEvents()[0].timestampInMilliseconds, 2000);
    ASSERT_EQ(group.failedToSendSessionStats().size(), 1U);
    EXPECT_EQ(group.failedToSendSessionStats()[0].sessionId(), "s");
    // The raw lookups pin the key names, which a getter and setter sharing a different name would
    // not reveal.
    EXPECT_TRUE(suite->object("vpnStats_autoProtocolAttempts"));
    EXPECT_TRUE(suite->object("vpnStats_osEvents"));
    EXPECT_TRUE(suite->object("vpnStats_failedToSendSessionStats"));
}

} // namespace vpn_stats_models_tests
