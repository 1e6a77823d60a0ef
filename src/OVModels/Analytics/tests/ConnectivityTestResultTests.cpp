/*
 * Checks how a connectivity test result turns its start instant into local wall-clock text, how
 * that text is read back, and how the result travels through JSON. A result is built from a Date
 * and a TimeZone, keeps the written text, and getTestStartDate parses it again, so most time tests
 * go out and back. The awkward inputs are daylight saving changes, half-hour offsets, user locales
 * with other digits or calendars, and text that names no real instant. The JSON tests cover
 * required keys, optional keys and wrong value types.
 */
#include "OVModels/Analytics/ConnectivityTestResult.hpp"

#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Platform::Date;
using Platform::TimeZone;

// 2026-07-14 13:04:05 UTC.
const Date july = Date::fromUnixSeconds(1784034245.0);

// Fixes every field except the instant and the zone, so differences between results in these tests
// come from those two alone.
ConnectivityTestResult resultAt(Date date, const std::string& zone)
{
    return ConnectivityTestResult("device", "9.1", "de-fra", "wireguard", OVVPNProtocol::wireGuard, date, TimeZone(zone));
}

TEST(ConnectivityTestResultTest, AfternoonIsWrittenOnTheTwentyFourHourClockAndReadBack)
{
    struct Case {
        Date date;
        std::string zone;
        std::string expected;
    };
    // Berlin's clock jumps from 01:59:59 to 03:00:00 in spring, so the two instants there are one
    // second apart although their texts differ by an hour. For the half-hour row, 13:04:05 UTC
    // plus 4:30 is 17:34:05, and minus 2:30 gives 15:04:05.
    const std::vector<Case> cases = {
        // 15:04:05 in Berlin's summer.
        {july, "Europe/Berlin", "2026-07-14 15:04:05"},
        // A half-hour offset (-2:30 in summer).
        {july.addingSeconds(4 * 3600 + 1800), "America/St_Johns", "2026-07-14 15:04:05"},
        {july, "UTC", "2026-07-14 13:04:05"},
        // Either side of Berlin's spring change (2026-03-29 01:00 UTC) and around the autumn one.
        {Date::fromUnixSeconds(1774745999.0), "Europe/Berlin", "2026-03-29 01:59:59"},
        {Date::fromUnixSeconds(1774746000.0), "Europe/Berlin", "2026-03-29 03:00:00"},
        {Date::fromUnixSeconds(1792886399.0), "Europe/Berlin", "2026-10-25 01:59:59"},
        {Date::fromUnixSeconds(1792893600.0), "Europe/Berlin", "2026-10-25 03:00:00"},
        // St. John's winter offset, -3:30.
        {Date::fromUnixSeconds(1768421045.0), "America/St_Johns", "2026-01-14 16:34:05"},
    };
    for (const auto& c : cases) {
        const auto result = resultAt(c.date, c.zone);
        EXPECT_EQ(result.testStartTime(), c.expected) << c.zone;
        // The text holds no offset, so reading it back works only with the zone the result was
        // created with. Whole seconds are used because the text drops fractions.
        EXPECT_EQ(result.getTestStartDate(), c.date) << c.zone << " " << c.expected;
    }
    // The hour the autumn change repeats reads as its later occurrence.
    EXPECT_EQ(resultAt(Date::fromUnixSeconds(1792888200.0), "Europe/Berlin").testStartTime(), "2026-10-25 02:30:00");
    // 02:30 occurs twice that night, at 00:30 UTC in summer time and at 01:30 UTC in winter time.
    // The instant written above was the first, but the text reads back 3600 seconds later, so this
    // one hour does not round trip.
    EXPECT_EQ(ConnectivityTestResult::parseStartTime("2026-10-25 02:30:00", TimeZone("Europe/Berlin")),
              Date::fromUnixSeconds(1792891800.0));
}

TEST(ConnectivityTestResultTest, TheUsersLocaleChangesNeitherDigitsNorCalendar)
{
    // ICU's default locale is shared by the whole process, so it is saved here and put back after
    // the loop. The checks inside use EXPECT, which lets a mismatch continue to that restore.
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // These locales can bring in Arabic or Persian digits and the Buddhist, Persian or Japanese
    // calendars, any of which would change the year or the characters written.
    for (const char* locale : {"ar_EG", "th_TH", "fa_IR", "ja_JP@calendar=japanese"}) {
        icu::Locale::setDefault(icu::Locale(locale), status);
        const auto result = resultAt(july, "Europe/Berlin");
        EXPECT_EQ(result.testStartTime(), "2026-07-14 15:04:05") << locale;
        EXPECT_EQ(result.getTestStartDate(), july) << locale;
    }
    icu::Locale::setDefault(previous, status);
}

TEST(ConnectivityTestResultTest, TextsThatNameNoInstant)
{
    const TimeZone berlin("Europe/Berlin");
    // Parsing must not roll impossible fields over: February 30 is not March 2, and hour 24 is not
    // midnight of the next day. Spaces at either end, missing zero padding and a T separator are
    // refused as well.
    for (const std::string text : {"2026-02-30 10:00:00", "2026-02-29 10:00:00", "2026-13-01 10:00:00",
                                   "2026-07-14 24:00:00", "2026-07-14 15:04:60", "2026-07-14 03:04:05 PM",
                                   "2026-07-14 15:04", "2026-07-14T15:04:05", "14.07.2026 15:04:05", "",
                                   " 2026-07-14 15:04:05", "2026-07-14 15:04:05 ", "2026-7-14 15:04:05"}) {
        EXPECT_EQ(ConnectivityTestResult::parseStartTime(text, berlin), std::nullopt) << text;
    }
    // 2028 is a leap year, which shows that February 29 was refused above because of the year 2026
    // and not in general.
    EXPECT_TRUE(ConnectivityTestResult::parseStartTime("2028-02-29 10:00:00", berlin));
}

