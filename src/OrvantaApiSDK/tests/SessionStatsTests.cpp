// The session-statistics record: its key table, absent and present values, nested records.

#include "OrvantaApiSDK/OTVPNSessionStats.hpp"
#include "OrvantaApiSDK/Params.hpp"

#include <gtest/gtest.h>

using namespace OrvantaApiSDK;
using Support::Coding::DecodingError;
using Support::Coding::decode;
using Support::Coding::encode;
using Support::Coding::parseJSON;

namespace {

// A present value of the field's type, different per field.
template <typename T>
T sample(int index)
{
    // Just the branch that matches T is compiled. The final else takes every type not named above
    // it, so a new field type in the table needs its own branch here or the build breaks on the
    // OS-event list.
    if constexpr (std::is_same_v<T, std::string>) {
        return "v" + std::to_string(index);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return 1000 + index;
    } else if constexpr (std::is_same_v<T, bool>) {
        // Odd indexes give false, so some present flags are false and would vanish if the encoder
        // took false for absent.
        return index % 2 == 0;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        // The empty second element checks that empty strings inside a list are kept.
        return {"a" + std::to_string(index), ""};
    } else if constexpr (std::is_same_v<T, std::vector<OTVPNStatsConnectionAttempt>>) {
        return {OTVPNStatsConnectionAttempt(1, "10.0.0.1", "wireguard", "E1")};
    } else {
        return {OTVPNStatsOSEvent{"sleep", 2}};
    }
}

OTVPNSessionStats everyField()
{
    OTVPNSessionStats::Fields f;
    int index = 0;
// The field table expands this once per row, so a new row is filled without touching the test. The
// running index gives neighbouring fields different values, which exposes two text or number
// fields that were swapped.
#define OV_FILL(type, name, key) f.name = sample<OV_STATS_TYPE(type)>(index++);
    OV_VPN_SESSION_STATS_FIELDS(OV_FILL)
#undef OV_FILL
    return OTVPNSessionStats(std::move(f));
}

} // namespace

TEST(SessionStatsTest, EveryFieldRoundTripsUnderItsKey)
{
    const auto stats = everyField();
    const auto json = parseJSON(encode(stats));
    // Two rows that share a key would collapse into one entry and make the count fall short.
    // Adding a field to the table means raising this number here and in the dictionary check
    // below.
    EXPECT_EQ(json.size(), 98u);
    const auto back = decode<OTVPNSessionStats>(encode(stats));
// Expanded once per table row. The two record lists are compared through their encoded text and
// the other types by value. The key check comes first, since a field that is missing on both sides
// would still compare equal.
#define OV_CHECK(type, name, key)                                                                                      \
    EXPECT_TRUE(json.contains(key)) << key;                                                                            \
    if constexpr (std::is_same_v<OV_STATS_TYPE(type), std::vector<OTVPNStatsConnectionAttempt>>) {                    \
        EXPECT_EQ(encode(*back.name()), encode(*stats.name()));                                                        \
    } else if constexpr (std::is_same_v<OV_STATS_TYPE(type), std::vector<OTVPNStatsOSEvent>>) {                       \
        EXPECT_EQ(encode(*back.name()), encode(*stats.name()));                                                        \
    } else {                                                                                                           \
        EXPECT_EQ(back.name(), stats.name()) << #name;                                                                 \
    }
    OV_VPN_SESSION_STATS_FIELDS(OV_CHECK)
#undef OV_CHECK
    EXPECT_EQ(asDictionary(stats).size(), 98u);
}

TEST(SessionStatsTest, KeysThatDoNotFollowTheirProperty)
{
    // These six members have JSON keys that differ from what their names suggest, such as
    // debugData under app_debug_data. Comparing the whole object also proves that unset fields add
    // no keys.
    const OTVPNSessionStats stats({.sessionProtocolPreferance = "auto", .sessionKillSwitch = true,
                                   .sessionWebContentBlocker = false, .debugData = "d", .dynamicIpEventCount = 3,
                                   .incomplete = false});
    const auto json = parseJSON(encode(stats));
    EXPECT_EQ(json, nlohmann::json::parse(R"({"session_protocol_preference":"auto","session_killswitch":true,
        "session_webcontentblocker":false,"app_debug_data":"d","rotating_ip_event_count":3,"incomplete_record":false})"));
    // Keys spelled after the member names are treated as unknown and skipped, so none of the four
    // values may be set. The check is for presence, not for true or false.
    const auto ignored = decode<OTVPNSessionStats>(R"({"debug_data":"x","dynamic_ip_event_count":1,"incomplete":true,
        "session_kill_switch":true})");
    EXPECT_FALSE(ignored.debugData() || ignored.dynamicIpEventCount() || ignored.incomplete() || ignored.sessionKillSwitch());
}

