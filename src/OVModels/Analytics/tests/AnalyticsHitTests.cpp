/*
 * Checks the analytics hit from the outside: its fixed values, its key tables, its handling of
 * absent fields and its JSON form. Two builders feed the tests. minimal sets only the required
 * texts, which exposes what happens to absent fields, and full gives every supplied field a
 * distinct text, which exposes swapped ones. The expected keys are listed here a second time,
 * independently of the tables under test, so a change to a table must be repeated here.
 */
#include "OVModels/Analytics/GoogleAnalyticsParameters.hpp"

#include "OVModels/DirectBuild.hpp"

#include "Support/Coding/JSON.hpp"
#include "Support/UUID.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using OVModels::GoogleAnalyticsParameters;

// The service's wire keys and the readable names, as the analytics reports expect them.
const std::vector<std::string> standardKeys = {"t", "cid", "uid", "geoid", "ec", "ea", "el",
                                               "ev", "cs", "cm", "platform", "v", "tid"};
// The pairs stand in the order the entry list must have, including cd93 to cd95 between cd57 and
// cd60, because a test compares them index by index.
const std::vector<std::pair<std::string, std::string>> customDimensions = {
    {"cd1", "remoteUserId"}, {"cd2", "appLanguage"}, {"cd3", "appVersion"}, {"cd4", "osVersion"},
    {"cd5", "deviceId"}, {"cd6", "isp"}, {"cd7", "abTests"}, {"cd9", "userCountry"},
    {"cd10", "daysAfterSignup"}, {"cd11", "timestamp"}, {"cd12", "city"}, {"cd13", "vpnHostname"},
    {"cd14", "vpnIpAddress"}, {"cd15", "vpnProtocol"}, {"cd16", "killSwitch"}, {"cd17", "umbrix"},
    {"cd18", "veldana"}, {"cd19", "quickConnect"}, {"cd20", "quickConnectPreferences"}, {"cd21", "autoconnect"},
    {"cd22", "autoConnectPreferences"}, {"cd25", "trelvane"}, {"cd28", "protocolPreferences"},
    {"cd29", "transferredData"}, {"cd31", "notifications"}, {"cd32", "darkMode"}, {"cd34", "referFriendCopyLink"},
    {"cd38", "trustedWifi"}, {"cd40", "help"}, {"cd46", "antivirusRealtimeProtection"},
    {"cd47", "antivirusScheduledScan"}, {"cd53", "iconLocation"}, {"cd54", "restrictedMode"},
    {"cd55", "isJailbroken"}, {"cd57", "rotatingIp"}, {"cd93", "rotatingIpRange"}, {"cd94", "multiIp"},
    {"cd95", "multiIpRange"}, {"cd60", "exitHostname"}, {"cd65", "dynamicMultihop"}, {"cd66", "webcamProtection"},
    {"cd67", "currentHostAddress"}, {"cd69", "dedicatedIP"}, {"cd70", "anonymousDedicatedIP"},
    {"cd73", "invisibleOnLan"}, {"cd74", "maliciousNetwork"}, {"cd78", "ransomware"}, {"cd86", "timezone"},
    {"cd89", "phoneRegion"}, {"cd90", "isWebContentBlockerEnabled"}, {"cd92", "storeRegion"},
};

// Each call builds a new hit with its own random event identifier, so two results agree in their
// dictionaries but not in eventId.
GoogleAnalyticsParameters minimal()
{
    GoogleAnalyticsParameters::Supplied supplied;
    supplied.deviceId = "device";
    supplied.appLanguage = "de";
    supplied.appVersion = "9.1";
    supplied.osVersion = "14.2";
    return GoogleAnalyticsParameters(std::move(supplied));
}

