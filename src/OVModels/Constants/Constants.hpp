#pragma once
// Identifiers, names, folders and numbers that the components and the main application share,
// so each process finds the others and their common files without being told.
//
// Three kinds of members:
// - values of the build (literals, or settings the build supplies): inline constants;
// - values worked out once per process from the running bundle: functions returning a
//   reference to a function-local static (thread-safe first initialisation, no lock after);
// - values that follow the direct-build flag (OVModels::kDIRECT, "OVModels/DirectBuild.hpp") or the file system: functions
//   that compute them at every call.
//
// Folders follow Platform::FileSystemLayout: the group container of the application group,
// the user's XDG folders for the user's Downloads, Documents, Desktop and Pictures, the XDG
// data folder for the user's Application Support. "/", "/Applications/", "/System/..." and
// the application lists below are the design's paths, kept as they are: nothing on this
// system lives there, and the lists are a contract with the main application.
//
// The VPN configurations (Constants::VPN::Manager) are in "OVModels/Constants/VPNManager.hpp".

#include "OVModels/Constants/BuildSettings.hpp"
#include "Support/UUID.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels::Constants {

// ---- Identity and groups (once per process, from BundleUtils) ------------------------------

// "Q4XW8ZT2RB.".
const std::string& teamIdentifierPrefix();
// "com.orvanta.vpn" with the build's target suffix (".direct" here).
const std::string& applicationGroup();
// "Q4XW8ZT2RB.com.orvanta.vpn.tunnel" with the target suffix.
const std::string& tunnelGroup();
// teamIdentifierPrefix() + applicationGroup(); the three carry one value, read by different users.
const std::string& mainFileManagerApplicationGroupID();
const std::string& mainSecurityApplicationGroupID();
std::string tunnelPreferencesGroup();

inline constexpr std::string_view halcenDnsSharedKeychainServiceName = "HalcenDNS";
// teamIdentifierPrefix() + "group.com.orvanta.shared-keychain".
const std::string& halcenDnsSharedKeychainAccessGroup();

// ---- Storage locations ---------------------------------------------------------------------

// <group container of mainFileManagerApplicationGroupID()>/database (not created here).
const std::filesystem::path& appRealmDirectory();
// appRealmDirectory()/orvanta.app.realm.
const std::filesystem::path& appRealmUrl();
inline constexpr std::uint64_t realmSchemaVersion = 24;
// "/", "/Applications/" and "/System/Applications/" (the last two end with a slash).
const std::filesystem::path& rootDirectoryURL();
const std::filesystem::path& applicationsDirectoryURL();
const std::filesystem::path& systemApplicationsDirectoryURL();

// ---- Connecting ----------------------------------------------------------------------------

// "http://<probe host>/asdf".
const std::optional<std::string>& connectOnDemandProbeURL();
// The 607 domain suffixes of the connect-on-demand rule, in order, 34 of them twice.
const std::vector<std::string>& tldsConnectOnDemandConnection();
// The all-zero UUID.
const Support::UUID& temporaryMultihopLocationId();
inline constexpr std::string_view multihopLocationTabTitle = "Multihops";
inline constexpr std::string_view pingFailedEventsCountKey = "vpn_pingFailedEventsCount";
inline constexpr std::string_view portScannerHostPrefix = "chk.";

// ---- Service endpoints and application values ----------------------------------------------

inline constexpr std::string_view ipLookupUrl = BuildSettings::ipLookupUrl;
inline constexpr std::string_view orvantaCDN = BuildSettings::orvantaCDN;
inline constexpr std::string_view unrestrictedCDN = BuildSettings::unrestrictedCDN;
// "https://<store host>/account/subscriptions".
const std::optional<std::string>& appStoreSubscriptionsUrl();
inline constexpr std::string_view iOStvOSappStoreLink = BuildSettings::iOStvOSappStoreLink;

// Follow OVModels::kDIRECT at every call.
// "macos_dmg" or "macos".
std::string buildFlavor();
// "macOS_sideload" or "macOS".
std::string platform();
// "https://<key>@<ingestion host>/<project>", the key and project of the build flavour.
// A credential: never log it.
std::string crashReportDSN();

inline constexpr std::string_view directAppUrlScheme = "com.orvanta.vuraviziz.macos.direct";
inline constexpr std::string_view microsoftAuthUrlScheme = "com.orvanta.vuraviziz.msauth";
inline constexpr std::string_view loginCodeParameter = "login-code";
inline constexpr std::string_view authorizationHashUrlParameter = "authorization_hash";
inline constexpr std::string_view localeUrlParameter = "locale";
inline constexpr std::string_view diagnosticsMenuEmail = BuildSettings::diagnosticsMenuEmail;
inline constexpr std::string_view supportEmail = BuildSettings::supportEmail;
inline constexpr std::string_view supportUrl = BuildSettings::supportUrl;
inline constexpr std::int64_t trailingViewSize = 360;

