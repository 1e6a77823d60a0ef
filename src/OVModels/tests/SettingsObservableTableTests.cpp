// Every observable settings property in one table: on a fresh suite it starts at its group
// property's default; a write through the group property reaches it; the main queue's second
// read is dropped or delivered again as the row says; removing its key gives what the group
// getter then reads.

#include "OVModels/DirectBuild.hpp"
#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "tests/support/MainQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace settings_observable_table_tests {

using OVModels::OVSettings;
using Support::Reactive::Property;

// The mark changes only what is expected before the first write: a kept row must record its
// default once when the main queue reads again, a dropped row must record nothing. From the write
// onwards both kinds are held to the same deliveries.
enum class Repeats { dropped, kept };
// Says which of the two suites holds the row's keys. The test hands that suite to the check as
// `keySuite`, from which the keys are removed, and expects both suites to be empty once the row is
// done.
enum class Suite { group, standard };

using SettingsTestSupport::Deliveries;

// The value type is erased here: it exists only inside the `check` closure, so rows of bools,
// dates and lists fit in one vector. The remaining fields are what the test loop or the check
// needs without knowing that type.
struct Row {
    std::string name;
    // Must list each key the row's setter writes. A key left out would survive the removal step
    // and fail the check that the suite is empty afterwards. The port is the row with two.
    std::vector<std::string> keys;
    Suite suite;
    Repeats repeats;
    // Runs the row's checks against a settings value over the two given suites.
    std::function<void(const Row&, const OVSettings&, Platform::UserDefaults& keySuite)> check;
};

// Comparison is a parameter because one default is a clock reading, which differs slightly between
// two reads and could not pass an exact comparison.
template <typename T>
using Same = std::function<bool(const T&, const T&)>;

// The default for `Same`. Assigned tests that differ only in their variant compare equal under
// `==`, so the abTests row relies on going from no test to one test, where the list sizes differ.
template <typename T>
bool equal(const T& a, const T& b)
{
    return a == b;
}