// Every field set to a text that names its own wire key, so a swapped field shows.
GoogleAnalyticsParameters full()
{
    // The name s is short for the many assignments below. A field added to Supplied needs a line
    // here, otherwise it stays absent and the comparison of its key with its value fails.
    GoogleAnalyticsParameters::Supplied s;
    s.deviceId = "cid";
    s.appLanguage = "cd2";
    s.appVersion = "cd3";
    s.osVersion = "cd4";
    s.userInfoCountryId = "geoid";
    s.remoteUserId = "uid";
    s.category = "ec";
    s.action = "ea";
    s.label = "el";
    s.value = "ev";
    s.customDimensionRemoteUserId = "cd1";
    s.customDimensionDeviceId = "cd5";
    s.isp = "cd6";
    s.abTests = "cd7";
    s.userCountry = "cd9";
    s.daysAfterSignup = "cd10";
    s.timestamp = "cd11";
    s.city = "cd12";
    s.vpnHostname = "cd13";
    s.vpnIpAddress = "cd14";
    s.vpnProtocol = "cd15";
    s.killSwitch = "cd16";
    s.umbrix = "cd17";
    s.veldana = "cd18";
    s.quickConnect = "cd19";
    s.quickConnectPreferences = "cd20";
    s.autoconnect = "cd21";
    s.autoConnectPreferences = "cd22";
    s.trelvane = "cd25";
    s.protocolPreferences = "cd28";
    s.transferredData = "cd29";
    s.notifications = "cd31";
    s.darkMode = "cd32";
    s.referFriendCopyLink = "cd34";
    s.trustedWifi = "cd38";
    s.help = "cd40";
    s.antivirusRealtimeProtection = "cd46";
    s.antivirusScheduledScan = "cd47";
    s.iconLocation = "cd53";
    s.restrictedMode = "cd54";
    s.isJailbroken = "cd55";
    s.rotatingIp = "cd57";
    s.exitHostname = "cd60";
    s.dynamicMultihop = "cd65";
    s.webcamProtection = "cd66";
    s.currentHostAddress = "cd67";
    s.dedicatedIP = "cd69";
    s.anonymousDedicatedIP = "cd70";
    s.invisibleOnLan = "cd73";
    s.maliciousNetwork = "cd74";
    s.ransomware = "cd78";
    s.timezone = "cd86";
    s.phoneRegion = "cd89";
    s.isWebContentBlockerEnabled = "cd90";
    s.storeRegion = "cd92";
    s.rotatingIpRange = "cd93";
    s.multiIp = "cd94";
    s.multiIpRange = "cd95";
    return GoogleAnalyticsParameters(std::move(s));
}

