/*
 * Implements the parts of the UI settings that need more than a generated accessor: choosing one
 * of five onboarding keys by index, removing a favourites entry from up to two suites, and
 * building observable properties. The onboarding read and write both go through
 * onboardingScreenKey, so an index reaches the same entry in both directions. The Reactive methods
 * pair a key from DeclaredUIKeys with the suite that Reactive holds; two of them use
 * observableSettingKeepingRepeats, the rest observableSetting.
 */
#include "OVModels/Settings/OVSettingsUI.hpp"

#include "OVModels/Settings/ObservableSetting.hpp"
#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/Settings/ValueBridge.hpp"

namespace OVModels {

namespace {

// Maps a zero-based index to a key whose name counts from one: index 3 selects the key of screen
// 4. It is the single place for this mapping, so a new screen needs one more case here.
TypedKey<bool> onboardingScreenKey(std::int64_t index)
{
    switch (index) {
    case 1:
        return DeclaredUIKeys::ui_isOnboardingScreen2ShownForFirstTime();
    case 2:
        return DeclaredUIKeys::ui_isOnboardingScreen3ShownForFirstTime();
    case 3:
        return DeclaredUIKeys::ui_isOnboardingScreen4ShownForFirstTime();
    case 4:
        return DeclaredUIKeys::ui_isOnboardingScreen5ShownForFirstTime();
    // Takes index 0 as well as values out of range, such as -1 or 7, so an index outside the range
    // is not reported but acts on screen 1.
    default:
        return DeclaredUIKeys::ui_isOnboardingScreen1ShownForFirstTime();
    }
}
} // namespace

bool OVSettingsUI::isOnboardingScreenShown(std::int64_t index) const
{
    return onboardingScreenKey(index).read(*userDefaults);
}

void OVSettingsUI::setOnboardingScreenShown(std::int64_t index, bool newValue) const
{
    // An out-of-range index writes as well: index 7 with true sets the flag of screen 1, and a
    // later read of index 0 returns true.
    onboardingScreenKey(index).write(newValue, *userDefaults);
}

// Marked noexcept, so an exception escaping either removal would end the process.
void OVSettingsUI::cleanFavouriteClustersIDs() const noexcept
{
    // This group's own suite, not the shared settings' one: a value built on another suite
    // must never clean the application group's.
    SettingsDetail::removeKey("ui_favouriteClustersIDs", *userDefaults);
    // Skips the second removal when no standard suite is available or when it is the very object
    // already handled. The test compares pointers, not suite names or contents.
    if (const auto process = OVSettings::processStandardUserDefaults(); process && process != userDefaults) {
        SettingsDetail::removeKey("ui_favouriteClustersIDs", *process);
    }
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::isSideBarVisible() const
{
    return observableSetting(DeclaredUIKeys::ui_isSideBarVisible(), userDefaults_);
}

Support::Reactive::Property<SettingsTab> OVSettingsUI::Reactive::settingsTab() const
{
    return observableSetting(DeclaredUIKeys::ui_settingsTab(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::isUmbrixSwitchVisible() const
{
    return observableSetting(DeclaredUIKeys::ui_isUmbrixSwitchVisible(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::isDockIconVisible() const
{
    // The key is ui_dockIconVisible, without the "is" of the method name, so search for the key
    // function when looking for code that shares this entry.
    return observableSetting(DeclaredUIKeys::ui_dockIconVisible(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::isDockUpdateModalShown() const
{
    // The property name differs from its setting: it observes the entry that the isDockUpdateShown
    // accessors use, and there is no separate modal flag.
    return observableSetting(DeclaredUIKeys::ui_isDockUpdateShown(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::isKillSwitchInitialDialogShown() const
{
    return observableSetting(DeclaredUIKeys::ui_isKillSwitchInitialDialogShown(), userDefaults_);
}

Support::Reactive::Property<std::vector<LocationSelectionConfig>> OVSettingsUI::Reactive::favouriteClusters() const
{
    // This list and appearanceTheme use the KeepingRepeats builder, unlike their neighbours; a
    // method body copied from a neighbour would pick the other one.
    return observableSettingKeepingRepeats(DeclaredUIKeys::ui_favouriteClusters(), userDefaults_);
}

Support::Reactive::Property<AppAppearanceTheme> OVSettingsUI::Reactive::appearanceTheme() const
{
    return observableSettingKeepingRepeats(DeclaredUIKeys::ui_appearanceTheme(), userDefaults_);
}

Support::Reactive::Property<std::optional<Support::UUID>> OVSettingsUI::Reactive::appRatingID() const
{
    return observableSetting(DeclaredUIKeys::ui_appRatingID(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::isTopConnectionCardViewExpanded() const
{
    return observableSetting(DeclaredUIKeys::ui_isTopConnectionCardViewExpanded(), userDefaults_);
}

Support::Reactive::Property<OVClusterListFilter> OVSettingsUI::Reactive::clusterListFilter() const
{
    return observableSetting(DeclaredUIKeys::ui_clusterListFilter(), userDefaults_);
}

Support::Reactive::Property<ClusterListModel::SortOption> OVSettingsUI::Reactive::clusterListSortOption() const
{
    return observableSetting(DeclaredUIKeys::ui_clusterListSortOption(), userDefaults_);
}

Support::Reactive::Property<std::optional<Platform::Date>> OVSettingsUI::Reactive::lastDiagnosticsSentDate() const
{
    return observableSetting(DeclaredUIKeys::ui_lastDiagnosticsSentDate(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::isTransferredDataVisible() const
{
    return observableSetting(DeclaredUIKeys::ui_isTransferredDataVisible(), userDefaults_);
}

Support::Reactive::Property<std::string> OVSettingsUI::Reactive::currentLanguage() const
{
    return observableSetting(DeclaredUIKeys::ui_currentLanguage(), userDefaults_);
}

Support::Reactive::Property<std::string> OVSettingsUI::Reactive::widgetCurrentClusterID() const
{
    return observableSetting(DeclaredUIKeys::ui_widgetCurrentClusterID(), userDefaults_);
}

Support::Reactive::Property<WidgetConnectionStatus> OVSettingsUI::Reactive::widgetStatus() const
{
    return observableSetting(DeclaredUIKeys::ui_widgetStatus(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::isRestrictedMode() const
{
    return observableSetting(DeclaredUIKeys::ui_isRestrictedMode(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::continueAntivirusSetup() const
{
    return observableSetting(DeclaredUIKeys::ui_continueAntivirusSetup(), userDefaults_);
}

Support::Reactive::Property<std::int64_t> OVSettingsUI::Reactive::connectButtonPresses() const
{
    return observableSetting(DeclaredUIKeys::ui_connectButtonPresses(), userDefaults_);
}

Support::Reactive::Property<Platform::Date> OVSettingsUI::Reactive::pushPermissionDate() const
{
    return observableSetting(DeclaredUIKeys::ui_pushPermissionDate(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::showPushPermissionDialog() const
{
    return observableSetting(DeclaredUIKeys::ui_showPushPermissionDialog(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::iterableFirstConnectionSent() const
{
    return observableSetting(DeclaredUIKeys::ui_iterableFirstConnectionSent(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsUI::Reactive::iterableLoggedInEventSent() const
{
    return observableSetting(DeclaredUIKeys::ui_iterableLoggedInEventSent(), userDefaults_);
}

} // namespace OVModels
