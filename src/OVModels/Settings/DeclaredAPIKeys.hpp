/*
 * Declares one static function per API setting, which ties a key string to a single value type and
 * makes a mistyped key name fail to build. Callers obtain a key here and hand it to the code that
 * reads or writes the settings. The types in these declarations are what the bridges are chosen
 * by, so changing one can make values already stored unreadable.
 */
#pragma once
// The keys of the API settings group, each a member named as its key string. Every call builds
// a new key; nothing is stored or read here.

#include "OVModels/Account/PaymentNotificationType.hpp"
#include "OVModels/Engagement/OVABTest.hpp"
#include "OVModels/Engagement/OVPersistedRequest.hpp"
#include "OVModels/Features/WebContentBlockerState.hpp"
#include "OVModels/ServerLocations/WidgetCluster.hpp"
#include "OVModels/Settings/TypedKey.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

// DeclaredKeys derives from this struct and from DeclaredUIKeys. A key name must therefore not
// occur in both, since it would be ambiguous there; allKeyNames() does occur in both, so it has to
// be called on the group that is meant.
struct DeclaredAPIKeys {
    static TypedKey<std::int64_t> api_currentHostIndex();
    static TypedKey<std::optional<Platform::PropertyListData>> api_unrestrictedHostData();
    static TypedKey<std::optional<Support::UUID>> api_lastQuickConnectClusterId();
    static TypedKey<WebContentBlockerState> api_lastWebContentBlockerState();
    // Not optional, unlike the other dates below: the definition supplies a default date, so a
    // reader always has one to compare.
    static TypedKey<Platform::Date> api_lastWebContentBlockerBackgroundStateUpdateDate();
    static TypedKey<std::optional<WidgetClusterRef>> api_quickConnectWidgetCluster();
    static TypedKey<std::vector<OVPersistedRequest>> api_persistedRequests();
    static TypedKey<bool> api_isUmbrixEnabled();
    static TypedKey<std::optional<Platform::Date>> api_lastPaymentNotificationShownDate();
    // This list and the optional single value below use the same enumeration under separate keys;
    // writing one leaves the other as it was.
    static TypedKey<std::vector<PaymentNotificationType>> api_lastShowedPaymentNotifications();
    static TypedKey<std::optional<PaymentNotificationType>> api_currentPaymentNotificationSettings();
    static TypedKey<bool> api_forcePaymentNotificationCheck();
    static TypedKey<std::optional<bool>> api_thirdPartyConsentGiven();
    static TypedKey<std::optional<bool>> api_purchaselyThirdPartyConsentGiven();
    static TypedKey<std::vector<std::string>> api_finderSyncUrlsForScan();
    static TypedKey<std::optional<std::string>> api_userCountryCode();
    static TypedKey<std::optional<std::string>> api_userCountryCodeWithoutVPNRestriction();
    static TypedKey<std::optional<std::string>> api_lastMTLSAppVersion();
    static TypedKey<bool> api_isNotificationsEnabled();
    // Signed 64-bit, so the type itself does not rule out a negative count.
    static TypedKey<std::int64_t> api_referFriendCopyLinkCount();
    static TypedKey<std::int64_t> api_sentDiagnosticsCount();
    static TypedKey<std::optional<std::string>> api_userCity();
    static TypedKey<std::optional<std::string>> api_userRegion();
    static TypedKey<std::optional<std::string>> api_userCountry();
    static TypedKey<std::optional<std::string>> api_userIsp();
    static TypedKey<std::optional<std::string>> api_userDeviceRegion();
    static TypedKey<std::optional<std::string>> api_userDeviceTimezone();
    // Optional, so that an undecided state stays distinct from false.
    static TypedKey<std::optional<bool>> api_userIsRestricted();
    static TypedKey<std::optional<std::string>> api_restrictedPTRValue();
    static TypedKey<bool> api_shouldUpdateUserCountryCode();
    static TypedKey<std::vector<OVABTest>> api_abTests();
    static TypedKey<std::optional<Platform::Date>> api_lastWGClientKeyValidationDate();
    static TypedKey<std::optional<Platform::Date>> api_lastDedicatedIpWGClientKeyValidationDate();
    static TypedKey<std::optional<Platform::Date>> api_lastAntivirusUpdateDate();
    static TypedKey<std::optional<Platform::Date>> api_lastVireonIdUpdateDate();
    static TypedKey<bool> api_vireonIdTokensSynchronised();
    static TypedKey<std::optional<Platform::Date>> api_lastVirIdNumberUpdateDate();
    static TypedKey<bool> api_virIdNumberHasBeenOpened();

    // The names above, in declaration order.
    static const std::vector<std::string>& allKeyNames();
};

} // namespace OVModels
