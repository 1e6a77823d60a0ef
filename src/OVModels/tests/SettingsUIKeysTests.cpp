/*
 * Pins the declared UI keys in two ways: what a read gives on an empty suite, and which raw form a
 * write leaves behind. A table of rows holds the expected name, optionality and default of the
 * keys, and the table's order is compared with allKeyNames(), so it doubles as the expected
 * declaration order. A second list of cases writes typed values, inspects the raw object and reads
 * the last value back. Both lists hide the keys' differing value types behind closures that take
 * the suite. The default checks depend on a suite to which nothing has been written.
 */
#include "OVModels/Settings/DeclaredUIKeys.hpp"
#include "OVModels/Settings/OVSettingsUI.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include "Platform/Formatters/DateFormatter.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <set>
#include <type_traits>

using Platform::PropertyListData;
using Platform::PropertyListDictionary;
using Platform::PropertyListValue;
using namespace OVModels;

namespace {

// 0001-01-01 00:00:00 UTC as the platform counts it (checked against ICU below).
const Platform::Date distantPast{-63114076800.0};
// Platform::Date counts seconds from 2001-01-01 UTC, so 1970 is negative: 11323 days times 86400
// seconds is 978307200. A plain 0 here would mean 2001 and not 1970.
const Platform::Date unixEpoch{-978307200.0};

// The optionality expected of a key, compared with TypedKey<T>::isOptional. It is stated
// separately from the default so that a change of the key's type shows up on its own.
enum class KeyKind { plain, optional };
// Short names for the table's third column. There is no using directive for std in this file, so
// the bare word optional does not clash with std::optional.
constexpr KeyKind plain = KeyKind::plain;
constexpr KeyKind optional = KeyKind::optional;

// Tag for a default that is the moment of evaluation. No fixed value could be written in the
// table, so row() checks that the result lies between two clock readings.
struct CurrentTime {};
constexpr CurrentTime currentTime;
// Tag for defaults that are empty containers. It spares the table from spelling out the list, set
// or dictionary type, because row() only asks the value whether it is empty.
struct Empty {};
constexpr Empty empty;
// No default; V is the key's value type.
template <typename V>
struct NoValue {};
// Lets a row say none<Date> without parentheses. V is checked against the key's type at compile
// time, so the table also documents what an optional key holds.
template <typename V>
constexpr NoValue<V> none;

// NoValue is a family of types, so std::is_same cannot recognise it without knowing V. The partial
// specialisation below matches it for any V.
template <typename T>
struct IsNoValue : std::false_type {};
template <typename V>
struct IsNoValue<NoValue<V>> : std::true_type {};

// Keys have different value types, so they cannot share a vector directly. row() packs the typed
// work into check, and what remains has the same type for all keys.
struct Row {
    std::string name;
    // Checks the member's key against the row on a suite that holds nothing.
    std::function<void(Platform::UserDefaults&)> check;
};

// T is deduced from the key function and Expected from the last argument, so a table line needs no
// template arguments. A function pointer is taken instead of a key, which lets the check call it
// again and compare a second evaluation with the first.
template <typename T, typename Expected>
Row row(TypedKey<T> (*member)(), std::string name, KeyKind kind, Expected expected)
{
    // Captures by copy, because the closure runs long after row() has returned and its parameters
    // are gone.
    return Row{name, [=](Platform::UserDefaults& suite) {
                   // Failures from all rows point to the same source lines, so the trace is what
                   // tells which key failed.
                   SCOPED_TRACE(name);
                   // Read before the key is even created, since a current-time default might be
                   // fixed either then or at the read. Both moments fall inside the before and
                   // after window.
                   const auto before = Platform::Date::now();
                   const TypedKey<T> key = member();
                   const T value = key.read(suite);
                   const auto after = Platform::Date::now();
                   EXPECT_EQ(key.keyName(), name);
                   EXPECT_EQ(TypedKey<T>::isOptional, kind == KeyKind::optional);
                   // The branches are chosen at compile time, because they would not all compile
                   // for one T: a bool has neither has_value() nor empty(). The bounds are
                   // inclusive, as the clock may give the same reading twice in a row.
                   if constexpr (std::is_same_v<Expected, CurrentTime>) {
                       EXPECT_LE(before, value);
                       EXPECT_LE(value, after);
                   } else if constexpr (IsNoValue<Expected>::value) {
                       // A wrong type in the table, such as none<bool> for an optional integer,
                       // fails to compile. At run time an absent value of either type would look
                       // the same.
                       static_assert(std::is_same_v<NoValue<typename T::value_type>, Expected>);
                       // Both paths are checked: what a read of the empty suite returns and what
                       // the key itself reports as its default.
                       EXPECT_FALSE(value.has_value());
                       EXPECT_FALSE(member().defaultValue().has_value());
                   } else if constexpr (std::is_same_v<Expected, Empty>) {
                       EXPECT_TRUE(value.empty());
                       EXPECT_TRUE(member().defaultValue().empty());
                   } else {
                       // The conversion T(expected) further down would hide mix-ups, since false
                       // turns into 0 for an integer key without complaint. These two assertions
                       // allow a bool literal only for bool keys and an int literal only for
                       // std::int64_t keys.
                       static_assert(!std::is_same_v<Expected, bool> || std::is_same_v<T, bool>);
                       static_assert(!std::is_same_v<Expected, int> || std::is_same_v<T, std::int64_t>);
                       // Converts the literal to the key's type first, so that an int such as 4800
                       // is compared as std::int64_t.
                       EXPECT_EQ(value, T(expected));
                       // A second evaluation gives the same key.
                       EXPECT_EQ(member().defaultValue(), T(expected));
                   }
                   EXPECT_EQ(member().keyName(), name);
                   // The default is never written.
                   EXPECT_FALSE(suite.object(name).has_value());
               }};
}

using K = DeclaredUIKeys;
using Date = Platform::Date;
using SortOption = ClusterListModel::SortOption;
using SortField = ClusterListModel::SortField;
using SortDirection = ClusterListModel::SortDirection;

// The expected declarations, in declaration order. A new key has to go at the same position here
// as in allKeyNames(), and the totals in the tests below have to be raised with it. The name is
// repeated as text on purpose: it is the stored key, so renaming the function alone must make the
// row fail.
std::vector<Row> declarationTable()
{
    // Read a row as function, stored name, optionality, default: the row for ui_lastFullScanTime
    // expects a key that is not optional and reads 4800 from an empty suite. Optional keys are
    // paired with none<...>, the rest with a value or a tag. Defaults are not uniform, so look at
    // them one by one: some flags start as true, and some dates start in the distant past, at the
    // Unix epoch or at the current time instead of being absent.
    return {
        row(&K::ui_isHideOnLaunch, "ui_isHideOnLaunch", plain, false),
        row(&K::ui_isStatusBarMode, "ui_isStatusBarMode", plain, false),
        row(&K::ui_dockIconVisible, "ui_dockIconVisible", plain, false),
        row(&K::ui_isDockUpdateShown, "ui_isDockUpdateShown", plain, false),
        row(&K::ui_isKillSwitchInitialDialogShown, "ui_isKillSwitchInitialDialogShown", plain, false),
        row(&K::ui_isSideBarVisible, "ui_isSideBarVisible", plain, true),
        row(&K::ui_settingsTab, "ui_settingsTab", plain, OVSettingsUI::SettingsTab::general),
        row(&K::ui_isUmbrixSwitchVisible, "ui_isUmbrixSwitchVisible", plain, false),
        row(&K::ui_isFirstScanShown, "ui_isFirstScanShown", plain, false),
        row(&K::isFirstScanStartedFromAntivirusSection, "isFirstScanStartedFromAntivirusSection", plain, false),
        row(&K::ui_realTimeEnabled, "ui_realTimeEnabled", plain, false),
        row(&K::ui_isAntivirusNewDashboardAlertShown, "ui_isAntivirusNewDashboardAlertShown", plain, false),
        row(&K::ui_antivirusManualOrScheduledScanBegan, "ui_antivirusManualOrScheduledScanBegan", plain, false),
        row(&K::ui_lastAntivirusManualScanType, "ui_lastAntivirusManualScanType", plain, 0),
        row(&K::ui_lastAntivirusManualScanStartDate, "ui_lastAntivirusManualScanStartDate", optional, none<Date>),
        row(&K::ui_lastQuickScanTime, "ui_lastQuickScanTime", plain, 55),
        row(&K::ui_lastFullScanTime, "ui_lastFullScanTime", plain, 4800),
        row(&K::ui_didShowRealTimeStuckAlert, "ui_didShowRealTimeStuckAlert", plain, false),
        row(&K::ui_subExpiredQuarantineAlertShown, "ui_subExpiredQuarantineAlertShown", plain, false),
        row(&K::ui_finderSyncEnabledOnLaunch, "ui_finderSyncEnabledOnLaunch", plain, false),
        row(&K::ui_ransomwareShieldEnabled, "ui_ransomwareShieldEnabled", plain, false),
        row(&K::ui_webcamProtectionEnabled, "ui_webcamProtectionEnabled", plain, false),
        row(&K::ui_hideRestartAppAlert, "ui_hideRestartAppAlert", plain, false),
        row(&K::ui_webcamAddAppsAlertShown, "ui_webcamAddAppsAlertShown", plain, false),
        row(&K::ui_lastTimeWebcamFeedbackAsked, "ui_lastTimeWebcamFeedbackAsked", optional, none<Date>),
        row(&K::ui_autoDeleteIntroDialogShown, "ui_autoDeleteIntroDialogShown", plain, false),
        row(&K::ui_lastTimeRealtimeFeedbackAsked, "ui_lastTimeRealtimeFeedbackAsked", optional, none<Date>),
        row(&K::ui_autoDeleteEnabled, "ui_autoDeleteEnabled", plain, false),
        row(&K::ui_autoDeleteQuarantineDialogShown, "ui_autoDeleteQuarantineDialogShown", plain, false),
        row(&K::ui_scheduledScanFeedbackAsked, "ui_scheduledScanFeedbackAsked", plain, false),
        row(&K::ui_activeScheduledScans, "ui_activeScheduledScans", optional, none<std::int64_t>),
        row(&K::ui_isLanguageRemovalModalShownForFirstTime, "ui_isLanguageRemovalModalShownForFirstTime", plain, false),
        row(&K::ui_lastSentUnremovableMalwareEvent, "ui_lastSentUnremovableMalwareEvent", plain, distantPast),
        row(&K::ui_lastTimeEndpointSecurityEventSent, "ui_lastTimeEndpointSecurityEventSent", plain, distantPast),
        row(&K::ui_lastTimeAntivirusFeedbackAsked, "ui_lastTimeAntivirusFeedbackAsked", plain, distantPast),
        row(&K::ui_quarantineFilesReviewed, "ui_quarantineFilesReviewed", plain, false),
        row(&K::ui_lastQuarantineFileReviewDate, "ui_lastQuarantineFileReviewDate", plain, currentTime),
        row(&K::ui_isRansomwareFoldersInitialized, "ui_isRansomwareFoldersInitialized", plain, false),
        row(&K::ui_isRansomwareFoldersOnboardingShown, "ui_isRansomwareFoldersOnboardingShown", plain, false),
        row(&K::ui_isRansomwareTrustedAppsOnboardingShown, "ui_isRansomwareTrustedAppsOnboardingShown", plain, false),
        row(&K::ui_lastTimeRansomwareFeedbackAsked, "ui_lastTimeRansomwareFeedbackAsked", optional, none<Date>),
        row(&K::ui_ransomwareShieldFeedbackAsked, "ui_ransomwareShieldFeedbackAsked", plain, false),
        row(&K::ui_hideAvAppTerminateAlert, "ui_hideAvAppTerminateAlert", plain, false),
        row(&K::ui_oneExpiredNotificationShown, "ui_oneExpiredNotificationShown", plain, false),
        row(&K::ui_debug_simulateSystemExtensionError, "ui_debug_simulateSystemExtensionError", plain, false),
        row(&K::ui_debug_antivirusCpuMonitorPercentage, "ui_debug_antivirusCpuMonitorPercentage", plain, 340),
        row(&K::ui_debug_antivirusCpuMonitorIsEnabled, "ui_debug_antivirusCpuMonitorIsEnabled", plain, false),
        row(&K::ui_debug_antivirusDelayInOption, "ui_debug_antivirusDelayInOption", optional, none<std::int64_t>),
        row(&K::ui_debug_showQuarantineDeleteFailureAlert, "ui_debug_showQuarantineDeleteFailureAlert", plain, false),
        row(&K::ui_realTimeUpgradedNotificationShown, "ui_realTimeUpgradedNotificationShown", plain, false),
        row(&K::ui_realTimeUpgradedDialogShown, "ui_realTimeUpgradedDialogShown", plain, false),
        row(&K::ui_favouriteClusters, "ui_favouriteClusters", plain, empty),
        row(&K::ui_favouriteClustersIDs, "ui_favouriteClustersIDs", plain, empty),
        row(&K::ui_locationListExpandedRegionCodes, "ui_locationListExpandedRegionCodes", plain, empty),
        row(&K::ui_appearanceTheme, "ui_appearanceTheme", plain, AppAppearanceTheme::followSystem),
        row(&K::ui_appRatingID, "ui_appRatingID", optional, none<Support::UUID>),
        row(&K::ui_appRatingDelay, "ui_appRatingDelay", optional, none<Date>),
        row(&K::ui_lastAppRatingShownDate, "ui_lastAppRatingShownDate", optional, none<Date>),
        row(&K::ui_lastTimeConnectionRatingGiven, "ui_lastTimeConnectionRatingGiven", optional, none<Date>),
        row(&K::ui_ratingPromptTriggerEventCount, "ui_ratingPromptTriggerEventCount", plain, 0),
        row(&K::ui_lastRatingPromptAttemptDate, "ui_lastRatingPromptAttemptDate", optional, none<Date>),
        row(&K::ui_lastReviewPromptAttemptDate, "ui_lastReviewPromptAttemptDate", optional, none<Date>),
        row(&K::ui_ratingPromptConfigHash, "ui_ratingPromptConfigHash", optional, none<std::string>),
        row(&K::ui_reviewPromptTriggerEventCount, "ui_reviewPromptTriggerEventCount", plain, 0),
        row(&K::ui_lastReviewPromptSuccessDate, "ui_lastReviewPromptSuccessDate", optional, none<Date>),
        row(&K::ui_lastReviewPromptFailDate, "ui_lastReviewPromptFailDate", optional, none<Date>),
        row(&K::ui_reviewPromptConfigHash, "ui_reviewPromptConfigHash", optional, none<std::string>),
        row(&K::ui_lastCollisionPreventionEventDate, "ui_lastCollisionPreventionEventDate", optional, none<Date>),
        row(&K::ui_appMigrationDate, "ui_appMigrationDate", optional, none<Date>),
        row(&K::ui_isOnboardingShownForFirstTime, "ui_isOnboardingShownForFirstTime", plain, false),
        row(&K::ui_isOnboardingScreen1ShownForFirstTime, "ui_isOnboardingScreen1ShownForFirstTime", plain, false),
        row(&K::ui_isOnboardingScreen2ShownForFirstTime, "ui_isOnboardingScreen2ShownForFirstTime", plain, false),
        row(&K::ui_isOnboardingScreen3ShownForFirstTime, "ui_isOnboardingScreen3ShownForFirstTime", plain, false),
        row(&K::ui_isOnboardingScreen4ShownForFirstTime, "ui_isOnboardingScreen4ShownForFirstTime", plain, false),
        row(&K::ui_isOnboardingScreen5ShownForFirstTime, "ui_isOnboardingScreen5ShownForFirstTime", plain, false),
        row(&K::ui_multihopIntroductoryAlertShowForFirstTime, "ui_multihopIntroductoryAlertShowForFirstTime",
            plain, false),
        row(&K::ui_isTopConnectionCardViewExpanded, "ui_isTopConnectionCardViewExpanded", plain, true),
        row(&K::ui_clusterListFilter, "ui_clusterListFilter", plain, OVClusterListFilter::locations),
        row(&K::ui_locationListType, "ui_locationListType", plain, LocationListType::locations),
        row(&K::ui_clusterListSortOption, "ui_clusterListSortOption",
            plain, SortOption{SortField::byLoad, SortDirection::ascending}),
        row(&K::ui_lastDiagnosticsSentDate, "ui_lastDiagnosticsSentDate", optional, none<Date>),
        row(&K::ui_lastTimeAppRatingWasCalled, "ui_lastTimeAppRatingWasCalled", plain, unixEpoch),
        row(&K::ui_isTransferredDataVisible, "ui_isTransferredDataVisible", plain, true),
        row(&K::ui_currentLanguage, "ui_currentLanguage", plain, std::string("en_us")),
        row(&K::ui_widgetCurrentClusterID, "ui_widgetCurrentClusterID", plain, std::string()),
        row(&K::ui_widgetToggleTriggeredStatus, "ui_widgetToggleTriggeredStatus",
            optional, none<WidgetToggleTriggeredStatus>),
        row(&K::ui_widgetStatus, "ui_widgetStatus", plain, WidgetConnectionStatus::disconnected),
        row(&K::ui_lastCompletedScan, "ui_lastCompletedScan", optional, none<Date>),
        row(&K::ui_lastFinishedQuickScan, "ui_lastFinishedQuickScan", optional, none<Date>),
        row(&K::ui_lastFinishedFullScan, "ui_lastFinishedFullScan", optional, none<Date>),
        row(&K::ui_needToSendScanDataToWebApp, "ui_needToSendScanDataToWebApp", plain, false),
        row(&K::ui_threatFoundDate, "ui_threatFoundDate", optional, none<Date>),
        row(&K::ui_isRestrictedMode, "ui_isRestrictedMode", plain, false),
        row(&K::ui_continueAntivirusSetup, "ui_continueAntivirusSetup", plain, false),
        row(&K::ui_connectButtonPresses, "ui_connectButtonPresses", plain, 0),
        row(&K::ui_pushPermissionDate, "ui_pushPermissionDate", plain, currentTime),
        row(&K::ui_showPushPermissionDialog, "ui_showPushPermissionDialog", plain, true),
        row(&K::ui_iterableFirstConnectionSent, "ui_iterableFirstConnectionSent", plain, false),
        row(&K::ui_iterableLoggedInEventSent, "ui_iterableLoggedInEventSent", plain, false),
        row(&K::ui_isIpRotatorDescriptionShown, "ui_isIpRotatorDescriptionShown", plain, false),
        row(&K::ui_legacyWidgetWarningShownDate, "ui_legacyWidgetWarningShownDate", optional, none<Date>),
        row(&K::ui_isFullNavigationVisible, "ui_isFullNavigationVisible", plain, true),
        row(&K::ui_lastConnectionDueToUnsafeNetwork, "ui_lastConnectionDueToUnsafeNetwork", plain, false),
        row(&K::ui_dontShowAgainUnsafeNetworkAlert, "ui_dontShowAgainUnsafeNetworkAlert", plain, false),
        row(&K::ui_lastSentNotificationCategory, "ui_lastSentNotificationCategory",
            optional, none<PushNotificationCategory>),
        row(&K::ui_showAutoConnectNotification, "ui_showAutoConnectNotification", plain, false),
        row(&K::ui_showAutoDisconnectNotification, "ui_showAutoDisconnectNotification", plain, false),
        row(&K::ui_canConnectFromWidget, "ui_canConnectFromWidget", plain, true),
        row(&K::ui_addToTrustedNetworkAlertShownNetworkNames, "ui_addToTrustedNetworkAlertShownNetworkNames",
            plain, empty),
        row(&K::ui_searchWidgetWasOpened, "ui_searchWidgetWasOpened", plain, false),
        row(&K::ui_vpnWidgetWasOpened, "ui_vpnWidgetWasOpened", plain, false),
        row(&K::ui_removeTrustedNetworkAlertShownNetworkNames, "ui_removeTrustedNetworkAlertShownNetworkNames",
            plain, empty),
        row(&K::ui_isAppleEmailHidden, "ui_isAppleEmailHidden", plain, false),
        row(&K::ui_isAutoConnectPreferencesScreenShownFirstTime, "ui_isAutoConnectPreferencesScreenShownFirstTime",
            plain, false),
        row(&K::ui_lastSentNotificationDate, "ui_lastSentNotificationDate", plain, distantPast),
        row(&K::ui_connectionOnboardingSeenSteps, "ui_connectionOnboardingSeenSteps", plain, empty),
        row(&K::ui_numberOfAutoConnectOnboardingSkips, "ui_numberOfAutoConnectOnboardingSkips", plain, 0),
        row(&K::ui_isUnsupportedOSAlertShown, "ui_isUnsupportedOSAlertShown", plain, false),
        row(&K::ui_selectedCluster, "ui_selectedCluster", optional, none<WidgetClusterRef>),
        row(&K::ui_recentClusters, "ui_recentClusters", plain, empty),
        row(&K::ui_lastAutoConnectWifiNetworkName, "ui_lastAutoConnectWifiNetworkName", optional, none<std::string>),
        row(&K::ui_lastAutoConnectWifiNetworkIsUnsecure, "ui_lastAutoConnectWifiNetworkIsUnsecure",
            optional, none<bool>),
        row(&K::ui_deliveredNotificationMessageIds, "ui_deliveredNotificationMessageIds", plain, empty),
        row(&K::ui_dedicatedIpIntroductoryShown, "ui_dedicatedIpIntroductoryShown", plain, false),
        row(&K::ui_dedicatedIpTabWasVisited, "ui_dedicatedIpTabWasVisited", plain, false),
        row(&K::ui_isInvisibleOnLanChangedByUser, "ui_isInvisibleOnLanChangedByUser", plain, false),
        row(&K::ui_vireonIdWasVisited, "ui_vireonIdWasVisited", plain, false),
        row(&K::ui_virIDLastSelectedSegmentID, "ui_virIDLastSelectedSegmentID", optional, none<std::string>),
        row(&K::ui_debug_forceDisabledSDNNotifications, "ui_debug_forceDisabledSDNNotifications", plain, false),
        row(&K::ui_debug_forceUpdateFound, "ui_debug_forceUpdateFound", plain, false),
        row(&K::ui_debug_forceDisableUpdate, "ui_debug_forceDisableUpdate", plain, false),
        row(&K::ui_initialVpnConnection, "ui_initialVpnConnection", plain, false),
        row(&K::ui_debug_forceAppRating, "ui_debug_forceAppRating", plain, false),
        row(&K::ui_debug_showRatingPromptNotification, "ui_debug_showRatingPromptNotification", plain, false),
        row(&K::ui_debug_ratingPromptTriggerEvent, "ui_debug_ratingPromptTriggerEvent", optional, none<std::string>),
        row(&K::ui_debug_ratingPromptTriggerEventCount, "ui_debug_ratingPromptTriggerEventCount",
            optional, none<std::int64_t>),
        row(&K::ui_debug_ratingPromptTriggerEventDelay, "ui_debug_ratingPromptTriggerEventDelay",
            optional, none<std::int64_t>),
        row(&K::ui_debug_reviewPromptTriggerEvent, "ui_debug_reviewPromptTriggerEvent", optional, none<std::string>),
        row(&K::ui_debug_reviewPromptTriggerEventCount, "ui_debug_reviewPromptTriggerEventCount",
            optional, none<std::int64_t>),
        row(&K::ui_debug_reviewPromptType, "ui_debug_reviewPromptType", optional, none<std::string>),
        row(&K::ui_debug_reviewPromptSuccessDelay, "ui_debug_reviewPromptSuccessDelay", optional, none<std::int64_t>),
        row(&K::ui_debug_reviewPromptFailDelay, "ui_debug_reviewPromptFailDelay", optional, none<std::int64_t>),
        row(&K::ui_debug_mutualExclusionDurationMinutes, "ui_debug_mutualExclusionDurationMinutes",
            optional, none<std::int64_t>),
        row(&K::ui_shouldShowAlwaysStayProtected, "ui_shouldShowAlwaysStayProtected", plain, true),
        row(&K::ui_alwaysStayProtectedShownToWifiNames, "ui_alwaysStayProtectedShownToWifiNames", plain, empty),
        row(&K::ui_initialAppOpenDate, "ui_initialAppOpenDate", optional, none<Date>),
        row(&K::ui_appDidClose, "ui_appDidClose", plain, false),
        row(&K::ui_pauseSuggestionShown, "ui_pauseSuggestionShown", plain, false),
        row(&K::ui_connectionRatingDisconnectCount, "ui_connectionRatingDisconnectCount", plain, 0),
        row(&K::ui_isConnectionRatingVisible, "ui_isConnectionRatingVisible", plain, false),
        row(&K::ui_vireonIDPhoneSetupWasStarted, "ui_vireonIDPhoneSetupWasStarted", plain, false),
        row(&K::ui_shouldShowChangeLocationAlert, "ui_shouldShowChangeLocationAlert", plain, true),
        row(&K::ui_shouldShowRedDotVirIDTab, "ui_shouldShowRedDotVirIDTab", plain, true),
        row(&K::ui_shouldShowRedDotVirIDPhoneSegment, "ui_shouldShowRedDotVirIDPhoneSegment", plain, false),
        row(&K::ui_shouldShowRedDotVirIDEmailSegment, "ui_shouldShowRedDotVirIDEmailSegment", plain, false),
        row(&K::ui_virIdPhoneSetupFlowHasBeenShown, "ui_virIdPhoneSetupFlowHasBeenShown", plain, false),
        row(&K::ui_shouldRefetchVirIdConversationList, "ui_shouldRefetchVirIdConversationList", plain, false),
        row(&K::ui_conversationsRequiringMessagesReload, "ui_conversationsRequiringMessagesReload", plain, empty),
        row(&K::ui_isNewAltNumberFeatureAvailable, "ui_isNewAltNumberFeatureAvailable", plain, false),
        row(&K::ui_webContentBlockerIPV6Error, "ui_webContentBlockerIPV6Error", plain, false),
        row(&K::ui_shouldShowTrelvanePromotion, "ui_shouldShowTrelvanePromotion", plain, true),
        row(&K::ui_hasSeenTrelvaneExplanation, "ui_hasSeenTrelvaneExplanation", plain, false),
        row(&K::ui_shouldShowWebContentBlockerIntroNotification, "ui_shouldShowWebContentBlockerIntroNotification",
            plain, true),
        row(&K::ui_isInitialWebContentBlockerSetup, "ui_isInitialWebContentBlockerSetup", plain, true),
        row(&K::ui_debug_forceWebContentBlockerShortStateCheck, "ui_debug_forceWebContentBlockerShortStateCheck",
            plain, false),
    };
}

class SettingsUIKeysTest : public SettingsTestSupport::SettingsFixture {};

TEST_F(SettingsUIKeysTest, EveryKeyHasItsNameOptionalityAndDefault)
{
    const auto rows = declarationTable();
    // The loop checks only what is in the table, so a row deleted by accident would pass unnoticed
    // without this count. It does not compare with the real key list, which the next test does.
    ASSERT_EQ(rows.size(), 165u);
    // One suite serves all rows. That works because the checks only read, so no row can change
    // what a later one sees.
    for (const auto& r : rows) {
        r.check(*suite);
    }
    // The rows look only for their own key. This last check also catches a read that stored
    // something under another name.
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());
}