TEST(ConnectivityTestResultTest, FreshResultWritesTheNineRequiredKeys)
{
    const auto before = Date::now();
    const ConnectivityTestResult result("device", "9.1", "de-fra", "ikev2", OVVPNProtocol::ike);
    const auto json = nlohmann::json::parse(Support::Coding::encode(result));
    std::set<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.insert(key);
    }
    // Comparing the whole set also proves that unset optional fields are left out instead of being
    // written as null.
    EXPECT_EQ(keys, (std::set<std::string>{"deviceId", "appVersion", "location", "protocol", "ovVpnProtocol",
                                           "hasConnected", "pingSuccess", "testStatus", "testStartTime"}));
    EXPECT_EQ(json["ovVpnProtocol"], "IKEv2");
    EXPECT_EQ(json["hasConnected"], false);
    // Stamped now, to the second, in the process's zone.
    const auto start = result.getTestStartDate();
    ASSERT_TRUE(start);
    // The written time has lost its fraction and may lie just before the moment the clock was
    // read. With a reading of 100.7 the start can be 100.0, so the lower bound is rounded down
    // too.
    EXPECT_GE(start->secondsSinceReferenceDate, std::floor(before.secondsSinceReferenceDate));
    EXPECT_LE(start->secondsSinceReferenceDate, Date::now().secondsSinceReferenceDate);
}

TEST(ConnectivityTestResultTest, JSONRoundTripKeepsTheWrittenStartTime)
{
    auto result = resultAt(july, "Europe/Berlin");
    result.hasConnected = true;
    result.errorMessage = "e";
    result.connectivityErrorMessage = "c";
    result.httpResponseCode = 204;
    result.externalIp = "203.0.113.9";
    result.pingSuccess = true;
    result.latency = 0.25;
    result.testStatus = true;
    result.testDuration = 3.5;
    result.testNumber = 7;
    result.sendResultError = "s";
    const auto text = Support::Coding::encode(result);
    // The nine required keys plus the eight optional ones set above. A new optional field needs a
    // value here and a higher count.
    EXPECT_EQ(nlohmann::json::parse(text).size(), 17U);
    const auto back = Support::Coding::decode<ConnectivityTestResult>(text);
    EXPECT_EQ(back.testStartTime(), "2026-07-14 15:04:05");
    // Encoding the decoded copy and comparing the text covers all written fields at once, without
    // an equality operator on the type.
    EXPECT_EQ(Support::Coding::encode(back), text);
    EXPECT_EQ(back.ovVpnProtocol(), OVVPNProtocol::wireGuard);

    // Another producer's start time is kept as written and names no instant.
    auto json = nlohmann::json::parse(text);
    json["testStartTime"] = "14/07/2026 3:04 PM";
    json["unknown"] = 1;
    // Decoding accepts any text as a start time and leaves interpretation to getTestStartDate, so
    // an unfamiliar format does not cost the rest of the result.
    const auto other = Support::Coding::decodeValue<ConnectivityTestResult>(json);
    EXPECT_EQ(other.testStartTime(), "14/07/2026 3:04 PM");
    EXPECT_EQ(other.getTestStartDate(), std::nullopt);
}

TEST(ConnectivityTestResultTest, DecodingFailures)
{
    const auto good = nlohmann::json::parse(Support::Coding::encode(resultAt(july, "UTC")));
    for (const char* key : {"deviceId", "appVersion", "location", "protocol", "ovVpnProtocol", "hasConnected",
                            "pingSuccess", "testStatus", "testStartTime"}) {
        // Each round starts from a fresh copy of a valid document, so exactly one key is missing
        // and the failure can be tied to it.
        auto missing = good;
        missing.erase(key);
        EXPECT_THROW(Support::Coding::decodeValue<ConnectivityTestResult>(missing), Support::Coding::DecodingError) << key;
    }
    const std::vector<std::pair<std::string, nlohmann::json>> wrong = {
        {"ovVpnProtocol", "wireguard"}, {"hasConnected", 1}, {"latency", "0.1"}, {"httpResponseCode", 1.5},
        {"testNumber", "7"}, {"testStartTime", nullptr},
    };
    // Values are not coerced: 1 is no boolean, 1.5 is no status code, and "7" is no number.
    // Optional keys such as latency may be absent, but once present they must have the right type.
    for (const auto& [key, value] : wrong) {
        auto bad = good;
        bad[key] = value;
        EXPECT_THROW(Support::Coding::decodeValue<ConnectivityTestResult>(bad), Support::Coding::DecodingError) << key;
    }
}

TEST(ConnectivityTestResultTest, StepValues)
{
    PingTestResult ping(true);
    EXPECT_TRUE(ping.isSuccess);
    EXPECT_FALSE(ping.latency);
    ping.latency = 0.02;
    EXPECT_EQ(ping.latency, 0.02);
    const ConnectionTestResult connection;
    EXPECT_FALSE(connection.hasConnected);
    EXPECT_FALSE(connection.errorMessage);
    const ResolveIpTestResult resolve;
    // All three optionals are tested for presence, so one assertion fails if any of them starts
    // out filled.
    EXPECT_FALSE(resolve.serverIp || resolve.error || resolve.statusCode);
}

} // namespace
