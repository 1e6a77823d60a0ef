/*
 * Offers the stored state of the user interface in three forms on one suite: plain accessors
 * generated per key, a few hand-written methods, and observable properties made by Reactive. A
 * value travels from the suite through a typed key, which carries its name, type and default, to
 * the caller; a write goes the other way through the same key. The keys come from DeclaredUIKeys
 * or from key functions inside the class. Objects hold no values themselves, only a shared pointer
 * to the suite, so copies of the settings object see each other's writes.
 */
#pragma once
// Settings of the user interface ("ui_" and "ui_debug_" keys, and one without a prefix): one
// accessor set per key (see SettingAccessor.hpp), on the group suite. Accessors only read or
// write their own key; every read goes to the suite.

#include "OVModels/Settings/DeclaredUIKeys.hpp"
#include "OVModels/Settings/SettingAccessor.hpp"
#include "OVModels/Settings/SettingsTab.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Support/Reactive/Property.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace OVModels {

// The one setting the application's account screens reach through a protocol.
class OVSettingsUIProtocol {
public:
    // Needed because a caller may hold only this base type: deleting an OVSettingsUI through it
    // must also release the derived object's suite pointer.
    virtual ~OVSettingsUIProtocol() = default;
    // OVSettingsUI implements this through its accessor line for ui_isAppleEmailHidden, not
    // through a method written out by hand. Renaming that accessor would leave this function pure
    // and OVSettingsUI abstract.
    virtual bool isAppleEmailHidden() const = 0;
    // Const although it writes, since the value lives in the suite and not in the object. The
    // parameter has to stay a const bool reference to match the generated setter; with a plain
    // bool the setter would no longer override it.
    virtual void setIsAppleEmailHidden(const bool& value) const = 0;
};

// A value type around one suite: copying it copies the shared pointer, so all copies read and
// write the same stored entries. Deriving from the protocol lets code that needs only the one
// setting depend on two functions instead of the whole list.
class OVSettingsUI : public OVSettingsUIProtocol {
public:
    using SettingsTab = OVModels::SettingsTab;
    using StringIntegerMap = std::map<std::string, std::int64_t>;

    // The parameter hides the member of the same name: the moved value is the parameter, the
    // initialised one the member. The pointer is not checked, and favouriteClustersIDs(), the
    // onboarding methods and the clean-up dereference it, so the caller must pass a suite that is
    // not null.
    explicit OVSettingsUI(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}
    // Declaring the copy operations leaves the class without implicit move operations, so a
    // std::move of an OVSettingsUI copies the pointer and the source keeps its suite. A moved-from
    // object can therefore still be read, which a defaulted move constructor would not allow
    // because it would leave a null pointer.
    OVSettingsUI(const OVSettingsUI&) = default;
    // Assignment redirects this object to the other one's suite; it does not copy stored settings
    // from one suite to the other.
    OVSettingsUI& operator=(const OVSettingsUI&) = default;

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;