TEST_F(SettingsUIKeysTest, KeyNamesAreUniqueAndListedInDeclarationOrder)
{
    // Only the names are used here; the check closures are built along with the rows but never
    // run.
    std::vector<std::string> tableNames;
    for (const auto& r : declarationTable()) {
        tableNames.push_back(r.name);
    }
    // Compares element by element, so a missing key, an extra key and two swapped keys all fail.
    EXPECT_EQ(DeclaredUIKeys::allKeyNames(), tableNames);

    const auto& names = DeclaredUIKeys::allKeyNames();
    EXPECT_EQ(names.size(), 165u);
    // A set drops repeats, so an equal size means no name occurs twice. Two declarations with the
    // same name would overwrite each other's stored value.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // The count is a signed difference type, which is why the expected numbers below have no u
    // suffix, unlike the sizes above.
    const auto prefixed = [&](const std::string& prefix) {
        return std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
    };
    // 164 prefixed names plus the single one without a prefix make 165. The 20 debug names also
    // start with ui_, so they are part of the 164 and not added to it.
    EXPECT_EQ(prefixed("ui_"), 164);
    EXPECT_EQ(prefixed("ui_debug_"), 20);
    EXPECT_EQ(std::count(names.begin(), names.end(), "isFirstScanStartedFromAntivirusSection"), 1);
}

