/*
 * Checks the push notification categories, and the titles of the Wi-Fi connection types, against
 * the text tables shipped with the application. One constant table of expected identifiers and
 * text keys drives the category tests: the first goes through it for raw values and throttling,
 * the others for the English and then the German texts. A lookup that finds no entry gives back
 * the key itself, so the tests find a missing text by comparing the result with its key. The table
 * is not changed by any test, so their order does not matter.
 */
#include "OVModels/Features/PushNotificationCategory.hpp"
#include "OVModels/Features/SplitTunnelRecords.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace OVModels;

// An empty titleKey marks a category that has no title; each row has a subtitleKey.
struct CategoryRow {
    PushNotificationCategory category;
    std::string raw;
    std::string titleKey;
    std::string subtitleKey;
};

// The identifiers notifications are registered with, and the keys of their texts.
const std::vector<CategoryRow> rows = {
    {PushNotificationCategory::unsecureNetwork, "ov-unsecure-network", "notification_unsecure_network_title",
     "notification_unsecure_network_subtitle"},
    {PushNotificationCategory::disconnectedBecauseOfTrustedNetwork, "ov-disconnected-because-of-trusted-network", "",
     "notification_trusted_network_disconnect_subtitle"},
    {PushNotificationCategory::autoConnectConnected, "ov-auto-connect-connected", "", "notification_auto_connected_subtitle"},
    {PushNotificationCategory::avScanCompletedWithThreats, "ov-av-scan-completed-threats",
     "notification_scan_completed_threats_title", "notification_scan_completed_threats_subtitle"},
    {PushNotificationCategory::avScanCompletedSafe, "ov-av-scan-completed-safe", "notification_scan_completed_safe_title",
     "notification_scan_completed_safe_subtitle"},
    {PushNotificationCategory::avOffline, "ov-av-offline", "notification_offline_title", "notification_offline_subtitle"},
    {PushNotificationCategory::avScanMissed, "ov-av-scan-missed", "notification_scan_missed_title",
     "notification_scan_missed_subtitle"},
    {PushNotificationCategory::avScanCancelled, "ov-av-scan-cancelled", "notification_scan_cancelled_title",
     "notification_scan_cancelled_subtitle"},
    {PushNotificationCategory::realTimeResumed, "ov-real-time-resumed", "notifications_real_time_resumed_title",
     "notifications_real_time_resumed_subtitle"},
    {PushNotificationCategory::realTimeUpgraded, "ov-real-time-upgraded", "notification_real_time_upgraded_title",
     "notification_real_time_upgraded_subtitle"},
};

TEST(PushNotificationCategoryTest, TenDistinctIdentifiersAndThrottling)
{
    std::set<std::string> seen;
    for (const auto& row : rows) {
        EXPECT_EQ(rawValue(row.category), row.raw);
        EXPECT_EQ(pushNotificationCategoryFromRawValue(row.raw), row.category);
        EXPECT_TRUE(row.raw.starts_with("ov-"));
        // The insertion reports false for an identifier already in the set, so two categories
        // sharing one would fail here.
        EXPECT_TRUE(seen.insert(row.raw).second) << row.raw;
        // Only the unsecured network warning is held back between repeats, with a value of 10; the
        // other categories give 0.
        EXPECT_EQ(throttleSeconds(row.category), row.category == PushNotificationCategory::unsecureNetwork ? 10 : 0);
    }
    // A new category needs a row in the table and a higher number here.
    EXPECT_EQ(seen.size(), 10U);
    // This text is the common beginning of two real identifiers, so it shows that a partial match
    // is not accepted. The next line does the same for a difference in case.
    EXPECT_EQ(pushNotificationCategoryFromRawValue("ov-av-scan-completed"), std::nullopt);
    EXPECT_EQ(pushNotificationCategoryFromRawValue("OV-AV-OFFLINE"), std::nullopt);
}

class ShippedFeatureTextsTest : public ShippedTablesTest {};

TEST_F(ShippedFeatureTextsTest, EveryTextIsInTheShippedEnglishTables)
{
    for (const auto& row : rows) {
        // The namespace is needed: the new variable is already in scope in its own initializer, so
        // a plain title here would mean the variable and not the function.
        const auto title = OVModels::title(row.category);
        if (row.titleKey.empty()) {
            // A category without a title must give exactly the empty text, not a key or some
            // default.
            EXPECT_EQ(title, "") << row.raw;
        } else {
            // A missing entry would read as its key.
            EXPECT_FALSE(title.empty()) << row.raw;
            EXPECT_NE(title, row.titleKey) << row.raw;
        }
        const auto subtitle = OVModels::subtitle(row.category);
        EXPECT_FALSE(subtitle.empty()) << row.raw;
        EXPECT_NE(subtitle, row.subtitleKey) << row.raw;
    }
    const std::vector<std::pair<WiFiNetworkConnectionType, std::string>> wifi = {
        {WiFiNetworkConnectionType::autoConnect, "wifi_networks_always_connect_type"},
        {WiFiNetworkConnectionType::disconnect, "wifi_networks_terminate_connection_type"},
        {WiFiNetworkConnectionType::ignore, "wifi_networks_ignore_type"},
    };
    // The plain call to title works here because the variable of that name ended with the loop
    // above.
    for (const auto& [type, key] : wifi) {
        EXPECT_FALSE(title(type).empty()) << key;
        EXPECT_NE(title(type), key);
    }
}

class ShippedGermanTextsTest : public ShippedTablesTest {
protected:
    // The language list passed to the base fixture selects the German tables for these tests.
    ShippedGermanTextsTest() : ShippedTablesTest({"de"}) {}
};

TEST_F(ShippedGermanTextsTest, EveryTextIsInTheShippedGermanTables)
{
    // These exact wordings prove that German is in use. The loop below would also pass with
    // English texts, as it only rules out the bare keys.
    EXPECT_EQ(title(PushNotificationCategory::unsecureNetwork), "Dieses Netzwerk ist nicht sicher");
    EXPECT_EQ(subtitle(PushNotificationCategory::realTimeResumed), "Ihr Mac ist wieder geschützt.");
    EXPECT_EQ(title(WiFiNetworkConnectionType::ignore), "Nichts tun");
    for (const auto& row : rows) {
        EXPECT_NE(subtitle(row.category), row.subtitleKey) << row.raw;
        // Rows without a title are skipped, because their title and their key are both empty and
        // the comparison would fail.
        if (!row.titleKey.empty()) {
            EXPECT_NE(title(row.category), row.titleKey) << row.raw;
        }
    }
}

} // namespace
