#pragma once
// The one entry point to the persistent settings: a small value holding one member per settings
// group, each a typed view onto a user-defaults suite (see TypedKey.hpp), plus the clean-up
// operations. OVSettings::standard() works on the application-group suite shared by the
// application and its extensions.
//
// The group suite: the suite given as groupUserDefaults, else the one given as
// standardUserDefaults. Every group keeps its keys there; `vpn` also holds the process's
// standard suite and `updates` the standard suite given here.

#include "OVModels/Settings/OVSettingsAPI.hpp"
#include "OVModels/Settings/OVSettingsAntivirusSystemExtension.hpp"
#include "OVModels/Settings/OVSettingsDataCollection.hpp"
#include "OVModels/Settings/OVSettingsOnboarding.hpp"
#include "OVModels/Settings/OVSettingsQuit.hpp"
#include "OVModels/Settings/OVSettingsUI.hpp"
#include "OVModels/Settings/OVSettingsUpdates.hpp"
#include "OVModels/Settings/OVSettingsVPN.hpp"
#include "OVModels/Settings/OVSettingsVPNStats.hpp"
#include "OVModels/Settings/OVSettingsVirID.hpp"

#include "OVModels/Settings/SettingAccessor.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/Reactive/Property.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace OVModels {

class OVSettings {
public:
    using DataCollection = OVSettingsDataCollection;
    using VPN = OVSettingsVPN;
    using API = OVSettingsAPI;
    using UI = OVSettingsUI;
    using VirID = OVSettingsVirID;
    using VPNStats = OVSettingsVPNStats;
    using Onboarding = OVSettingsOnboarding;
    using Updates = OVSettingsUpdates;
    using Quit = OVSettingsQuit;
    using AntivirusSystemExtension = OVSettingsAntivirusSystemExtension;

    // std::invalid_argument for a null standardUserDefaults (groupUserDefaults may be null).
    OVSettings(std::shared_ptr<Platform::UserDefaults> groupUserDefaults,
               std::shared_ptr<Platform::UserDefaults> standardUserDefaults);

    // The process's shared value, built on first use (concurrent first callers wait) over the
    // suite named Constants::mainSecurityApplicationGroupID(), or over the process's standard
    // suite alone when that suite cannot be opened. Every call returns a copy of it.
    static OVSettings standard();

    // The process's standard suite (the one the clean-up operations clean besides the group
    // suite); null when it cannot be opened.
    static std::shared_ptr<Platform::UserDefaults> processStandardUserDefaults() noexcept;

    // Members, in declaration order. Constants: set here, never changed.
    const DataCollection dataCollection;
    const VPN vpn;
    const API api;
    const UI ui;
    const VirID virId;
    const VPNStats vpnStats;
    const Onboarding onboarding;
    const Updates updates;
    const Quit quit;
    const AntivirusSystemExtension antivirusSystemExtension;
    // The group suite: the top-level settings' suite and the one the clean-up operations clean.
    const std::shared_ptr<Platform::UserDefaults> userDefaults;

    // Top-level settings, on the group suite. None of them is read or written by the components;
    // they serve the main application, and the clean-up operations touch them.
    using LoggingClasses = std::map<std::string, bool>;
    OVMODELS_SETTING(std::optional<Support::UUID>, selectedClusterID, SelectedClusterID,
                     TypedKey<std::optional<Support::UUID>>("selectedClusterID"))
    OVMODELS_SETTING(std::optional<Support::UUID>, selectedConnectOnLaunchClusterID, SelectedConnectOnLaunchClusterID,
                     TypedKey<std::optional<Support::UUID>>("selectedConnectOnLaunchClusterID"))
    OVMODELS_SETTING(std::optional<std::string>, lastKnownClustersLocaleIdentifier, LastKnownClustersLocaleIdentifier,
                     TypedKey<std::optional<std::string>>("lastKnownClustersLocaleIdentifier"))
    OVMODELS_SETTING(bool, isFirstRun, IsFirstRun, TypedKey<bool>("isFirstRun", true))
    OVMODELS_SETTING(bool, isOnboardingPagesShown, IsOnboardingPagesShown, TypedKey<bool>("isOnboardingPagesShown", false))
    OVMODELS_SETTING(Platform::Date, wakeUpAfterSleepDate, WakeUpAfterSleepDate,
                     TypedKey<Platform::Date>("wakeUpAfterSleepDate", Platform::Date::fromUnixSeconds(0)))
    OVMODELS_SETTING(std::optional<Support::UUID>, deviceId, DeviceId, TypedKey<std::optional<Support::UUID>>("deviceId"))
    OVMODELS_SETTING(std::optional<std::string>, debugData, DebugData, TypedKey<std::optional<std::string>>("debugData"))
    OVMODELS_SETTING(LoggingClasses, loggingClasses, LoggingClasses, TypedKey<LoggingClasses>("loggingClasses", {}))
    OVMODELS_SETTING(bool, loggingEnabledByDefault, LoggingEnabledByDefault, TypedKey<bool>("loggingEnabledByDefault", true))
    OVMODELS_SETTING(bool, stdoutSuppressionEnabledOnAppLaunch, StdoutSuppressionEnabledOnAppLaunch,
                     TypedKey<bool>("stdoutSuppressionEnabledOnAppLaunch", false))
    OVMODELS_SETTING(bool, stderrFilteringEnabledOnAppLaunch, StderrFilteringEnabledOnAppLaunch,
                     TypedKey<bool>("stderrFilteringEnabledOnAppLaunch", false))

    // The observable properties of the top-level settings and the reactive views of the groups
    // that have them; each member call makes a new property (see ObservableSetting.hpp).
    class Reactive {
    public:
        explicit Reactive(const OVSettings& settings);
        const DataCollection::Reactive dataCollection;
        const VPN::Reactive vpn;
        const API::Reactive api;
        const UI::Reactive ui;
        const Updates::Reactive updates;
        const Quit::Reactive quit;
        Support::Reactive::Property<std::optional<Support::UUID>> selectedConnectOnLaunchClusterID() const;

    private:
        std::shared_ptr<Platform::UserDefaults> userDefaults_;
    };
    Reactive reactive() const { return Reactive(*this); }

    // Removes `key` from the group suite and from the process's standard suite (never from the
    // standard suite given to the constructor). A key a suite does not hold is skipped.
    void clean(const std::string& key) const noexcept;
    // Writes the reset values of the settings that a sign-out resets into the group suite.
    void clean() const noexcept;
    // Removes every key of SettingsCleanUpLists::full() from both suites, in list order.
    void fullClean() const noexcept;
    // Removes every key of SettingsCleanUpLists::ui() from both suites.
    void uiKeysClean() const noexcept;

private:
    struct Suites {
        std::shared_ptr<Platform::UserDefaults> group;
        std::shared_ptr<Platform::UserDefaults> process;
        std::shared_ptr<Platform::UserDefaults> standard;
    };
    explicit OVSettings(const Suites& suites);
    static Suites suites(std::shared_ptr<Platform::UserDefaults> groupUserDefaults,
                         std::shared_ptr<Platform::UserDefaults> standardUserDefaults);
};

} // namespace OVModels
