// The session record: its JSON form and the values it derives.

#include "OVModels/VPNEvents/VpnSessionInfo.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vpn_session_info_tests {

using namespace OVModels;
using nlohmann::json;
namespace Coding = Support::Coding;
// 9223372036854775807 and its counterpart below feed the rows where a sum or product no longer
// fits the type.
constexpr std::int64_t maxValue = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minValue = std::numeric_limits<std::int64_t>::min();

// Each call gives a fresh record, so what one case or table row changes cannot leak into the next.
// The fourth argument is read back through isAutomaticProtocol().
std::shared_ptr<VpnSessionInfo> newSession()
{
    return VpnSessionInfo::make("session-1", OVVPNProtocol::wireGuard, TransportProtocol::udp, true, IDACSettings());
}

// A set drops the order of the keys, so the comparison depends only on which names are present.
std::set<std::string> keysOf(const json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

// These names must match the stored form letter for letter, spelling included. Optional fields
// such as "connectSource", "vpnServer" and "firstConnectionDate" stay out of this set, since a
// fresh record has no value for them and writes no key.
const std::set<std::string> requiredKeys{
    "id", "vpnProtocol", "isAutomaticProtocol", "transportProtocol", "stopTunnelReasons", "wakeDates", "sleepDates",
    "startTunnelCount", "startTunnelWithIdCount", "connnectedTime", "noNetEventCount", "connectingAfterConnectOnDemand",
    "reconnectIntentCount", "connectedAfterReconnectIntentCount", "noNetTimeoutEventCount", "noNetCheckSuccessfulEventCount",
    "successSelfHealCount", "lastSuccessSelfHealTimestamp", "selfHealCount", "wireguardHandshakeFailCount",
    "connectedAfterConnectOnDemand", "validateClientKeyCount", "validateClientKeySuccessCount", "wgNewKeysReconfigured",
    "wgStartServerReconfigure", "wgNewServerReconfigured", "totalActiveSessionTime", "totalSleepSessionTime", "totalSleepCount",
    "totalWakeCount", "handshakeErrorGapCount", "selfHealPublicKeyMissmatchCount", "peer2Exists", "shouldValidateKey",
    "ipRotatorEventCount", "ipRotatorErrorCount", "dnsResolutionFailCount", "isPostQuantumSecureConnection",
    "pqsSessionStates", "ips", "idacSettings", "abTests"};

TEST(VpnSessionInfoTest, NewRecordWritesExactlyTheRequiredKeysAndEachIsRequired)
{
    const json written = json::parse(Coding::encode(*newSession()));
    // Equality of the two sets catches both a key that is no longer written and a new one that is
    // written without being listed here.
    EXPECT_EQ(keysOf(written), requiredKeys);
    EXPECT_EQ(written["connnectedTime"], 0.0);
    EXPECT_EQ(written["startTunnelCount"], 0);
    EXPECT_EQ(written["vpnProtocol"], "WireGuard\u00AE");
    EXPECT_EQ(written["transportProtocol"], "udp");
    for (const char* list : {"stopTunnelReasons", "wakeDates", "sleepDates", "pqsSessionStates", "ips", "abTests"}) {
        EXPECT_EQ(written[list], json::array()) << list;
    }
    // Each key is tried alone against an otherwise valid document, so a failure belongs to that
    // key. Removing it and setting it to null are separate cases, because neither may be replaced
    // by a default.
    for (const auto& key : requiredKeys) {
        json missing = written;
        missing.erase(key);
        EXPECT_THROW(Coding::decode<VpnSessionInfo>(missing.dump()), Coding::DecodingError) << key;
        json nulled = written;
        nulled[key] = nullptr;
        EXPECT_THROW(Coding::decode<VpnSessionInfo>(nulled.dump()), Coding::DecodingError) << key;
    }
    // An unknown key is ignored on reading and is gone when the record is written again.
    json extra = written;
    extra["unknown"] = 1;
    EXPECT_EQ(json::parse(Coding::encode(Coding::decode<VpnSessionInfo>(extra.dump()))), written);
}

TEST(VpnSessionInfoTest, WrongValuesFailTheRecord)
{
    const json written = json::parse(Coding::encode(*newSession()));
    // Each row alters one key of a valid document. "WireGuard" fails because the stored name
    // carries the registered sign, and 1 is not taken for a boolean. "connectSource" and
    // "isIPRotatorAvailable" are optional, yet a wrong value must fail and not be read as absent.
    const std::vector<std::pair<std::string, json>> wrong = {
        {"stopTunnelReasons", json::parse("[1, 1.5]")},
        {"vpnProtocol", "WireGuard"},
        {"transportProtocol", "sctp"},
        {"connectSource", "nowhere"},
        {"startTunnelCount", 1.5},
        {"peer2Exists", 1},
        {"isIPRotatorAvailable", "true"},
        {"ips", json::parse(R"(["a", 1])")},
        {"wakeDates", json::parse(R"(["2020-01-01"])")},
    };
    for (const auto& [key, value] : wrong) {
        json changed = written;
        changed[key] = value;
        EXPECT_THROW(Coding::decode<VpnSessionInfo>(changed.dump()), Coding::DecodingError) << key;
    }
}

TEST(VpnSessionInfoTest, RoundTripKeepsThreeStatesAbsentElementsAndOptionalFields)
{
    // An unset value must come back unset; turning it into false would lose the third state.
    for (const std::optional<bool> state : {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
        auto session = newSession();
        session->isIPRotatorAvailable = state;
        const auto read = Coding::decode<VpnSessionInfo>(Coding::encode(*session));
        EXPECT_EQ(read.isIPRotatorAvailable, state);
    }

    auto session = newSession();
    session->ips->append("10.0.0.1");
    // The absent element sits between two addresses, so dropping it would shift the second one; it
    // has to keep its place as null.
    session->ips->append(std::nullopt);
    session->ips->append("10.0.0.2");
    // The largest 64-bit value shows that whole numbers do not pass through a double, which cannot
    // hold it exactly.
    session->stopTunnelReasons->append(maxValue);
    session->wakeDates->append(Platform::Date{1.5});
    session->pqsSessionStates->append(PostQuantumSecuritySessionState{true, 2.5});
    session->connectSource = ConnectionEventSource::widget;
    session->firstConnectionDate = Platform::Date{100};
    session->vpnServer = VPNServerData("vpn.example");
    session->lastDnsResolutionError = "timeout";
    session->setAvailableServerIps({"1.1.1.1"});
    const std::string written = Coding::encode(*session);
    EXPECT_EQ(json::parse(written)["ips"], json::parse(R"(["10.0.0.1", null, "10.0.0.2"])"));
    EXPECT_EQ(json::parse(written)["firstConnectionDate"], 100);
    const auto read = Coding::decode<VpnSessionInfo>(written);
    EXPECT_EQ(read.ips->makeCopy(), (std::vector<std::optional<std::string>>{"10.0.0.1", std::nullopt, "10.0.0.2"}));
    EXPECT_EQ(read.stopTunnelReasons->makeCopy(), std::vector<std::int64_t>{maxValue});
    EXPECT_EQ(read.connectSource, ConnectionEventSource::widget);
    EXPECT_EQ(read.availableServerIps->makeCopy(), std::vector<std::string>{"1.1.1.1"});
    EXPECT_EQ(read.id(), "session-1");
    EXPECT_TRUE(read.isAutomaticProtocol());
    // Writing the record that was read must give the same text, which also covers fields without a
    // check of their own, such as the server, the error text and the session states.
    EXPECT_EQ(Coding::encode(read), written);
    // Read lists are new objects of their own.
    EXPECT_NE(read.ips, session->ips);
}

TEST(VpnSessionInfoTest, DurationTableWithOverflowRows)
{
    struct Row {
        std::int64_t active, sleep;
        const char* activeText;
        const char* totalText;
    };
    // 3725 s is 1 * 3600 + 2 * 60 + 5, and a negative duration carries its sign in each nonzero
    // part. In the last three rows active plus sleep leaves the 64-bit range: twice the maximum is
    // 18446744073709551614 s, which is 5124095576030431 h and 14 s. The total must therefore be
    // formed without a plain 64-bit addition.
    const std::vector<Row> rows = {
        {0, 0, "0h 0min 0s", "0h 0min 0s"},
        {3725, 0, "1h 2min 5s", "1h 2min 5s"},
        {3600, 59, "1h 0min 0s", "1h 0min 59s"},
        {-3725, 0, "-1h -2min -5s", "-1h -2min -5s"},
        {maxValue, 1, "2562047788015215h 30min 7s", "2562047788015215h 30min 8s"},
        {maxValue, maxValue, "2562047788015215h 30min 7s", "5124095576030431h 0min 14s"},
        {minValue, minValue, "-2562047788015215h -30min -8s", "-5124095576030431h 0min -16s"},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, since the checks are the same lines for all rows.
        SCOPED_TRACE(row.activeText);
        auto session = newSession();
        session->totalActiveSessionTime = row.active;
        session->totalSleepSessionTime = row.sleep;
        EXPECT_EQ(session->getTotalActiveTimeDescription(), row.activeText);
        EXPECT_EQ(session->getTotalTimeDescription(), row.totalText);
    }
    auto session = newSession();
    session->totalSleepSessionTime = 61;
    EXPECT_EQ(session->getTotalSleepTimeDescription(), "0h 1min 1s");
}

TEST(VpnSessionInfoTest, TimeFromFirstConnect)
{
    auto session = newSession();
    // Without a first connection there is nothing to measure from, so the result is empty and not
    // a zero duration.
    EXPECT_FALSE(session->getTimeFromFirstConnect(Platform::Date{10}));
    session->firstConnectionDate = Platform::Date{1000};
    // 4725.9 - 1000 is 3725.9 s; the fraction is cut off, not rounded, which leaves 3725 s.
    EXPECT_EQ(session->getTimeFromFirstConnect(Platform::Date{4725.9}), "1h 2min 5s");
    // The difference is -0.5 s and is cut toward zero. Rounding down would give -1 s.
    EXPECT_EQ(session->getTimeFromFirstConnect(Platform::Date{999.5}), "0h 0min 0s");
    // The difference of 2e300 s is finite but far beyond a 64-bit integer. Converting it would be
    // undefined behaviour in C++, so an empty result is expected; the NaN date below is the same
    // kind of case.
    session->firstConnectionDate = Platform::Date{-1e300};
    EXPECT_FALSE(session->getTimeFromFirstConnect(Platform::Date{1e300}));
    session->firstConnectionDate = Platform::Date{std::numeric_limits<double>::quiet_NaN()};
    EXPECT_FALSE(session->getTimeFromFirstConnect(Platform::Date{0}));
}

TEST(VpnSessionInfoTest, NoNetRateTableWithOverflowRows)
{
    struct Row {
        std::int64_t noNet, successful;
        std::optional<std::int64_t> rate;
    };
    // The rate is noNet * 100 / (noNet + successful), rounded: 1 of 8 is 12.5 and gives 13, 2 of 3
    // gives 67. There is no rate for a zero sum, a negative count of -1 or a sum that overflows.
    // With maxValue and -(maxValue - 1) the sum is 1, but the percentage itself does not fit. The
    // last row still gives 100, although maxValue * 100 exceeds 64 bits.
    const std::vector<Row> rows = {
        {0, 0, std::nullopt}, {1, 1, 50},       {1, 7, 13},         {2, 1, 67},          {0, 5, 0},
        {1, 0, 100},          {-1, 0, std::nullopt}, {maxValue, 1, std::nullopt}, {minValue, minValue, std::nullopt},
        {maxValue, -(maxValue - 1), std::nullopt}, {maxValue, 0, 100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.noNet) + " " + std::to_string(row.successful));
        auto session = newSession();
        session->noNetEventCount = row.noNet;
        session->noNetCheckSuccessfulEventCount = row.successful;
        EXPECT_EQ(session->getNoNetRate(), row.rate);
    }
}

TEST(VpnSessionInfoTest, LatestValuesCustomSessionAndAvailableServers)
{
    auto session = newSession();
    EXPECT_FALSE(session->getLatestIp());
    EXPECT_FALSE(session->getLatestWakeTime());
    session->ips->append("10.0.0.1");
    session->ips->append(std::nullopt);
    EXPECT_FALSE(session->getLatestIp());
    session->ips->append("10.0.0.2");
    EXPECT_EQ(session->getLatestIp(), "10.0.0.2");
    session->wakeDates->append(Platform::Date{1});
    session->wakeDates->append(Platform::Date{2});
    EXPECT_EQ(session->getLatestWakeTime(), Platform::Date{2});

    // A server alone does not make the session custom; the server must also carry a protocol of
    // its own.
    EXPECT_FALSE(session->isCustomSession());
    session->vpnServer = VPNServerData("vpn.example");
    EXPECT_FALSE(session->isCustomSession());
    session->vpnServer->vpnProtocol = OVVPNProtocol::ike;
    EXPECT_TRUE(session->isCustomSession());

    EXPECT_FALSE(session->availableServerIps);
    session->setAvailableServerIps({"1.1.1.1", "2.2.2.2"});
    // Holding the list across the second call shows that the call refills the same object. Whoever
    // kept the pointer sees the new addresses, and the old ones are replaced, not added to.
    const auto list = session->availableServerIps;
    ASSERT_TRUE(list);
    session->setAvailableServerIps({"3.3.3.3"});
    EXPECT_EQ(session->availableServerIps, list);
    EXPECT_EQ(list->makeCopy(), std::vector<std::string>{"3.3.3.3"});
}

} // namespace vpn_session_info_tests
