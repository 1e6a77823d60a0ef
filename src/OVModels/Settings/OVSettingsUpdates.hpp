/*
 * Each setting starts from a static key function that ties a stored name to a value type and,
 * where there is one, a default. The direct accessors and the observable properties both go
 * through these functions, so a change to a key reaches both. The two enums are stored as numbers,
 * and the RawRepresentation specializations at the end convert them and reject numbers they don't
 * know.
 */
#pragma once
// Settings of software updates: the release channel and the gradual-release state in the group
// suite, and four keys of the application's update framework (its own names) in the standard
// suite given to the facade. Every read goes to a suite.

#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingAccessor.hpp"
#include "OVModels/Settings/TypedKey.hpp"
#include "OVModels/Version/OVSemanticVersion.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Support/Reactive/Property.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace OVModels {

class OVSettingsUpdates {
public:
    // The numbers are the stored form, so renumbering would change the meaning of settings already
    // saved. A new channel also has to be added to allReleaseChannels and to the check in
    // fromRawValue.
    enum class ReleaseChannel : std::int64_t { stable = 1, publicBeta = 2 };
    static constexpr std::array<ReleaseChannel, 2> allReleaseChannels{ReleaseChannel::stable, ReleaseChannel::publicBeta};
    // The accessors name stable themselves instead of using this constant, so changing it alone
    // doesn't change what a missing key reads as. The same holds for defaultUpdateInterval and
    // weekly.
    static constexpr ReleaseChannel defaultReleaseChannel = ReleaseChannel::stable;
    // Relative to the update server: "macOS/stable/appcast.xml", "macOS/beta/appcast/appcast.xml".
    static std::string feedURLPath(ReleaseChannel channel);

    // Seconds; ordered by them.
    enum class UpdateInterval { daily, weekly };
    static constexpr std::array<UpdateInterval, 2> allUpdateIntervals{UpdateInterval::daily, UpdateInterval::weekly};
    static constexpr UpdateInterval defaultUpdateInterval = UpdateInterval::weekly;
    // The result is also the number written to the suite. Everything but daily yields 604800, so a
    // third interval would need its own branch here and in fromRawValue.
    static double timeInterval(UpdateInterval interval) { return interval == UpdateInterval::daily ? 86400.0 : 604800.0; }

    // Both suites must be non-null, because the accessors dereference them without a check.
    OVSettingsUpdates(std::shared_ptr<Platform::UserDefaults> groupUserDefaults,
                      std::shared_ptr<Platform::UserDefaults> standardUserDefaults)
        : groupUserDefaults(std::move(groupUserDefaults)), standardUserDefaults(std::move(standardUserDefaults))
    {
    }

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> groupUserDefaults;
    // The standard suite given to the facade.
    std::shared_ptr<Platform::UserDefaults> standardUserDefaults;

    // Optional with no default, so that a channel that was never chosen stays distinguishable from
    // a stored stable; isReleaseChannelSet() depends on this.
    static TypedKey<std::optional<ReleaseChannel>> releaseChannelKey() { return TypedKey<std::optional<ReleaseChannel>>("updates_releaseChannel"); }
    static TypedKey<std::optional<std::int64_t>> lastSavedGradualReleasePercentsKey() { return TypedKey<std::optional<std::int64_t>>("lastSavedGradualReleasePercents"); }
    static TypedKey<std::int64_t> userGradualReleaseChanceKey() { return {"userGradualReleaseChance", 0}; }
    // The default is the main application's version (0.0.0 when it does not parse), taken at
    // each call.
    static TypedKey<OVSemanticVersion> lastSavedGradualReleaseVersionKey();
    // With distantPast as the default, a missing date compares as earlier than any ordinary date,
    // so callers need no separate empty case.
    static TypedKey<Platform::Date> lastTimeUserGotUpdateWindowKey() { return {"lastTimeUserGotUpdateWindow", Platform::Date::distantPast()}; }
    static TypedKey<bool> automaticallyChecksForUpdatesKey() { return {"SUEnableAutomaticChecks", true}; }
    static TypedKey<bool> automaticallyDownloadsUpdatesKey() { return {"SUAutomaticallyUpdate", true}; }
    static TypedKey<UpdateInterval> updateCheckIntervalKey() { return {"SUScheduledCheckInterval", UpdateInterval::weekly}; }
    static TypedKey<std::optional<Platform::Date>> lastUpdateCheckDateKey() { return TypedKey<std::optional<Platform::Date>>("SULastCheckTime"); }

