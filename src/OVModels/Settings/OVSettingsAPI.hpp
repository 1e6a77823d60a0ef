/*
 * Gives typed access to the API client's stored values and serves them through two narrow
 * interfaces, so that the API layer need not know the whole settings type. A getter or setter
 * combines a declared key with the suite pointer, and the nested view uses the same pointer and
 * keys to make observable properties. Copies of the group share one suite, so a value written
 * through one copy is what a read through another finds.
 */
#pragma once
// Settings of the API client ("api_" keys), on the group suite. The group holds only its suite;
// every read goes to the suite. Keys come from DeclaredKeys.

#include "OVModels/Settings/DeclaredKeys.hpp"
#include "OVModels/Settings/OVAPISettingsProtocols.hpp"
#include "OVModels/Settings/SettingAccessor.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Support/Reactive/Property.hpp"

#include <memory>
#include <utility>

namespace OVModels {

// Some of the accessors below double as the implementations of the base classes' pure virtual
// functions: userCountryCode, isUmbrixEnabled, and the getters and setters of currentHostIndex and
// unrestrictedHostData. Changing the name or value type of one of these breaks the match with its
// interface, and the class can then no longer be instantiated as OVSettings does.
class OVSettingsAPI final : public OVAPISettingsProtocol, public OVAPIHostAdapterSettings {
public:
    // The pointer must not be null, as the accessors work on the suite behind it. OVSettings meets
    // this by passing the group suite, which its suites() function has already replaced with the
    // standard one if it was missing.
    explicit OVSettingsAPI(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;

    // The second argument names the value and the third forms the setter's name, so this line
    // gives currentHostIndex() and setCurrentHostIndex(). Setters are const because they change
    // the suite and not this object, which is what lets OVSettings::clean() call them through its
    // const `api` member. That function resets lastPaymentNotificationShownDate,
    // lastShowedPaymentNotifications, lastAntivirusUpdateDate and vireonIdTokensSynchronised here,
    // so a renamed setter must be followed there.
    OVMODELS_SETTING(std::int64_t, currentHostIndex, CurrentHostIndex, DeclaredKeys::api_currentHostIndex())
    OVMODELS_SETTING(std::optional<Platform::PropertyListData>, unrestrictedHostData, UnrestrictedHostData, DeclaredKeys::api_unrestrictedHostData())
    OVMODELS_SETTING(std::optional<Support::UUID>, lastQuickConnectClusterId, LastQuickConnectClusterId, DeclaredKeys::api_lastQuickConnectClusterId())
    OVMODELS_SETTING(WebContentBlockerState, lastWebContentBlockerState, LastWebContentBlockerState, DeclaredKeys::api_lastWebContentBlockerState())
    OVMODELS_SETTING(Platform::Date, lastWebContentBlockerBackgroundStateUpdateDate, LastWebContentBlockerBackgroundStateUpdateDate, DeclaredKeys::api_lastWebContentBlockerBackgroundStateUpdateDate())
    OVMODELS_SETTING(std::optional<WidgetClusterRef>, quickConnectWidgetCluster, QuickConnectWidgetCluster, DeclaredKeys::api_quickConnectWidgetCluster())
    OVMODELS_SETTING(std::vector<OVPersistedRequest>, persistedRequests, PersistedRequests, DeclaredKeys::api_persistedRequests())
    OVMODELS_SETTING(bool, isUmbrixEnabled, IsUmbrixEnabled, DeclaredKeys::api_isUmbrixEnabled())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastPaymentNotificationShownDate, LastPaymentNotificationShownDate, DeclaredKeys::api_lastPaymentNotificationShownDate())
    OVMODELS_SETTING(std::vector<PaymentNotificationType>, lastShowedPaymentNotifications, LastShowedPaymentNotifications, DeclaredKeys::api_lastShowedPaymentNotifications())
    OVMODELS_SETTING(std::optional<PaymentNotificationType>, currentPaymentNotificationSettings, CurrentPaymentNotificationSettings, DeclaredKeys::api_currentPaymentNotificationSettings())
    OVMODELS_SETTING(bool, forcePaymentNotificationCheck, ForcePaymentNotificationCheck, DeclaredKeys::api_forcePaymentNotificationCheck())
    OVMODELS_SETTING(std::optional<bool>, thirdPartyConsentGiven, ThirdPartyConsentGiven, DeclaredKeys::api_thirdPartyConsentGiven())
    OVMODELS_SETTING(std::optional<bool>, purchaselyThirdPartyConsentGiven, PurchaselyThirdPartyConsentGiven, DeclaredKeys::api_purchaselyThirdPartyConsentGiven())
    OVMODELS_SETTING(std::vector<std::string>, finderSyncUrlsForScan, FinderSyncUrlsForScan, DeclaredKeys::api_finderSyncUrlsForScan())
    OVMODELS_SETTING(std::optional<std::string>, userCountryCode, UserCountryCode, DeclaredKeys::api_userCountryCode())
    OVMODELS_SETTING(std::optional<std::string>, userCountryCodeWithoutVPNRestriction, UserCountryCodeWithoutVPNRestriction, DeclaredKeys::api_userCountryCodeWithoutVPNRestriction())
    OVMODELS_SETTING(std::optional<std::string>, lastMTLSAppVersion, LastMTLSAppVersion, DeclaredKeys::api_lastMTLSAppVersion())
    OVMODELS_SETTING(bool, isNotificationsEnabled, IsNotificationsEnabled, DeclaredKeys::api_isNotificationsEnabled())
    OVMODELS_SETTING(std::int64_t, referFriendCopyLinkCount, ReferFriendCopyLinkCount, DeclaredKeys::api_referFriendCopyLinkCount())
    OVMODELS_SETTING(std::int64_t, sentDiagnosticsCount, SentDiagnosticsCount, DeclaredKeys::api_sentDiagnosticsCount())
    OVMODELS_SETTING(std::optional<std::string>, userCity, UserCity, DeclaredKeys::api_userCity())
    OVMODELS_SETTING(std::optional<std::string>, userRegion, UserRegion, DeclaredKeys::api_userRegion())
    OVMODELS_SETTING(std::optional<std::string>, userCountry, UserCountry, DeclaredKeys::api_userCountry())
    OVMODELS_SETTING(std::optional<std::string>, userIsp, UserIsp, DeclaredKeys::api_userIsp())
    OVMODELS_SETTING(std::optional<std::string>, userDeviceRegion, UserDeviceRegion, DeclaredKeys::api_userDeviceRegion())
    OVMODELS_SETTING(std::optional<std::string>, userDeviceTimezone, UserDeviceTimezone, DeclaredKeys::api_userDeviceTimezone())
    OVMODELS_SETTING(std::optional<bool>, userIsRestricted, UserIsRestricted, DeclaredKeys::api_userIsRestricted())
    OVMODELS_SETTING(std::optional<std::string>, restrictedPTRValue, RestrictedPTRValue, DeclaredKeys::api_restrictedPTRValue())
    OVMODELS_SETTING(bool, shouldUpdateUserCountryCode, ShouldUpdateUserCountryCode, DeclaredKeys::api_shouldUpdateUserCountryCode())
    OVMODELS_SETTING(std::vector<OVABTest>, abTests, AbTests, DeclaredKeys::api_abTests())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastWGClientKeyValidationDate, LastWGClientKeyValidationDate, DeclaredKeys::api_lastWGClientKeyValidationDate())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastDedicatedIpWGClientKeyValidationDate, LastDedicatedIpWGClientKeyValidationDate, DeclaredKeys::api_lastDedicatedIpWGClientKeyValidationDate())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastAntivirusUpdateDate, LastAntivirusUpdateDate, DeclaredKeys::api_lastAntivirusUpdateDate())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastVireonIdUpdateDate, LastVireonIdUpdateDate, DeclaredKeys::api_lastVireonIdUpdateDate())
    OVMODELS_SETTING(bool, vireonIdTokensSynchronised, VireonIdTokensSynchronised, DeclaredKeys::api_vireonIdTokensSynchronised())
    OVMODELS_SETTING(std::optional<Platform::Date>, lastVirIdNumberUpdateDate, LastVirIdNumberUpdateDate, DeclaredKeys::api_lastVirIdNumberUpdateDate())
    OVMODELS_SETTING(bool, virIdNumberHasBeenOpened, VirIdNumberHasBeenOpened, DeclaredKeys::api_virIdNumberHasBeenOpened())

    // The observable properties of the group; each call makes new ones (see ObservableSetting.hpp).
    class Reactive {
    public:
        // Shares ownership of the suite, so the view stays usable after the settings group it came
        // from is destroyed.
        explicit Reactive(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults_(std::move(userDefaults)) {}
        // Storing the current value again is not passed on: stored values true, true, false reach
        // an observer as true, false.
        Support::Reactive::Property<bool> isUmbrixEnabled() const;
        // The value is the whole list, so an observer receives the complete new list after a
        // change and has to work out for itself which requests were added or removed.
        Support::Reactive::Property<std::vector<OVPersistedRequest>> persistedRequests() const;
        // A list is a repeat only when every assignment is the same in all its fields.
        Support::Reactive::Property<std::vector<OVABTest>> abTests() const;
        // An empty optional means that no date is stored. Observers must expect it at any time,
        // since OVSettings::clean() resets the date to nothing.
        Support::Reactive::Property<std::optional<Platform::Date>> lastAntivirusUpdateDate() const;

    private:
        std::shared_ptr<Platform::UserDefaults> userDefaults_;
    };
    // Making a view just copies the suite pointer, so callers need not keep one for reuse.
    Reactive reactive() const { return Reactive(userDefaults); }
    // Lets code that knows just the host adaptor's interface observe the switch. The view is a
    // temporary that is gone once this returns, so its functions must build properties from the
    // suite pointer and never from a reference to the view.
    Support::Reactive::Property<bool> isUmbrixEnabledProperty() const override { return reactive().isUmbrixEnabled(); }
};

} // namespace OVModels