// Time spans in seconds.
inline constexpr double minute = 60.0;
inline constexpr double fiveMinutes = 300.0;
inline constexpr double fifteenMinutes = 900.0;
inline constexpr double thirtyMinutes = 1800.0;
inline constexpr double oneHour = 3600.0;
inline constexpr double oneDay = 86400.0;
inline constexpr double threeDays = 259200.0;
inline constexpr double oneWeek = 604800.0;
// A twelfth of 365 days, not 30 days.
inline constexpr double oneMonth = 2628000.0;
inline constexpr std::int64_t OneSecondInMicroSeconds = 1000000;

namespace User {
inline constexpr std::string_view b2bUserRole = "ROLE_GROUP_MEMBER";
inline constexpr std::string_view usaStorefrontCountryCode = "USA";
} // namespace User

namespace Sounds {
inline constexpr std::uint32_t popFeedbackSound = 1520;
inline constexpr std::uint32_t nopeFeedbackSound = 1521;
} // namespace Sounds

// Account values of the embedded support desk. Credentials: never log them.
namespace Zendesk {
inline constexpr std::string_view liveChatAccountKey = BuildSettings::zendeskLiveChatAccountKey;
inline constexpr std::string_view appId = BuildSettings::zendeskAppId;
inline constexpr std::string_view clientId = BuildSettings::zendeskClientId;
inline constexpr std::string_view url = BuildSettings::zendeskUrl;
} // namespace Zendesk

// Store pages of the content-blocking browser add-on.
namespace Veldana {
inline constexpr std::string_view chromeExtension = BuildSettings::veldanaChromeExtension;
inline constexpr std::string_view firefoxExtension = BuildSettings::veldanaFirefoxExtension;
inline constexpr std::string_view edgeExtension = BuildSettings::veldanaEdgeExtension;
} // namespace Veldana

namespace DNS {
inline constexpr std::string_view cloudflareDoHUrl = "https://1.1.1.1/dns-query";
} // namespace DNS

// ---- VPN -----------------------------------------------------------------------------------

namespace VPN {
inline constexpr std::string_view ovServerCertificateIssuerCommonName = BuildSettings::vpnServerCertificateIssuerCommonName;
// Two and three IPv4 addresses in dotted form.
const std::vector<std::string>& dnsServers();
const std::vector<std::string>& veldanaDnsServers();
inline constexpr std::string_view idacServiceIp = BuildSettings::vpnIdacServiceIp;
inline constexpr std::int64_t idacServicePort = 7474;
inline constexpr std::string_view wgPeer2Endpoint = BuildSettings::vpnWgPeer2Endpoint;
inline constexpr std::string_view wgPeer2PubKey = BuildSettings::vpnWgPeer2PubKey;
inline constexpr std::string_view wgPeer2ApiIP = BuildSettings::vpnWgPeer2ApiIP;
inline constexpr std::string_view wgInterfaceAddress = "10.14.0.2";
inline constexpr std::string_view velqorSelfHealApiHostname = wgPeer2Endpoint;
inline constexpr std::string_view velqorSelfHealApiAddress = BuildSettings::vpnVelqorSelfHealApiAddress;
inline constexpr std::int64_t velqorSelfHealApiPort = 51893;
inline constexpr std::int64_t velqorSelfHealTimeout = 10;
inline constexpr std::int64_t velqorSelfHealCheckInterval = 15;
inline constexpr std::int32_t velqorServerTimeout = 15;
inline constexpr std::int32_t velqorTunMTU = 1424;
inline constexpr std::int32_t velqorWorkerCount = 1;
// A text, not a number.
inline constexpr std::string_view velqorNoNetCheckDnsPort = "53";
inline constexpr std::int64_t velqorNoNetCheckMaxAmountOfPings = 8;
inline constexpr std::uint16_t wgPort = 51820;
inline constexpr std::uint16_t ovPort = 2433;
inline constexpr std::uint16_t ikePort = 4500;
inline constexpr std::uint16_t ikePortAdditional = 500;
inline constexpr std::uint16_t openUdpPort = 2433;
inline constexpr std::uint16_t openTcpPort = 7443;
inline constexpr std::uint16_t openTcpBlockedPortsModeOne = 443;
inline constexpr std::uint16_t openTcpBlockedPortsModeTwo = 80;
inline constexpr double pingInterval = 15.0;
// includeAllNetworksSupportedProtocols() is in VPNManager.hpp (it needs OVVPNProtocol).
inline constexpr std::string_view activationAttemptIdKey = "activationAttemptId";
inline constexpr std::string_view tunnelPersistentAnalyticsEventsKey = "vpn_tunnelPersistentAnalyticsEvents";
inline constexpr std::string_view lastSavedPersistedAnalyticsEventsTimestampKey = "vpn_lastSavedPersistedAnalyticsEventsTimestamp";
inline constexpr std::string_view tunnelNoNetRateEventsKey = "vpn_tunnelNoNetRateEvents";
// No "vpn_" in front, unlike its neighbours.
inline constexpr std::string_view lastSavedTunnelNoNetRateEventsTimestampKey = "lastSavedTunnelNoNetRateEventsTimestamp";
inline constexpr std::string_view isAutomaticProtocolEnabledKey = "vpn_isAutomaticProtocolEnabled";
inline constexpr std::string_view defaultWifiNetworkName = "default";
inline constexpr std::int64_t recentLocationsQuantity = 6;
} // namespace VPN