TEST_F(SettingsUIKeysTest, DateDefaultsFallOnTheirCalendarDays)
{
    // Locale, time zone and pattern are all fixed, as the machine's own settings could otherwise
    // shift the day or change the digits and make the text comparison fail.
    Platform::DateFormatter formatter;
    formatter.setLocale(Platform::Locale("en_US_POSIX"));
    formatter.setTimeZone(Platform::TimeZone::utc());
    formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
    // The distant-past value is 63114076800 / 86400 = 730487 days before 2001-01-01. Counting with
    // Gregorian rules all the way back gives 730485 days; the two extra days come from the Julian
    // calendar, which ICU uses for dates before October 1582. Deriving the constant from a purely
    // Gregorian calendar would therefore put it two days off.
    EXPECT_EQ(formatter.string(DeclaredUIKeys::ui_lastSentNotificationDate().read(*suite)), "0001-01-01 00:00:00");
    // Confirms the epoch constant through the calendar, independently of the number used in the
    // table.
    EXPECT_EQ(formatter.string(DeclaredUIKeys::ui_lastTimeAppRatingWasCalled().read(*suite)), "1970-01-01 00:00:00");
}

// ---- Stored forms: what a write through a declared key leaves in the suite ----------------------

using SettingsTestSupport::bytes;
using SettingsTestSupport::idA;
using SettingsTestSupport::idB;