TEST(SessionStatsTest, AbsentAndPresentValues)
{
    EXPECT_EQ(encode(OTVPNSessionStats()), "{}");
    EXPECT_TRUE(asDictionary(OTVPNSessionStats()).empty());
    const auto empty = decode<OTVPNSessionStats>("{}");
    EXPECT_FALSE(empty.sessionId() || empty.osEvents());

    // Presence decides what is written, not the value: all five fields hold something that looks
    // empty, and five keys must appear.
    const OTVPNSessionStats zeros({.sessionUmbrix = false, .sessionTrustedNetworkCount = 0, .sessionRouteApp = std::vector<std::string>{},
                                   .appName = "", .osEvents = std::vector<OTVPNStatsOSEvent>{}});
    EXPECT_EQ(parseJSON(encode(zeros)).size(), 5u) << "false, zero, empty text and empty list are present";

    // A null at the top level counts as absent, and an unknown key is skipped whatever its value
    // is.
    const auto nulls = decode<OTVPNSessionStats>(R"({"session_id":null,"os_events":null,"unknown_key":[1,2]})");
    EXPECT_FALSE(nulls.sessionId() || nulls.osEvents());
}

TEST(SessionStatsTest, FailuresAbortTheWholeRecord)
{
    // Nothing is coerced: "3" is no number and 1 is no bool. Inside a nested record the fields are
    // required, so a missing vpn_error_code is keyNotFound and a null event_name is valueNotFound,
    // although a null field of the outer record is accepted.
    const std::vector<std::pair<const char*, Support::Coding::DecodingErrorKind>> cases{
        {R"({"session_trusted_network_count":"3"})", Support::Coding::DecodingErrorKind::typeMismatch},
        {R"({"session_killswitch":1})", Support::Coding::DecodingErrorKind::typeMismatch},
        {R"({"connection_attempt_array":[{"attempt_ts":1,"vpn_server_ip":"a","protocol":"p"}]})",
         Support::Coding::DecodingErrorKind::keyNotFound},
        {R"({"os_events":[{"event_name":null,"event_ts":1}]})", Support::Coding::DecodingErrorKind::valueNotFound},
        {R"({"os_events":[{"event_name":"x","event_ts":"1"}]})", Support::Coding::DecodingErrorKind::typeMismatch},
    };
    for (const auto& [text, kind] : cases) {
        try {
            (void)decode<OTVPNSessionStats>(text);
            // Reached just when the decode returned, which would mean a bad record was let
            // through.
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), kind) << text;
        }
    }
}

TEST(SessionStatsTest, StoredNestedListsReadBack)
{
    std::vector<OTVPNStatsConnectionAttempt> attempts{OTVPNStatsConnectionAttempt(5, "1.2.3.4", "ikev2", "")};
    // The code set afterwards has to replace the empty one given to the constructor, in the JSON
    // as well as after reading back.
    attempts[0].setErrorCode("timeout");
    const auto text = encode(attempts);
    EXPECT_EQ(parseJSON(text), nlohmann::json::parse(
                                   R"([{"attempt_ts":5,"vpn_server_ip":"1.2.3.4","protocol":"ikev2","vpn_error_code":"timeout"}])"));
    EXPECT_EQ(decode<std::vector<OTVPNStatsConnectionAttempt>>(text)[0].errorCode(), "timeout");
    const std::vector<OTVPNStatsOSEvent> events{{"wake", 9}};
    EXPECT_EQ(decode<std::vector<OTVPNStatsOSEvent>>(encode(events))[0].timestampInMilliseconds, 9);
    // A full record next to an empty one checks that values do not leak between list elements.
    // Comparing with a second everyField() works because the samples depend on nothing but the
    // index.
    const auto reports = decode<std::vector<OTVPNSessionStats>>(encode(std::vector{everyField(), OTVPNSessionStats()}));
    EXPECT_EQ(encode(reports[0]), encode(everyField()));
}
