// The session-statistics upload record assembled from the session's statistics records.

#include "OVModels/VPNEvents/SessionStatsReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace session_stats_report_tests {

using namespace OVModels;
using OrvantaApiSDK::OTVPNSessionStats;

// The names of the report fields that hold a value.
std::set<std::string> presentFields(const OTVPNSessionStats& stats)
{
    std::set<std::string> names;
// The field list is a macro that applies its argument to the type, name and key of the fields, so
// a field added to the list is covered here without an edit. The getters return optionals, and the
// test is whether a value is held, so a field holding false or 0 counts as present.
#define OV_STATS_PRESENT(type, name, key)                                                                              \
    if (stats.name()) {                                                                                                \
        names.insert(#name);                                                                                           \
    }
    OV_VPN_SESSION_STATS_FIELDS(OV_STATS_PRESENT)
#undef OV_STATS_PRESENT
    return names;
}

std::set<std::string> allFields()
{
    std::set<std::string> names;
#define OV_STATS_NAME(type, name, key) names.insert(#name);
    OV_VPN_SESSION_STATS_FIELDS(OV_STATS_NAME)
#undef OV_STATS_NAME
    return names;
}

// These five have no row in the conversion table and no counterpart among the parts, so they stay
// absent even in a report made from full parts.
const std::set<std::string> userRatingFields{"userRatingEventCount", "userRatingNegativeCount", "userRatingNegativeReason",
                                             "userRatingNegativeComment", "userRatingLastTimestamp"};

// Every model with every optional field present.
VPNSessionStatsParts fullParts()
{
    // Designated initializers must follow the declaration order of the struct. Flags given as
    // false still count as present, which the check on the full report depends on. Later checks
    // rely on some of these values: connected at 2.5 s is expected as 2500 ms, and the last
    // connect error at 7 s as 7000 ms.
    return VPNSessionStatsParts{
        .source = VPNStatsSourceModel{"DE", "BE", "Berlin", "isp", true, "api"},
        .session = VPNStatsSessionModel{"id", "auto", true, true, true, true, true, 1, 2, 3, 4, true, "unit", "debug",
                                        std::vector<std::string>{"r"}, std::vector<std::string>{"b"}, std::vector<std::string>{"a"}, true},
        .app = VPNStatsAppModel{"app", "1.0", "de"},
        .device = VPNStatsDeviceModel{"brand", "model", "6.1"},
        .connectIntent = VPNStatsConnectIntentModel{1.5, "user"},
        .connected = VPNStatsConnectedModel{2.5, "wireguard"},
        .cancelIntent = VPNStatsCancelIntentModel{3.5, "user"},
        .canceled = VPNStatsCanceledModel{4.5},
        .disconnectIntent = VPNStatsDisconnectIntentModel{5.5, "menu"},
        .disconnected = VPNStatsDisconnectedModel{6.5},
        .pause = VPNStatsPauseModel{1, 2, 3},
        .dynamicIp = VPNStatsDynamicIpModel{1, 2, 3, "city"},
        .vpnEntry = VPNStatsVpnEntryModel{"DE", "Berlin", "de1", "10.0.0.1"},
        .vpnExit = VPNStatsVpnExitModel{"FR", "Paris", "fr1", "10.0.0.2"},
        .connectError = VPNStatsConnectErrorModel{3, 1, "E1", "10.0.0.3", "ikev2", 7},
        .noNetwork = VPNStatsNoNetworkModel{1, 2, 3, 4},
        .selfHeal = VPNStatsSelfHealModel{1, 2},
        .dnsError = VPNStatsDnsErrorModel{1, 2, "NX", "host", "udp", "1.1.1.1", 3},
        .exitLocationDown = VPNStatsExitLocationDownModel{1, 2, 3},
        .reconnect = VPNStatsReconnectModel{1, 2},
        .unexpectedDisconnect = VPNStatsUnexpectedDisconnectModel{1, 2, "10.0.0.4"},
        .waitForNetwork = VPNStatsWaitForNetworkModel{1, 2, 3},
        .autoProtocolAttempts = std::vector<OrvantaApiSDK::OTVPNStatsConnectionAttempt>{{1, "10.0.0.5", "ikev2", "E"}},
        .osEvents = std::vector<OrvantaApiSDK::OTVPNStatsOSEvent>{{"wake", 5}},
        .incomplete = false,
        .postQuantumSession = VPNStatsPostQuantumSecurityModel{1, 2, 3, 4, 5},
        .isSessionQuantumProof = false,
    };
}

// `parts` with only the argument `name` kept.
VPNSessionStatsParts only(const std::string& name)
{
    const VPNSessionStatsParts full = fullParts();
    VPNSessionStatsParts parts;
    // Maps an argument name, as the conversion table spells it, to the assignment that copies that
    // part from the full set. The lambdas hold references to the two locals, so the chosen one
    // must be called before this function returns. isSessionQuantumProof has no entry because it
    // is set beside whatever part is kept.
    const std::map<std::string, std::function<void()>> keep = {
        {"source", [&] { parts.source = full.source; }},
        {"session", [&] { parts.session = full.session; }},
        {"app", [&] { parts.app = full.app; }},
        {"device", [&] { parts.device = full.device; }},
        {"connectIntent", [&] { parts.connectIntent = full.connectIntent; }},
        {"connected", [&] { parts.connected = full.connected; }},
        {"cancelIntent", [&] { parts.cancelIntent = full.cancelIntent; }},
        {"canceled", [&] { parts.canceled = full.canceled; }},
        {"disconnectIntent", [&] { parts.disconnectIntent = full.disconnectIntent; }},
        {"disconnected", [&] { parts.disconnected = full.disconnected; }},
        {"pause", [&] { parts.pause = full.pause; }},
        {"dynamicIp", [&] { parts.dynamicIp = full.dynamicIp; }},
        {"vpnEntry", [&] { parts.vpnEntry = full.vpnEntry; }},
        {"vpnExit", [&] { parts.vpnExit = full.vpnExit; }},
        {"connectError", [&] { parts.connectError = full.connectError; }},
        {"noNetwork", [&] { parts.noNetwork = full.noNetwork; }},
        {"selfHeal", [&] { parts.selfHeal = full.selfHeal; }},
        {"dnsError", [&] { parts.dnsError = full.dnsError; }},
        {"exitLocationDown", [&] { parts.exitLocationDown = full.exitLocationDown; }},
        {"reconnect", [&] { parts.reconnect = full.reconnect; }},
        {"unexpectedDisconnect", [&] { parts.unexpectedDisconnect = full.unexpectedDisconnect; }},
        {"waitForNetwork", [&] { parts.waitForNetwork = full.waitForNetwork; }},
        {"autoProtocolAttempts", [&] { parts.autoProtocolAttempts = full.autoProtocolAttempts; }},
        {"osEvents", [&] { parts.osEvents = full.osEvents; }},
        {"incomplete", [&] { parts.incomplete = full.incomplete; }},
        {"postQuantumSession", [&] { parts.postQuantumSession = full.postQuantumSession; }},
    };
    // at() throws std::out_of_range for a name with no entry, so an argument new to the conversion
    // table fails the test here until the map has it too.
    keep.at(name)();
    return parts;
}

TEST(VPNSessionStatsTest, EachArgumentAloneSetsExactlyItsFieldsOverAll98)
{
    const auto all = allFields();
    // The count is pinned so that a change to the field list is noticed: 98 fields, of which 93
    // have a table row and 5 are the user-rating ones.
    ASSERT_EQ(all.size(), 98U);
    // Every report field but the five user-rating ones has exactly one row.
    std::map<std::string, std::set<std::string>> byArgument;
    std::set<std::string> mapped;
    for (const auto& row : vpnSessionStatsTable()) {
        EXPECT_TRUE(all.contains(std::string(row.reportField))) << row.reportField;
        // insert() yields false for a name already in the set, so a report field claimed by two
        // rows fails.
        EXPECT_TRUE(mapped.insert(std::string(row.reportField)).second) << row.reportField;
        byArgument[std::string(row.argument)].insert(std::string(row.reportField));
    }
    std::set<std::string> unmapped;
    // set_difference needs both inputs sorted, which iterating a std::set gives. The result goes
    // into another set through an inserter, as a set has no push_back.
    std::ranges::set_difference(all, mapped, std::inserter(unmapped, unmapped.end()));
    EXPECT_EQ(unmapped, userRatingFields);
    // 26 of the arguments have an entry in only(); the 27th is isSessionQuantumProof, which the
    // loop below skips.
    EXPECT_EQ(byArgument.size(), 27U);

    for (const auto& [argument, fields] : byArgument) {
        SCOPED_TRACE(argument);
        // only() has no entry for this name and would throw; the flag by itself is checked in the
        // test that gives nothing else.
        if (argument == "isSessionQuantumProof") {
            continue;
        }
        // The quantum-proof flag is always given, so it is set beside every argument.
        std::set<std::string> expected = fields;
        expected.insert("sessionQuantumProof");
        // Equality of the two sets catches both a missing field and one that an unrelated argument
        // has set.
        EXPECT_EQ(presentFields(makeVPNSessionStats(only(argument))), expected);
    }
    EXPECT_EQ(byArgument.at("session").size(), 18U);
    // The cancel intent model also carries a trigger, but no table row takes it; the timestamp
    // alone reaches the report.
    EXPECT_EQ(byArgument.at("cancelIntent"), (std::set<std::string>{"cancelIntentTimestamp"}));

    // Everything present: every field but the user-rating ones.
    std::set<std::string> allButRating;
    std::ranges::set_difference(all, userRatingFields, std::inserter(allButRating, allButRating.end()));
    EXPECT_EQ(presentFields(makeVPNSessionStats(fullParts())), allButRating);
}

TEST(VPNSessionStatsTest, NothingGivenLeavesOnlyTheQuantumProofFlag)
{
    // The other parts are left at their defaults by the designated initializer, so they add no
    // field.
    const auto stats = makeVPNSessionStats({.isSessionQuantumProof = true});
    EXPECT_EQ(presentFields(stats), (std::set<std::string>{"sessionQuantumProof"}));
    EXPECT_EQ(stats.sessionQuantumProof(), true);
}

TEST(VPNSessionStatsTest, MillisecondTable)
{
    // 2^63 is exact as a double and is one more than the largest int64, so it marks the first
    // value that no longer fits.
    constexpr double twoTo63 = 9223372036854775808.0;
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row {
        double seconds;
        std::optional<std::int64_t> milliseconds;
    };
    // Seconds are multiplied by 1000 and cut toward zero: 0.1239 gives 123.9 and so 123, -0.0015
    // gives -1.5 and so -1. A result that is infinite, not a number or 2^63 leaves the field
    // absent, while -2^63 is the smallest int64 and is kept.
    const std::vector<Row> rows = {
        {0.1239, 123},         {0.0009, 0},           {-0.0015, -1},
        {1.25, 1250},          {infinity, std::nullopt}, {-infinity, std::nullopt},
        {std::nan(""), std::nullopt}, {twoTo63 / 1000, std::nullopt}, {-twoTo63 / 1000, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        // The same seconds go through three parts, so timestamps and durations are shown to follow
        // one conversion rule.
        const auto stats = makeVPNSessionStats({.connectIntent = VPNStatsConnectIntentModel{row.seconds, "t"},
                                                .pause = VPNStatsPauseModel{1, row.seconds, row.seconds},
                                                .noNetwork = VPNStatsNoNetworkModel{1, 2, row.seconds, row.seconds}});
        EXPECT_EQ(stats.connectIntentTimestamp(), row.milliseconds);
        EXPECT_EQ(stats.pauseTotalDuration(), row.milliseconds);
        EXPECT_EQ(stats.pauseLastTimestamp(), row.milliseconds);
        EXPECT_EQ(stats.nonetTotalDuration(), row.milliseconds);
        EXPECT_EQ(stats.nonetLastTimestamp(), row.milliseconds);
        // The rest of the part is set whatever its seconds do.
        EXPECT_EQ(stats.connectIntentTrigger(), "t");
        EXPECT_EQ(stats.pauseEventCount(), 1);
    }
}

TEST(VPNSessionStatsTest, ValuesCopiedAbsentOptionalsStayAbsentQuantumUnscaled)
{
    const auto full = makeVPNSessionStats(fullParts());
    EXPECT_EQ(full.sessionProtocolPreferance(), "auto");
    EXPECT_EQ(full.sessionBypassAddressCount(), 4);
    EXPECT_EQ(full.debugData(), "debug");
    EXPECT_EQ(full.nonetSuccessEventCount(), 2);
    EXPECT_EQ(full.dynamicIpCurrentUnit(), "city");
    EXPECT_EQ(full.connectedTimestamp(), 2500);
    EXPECT_EQ(full.connectionErrorLastTimestamp(), 7000);
    // The post-quantum numbers are integers copied as they stand: 3 stays 3 and 5 stays 5, with no
    // factor of 1000.
    EXPECT_EQ(full.quantumEncryptionEstablishedFirstTimestamp(), 3);
    EXPECT_EQ(full.quantumEncryptionEstablishedTotalDuration(), 5);
    ASSERT_TRUE(full.connectionAttemptArray());
    EXPECT_EQ(full.connectionAttemptArray()->at(0).vpnServerIp(), "10.0.0.5");
    // An absent value would not equal false: the flag is present and false here, whereas the
    // sparse report below has none.
    EXPECT_EQ(full.incomplete(), false);

    // Mixes empty, zero and absent values: a count of 0 and an empty list must reach the report as
    // given, while std::nullopt must leave its field unset. A missing last timestamp does not hold
    // back the part's other fields, such as the total duration of 3 s, reported as 3000.
    const auto sparse = makeVPNSessionStats({
        .session = VPNStatsSessionModel{"id", "auto", false, false, false, false, false, 0, 0, 0, 0, false, std::nullopt,
                                        std::nullopt, std::vector<std::string>{}, std::nullopt, std::nullopt, std::nullopt},
        .noNetwork = VPNStatsNoNetworkModel{1, 2, 3, std::nullopt},
        .reconnect = VPNStatsReconnectModel{4, std::nullopt},
        .autoProtocolAttempts = std::vector<OrvantaApiSDK::OTVPNStatsConnectionAttempt>{},
        .postQuantumSession = VPNStatsPostQuantumSecurityModel{1, 0, 42, std::nullopt, 0},
    });
    EXPECT_EQ(sparse.sessionTrustedNetworkCount(), 0);
    EXPECT_EQ(sparse.sessionRouteApp(), std::vector<std::string>{});
    EXPECT_FALSE(sparse.sessionBypassApp());
    EXPECT_FALSE(sparse.sessionWebContentBlocker());
    EXPECT_FALSE(sparse.sessionSdnUnit());
    EXPECT_FALSE(sparse.debugData());
    EXPECT_EQ(sparse.nonetTotalDuration(), 3000);
    EXPECT_FALSE(sparse.nonetLastTimestamp());
    EXPECT_EQ(sparse.reconnectEventCount(), 4);
    EXPECT_FALSE(sparse.reconnectLastTimestamp());
    ASSERT_TRUE(sparse.connectionAttemptArray());
    EXPECT_TRUE(sparse.connectionAttemptArray()->empty());
    EXPECT_FALSE(sparse.osEvents());
    EXPECT_FALSE(sparse.incomplete());
    EXPECT_EQ(sparse.quantumEncryptionEstablishedFirstTimestamp(), 42);
    EXPECT_FALSE(sparse.quantumEncryptionEstablishedLastTimestamp());
    // isSessionQuantumProof was not set above; its default of false is still reported.
    EXPECT_EQ(sparse.sessionQuantumProof(), false);
}

} // namespace session_stats_report_tests