using StoredCheck = std::function<void(const std::optional<PropertyListValue>&)>;

// Compares the whole stored object, type included. Passing nullopt states that the key must be
// absent, which is how the removal cases use it.
StoredCheck exactly(std::optional<PropertyListValue> expected)
{
    return [expected](const std::optional<PropertyListValue>& stored) { EXPECT_EQ(stored, expected); };
}

// Data holding this JSON (records' member order is not part of the form).
StoredCheck jsonEqualTo(std::string expected)
{
    // An ASSERT macro returns from the enclosing function, which has to return void. Here it
    // leaves only this closure, before the data pointer would be dereferenced.
    return [expected](const std::optional<PropertyListValue>& stored) {
        ASSERT_TRUE(stored && stored->asData());
        const auto& data = *stored->asData();
        // The stored bytes are parsed with exceptions turned off: malformed JSON gives a discarded
        // value, which equals nothing, so the check fails and prints the text instead of throwing.
        // Comparing parsed values also makes the order of members irrelevant.
        EXPECT_EQ(nlohmann::json::parse(data.begin(), data.end(), nullptr, false), nlohmann::json::parse(expected))
            << std::string(data.begin(), data.end());
    };
}

// Data holding a JSON array of `count` objects that each carry `field`.
StoredCheck jsonArrayOfObjectsWith(std::size_t count, std::string field)
{
    // A looser check than jsonEqualTo: it fixes the number of records and the presence of one
    // field, but says nothing about that field's value or about other fields.
    return [=](const std::optional<PropertyListValue>& stored) {
        ASSERT_TRUE(stored && stored->asData());
        const auto& data = *stored->asData();
        const auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
        // Together with the count below, this stops a non-array or a list of the wrong length
        // before the loop. An empty array would otherwise pass with no element looked at.
        ASSERT_TRUE(json.is_array()) << std::string(data.begin(), data.end());
        ASSERT_EQ(json.size(), count);
        for (const auto& element : json) {
            EXPECT_TRUE(element.is_object() && element.contains(field)) << element.dump();
        }
    };
}

