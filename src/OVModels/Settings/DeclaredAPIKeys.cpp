/*
 * Builds the typed keys of the API settings group: a call returns a fresh TypedKey that pairs a
 * key string with a value type and, for the types that are not optional, a default. The value type
 * also decides which bridge turns the value into its stored form, so it is part of the stored
 * format just as the string is. The calls share no state and need no order. allKeyNames() repeats
 * the same strings by hand, so a key added, renamed or dropped among the accessors has to be
 * changed in that list too.
 */
#include "OVModels/Settings/DeclaredAPIKeys.hpp"

namespace OVModels {

// The string identifies the setting in the store. If it is changed, a value written under the old
// string is no longer found, and readers start again from the default 0.
TypedKey<std::int64_t> DeclaredAPIKeys::api_currentHostIndex() { return TypedKey<std::int64_t>("api_currentHostIndex", 0); }
// An optional type gets no default argument: an empty optional already says that nothing is
// stored. DataBridge keeps the bytes as data unchanged; Base64 text is used just for data inside a
// JSON list.
TypedKey<std::optional<Platform::PropertyListData>> DeclaredAPIKeys::api_unrestrictedHostData() { return TypedKey<std::optional<Platform::PropertyListData>>("api_unrestrictedHostData"); }
// UUIDStringBridge writes the id as text, and its convert() accepts nothing but text, so a stored
// value of another kind reads as no id.
TypedKey<std::optional<Support::UUID>> DeclaredAPIKeys::api_lastQuickConnectClusterId() { return TypedKey<std::optional<Support::UUID>>("api_lastQuickConnectClusterId"); }
TypedKey<WebContentBlockerState> DeclaredAPIKeys::api_lastWebContentBlockerState() { return TypedKey<WebContentBlockerState>("api_lastWebContentBlockerState", WebContentBlockerState::active); }
// With distantPast() as default, callers can compare dates without testing for nothing first: an
// ordinary date is later than the default. The other date keys of this group are optional, so
// their callers have to handle the empty case.
TypedKey<Platform::Date> DeclaredAPIKeys::api_lastWebContentBlockerBackgroundStateUpdateDate() { return TypedKey<Platform::Date>("api_lastWebContentBlockerBackgroundStateUpdateDate", Platform::Date::distantPast()); }
TypedKey<std::optional<WidgetClusterRef>> DeclaredAPIKeys::api_quickConnectWidgetCluster() { return TypedKey<std::optional<WidgetClusterRef>>("api_quickConnectWidgetCluster"); }
// An empty list is the default, so a reader cannot tell a list never written from one written
// empty.
TypedKey<std::vector<OVPersistedRequest>> DeclaredAPIKeys::api_persistedRequests() { return TypedKey<std::vector<OVPersistedRequest>>("api_persistedRequests", {}); }
TypedKey<bool> DeclaredAPIKeys::api_isUmbrixEnabled() { return TypedKey<bool>("api_isUmbrixEnabled", true); }
TypedKey<std::optional<Platform::Date>> DeclaredAPIKeys::api_lastPaymentNotificationShownDate() { return TypedKey<std::optional<Platform::Date>>("api_lastPaymentNotificationShownDate"); }
TypedKey<std::vector<PaymentNotificationType>> DeclaredAPIKeys::api_lastShowedPaymentNotifications() { return TypedKey<std::vector<PaymentNotificationType>>("api_lastShowedPaymentNotifications", {}); }
TypedKey<std::optional<PaymentNotificationType>> DeclaredAPIKeys::api_currentPaymentNotificationSettings() { return TypedKey<std::optional<PaymentNotificationType>>("api_currentPaymentNotificationSettings"); }
TypedKey<bool> DeclaredAPIKeys::api_forcePaymentNotificationCheck() { return TypedKey<bool>("api_forcePaymentNotificationCheck", false); }
// There are three states: nothing stored, true and false. Testing the optional itself only asks
// whether a value is there, so a stored false passes that test; the contained value has to be
// looked at as well.
TypedKey<std::optional<bool>> DeclaredAPIKeys::api_thirdPartyConsentGiven() { return TypedKey<std::optional<bool>>("api_thirdPartyConsentGiven"); }
TypedKey<std::optional<bool>> DeclaredAPIKeys::api_purchaselyThirdPartyConsentGiven() { return TypedKey<std::optional<bool>>("api_purchaselyThirdPartyConsentGiven"); }
TypedKey<std::vector<std::string>> DeclaredAPIKeys::api_finderSyncUrlsForScan() { return TypedKey<std::vector<std::string>>("api_finderSyncUrlsForScan", {}); }
TypedKey<std::optional<std::string>> DeclaredAPIKeys::api_userCountryCode() { return TypedKey<std::optional<std::string>>("api_userCountryCode"); }
TypedKey<std::optional<std::string>> DeclaredAPIKeys::api_userCountryCodeWithoutVPNRestriction() { return TypedKey<std::optional<std::string>>("api_userCountryCodeWithoutVPNRestriction"); }
TypedKey<std::optional<std::string>> DeclaredAPIKeys::api_lastMTLSAppVersion() { return TypedKey<std::optional<std::string>>("api_lastMTLSAppVersion"); }
TypedKey<bool> DeclaredAPIKeys::api_isNotificationsEnabled() { return TypedKey<bool>("api_isNotificationsEnabled", false); }
// The key only names the counter. Whoever counts must read, add one and write back; from the
// default 0 the first such step stores 1.
TypedKey<std::int64_t> DeclaredAPIKeys::api_referFriendCopyLinkCount() { return TypedKey<std::int64_t>("api_referFriendCopyLinkCount", 0); }
TypedKey<std::int64_t> DeclaredAPIKeys::api_sentDiagnosticsCount() { return TypedKey<std::int64_t>("api_sentDiagnosticsCount", 0); }
TypedKey<std::optional<std::string>> DeclaredAPIKeys::api_userCity() { return TypedKey<std::optional<std::string>>("api_userCity"); }
TypedKey<std::optional<std::string>> DeclaredAPIKeys::api_userRegion() { return TypedKey<std::optional<std::string>>("api_userRegion"); }
TypedKey<std::optional<std::string>> DeclaredAPIKeys::api_userCountry() { return TypedKey<std::optional<std::string>>("api_userCountry"); }
TypedKey<std::optional<std::string>> DeclaredAPIKeys::api_userIsp() { return TypedKey<std::optional<std::string>>("api_userIsp"); }
TypedKey<std::optional<std::string>> DeclaredAPIKeys::api_userDeviceRegion() { return TypedKey<std::optional<std::string>>("api_userDeviceRegion"); }
TypedKey<std::optional<std::string>> DeclaredAPIKeys::api_userDeviceTimezone() { return TypedKey<std::optional<std::string>>("api_userDeviceTimezone"); }
TypedKey<std::optional<bool>> DeclaredAPIKeys::api_userIsRestricted() { return TypedKey<std::optional<bool>>("api_userIsRestricted"); }
TypedKey<std::optional<std::string>> DeclaredAPIKeys::api_restrictedPTRValue() { return TypedKey<std::optional<std::string>>("api_restrictedPTRValue"); }
// Starts true, as api_isUmbrixEnabled does, while the other plain flags of this group start false.
// Flipping the default would change what every installation without a stored value reads.
TypedKey<bool> DeclaredAPIKeys::api_shouldUpdateUserCountryCode() { return TypedKey<bool>("api_shouldUpdateUserCountryCode", true); }
TypedKey<std::vector<OVABTest>> DeclaredAPIKeys::api_abTests() { return TypedKey<std::vector<OVABTest>>("api_abTests", {}); }
TypedKey<std::optional<Platform::Date>> DeclaredAPIKeys::api_lastWGClientKeyValidationDate() { return TypedKey<std::optional<Platform::Date>>("api_lastWGClientKeyValidationDate"); }
TypedKey<std::optional<Platform::Date>> DeclaredAPIKeys::api_lastDedicatedIpWGClientKeyValidationDate() { return TypedKey<std::optional<Platform::Date>>("api_lastDedicatedIpWGClientKeyValidationDate"); }
TypedKey<std::optional<Platform::Date>> DeclaredAPIKeys::api_lastAntivirusUpdateDate() { return TypedKey<std::optional<Platform::Date>>("api_lastAntivirusUpdateDate"); }
TypedKey<std::optional<Platform::Date>> DeclaredAPIKeys::api_lastVireonIdUpdateDate() { return TypedKey<std::optional<Platform::Date>>("api_lastVireonIdUpdateDate"); }
TypedKey<bool> DeclaredAPIKeys::api_vireonIdTokensSynchronised() { return TypedKey<bool>("api_vireonIdTokensSynchronised", false); }
TypedKey<std::optional<Platform::Date>> DeclaredAPIKeys::api_lastVirIdNumberUpdateDate() { return TypedKey<std::optional<Platform::Date>>("api_lastVirIdNumberUpdateDate"); }
TypedKey<bool> DeclaredAPIKeys::api_virIdNumberHasBeenOpened() { return TypedKey<bool>("api_virIdNumberHasBeenOpened", false); }

// The list is kept in step with the accessors by hand and in their order. The compiler does not
// notice a name left out or misspelt here.
const std::vector<std::string>& DeclaredAPIKeys::allKeyNames()
{
    // A function-local static is built on the first call, and the language lets one thread do it
    // while others wait. Later calls return the same vector, so callers may hold the reference
    // without copying.
    static const std::vector<std::string> names{
        "api_currentHostIndex",
        "api_unrestrictedHostData",
        "api_lastQuickConnectClusterId",
        "api_lastWebContentBlockerState",
        "api_lastWebContentBlockerBackgroundStateUpdateDate",
        "api_quickConnectWidgetCluster",
        "api_persistedRequests",
        "api_isUmbrixEnabled",
        "api_lastPaymentNotificationShownDate",
        "api_lastShowedPaymentNotifications",
        "api_currentPaymentNotificationSettings",
        "api_forcePaymentNotificationCheck",
        "api_thirdPartyConsentGiven",
        "api_purchaselyThirdPartyConsentGiven",
        "api_finderSyncUrlsForScan",
        "api_userCountryCode",
        "api_userCountryCodeWithoutVPNRestriction",
        "api_lastMTLSAppVersion",
        "api_isNotificationsEnabled",
        "api_referFriendCopyLinkCount",
        "api_sentDiagnosticsCount",
        "api_userCity",
        "api_userRegion",
        "api_userCountry",
        "api_userIsp",
        "api_userDeviceRegion",
        "api_userDeviceTimezone",
        "api_userIsRestricted",
        "api_restrictedPTRValue",
        "api_shouldUpdateUserCountryCode",
        "api_abTests",
        "api_lastWGClientKeyValidationDate",
        "api_lastDedicatedIpWGClientKeyValidationDate",
        "api_lastAntivirusUpdateDate",
        "api_lastVireonIdUpdateDate",
        "api_vireonIdTokensSynchronised",
        "api_lastVirIdNumberUpdateDate",
        "api_virIdNumberHasBeenOpened",
    };
    return names;
}

} // namespace OVModels
