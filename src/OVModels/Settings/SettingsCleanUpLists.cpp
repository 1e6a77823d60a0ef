/*
 * Holds setting keys as literal text and hands them out as shared read-only vectors. Each function
 * builds its vector on the first call and returns a reference to that same object afterwards, so
 * the strings are made once and a caller that wants to alter a list must copy it first. The ten
 * group functions do not depend on one another; full() calls them in turn and copies their strings
 * into a vector of its own. They can be called in any order, because asking for the full list
 * builds whichever group lists do not exist yet.
 */
#include "OVModels/Settings/SettingsCleanUpLists.hpp"

namespace OVModels::SettingsCleanUpLists {

// These keys carry no group prefix, so their text does not show which list they belong to. Other
// lists hold bare keys as well: isOnboardingPagesShown is here, while wasQuestionnaireShown is in
// onboarding(). Look through all of them before adding a bare key, or full() may name it twice.
const std::vector<std::string>& topLevel()
{
    // A function-local static is initialised once even when several threads make the first call
    // together; the others wait until it is complete. It also makes the list usable from the
    // initialiser of a static object in another source file, where a namespace-scope vector might
    // not be constructed yet.
    static const std::vector<std::string> keys{
        "selectedClusterID",
        "selectedConnectOnLaunchClusterID",
        "lastKnownClustersLocaleIdentifier",
        "isFirstRun",
        "isOnboardingPagesShown",
        "wakeUpAfterSleepDate",
        "deviceId",
        "debugData",
        "loggingClasses",
        "loggingEnabledByDefault",
        "stdoutSuppressionEnabledOnAppLaunch",
        "stderrFilteringEnabledOnAppLaunch",
    };
    // The reference stays valid until static objects are destroyed at program exit. The vector is
    // const and does not change once built, so threads can read it together without a lock.
    return keys;
}

// The api_ prefix is part of each entry and is written out in full, since nothing here adds it.
// Entries are whole names: api_userCountryCode does not stand for
// api_userCountryCodeWithoutVPNRestriction, which needs its own line.
const std::vector<std::string>& api()
{
    static const std::vector<std::string> keys{
        "api_currentHostIndex",
        "api_persistedRequests",
        "api_lastQuickConnectClusterId",
        "api_userCountryCode",
        "api_userCountryCodeWithoutVPNRestriction",
        "api_lastMTLSAppVersion",
        "api_userCity",
        "api_userRegion",
        "api_userCountry",
        "api_userIsp",
        "api_userDeviceRegion",
        "api_userDeviceTimezone",
        "api_userIsRestricted",
        "api_unrestrictedHostData",
        "api_isUmbrixEnabled",
        "api_restrictedPTRValue",
        "api_abTests",
        "api_isNotificationsEnabled",
        "api_sentDiagnosticsCount",
        "api_lastWGClientKeyValidationDate",
        "api_lastAntivirusUpdateDate",
        "api_referFriendCopyLinkCount",
        "api_lastPaymentNotificationShownDate",
        "api_lastShowedPaymentNotifications",
        "api_finderSyncUrlsForScan",
        "api_lastDedicatedIpWGClientKeyValidationDate",
        "api_vireonIdTokensSynchronised",
        "api_lastWebContentBlockerState",
        "api_lastWebContentBlockerBackgroundStateUpdateDate",
    };
    return keys;
}

// Membership cannot be told from the prefix here: three keys start with dataCollection_ and the
// other four are bare. Selecting by prefix instead of by this list would miss those four.
const std::vector<std::string>& dataCollection()
{
    static const std::vector<std::string> keys{
        "dataCollection_isAnalyticsCollectionAllowed",
        "dataCollection_isCrashReportsAllowed",
        "dataCollection_isCrashReportAlertShown",
        "isDataUsageCovenantShown",
        "writeGaToDiagnostics",
        "showGaDiagnosticsToast",
        "interactiveGaDiagnosticsToast",
    };
    return keys;
}

// Only the release channel key has the updates_ prefix; the other four are bare names and belong
// to the group just by being listed here.
const std::vector<std::string>& updates()
{
    static const std::vector<std::string> keys{
        "updates_releaseChannel",
        "lastSavedGradualReleasePercents",
        "userGradualReleaseChance",
        "lastSavedGradualReleaseVersion",
        "lastTimeUserGotUpdateWindow",
    };
    return keys;
}

// The longest group, filling positions 53 to 177 of full(). A key added or removed here shifts the
// groups that follow it there, and the counts in the header (125 for this list, 269 for the whole)
// have to be changed with it.
const std::vector<std::string>& ui()
{
    // Spelling and letter case are significant, as these are plain strings:
    // ui_showRealTimePauseDelayNotification and ui_realtimePauseDelayNotificationCloseCount write
    // the same word differently. A misspelt key still compiles and simply names another setting.
    static const std::vector<std::string> keys{
        "ui_isOnboardingShownForFirstTime",
        "ui_clusterListFilter",
        "ui_clusterListSortOption",
        "ui_favouriteClustersIDs",
        "ui_favouriteClusters",
        "ui_appRatingID",
        "ui_appMigrationDate",
        "ui_isTopConnectionCardViewExpanded",
        "ui_isOnboardingScreen1ShownForFirstTime",
        "ui_isOnboardingScreen2ShownForFirstTime",
        "ui_isOnboardingScreen3ShownForFirstTime",
        "ui_isOnboardingScreen4ShownForFirstTime",
        "ui_isOnboardingScreen5ShownForFirstTime",
        "ui_multihopIntroductoryAlertShowForFirstTime",
        "ui_lastDiagnosticsSentDate",
        "ui_lastTimeAppRatingWasCalled",
        "ui_isTransferredDataVisible",
        "ui_locationListType",
        "ui_currentLanguage",
        "ui_connectButtonPresses",
        "ui_appearanceTheme",
        "ui_pushPermissionDate",
        "ui_showPushPermissionDialog",
        "ui_iterableFirstConnectionSent",
        "ui_iterableLoggedInEventSent",
        "ui_isIpRotatorDescriptionShown",
        "ui_legacyWidgetWarningShownDate",
        "ui_lastConnectionDueToUnsafeNetwork",
        "ui_dontShowAgainUnsafeNetworkAlert",
        "ui_lastSentNotificationCategory",
        "ui_isAppleEmailHidden",
        "ui_lastSentNotificationDate",
        "ui_connectionOnboardingSeenSteps",
        "ui_selectedCluster",
        "ui_lastAutoConnectWifiNetworkName",
        "ui_lastAutoConnectWifiNetworkIsUnsecure",
        "ui_dedicatedIpIntroductoryShown",
        "ui_isInvisibleOnLanChangedByUser",
        "ui_initialVpnConnection",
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
        "ui_searchWidgetWasOpened",
        "ui_vpnWidgetWasOpened",
        "ui_isContactPermissionGiven",
        "ui_isNewAltNumberFeatureAvailable",
        "ui_shouldShowTrelvanePromotion",
        "ui_hasSeenTrelvaneExplanation",
        "ui_shouldShowWebContentBlockerIntroNotification",
        "ui_isSideBarVisible",
        "ui_settingsTab",
        "ui_isUmbrixSwitchVisible",
        "ui_dockIconVisible",
        "ui_isDockUpdateShown",
        "ui_isKillSwitchInitialDialogShown",
        "ui_isStatusBarMode",
        "ui_isFullNavigationVisible",
        "ui_isFirstScanShown",
        "ui_isAntivirusNewDashboardAlertShown",
        "ui_realTimeEnabled",
        "ui_didShowRealTimeStuckAlert",
        "ui_antivirusManualOrScheduledScanBegan",
        "ui_subExpiredQuarantineAlertShown",
        "ui_finderSyncEnabledOnLaunch",
        "ui_ransomwareShieldEnabled",
        "ui_webcamProtectionEnabled",
        "ui_hideRestartAppAlert",
        "ui_lastTimeWebcamFeedbackAsked",
        "ui_autoDeleteIntroDialogShown",
        "ui_autoDeleteQuarantineDialogShown",
        "ui_autoDeleteEnabled",
        "ui_webcamAddAppsAlertShown",
        "ui_scheduledScanFeedbackAsked",
        "ui_activeScheduledScans",
        "ui_isLanguageRemovalModalShownForFirstTime",
        "ui_lastSentUnremovableMalwareEvent",
        "ui_lastTimeEndpointSecurityEventSent",
        "ui_lastTimeAntivirusFeedbackAsked",
        "ui_quarantineFilesReviewed",
        "ui_lastFinishedFullScan",
        "ui_lastFinishedQuickScan",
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
        "ui_lastQuarantineFileReviewDate",
        "ui_externalScanEnabled",
        "ui_lastAntivirusManualScanType",
        "ui_suggestToScanExternalDrive",
        "ui_lastMountedVolumeUrl",
        "ui_lastAntivirusManualScanStartDate",
        "ui_lastQuickScanTime",
        "ui_lastFullScanTime",
        "ui_missedFullScheduleScanDelayNotificationCloseCount",
        "ui_fullScheduleScanDelayNotificationCloseCount",
        "ui_showMissedFullScheduleScanDelayNotification",
        "ui_showFullScheduleScanDelayNotification",
        "ui_showRealTimePauseDelayNotification",
        "ui_realtimePauseDelayNotificationCloseCount",
        "ui_showSecurityRecommendationNotification",
        "ui_showUnsecureNetworksDetectedNotification",
        "ui_showTrustedNetworkJoinedNotification",
        "ui_showVpnAutoConnectedNotification",
    };
    return keys;
}

// Short as it is, this list has the same return type as the others, which lets full() put its
// address in the same loop.
const std::vector<std::string>& quit()
{
    static const std::vector<std::string> keys{
        "quit_connectionAfterQuit",
        "quit_stayConnectedOnUserSwitch",
    };
    return keys;
}

// The prefix is avSysEx_, not the function's name. Some settings have a namesake in ui():
// avSysEx_realTimeEnabled and ui_realTimeEnabled are two separate keys, and so are the pairs
// ending in webcamProtectionEnabled and externalScanEnabled. Using one list alone leaves the
// namesakes in the other untouched.
const std::vector<std::string>& antivirusSystemExtension()
{
    static const std::vector<std::string> keys{
        "avSysEx_realmFilePath",
        "avSysEx_updateFolderPath",
        "avSysEx_realTimeEnabled",
        "avSysEx_clqFileFolderPath",
        "avSysEx_webcamProtectionEnabled",
        "avSysEx_ransomwareProtectionEnabled",
        "avSysEx_externalScanEnabled",
        "avSysEx_didSynchronizeQuarantineAfterDBMigration",
        "avSysEx_mainAppPath",
    };
    return keys;
}

// The underscore in vpn_ separates this group from vpnStats_, whose keys have their own list.
// Similar names are again separate keys, such as vpn_trustedWifiNetworks and vpn_trustedWifiNames,
// so both are listed.
const std::vector<std::string>& vpn()
{
    static const std::vector<std::string> keys{
        "vpn_isKillSwitchOn",
        "vpn_connectOnDemandOption",
        "vpn_autoConnectOption",
        "vpn_isVeldanaOn",
        "vpn_includeAllNetworks",
        "vpn_excludeLocalNetworks",
        "vpn_isInvisibleOnLAN",
        "vpn_isConnectOnLaunchOn",
        "vpn_protocol",
        "vpn_transportLayer",
        "vpn_portValue",
        "vpn_automaticProtocol",
        "vpn_isAutomaticProtocolEnabled",
        "vpn_isPortObfuscated",
        "vpn_continueWireguardSetup",
        "vpn_quickConnectOption",
        "vpn_quickConnectPreferredLocation",
        "vpn_currentMultihopExitLocationId",
        "vpn_newMultihopExitLocationId",
        "vpn_isBlockedPortsMode",
        "vpn_defaultWifiConnectionType",
        "vpn_overallConnectionTime",
        "vpn_trustedWifiNetworks",
        "vpn_trustedWifiNames",
        "vpn_isAutoConnectOn",
        "vpn_alwaysConnectTo",
        "vpn_currentNetworkDescription",
        "vpn_connectionTimeDate",
        "vpn_idacSettings",
        "vpn_vpnOnEventSent",
        "vpn_ipRotatingNotAvailableCount",
        "vpn_tunnelPersistentAnalyticsEvents",
        "vpn_lastSavedPersistedAnalyticsEventsTimestamp",
        "vpn_tunnelNoNetRateEvents",
        "vpn_isAutoConnectLocationUnavailable",
        "vpn_lastSavedTunnelNoNetRateEventsTimestamp",
        "vpn_disconnectedBecauseOfAutoConnect",
        "vpn_pauseVpnEndDate",
        "vpn_selectedPauseDuration",
        "vpn_isConnectOnUnsecureNetworksOn",
        "vpn_trelvaneDomains",
        "vpn_trelvaneApps",
        "vpn_isTrelvaneOn",
        "vpn_lastSelectedRotationRange",
        "vpn_lastSelectedMultiIPRange",
    };
    return keys;
}

// Kept apart from vpn(), so code that uses only that list does not touch these keys, and the
// reverse. Both are part of full(), this one right after the other.
const std::vector<std::string>& vpnStats()
{
    static const std::vector<std::string> keys{
        "vpnStats_vpnSessionFinished",
        "vpnStats_source",
        "vpnStats_session",
        "vpnStats_connectIntent",
        "vpnStats_connected",
        "vpnStats_cancelIntent",
        "vpnStats_canceled",
        "vpnStats_disconnectIntent",
        "vpnStats_disconnected",
        "vpnStats_pause",
        "vpnStats_dynamicIp",
        "vpnStats_vpnEntry",
        "vpnStats_vpnExit",
        "vpnStats_connectError",
        "vpnStats_noNetwork",
        "vpnStats_selfHeal",
        "vpnStats_dnsError",
        "vpnStats_exitLocationDown",
        "vpnStats_reconnect",
        "vpnStats_unexpectedDisconnect",
        "vpnStats_waitForNetwork",
        "vpnStats_autoProtocolAttempts",
        "vpnStats_connectTotalCount",
        "vpnStats_lastConnectedServerIp",
        "vpnStats_vpnConnectionPaused",
        "vpnStats_incompleteSessionData",
        "vpnStats_failedToSendSessionStats",
        "vpnStats_lastVpnSessionId",
        "vpnStats_trelvaenAnalyticsWasSent",
        "vpnStats_osEvents",
        "vpnStats_isPostQuantumSecurityEnabled",
    };
    return keys;
}

// None of these four keys has a prefix. Onboarding keys that do have one are listed by their
// prefix instead, for example ui_connectionOnboardingSeenSteps in ui().
const std::vector<std::string>& onboarding()
{
    static const std::vector<std::string> keys{
        "onboardingTasksCompleted",
        "wasQuestionnaireShown",
        "realtimeProtectionStatusAfterAntivirusInitialization",
        "antivirusInitializationState",
    };
    return keys;
}

// Groups follow one another without gaps or markers: topLevel() fills positions 0 to 11, api() 12
// to 40, and so on up to onboarding() at 265 to 268. Duplicates are not filtered out, so a key
// named in two groups would appear twice.
const std::vector<std::string>& full()
{
    // The lambda runs once, as part of the static's initialisation, which lets the vector be
    // filled in a loop and still be const. Calling the group functions from inside it is fine
    // because none of them calls full(), which would re-enter an initialisation still in progress.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> all;
        // The braces hold addresses, so no group vector is copied just to loop over it. The
        // pointers stay good because each refers to a static. A new group has to be added here by
        // hand, otherwise its keys are missing from the full list without any error.
        for (const auto* list : {&topLevel(), &api(), &dataCollection(), &updates(), &ui(), &quit(),
                                 &antivirusSystemExtension(), &vpn(), &vpnStats(), &onboarding()}) {
            // Appending at the end keeps both the order of the groups and the order inside each.
            // The strings are copied, so the group lists stay intact. The vector may reallocate
            // while it grows, which is harmless because no reference to it has been given out yet.
            all.insert(all.end(), list->begin(), list->end());
        }
        return all;
    }();
    return keys;
}

} // namespace OVModels::SettingsCleanUpLists