// Plays the same part as Row: run hides the key's value type so that cases of all types fit in one
// list.
struct FormCase {
    std::string form;
    std::function<void(Platform::UserDefaults&)> run;
};

// Writes each value in turn through the key, then checks what the suite holds and that a read
// gives the last value back.
template <typename T>
FormCase form(std::string label, TypedKey<T> key, std::vector<T> writes, StoredCheck stored)
{
    // The key, the values and the checker are copied into the closure, because the temporaries
    // they come from are gone by the time the case runs.
    return FormCase{label, [=](Platform::UserDefaults& suite) {
                        SCOPED_TRACE(label + " (" + key.keyName() + ")");
                        // Only the last value decides the result; earlier ones set the scene.
                        // Writing Date{5} and then nullopt shows that a stored date is really
                        // removed, which writing nullopt alone to an empty suite could not prove.
                        // The list must not be empty, as writes.back() is used below.
                        for (const auto& value : writes) {
                            key.write(value, suite);
                        }
                        // The checker gets the raw object, possibly an empty optional. If one of
                        // its assertions fails, only the checker ends, and the read-back
                        // comparison below still runs.
                        stored(suite.object(key.keyName()));
                        // Shared records have no equality: compare what they encode to.
                        if constexpr (std::is_same_v<T, std::optional<WidgetClusterRef>> || std::is_same_v<T, std::vector<WidgetClusterRef>>) {
                            // Encodes both sides the same way, so the comparison covers whatever
                            // the encoding includes. A member that is not encoded would not be
                            // noticed here.
                            EXPECT_EQ(Support::Coding::encodeValue(key.read(suite)), Support::Coding::encodeValue(writes.back()));
                        } else {
                            EXPECT_EQ(key.read(suite), writes.back());
                        }
                    }};
}

