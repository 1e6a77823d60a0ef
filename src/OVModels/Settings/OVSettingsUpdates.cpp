/*
 * Builds the update feed path, computes the version key's default, and turns stored settings into
 * observable properties. The properties reuse the header's key functions, so an observer and a
 * direct read share the same names and defaults. The release channel is observed in the group
 * suite, the other four settings in the standard one.
 */
#include "OVModels/Settings/OVSettingsUpdates.hpp"

#include "OVModels/Bundle/BundleInfo.hpp"
#include "OVModels/Settings/ObservableSetting.hpp"

namespace OVModels {

std::string OVSettingsUpdates::feedURLPath(ReleaseChannel channel)
{
    const std::string base = channel == ReleaseChannel::publicBeta ? "macOS/beta/appcast" : "macOS/stable";
    return base + "/appcast.xml";
}

TypedKey<OVSemanticVersion> OVSettingsUpdates::lastSavedGradualReleaseVersionKey()
{
    auto version = OVSemanticVersion::parse(mainAppVersion());
    return {"lastSavedGradualReleaseVersion", version ? *version : OVSemanticVersion(0, 0, 0)};
}

Support::Reactive::Property<OVSettingsUpdates::ReleaseChannel> OVSettingsUpdates::Reactive::releaseChannel() const
{
    // The key is typed optional but the property carries a plain channel, so this reader applies
    // the fallback itself. The name listed here must stay equal to the one in releaseChannelKey(),
    // or the property would watch one key and read another.
    return observableSetting<ReleaseChannel>({"updates_releaseChannel"}, group_, [](Platform::UserDefaults& suite) {
        return releaseChannelKey().read(suite).value_or(ReleaseChannel::stable);
    });
}

Support::Reactive::Property<bool> OVSettingsUpdates::Reactive::automaticallyChecksForUpdates() const
{
    return observableSetting(automaticallyChecksForUpdatesKey(), standard_);
}

Support::Reactive::Property<bool> OVSettingsUpdates::Reactive::automaticallyDownloadsUpdates() const
{
    return observableSetting(automaticallyDownloadsUpdatesKey(), standard_);
}

Support::Reactive::Property<OVSettingsUpdates::UpdateInterval> OVSettingsUpdates::Reactive::updateCheckInterval() const
{
    return observableSetting(updateCheckIntervalKey(), standard_);
}

Support::Reactive::Property<std::optional<Platform::Date>> OVSettingsUpdates::Reactive::lastUpdateCheckDate() const
{
    return observableSetting(lastUpdateCheckDateKey(), standard_);
}

} // namespace OVModels
