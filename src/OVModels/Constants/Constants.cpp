/*
 * Combines the bundle's identity, the build settings and the platform's folder layout into ready
 * values. Derived values call the accessors of the values they need, so the first use sets up the
 * whole chain in the right order: realmUrl() asks for appRealmDirectory(), which asks for the
 * group identifier, which asks for the prefix and the group. What is held in a static keeps its
 * first result until the process ends, even if its source changes later. Firewall::configDir() is
 * the one place here that explicitly creates a folder.
 */
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/DirectBuild.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "OVLog/LoggingHelpers.hpp"
#include "OVModels/Constants/UserDirectories.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

namespace OVModels::Constants {

namespace fs = std::filesystem;

namespace {

// The design's library folder of the system domain; nothing on this system lives there, but
// the scan lists keep naming it so the main application sees the lists it expects.
const fs::path systemLibrary = "/System/Library";

// Makes an owned string, since a string_view neither converts to std::string implicitly nor
// promises a terminating zero.
std::string text(std::string_view value)
{
    return std::string(value);
}

} // namespace

// ---- Identity and groups -------------------------------------------------------------------

const std::string& teamIdentifierPrefix()
{
    static const std::string value = BundleUtils::teamIdentifierPrefix();
    return value;
}

const std::string& applicationGroup()
{
    static const std::string value = BundleUtils::applicationGroup();
    return value;
}

const std::string& tunnelGroup()
{
    static const std::string value = BundleUtils::tunnelGroup();
    return value;
}

// Nothing is inserted between the parts, so the prefix has to bring its own dot: "Q4XW8ZT2RB." and
// "com.orvanta.vpn.direct" give "Q4XW8ZT2RB.com.orvanta.vpn.direct".
const std::string& mainFileManagerApplicationGroupID()
{
    static const std::string value = teamIdentifierPrefix() + applicationGroup();
    return value;
}

const std::string& mainSecurityApplicationGroupID()
{
    static const std::string value = teamIdentifierPrefix() + applicationGroup();
    return value;
}

std::string tunnelPreferencesGroup()
{
    return teamIdentifierPrefix() + applicationGroup();
}

// Built without applicationGroup(), so that group's target suffix does not enter this name.
const std::string& halcenDnsSharedKeychainAccessGroup()
{
    static const std::string value = teamIdentifierPrefix() + "group.com.orvanta.shared-keychain";
    return value;
}

// ---- Storage locations ---------------------------------------------------------------------

const fs::path& appRealmDirectory()
{
    // Every process may read the group container here; there is no entitlement to lack.
    static const fs::path value =
        Platform::FileSystemLayout::groupContainer(mainFileManagerApplicationGroupID()) / "database";
    return value;
}

const fs::path& appRealmUrl()
{
    static const fs::path value = appRealmDirectory() / "orvanta.app.realm";
    return value;
}

const fs::path& rootDirectoryURL()
{
    static const fs::path value = "/";
    return value;
}

// The closing slash counts in path comparisons: this value is unequal to the "/Applications" in
// forbiddenMacPaths(), and its filename() is empty.
const fs::path& applicationsDirectoryURL()
{
    static const fs::path value = "/Applications/";
    return value;
}

const fs::path& systemApplicationsDirectoryURL()
{
    static const fs::path value = "/System/Applications/";
    return value;
}

// ---- Connecting ----------------------------------------------------------------------------

const std::optional<std::string>& connectOnDemandProbeURL()
{
    static const std::optional<std::string> value = text(BuildSettings::connectOnDemandProbeURL);
    // The optional always holds a string here, even if the setting is empty, so has_value() says
    // nothing about the setting.
    return value;
}

const Support::UUID& temporaryMultihopLocationId()
{
    static const Support::UUID value = Support::UUID::fromString("00000000-0000-0000-0000-000000000000").value();
    return value;
}

// ---- Service endpoints and application values ----------------------------------------------

const std::optional<std::string>& appStoreSubscriptionsUrl()
{
    static const std::optional<std::string> value = text(BuildSettings::appStoreSubscriptionsUrl);
    return value;
}

std::string buildFlavor()
{
    return OVModels::kDIRECT.load() ? "macos_dmg" : "macos";
}

std::string platform()
{
    return OVModels::kDIRECT.load() ? "macOS_sideload" : "macOS";
}

std::string crashReportDSN()
{
    // The flag is read once, so a change during the call cannot pair one flavour's key with the
    // other's project: direct gives the direct key with "/51", otherwise the store key goes with
    // "/50".
    const bool direct = OVModels::kDIRECT.load();
    const auto key = direct ? BuildSettings::crashReportKeyDirect : BuildSettings::crashReportKeyStore;
    return "https://" + text(key) + "@" + text(BuildSettings::crashReportHost) + (direct ? "/51" : "/50");
}

// ---- VPN -----------------------------------------------------------------------------------

namespace VPN {

const std::vector<std::string>& dnsServers()
{
    static const std::vector<std::string> value(BuildSettings::vpnDnsServers.begin(),
                                                BuildSettings::vpnDnsServers.end());
    return value;
}

const std::vector<std::string>& veldanaDnsServers()
{
    static const std::vector<std::string> value(BuildSettings::vpnVeldanaDnsServers.begin(),
                                                BuildSettings::vpnVeldanaDnsServers.end());
    return value;
}

} // namespace VPN

// ---- Components ----------------------------------------------------------------------------

namespace TransparentProxy {
const std::string& bundleIdentifier()
{
    static const std::string value = BundleUtils::mainAppBundleIdentifier() + ".TransparentProxy";
    return value;
}
} // namespace TransparentProxy

namespace DNSProxy {
const std::string& bundleIdentifier()
{
    static const std::string value = BundleUtils::mainAppBundleIdentifier() + ".PacketTunnel-DNSProxy";
    return value;
}
} // namespace DNSProxy

namespace Firewall {

fs::path configDir()
{
    // The platform creates the Application Support folder when asked with "create"; the
    // identifier's own folder is left to whoever writes the file.
    const auto applicationSupport = Platform::FileSystemLayout::userData();
    std::error_code error;
    fs::create_directories(applicationSupport, error);
    // The second test catches a path that exists but is no folder, which create_directories need
    // not report as an error. A folder that already exists is no error.
    if (error || !fs::is_directory(applicationSupport)) {
        if (!error) {
            // Without this the exception would carry a code that means success.
            error = std::make_error_code(std::errc::not_a_directory);
        }
        throw fs::filesystem_error("Constants.Firewall.configDir: cannot create the Application Support folder",
                                   applicationSupport, error);
    }
    return applicationSupport / BundleUtils::mainAppBundleIdentifier();
}

// Asking for the path runs configDir(), so it can create the Application Support folder or throw;
// the file itself is neither created nor looked for.
fs::path configFile()
{
    return configDir() / "orvanta.pf.conf";
}

} // namespace Firewall

namespace Antivirus {

const std::string& bundleIdentifier()
{
    static const std::string value = BundleUtils::mainAppBundleIdentifier() + ".Antivirus";
    return value;
}

const std::string& machServiceName()
{
    // The unqualified call finds the bundleIdentifier() of this namespace, so the name is the
    // prefix, the main application's identifier and ".Antivirus".
    static const std::string value = teamIdentifierPrefix() + bundleIdentifier();
    return value;
}

const std::string& finderSyncBundleIdentifier()
{
    static const std::string value = BundleUtils::mainAppBundleIdentifier() + ".OrvantaFinderExtension";
    return value;
}

const fs::path& realmUrl()
{
    static const fs::path value = appRealmDirectory() / "orvanta.antivirus.realm";
    return value;
}

const fs::path& realmSysExUrl()
{
    static const fs::path value = appRealmDirectory() / realmSysExFileName;
    return value;
}

// The user's folders are looked up at the first call only; moving Downloads later does not change
// the list in a running process. systemLibrary is set up at program start, so static initialisers
// of other files must not call this.
const std::vector<fs::path>& quickScanPaths()
{
    static const std::vector<fs::path> value = {
        userDirectory(UserDirectory::downloads),
        userDirectory(UserDirectory::documents),
        userDirectory(UserDirectory::desktop),
        systemLibrary / "LaunchAgents",
        systemLibrary / "LaunchDaemons",
    };
    return value;
}

const std::vector<fs::path>& fullScanPath()
{
    static const std::vector<fs::path> value = {"/"};
    return value;
}

const std::vector<fs::path>& defaultProtectedFolders()
{
    static const std::vector<fs::path> value = {
        userDirectory(UserDirectory::desktop),
        userDirectory(UserDirectory::documents),
        userDirectory(UserDirectory::pictures),
    };
    return value;
}

const std::vector<fs::path>& forbiddenMacPaths()
{
    // The lambda lets one lookup of the data folder serve three entries: with
    // "/home/u/.local/share" they are that folder and its "applications" and "Trash". Since "/" is
    // in the list, a test for "lies under an entry" would match every absolute path.
    static const std::vector<fs::path> value = [] {
        const auto data = Platform::FileSystemLayout::userData();
        return std::vector<fs::path>{
            "/System",
            "/Applications",
            "/Library",
            Platform::FileSystemLayout::currentUserHome(),
            data / "applications",
            data,
            data / "Trash",
            "/",
        };
    }();
    return value;
}

} // namespace Antivirus

} // namespace OVModels::Constants