    // A missing key or any stored value but 1 and 2 reads as stable; a write never removes the key.
    ReleaseChannel releaseChannel() const { return releaseChannelKey().read(*groupUserDefaults).value_or(ReleaseChannel::stable); }
    void setReleaseChannel(ReleaseChannel channel) const { releaseChannelKey().write(channel, *groupUserDefaults); }
    // The callback works on a plain channel, while the key holds an optional. With nothing stored,
    // it starts from stable; if it sets publicBeta, the optional ends up holding publicBeta. The
    // optional is filled even when the callback changes nothing. The result is the one
    // TypedKey::change returns.
    template <typename Change>
    bool changeReleaseChannel(Change&& change) const
    {
        return releaseChannelKey().change(*groupUserDefaults, [&](std::optional<ReleaseChannel>& stored) {
            ReleaseChannel value = stored.value_or(ReleaseChannel::stable);
            change(value);
            stored = value;
        });
    }
    // Tells a stored stable from the stable that releaseChannel() merely falls back to.
    bool isReleaseChannelSet() const { return releaseChannelKey().read(*groupUserDefaults).has_value(); }

// Generates the getter, change and set methods for one setting. The lower-case name is pasted onto
// Key, so a static function such as userGradualReleaseChanceKey() must exist and its value type
// must agree with Type. The capitalised name only forms the method names, and suite is the member
// holding the store.
#define OVMODELS_UPDATES_SETTING(Type, name, Name, suite)                                                              \
    Type name() const { return name##Key().read(*suite); }                                                             \
    template <typename Change>                                                                                         \
    bool change##Name(Change&& change) const                                                                           \
    {                                                                                                                  \
        return name##Key().change(*suite, std::forward<Change>(change));                                               \
    }                                                                                                                  \
    void set##Name(const Type& value) const { name##Key().write(value, *suite); }

    // The one optional among these five: its key has no default, so callers must handle an empty
    // result, whereas userGradualReleaseChance, for instance, falls back to 0.
    OVMODELS_UPDATES_SETTING(std::optional<std::int64_t>, lastSavedGradualReleasePercents, LastSavedGradualReleasePercents, groupUserDefaults)
    OVMODELS_UPDATES_SETTING(std::int64_t, userGradualReleaseChance, UserGradualReleaseChance, groupUserDefaults)
    OVMODELS_UPDATES_SETTING(OVSemanticVersion, lastSavedGradualReleaseVersion, LastSavedGradualReleaseVersion, groupUserDefaults)
    OVMODELS_UPDATES_SETTING(Platform::Date, lastTimeUserGotUpdateWindow, LastTimeUserGotUpdateWindow, groupUserDefaults)
    OVMODELS_UPDATES_SETTING(bool, automaticallyDownloadsUpdates, AutomaticallyDownloadsUpdates, standardUserDefaults)
#undef OVMODELS_UPDATES_SETTING

    // Read only: the update framework writes these.
    bool automaticallyChecksForUpdates() const { return automaticallyChecksForUpdatesKey().read(*standardUserDefaults); }
    // Any number of seconds but the two reads as weekly and stays stored.
    UpdateInterval updateCheckInterval() const { return updateCheckIntervalKey().read(*standardUserDefaults); }
    std::optional<Platform::Date> lastUpdateCheckDate() const { return lastUpdateCheckDateKey().read(*standardUserDefaults); }

    // Shares ownership of both suites, so it can outlive the settings object that created it.
    class Reactive {
    public:
        Reactive(std::shared_ptr<Platform::UserDefaults> group, std::shared_ptr<Platform::UserDefaults> standard)
            : group_(std::move(group)), standard_(std::move(standard))
        {
        }
        Support::Reactive::Property<ReleaseChannel> releaseChannel() const;
        Support::Reactive::Property<bool> automaticallyChecksForUpdates() const;
        Support::Reactive::Property<bool> automaticallyDownloadsUpdates() const;
        Support::Reactive::Property<UpdateInterval> updateCheckInterval() const;
        Support::Reactive::Property<std::optional<Platform::Date>> lastUpdateCheckDate() const;

    private:
        std::shared_ptr<Platform::UserDefaults> group_;
        std::shared_ptr<Platform::UserDefaults> standard_;
    };
    // Copies the two pointers as they are now; assigning another suite to the public members later
    // doesn't affect a Reactive already handed out.
    Reactive reactive() const { return Reactive(groupUserDefaults, standardUserDefaults); }
};

template <>
struct RawRepresentation<OVSettingsUpdates::ReleaseChannel> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const OVSettingsUpdates::ReleaseChannel& channel) { return static_cast<RawValue>(channel); }
    static std::optional<OVSettingsUpdates::ReleaseChannel> fromRawValue(const RawValue& raw)
    {
        // Checked before the cast because the enum's underlying type would accept any 64-bit
        // number and yield a channel without a name. So 2 gives publicBeta, while 0 or 3 gives
        // nullopt.
        if (raw != 1 && raw != 2) {
            return std::nullopt;
        }
        return static_cast<OVSettingsUpdates::ReleaseChannel>(raw);
    }
};

template <>
struct RawRepresentation<OVSettingsUpdates::UpdateInterval> {
    using RawValue = double;
    // Takes the number from timeInterval(), while fromRawValue repeats the literals. Both must
    // change together, or a written interval would no longer read back as itself.
    static RawValue rawValue(const OVSettingsUpdates::UpdateInterval& interval) { return OVSettingsUpdates::timeInterval(interval); }
    static std::optional<OVSettingsUpdates::UpdateInterval> fromRawValue(const RawValue& raw)
    {
        // Exact comparison works here because whole numbers of this size are represented exactly
        // in a double. A stored 86400 gives daily, while 3600 or 86400.5 matches neither branch
        // and gives nullopt.
        if (raw == 86400.0) {
            return OVSettingsUpdates::UpdateInterval::daily;
        }
        if (raw == 604800.0) {
            return OVSettingsUpdates::UpdateInterval::weekly;
        }
        return std::nullopt;
    }
};

} // namespace OVModels
