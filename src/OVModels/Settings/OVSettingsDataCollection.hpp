/*
 * Binds each stored flag to one static key function that holds its name, type and default. The
 * generated accessors and, for three of the flags, the Reactive class take their key from that
 * same function, so a plain read and an observed value cannot drift apart in name or default. Both
 * work on one shared suite: the settings object keeps a shared pointer to it and reactive() passes
 * a copy on.
 */
#pragma once
// Settings of analytics and crash-report collection ("dataCollection_" keys and four without
// a prefix). Every read goes to the group suite; every write goes through at once.

#include "OVModels/Settings/SettingAccessor.hpp"
#include "OVModels/Settings/TypedKey.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Support/Reactive/Property.hpp"

#include <memory>
#include <utility>

namespace OVModels {

class OVSettingsDataCollection {
public:
    explicit OVSettingsDataCollection(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;

    // Collection defaults to true, so a suite without an entry counts as allowed, while the shown
    // flags default to false. The strings name data already stored: renaming one makes the old
    // value unreachable.
    static TypedKey<bool> isCrashReportsAllowedKey() { return {"dataCollection_isCrashReportsAllowed", true}; }
    static TypedKey<bool> isCrashReportAlertShownKey() { return {"dataCollection_isCrashReportAlertShown", false}; }
    static TypedKey<bool> isAnalyticsCollectionAllowedKey() { return {"dataCollection_isAnalyticsCollectionAllowed", true}; }
    static TypedKey<bool> isDataUsageCovenantShownKey() { return {"isDataUsageCovenantShown", false}; }
    static TypedKey<bool> writeGaToDiagnosticsKey() { return {"writeGaToDiagnostics", false}; }
    static TypedKey<bool> showGaDiagnosticsToastKey() { return {"showGaDiagnosticsToast", false}; }
    static TypedKey<bool> interactiveGaDiagnosticsToastKey() { return {"interactiveGaDiagnosticsToast", false}; }

    OVMODELS_SETTING(bool, isCrashReportsAllowed, IsCrashReportsAllowed, isCrashReportsAllowedKey())
    OVMODELS_SETTING(bool, isCrashReportAlertShown, IsCrashReportAlertShown, isCrashReportAlertShownKey())
    OVMODELS_SETTING(bool, isAnalyticsCollectionAllowed, IsAnalyticsCollectionAllowed, isAnalyticsCollectionAllowedKey())
    OVMODELS_SETTING(bool, isDataUsageCovenantShown, IsDataUsageCovenantShown, isDataUsageCovenantShownKey())
    OVMODELS_SETTING(bool, writeGaToDiagnostics, WriteGaToDiagnostics, writeGaToDiagnosticsKey())
    OVMODELS_SETTING(bool, showGaDiagnosticsToast, ShowGaDiagnosticsToast, showGaDiagnosticsToastKey())
    OVMODELS_SETTING(bool, interactiveGaDiagnosticsToast, InteractiveGaDiagnosticsToast, interactiveGaDiagnosticsToastKey())

    // The observable properties of the group; each call makes new ones (see ObservableSetting.hpp).
    class Reactive {
    public:
        explicit Reactive(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults_(std::move(userDefaults)) {}
        Support::Reactive::Property<bool> isCrashReportsAllowed() const;
        Support::Reactive::Property<bool> isAnalyticsCollectionAllowed() const;
        Support::Reactive::Property<bool> isDataUsageCovenantShown() const;

    private:
        std::shared_ptr<Platform::UserDefaults> userDefaults_;
    };
    // Hands over a copy of the pointer, so the result stays usable after this object is gone and
    // does not follow a later change of userDefaults.
    Reactive reactive() const { return Reactive(userDefaults); }
};

} // namespace OVModels