// Makes a record whose country is fixed and whose name equals its city, so the cases only have to
// differ in id and city.
WidgetClusterRef cluster(const Support::UUID& id, std::string city)
{
    // The copy has to be made before the call: city is moved from among the arguments, and their
    // evaluation order is not fixed, so copying it there could pick up an already emptied string.
    auto name = city;
    return WidgetCluster::make(id, "DE", "Germany", std::move(city), std::move(name), WidgetClusterType::generic, nullptr, false,
                               std::nullopt);
}

TEST_F(SettingsUIKeysTest, WritesLeaveEachStoredFormInTheSuite)
{
    // One case per stored form, with both the plain and the removal side for optional keys. A few
    // are chosen for what they rule out: an optional false must be stored as false, not as an
    // absent key; the set {"b","a"} must be stored as ["a","b"], since std::set keeps its elements
    // sorted; and the UUID list idB, idA must keep that order, joined by a comma. Enumerations are
    // stored by raw value: darkMode as 1, staticIP as the text static_ip.
    const std::vector<FormCase> cases{
        form("boolean", K::ui_isSideBarVisible(), {false}, exactly(PropertyListValue(false))),
        form("optional boolean false, not nothing", K::ui_lastAutoConnectWifiNetworkIsUnsecure(),
             {std::optional<bool>(false)}, exactly(PropertyListValue(false))),
        form("integer", K::ui_lastFullScanTime(), {std::int64_t{5100}}, exactly(PropertyListValue(std::int64_t{5100}))),
        form("optional integer", K::ui_debug_antivirusDelayInOption(), {std::optional<std::int64_t>(-3)},
             exactly(PropertyListValue(std::int64_t{-3}))),
        form("string", K::ui_currentLanguage(), {std::string("de_de")}, exactly(PropertyListValue("de_de"))),
        form("date", K::ui_lastSentNotificationDate(), {Date{123.25}}, exactly(PropertyListValue(Date{123.25}))),
        form("optional date removed by writing nothing", K::ui_appRatingDelay(),
             {std::optional<Date>(Date{5}), std::nullopt}, exactly(std::nullopt)),
        form("integer raw value", K::ui_appearanceTheme(), {AppAppearanceTheme::darkMode},
             exactly(PropertyListValue(std::int64_t{1}))),
        form("text raw value", K::ui_clusterListFilter(), {OVClusterListFilter::staticIP},
             exactly(PropertyListValue("static_ip"))),
        form("optional raw value", K::ui_widgetToggleTriggeredStatus(),
             {std::optional<WidgetToggleTriggeredStatus>(WidgetToggleTriggeredStatus::turnedOff)},
             exactly(PropertyListValue(std::int64_t{1}))),
        form("JSON list of strings", K::ui_locationListExpandedRegionCodes(), {std::vector<std::string>{"eu", "us"}},
             exactly(PropertyListValue(bytes(R"(["eu","us"])")))),
        form("empty JSON list", K::ui_deliveredNotificationMessageIds(), {std::vector<std::string>{}},
             exactly(PropertyListValue(bytes("[]")))),
        form("UUID string, canonical upper case", K::ui_appRatingID(), {std::optional<Support::UUID>(idA)},
             exactly(PropertyListValue("6F9619FF-8B86-D011-B42D-00C04FC964FF"))),
        form("UUID removed by writing nothing", K::ui_appRatingID(), {std::optional<Support::UUID>(idA), std::nullopt},
             exactly(std::nullopt)),
        form("UUID list, in order", K::ui_favouriteClustersIDs(), {std::vector<Support::UUID>{idB, idA}},
             exactly(PropertyListValue("0E984725-C51C-4BF4-9960-E1C80E27ABA0,6F9619FF-8B86-D011-B42D-00C04FC964FF"))),
        form("JSON set", K::ui_conversationsRequiringMessagesReload(), {std::set<std::string>{"b", "a"}},
             exactly(PropertyListValue(bytes(R"(["a","b"])")))),
        form("dictionary", K::ui_removeTrustedNetworkAlertShownNetworkNames(),
             {std::map<std::string, std::int64_t>{{"home", 3}, {"cafe", 1}}},
             exactly(PropertyListValue(PropertyListDictionary{{"cafe", PropertyListValue(std::int64_t{1})},
                                                              {"home", PropertyListValue(std::int64_t{3})}}))),
        form("JSON record", K::ui_clusterListSortOption(),
             {SortOption{SortField::alphabetically, SortDirection::descending}},
             jsonEqualTo(R"({"field":"alphabetically","direction":"descending"})")),
        form("JSON record list", K::ui_recentClusters(),
             {std::vector<WidgetClusterRef>{cluster(idA, "Berlin"), cluster(idB, "Hamburg")}},
             jsonArrayOfObjectsWith(2, "countryCode")),
        form("optional JSON record", K::ui_selectedCluster(), {std::optional<WidgetClusterRef>(cluster(idB, "Köln"))},
             [](const std::optional<PropertyListValue>& stored) {
                 // Stops the checker before the pointer below is used if the key is absent or
                 // holds something other than data.
                 ASSERT_TRUE(stored && stored->asData());
                 // Parses with exceptions on, unlike the helpers above, so malformed JSON ends the
                 // test with a reported exception.
                 const auto json = nlohmann::json::parse(stored->asData()->begin(), stored->asData()->end());
                 // The city has a letter outside ASCII, so this also shows that UTF-8 text
                 // survives the encoding. A missing member makes at() throw instead of adding a
                 // null.
                 EXPECT_EQ(json.at("city"), "Köln");
             }),
    };
    // All cases share the suite without a reset. That works because a case checks only its own key
    // after its own last write, so even the two cases for ui_appRatingID do not disturb each
    // other: the second writes the id again before removing it.
    for (const auto& c : cases) {
        c.run(*suite);
    }
}


} // namespace
