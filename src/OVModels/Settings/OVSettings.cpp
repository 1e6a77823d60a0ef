/*
 * Builds the settings value over up to three user-defaults suites and resets or removes what they
 * store. The public constructor passes its arguments through suites(), which fills in fallbacks,
 * and the private constructor then hands the resulting pointers to the groups. standard() keeps
 * one such value for the process. The clean-up functions work on the group suite, and those that
 * remove keys also look up the process's standard suite.
 */
#include "OVModels/Settings/OVSettings.hpp"

#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Settings/DeclaredKeys.hpp"
#include "OVModels/Settings/ObservableSetting.hpp"
#include "OVModels/Settings/SettingsCleanUpLists.hpp"
#include "OVModels/Settings/TypedKey.hpp"

#include <stdexcept>

namespace OVModels {

namespace {

// Turns a failure to open into null, so that callers can choose a fallback. The function is
// noexcept, so an exception not derived from std::exception would end the process.
std::shared_ptr<Platform::UserDefaults> openSuite(const std::string& name) noexcept
{
    try {
        return Platform::UserDefaults::suite(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Null when the group's name cannot be made (a main bundle without identifier) or the suite
// cannot be opened; neither is an error here.
std::shared_ptr<Platform::UserDefaults> openGroupSuite() noexcept
{
    try {
        return openSuite(Constants::mainSecurityApplicationGroupID());
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

std::shared_ptr<Platform::UserDefaults> OVSettings::processStandardUserDefaults() noexcept
{
    try {
        return Platform::UserDefaults::standard();
    } catch (const std::exception&) {
        // A main bundle whose information cannot be read: the suite it would name is unknown.
        return openSuite("standard");
    }
}

OVSettings::Suites OVSettings::suites(std::shared_ptr<Platform::UserDefaults> groupUserDefaults,
                                      std::shared_ptr<Platform::UserDefaults> standardUserDefaults)
{
    if (!standardUserDefaults) {
        throw std::invalid_argument("OVSettings: a standard user-defaults suite is required");
    }
    // Looked up here rather than taken from the caller, because the standard suite passed in may
    // be a different one. It serves as the fallback if the process's own cannot be opened.
    auto process = processStandardUserDefaults();
    if (!process) {
        process = standardUserDefaults;
    }
    // Without a group suite this copies the standard pointer, so group and standard are then the
    // same suite. The copy has to come before standardUserDefaults is moved from in the next
    // statement.
    auto group = groupUserDefaults ? std::move(groupUserDefaults) : standardUserDefaults;
    return Suites{std::move(group), std::move(process), std::move(standardUserDefaults)};
}

OVSettings::OVSettings(std::shared_ptr<Platform::UserDefaults> groupUserDefaults,
                       std::shared_ptr<Platform::UserDefaults> standardUserDefaults)
    : OVSettings(suites(std::move(groupUserDefaults), std::move(standardUserDefaults)))
{
}

OVSettings::OVSettings(const Suites& suites)
    : dataCollection(suites.group), vpn(suites.group, suites.process), api(suites.group), ui(suites.group),
      virId(suites.group), vpnStats(suites.group), onboarding(suites.group), updates(suites.group, suites.standard),
      quit(suites.group), antivirusSystemExtension(suites.group), userDefaults(suites.group)
{
}

OVSettings OVSettings::standard()
{
    // If neither suite opens, both pointers are null and suites() throws std::invalid_argument.
    // The static then stays uninitialised, and the next call runs this again.
    static const OVSettings shared = [] {
        auto process = processStandardUserDefaults();
        auto group = openGroupSuite();
        if (!process) {
            // Nothing to fall back on: the group suite then stands for both.
            process = group;
        }
        return OVSettings(std::move(group), std::move(process));
    }();
    return shared;
}

// Keeps its own pointer to the group suite, so selectedConnectOnLaunchClusterID() does not depend
// on `settings` staying alive.
OVSettings::Reactive::Reactive(const OVSettings& settings)
    : dataCollection(settings.dataCollection.reactive()), vpn(settings.vpn.reactive()), api(settings.api.reactive()), ui(settings.ui.reactive()),
      updates(settings.updates.reactive()), quit(settings.quit.reactive()), userDefaults_(settings.userDefaults)
{
}

Support::Reactive::Property<std::optional<Support::UUID>> OVSettings::Reactive::selectedConnectOnLaunchClusterID() const
{
    return observableSetting(TypedKey<std::optional<Support::UUID>>("selectedConnectOnLaunchClusterID"), userDefaults_);
}

// The process's suite is looked up on each call; when that gives null, the group suite alone is
// cleaned.
void OVSettings::clean(const std::string& key) const noexcept
{
    SettingsDetail::removeKey(key, *userDefaults);
    if (const auto process = processStandardUserDefaults()) {
        SettingsDetail::removeKey(key, *process);
    }
}

// Stores reset values instead of removing keys, and leaves the process's standard suite alone. The
// key names and value types written directly here must match those used by the code that reads
// them: the on-demand option, for example, is stored as the integer 0, not as a Boolean.
void OVSettings::clean() const noexcept
{
    auto& suite = *userDefaults;
    // The VPN group's enumeration and the message list live in modules above this one; their
    // stored forms are written directly: an integer raw value and an empty JSON list.
    setSelectedClusterID(std::nullopt);
    TypedKey<std::int64_t>("vpn_connectOnDemandOption", 0).write(0, suite);
    TypedKey<bool>("vpn_isKillSwitchOn", false).write(false, suite);
    DeclaredKeys::ui_clusterListFilter().write(OVClusterListFilter::locations, suite);
    TypedKey<std::int64_t>("vpn_overallConnectionTime", 0).write(0, suite);
    api.setLastAntivirusUpdateDate(std::nullopt);
    api.setLastPaymentNotificationShownDate(std::nullopt);
    api.setLastShowedPaymentNotifications({});
    DeclaredKeys::ui_vireonIDPhoneSetupWasStarted().write(false, suite);
    api.setVireonIdTokensSynchronised(false);
    DeclaredKeys::ui_shouldRefetchVirIdConversationList().write(false, suite);
    TypedKey<std::vector<std::string>>("newMessageAnalyticEventsToSend", {}).write({}, suite);
}

void OVSettings::fullClean() const noexcept
{
    for (const auto& key : SettingsCleanUpLists::full()) {
        clean(key);
    }
}

void OVSettings::uiKeysClean() const noexcept
{
    for (const auto& key : SettingsCleanUpLists::ui()) {
        clean(key);
    }
}

} // namespace OVModels