TEST(GoogleAnalyticsParametersTest, FixedFieldsOfThisBuild)
{
    const auto hit = minimal();
    // The pattern accepts upper-case hexadecimal digits only, in groups of 8, 4, 4, 4 and 12.
    EXPECT_TRUE(std::regex_match(hit.eventId(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << hit.eventId();
    EXPECT_EQ(hit.type(), "event");
    EXPECT_EQ(hit.application(), "App");
    EXPECT_EQ(hit.campaign(), "macos");
    EXPECT_EQ(hit.version(), "1");
    EXPECT_TRUE(std::regex_match(hit.gaIdentifier(), std::regex("UA-[0-9]+-[0-9]+"))) << hit.gaIdentifier();
    // Follows the same build flag as the code under test, so the test holds in either build.
    EXPECT_EQ(hit.platform(), OVModels::kDIRECT ? "macos_direct" : "macos");
    // Same arguments, another event.
    EXPECT_NE(minimal().eventId(), hit.eventId());
}

TEST(GoogleAnalyticsParametersTest, SixtyFourWireKeysFiftyOneReadableNames)
{
    const auto hit = full();
    const auto dictionary = hit.makeDictionary();
    // Asserted rather than expected, so that a wrong size ends the test before the lookups below.
    ASSERT_EQ(dictionary.size(), 64U);
    EXPECT_EQ(dictionary.count("eventId"), 0U);
    // Starts with the 13 standard keys, so the insertions below also catch a custom dimension that
    // reuses one of them.
    std::set<std::string> wireKeys(standardKeys.begin(), standardKeys.end());
    std::set<std::string> readableNames;
    for (const auto& [wire, readable] : customDimensions) {
        // The second member of insert's result is false when the text was already in the set,
        // which makes each insertion a check for duplicates.
        EXPECT_TRUE(wireKeys.insert(wire).second) << wire;
        EXPECT_TRUE(readableNames.insert(readable).second) << readable;
        // Each field reaches its own key.
        EXPECT_EQ(dictionary.at(wire), wire);
    }
    // 13 standard keys and 51 custom ones, with no overlap.
    EXPECT_EQ(wireKeys.size(), 64U);
    EXPECT_EQ(readableNames.size(), 51U);
    // These are the standard keys fed from Supplied; the fixed ones cannot carry their own key as
    // a value and are compared separately.
    for (const auto& key : {"cid", "uid", "geoid", "ec", "ea", "el", "ev"}) {
        EXPECT_EQ(dictionary.at(key), key);
    }
    EXPECT_EQ(dictionary.at("t"), "event");
    EXPECT_EQ(dictionary.at("tid"), hit.gaIdentifier());

    // The entry lists keep the service's order.
    const auto standard = hit.standardParameterEntries();
    // The sizes must agree before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(standard.size(), standardKeys.size());
    for (std::size_t i = 0; i < standard.size(); ++i) {
        EXPECT_EQ(standard[i].wireKey, standardKeys[i]);
    }
    const auto custom = hit.customDimensionEntries();
    ASSERT_EQ(custom.size(), customDimensions.size());
    for (std::size_t i = 0; i < custom.size(); ++i) {
        EXPECT_EQ(custom[i].wireKey, customDimensions[i].first);
        EXPECT_EQ(custom[i].readableName, customDimensions[i].second);
    }

    const auto readable = hit.makeReadableDictionary();
    ASSERT_EQ(readable.size(), 51U);
    // The readable "remoteUserId" and "deviceId" carry the custom dimensions, not uid and cid.
    EXPECT_EQ(readable.at("remoteUserId"), "cd1");
    // With uid and cid in their place these would read "uid" and "cid", since full gives the two
    // pairs of fields different texts.
    EXPECT_EQ(readable.at("deviceId"), "cd5");
}

TEST(GoogleAnalyticsParametersTest, AbsentFieldsStayAbsent)
{
    const auto hit = minimal();
    const auto dictionary = hit.makeDictionary();
    ASSERT_EQ(dictionary.size(), 64U);
    const auto absent = std::count_if(dictionary.begin(), dictionary.end(), [](const auto& e) { return !e.second; });
    // Of the 64 entries, 6 come from fixed functions and 4 from the required texts, which leaves
    // 54 without a value.
    EXPECT_EQ(absent, 54);
    const auto readable = hit.makeReadableDictionary();
    ASSERT_EQ(readable.size(), 51U);
    // Only cd2, cd3 and cd4 are filled among the 51 custom dimensions, leaving 48 empty texts. The
    // fourth required text is cid, which has no readable name.
    EXPECT_EQ(std::count_if(readable.begin(), readable.end(), [](const auto& e) { return e.second.empty(); }), 48);

    // JSON holds the fixed fields, the event and the four required texts only.
    const auto json = nlohmann::json::parse(Support::Coding::encode(hit));
    std::set<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.insert(key);
    }
    // That makes 1 + 6 + 4 = 11 keys. An absent field must leave no key at all, not a null.
    EXPECT_EQ(keys, (std::set<std::string>{"eventId", "t", "cs", "cm", "v", "tid", "platform", "cid", "cd2", "cd3", "cd4"}));
}

TEST(GoogleAnalyticsParametersTest, JSONRoundTripKeepsTheEventAndTakesThisBuildsFixedValues)
{
    auto hit = full();
    // A fixed identifier proves that decoding restores the stored one, which a newly drawn UUID
    // could not match.
    hit.setEventId("11111111-2222-3333-4444-555555555555");
    auto json = nlohmann::json::parse(Support::Coding::encode(hit));
    // The 64 wire keys plus "eventId"; full leaves no field absent, so nothing is omitted.
    EXPECT_EQ(json.size(), 65U);
    const auto back = Support::Coding::decodeValue<GoogleAnalyticsParameters>(json);
    EXPECT_EQ(back.eventId(), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(back.makeDictionary(), hit.makeDictionary());

    // Another build's fixed values are not read; an unknown key is ignored.
    json["tid"] = "UA-1-1";
    json["platform"] = "ios";
    json["t"] = "pageview";
    // A number where a text is normal: decoding still succeeds, because the keys of fixed fields
    // are not looked up.
    json["cs"] = 5;
    json["extra"] = true;
    const auto other = Support::Coding::decodeValue<GoogleAnalyticsParameters>(json);
    EXPECT_EQ(other.makeDictionary(), hit.makeDictionary());

    // The event identifier is not part of the dictionary, so separate calls to minimal can be
    // compared this way.
    const auto minimalBack = Support::Coding::decode<GoogleAnalyticsParameters>(Support::Coding::encode(minimal()));
    EXPECT_EQ(minimalBack.makeDictionary(), minimal().makeDictionary());
}

TEST(GoogleAnalyticsParametersTest, DecodingFailures)
{
    const nlohmann::json good = nlohmann::json::parse(Support::Coding::encode(minimal()));
    // The five keys decoding insists on: the event identifier and the four plain texts of
    // Supplied.
    for (const char* key : {"eventId", "cid", "cd2", "cd3", "cd4"}) {
        // Every case starts from a new copy of the good record, so only the one altered key can
        // cause the error.
        auto missing = good;
        missing.erase(key);
        EXPECT_THROW(Support::Coding::decodeValue<GoogleAnalyticsParameters>(missing), Support::Coding::DecodingError) << key;
        // A null counts as missing for a required text, so it has to fail just like an erased key.
        auto null = good;
        null[key] = nullptr;
        EXPECT_THROW(Support::Coding::decodeValue<GoogleAnalyticsParameters>(null), Support::Coding::DecodingError) << key;
    }
    // A value of the wrong type is an error for optional fields such as cd92 and uid as well as
    // for the required cid; it is not treated as absent.
    for (const char* key : {"cd92", "uid", "cid"}) {
        auto wrong = good;
        wrong[key] = 1;
        EXPECT_THROW(Support::Coding::decodeValue<GoogleAnalyticsParameters>(wrong), Support::Coding::DecodingError) << key;
    }
    // For an optional field a null means absent, so decoding succeeds and city stays empty.
    auto nullOptional = good;
    nullOptional["cd12"] = nullptr;
    EXPECT_FALSE(Support::Coding::decodeValue<GoogleAnalyticsParameters>(nullOptional).supplied().city);
}

} // namespace