    // Each line names the value type, the getter, the capitalised form used in the setter and the
    // key. Getter and key names are not always alike: isDockIconVisible uses ui_dockIconVisible,
    // and isFirstScanStartedFromAntivirusSection has a key function without the ui_ prefix. A type
    // with a comma in its template arguments needs an alias first, as StringIntegerMap has,
    // because the preprocessor would split the std::map type at that comma. realTimeEnabled and
    // webcamProtectionEnabled also exist in OVSettingsAntivirusSystemExtension under avSysEx_
    // keys; those are separate entries, so writing one leaves the other as it was.
    OVMODELS_SETTING(bool, isHideOnLaunch, IsHideOnLaunch, DeclaredUIKeys::ui_isHideOnLaunch())
    OVMODELS_SETTING(bool, isStatusBarMode, IsStatusBarMode, DeclaredUIKeys::ui_isStatusBarMode())
    OVMODELS_SETTING(bool, isDockIconVisible, IsDockIconVisible, DeclaredUIKeys::ui_dockIconVisible())
    OVMODELS_SETTING(bool, isDockUpdateShown, IsDockUpdateShown, DeclaredUIKeys::ui_isDockUpdateShown())
    OVMODELS_SETTING(bool, isKillSwitchInitialDialogShown, IsKillSwitchInitialDialogShown, DeclaredUIKeys::ui_isKillSwitchInitialDialogShown())
    OVMODELS_SETTING(bool, isSideBarVisible, IsSideBarVisible, DeclaredUIKeys::ui_isSideBarVisible())
    OVMODELS_SETTING(SettingsTab, settingsTab, SettingsTab, DeclaredUIKeys::ui_settingsTab())
    OVMODELS_SETTING(bool, isUmbrixSwitchVisible, IsUmbrixSwitchVisible, DeclaredUIKeys::ui_isUmbrixSwitchVisible())
    OVMODELS_SETTING(bool, isFirstScanShown, IsFirstScanShown, DeclaredUIKeys::ui_isFirstScanShown())
    OVMODELS_SETTING(bool, isFirstScanStartedFromAntivirusSection, IsFirstScanStartedFromAntivirusSection, DeclaredUIKeys::isFirstScanStartedFromAntivirusSection())
    OVMODELS_SETTING(bool, realTimeEnabled, RealTimeEnabled, DeclaredUIKeys::ui_realTimeEnabled())
    OVMODELS_SETTING(bool, isAntivirusNewDashboardAlertShown, IsAntivirusNewDashboardAlertShown, DeclaredUIKeys::ui_isAntivirusNewDashboardAlertShown())
    OVMODELS_SETTING(bool, antivirusManualOrScheduledScanBegan, AntivirusManualOrScheduledScanBegan, DeclaredUIKeys::ui_antivirusManualOrScheduledScanBegan())
    OVMODELS_SETTING(std::int64_t, lastAntivirusManualScanType, LastAntivirusManualScanType, DeclaredUIKeys::ui_lastAntivirusManualScanType())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastAntivirusManualScanStartDate, LastAntivirusManualScanStartDate, DeclaredUIKeys::ui_lastAntivirusManualScanStartDate())
    OVMODELS_SETTING(std::int64_t, lastQuickScanTime, LastQuickScanTime, DeclaredUIKeys::ui_lastQuickScanTime())
    OVMODELS_SETTING(std::int64_t, lastFullScanTime, LastFullScanTime, DeclaredUIKeys::ui_lastFullScanTime())
    OVMODELS_SETTING(bool, didShowRealTimeStuckAlert, DidShowRealTimeStuckAlert, DeclaredUIKeys::ui_didShowRealTimeStuckAlert())
    OVMODELS_SETTING(bool, subExpiredQuarantineAlertShown, SubExpiredQuarantineAlertShown, DeclaredUIKeys::ui_subExpiredQuarantineAlertShown())
    OVMODELS_SETTING(bool, finderSyncEnabledOnLaunch, FinderSyncEnabledOnLaunch, DeclaredUIKeys::ui_finderSyncEnabledOnLaunch())
    OVMODELS_SETTING(bool, ransomwareShieldEnabled, RansomwareShieldEnabled, DeclaredUIKeys::ui_ransomwareShieldEnabled())
    OVMODELS_SETTING(bool, webcamProtectionEnabled, WebcamProtectionEnabled, DeclaredUIKeys::ui_webcamProtectionEnabled())
    OVMODELS_SETTING(bool, hideRestartAppAlert, HideRestartAppAlert, DeclaredUIKeys::ui_hideRestartAppAlert())
    OVMODELS_SETTING(bool, webcamAddAppsAlertShown, WebcamAddAppsAlertShown, DeclaredUIKeys::ui_webcamAddAppsAlertShown())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastTimeWebcamFeedbackAsked, LastTimeWebcamFeedbackAsked, DeclaredUIKeys::ui_lastTimeWebcamFeedbackAsked())
    OVMODELS_SETTING(bool, autoDeleteIntroDialogShown, AutoDeleteIntroDialogShown, DeclaredUIKeys::ui_autoDeleteIntroDialogShown())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastTimeRealtimeFeedbackAsked, LastTimeRealtimeFeedbackAsked, DeclaredUIKeys::ui_lastTimeRealtimeFeedbackAsked())
    OVMODELS_SETTING(bool, autoDeleteEnabled, AutoDeleteEnabled, DeclaredUIKeys::ui_autoDeleteEnabled())
    OVMODELS_SETTING(bool, autoDeleteQuarantineDialogShown, AutoDeleteQuarantineDialogShown, DeclaredUIKeys::ui_autoDeleteQuarantineDialogShown())
    OVMODELS_SETTING(bool, scheduledScanFeedbackAsked, ScheduledScanFeedbackAsked, DeclaredUIKeys::ui_scheduledScanFeedbackAsked())
    OVMODELS_SETTING(std::optional<std::int64_t>, activeScheduledScans, ActiveScheduledScans, DeclaredUIKeys::ui_activeScheduledScans())
    OVMODELS_SETTING(bool, isLanguageRemovalModalShownForFirstTime, IsLanguageRemovalModalShownForFirstTime, DeclaredUIKeys::ui_isLanguageRemovalModalShownForFirstTime())
    OVMODELS_SETTING(Platform::Date, lastSentUnremovableMalwareEvent, LastSentUnremovableMalwareEvent, DeclaredUIKeys::ui_lastSentUnremovableMalwareEvent())
    OVMODELS_SETTING(Platform::Date, lastTimeEndpointSecurityEventSent, LastTimeEndpointSecurityEventSent, DeclaredUIKeys::ui_lastTimeEndpointSecurityEventSent())
    OVMODELS_SETTING(Platform::Date, lastTimeAntivirusFeedbackAsked, LastTimeAntivirusFeedbackAsked, DeclaredUIKeys::ui_lastTimeAntivirusFeedbackAsked())
    OVMODELS_SETTING(bool, quarantineFilesReviewed, QuarantineFilesReviewed, DeclaredUIKeys::ui_quarantineFilesReviewed())
    OVMODELS_SETTING(Platform::Date, lastQuarantineFileReviewDate, LastQuarantineFileReviewDate, DeclaredUIKeys::ui_lastQuarantineFileReviewDate())
    OVMODELS_SETTING(bool, isRansomwareFoldersInitialized, IsRansomwareFoldersInitialized, DeclaredUIKeys::ui_isRansomwareFoldersInitialized())
    OVMODELS_SETTING(bool, isRansomwareFoldersOnboardingShown, IsRansomwareFoldersOnboardingShown, DeclaredUIKeys::ui_isRansomwareFoldersOnboardingShown())
    OVMODELS_SETTING(bool, isRansomwareTrustedAppsOnboardingShown, IsRansomwareTrustedAppsOnboardingShown, DeclaredUIKeys::ui_isRansomwareTrustedAppsOnboardingShown())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastTimeRansomwareFeedbackAsked, LastTimeRansomwareFeedbackAsked, DeclaredUIKeys::ui_lastTimeRansomwareFeedbackAsked())
    OVMODELS_SETTING(bool, ransomwareShieldFeedbackAsked, RansomwareShieldFeedbackAsked, DeclaredUIKeys::ui_ransomwareShieldFeedbackAsked())
    OVMODELS_SETTING(bool, hideAvAppTerminateAlert, HideAvAppTerminateAlert, DeclaredUIKeys::ui_hideAvAppTerminateAlert())
    OVMODELS_SETTING(bool, oneExpiredNotificationShown, OneExpiredNotificationShown, DeclaredUIKeys::ui_oneExpiredNotificationShown())
    OVMODELS_SETTING(bool, debug_simulateSystemExtensionError, Debug_simulateSystemExtensionError, DeclaredUIKeys::ui_debug_simulateSystemExtensionError())
    OVMODELS_SETTING(std::int64_t, debug_antivirusCpuMonitorPercentage, Debug_antivirusCpuMonitorPercentage, DeclaredUIKeys::ui_debug_antivirusCpuMonitorPercentage())
    OVMODELS_SETTING(bool, debug_antivirusCpuMonitorIsEnabled, Debug_antivirusCpuMonitorIsEnabled, DeclaredUIKeys::ui_debug_antivirusCpuMonitorIsEnabled())
    OVMODELS_SETTING(std::optional<std::int64_t>, debug_antivirusDelayInMinutesOption, Debug_antivirusDelayInMinutesOption, DeclaredUIKeys::ui_debug_antivirusDelayInOption())
    OVMODELS_SETTING(bool, debug_showQuarantineDeleteFailureAlert, Debug_showQuarantineDeleteFailureAlert, DeclaredUIKeys::ui_debug_showQuarantineDeleteFailureAlert())
    OVMODELS_SETTING(bool, realTimeUpgradedNotificationShown, RealTimeUpgradedNotificationShown, DeclaredUIKeys::ui_realTimeUpgradedNotificationShown())
    OVMODELS_SETTING(bool, realTimeUpgradedDialogShown, RealTimeUpgradedDialogShown, DeclaredUIKeys::ui_realTimeUpgradedDialogShown())
    OVMODELS_SETTING(std::vector<LocationSelectionConfig>, favouriteClusters, FavouriteClusters, DeclaredUIKeys::ui_favouriteClusters())
    // Read only: nothing in the store writes it; cleanFavouriteClustersIDs() removes it.
    std::vector<Support::UUID> favouriteClustersIDs() const { return DeclaredUIKeys::ui_favouriteClustersIDs().read(*userDefaults); }
    // Lists are read and written whole, so adding an entry means reading the vector, appending and
    // storing it again; a vector keeps order and repeats, while the std::set of
    // conversationsRequiringMessagesReload drops a second copy of the same identifier. Optional
    // settings have one state more than their type: lastAutoConnectWifiNetworkIsUnsecure can be
    // absent, false or true, and testing the optional itself in a condition is true even for a
    // stored false. Dates declared as plain Platform::Date have no absent state, so there the
    // key's default stands for a missing entry.
    OVMODELS_SETTING(std::vector<std::string>, locationListExpandedRegionCodes, LocationListExpandedRegionCodes, DeclaredUIKeys::ui_locationListExpandedRegionCodes())
    OVMODELS_SETTING(AppAppearanceTheme, appearanceTheme, AppearanceTheme, DeclaredUIKeys::ui_appearanceTheme())
    OVMODELS_SETTING(std::optional<Support::UUID>, appRatingID, AppRatingID, DeclaredUIKeys::ui_appRatingID())
    OVMODELS_SETTING(std::optional<Platform::Date>, appRatingDelay, AppRatingDelay, DeclaredUIKeys::ui_appRatingDelay())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastAppRatingShownDate, LastAppRatingShownDate, DeclaredUIKeys::ui_lastAppRatingShownDate())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastTimeConnectionRatingGiven, LastTimeConnectionRatingGiven, DeclaredUIKeys::ui_lastTimeConnectionRatingGiven())
    OVMODELS_SETTING(std::int64_t, ratingPromptTriggerEventCount, RatingPromptTriggerEventCount, DeclaredUIKeys::ui_ratingPromptTriggerEventCount())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastRatingPromptAttemptDate, LastRatingPromptAttemptDate, DeclaredUIKeys::ui_lastRatingPromptAttemptDate())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastReviewPromptAttemptDate, LastReviewPromptAttemptDate, DeclaredUIKeys::ui_lastReviewPromptAttemptDate())
    OVMODELS_SETTING(std::optional<std::string>, ratingPromptConfigHash, RatingPromptConfigHash, DeclaredUIKeys::ui_ratingPromptConfigHash())
    OVMODELS_SETTING(std::int64_t, reviewPromptTriggerEventCount, ReviewPromptTriggerEventCount, DeclaredUIKeys::ui_reviewPromptTriggerEventCount())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastReviewPromptSuccessDate, LastReviewPromptSuccessDate, DeclaredUIKeys::ui_lastReviewPromptSuccessDate())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastReviewPromptFailDate, LastReviewPromptFailDate, DeclaredUIKeys::ui_lastReviewPromptFailDate())
    OVMODELS_SETTING(std::optional<std::string>, reviewPromptConfigHash, ReviewPromptConfigHash, DeclaredUIKeys::ui_reviewPromptConfigHash())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastCollisionPreventionEventDate, LastCollisionPreventionEventDate, DeclaredUIKeys::ui_lastCollisionPreventionEventDate())
    OVMODELS_SETTING(std::optional<Platform::Date>, appMigrationDate, AppMigrationDate, DeclaredUIKeys::ui_appMigrationDate())
    OVMODELS_SETTING(bool, isOnboardingShownForFirstTime, IsOnboardingShownForFirstTime, DeclaredUIKeys::ui_isOnboardingShownForFirstTime())
    OVMODELS_SETTING(bool, isOnboardingScreen1ShownForFirstTime, IsOnboardingScreen1ShownForFirstTime, DeclaredUIKeys::ui_isOnboardingScreen1ShownForFirstTime())
    OVMODELS_SETTING(bool, isOnboardingScreen2ShownForFirstTime, IsOnboardingScreen2ShownForFirstTime, DeclaredUIKeys::ui_isOnboardingScreen2ShownForFirstTime())
    OVMODELS_SETTING(bool, isOnboardingScreen3ShownForFirstTime, IsOnboardingScreen3ShownForFirstTime, DeclaredUIKeys::ui_isOnboardingScreen3ShownForFirstTime())
    OVMODELS_SETTING(bool, isOnboardingScreen4ShownForFirstTime, IsOnboardingScreen4ShownForFirstTime, DeclaredUIKeys::ui_isOnboardingScreen4ShownForFirstTime())
    OVMODELS_SETTING(bool, isOnboardingScreen5ShownForFirstTime, IsOnboardingScreen5ShownForFirstTime, DeclaredUIKeys::ui_isOnboardingScreen5ShownForFirstTime())
    OVMODELS_SETTING(bool, multihopIntroductoryAlertShowForFirstTime, MultihopIntroductoryAlertShowForFirstTime, DeclaredUIKeys::ui_multihopIntroductoryAlertShowForFirstTime())
    OVMODELS_SETTING(bool, isTopConnectionCardViewExpanded, IsTopConnectionCardViewExpanded, DeclaredUIKeys::ui_isTopConnectionCardViewExpanded())
    OVMODELS_SETTING(OVClusterListFilter, clusterListFilter, ClusterListFilter, DeclaredUIKeys::ui_clusterListFilter())
    OVMODELS_SETTING(LocationListType, locationListType, LocationListType, DeclaredUIKeys::ui_locationListType())
    OVMODELS_SETTING(ClusterListModel::SortOption, clusterListSortOption, ClusterListSortOption, DeclaredUIKeys::ui_clusterListSortOption())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastDiagnosticsSentDate, LastDiagnosticsSentDate, DeclaredUIKeys::ui_lastDiagnosticsSentDate())
    OVMODELS_SETTING(Platform::Date, lastTimeAppRatingWasCalled, LastTimeAppRatingWasCalled, DeclaredUIKeys::ui_lastTimeAppRatingWasCalled())
    OVMODELS_SETTING(bool, isTransferredDataVisible, IsTransferredDataVisible, DeclaredUIKeys::ui_isTransferredDataVisible())
    OVMODELS_SETTING(std::string, currentLanguage, CurrentLanguage, DeclaredUIKeys::ui_currentLanguage())
    OVMODELS_SETTING(std::string, widgetCurrentClusterID, WidgetCurrentClusterID, DeclaredUIKeys::ui_widgetCurrentClusterID())
    OVMODELS_SETTING(std::optional<WidgetToggleTriggeredStatus>, widgetToggleTriggeredStatus, WidgetToggleTriggeredStatus, DeclaredUIKeys::ui_widgetToggleTriggeredStatus())
    OVMODELS_SETTING(WidgetConnectionStatus, widgetStatus, WidgetStatus, DeclaredUIKeys::ui_widgetStatus())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastCompletedScan, LastCompletedScan, DeclaredUIKeys::ui_lastCompletedScan())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastFinishedQuickScan, LastFinishedQuickScan, DeclaredUIKeys::ui_lastFinishedQuickScan())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastFinishedFullScan, LastFinishedFullScan, DeclaredUIKeys::ui_lastFinishedFullScan())
    OVMODELS_SETTING(bool, needToSendScanDataToWebApp, NeedToSendScanDataToWebApp, DeclaredUIKeys::ui_needToSendScanDataToWebApp())
    OVMODELS_SETTING(std::optional<Platform::Date>, threatFoundDate, ThreatFoundDate, DeclaredUIKeys::ui_threatFoundDate())
    OVMODELS_SETTING(bool, isRestrictedMode, IsRestrictedMode, DeclaredUIKeys::ui_isRestrictedMode())
    OVMODELS_SETTING(bool, continueAntivirusSetup, ContinueAntivirusSetup, DeclaredUIKeys::ui_continueAntivirusSetup())
    OVMODELS_SETTING(std::int64_t, connectButtonPresses, ConnectButtonPresses, DeclaredUIKeys::ui_connectButtonPresses())
    OVMODELS_SETTING(Platform::Date, pushPermissionDate, PushPermissionDate, DeclaredUIKeys::ui_pushPermissionDate())
    OVMODELS_SETTING(bool, showPushPermissionDialog, ShowPushPermissionDialog, DeclaredUIKeys::ui_showPushPermissionDialog())
    OVMODELS_SETTING(bool, iterableFirstConnectionSent, IterableFirstConnectionSent, DeclaredUIKeys::ui_iterableFirstConnectionSent())
    OVMODELS_SETTING(bool, iterableLoggedInEventSent, IterableLoggedInEventSent, DeclaredUIKeys::ui_iterableLoggedInEventSent())
    OVMODELS_SETTING(bool, isIpRotatorDescriptionShown, IsIpRotatorDescriptionShown, DeclaredUIKeys::ui_isIpRotatorDescriptionShown())
    OVMODELS_SETTING(std::optional<Platform::Date>, legacyWidgetWarningShownDate, LegacyWidgetWarningShownDate, DeclaredUIKeys::ui_legacyWidgetWarningShownDate())
    OVMODELS_SETTING(bool, isFullNavigationVisible, IsFullNavigationVisible, DeclaredUIKeys::ui_isFullNavigationVisible())
    OVMODELS_SETTING(bool, lastConnectionDueToUnsafeNetwork, LastConnectionDueToUnsafeNetwork, DeclaredUIKeys::ui_lastConnectionDueToUnsafeNetwork())
    OVMODELS_SETTING(bool, dontShowAgainUnsafeNetworkAlert, DontShowAgainUnsafeNetworkAlert, DeclaredUIKeys::ui_dontShowAgainUnsafeNetworkAlert())
    OVMODELS_SETTING(std::optional<PushNotificationCategory>, lastSentNotificationCategory, LastSentNotificationCategory, DeclaredUIKeys::ui_lastSentNotificationCategory())
    OVMODELS_SETTING(bool, showAutoConnectNotification, ShowAutoConnectNotification, DeclaredUIKeys::ui_showAutoConnectNotification())
    OVMODELS_SETTING(bool, showAutoDisconnectNotification, ShowAutoDisconnectNotification, DeclaredUIKeys::ui_showAutoDisconnectNotification())
    OVMODELS_SETTING(bool, canConnectFromWidget, CanConnectFromWidget, DeclaredUIKeys::ui_canConnectFromWidget())
    OVMODELS_SETTING(std::vector<std::string>, addToTrustedNetworkAlertShownNetworkNames, AddToTrustedNetworkAlertShownNetworkNames, DeclaredUIKeys::ui_addToTrustedNetworkAlertShownNetworkNames())
    OVMODELS_SETTING(bool, searchWidgetWasOpened, SearchWidgetWasOpened, DeclaredUIKeys::ui_searchWidgetWasOpened())
    OVMODELS_SETTING(bool, vpnWidgetWasOpened, VpnWidgetWasOpened, DeclaredUIKeys::ui_vpnWidgetWasOpened())
    OVMODELS_SETTING(StringIntegerMap, removeTrustedNetworkAlertShownNetworkNames, RemoveTrustedNetworkAlertShownNetworkNames, DeclaredUIKeys::ui_removeTrustedNetworkAlertShownNetworkNames())
    OVMODELS_SETTING(bool, isAppleEmailHidden, IsAppleEmailHidden, DeclaredUIKeys::ui_isAppleEmailHidden())
    OVMODELS_SETTING(bool, isAutoConnectPreferencesScreenShownFirstTime, IsAutoConnectPreferencesScreenShownFirstTime, DeclaredUIKeys::ui_isAutoConnectPreferencesScreenShownFirstTime())
    OVMODELS_SETTING(Platform::Date, lastSentNotificationDate, LastSentNotificationDate, DeclaredUIKeys::ui_lastSentNotificationDate())
    OVMODELS_SETTING(std::vector<std::string>, connectionOnboardingSeenSteps, ConnectionOnboardingSeenSteps, DeclaredUIKeys::ui_connectionOnboardingSeenSteps())
    OVMODELS_SETTING(std::int64_t, numberOfAutoConnectOnboardingSkips, NumberOfAutoConnectOnboardingSkips, DeclaredUIKeys::ui_numberOfAutoConnectOnboardingSkips())
    OVMODELS_SETTING(bool, isUnsupportedOSAlertShown, IsUnsupportedOSAlertShown, DeclaredUIKeys::ui_isUnsupportedOSAlertShown())
    OVMODELS_SETTING(std::optional<WidgetClusterRef>, selectedCluster, SelectedCluster, DeclaredUIKeys::ui_selectedCluster())
    OVMODELS_SETTING(std::vector<WidgetClusterRef>, recentClusters, RecentClusters, DeclaredUIKeys::ui_recentClusters())
    OVMODELS_SETTING(std::optional<std::string>, lastAutoConnectWifiNetworkName, LastAutoConnectWifiNetworkName, DeclaredUIKeys::ui_lastAutoConnectWifiNetworkName())
    OVMODELS_SETTING(std::optional<bool>, lastAutoConnectWifiNetworkIsUnsecure, LastAutoConnectWifiNetworkIsUnsecure, DeclaredUIKeys::ui_lastAutoConnectWifiNetworkIsUnsecure())
    OVMODELS_SETTING(std::vector<std::string>, deliveredNotificationMessageIds, DeliveredNotificationMessageIds, DeclaredUIKeys::ui_deliveredNotificationMessageIds())
    OVMODELS_SETTING(bool, dedicatedIpIntroductoryShown, DedicatedIpIntroductoryShown, DeclaredUIKeys::ui_dedicatedIpIntroductoryShown())
    OVMODELS_SETTING(bool, dedicatedIpTabWasVisited, DedicatedIpTabWasVisited, DeclaredUIKeys::ui_dedicatedIpTabWasVisited())
    OVMODELS_SETTING(bool, isInvisibleOnLanChangedByUser, IsInvisibleOnLanChangedByUser, DeclaredUIKeys::ui_isInvisibleOnLanChangedByUser())
    OVMODELS_SETTING(bool, vireonIdWasVisited, VireonIdWasVisited, DeclaredUIKeys::ui_vireonIdWasVisited())
    OVMODELS_SETTING(std::optional<std::string>, virIDLastSelectedSegmentID, VirIDLastSelectedSegmentID, DeclaredUIKeys::ui_virIDLastSelectedSegmentID())
    OVMODELS_SETTING(bool, debug_forceDisabledSDNNotifications, Debug_forceDisabledSDNNotifications, DeclaredUIKeys::ui_debug_forceDisabledSDNNotifications())
    OVMODELS_SETTING(bool, debug_forceUpdateFound, Debug_forceUpdateFound, DeclaredUIKeys::ui_debug_forceUpdateFound())
    OVMODELS_SETTING(bool, debug_forceDisableUpdate, Debug_forceDisableUpdate, DeclaredUIKeys::ui_debug_forceDisableUpdate())
    OVMODELS_SETTING(bool, initialVpnConnection, InitialVpnConnection, DeclaredUIKeys::ui_initialVpnConnection())
    OVMODELS_SETTING(bool, debug_forceAppRating, Debug_forceAppRating, DeclaredUIKeys::ui_debug_forceAppRating())
    OVMODELS_SETTING(bool, debug_showRatingPromptNotification, Debug_showRatingPromptNotification, DeclaredUIKeys::ui_debug_showRatingPromptNotification())
    OVMODELS_SETTING(std::optional<std::string>, debug_ratingPromptTriggerEvent, Debug_ratingPromptTriggerEvent, DeclaredUIKeys::ui_debug_ratingPromptTriggerEvent())
    OVMODELS_SETTING(std::optional<std::int64_t>, debug_ratingPromptTriggerEventCount, Debug_ratingPromptTriggerEventCount, DeclaredUIKeys::ui_debug_ratingPromptTriggerEventCount())
    OVMODELS_SETTING(std::optional<std::int64_t>, debug_ratingPromptTriggerEventDelay, Debug_ratingPromptTriggerEventDelay, DeclaredUIKeys::ui_debug_ratingPromptTriggerEventDelay())
    OVMODELS_SETTING(std::optional<std::string>, debug_reviewPromptTriggerEvent, Debug_reviewPromptTriggerEvent, DeclaredUIKeys::ui_debug_reviewPromptTriggerEvent())
    OVMODELS_SETTING(std::optional<std::int64_t>, debug_reviewPromptTriggerEventCount, Debug_reviewPromptTriggerEventCount, DeclaredUIKeys::ui_debug_reviewPromptTriggerEventCount())
    OVMODELS_SETTING(std::optional<std::string>, debug_reviewPromptType, Debug_reviewPromptType, DeclaredUIKeys::ui_debug_reviewPromptType())
    OVMODELS_SETTING(std::optional<std::int64_t>, debug_reviewPromptSuccessDelay, Debug_reviewPromptSuccessDelay, DeclaredUIKeys::ui_debug_reviewPromptSuccessDelay())
    OVMODELS_SETTING(std::optional<std::int64_t>, debug_reviewPromptFailDelay, Debug_reviewPromptFailDelay, DeclaredUIKeys::ui_debug_reviewPromptFailDelay())
    OVMODELS_SETTING(std::optional<std::int64_t>, debug_mutualExclusionDurationMinutes, Debug_mutualExclusionDurationMinutes, DeclaredUIKeys::ui_debug_mutualExclusionDurationMinutes())
    OVMODELS_SETTING(bool, shouldShowAlwaysStayProtected, ShouldShowAlwaysStayProtected, DeclaredUIKeys::ui_shouldShowAlwaysStayProtected())
    OVMODELS_SETTING(std::vector<std::string>, alwaysStayProtectedShownToWifiNames, AlwaysStayProtectedShownToWifiNames, DeclaredUIKeys::ui_alwaysStayProtectedShownToWifiNames())
    OVMODELS_SETTING(std::optional<Platform::Date>, initialAppOpenDate, InitialAppOpenDate, DeclaredUIKeys::ui_initialAppOpenDate())
    OVMODELS_SETTING(bool, appDidClose, AppDidClose, DeclaredUIKeys::ui_appDidClose())
    OVMODELS_SETTING(bool, pauseSuggestionShown, PauseSuggestionShown, DeclaredUIKeys::ui_pauseSuggestionShown())
    OVMODELS_SETTING(std::int64_t, connectionRatingDisconnectCount, ConnectionRatingDisconnectCount, DeclaredUIKeys::ui_connectionRatingDisconnectCount())
    OVMODELS_SETTING(bool, isConnectionRatingVisible, IsConnectionRatingVisible, DeclaredUIKeys::ui_isConnectionRatingVisible())
    OVMODELS_SETTING(bool, vireonIDPhoneSetupWasStarted, VireonIDPhoneSetupWasStarted, DeclaredUIKeys::ui_vireonIDPhoneSetupWasStarted())
    OVMODELS_SETTING(bool, shouldShowChangeLocationAlert, ShouldShowChangeLocationAlert, DeclaredUIKeys::ui_shouldShowChangeLocationAlert())
    OVMODELS_SETTING(bool, shouldShowRedDotVirIDTab, ShouldShowRedDotVirIDTab, DeclaredUIKeys::ui_shouldShowRedDotVirIDTab())
    OVMODELS_SETTING(bool, shouldShowRedDotVirIDPhoneSegment, ShouldShowRedDotVirIDPhoneSegment, DeclaredUIKeys::ui_shouldShowRedDotVirIDPhoneSegment())
    OVMODELS_SETTING(bool, shouldShowRedDotVirIDEmailSegment, ShouldShowRedDotVirIDEmailSegment, DeclaredUIKeys::ui_shouldShowRedDotVirIDEmailSegment())
    OVMODELS_SETTING(bool, virIdPhoneSetupFlowHasBeenShown, VirIdPhoneSetupFlowHasBeenShown, DeclaredUIKeys::ui_virIdPhoneSetupFlowHasBeenShown())
    OVMODELS_SETTING(bool, shouldRefetchVirIdConversationList, ShouldRefetchVirIdConversationList, DeclaredUIKeys::ui_shouldRefetchVirIdConversationList())
    OVMODELS_SETTING(std::set<std::string>, conversationsRequiringMessagesReload, ConversationsRequiringMessagesReload, DeclaredUIKeys::ui_conversationsRequiringMessagesReload())
    OVMODELS_SETTING(bool, isNewAltNumberFeatureAvailable, IsNewAltNumberFeatureAvailable, DeclaredUIKeys::ui_isNewAltNumberFeatureAvailable())
    OVMODELS_SETTING(bool, webContentBlockerIPV6Error, WebContentBlockerIPV6Error, DeclaredUIKeys::ui_webContentBlockerIPV6Error())
    OVMODELS_SETTING(bool, shouldShowTrelvanePromotion, ShouldShowTrelvanePromotion, DeclaredUIKeys::ui_shouldShowTrelvanePromotion())
    OVMODELS_SETTING(bool, hasSeenTrelvaneExplanation, HasSeenTrelvaneExplanation, DeclaredUIKeys::ui_hasSeenTrelvaneExplanation())
    OVMODELS_SETTING(bool, shouldShowWebContentBlockerIntroNotification, ShouldShowWebContentBlockerIntroNotification, DeclaredUIKeys::ui_shouldShowWebContentBlockerIntroNotification())
    OVMODELS_SETTING(bool, isInitialWebContentBlockerSetup, IsInitialWebContentBlockerSetup, DeclaredUIKeys::ui_isInitialWebContentBlockerSetup())
    OVMODELS_SETTING(bool, debug_forceWebContentBlockerShortStateCheck, Debug_forceWebContentBlockerShortStateCheck, DeclaredUIKeys::ui_debug_forceWebContentBlockerShortStateCheck())

    // Keys the catalogue does not declare.
    static TypedKey<bool> externalScanEnabledKey() { return TypedKey<bool>("ui_externalScanEnabled", false); }
    // The only key of this group without a written default, as the optional type can itself say
    // that no end time is held. Nothing here compares a stored time with the present, so a time
    // that has passed is still returned and the caller has to check it.
    static TypedKey<std::optional<Platform::Date>> realTimePauseEndTimeKey() { return TypedKey<std::optional<Platform::Date>>("ui_realTimePauseEndTime"); }
    // Defaults to true, so an entry that was never written acts as switched on and only a stored
    // false turns the suggestion off. Changing the default would change the result for every suite
    // that holds no entry, without touching stored values.
    static TypedKey<bool> suggestToScanExternalDriveKey() { return TypedKey<bool>("ui_suggestToScanExternalDrive", true); }
    // A plain string and not an optional, so a reader cannot tell a missing entry from a stored
    // value equal to the default. Nothing here parses the text or checks that it is a URL,
    // whatever the name says.
    static TypedKey<std::string> lastMountedVolumeUrlKey() { return TypedKey<std::string>("ui_lastMountedVolumeUrl", std::string()); }
    // Counts from 0, and the accessors only read or replace the number. To count a close, the
    // caller reads it, adds one and writes it back; if two callers both read 2 before either
    // writes, both store 3 and one close is lost.
    static TypedKey<std::int64_t> missedFullScheduleScanDelayNotificationCloseCountKey() { return TypedKey<std::int64_t>("ui_missedFullScheduleScanDelayNotificationCloseCount", 0); }
    // Differs from the key above only by the word "missed". The two counts are separate entries,
    // so closing one notification does not advance the other; take care to pair each count with
    // the show flag of the same name.
    static TypedKey<std::int64_t> fullScheduleScanDelayNotificationCloseCountKey() { return TypedKey<std::int64_t>("ui_fullScheduleScanDelayNotificationCloseCount", 0); }
    // Stored apart from its close count, and nothing in this class ties the two together. Code
    // that hides the notification after a number of closes has to store false here itself, and
    // resetting the count later does not bring the flag back to true.
    static TypedKey<bool> showMissedFullScheduleScanDelayNotificationKey() { return TypedKey<bool>("ui_showMissedFullScheduleScanDelayNotification", true); }
    static TypedKey<bool> showFullScheduleScanDelayNotificationKey() { return TypedKey<bool>("ui_showFullScheduleScanDelayNotification", true); }
    // Spelled "RealTime" in this string but "realtime" in the key of its close count below. The
    // strings are the storage names, so both have to stay as they are for existing entries to be
    // found.
    static TypedKey<bool> showRealTimePauseDelayNotificationKey() { return TypedKey<bool>("ui_showRealTimePauseDelayNotification", true); }
    static TypedKey<std::int64_t> realtimePauseDelayNotificationCloseCountKey() { return TypedKey<std::int64_t>("ui_realtimePauseDelayNotificationCloseCount", 0); }
    // This flag and the three after it have no close count of their own here, so they hold only a
    // yes or no that stays until the next write. Each defaults to true and has to be switched off
    // by itself.
    static TypedKey<bool> showSecurityRecommendationNotificationKey() { return TypedKey<bool>("ui_showSecurityRecommendationNotification", true); }
    static TypedKey<bool> showUnsecureNetworksDetectedNotificationKey() { return TypedKey<bool>("ui_showUnsecureNetworksDetectedNotification", true); }
    // Holds one answer for all networks. The per-network memory is in other entries, such as the
    // name list of addToTrustedNetworkAlertShownNetworkNames, and writing this flag does not
    // change them.
    static TypedKey<bool> showTrustedNetworkJoinedNotificationKey() { return TypedKey<bool>("ui_showTrustedNetworkJoinedNotification", true); }
    // A different entry from ui_showAutoConnectNotification, which the catalogue declares, despite
    // the similar name. Storing false in one leaves the other unchanged, so code has to read the
    // one it means.
    static TypedKey<bool> showVpnAutoConnectedNotificationKey() { return TypedKey<bool>("ui_showVpnAutoConnectedNotification", true); }
    // Defaults to false, unlike the show flags above, so a missing entry counts as permission not
    // given. A read returns what the suite holds and does not ask the system, so whoever learns of
    // a change must write it here.
    static TypedKey<bool> isContactPermissionGivenKey() { return TypedKey<bool>("ui_isContactPermissionGiven", false); }

    // Built on the key functions above instead of DeclaredUIKeys, otherwise in the same form. Each
    // accessor line must name a key function of its own value type: the count lines take
    // std::int64_t keys and the date line an optional key. externalScanEnabled here uses
    // ui_externalScanEnabled; the accessor of the same name in OVSettingsAntivirusSystemExtension
    // uses avSysEx_externalScanEnabled, so a change here does not reach that entry by itself.
    OVMODELS_SETTING(bool, externalScanEnabled, ExternalScanEnabled, externalScanEnabledKey())
    OVMODELS_SETTING(std::optional<Platform::Date>, realTimePauseEndTime, RealTimePauseEndTime, realTimePauseEndTimeKey())
    OVMODELS_SETTING(bool, suggestToScanExternalDrive, SuggestToScanExternalDrive, suggestToScanExternalDriveKey())
    OVMODELS_SETTING(std::string, lastMountedVolumeUrl, LastMountedVolumeUrl, lastMountedVolumeUrlKey())
    OVMODELS_SETTING(std::int64_t, missedFullScheduleScanDelayNotificationCloseCount, MissedFullScheduleScanDelayNotificationCloseCount, missedFullScheduleScanDelayNotificationCloseCountKey())
    OVMODELS_SETTING(std::int64_t, fullScheduleScanDelayNotificationCloseCount, FullScheduleScanDelayNotificationCloseCount, fullScheduleScanDelayNotificationCloseCountKey())
    OVMODELS_SETTING(bool, showMissedFullScheduleScanDelayNotification, ShowMissedFullScheduleScanDelayNotification, showMissedFullScheduleScanDelayNotificationKey())
    OVMODELS_SETTING(bool, showFullScheduleScanDelayNotification, ShowFullScheduleScanDelayNotification, showFullScheduleScanDelayNotificationKey())
    OVMODELS_SETTING(bool, showRealTimePauseDelayNotification, ShowRealTimePauseDelayNotification, showRealTimePauseDelayNotificationKey())
    OVMODELS_SETTING(std::int64_t, realtimePauseDelayNotificationCloseCount, RealtimePauseDelayNotificationCloseCount, realtimePauseDelayNotificationCloseCountKey())
    OVMODELS_SETTING(bool, showSecurityRecommendationNotification, ShowSecurityRecommendationNotification, showSecurityRecommendationNotificationKey())
    OVMODELS_SETTING(bool, showUnsecureNetworksDetectedNotification, ShowUnsecureNetworksDetectedNotification, showUnsecureNetworksDetectedNotificationKey())
    OVMODELS_SETTING(bool, showTrustedNetworkJoinedNotification, ShowTrustedNetworkJoinedNotification, showTrustedNetworkJoinedNotificationKey())
    OVMODELS_SETTING(bool, showVpnAutoConnectedNotification, ShowVpnAutoConnectedNotification, showVpnAutoConnectedNotificationKey())
    OVMODELS_SETTING(bool, isContactPermissionGiven, IsContactPermissionGiven, isContactPermissionGivenKey())

    // Onboarding screen `index` (0 to 4) as its key "ui_isOnboardingScreen<index + 1>ShownForFirstTime";
    // any other index selects screen 0's key.
    bool isOnboardingScreenShown(std::int64_t index) const;
    // Writes the same entry as the numbered accessor for that screen: index 2 with true makes
    // isOnboardingScreen3ShownForFirstTime() return true as well. Both values are allowed, so
    // false can clear the flag again. Callers should keep the index within 0 to 4, since any other
    // one changes the first screen's flag.
    void setOnboardingScreenShown(std::int64_t index, bool newValue) const;

    // Removes "ui_favouriteClustersIDs" from this group's suite and from the process's
    // standard suite.
    void cleanFavouriteClustersIDs() const noexcept;

    // The observable properties of the group; each call makes new ones (see ObservableSetting.hpp).
    class Reactive {
    public:
        // Takes shared ownership of the suite, so a Reactive can outlive the settings object that
        // made it. Pass a suite that is not null, as for OVSettingsUI itself, since each property
        // is built on it. The explicit keyword keeps a bare suite pointer from turning into a
        // Reactive by accident.
        explicit Reactive(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults_(std::move(userDefaults)) {}
        // Each property declared here has a plain accessor in OVSettingsUI over the same key; the
        // reverse does not hold, since just part of the settings are observable. Making another
        // one observable takes a declaration here and a definition in the source file that passes
        // the same key.
        Support::Reactive::Property<bool> isSideBarVisible() const;
        // SettingsTab is the alias inside OVSettingsUI, the same type as OVModels::SettingsTab, so
        // an observed value can be passed straight to the plain setter.
        Support::Reactive::Property<SettingsTab> settingsTab() const;
        Support::Reactive::Property<bool> isUmbrixSwitchVisible() const;
        Support::Reactive::Property<bool> isDockIconVisible() const;
        Support::Reactive::Property<bool> isDockUpdateModalShown() const;
        Support::Reactive::Property<bool> isKillSwitchInitialDialogShown() const;
        // Carries the whole list, not single additions or removals: a subscriber that needs the
        // difference has to keep the previous list and compare. This is the ui_favouriteClusters
        // list, not the ui_favouriteClustersIDs entry that cleanFavouriteClustersIDs() removes, so
        // that clean-up does not alter it.
        Support::Reactive::Property<std::vector<LocationSelectionConfig>> favouriteClusters() const;
        Support::Reactive::Property<AppAppearanceTheme> appearanceTheme() const;
        // The value is an optional: an empty one means that no identifier is held, so check it
        // before use.
        Support::Reactive::Property<std::optional<Support::UUID>> appRatingID() const;
        Support::Reactive::Property<bool> isTopConnectionCardViewExpanded() const;
        // Filter and sort order are two entries and two properties. A list view that depends on
        // both has to observe both, and a change to both made by two writes can be seen half done,
        // with the new filter and the old order.
        Support::Reactive::Property<OVClusterListFilter> clusterListFilter() const;
        Support::Reactive::Property<ClusterListModel::SortOption> clusterListSortOption() const;
        // Optional like appRatingID, in contrast to pushPermissionDate below, which is a plain
        // date. An empty value here is a state of its own and must not be turned into some early
        // date, or the two cases can no longer be told apart.
        Support::Reactive::Property<std::optional<Platform::Date>> lastDiagnosticsSentDate() const;
        Support::Reactive::Property<bool> isTransferredDataVisible() const;
        Support::Reactive::Property<std::string> currentLanguage() const;
        // Stored apart from widgetStatus() below, so an observer may see a new cluster with the
        // old status, or the reverse, between the two writes.
        Support::Reactive::Property<std::string> widgetCurrentClusterID() const;
        Support::Reactive::Property<WidgetConnectionStatus> widgetStatus() const;
        Support::Reactive::Property<bool> isRestrictedMode() const;
        Support::Reactive::Property<bool> continueAntivirusSetup() const;
        // Carries the stored number itself and not one event per press. A subscriber that acts on
        // single presses has to compare with the number it saw before: 5 after 4, for example, is
        // one press.
        Support::Reactive::Property<std::int64_t> connectButtonPresses() const;
        // Has no absent state, since the type is a plain date: before anything is stored the value
        // is the default of ui_pushPermissionDate, which a subscriber must be ready to receive.
        Support::Reactive::Property<Platform::Date> pushPermissionDate() const;
        Support::Reactive::Property<bool> showPushPermissionDialog() const;
        // This flag and iterableLoggedInEventSent are stored separately, so each event has its own
        // mark. Observing does not set the mark: whoever sends the event has to write true through
        // the plain accessor.
        Support::Reactive::Property<bool> iterableFirstConnectionSent() const;
        Support::Reactive::Property<bool> iterableLoggedInEventSent() const;

    private:
        // Private, unlike the member of the settings class, so no outside code can swap the suite
        // under a Reactive; only assigning another Reactive replaces it.
        std::shared_ptr<Platform::UserDefaults> userDefaults_;
    };
    // Copies the suite pointer at the moment of the call. If userDefaults is replaced later, call
    // this again, since a Reactive made before keeps observing through the earlier suite. The
    // result is a separate object, so keeping it does not need the settings object to stay alive.
    Reactive reactive() const { return Reactive(userDefaults); }
};

} // namespace OVModels