// ---- Components ----------------------------------------------------------------------------

namespace TransparentProxy {
// mainAppBundleIdentifier + ".TransparentProxy".
const std::string& bundleIdentifier();
inline constexpr std::string_view neManagerName = "Orvanta Trelvane";
} // namespace TransparentProxy

namespace DNSProxy {
// mainAppBundleIdentifier + ".PacketTunnel-DNSProxy".
const std::string& bundleIdentifier();
inline constexpr std::string_view neManagerName = "Orvanta Web Content Blocker";
inline constexpr std::string_view initialCategories = "initialWebContentBlockerCategories";
} // namespace DNSProxy

namespace Firewall {
// <the user's Application Support folder>/<mainAppBundleIdentifier>: the XDG data folder,
// created when missing (the folder of the identifier itself is not). A failure to create it
// throws std::filesystem::filesystem_error and creates nothing else.
std::filesystem::path configDir();
// configDir()/orvanta.pf.conf; fails as configDir() does.
std::filesystem::path configFile();
} // namespace Firewall

namespace Antivirus {
// mainAppBundleIdentifier + ".Antivirus".
const std::string& bundleIdentifier();
// teamIdentifierPrefix() + bundleIdentifier().
const std::string& machServiceName();
// mainAppBundleIdentifier + ".OrvantaFinderExtension".
const std::string& finderSyncBundleIdentifier();

inline constexpr std::string_view realmSysExFileName = "orvanta.antivirusSysEx.realm";
// appRealmDirectory()/orvanta.antivirus.realm (the main application's history).
const std::filesystem::path& realmUrl();
// appRealmDirectory()/orvanta.antivirusSysEx.realm.
const std::filesystem::path& realmSysExUrl();
// Owner only: read, write, search (0o700).
inline constexpr std::int16_t quarantineDirPermissions = 0700;
inline constexpr std::string_view quarantineFileName = "quarantineList.json";
inline constexpr std::string_view manualAndScheduledScanner = "manualAndScheduledScanner";
inline constexpr std::string_view realTimeScanner = "realTimeScanner";
inline constexpr std::int64_t realtimeInstanceCount = 4;
inline constexpr std::int64_t manualInstanceCount = 2;
inline constexpr double realTimeDeadline = 20.0;
inline constexpr std::string_view realTimeDidStuckErrorDomain = "RealTimeProtectionManager.RealTimeDidStuck";

// Downloads, Documents, Desktop, /System/Library/LaunchAgents, /System/Library/LaunchDaemons.
const std::vector<std::filesystem::path>& quickScanPaths();
// "/".
const std::vector<std::filesystem::path>& fullScanPath();
// Desktop, Documents, Pictures.
const std::vector<std::filesystem::path>& defaultProtectedFolders();
// Application bundle paths of the main application's platform, as designed.
inline constexpr std::array<std::string_view, 10> defaultTrustedApps = {
    "/System/Applications/Music.app",
    "/System/Applications/Photos.app",
    "/System/Applications/Preview.app",
    "/System/Applications/QuickTime Player.app",
    "/System/Applications/Stickies.app",
    "/System/Library/CoreServices/Spotlight.app",
    "/System/Library/Frameworks/QuickLook.framework/Versions/A/Resources/quicklookd.app",
    "/System/Library/CoreServices/Finder.app",
    "/Applications/Orvanta.app",
    "/System/Library/CoreServices/Dock.app",
};
inline constexpr std::array<std::string_view, 6> macEssentialApps = {
    "/System/Library/CoreServices/Finder.app",
    "/Applications/Orvanta.app",
    "/System/Library/CoreServices/Dock.app",
    "/Applications/Safari.app",
    "/System/Library/CoreServices/Spotlight.app",
    "/System/Applications/Messages.app",
};
// "/System", "/Applications", "/Library", the user's home, the user's applications folder
// (XDG data/applications), the user's Library (the XDG data folder), the user's Trash
// (XDG data/Trash), "/".
const std::vector<std::filesystem::path>& forbiddenMacPaths();
inline constexpr std::string_view antivirusRateSlug = "howsafe";
inline constexpr std::string_view antivirusRateCommentSlug = "tellUsWhyAntivirus";
} // namespace Antivirus

} // namespace OVModels::Constants
