/*
 * Gives each in-process notification one fixed name, spelled in a single place, so that posters
 * and observers use the same text. A caller calls an accessor and hands the result to post(),
 * observe() or remove(); the accessors hold no state and have no order among themselves. Nothing
 * here says when a notification is posted or what object comes with it. Entry ties an accessor to
 * its scope and spelling, and allEntries() offers them as one list, so code can walk the table or
 * go from a raw text back to its accessor.
 */
#pragma once
// The names of the product's in-process notifications, grouped by feature. Each accessor builds
// a fresh name whose raw text is the accessor's own name (the namespace is not part of it):
// NotificationNames::Firewall::activated() is "activated". No two raw texts are equal, not even
// ignoring case, so a raw text identifies its entry across the table.
//
// Some texts differ in form from their neighbours and are kept as they are, since other
// processes' code posts and observes them: interuptedFullScheduleScan, favouriteLocationsDidUpdate,
// autoprotocolFinished, realtimeCountUpdated, manualOpenProfileVpnStatusChange.

#include "Platform/NotificationCenter.hpp"

#include <string_view>
#include <vector>

namespace OVModels::NotificationNames {

using Name = Platform::NotificationName;

// The spelling appears twice, as the function's name and as the literal, and the compiler does not
// compare them. A slip in the literal still compiles, and posters and observers that both use the
// accessor still meet, but code that relies on the plain text no longer does. Change both
// together. The functions are inline because the header may be included in many source files;
// without that the linker would see duplicate definitions.
inline Name userLoginSuccessful() { return Name("userLoginSuccessful"); }
inline Name createAccountSuccessful() { return Name("createAccountSuccessful"); }
// This and userLogout are separate names. Posting one does not reach observers registered for the
// other, so code interested in both registers twice.
inline Name needUserLogout() { return Name("needUserLogout"); }
inline Name userLogout() { return Name("userLogout"); }
inline Name thirdPartyConsentDidUpdate() { return Name("thirdPartyConsentDidUpdate"); }
inline Name purchaselyDidConfigure() { return Name("purchaselyDidConfigure"); }
inline Name didUpdateUserInfo() { return Name("didUpdateUserInfo"); }
inline Name transactionDidUpdate() { return Name("transactionDidUpdate"); }
// The four intent names do not share one pattern: two begin with "vpn", while disconnectIntent and
// reconnectIntent do not. Take the spelling from the accessor instead of building it from a prefix
// and a verb.
inline Name vpnConnectIntent() { return Name("vpnConnectIntent"); }
inline Name disconnectIntent() { return Name("disconnectIntent"); }
inline Name reconnectIntent() { return Name("reconnectIntent"); }
// Differs from vpnCanceled below, which has its own text and its own registrations; an observer of
// one hears nothing of the other.
inline Name vpnCancelIntent() { return Name("vpnCancelIntent"); }
inline Name vpnCanceled() { return Name("vpnCanceled"); }
inline Name vpnConnectingFailed() { return Name("vpnConnectingFailed"); }
// The table writes this term in two ways: "AutoProtocol" here and in the next name, "autoprotocol"
// in VPN::LayerThree. A case-sensitive search for one form misses the other.
inline Name onVpnAutoProtocolConnectFinish() { return Name("onVpnAutoProtocolConnectFinish"); }
inline Name vpnAutoProtocolNoAttemptsLeft() { return Name("vpnAutoProtocolNoAttemptsLeft"); }
// A shared beginning does not form a group. An observer of webContentBlockerStateDidChange is not
// called for webContentBlockerConfigDidChange, so each name of interest needs its own
// registration. More names with this beginning stand near the end of the top level and in VPN.
inline Name webContentBlockerStateDidChange() { return Name("webContentBlockerStateDidChange"); }
inline Name webContentBlockerConfigDidChange() { return Name("webContentBlockerConfigDidChange"); }
inline Name webContentBlockerConfigWasDeleted() { return Name("webContentBlockerConfigWasDeleted"); }
inline Name changeServerIntent() { return Name("changeServerIntent"); }
inline Name preferredLocationMissing() { return Name("preferredLocationMissing"); }
inline Name userDidChangeVpnProtocol() { return Name("userDidChangeVpnProtocol"); }
inline Name showWireguardSetupAgreementAlert() { return Name("showWireguardSetupAgreementAlert"); }
inline Name automaticProtocolDidChange() { return Name("automaticProtocolDidChange"); }
inline Name automaticProtocolABTestDidUpdate() { return Name("automaticProtocolABTestDidUpdate"); }
inline Name customLocationWasCreated() { return Name("customLocationWasCreated"); }
inline Name killSwitchABTestDidUpdate() { return Name("killSwitchABTestDidUpdate"); }
// Stands beside the two names for single tests, automaticProtocolABTestDidUpdate and
// killSwitchABTestDidUpdate, and beside abTestsSynchronized further down. These are four texts,
// and posting one implies none of the others.
inline Name abTestsDidUpdate() { return Name("abTestsDidUpdate"); }
inline Name subscriptionDidChange() { return Name("subscriptionDidChange"); }
inline Name applicationIconDidChange() { return Name("applicationIconDidChange"); }
inline Name statusBarTooltipDidChange() { return Name("statusBarTooltipDidChange"); }
inline Name ip2GeoInfoDidChange() { return Name("ip2GeoInfoDidChange"); }
inline Name exitClusterDidChange() { return Name("exitClusterDidChange"); }
inline Name onboardingScreenDidAppear() { return Name("onboardingScreenDidAppear"); }
inline Name connectionScreenDidAppear() { return Name("connectionScreenDidAppear"); }
inline Name favouriteLocationsDidUpdate() { return Name("favouriteLocationsDidUpdate"); }
inline Name regionLocationsDidUpdate() { return Name("regionLocationsDidUpdate"); }
// The "will" and "did" names are independent entries. Nothing in the table makes a poster send
// both or send them in this order, so an observer that pairs them depends on the posting code.
inline Name multihopExitLocationWillChange() { return Name("multihopExitLocationWillChange"); }
inline Name multihopExitLocationDidChange() { return Name("multihopExitLocationDidChange"); }
inline Name persistedLocationsDidUpdate() { return Name("persistedLocationsDidUpdate"); }
inline Name prefetchedLocationsUpdated() { return Name("prefetchedLocationsUpdated"); }
// Endings vary across the table: "Changed" here, "DidChange" in the next name, "Change" in
// System::appAppearanceChange. The ending is part of the text, so "languageDidChange" would be a
// different name with no entry here.
inline Name languageChanged() { return Name("languageChanged"); }
inline Name autoConnectPreferencesDidChange() { return Name("autoConnectPreferencesDidChange"); }
inline Name disconnectedBecauseOfTrustedNetwork() { return Name("disconnectedBecauseOfTrustedNetwork"); }
inline Name connectedToUnsecureNetwork() { return Name("connectedToUnsecureNetwork"); }
inline Name connectedByAutoConnect() { return Name("connectedByAutoConnect"); }
inline Name trustedNetworkRemovedForManualConnect() { return Name("trustedNetworkRemovedForManualConnect"); }
inline Name appRestrictionModeDidChange() { return Name("appRestrictionModeDidChange"); }
inline Name appApiHostDidChange() { return Name("appApiHostDidChange"); }
// Lies at the top level although a namespace Umbrix exists below. Its entry therefore has the
// empty scope, while that of Umbrix::unrestrictedHostResolution has the scope "Umbrix".
inline Name umbrixDidChange() { return Name("umbrixDidChange"); }
inline Name paymentNotificationUpdated() { return Name("paymentNotificationUpdated"); }
inline Name willPurchaseSubscription() { return Name("willPurchaseSubscription"); }
inline Name didPurchaseSubscription() { return Name("didPurchaseSubscription"); }
inline Name dedicatedIpTokenSyncFinished() { return Name("dedicatedIpTokenSyncFinished"); }
inline Name dedicatedIpTokenDeleted() { return Name("dedicatedIpTokenDeleted"); }
inline Name ipPresentationChanged() { return Name("ipPresentationChanged"); }
inline Name ipAddressDescriptionChanged() { return Name("ipAddressDescriptionChanged"); }
inline Name currentlyConnectedClusterChanged() { return Name("currentlyConnectedClusterChanged"); }
// Names beginning with "vireonId" stay at the top level, while those in the namespace VirId begin
// with "virId". Neither beginning contains the other, so a search over the raw texts has to try
// both.
inline Name vireonIdProfileSyncFinished() { return Name("vireonIdProfileSyncFinished"); }
inline Name vireonIdNumberSyncFinished() { return Name("vireonIdNumberSyncFinished"); }
inline Name vireonIdConversationsHaveBeenUpdated() { return Name("vireonIdConversationsHaveBeenUpdated"); }
inline Name vireonIdMessagesHaveBeenUpdated() { return Name("vireonIdMessagesHaveBeenUpdated"); }
inline Name vireonIdMessageHasBeenReceived() { return Name("vireonIdMessageHasBeenReceived"); }
inline Name vireonIdMessageHasBeenDeleted() { return Name("vireonIdMessageHasBeenDeleted"); }
inline Name vireonIdMessageDeliveryStateHasBeenUpdated() { return Name("vireonIdMessageDeliveryStateHasBeenUpdated"); }
inline Name quickConnectLocationChanged() { return Name("quickConnectLocationChanged"); }
inline Name ipRotatorSwitched() { return Name("ipRotatorSwitched"); }
// Reads as a command, where most neighbours report something that has happened. The name type
// makes no such distinction: post() treats both alike and reports nothing about whether an
// observer acted.
inline Name resetABTests() { return Name("resetABTests"); }
inline Name vireonIdNumberSetupSuccess() { return Name("vireonIdNumberSetupSuccess"); }
inline Name vireonIdTokensSyncSucceeded() { return Name("vireonIdTokensSyncSucceeded"); }
inline Name vireonIdTokensSyncFailed() { return Name("vireonIdTokensSyncFailed"); }
inline Name vireonIdAttentionIndicatorStateUpdated() { return Name("vireonIdAttentionIndicatorStateUpdated"); }
inline Name contactsDidChange() { return Name("contactsDidChange"); }
inline Name connectionRatedNegative() { return Name("connectionRatedNegative"); }
inline Name showReviewPromptBanner() { return Name("showReviewPromptBanner"); }
inline Name reviewPromptBannerTapped() { return Name("reviewPromptBannerTapped"); }
inline Name reviewPromptBannerDismissed() { return Name("reviewPromptBannerDismissed"); }
// Easily confused with VPN::vpnSessionCompletedWithUserIntent, which has a different text and
// scope. Check which of the two a poster uses before observing either.
inline Name vpnDidCompleteUserIntentConnection() { return Name("vpnDidCompleteUserIntentConnection"); }
inline Name connectionRatingDidDismiss() { return Name("connectionRatingDidDismiss"); }
inline Name multihopExitLocationStateChanged() { return Name("multihopExitLocationStateChanged"); }
inline Name onVpnUnintentionalDisconnect() { return Name("onVpnUnintentionalDisconnect"); }
inline Name recentsCleared() { return Name("recentsCleared"); }
inline Name userDidRateConnection() { return Name("userDidRateConnection"); }
// Laid out over several lines only for its length; the literal must still be one unbroken copy of
// the function's name.
inline Name questionnaireDidCloseFlowAndFetchedStartOnboardingConfig()
{
    return Name("questionnaireDidCloseFlowAndFetchedStartOnboardingConfig");
}
inline Name questionnaireDidFinish() { return Name("questionnaireDidFinish"); }
// The word "Config" in the name does not fix the type of what is sent. post() passes its object as
// std::shared_ptr<void>, which carries no static type, so poster and observer must agree on the
// type between themselves, and on what a null object means.
inline Name startQuestionnaireWithConfig() { return Name("startQuestionnaireWithConfig"); }
inline Name startOnboardingWithConfig() { return Name("startOnboardingWithConfig"); }
// Start, finish and abort are three names. An observer that opens something on onboardingDidStart
// and closes it only on onboardingDidFinish would leave it open when onboardingDidAbort is posted
// instead.
inline Name onboardingDidStart() { return Name("onboardingDidStart"); }
inline Name onboardingDidFinish() { return Name("onboardingDidFinish"); }
inline Name onboardingDidAbort() { return Name("onboardingDidAbort"); }
inline Name trelvaneDomainAdded() { return Name("trelvaneDomainAdded"); }
inline Name trelvaneAppAdded() { return Name("trelvaneAppAdded"); }
inline Name invisibleOnLANStateChanged() { return Name("invisibleOnLANStateChanged"); }
inline Name killSwitchStateDidChange() { return Name("killSwitchStateDidChange"); }
inline Name abTestsSynchronized() { return Name("abTestsSynchronized"); }
inline Name trelvaneSetupUpdated() { return Name("trelvaneSetupUpdated"); }
inline Name splashScreenFinishedLoading() { return Name("splashScreenFinishedLoading"); }
inline Name webContentBlockerUpdated() { return Name("webContentBlockerUpdated"); }
inline Name webContentBlockerConnectionStateChanged() { return Name("webContentBlockerConnectionStateChanged"); }
// Shortened to "wcb", so a search for "webContentBlocker" does not find this name.
inline Name wcbIntroNotificationConditionsChanged() { return Name("wcbIntroNotificationConditionsChanged"); }

namespace Umbrix {
// The qualified call is NotificationNames::Umbrix::unrestrictedHostResolution(), yet the text has
// no trace of "Umbrix". In a log of raw texts only the table leads back to the scope.
inline Name unrestrictedHostResolution() { return Name("unrestrictedHostResolution"); }
} // namespace Umbrix

namespace VPN {
// The text repeats "vpn" because the namespace adds nothing to it. Names such as newPortScanned,
// in the same scope, do without the prefix and must be unique by their own words.
inline Name vpnSessionStarted() { return Name("vpnSessionStarted"); }
inline Name vpnSessionFinished() { return Name("vpnSessionFinished"); }
inline Name vpnSessionCompletedWithUserIntent() { return Name("vpnSessionCompletedWithUserIntent"); }
inline Name newPortScanned() { return Name("newPortScanned"); }
inline Name allPortsDidUpdate() { return Name("allPortsDidUpdate"); }
inline Name startSettingsSynchronization() { return Name("startSettingsSynchronization"); }
inline Name vpnSettingsSynchronized() { return Name("vpnSettingsSynchronized"); }
inline Name changeProtocolManuallyStarted() { return Name("changeProtocolManuallyStarted"); }
inline Name resetVpnProfileCompleted() { return Name("resetVpnProfileCompleted"); }
// Belongs to the scope "VPN" despite its beginning, so a walk limited to that scope includes it
// and one limited to the top level does not.
inline Name webContentBlockerDNSProxyConnectedAfterVpnDisconnection()
{
    return Name("webContentBlockerDNSProxyConnectedAfterVpnDisconnection");
}

namespace LayerOne {
// In an Entry this scope is written "VPN.LayerOne", with a dot and not "::". A filter for the
// scope "VPN" that compares for equality leaves out the nested layers; one that wants them must
// also accept the beginning "VPN.".
inline Name statusesInitialized() { return Name("statusesInitialized"); }
// Each profile kind has its own status name, and no name here covers them all. An observer that
// wants every kind registers for each, including the manual forms at the end of this scope.
inline Name ikeProfileStatusChange() { return Name("ikeProfileStatusChange"); }
inline Name openVpnProfileStatusChange() { return Name("openVpnProfileStatusChange"); }
inline Name wireGuardProfileStatusChange() { return Name("wireGuardProfileStatusChange"); }
inline Name velqorProfileStatusChange() { return Name("velqorProfileStatusChange"); }
inline Name wireGuardDirectConfigStarted() { return Name("wireGuardDirectConfigStarted"); }
inline Name otherVpnKillerProfileStatusChange() { return Name("otherVpnKillerProfileStatusChange"); }
inline Name installVpnProfilePermissionApproved() { return Name("installVpnProfilePermissionApproved"); }
inline Name onKeychainSystemAlertDisappear() { return Name("onKeychainSystemAlertDisappear"); }
inline Name onKeychainSystemAlertAppear() { return Name("onKeychainSystemAlertAppear"); }
inline Name manualIkeProfileStatusChange() { return Name("manualIkeProfileStatusChange"); }
// Cannot be derived from the plain form. Putting "manual" before openVpnProfileStatusChange gives
// "manualOpenVpnProfileStatusChange", but the entry has "Vpn" after "Profile". The rule does work
// for its two neighbours: ikeProfileStatusChange becomes manualIkeProfileStatusChange.
inline Name manualOpenProfileVpnStatusChange() { return Name("manualOpenProfileVpnStatusChange"); }
inline Name manualWireGuardProfileStatusChange() { return Name("manualWireGuardProfileStatusChange"); }
} // namespace LayerOne

namespace LayerTwo {
inline Name vpnManagerDisconnected() { return Name("vpnManagerDisconnected"); }
// The layers have similar but distinct status names: vpnManagerStatusChange here,
// vpnConnectionStatusChange in LayerThree and vpnUIStatusChange in LayerFour. Swapping one for
// another compiles, since all accessors have the same type, but ties the observer to a different
// notification.
inline Name vpnManagerStatusChange() { return Name("vpnManagerStatusChange"); }
} // namespace LayerTwo

namespace LayerThree {
inline Name vpnConnectionStatusChange() { return Name("vpnConnectionStatusChange"); }
inline Name vpnConnectionTimeOut() { return Name("vpnConnectionTimeOut"); }
inline Name connectionManagerStateChange() { return Name("connectionManagerStateChange"); }
inline Name autoprotocolFinished() { return Name("autoprotocolFinished"); }
inline Name autoprotocolStarted() { return Name("autoprotocolStarted"); }
// A failed attempt and a finished run are separate names, so an observer should not take this one
// as the end without also considering autoprotocolFinished.
inline Name autoprotocolAttemptFailed() { return Name("autoprotocolAttemptFailed"); }
inline Name startNewAutoprotocolAttempt() { return Name("startNewAutoprotocolAttempt"); }
inline Name connectionPaused() { return Name("connectionPaused"); }
// The counterpart of connectionPaused is not formed in the same way: there is no
// "connectionResumed" in the table.
inline Name didResumePausedConnection() { return Name("didResumePausedConnection"); }
} // namespace LayerThree

namespace LayerFour {
inline Name vpnUIStatusChange() { return Name("vpnUIStatusChange"); }
} // namespace LayerFour
} // namespace VPN

namespace Firewall {
// A general word with no mention of its feature. Since the scope is lost in the text, a new
// accessor such as Antivirus::activated() would also yield "activated", and each feature's posts
// would then reach the other's observers. A new entry needs a text unused in any scope, so put the
// feature into the name.
inline Name activated() { return Name("activated"); }
inline Name deactivated() { return Name("deactivated"); }
} // namespace Firewall

namespace Network {
inline Name networkGone() { return Name("networkGone"); }
inline Name networkConnectedToWifi() { return Name("networkConnectedToWifi"); }
inline Name networkConnectedToCellular() { return Name("networkConnectedToCellular"); }
// Posting this does not stand in for the more specific names around it, nor they for it; whether a
// poster sends several for one event is decided where it posts.
inline Name networkChanged() { return Name("networkChanged"); }
inline Name networkBecameReachable() { return Name("networkBecameReachable"); }
inline Name networkBecameUnreachable() { return Name("networkBecameUnreachable"); }
} // namespace Network

namespace StatusBar {
// The whole text of this name is the beginning of the next one, didPressPauseRealTime. Code that
// handles raw texts must compare them in full, as a test for the beginning would take both for
// this one.
inline Name didPressPause() { return Name("didPressPause"); }
inline Name didPressPauseRealTime() { return Name("didPressPauseRealTime"); }
} // namespace StatusBar

namespace System {
inline Name applicationDidFinishLaunchingWithOptions() { return Name("applicationDidFinishLaunchingWithOptions"); }
inline Name applicationDidBecomeActive() { return Name("applicationDidBecomeActive"); }
// Separate from applicationDidBecomeActive and from applicationDidEnterBackground. The "first
// time" condition in the name is not enforced by the accessor, which can be called and posted any
// number of times.
inline Name applicationDidEnterForegroundFirstTimeAfterLaunch()
{
    return Name("applicationDidEnterForegroundFirstTimeAfterLaunch");
}
inline Name applicationDidEnterBackground() { return Name("applicationDidEnterBackground"); }
inline Name applicationWillTerminate() { return Name("applicationWillTerminate"); }
inline Name applicationDidReceiveMemoryWarning() { return Name("applicationDidReceiveMemoryWarning"); }
inline Name appAppearanceChange() { return Name("appAppearanceChange"); }
} // namespace System

namespace Window {
inline Name windowDidResignMain() { return Name("windowDidResignMain"); }
inline Name windowDidBecomeMain() { return Name("windowDidBecomeMain"); }
} // namespace Window

namespace SystemExtension {
inline Name systemExtensionReplacementRequested() { return Name("systemExtensionReplacementRequested"); }
inline Name systemExtensionActivationCompleted() { return Name("systemExtensionActivationCompleted"); }
// Completion and failure are two names, so code that waits for an outcome has to observe both or
// it may wait for ever.
inline Name systemExtensionActivationFailed() { return Name("systemExtensionActivationFailed"); }
inline Name onSystemExtensionAlertAppear() { return Name("onSystemExtensionAlertAppear"); }
} // namespace SystemExtension

namespace Geo {
inline Name userCountryManagerDidUpdateCountryCode() { return Name("userCountryManagerDidUpdateCountryCode"); }
} // namespace Geo

namespace IDAC {
inline Name idacSettingsDidChange() { return Name("idacSettingsDidChange"); }
// Related names are split between scopes: ipRotatorSwitched is at the top level, while
// ipRotatorStatus and ipRotatorAvailabilityStateChanged are here. multihopStatus is likewise apart
// from the top-level multihopExitLocation names.
inline Name ipRotatorStatus() { return Name("ipRotatorStatus"); }
inline Name ipRotatorAvailabilityStateChanged() { return Name("ipRotatorAvailabilityStateChanged"); }
inline Name multihopStatus() { return Name("multihopStatus"); }
inline Name rerouteToSDNUnitResponse() { return Name("rerouteToSDNUnitResponse"); }
} // namespace IDAC

namespace Updates {
inline Name updateFound() { return Name("updateFound"); }
inline Name updateNotFound() { return Name("updateNotFound"); }
// Like activated and deactivated, this text does not name its feature, so the words are taken for
// the whole table.
inline Name pendingRestart() { return Name("pendingRestart"); }
inline Name updateDialogDismissed() { return Name("updateDialogDismissed"); }
} // namespace Updates

namespace Antivirus {
inline Name exclusionsListUpdated() { return Name("exclusionsListUpdated"); }
inline Name quarantineUpdated() { return Name("quarantineUpdated"); }
inline Name scanStarted() { return Name("scanStarted"); }
// A cancelled scan has its own name, scanCancelled, and the first scan has firstScanFinished. None
// of these contains information about the others, so cleanup tied to scanFinished alone depends on
// posters sending it in those cases too.
inline Name scanFinished() { return Name("scanFinished"); }
inline Name scanCancelled() { return Name("scanCancelled"); }
inline Name realTimeForceOff() { return Name("realTimeForceOff"); }
inline Name startScheduleScan() { return Name("startScheduleScan"); }
inline Name startAutoDeleteTimer() { return Name("startAutoDeleteTimer"); }
inline Name startOnboardingFirstScan() { return Name("startOnboardingFirstScan"); }
inline Name firstScanFinished() { return Name("firstScanFinished"); }
inline Name initializedForScan() { return Name("initializedForScan"); }
// The scan names put their words in different orders: startScheduleScan, scheduleScanUpdated,
// delayedFullScheduleScanShouldStart. Searching without regard to case for "scheduleScan" finds
// them all.
inline Name scheduleScanUpdated() { return Name("scheduleScanUpdated"); }
inline Name delayedFullScheduleScanShouldStart() { return Name("delayedFullScheduleScanShouldStart"); }
inline Name interuptedFullScheduleScan() { return Name("interuptedFullScheduleScan"); }
inline Name antivirusSettingsDidChange() { return Name("antivirusSettingsDidChange"); }
inline Name ransomwareSettingsDidChange() { return Name("ransomwareSettingsDidChange"); }
inline Name cameraProtectionSettingsDidChange() { return Name("cameraProtectionSettingsDidChange"); }
inline Name realTimeEnabilityDidChange() { return Name("realTimeEnabilityDidChange"); }
inline Name quarantineFilesReviewed() { return Name("quarantineFilesReviewed"); }
inline Name realTimeDidStuck() { return Name("realTimeDidStuck"); }
// Distinct from antivirusExperiencedError below; an observer of that name is not told of this one.
inline Name realTimeExperiencedError() { return Name("realTimeExperiencedError"); }
inline Name presentFeatureFeedback() { return Name("presentFeatureFeedback"); }
inline Name checkForAntivirusFeedback() { return Name("checkForAntivirusFeedback"); }
inline Name antivirusUpdateFinished() { return Name("antivirusUpdateFinished"); }
inline Name antivirusUpdateStarted() { return Name("antivirusUpdateStarted"); }
inline Name requestToTerminateApp() { return Name("requestToTerminateApp"); }
inline Name realTimePauseStateChanged() { return Name("realTimePauseStateChanged"); }
inline Name antivirusExperiencedError() { return Name("antivirusExperiencedError"); }
inline Name historyLogDidChange() { return Name("historyLogDidChange"); }
// Written with a small "t", unlike the "realTime" names around it, so a case-sensitive search for
// "realTime" passes over it.
inline Name realtimeCountUpdated() { return Name("realtimeCountUpdated"); }
inline Name startCustomScan() { return Name("startCustomScan"); }
inline Name sysExPidUpdated() { return Name("sysExPidUpdated"); }
inline Name didTerminateXPCWithSysEx() { return Name("didTerminateXPCWithSysEx"); }
} // namespace Antivirus

namespace Logs {
inline Name newLoggingClassRegistered() { return Name("newLoggingClassRegistered"); }
} // namespace Logs

namespace Navigation {
// A namespace with one accessor still gives its entry a scope of its own, "Navigation", as Logs
// and Geo do.
inline Name navigationTabDidChange() { return Name("navigationTabDidChange"); }
} // namespace Navigation

namespace Alert {
inline Name alertSynchronizationFinished() { return Name("alertSynchronizationFinished"); }
inline Name alertWebViewOpened() { return Name("alertWebViewOpened"); }
} // namespace Alert

namespace VirId {
inline Name virIdCallUpdated() { return Name("virIdCallUpdated"); }
inline Name virIdCallMuteStateChanged() { return Name("virIdCallMuteStateChanged"); }
inline Name virIdNotExistentCallEndActionReceived() { return Name("virIdNotExistentCallEndActionReceived"); }
inline Name virIdVonageToTelnyxNumberChanged() { return Name("virIdVonageToTelnyxNumberChanged"); }
} // namespace VirId

// One entry of the table: the namespace path below NotificationNames ("" for the top level,
// "VPN.LayerOne" for a nested one), the accessor's name and the accessor.
struct Entry {
    // A view does not own its characters, so the text must outlive the entry. String literals do,
    // as they last for the whole run; a view of a temporary string would dangle.
    std::string_view scope;
    // Equals name().rawValue(), which makes the pair checkable: for Firewall::activated the scope
    // is "Firewall", and both the member and the raw text are "activated".
    std::string_view member;
    // A plain function pointer, so an accessor fits only if it takes no arguments and returns Name
    // by value. The entry stores no Name; each call through the pointer builds one. The pointer
    // must not be null, as calling a null one is undefined behaviour.
    Name (*name)();
};

// Every entry, by namespace in declaration order.
const std::vector<Entry>& allEntries();

} // namespace OVModels::NotificationNames