template <typename T>
bool sameSequence(const std::vector<T>& a, const std::vector<T>& b, const Same<T>& same)
{
    // The sizes are compared first because the three-iterator form of `std::equal` would run past
    // the end of `b` if it were shorter. This also makes a missing or an extra delivery a
    // mismatch.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

// Callers must name `T`, since it cannot be deduced from a lambda passed as a `std::function`.
// With `T` fixed, arguments may also convert, as when a plain date is given to a row of optional
// dates.
template <typename T>
Row row(std::string name, std::vector<std::string> keys, Suite suite, Repeats repeats,
        std::function<Property<T>(const OVSettings&)> make, std::function<T(const OVSettings&)> get,
        std::function<void(const OVSettings&, const T&)> set, T other, Same<T> same = equal<T>)
{
    // The accessors and values are captured by copy, so the closure outlives the locals of the
    // function that builds the table. The row itself arrives as `self` on each call, because its
    // name and keys are moved into place only after this closure exists.
    auto check = [make, get, set, other, same](const Row& self, const OVSettings& settings, Platform::UserDefaults& keySuite) {
        // The expected default comes from the group getter on a still empty suite, so the table
        // states no defaults, and the row tests that the getter and the observable property agree.
        const T defaultValue = get(settings);
        // The main queue waits until the recorder is attached, so the recorder sees its read.
        std::promise<void> release;
        // This has to be queued before the property is made, so that it stands ahead of the
        // property's own main-queue read. `share()` gives a copyable future, which keeps the
        // closure copyable too.
        Platform::DispatchQueue::main().async([released = release.get_future().share()] { released.wait(); });
        const auto property = make(settings);
        // The main queue is still held at this point, so the value can only come from making the
        // property, not from the later read.
        EXPECT_TRUE(same(property.value(), defaultValue)) << "initial value";
        // With equal values the write below would change nothing and could not show that the
        // property follows its key. Failing here leaves this closure only, and the loop goes on to
        // the next row. Destroying the unfulfilled promise makes its future ready, so the waiting
        // main-queue task ends as well.
        ASSERT_FALSE(same(other, defaultValue)) << "the row's other value must differ from the default";
        // Neither making the property nor reading it writes a key.
        EXPECT_TRUE(settings.userDefaults->dictionaryRepresentation().empty());
        // For a group row this is the same suite as in the line above; for a standard row it is
        // the other one, so between them the lines cover the suite that holds the row's keys.
        EXPECT_TRUE(keySuite.dictionaryRepresentation().empty());

        // The recorder has to be attached before the release below. Attached later, it could miss
        // the second read, and a kept row would fail or pass depending on thread timing.
        Deliveries<T> recorder(property);
        release.set_value();
        TestSupport::drainMainQueue();
        // Built up alongside the steps and compared as a whole. A passing dropped row such as
        // `ui.isSideBarVisible` ends with {false, true}: the written value, then the default. A
        // kept row such as `ui.favouriteClusters` ends with three entries: default, written list,
        // default.
        std::vector<T> expected;
        if (self.repeats == Repeats::kept) {
            expected.push_back(defaultValue);
        }
        EXPECT_TRUE(sameSequence(recorder.values(), expected, same)) << "after the main queue's read";

        set(settings, other);
        // No drain is needed before this: a write made in this process is delivered before the
        // setter returns.
        EXPECT_TRUE(same(property.value(), other)) << "after a write";
        EXPECT_TRUE(same(get(settings), other));
        // One entry per setter call, also for a value stored under two keys, so a setter that
        // committed its keys one at a time would fail the final comparison.
        expected.push_back(other);

        // All of the row's keys go in one commit.
        keySuite.update(self.keys, [&](const Platform::UserDefaults::KeyValues&) {
            Platform::UserDefaults::KeyValues removed;
            for (const auto& key : self.keys) {
                // An empty optional marks the key for removal. Removing the port's keys one by one
                // from 443/true would deliver 4500/true and then 4500/false, two values where one
                // is expected; a single commit goes straight to 4500/false.
                removed[key] = std::nullopt;
            }
            return removed;
        });
        // An empty suite also shows that the row named all the keys its setter wrote.
        EXPECT_TRUE(keySuite.dictionaryRepresentation().empty());
        EXPECT_TRUE(same(property.value(), get(settings))) << "after removal";
        // The getter is asked again instead of reusing `defaultValue`, because after removal the
        // property has to match what the getter reads now, also where the default is computed at
        // each read.
        expected.push_back(get(settings));
        EXPECT_TRUE(sameSequence(recorder.values(), expected, same)) << "deliveries";
    };
    return Row{std::move(name), std::move(keys), suite, repeats, std::move(check)};
}

// A default taken at each read is only the same to within the test's run.
bool closeInTime(const Platform::Date& a, const Platform::Date& b)
{
    // Two reads a fraction of a second apart count as the same, while 60 seconds or more do not.
    // The fixed date written by the row lies far further than that from the present, so it still
    // counts as different from the default.
    return std::fabs(a.secondsSinceReferenceDate - b.secondsSinceReferenceDate) < 60.0;
}

// One row of a group-suite property with the usual accessor names; `view` is the member of
// OVSettings and of its reactive view.
#define OBSERVABLE_ROW(view, Type, name, Name, key, repeats, other)                                                    \
    row<Type>(#view "." #name, {key}, Suite::group, Repeats::repeats,                                                  \
              [](const OVSettings& s) { return s.reactive().view.name(); },                                            \
              [](const OVSettings& s) { return s.view.name(); },                                                       \
              [](const OVSettings& s, const Type& v) { s.view.set##Name(v); }, other)

// Keys are spelled out as literals instead of being taken from the settings types, so changing a
// key's text there makes the row fail: the old name is removed, the new one stays in the suite. A
// new property needs a row here with a name of its own, and the expected row count in the test
// raised with it.
std::vector<Row> observableRows()
{
    using namespace OVModels;
    using Date = std::optional<Platform::Date>;
    using UUID = std::optional<Support::UUID>;
    using Favourites = std::vector<LocationSelectionConfig>;
    using Requests = std::vector<OVPersistedRequest>;
    using Tests = std::vector<OVABTest>;
    using Updates = OVSettingsUpdates;
    // Fixed instead of read from the clock, so the date rows write the same value on each run.
    const Platform::Date when = Platform::Date::fromUnixSeconds(1'700'000'000);
    const Requests requests{OVPersistedRequest("https://api.example.com/v1/rating?session=7",
                                               PersistedRequestType::connectionRating, std::nullopt, {}, "POST")};
    const Favourites favourites{LocationSelectionConfig(SettingsTestSupport::idA, LocationCellType::generic())};
    // The preprocessor shields commas inside parentheses but not inside braces, so this list
    // written directly in a macro call would be split into several arguments. A named local avoids
    // that; the Wi-Fi networks row below uses an extra pair of parentheses instead.
    const AutomaticProtocol automatic{OVVPNProtocol::wireGuard, OVVPNTransportLayer::udp, OVSettingsVPN::Port(51820, false), 2};
    const AutoConnectToSelection germany(std::nullopt, std::string("DE"), ClusterSelectionStorable::country("DE"), std::nullopt,
                                         std::nullopt);
    const IDACSettings units(IDACSdnUnit(IDACSdnUnit::Kind::countryRotator), IDACSdnUnit::dynamicMultihop("de-fra-7"));

    // Rows that do not fit the macro are written out in full: a property on the settings value
    // itself, an observable name that differs from its getter's, two keys, a special comparison,
    // or the standard suite. Building the vector from a braced list copies each row, so whatever a
    // row captures must be copyable.
    return {
        row<UUID>("selectedConnectOnLaunchClusterID", {"selectedConnectOnLaunchClusterID"}, Suite::group, Repeats::dropped,
                  [](const OVSettings& s) { return s.reactive().selectedConnectOnLaunchClusterID(); },
                  [](const OVSettings& s) { return s.selectedConnectOnLaunchClusterID(); },
                  [](const OVSettings& s, const UUID& v) { s.setSelectedConnectOnLaunchClusterID(v); }, SettingsTestSupport::idB),

        OBSERVABLE_ROW(api, bool, isUmbrixEnabled, IsUmbrixEnabled, "api_isUmbrixEnabled", dropped, false),
        OBSERVABLE_ROW(api, Requests, persistedRequests, PersistedRequests, "api_persistedRequests", dropped, requests),
        OBSERVABLE_ROW(api, Tests, abTests, AbTests, "api_abTests", dropped, Tests{OVABTest("test_12", "b")}),
        OBSERVABLE_ROW(api, Date, lastAntivirusUpdateDate, LastAntivirusUpdateDate, "api_lastAntivirusUpdateDate", dropped, when),

        OBSERVABLE_ROW(dataCollection, bool, isCrashReportsAllowed, IsCrashReportsAllowed, "dataCollection_isCrashReportsAllowed", dropped, false),
        OBSERVABLE_ROW(dataCollection, bool, isAnalyticsCollectionAllowed, IsAnalyticsCollectionAllowed, "dataCollection_isAnalyticsCollectionAllowed", dropped, false),
        OBSERVABLE_ROW(dataCollection, bool, isDataUsageCovenantShown, IsDataUsageCovenantShown, "isDataUsageCovenantShown", dropped, true),

        OBSERVABLE_ROW(quit, bool, stayConnectedOnUserSwitch, StayConnectedOnUserSwitch, "quit_stayConnectedOnUserSwitch", dropped, false),
        OBSERVABLE_ROW(quit, OVSettingsQuit::ConnectionAfterQuit, connectionAfterQuit, ConnectionAfterQuit, "quit_connectionAfterQuit", dropped,
                       OVSettingsQuit::ConnectionAfterQuit::disconnect),

        OBSERVABLE_ROW(ui, bool, isSideBarVisible, IsSideBarVisible, "ui_isSideBarVisible", dropped, false),
        OBSERVABLE_ROW(ui, SettingsTab, settingsTab, SettingsTab, "ui_settingsTab", dropped, SettingsTab::advanced),
        OBSERVABLE_ROW(ui, bool, isUmbrixSwitchVisible, IsUmbrixSwitchVisible, "ui_isUmbrixSwitchVisible", dropped, true),
        OBSERVABLE_ROW(ui, bool, isDockIconVisible, IsDockIconVisible, "ui_dockIconVisible", dropped, true),
        row<bool>("ui.isDockUpdateModalShown", {"ui_isDockUpdateShown"}, Suite::group, Repeats::dropped,
                  [](const OVSettings& s) { return s.reactive().ui.isDockUpdateModalShown(); },
                  [](const OVSettings& s) { return s.ui.isDockUpdateShown(); },
                  [](const OVSettings& s, const bool& v) { s.ui.setIsDockUpdateShown(v); }, true),
        OBSERVABLE_ROW(ui, bool, isKillSwitchInitialDialogShown, IsKillSwitchInitialDialogShown, "ui_isKillSwitchInitialDialogShown", dropped, true),
        OBSERVABLE_ROW(ui, Favourites, favouriteClusters, FavouriteClusters, "ui_favouriteClusters", kept, favourites),
        OBSERVABLE_ROW(ui, AppAppearanceTheme, appearanceTheme, AppearanceTheme, "ui_appearanceTheme", kept, AppAppearanceTheme::darkMode),
        OBSERVABLE_ROW(ui, UUID, appRatingID, AppRatingID, "ui_appRatingID", dropped, SettingsTestSupport::idA),
        OBSERVABLE_ROW(ui, bool, isTopConnectionCardViewExpanded, IsTopConnectionCardViewExpanded, "ui_isTopConnectionCardViewExpanded", dropped, false),
        OBSERVABLE_ROW(ui, OVClusterListFilter, clusterListFilter, ClusterListFilter, "ui_clusterListFilter", dropped, OVClusterListFilter::multiHop),
        OBSERVABLE_ROW(ui, ClusterListModel::SortOption, clusterListSortOption, ClusterListSortOption, "ui_clusterListSortOption", dropped,
                       ClusterListModel::SortOption::default_),
        OBSERVABLE_ROW(ui, Date, lastDiagnosticsSentDate, LastDiagnosticsSentDate, "ui_lastDiagnosticsSentDate", dropped, when),
        OBSERVABLE_ROW(ui, bool, isTransferredDataVisible, IsTransferredDataVisible, "ui_isTransferredDataVisible", dropped, false),
        OBSERVABLE_ROW(ui, std::string, currentLanguage, CurrentLanguage, "ui_currentLanguage", dropped, std::string("de")),
        OBSERVABLE_ROW(ui, std::string, widgetCurrentClusterID, WidgetCurrentClusterID, "ui_widgetCurrentClusterID", dropped,
                       SettingsTestSupport::idA.uuidString()),
        OBSERVABLE_ROW(ui, WidgetConnectionStatus, widgetStatus, WidgetStatus, "ui_widgetStatus", dropped, WidgetConnectionStatus::pausedConnection),
        OBSERVABLE_ROW(ui, bool, isRestrictedMode, IsRestrictedMode, "ui_isRestrictedMode", dropped, true),
        OBSERVABLE_ROW(ui, bool, continueAntivirusSetup, ContinueAntivirusSetup, "ui_continueAntivirusSetup", dropped, true),
        OBSERVABLE_ROW(ui, std::int64_t, connectButtonPresses, ConnectButtonPresses, "ui_connectButtonPresses", dropped, std::int64_t{3}),
        row<Platform::Date>("ui.pushPermissionDate", {"ui_pushPermissionDate"}, Suite::group, Repeats::dropped,
                            [](const OVSettings& s) { return s.reactive().ui.pushPermissionDate(); },
                            [](const OVSettings& s) { return s.ui.pushPermissionDate(); },
                            [](const OVSettings& s, const Platform::Date& v) { s.ui.setPushPermissionDate(v); }, when, closeInTime),
        OBSERVABLE_ROW(ui, bool, showPushPermissionDialog, ShowPushPermissionDialog, "ui_showPushPermissionDialog", dropped, false),
        OBSERVABLE_ROW(ui, bool, iterableFirstConnectionSent, IterableFirstConnectionSent, "ui_iterableFirstConnectionSent", dropped, true),
        OBSERVABLE_ROW(ui, bool, iterableLoggedInEventSent, IterableLoggedInEventSent, "ui_iterableLoggedInEventSent", dropped, true),

        OBSERVABLE_ROW(vpn, bool, isVeldanaOn, IsVeldanaOn, "vpn_isVeldanaOn", dropped, true),
        OBSERVABLE_ROW(vpn, bool, isConnectOnLaunchOn, IsConnectOnLaunchOn, "vpn_isConnectOnLaunchOn", dropped, true),
        OBSERVABLE_ROW(vpn, bool, isKillSwitchOn, IsKillSwitchOn, "vpn_isKillSwitchOn", dropped, true),
        OBSERVABLE_ROW(vpn, OVVPNConnectOnDemandOption, connectOnDemandOption, ConnectOnDemandOption, "vpn_connectOnDemandOption", dropped,
                       OVVPNConnectOnDemandOption::wiFiOnly),
        OBSERVABLE_ROW(vpn, OVVPNConnectOnDemandOption, autoConnectOption, AutoConnectOption, "vpn_autoConnectOption", dropped,
                       OVVPNConnectOnDemandOption::custom),
        OBSERVABLE_ROW(vpn, OVVPNProtocol, vpnProtocol, VpnProtocol, "vpn_protocol", dropped, OVVPNProtocol::wireGuard),
        OBSERVABLE_ROW(vpn, OVVPNTransportLayer, transportLayer, TransportLayer, "vpn_transportLayer", dropped, OVVPNTransportLayer::tcp),
        row<OVSettingsVPN::Port>("vpn.port", {"vpn_portValue", "vpn_isPortObfuscated"}, Suite::group, Repeats::dropped,
                                 [](const OVSettings& s) { return s.reactive().vpn.port(); },
                                 [](const OVSettings& s) { return s.vpn.port(); },
                                 [](const OVSettings& s, const OVSettingsVPN::Port& v) { s.vpn.setPort(v); }, OVSettingsVPN::Port(443, true)),
        OBSERVABLE_ROW(vpn, AutomaticProtocol, automaticProtocol, AutomaticProtocol, "vpn_automaticProtocol", dropped, automatic),
        OBSERVABLE_ROW(vpn, bool, isAutomaticProtocolEnabled, IsAutomaticProtocolEnabled, "vpn_isAutomaticProtocolEnabled", dropped, false),
        OBSERVABLE_ROW(vpn, bool, continueWireguardSetup, ContinueWireguardSetup, "vpn_continueWireguardSetup", dropped, true),
        OBSERVABLE_ROW(vpn, QuickConnectOption, quickConnectOption, QuickConnectOption, "vpn_quickConnectOption", dropped,
                       QuickConnectOption::nearestCountry),
        OBSERVABLE_ROW(vpn, bool, isBlockedPortsMode, IsBlockedPortsMode, "vpn_isBlockedPortsMode", kept, true),
        OBSERVABLE_ROW(vpn, bool, isAutoConnectOn, IsAutoConnectOn, "vpn_isAutoConnectOn", dropped, true),
        OBSERVABLE_ROW(vpn, Date, connectionTimeDate, ConnectionTimeDate, "vpn_connectionTimeDate", dropped, when),
        OBSERVABLE_ROW(vpn, std::vector<WiFiNetwork>, trustedWifiNetworks, TrustedWifiNetworks, "vpn_trustedWifiNetworks", dropped,
                       (std::vector<WiFiNetwork>{{"Home", WiFiNetworkConnectionType::disconnect}})),
        OBSERVABLE_ROW(vpn, AutoConnectToSelection, alwaysConnectTo, AlwaysConnectTo, "vpn_alwaysConnectTo", dropped, germany),
        // The group property reads nothing while no type is stored; the observable form reads ignore.
        row<WiFiNetworkConnectionType>("vpn.defaultWifiConnectionType", {"vpn_defaultWifiConnectionType"}, Suite::group, Repeats::dropped,
                                       [](const OVSettings& s) { return s.reactive().vpn.defaultWifiConnectionType(); },
                                       [](const OVSettings& s) {
                                           // The fallback is used for both comparisons with the
                                           // default, before the write and after the removal. Once
                                           // a type is stored, `value_or` passes it through
                                           // unchanged.
                                           return s.vpn.defaultWifiNetworkConnectionType().value_or(WiFiNetworkConnectionType::ignore);
                                       },
                                       [](const OVSettings& s, const WiFiNetworkConnectionType& v) { s.vpn.setDefaultWifiNetworkConnectionType(v); },
                                       WiFiNetworkConnectionType::autoConnect),
        OBSERVABLE_ROW(vpn, IDACSettings, idacSettings, IdacSettings, "vpn_idacSettings", dropped, units),

        OBSERVABLE_ROW(updates, Updates::ReleaseChannel, releaseChannel, ReleaseChannel, "updates_releaseChannel", dropped,
                       Updates::ReleaseChannel::publicBeta),
        row<bool>("updates.automaticallyChecksForUpdates", {"SUEnableAutomaticChecks"}, Suite::standard, Repeats::dropped,
                  [](const OVSettings& s) { return s.reactive().updates.automaticallyChecksForUpdates(); },
                  [](const OVSettings& s) { return s.updates.automaticallyChecksForUpdates(); },
                  [](const OVSettings& s, const bool& v) { Updates::automaticallyChecksForUpdatesKey().write(v, *s.updates.standardUserDefaults); },
                  false),
        row<bool>("updates.automaticallyDownloadsUpdates", {"SUAutomaticallyUpdate"}, Suite::standard, Repeats::dropped,
                  [](const OVSettings& s) { return s.reactive().updates.automaticallyDownloadsUpdates(); },
                  [](const OVSettings& s) { return s.updates.automaticallyDownloadsUpdates(); },
                  [](const OVSettings& s, const bool& v) { s.updates.setAutomaticallyDownloadsUpdates(v); }, false),
        row<Updates::UpdateInterval>("updates.updateCheckInterval", {"SUScheduledCheckInterval"}, Suite::standard, Repeats::dropped,
                                     [](const OVSettings& s) { return s.reactive().updates.updateCheckInterval(); },
                                     [](const OVSettings& s) { return s.updates.updateCheckInterval(); },
                                     [](const OVSettings& s, const Updates::UpdateInterval& v) {
                                         // Written through the typed key into the updates view's
                                         // standard suite. It must land in the suite the row is
                                         // marked with, since the removal works on that suite
                                         // alone and the test then expects the group suite to be
                                         // empty.
                                         Updates::updateCheckIntervalKey().write(v, *s.updates.standardUserDefaults);
                                     },
                                     Updates::UpdateInterval::daily),
        row<Date>("updates.lastUpdateCheckDate", {"SULastCheckTime"}, Suite::standard, Repeats::dropped,
                  [](const OVSettings& s) { return s.reactive().updates.lastUpdateCheckDate(); },
                  [](const OVSettings& s) { return s.updates.lastUpdateCheckDate(); },
                  [](const OVSettings& s, const Date& v) { Updates::lastUpdateCheckDateKey().write(v, *s.updates.standardUserDefaults); },
                  Date(when)),
    };
}

#undef OBSERVABLE_ROW

// Adds a running main queue to the settings fixture. The table test makes its own suites for each
// row and so does not use the fixture's; the direct-build test does.
class SettingsObservableTableTest : public SettingsTestSupport::SettingsFixture {
protected:
    // The main queue has to run on a thread other than the test body's. A check parks the queue on
    // a promise that the body itself fulfils later, which on a single thread would never finish.
    TestSupport::MainQueueThread mainQueue;
};

// One test walks the whole table, and a failed row does not stop the rows after it. The trace set
// for each row puts its name into the failure messages.
TEST_F(SettingsObservableTableTest, EveryPropertyStartsAtItsDefaultFollowsItsKeyAndRepeatsAsItsRowSays)
{
    const auto rows = observableRows();
    std::set<std::string> names;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        SCOPED_TRACE(row.name);
        // `insert` reports false in `second` for a name already present, which catches a row
        // copied and left with its old name.
        EXPECT_TRUE(names.insert(row.name).second) << "listed twice";
        // Each row on suites of its own, fresh.
        const auto group = Platform::UserDefaults::suite("observable-group-" + std::to_string(index));
        // The names use the row's index and differ between group and standard, so no row sees
        // values written by another, and a write to the wrong suite cannot be mistaken for one to
        // the right suite.
        const auto standard = Platform::UserDefaults::suite("observable-standard-" + std::to_string(index));
        const OVSettings settings(group, standard);
        row.check(row, settings, row.suite == Suite::group ? *group : *standard);
        // A standard-suite row leaves the group suite alone, and the other way round.
        EXPECT_TRUE(group->dictionaryRepresentation().empty());
        // The check has already emptied the suite with the row's keys, so anything found here or
        // in the line above was written to the suite the row does not use.
        EXPECT_TRUE(standard->dictionaryRepresentation().empty());
    }
    // The rows are 1 on the settings value itself, 4 api, 3 dataCollection, 2 quit, 24 ui, 19 vpn
    // and 5 updates. A row deleted by accident shows up here, and adding one means raising this
    // number.
    EXPECT_EQ(rows.size(), 58u);
}

// In the direct-distribution build a protocol it does not offer reads as ike in the property
// too, so a change from one such protocol to another delivers nothing; the stored text is never
// rewritten. Returns what went wrong, or nothing.
std::string directBuildProtocolProblem(const std::shared_ptr<Platform::UserDefaults>& suite)
{
    using OVModels::OVVPNProtocol;
    // Stored before the property is made, so the first read already has to turn an unoffered
    // protocol into ike. Problems are returned as text because this runs in a child process whose
    // result reaches the parent as an exit code.
    suite->set("vpn_protocol", "OpenVPN");
    const OVSettings settings(suite, suite);
    const auto protocol = settings.reactive().vpn.vpnProtocol();
    if (protocol.value() != OVVPNProtocol::ike) {
        return "initial value is not ike";
    }
    // The main queue may read again after the recorder is attached. That read gives ike once more
    // and is dropped as a repeat, so the recording still starts empty.
    Deliveries<OVVPNProtocol> recorder(protocol);
    TestSupport::drainMainQueue();
    // From OpenVPN to Velqor the stored text changes but the reading stays ike, so nothing is
    // delivered. The next write reads as wireGuard and is the first delivery.
    suite->set("vpn_protocol", "Velqor");
    suite->set("vpn_protocol", "WireGuard\u00ae");
    if (recorder.values() != std::vector<OVVPNProtocol>{OVVPNProtocol::wireGuard}) {
        return "an unoffered protocol was delivered";
    }
    // Leaving wireGuard for IKEv2 delivers ike. OpenVPN then also reads as ike, so the second
    // write adds nothing and the recording stays at two values.
    suite->set("vpn_protocol", "IKEv2");
    suite->set("vpn_protocol", "OpenVPN");
    if (recorder.values() != std::vector<OVVPNProtocol>{OVVPNProtocol::wireGuard, OVVPNProtocol::ike}) {
        return "ike delivered twice";
    }
    // The property reads ike by now, while the suite must still hold the last text written to it.
    return suite->string("vpn_protocol") == "OpenVPN" ? "" : "the stored text was rewritten";
}

// The flag is set only in the child process, so the other tests in this binary keep the value it
// had.
TEST_F(SettingsObservableTableTest, InTheDirectBuildProtocolsItDoesNotOfferArriveAsIke)
{
    // A fresh process, where the build flag still decides which protocols are offered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends through `_Exit`, which runs no destructors and flushes no streams. That is
    // why the temporary root is removed and the output flushed by hand first. The problem text
    // goes to stderr, which the parent prints when the exit code is not 0.
    EXPECT_EXIT(
        {
            OVModels::kDIRECT = true;
            const auto problem = directBuildProtocolProblem(suite);
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::filesystem::remove_all(root.path());
            std::fflush(nullptr);
            std::_Exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace settings_observable_table_tests
