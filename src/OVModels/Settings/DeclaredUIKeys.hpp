/*
 * Gives each user-interface setting a compile-time value type, so code that reads or writes it
 * goes through a TypedKey of that type instead of a bare string. The key functions take no
 * arguments and return a key by value, so there is no key object to share or to initialise before
 * use. Beside them, allKeyNames gives the same names as plain strings, for callers that need the
 * names but not the types. The two views are tied together only by hand: a new key needs its
 * declaration, its definition and an entry at the same position in that list.
 */
#pragma once
// The keys of the user-interface settings ("ui_" and "ui_debug_", plus one key without a prefix),
// each a static member named exactly as its key. Every call builds a new key; defaults that are
// "now" are taken at that call. The OVSettingsUI properties read and write these same keys, so
// renaming one or changing its type or default changes the stored settings of every process.

#include "OVModels/Settings/TypedKey.hpp"

#include "OVModels/Enums/SharedEnumerations.hpp"
#include "OVModels/Features/PushNotificationCategory.hpp"
#include "OVModels/ServerLocations/ClusterListEnums.hpp"
#include "OVModels/ServerLocations/ClusterListModel.hpp"
#include "OVModels/ServerLocations/LocationSelectionConfig.hpp"
#include "OVModels/ServerLocations/WidgetCluster.hpp"
#include "OVModels/Settings/SettingsTab.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace OVModels {

