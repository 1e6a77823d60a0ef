/*
 * Builds the typed keys of the UI settings group, each from its key string and the value that
 * stands when nothing is stored. The accessor's return type turns the braced pair into a TypedKey,
 * so that type fixes both what the default may be and how the value is stored. Compile-time checks
 * guard the enumerations kept by raw value. The accessors share no state and need no order, but
 * two of them take the current time as default and so differ from call to call. allKeyNames()
 * repeats the strings by hand, in the same order.
 */
#include "OVModels/Settings/DeclaredUIKeys.hpp"

namespace OVModels {

namespace {

// Gives the date keys below a short default that lies before any ordinary date, so a comparison
// with it comes out as "long ago". The unnamed namespace keeps the name local to this source file.
constexpr Platform::Date distantPast() { return Platform::Date::distantPast(); }

} // namespace

// Kept by raw value: without its raw representation an enumeration here would silently be stored
// as JSON, which other processes would not read.
static_assert(RawRepresentable<SettingsTab>);
// RawValueBridge stores just the raw value of a case. Cases may be reordered, but a raw value
// already in use has to stay the same: a stored one that names no case reads as nothing.
static_assert(RawRepresentable<AppAppearanceTheme>);
static_assert(RawRepresentable<OVClusterListFilter>);
static_assert(RawRepresentable<LocationListType>);
static_assert(RawRepresentable<WidgetConnectionStatus>);
// The key for this type is optional, yet the check names the enumeration itself, because that is
// the type that needs the raw representation.
static_assert(RawRepresentable<WidgetToggleTriggeredStatus>);
// A new enumeration used by a key in this group needs its own line here. The build does not fail
// when the line is left out, so the change to the JSON form would go unnoticed.
static_assert(RawRepresentable<PushNotificationCategory>);

// A plain flag with default false cannot tell "never written" from "written as false". Where that
// difference matters the group uses std::optional<bool>, as for
// ui_lastAutoConnectWifiNetworkIsUnsecure.
TypedKey<bool> DeclaredUIKeys::ui_isHideOnLaunch() { return {"ui_isHideOnLaunch", false}; }
TypedKey<bool> DeclaredUIKeys::ui_isStatusBarMode() { return {"ui_isStatusBarMode", false}; }
TypedKey<bool> DeclaredUIKeys::ui_dockIconVisible() { return {"ui_dockIconVisible", false}; }
TypedKey<bool> DeclaredUIKeys::ui_isDockUpdateShown() { return {"ui_isDockUpdateShown", false}; }
TypedKey<bool> DeclaredUIKeys::ui_isKillSwitchInitialDialogShown()
{
    return {"ui_isKillSwitchInitialDialogShown", false};
}
// Starts true, unlike the flags before it, so a reader sees true until false has been written.
TypedKey<bool> DeclaredUIKeys::ui_isSideBarVisible() { return {"ui_isSideBarVisible", true}; }
TypedKey<SettingsTab> DeclaredUIKeys::ui_settingsTab()
{
    // The default is given as a case, not as a raw value, so it follows the enumeration if the raw
    // representation of that case is ever looked up differently.
    return {"ui_settingsTab", SettingsTab::general};
}
TypedKey<bool> DeclaredUIKeys::ui_isUmbrixSwitchVisible() { return {"ui_isUmbrixSwitchVisible", false}; }
TypedKey<bool> DeclaredUIKeys::ui_isFirstScanShown() { return {"ui_isFirstScanShown", false}; }
// This key has no ui_ prefix, neither in the function name nor in the string. Adding the prefix
// for uniformity would cut off values stored under the present string, and code that picks UI keys
// by prefix would pass this one over.
TypedKey<bool> DeclaredUIKeys::isFirstScanStartedFromAntivirusSection()
{
    return {"isFirstScanStartedFromAntivirusSection", false};
}
TypedKey<bool> DeclaredUIKeys::ui_realTimeEnabled() { return {"ui_realTimeEnabled", false}; }
TypedKey<bool> DeclaredUIKeys::ui_isAntivirusNewDashboardAlertShown()
{
    return {"ui_isAntivirusNewDashboardAlertShown", false};
}
TypedKey<bool> DeclaredUIKeys::ui_antivirusManualOrScheduledScanBegan()
{
    return {"ui_antivirusManualOrScheduledScanBegan", false};
}
// Held as a bare integer, not as an enumeration, so none of the checks above covers it and a
// reader has to be ready for any number. The default 0 looks the same as a stored 0.
TypedKey<std::int64_t> DeclaredUIKeys::ui_lastAntivirusManualScanType()
{
    return {"ui_lastAntivirusManualScanType", 0};
}
// DateBridge accepts a stored date and nothing else: a number or a text in its place is not
// converted but reads as nothing, the same result as a key never written.
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastAntivirusManualScanStartDate()
{
    return {"ui_lastAntivirusManualScanStartDate", std::nullopt};
}
// The type carries no unit, so whoever writes this value must use the unit in which the default 55
// is meant. As the default is not zero, a positive value does not prove that one was ever stored.
TypedKey<std::int64_t> DeclaredUIKeys::ui_lastQuickScanTime() { return {"ui_lastQuickScanTime", 55}; }
// Follows the same rule as the quick scan value but has its own default, 4800; the two keys are
// independent and neither is computed from the other.
TypedKey<std::int64_t> DeclaredUIKeys::ui_lastFullScanTime() { return {"ui_lastFullScanTime", 4800}; }
TypedKey<bool> DeclaredUIKeys::ui_didShowRealTimeStuckAlert() { return {"ui_didShowRealTimeStuckAlert", false}; }
TypedKey<bool> DeclaredUIKeys::ui_subExpiredQuarantineAlertShown()
{
    return {"ui_subExpiredQuarantineAlertShown", false};
}
TypedKey<bool> DeclaredUIKeys::ui_finderSyncEnabledOnLaunch() { return {"ui_finderSyncEnabledOnLaunch", false}; }
TypedKey<bool> DeclaredUIKeys::ui_ransomwareShieldEnabled() { return {"ui_ransomwareShieldEnabled", false}; }
TypedKey<bool> DeclaredUIKeys::ui_webcamProtectionEnabled() { return {"ui_webcamProtectionEnabled", false}; }
TypedKey<bool> DeclaredUIKeys::ui_hideRestartAppAlert() { return {"ui_hideRestartAppAlert", false}; }
TypedKey<bool> DeclaredUIKeys::ui_webcamAddAppsAlertShown() { return {"ui_webcamAddAppsAlertShown", false}; }
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastTimeWebcamFeedbackAsked()
{
    return {"ui_lastTimeWebcamFeedbackAsked", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_autoDeleteIntroDialogShown() { return {"ui_autoDeleteIntroDialogShown", false}; }
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastTimeRealtimeFeedbackAsked()
{
    return {"ui_lastTimeRealtimeFeedbackAsked", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_autoDeleteEnabled() { return {"ui_autoDeleteEnabled", false}; }
TypedKey<bool> DeclaredUIKeys::ui_autoDeleteQuarantineDialogShown()
{
    return {"ui_autoDeleteQuarantineDialogShown", false};
}
TypedKey<bool> DeclaredUIKeys::ui_scheduledScanFeedbackAsked() { return {"ui_scheduledScanFeedbackAsked", false}; }
// Nothing and 0 are different answers here: an empty optional means no number was ever stored,
// while 0 is a number someone wrote. Calling value_or(0) would merge the two.
TypedKey<std::optional<std::int64_t>> DeclaredUIKeys::ui_activeScheduledScans()
{
    return {"ui_activeScheduledScans", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_isLanguageRemovalModalShownForFirstTime()
{
    return {"ui_isLanguageRemovalModalShownForFirstTime", false};
}
// This key and the next two use the distant past instead of an optional. A check such as "has
// enough time passed since the last one" then holds on the first run without a special case for
// nothing stored.
TypedKey<Platform::Date> DeclaredUIKeys::ui_lastSentUnremovableMalwareEvent()
{
    return {"ui_lastSentUnremovableMalwareEvent", distantPast()};
}
TypedKey<Platform::Date> DeclaredUIKeys::ui_lastTimeEndpointSecurityEventSent()
{
    return {"ui_lastTimeEndpointSecurityEventSent", distantPast()};
}
TypedKey<Platform::Date> DeclaredUIKeys::ui_lastTimeAntivirusFeedbackAsked()
{
    return {"ui_lastTimeAntivirusFeedbackAsked", distantPast()};
}
TypedKey<bool> DeclaredUIKeys::ui_quarantineFilesReviewed() { return {"ui_quarantineFilesReviewed", false}; }
// The default is the moment of the call, not a fixed date. While nothing is stored, a key built at
// 10:00 and one built at 10:05 carry defaults five minutes apart, so the time elapsed since this
// date stays near zero until a date is written.
TypedKey<Platform::Date> DeclaredUIKeys::ui_lastQuarantineFileReviewDate()
{
    return {"ui_lastQuarantineFileReviewDate", Platform::Date::now()};
}
TypedKey<bool> DeclaredUIKeys::ui_isRansomwareFoldersInitialized()
{
    return {"ui_isRansomwareFoldersInitialized", false};
}
TypedKey<bool> DeclaredUIKeys::ui_isRansomwareFoldersOnboardingShown()
{
    return {"ui_isRansomwareFoldersOnboardingShown", false};
}
TypedKey<bool> DeclaredUIKeys::ui_isRansomwareTrustedAppsOnboardingShown()
{
    return {"ui_isRansomwareTrustedAppsOnboardingShown", false};
}
// Optional, whereas ui_lastTimeAntivirusFeedbackAsked starts from the distant past. Code shared
// between the feedback dates has to cope with both conventions.
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastTimeRansomwareFeedbackAsked()
{
    return {"ui_lastTimeRansomwareFeedbackAsked", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_ransomwareShieldFeedbackAsked()
{
    return {"ui_ransomwareShieldFeedbackAsked", false};
}
TypedKey<bool> DeclaredUIKeys::ui_hideAvAppTerminateAlert() { return {"ui_hideAvAppTerminateAlert", false}; }
TypedKey<bool> DeclaredUIKeys::ui_oneExpiredNotificationShown() { return {"ui_oneExpiredNotificationShown", false}; }
TypedKey<bool> DeclaredUIKeys::ui_debug_simulateSystemExtensionError()
{
    return {"ui_debug_simulateSystemExtensionError", false};
}
// The default 340 is above 100, so code that reads or edits this value must not clamp it to the
// range 0 to 100.
TypedKey<std::int64_t> DeclaredUIKeys::ui_debug_antivirusCpuMonitorPercentage()
{
    return {"ui_debug_antivirusCpuMonitorPercentage", 340};
}
TypedKey<bool> DeclaredUIKeys::ui_debug_antivirusCpuMonitorIsEnabled()
{
    return {"ui_debug_antivirusCpuMonitorIsEnabled", false};
}
// An empty optional is the state without any chosen delay and differs from a stored 0, which is a
// delay someone did choose.
TypedKey<std::optional<std::int64_t>> DeclaredUIKeys::ui_debug_antivirusDelayInOption()
{
    return {"ui_debug_antivirusDelayInOption", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_debug_showQuarantineDeleteFailureAlert()
{
    return {"ui_debug_showQuarantineDeleteFailureAlert", false};
}
TypedKey<bool> DeclaredUIKeys::ui_realTimeUpgradedNotificationShown()
{
    return {"ui_realTimeUpgradedNotificationShown", false};
}
TypedKey<bool> DeclaredUIKeys::ui_realTimeUpgradedDialogShown() { return {"ui_realTimeUpgradedDialogShown", false}; }
// The configurations and the ids of the next key are stored apart. Nothing in the keys keeps them
// in step, so code that relies on both has to update both.
TypedKey<std::vector<LocationSelectionConfig>> DeclaredUIKeys::ui_favouriteClusters()
{
    return {"ui_favouriteClusters", {}};
}
// UUIDListBridge writes the whole list as one text, the ids joined by commas: two ids give one
// comma, a single id gives none, and an empty list gives an empty text.
TypedKey<std::vector<Support::UUID>> DeclaredUIKeys::ui_favouriteClustersIDs()
{
    return {"ui_favouriteClustersIDs", {}};
}
TypedKey<std::vector<std::string>> DeclaredUIKeys::ui_locationListExpandedRegionCodes()
{
    return {"ui_locationListExpandedRegionCodes", {}};
}
// The default is a case of its own, so following the system is an explicit value that can also be
// written back, not the absence of a choice.
TypedKey<AppAppearanceTheme> DeclaredUIKeys::ui_appearanceTheme()
{
    return {"ui_appearanceTheme", AppAppearanceTheme::followSystem};
}
// Nothing means that no id was assigned. The id is stored as its text, and a text that cannot be
// parsed as a UUID also reads as nothing.
TypedKey<std::optional<Support::UUID>> DeclaredUIKeys::ui_appRatingID() { return {"ui_appRatingID", std::nullopt}; }
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_appRatingDelay()
{
    return {"ui_appRatingDelay", std::nullopt};
}
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastAppRatingShownDate()
{
    return {"ui_lastAppRatingShownDate", std::nullopt};
}
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastTimeConnectionRatingGiven()
{
    return {"ui_lastTimeConnectionRatingGiven", std::nullopt};
}
// The counter, the attempt dates and the configuration hash are separate keys written one at a
// time. A reader may find one already updated and another still old, and resetting the counter to
// 0 leaves the others untouched.
TypedKey<std::int64_t> DeclaredUIKeys::ui_ratingPromptTriggerEventCount()
{
    return {"ui_ratingPromptTriggerEventCount", 0};
}
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastRatingPromptAttemptDate()
{
    return {"ui_lastRatingPromptAttemptDate", std::nullopt};
}
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastReviewPromptAttemptDate()
{
    return {"ui_lastReviewPromptAttemptDate", std::nullopt};
}
TypedKey<std::optional<std::string>> DeclaredUIKeys::ui_ratingPromptConfigHash()
{
    return {"ui_ratingPromptConfigHash", std::nullopt};
}
// Counts apart from ui_ratingPromptTriggerEventCount. The two names differ in one word and have
// the same type, so the compiler will not catch one being used for the other.
TypedKey<std::int64_t> DeclaredUIKeys::ui_reviewPromptTriggerEventCount()
{
    return {"ui_reviewPromptTriggerEventCount", 0};
}
// Success and failure have a date each, so both may be set at once; which came last is found by
// comparing them, after checking that each is there.
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastReviewPromptSuccessDate()
{
    return {"ui_lastReviewPromptSuccessDate", std::nullopt};
}
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastReviewPromptFailDate()
{
    return {"ui_lastReviewPromptFailDate", std::nullopt};
}
TypedKey<std::optional<std::string>> DeclaredUIKeys::ui_reviewPromptConfigHash()
{
    return {"ui_reviewPromptConfigHash", std::nullopt};
}
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastCollisionPreventionEventDate()
{
    return {"ui_lastCollisionPreventionEventDate", std::nullopt};
}
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_appMigrationDate()
{
    return {"ui_appMigrationDate", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_isOnboardingShownForFirstTime()
{
    return {"ui_isOnboardingShownForFirstTime", false};
}
// The screen number is part of the stored string. If screens are reordered or one is put in
// between, renumbering these keys would attach a flag already stored to a different screen; a new
// string avoids that.
TypedKey<bool> DeclaredUIKeys::ui_isOnboardingScreen1ShownForFirstTime()
{
    return {"ui_isOnboardingScreen1ShownForFirstTime", false};
}
TypedKey<bool> DeclaredUIKeys::ui_isOnboardingScreen2ShownForFirstTime()
{
    return {"ui_isOnboardingScreen2ShownForFirstTime", false};
}
TypedKey<bool> DeclaredUIKeys::ui_isOnboardingScreen3ShownForFirstTime()
{
    return {"ui_isOnboardingScreen3ShownForFirstTime", false};
}
TypedKey<bool> DeclaredUIKeys::ui_isOnboardingScreen4ShownForFirstTime()
{
    return {"ui_isOnboardingScreen4ShownForFirstTime", false};
}
TypedKey<bool> DeclaredUIKeys::ui_isOnboardingScreen5ShownForFirstTime()
{
    return {"ui_isOnboardingScreen5ShownForFirstTime", false};
}
TypedKey<bool> DeclaredUIKeys::ui_multihopIntroductoryAlertShowForFirstTime()
{
    return {"ui_multihopIntroductoryAlertShowForFirstTime", false};
}
// Starts true, so the value seen before the first write is the expanded one.
TypedKey<bool> DeclaredUIKeys::ui_isTopConnectionCardViewExpanded()
{
    return {"ui_isTopConnectionCardViewExpanded", true};
}
// This default and that of ui_locationListType are both called locations but belong to different
// enumerations. The keys are independent, and a value of one cannot be passed for the other.
TypedKey<OVClusterListFilter> DeclaredUIKeys::ui_clusterListFilter()
{
    return {"ui_clusterListFilter", OVClusterListFilter::locations};
}
TypedKey<LocationListType> DeclaredUIKeys::ui_locationListType()
{
    return {"ui_locationListType", LocationListType::locations};
}
// A sort option joins a field and a direction, so it is no single raw value and does not appear
// among the checks at the top. Both parts are stored under this one key and change together.
TypedKey<ClusterListModel::SortOption> DeclaredUIKeys::ui_clusterListSortOption()
{
    // The inner braces build the option from its two parts: by load, ascending, which puts the
    // lowest load first.
    return {"ui_clusterListSortOption",
            {ClusterListModel::SortField::byLoad, ClusterListModel::SortDirection::ascending}};
}
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastDiagnosticsSentDate()
{
    return {"ui_lastDiagnosticsSentDate", std::nullopt};
}
// The default here is the Unix epoch, 1 January 1970, and not the distant past used by the other
// dates of this kind. Code that tests for "never" by comparing with distantPast() would not
// recognise it.
TypedKey<Platform::Date> DeclaredUIKeys::ui_lastTimeAppRatingWasCalled()
{
    return {"ui_lastTimeAppRatingWasCalled", Platform::Date::fromUnixSeconds(0)};
}
TypedKey<bool> DeclaredUIKeys::ui_isTransferredDataVisible() { return {"ui_isTransferredDataVisible", true}; }
// The default is spelt in lower case with an underscore. A comparison with a form such as en-US
// fails unless both sides are normalised first.
TypedKey<std::string> DeclaredUIKeys::ui_currentLanguage() { return {"ui_currentLanguage", std::string("en_us")}; }
// Kept as plain text, not as a Support::UUID, so the type does not ensure that the content is a
// well-formed id; a reader that needs a UUID has to parse it and handle failure.
TypedKey<std::string> DeclaredUIKeys::ui_widgetCurrentClusterID() { return {"ui_widgetCurrentClusterID", {}}; }
// Nothing is a state besides the cases of the enumeration. A stored raw value that names no case
// reads as nothing too, so the two situations look alike to a reader.
TypedKey<std::optional<WidgetToggleTriggeredStatus>> DeclaredUIKeys::ui_widgetToggleTriggeredStatus()
{
    return {"ui_widgetToggleTriggeredStatus", std::nullopt};
}
// Not optional: a reader gets disconnected until another status is written, and cannot tell that
// default from a status really recorded.
TypedKey<WidgetConnectionStatus> DeclaredUIKeys::ui_widgetStatus()
{
    return {"ui_widgetStatus", WidgetConnectionStatus::disconnected};
}
// This date and the two after it are stored separately. None is derived from the others, so code
// that finishes a scan has to write each date it wants to change.
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastCompletedScan()
{
    return {"ui_lastCompletedScan", std::nullopt};
}
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastFinishedQuickScan()
{
    return {"ui_lastFinishedQuickScan", std::nullopt};
}
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_lastFinishedFullScan()
{
    return {"ui_lastFinishedFullScan", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_needToSendScanDataToWebApp() { return {"ui_needToSendScanDataToWebApp", false}; }
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_threatFoundDate()
{
    return {"ui_threatFoundDate", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_isRestrictedMode() { return {"ui_isRestrictedMode", false}; }
TypedKey<bool> DeclaredUIKeys::ui_continueAntivirusSetup() { return {"ui_continueAntivirusSetup", false}; }
TypedKey<std::int64_t> DeclaredUIKeys::ui_connectButtonPresses() { return {"ui_connectButtonPresses", 0}; }
// The second key whose default is the time of the call. A reader that needs a fixed starting point
// has to write the date once and then read it back; otherwise the default moves forward with the
// clock.
TypedKey<Platform::Date> DeclaredUIKeys::ui_pushPermissionDate()
{
    return {"ui_pushPermissionDate", Platform::Date::now()};
}
// Starts true, so the first reader sees the dialog as wanted, and false has to be written to turn
// that off.
TypedKey<bool> DeclaredUIKeys::ui_showPushPermissionDialog() { return {"ui_showPushPermissionDialog", true}; }
TypedKey<bool> DeclaredUIKeys::ui_iterableFirstConnectionSent() { return {"ui_iterableFirstConnectionSent", false}; }
TypedKey<bool> DeclaredUIKeys::ui_iterableLoggedInEventSent() { return {"ui_iterableLoggedInEventSent", false}; }
TypedKey<bool> DeclaredUIKeys::ui_isIpRotatorDescriptionShown() { return {"ui_isIpRotatorDescriptionShown", false}; }
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_legacyWidgetWarningShownDate()
{
    return {"ui_legacyWidgetWarningShownDate", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_isFullNavigationVisible() { return {"ui_isFullNavigationVisible", true}; }
TypedKey<bool> DeclaredUIKeys::ui_lastConnectionDueToUnsafeNetwork()
{
    return {"ui_lastConnectionDueToUnsafeNetwork", false};
}
TypedKey<bool> DeclaredUIKeys::ui_dontShowAgainUnsafeNetworkAlert()
{
    return {"ui_dontShowAgainUnsafeNetworkAlert", false};
}
// RawValueBridge also reads a stored value that names no case as nothing, so a category removed
// from the enumeration later looks as if none had been sent.
TypedKey<std::optional<PushNotificationCategory>> DeclaredUIKeys::ui_lastSentNotificationCategory()
{
    return {"ui_lastSentNotificationCategory", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_showAutoConnectNotification() { return {"ui_showAutoConnectNotification", false}; }
TypedKey<bool> DeclaredUIKeys::ui_showAutoDisconnectNotification()
{
    return {"ui_showAutoDisconnectNotification", false};
}
TypedKey<bool> DeclaredUIKeys::ui_canConnectFromWidget() { return {"ui_canConnectFromWidget", true}; }
// A vector keeps order and duplicates. Code that adds a name must look for it first if each is to
// appear once; adding "Home" twice gives two entries.
TypedKey<std::vector<std::string>> DeclaredUIKeys::ui_addToTrustedNetworkAlertShownNetworkNames()
{
    return {"ui_addToTrustedNetworkAlertShownNetworkNames", {}};
}
TypedKey<bool> DeclaredUIKeys::ui_searchWidgetWasOpened() { return {"ui_searchWidgetWasOpened", false}; }
TypedKey<bool> DeclaredUIKeys::ui_vpnWidgetWasOpened() { return {"ui_vpnWidgetWasOpened", false}; }
// Maps a name to an integer, where the matching add list above holds names alone. DictionaryBridge
// reads all or nothing: with 1 stored for one name and the text "2" for another, the whole map
// reads as nothing, not as a map with one entry.
TypedKey<std::map<std::string, std::int64_t>> DeclaredUIKeys::ui_removeTrustedNetworkAlertShownNetworkNames()
{
    return {"ui_removeTrustedNetworkAlertShownNetworkNames", {}};
}
TypedKey<bool> DeclaredUIKeys::ui_isAppleEmailHidden() { return {"ui_isAppleEmailHidden", false}; }
TypedKey<bool> DeclaredUIKeys::ui_isAutoConnectPreferencesScreenShownFirstTime()
{
    return {"ui_isAutoConnectPreferencesScreenShownFirstTime", false};
}
// Starts in the distant past, so a minimum interval since the last notification counts as elapsed
// when none has been recorded. The category of that notification is a separate optional key and
// has to be written along with it.
TypedKey<Platform::Date> DeclaredUIKeys::ui_lastSentNotificationDate()
{
    return {"ui_lastSentNotificationDate", distantPast()};
}
// Steps are kept as texts, so the stored strings must stay stable: a step whose text changes is no
// longer found in the list.
TypedKey<std::vector<std::string>> DeclaredUIKeys::ui_connectionOnboardingSeenSteps()
{
    return {"ui_connectionOnboardingSeenSteps", {}};
}
TypedKey<std::int64_t> DeclaredUIKeys::ui_numberOfAutoConnectOnboardingSkips()
{
    return {"ui_numberOfAutoConnectOnboardingSkips", 0};
}
TypedKey<bool> DeclaredUIKeys::ui_isUnsupportedOSAlertShown() { return {"ui_isUnsupportedOSAlertShown", false}; }
// The selected cluster is an optional single value and the recent ones below are a list. Writing a
// selection does not add it to the list.
TypedKey<std::optional<WidgetClusterRef>> DeclaredUIKeys::ui_selectedCluster()
{
    return {"ui_selectedCluster", std::nullopt};
}
// The type sets neither a length limit nor an order, and does not drop duplicates; code that adds
// a cluster has to see to all three.
TypedKey<std::vector<WidgetClusterRef>> DeclaredUIKeys::ui_recentClusters() { return {"ui_recentClusters", {}}; }
// The name and the flag after it describe one network but are two keys. Write both together, or
// the flag may be read against the name of another network.
TypedKey<std::optional<std::string>> DeclaredUIKeys::ui_lastAutoConnectWifiNetworkName()
{
    return {"ui_lastAutoConnectWifiNetworkName", std::nullopt};
}
// Three states again: an empty optional means that nothing was recorded about the network, which
// is not the same as false.
TypedKey<std::optional<bool>> DeclaredUIKeys::ui_lastAutoConnectWifiNetworkIsUnsecure()
{
    return {"ui_lastAutoConnectWifiNetworkIsUnsecure", std::nullopt};
}
// Nothing in the key bounds this list. It grows by whatever is added until the code that writes it
// removes entries.
TypedKey<std::vector<std::string>> DeclaredUIKeys::ui_deliveredNotificationMessageIds()
{
    return {"ui_deliveredNotificationMessageIds", {}};
}
TypedKey<bool> DeclaredUIKeys::ui_dedicatedIpIntroductoryShown() { return {"ui_dedicatedIpIntroductoryShown", false}; }
TypedKey<bool> DeclaredUIKeys::ui_dedicatedIpTabWasVisited() { return {"ui_dedicatedIpTabWasVisited", false}; }
TypedKey<bool> DeclaredUIKeys::ui_isInvisibleOnLanChangedByUser()
{
    return {"ui_isInvisibleOnLanChangedByUser", false};
}
// The spelling in this group varies: vireonId here, virID in the next key, vireonIDPhone and virId
// further down. Copy the strings exactly, since a different capital letter names a different key.
TypedKey<bool> DeclaredUIKeys::ui_vireonIdWasVisited() { return {"ui_vireonIdWasVisited", false}; }
TypedKey<std::optional<std::string>> DeclaredUIKeys::ui_virIDLastSelectedSegmentID()
{
    return {"ui_virIDLastSelectedSegmentID", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_debug_forceDisabledSDNNotifications()
{
    return {"ui_debug_forceDisabledSDNNotifications", false};
}
TypedKey<bool> DeclaredUIKeys::ui_debug_forceUpdateFound() { return {"ui_debug_forceUpdateFound", false}; }
TypedKey<bool> DeclaredUIKeys::ui_debug_forceDisableUpdate() { return {"ui_debug_forceDisableUpdate", false}; }
TypedKey<bool> DeclaredUIKeys::ui_initialVpnConnection() { return {"ui_initialVpnConnection", false}; }
TypedKey<bool> DeclaredUIKeys::ui_debug_forceAppRating() { return {"ui_debug_forceAppRating", false}; }
TypedKey<bool> DeclaredUIKeys::ui_debug_showRatingPromptNotification()
{
    return {"ui_debug_showRatingPromptNotification", false};
}
// These optional debug values are kept under keys of their own and leave the ordinary counters and
// dates alone. Nothing stored means no debug value; a stored 0 is a value and must not be treated
// as absent.
TypedKey<std::optional<std::string>> DeclaredUIKeys::ui_debug_ratingPromptTriggerEvent()
{
    return {"ui_debug_ratingPromptTriggerEvent", std::nullopt};
}
TypedKey<std::optional<std::int64_t>> DeclaredUIKeys::ui_debug_ratingPromptTriggerEventCount()
{
    return {"ui_debug_ratingPromptTriggerEventCount", std::nullopt};
}
// The type states no unit for this delay, so the code that writes it and the code that reads it
// have to agree on one.
TypedKey<std::optional<std::int64_t>> DeclaredUIKeys::ui_debug_ratingPromptTriggerEventDelay()
{
    return {"ui_debug_ratingPromptTriggerEventDelay", std::nullopt};
}
TypedKey<std::optional<std::string>> DeclaredUIKeys::ui_debug_reviewPromptTriggerEvent()
{
    return {"ui_debug_reviewPromptTriggerEvent", std::nullopt};
}
TypedKey<std::optional<std::int64_t>> DeclaredUIKeys::ui_debug_reviewPromptTriggerEventCount()
{
    return {"ui_debug_reviewPromptTriggerEventCount", std::nullopt};
}
TypedKey<std::optional<std::string>> DeclaredUIKeys::ui_debug_reviewPromptType()
{
    return {"ui_debug_reviewPromptType", std::nullopt};
}
// The success and failure delays are independent optionals; one can be set while the other is
// nothing, so each needs its own check.
TypedKey<std::optional<std::int64_t>> DeclaredUIKeys::ui_debug_reviewPromptSuccessDelay()
{
    return {"ui_debug_reviewPromptSuccessDelay", std::nullopt};
}
TypedKey<std::optional<std::int64_t>> DeclaredUIKeys::ui_debug_reviewPromptFailDelay()
{
    return {"ui_debug_reviewPromptFailDelay", std::nullopt};
}
// Here the unit is part of the key string: a stored 90 is an hour and a half. Switching to seconds
// would need a new string, or values already stored would be misread.
TypedKey<std::optional<std::int64_t>> DeclaredUIKeys::ui_debug_mutualExclusionDurationMinutes()
{
    return {"ui_debug_mutualExclusionDurationMinutes", std::nullopt};
}
// The flag applies as a whole, while the next key lists single network names. Clearing one does
// not clear the other.
TypedKey<bool> DeclaredUIKeys::ui_shouldShowAlwaysStayProtected() { return {"ui_shouldShowAlwaysStayProtected", true}; }
TypedKey<std::vector<std::string>> DeclaredUIKeys::ui_alwaysStayProtectedShownToWifiNames()
{
    return {"ui_alwaysStayProtectedShownToWifiNames", {}};
}
// Empty until a date is written. Code that records a first occurrence has to test for nothing
// before writing, or a later run replaces the date.
TypedKey<std::optional<Platform::Date>> DeclaredUIKeys::ui_initialAppOpenDate()
{
    return {"ui_initialAppOpenDate", std::nullopt};
}
TypedKey<bool> DeclaredUIKeys::ui_appDidClose() { return {"ui_appDidClose", false}; }
TypedKey<bool> DeclaredUIKeys::ui_pauseSuggestionShown() { return {"ui_pauseSuggestionShown", false}; }
TypedKey<std::int64_t> DeclaredUIKeys::ui_connectionRatingDisconnectCount()
{
    return {"ui_connectionRatingDisconnectCount", 0};
}
TypedKey<bool> DeclaredUIKeys::ui_isConnectionRatingVisible() { return {"ui_isConnectionRatingVisible", false}; }
TypedKey<bool> DeclaredUIKeys::ui_vireonIDPhoneSetupWasStarted() { return {"ui_vireonIDPhoneSetupWasStarted", false}; }
TypedKey<bool> DeclaredUIKeys::ui_shouldShowChangeLocationAlert() { return {"ui_shouldShowChangeLocationAlert", true}; }
// The tab starts true but the two segment flags after it start false, so before anything is
// written the tab is marked without either segment being marked.
TypedKey<bool> DeclaredUIKeys::ui_shouldShowRedDotVirIDTab() { return {"ui_shouldShowRedDotVirIDTab", true}; }
TypedKey<bool> DeclaredUIKeys::ui_shouldShowRedDotVirIDPhoneSegment()
{
    return {"ui_shouldShowRedDotVirIDPhoneSegment", false};
}
TypedKey<bool> DeclaredUIKeys::ui_shouldShowRedDotVirIDEmailSegment()
{
    return {"ui_shouldShowRedDotVirIDEmailSegment", false};
}
TypedKey<bool> DeclaredUIKeys::ui_virIdPhoneSetupFlowHasBeenShown()
{
    return {"ui_virIdPhoneSetupFlowHasBeenShown", false};
}
TypedKey<bool> DeclaredUIKeys::ui_shouldRefetchVirIdConversationList()
{
    return {"ui_shouldRefetchVirIdConversationList", false};
}
// DefaultsSetBridge stores the set as a JSON array in iteration order. std::set is sorted, so
// equal sets give the same sequence however they were filled: inserting b, a, b yields a, b.
// Duplicates in a stored array collapse on reading, and data that does not decode is logged and
// reads as nothing.
TypedKey<std::set<std::string>> DeclaredUIKeys::ui_conversationsRequiringMessagesReload()
{
    return {"ui_conversationsRequiringMessagesReload", {}};
}
TypedKey<bool> DeclaredUIKeys::ui_isNewAltNumberFeatureAvailable()
{
    return {"ui_isNewAltNumberFeatureAvailable", false};
}
TypedKey<bool> DeclaredUIKeys::ui_webContentBlockerIPV6Error() { return {"ui_webContentBlockerIPV6Error", false}; }
// Starts true while the key after it starts false. They are separate flags, so setting the second
// does not switch the first off.
TypedKey<bool> DeclaredUIKeys::ui_shouldShowTrelvanePromotion() { return {"ui_shouldShowTrelvanePromotion", true}; }
TypedKey<bool> DeclaredUIKeys::ui_hasSeenTrelvaneExplanation() { return {"ui_hasSeenTrelvaneExplanation", false}; }
TypedKey<bool> DeclaredUIKeys::ui_shouldShowWebContentBlockerIntroNotification()
{
    return {"ui_shouldShowWebContentBlockerIntroNotification", true};
}
// Starts true and has to be written as false once the setup is over; until then each run reads
// true again.
TypedKey<bool> DeclaredUIKeys::ui_isInitialWebContentBlockerSetup()
{
    return {"ui_isInitialWebContentBlockerSetup", true};
}
TypedKey<bool> DeclaredUIKeys::ui_debug_forceWebContentBlockerShortStateCheck()
{
    return {"ui_debug_forceWebContentBlockerShortStateCheck", false};
}

// Follows the order of the accessors above, including the one name without the ui_ prefix. A new
// accessor needs its string here as well, since nothing checks the two against each other at build
// time.
const std::vector<std::string>& DeclaredUIKeys::allKeyNames()
{
    // Built once, on the first call, even when several threads arrive together; the strings are
    // not created again for later callers.
    static const std::vector<std::string> names{
        "ui_isHideOnLaunch",
        "ui_isStatusBarMode",
        "ui_dockIconVisible",
        "ui_isDockUpdateShown",
        "ui_isKillSwitchInitialDialogShown",
        "ui_isSideBarVisible",
        "ui_settingsTab",
        "ui_isUmbrixSwitchVisible",
        "ui_isFirstScanShown",
        "isFirstScanStartedFromAntivirusSection",
        "ui_realTimeEnabled",
        "ui_isAntivirusNewDashboardAlertShown",
        "ui_antivirusManualOrScheduledScanBegan",
        "ui_lastAntivirusManualScanType",
        "ui_lastAntivirusManualScanStartDate",
        "ui_lastQuickScanTime",
        "ui_lastFullScanTime",
        "ui_didShowRealTimeStuckAlert",
        "ui_subExpiredQuarantineAlertShown",
        "ui_finderSyncEnabledOnLaunch",
        "ui_ransomwareShieldEnabled",
        "ui_webcamProtectionEnabled",
        "ui_hideRestartAppAlert",
        "ui_webcamAddAppsAlertShown",
        "ui_lastTimeWebcamFeedbackAsked",
        "ui_autoDeleteIntroDialogShown",
        "ui_lastTimeRealtimeFeedbackAsked",
        "ui_autoDeleteEnabled",
        "ui_autoDeleteQuarantineDialogShown",
        "ui_scheduledScanFeedbackAsked",
        "ui_activeScheduledScans",
        "ui_isLanguageRemovalModalShownForFirstTime",
        "ui_lastSentUnremovableMalwareEvent",
        "ui_lastTimeEndpointSecurityEventSent",
        "ui_lastTimeAntivirusFeedbackAsked",
        "ui_quarantineFilesReviewed",
        "ui_lastQuarantineFileReviewDate",
        "ui_isRansomwareFoldersInitialized",
        "ui_isRansomwareFoldersOnboardingShown",
        "ui_isRansomwareTrustedAppsOnboardingShown",
        "ui_lastTimeRansomwareFeedbackAsked",
        "ui_ransomwareShieldFeedbackAsked",
        "ui_hideAvAppTerminateAlert",
        "ui_oneExpiredNotificationShown",
        "ui_debug_simulateSystemExtensionError",
        "ui_debug_antivirusCpuMonitorPercentage",
        "ui_debug_antivirusCpuMonitorIsEnabled",
        "ui_debug_antivirusDelayInOption",
        "ui_debug_showQuarantineDeleteFailureAlert",
        "ui_realTimeUpgradedNotificationShown",
        "ui_realTimeUpgradedDialogShown",
        "ui_favouriteClusters",
        "ui_favouriteClustersIDs",
        "ui_locationListExpandedRegionCodes",
        "ui_appearanceTheme",
        "ui_appRatingID",
        "ui_appRatingDelay",
        "ui_lastAppRatingShownDate",
        "ui_lastTimeConnectionRatingGiven",
        "ui_ratingPromptTriggerEventCount",
        "ui_lastRatingPromptAttemptDate",
        "ui_lastReviewPromptAttemptDate",
        "ui_ratingPromptConfigHash",
        "ui_reviewPromptTriggerEventCount",
        "ui_lastReviewPromptSuccessDate",
        "ui_lastReviewPromptFailDate",
        "ui_reviewPromptConfigHash",
        "ui_lastCollisionPreventionEventDate",
        "ui_appMigrationDate",
        "ui_isOnboardingShownForFirstTime",
        "ui_isOnboardingScreen1ShownForFirstTime",
        "ui_isOnboardingScreen2ShownForFirstTime",
        "ui_isOnboardingScreen3ShownForFirstTime",
        "ui_isOnboardingScreen4ShownForFirstTime",
        "ui_isOnboardingScreen5ShownForFirstTime",
        "ui_multihopIntroductoryAlertShowForFirstTime",
        "ui_isTopConnectionCardViewExpanded",
        "ui_clusterListFilter",
        "ui_locationListType",
        "ui_clusterListSortOption",
        "ui_lastDiagnosticsSentDate",
        "ui_lastTimeAppRatingWasCalled",
        "ui_isTransferredDataVisible",
        "ui_currentLanguage",
        "ui_widgetCurrentClusterID",
        "ui_widgetToggleTriggeredStatus",
        "ui_widgetStatus",
        "ui_lastCompletedScan",
        "ui_lastFinishedQuickScan",
        "ui_lastFinishedFullScan",
        "ui_needToSendScanDataToWebApp",
        "ui_threatFoundDate",
        "ui_isRestrictedMode",
        "ui_continueAntivirusSetup",
        "ui_connectButtonPresses",
        "ui_pushPermissionDate",
        "ui_showPushPermissionDialog",
        "ui_iterableFirstConnectionSent",
        "ui_iterableLoggedInEventSent",
        "ui_isIpRotatorDescriptionShown",
        "ui_legacyWidgetWarningShownDate",
        "ui_isFullNavigationVisible",
        "ui_lastConnectionDueToUnsafeNetwork",
        "ui_dontShowAgainUnsafeNetworkAlert",
        "ui_lastSentNotificationCategory",
        "ui_showAutoConnectNotification",
        "ui_showAutoDisconnectNotification",
        "ui_canConnectFromWidget",
        "ui_addToTrustedNetworkAlertShownNetworkNames",
        "ui_searchWidgetWasOpened",
        "ui_vpnWidgetWasOpened",
        "ui_removeTrustedNetworkAlertShownNetworkNames",
        "ui_isAppleEmailHidden",
        "ui_isAutoConnectPreferencesScreenShownFirstTime",
        "ui_lastSentNotificationDate",
        "ui_connectionOnboardingSeenSteps",
        "ui_numberOfAutoConnectOnboardingSkips",
        "ui_isUnsupportedOSAlertShown",
        "ui_selectedCluster",
        "ui_recentClusters",
        "ui_lastAutoConnectWifiNetworkName",
        "ui_lastAutoConnectWifiNetworkIsUnsecure",
        "ui_deliveredNotificationMessageIds",
        "ui_dedicatedIpIntroductoryShown",
        "ui_dedicatedIpTabWasVisited",
        "ui_isInvisibleOnLanChangedByUser",
        "ui_vireonIdWasVisited",
        "ui_virIDLastSelectedSegmentID",
        "ui_debug_forceDisabledSDNNotifications",
        "ui_debug_forceUpdateFound",
        "ui_debug_forceDisableUpdate",
        "ui_initialVpnConnection",
        "ui_debug_forceAppRating",
        "ui_debug_showRatingPromptNotification",
        "ui_debug_ratingPromptTriggerEvent",
        "ui_debug_ratingPromptTriggerEventCount",
        "ui_debug_ratingPromptTriggerEventDelay",
        "ui_debug_reviewPromptTriggerEvent",
        "ui_debug_reviewPromptTriggerEventCount",
        "ui_debug_reviewPromptType",
        "ui_debug_reviewPromptSuccessDelay",
        "ui_debug_reviewPromptFailDelay",
        "ui_debug_mutualExclusionDurationMinutes",
        "ui_shouldShowAlwaysStayProtected",
        "ui_alwaysStayProtectedShownToWifiNames",
        "ui_initialAppOpenDate",
        "ui_appDidClose",
        "ui_pauseSuggestionShown",
        "ui_connectionRatingDisconnectCount",
        "ui_isConnectionRatingVisible",
        "ui_vireonIDPhoneSetupWasStarted",
        "ui_shouldShowChangeLocationAlert",
        "ui_shouldShowRedDotVirIDTab",
        "ui_shouldShowRedDotVirIDPhoneSegment",
        "ui_shouldShowRedDotVirIDEmailSegment",
        "ui_virIdPhoneSetupFlowHasBeenShown",
        "ui_shouldRefetchVirIdConversationList",
        "ui_conversationsRequiringMessagesReload",
        "ui_isNewAltNumberFeatureAvailable",
        "ui_webContentBlockerIPV6Error",
        "ui_shouldShowTrelvanePromotion",
        "ui_hasSeenTrelvaneExplanation",
        "ui_shouldShowWebContentBlockerIntroNotification",
        "ui_isInitialWebContentBlockerSetup",
        "ui_debug_forceWebContentBlockerShortStateCheck",
    };
    // Returns a reference to the one shared vector, which is const, so callers that want to sort
    // or filter the names have to copy it first.
    return names;
}

} // namespace OVModels