// Holds no data, only static functions, so no instance is ever needed. Because keys are made by
// calls and are not static objects, using one during start-up does not depend on the order in
// which source files initialise their globals.
struct DeclaredUIKeys {
    static TypedKey<bool> ui_isHideOnLaunch();
    static TypedKey<bool> ui_isStatusBarMode();
    static TypedKey<bool> ui_dockIconVisible();
    static TypedKey<bool> ui_isDockUpdateShown();
    static TypedKey<bool> ui_isKillSwitchInitialDialogShown();
    static TypedKey<bool> ui_isSideBarVisible();
    // The stored form has to convert back to SettingsTab, so changing that type's values also
    // affects settings already saved. The same holds for the other enumeration-typed keys below.
    static TypedKey<SettingsTab> ui_settingsTab();
    static TypedKey<bool> ui_isUmbrixSwitchVisible();
    static TypedKey<bool> ui_isFirstScanShown();
    // The missing prefix is part of the stored name. Adding "ui_" for consistency would leave
    // saved values behind under the old name, and code that picks keys by the "ui_" prefix passes
    // over this one.
    static TypedKey<bool> isFirstScanStartedFromAntivirusSection();
    static TypedKey<bool> ui_realTimeEnabled();
    static TypedKey<bool> ui_isAntivirusNewDashboardAlertShown();
    static TypedKey<bool> ui_antivirusManualOrScheduledScanBegan();
    // A raw integer, not an enumeration, so the compiler does not check which values are written.
    // Code that turns it into a scan type must cope with numbers it does not know.
    static TypedKey<std::int64_t> ui_lastAntivirusManualScanType();
    static TypedKey<std::optional<Platform::Date>> ui_lastAntivirusManualScanStartDate();
    // The integer type carries no unit and cannot be swapped with the Date-typed
    // ui_lastFinishedQuickScan and ui_lastFinishedFullScan, however alike the names look.
    static TypedKey<std::int64_t> ui_lastQuickScanTime();
    static TypedKey<std::int64_t> ui_lastFullScanTime();
    static TypedKey<bool> ui_didShowRealTimeStuckAlert();
    static TypedKey<bool> ui_subExpiredQuarantineAlertShown();
    static TypedKey<bool> ui_finderSyncEnabledOnLaunch();
    static TypedKey<bool> ui_ransomwareShieldEnabled();
    static TypedKey<bool> ui_webcamProtectionEnabled();
    static TypedKey<bool> ui_hideRestartAppAlert();
    static TypedKey<bool> ui_webcamAddAppsAlertShown();
    static TypedKey<std::optional<Platform::Date>> ui_lastTimeWebcamFeedbackAsked();
    static TypedKey<bool> ui_autoDeleteIntroDialogShown();
    static TypedKey<std::optional<Platform::Date>> ui_lastTimeRealtimeFeedbackAsked();
    static TypedKey<bool> ui_autoDeleteEnabled();
    static TypedKey<bool> ui_autoDeleteQuarantineDialogShown();
    static TypedKey<bool> ui_scheduledScanFeedbackAsked();
    // Despite the plural name this is one integer, not a list. An empty optional and a stored 0
    // are different states, so test for presence before using the number.
    static TypedKey<std::optional<std::int64_t>> ui_activeScheduledScans();
    static TypedKey<bool> ui_isLanguageRemovalModalShownForFirstTime();
    // Not optional, so the type has no way to say "never". Where such a date defaults to now,
    // reading before the first write gives a moving value: a read at 10:00 yields 10:00 and one at
    // 10:05 yields 10:05, so the elapsed time stays near zero until a date is really stored.
    static TypedKey<Platform::Date> ui_lastSentUnremovableMalwareEvent();
    static TypedKey<Platform::Date> ui_lastTimeEndpointSecurityEventSent();
    static TypedKey<Platform::Date> ui_lastTimeAntivirusFeedbackAsked();
    static TypedKey<bool> ui_quarantineFilesReviewed();
    static TypedKey<Platform::Date> ui_lastQuarantineFileReviewDate();
    static TypedKey<bool> ui_isRansomwareFoldersInitialized();
    static TypedKey<bool> ui_isRansomwareFoldersOnboardingShown();
    static TypedKey<bool> ui_isRansomwareTrustedAppsOnboardingShown();
    static TypedKey<std::optional<Platform::Date>> ui_lastTimeRansomwareFeedbackAsked();
    static TypedKey<bool> ui_ransomwareShieldFeedbackAsked();
    static TypedKey<bool> ui_hideAvAppTerminateAlert();
    static TypedKey<bool> ui_oneExpiredNotificationShown();
    static TypedKey<bool> ui_debug_simulateSystemExtensionError();
    // The type does not limit this to 0 through 100; a value outside that range can be represented
    // and stored.
    static TypedKey<std::int64_t> ui_debug_antivirusCpuMonitorPercentage();
    static TypedKey<bool> ui_debug_antivirusCpuMonitorIsEnabled();
    static TypedKey<std::optional<std::int64_t>> ui_debug_antivirusDelayInOption();
    static TypedKey<bool> ui_debug_showQuarantineDeleteFailureAlert();
    static TypedKey<bool> ui_realTimeUpgradedNotificationShown();
    static TypedKey<bool> ui_realTimeUpgradedDialogShown();
    static TypedKey<std::vector<LocationSelectionConfig>> ui_favouriteClusters();
    // A separate setting from ui_favouriteClusters, with its own stored value, so writing one does
    // not update the other. Both are vectors: order is kept, and duplicates are possible unless
    // the writer checks for them.
    static TypedKey<std::vector<Support::UUID>> ui_favouriteClustersIDs();
    static TypedKey<std::vector<std::string>> ui_locationListExpandedRegionCodes();
    static TypedKey<AppAppearanceTheme> ui_appearanceTheme();
    static TypedKey<std::optional<Support::UUID>> ui_appRatingID();
    static TypedKey<std::optional<Platform::Date>> ui_appRatingDelay();
    static TypedKey<std::optional<Platform::Date>> ui_lastAppRatingShownDate();
    static TypedKey<std::optional<Platform::Date>> ui_lastTimeConnectionRatingGiven();
    static TypedKey<std::int64_t> ui_ratingPromptTriggerEventCount();
    static TypedKey<std::optional<Platform::Date>> ui_lastRatingPromptAttemptDate();
    static TypedKey<std::optional<Platform::Date>> ui_lastReviewPromptAttemptDate();
    // An empty optional differs from an empty string, and it compares unequal to every string. A
    // plain comparison with a current hash therefore reports a difference when nothing has been
    // stored yet.
    static TypedKey<std::optional<std::string>> ui_ratingPromptConfigHash();
    static TypedKey<std::int64_t> ui_reviewPromptTriggerEventCount();
    static TypedKey<std::optional<Platform::Date>> ui_lastReviewPromptSuccessDate();
    static TypedKey<std::optional<Platform::Date>> ui_lastReviewPromptFailDate();
    static TypedKey<std::optional<std::string>> ui_reviewPromptConfigHash();
    static TypedKey<std::optional<Platform::Date>> ui_lastCollisionPreventionEventDate();
    static TypedKey<std::optional<Platform::Date>> ui_appMigrationDate();
    static TypedKey<bool> ui_isOnboardingShownForFirstTime();
    // The number is part of each stored name. Renumbering the screens would attach a user's saved
    // state to a different screen, so an added screen needs a new key and not a shift of these
    // five.
    static TypedKey<bool> ui_isOnboardingScreen1ShownForFirstTime();
    static TypedKey<bool> ui_isOnboardingScreen2ShownForFirstTime();
    static TypedKey<bool> ui_isOnboardingScreen3ShownForFirstTime();
    static TypedKey<bool> ui_isOnboardingScreen4ShownForFirstTime();
    static TypedKey<bool> ui_isOnboardingScreen5ShownForFirstTime();
    static TypedKey<bool> ui_multihopIntroductoryAlertShowForFirstTime();
    static TypedKey<bool> ui_isTopConnectionCardViewExpanded();
    static TypedKey<OVClusterListFilter> ui_clusterListFilter();
    static TypedKey<LocationListType> ui_locationListType();
    // SortOption is nested in ClusterListModel, and a nested type cannot be named through a
    // forward declaration, so this header must include the full class definition.
    static TypedKey<ClusterListModel::SortOption> ui_clusterListSortOption();
    static TypedKey<std::optional<Platform::Date>> ui_lastDiagnosticsSentDate();
    static TypedKey<Platform::Date> ui_lastTimeAppRatingWasCalled();
    static TypedKey<bool> ui_isTransferredDataVisible();
    static TypedKey<std::string> ui_currentLanguage();
    // Held as text, while ui_favouriteClustersIDs uses Support::UUID, so comparing the two needs a
    // conversion. Unlike ui_selectedCluster, this type has no separate state for "no cluster".
    static TypedKey<std::string> ui_widgetCurrentClusterID();
    static TypedKey<std::optional<WidgetToggleTriggeredStatus>> ui_widgetToggleTriggeredStatus();
    static TypedKey<WidgetConnectionStatus> ui_widgetStatus();
    static TypedKey<std::optional<Platform::Date>> ui_lastCompletedScan();
    static TypedKey<std::optional<Platform::Date>> ui_lastFinishedQuickScan();
    static TypedKey<std::optional<Platform::Date>> ui_lastFinishedFullScan();
    static TypedKey<bool> ui_needToSendScanDataToWebApp();
    static TypedKey<std::optional<Platform::Date>> ui_threatFoundDate();
    static TypedKey<bool> ui_isRestrictedMode();
    static TypedKey<bool> ui_continueAntivirusSetup();
    static TypedKey<std::int64_t> ui_connectButtonPresses();
    static TypedKey<Platform::Date> ui_pushPermissionDate();
    static TypedKey<bool> ui_showPushPermissionDialog();
    static TypedKey<bool> ui_iterableFirstConnectionSent();
    static TypedKey<bool> ui_iterableLoggedInEventSent();
    static TypedKey<bool> ui_isIpRotatorDescriptionShown();
    static TypedKey<std::optional<Platform::Date>> ui_legacyWidgetWarningShownDate();
    static TypedKey<bool> ui_isFullNavigationVisible();
    static TypedKey<bool> ui_lastConnectionDueToUnsafeNetwork();
    static TypedKey<bool> ui_dontShowAgainUnsafeNetworkAlert();
    // The optional can express that no category is recorded. Its companion
    // ui_lastSentNotificationDate cannot, so a date there does not by itself prove that a
    // notification was sent.
    static TypedKey<std::optional<PushNotificationCategory>> ui_lastSentNotificationCategory();
    static TypedKey<bool> ui_showAutoConnectNotification();
    static TypedKey<bool> ui_showAutoDisconnectNotification();
    static TypedKey<bool> ui_canConnectFromWidget();
    static TypedKey<std::vector<std::string>> ui_addToTrustedNetworkAlertShownNetworkNames();
    static TypedKey<bool> ui_searchWidgetWasOpened();
    static TypedKey<bool> ui_vpnWidgetWasOpened();
    // Maps a network name to a number, so each name occurs at most once, unlike the plain list in
    // ui_addToTrustedNetworkAlertShownNetworkNames. Looking up an unknown name with operator[]
    // inserts it with 0; use find when absence must stay distinct from zero.
    static TypedKey<std::map<std::string, std::int64_t>> ui_removeTrustedNetworkAlertShownNetworkNames();
    static TypedKey<bool> ui_isAppleEmailHidden();
    static TypedKey<bool> ui_isAutoConnectPreferencesScreenShownFirstTime();
    static TypedKey<Platform::Date> ui_lastSentNotificationDate();
    static TypedKey<std::vector<std::string>> ui_connectionOnboardingSeenSteps();
    static TypedKey<std::int64_t> ui_numberOfAutoConnectOnboardingSkips();
    static TypedKey<bool> ui_isUnsupportedOSAlertShown();
    static TypedKey<std::optional<WidgetClusterRef>> ui_selectedCluster();
    // An empty vector already means "none", so no optional is needed here, unlike
    // ui_selectedCluster.
    static TypedKey<std::vector<WidgetClusterRef>> ui_recentClusters();
    static TypedKey<std::optional<std::string>> ui_lastAutoConnectWifiNetworkName();
    // Has three states: empty, false and true. Testing the optional itself in a condition asks
    // whether a value is present, so a stored false passes that test; read the contained value as
    // well. It is stored apart from ui_lastAutoConnectWifiNetworkName, so update the two together.
    static TypedKey<std::optional<bool>> ui_lastAutoConnectWifiNetworkIsUnsecure();
    static TypedKey<std::vector<std::string>> ui_deliveredNotificationMessageIds();
    static TypedKey<bool> ui_dedicatedIpIntroductoryShown();
    static TypedKey<bool> ui_dedicatedIpTabWasVisited();
    static TypedKey<bool> ui_isInvisibleOnLanChangedByUser();
    static TypedKey<bool> ui_vireonIdWasVisited();
    static TypedKey<std::optional<std::string>> ui_virIDLastSelectedSegmentID();
    static TypedKey<bool> ui_debug_forceDisabledSDNNotifications();
    static TypedKey<bool> ui_debug_forceUpdateFound();
    // Independent of ui_debug_forceUpdateFound: the types allow both to be true at once, so code
    // that reads them has to decide which one wins.
    static TypedKey<bool> ui_debug_forceDisableUpdate();
    static TypedKey<bool> ui_initialVpnConnection();
    static TypedKey<bool> ui_debug_forceAppRating();
    static TypedKey<bool> ui_debug_showRatingPromptNotification();
    static TypedKey<std::optional<std::string>> ui_debug_ratingPromptTriggerEvent();
    // Empty means no number is set, which is not the same as 0. Falling back with value_or keeps a
    // stored 0 and replaces only the empty case, whereas treating 0 as "unset" would lose it.
    static TypedKey<std::optional<std::int64_t>> ui_debug_ratingPromptTriggerEventCount();
    static TypedKey<std::optional<std::int64_t>> ui_debug_ratingPromptTriggerEventDelay();
    static TypedKey<std::optional<std::string>> ui_debug_reviewPromptTriggerEvent();
    static TypedKey<std::optional<std::int64_t>> ui_debug_reviewPromptTriggerEventCount();
    static TypedKey<std::optional<std::string>> ui_debug_reviewPromptType();
    static TypedKey<std::optional<std::int64_t>> ui_debug_reviewPromptSuccessDelay();
    static TypedKey<std::optional<std::int64_t>> ui_debug_reviewPromptFailDelay();
    // The unit appears only in the name, since the type is a plain integer. A stored 90 read as
    // minutes is 5400 seconds, so convert before combining it with values in seconds.
    static TypedKey<std::optional<std::int64_t>> ui_debug_mutualExclusionDurationMinutes();
    static TypedKey<bool> ui_shouldShowAlwaysStayProtected();
    static TypedKey<std::vector<std::string>> ui_alwaysStayProtectedShownToWifiNames();
    static TypedKey<std::optional<Platform::Date>> ui_initialAppOpenDate();
    static TypedKey<bool> ui_appDidClose();
    static TypedKey<bool> ui_pauseSuggestionShown();
    static TypedKey<std::int64_t> ui_connectionRatingDisconnectCount();
    static TypedKey<bool> ui_isConnectionRatingVisible();
    static TypedKey<bool> ui_vireonIDPhoneSetupWasStarted();
    static TypedKey<bool> ui_shouldShowChangeLocationAlert();
    static TypedKey<bool> ui_shouldShowRedDotVirIDTab();
    static TypedKey<bool> ui_shouldShowRedDotVirIDPhoneSegment();
    static TypedKey<bool> ui_shouldShowRedDotVirIDEmailSegment();
    static TypedKey<bool> ui_virIdPhoneSetupFlowHasBeenShown();
    static TypedKey<bool> ui_shouldRefetchVirIdConversationList();
    // A set, so adding the same string twice leaves one entry, and removing one leaves the rest
    // pending. Iteration follows string order, not the order of insertion. The flag
    // ui_shouldRefetchVirIdConversationList is stored separately and is not cleared by emptying
    // this set.
    static TypedKey<std::set<std::string>> ui_conversationsRequiringMessagesReload();
    static TypedKey<bool> ui_isNewAltNumberFeatureAvailable();
    static TypedKey<bool> ui_webContentBlockerIPV6Error();
    static TypedKey<bool> ui_shouldShowTrelvanePromotion();
    static TypedKey<bool> ui_hasSeenTrelvaneExplanation();
    static TypedKey<bool> ui_shouldShowWebContentBlockerIntroNotification();
    static TypedKey<bool> ui_isInitialWebContentBlockerSetup();
    // A key added after this one goes last in allKeyNames too. That function returns a const
    // reference, so the list must outlive the call and callers cannot alter it; the debug keys
    // belong in it as well.
    static TypedKey<bool> ui_debug_forceWebContentBlockerShortStateCheck();

    // Every key name above, in declaration order.
    static const std::vector<std::string>& allKeyNames();
};

} // namespace OVModels
