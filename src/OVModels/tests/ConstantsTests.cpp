/*
 * Compares the application's constants with literal expected values, so that a changed identifier,
 * path, limit or address fails a test. Some constants are fixed at compile time, some are worked
 * out at first read from the main bundle and then kept, and others follow the direct-build flag at
 * each read. The fixture therefore sets the bundle before its tests run, and a scope guard
 * switches the flag and puts it back. Keys are checked by length and alphabet, and the firewall
 * paths are tested against the file system, including a folder that cannot be created.
 */
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/DirectBuild.hpp"
#include "OVModels/Constants/UserDirectories.hpp"

#include "OVLog/LoggingHelpers.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

namespace Constants = OVModels::Constants;
namespace fs = std::filesystem;

namespace {

// The values worked out once per process come from the main bundle present at their first read:
// the antivirus component of the direct build, as in production.
class ConstantsTest : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the first test of the suite. Doing it in a later test
    // would be too late, because values already worked out keep the bundle they were read from.
    static void SetUpTestSuite()
    {
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
            "/opt/orvanta/Antivirus",
            nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.Antivirus"}}));
    }
    static void TearDownTestSuite() { Platform::Bundle::setMain(nullptr); }
};

// Sets the direct-build flag for one scope.
class DirectFlag {
public:
    explicit DirectFlag(bool value) : saved_(OVModels::kDIRECT.exchange(value)) {}
    ~DirectFlag() { OVModels::kDIRECT.store(saved_); }
    DirectFlag(const DirectFlag&) = delete;
    DirectFlag& operator=(const DirectFlag&) = delete;

private:
    bool saved_;
};

// Accepts digits and a to f, but not upper case. Empty text passes, because all_of is true for an
// empty range, so callers check the length as well.
bool isLowerHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

TEST_F(ConstantsTest, IdentitiesOfTheDirectBuild)
{
    struct Case {
        const char* member;
        std::string actual;
        const char* expected;
    };
    // The team prefix carries its own trailing dot, so a prefixed group is the prefix followed
    // directly by the plain group: "Q4XW8ZT2RB." and "com.orvanta.vpn.direct" give the file
    // manager group. The expected Antivirus identifier equals the one that SetUpTestSuite gives
    // the main bundle.
    const std::vector<Case> cases = {
        {"teamIdentifierPrefix", Constants::teamIdentifierPrefix(), "Q4XW8ZT2RB."},
        {"applicationGroup", Constants::applicationGroup(), "com.orvanta.vpn.direct"},
        {"tunnelGroup", Constants::tunnelGroup(), "Q4XW8ZT2RB.com.orvanta.vpn.tunnel.direct"},
        {"mainFileManagerApplicationGroupID", Constants::mainFileManagerApplicationGroupID(), "Q4XW8ZT2RB.com.orvanta.vpn.direct"},
        {"mainSecurityApplicationGroupID", Constants::mainSecurityApplicationGroupID(), "Q4XW8ZT2RB.com.orvanta.vpn.direct"},
        {"tunnelPreferencesGroup", Constants::tunnelPreferencesGroup(), "Q4XW8ZT2RB.com.orvanta.vpn.direct"},
        {"halcenDnsSharedKeychainAccessGroup", Constants::halcenDnsSharedKeychainAccessGroup(),
         "Q4XW8ZT2RB.group.com.orvanta.shared-keychain"},
        {"TransparentProxy.bundleIdentifier", Constants::TransparentProxy::bundleIdentifier(),
         "com.orvanta.vuraviziz.macos.direct.TransparentProxy"},
        {"DNSProxy.bundleIdentifier", Constants::DNSProxy::bundleIdentifier(),
         "com.orvanta.vuraviziz.macos.direct.PacketTunnel-DNSProxy"},
        {"Antivirus.bundleIdentifier", Constants::Antivirus::bundleIdentifier(), "com.orvanta.vuraviziz.macos.direct.Antivirus"},
        {"Antivirus.machServiceName", Constants::Antivirus::machServiceName(),
         "Q4XW8ZT2RB.com.orvanta.vuraviziz.macos.direct.Antivirus"},
        {"Antivirus.finderSyncBundleIdentifier", Constants::Antivirus::finderSyncBundleIdentifier(),
         "com.orvanta.vuraviziz.macos.direct.OrvantaFinderExtension"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.member;
    }
    // Once-values are the same object on every read.
    EXPECT_EQ(&Constants::tunnelGroup(), &Constants::tunnelGroup());
}

TEST_F(ConstantsTest, ConcurrentFirstReadersSeeOneValue)
{
    // Holds addresses instead of strings: equal text could come from separate copies, while equal
    // addresses prove that the readers share one object.
    std::vector<const std::string*> seen(8);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while threads start.
        // Each thread writes only its own slot, so the vector needs no lock, and it is read only
        // after the joins.
        readers.emplace_back([&, i] { seen[i] = &Constants::Antivirus::machServiceName(); });
    }
    for (auto& t : readers) {
        t.join();
    }
    // A set keeps distinct addresses, so size 1 means that all eight readers got the same one.
    EXPECT_EQ(std::set<const std::string*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(*seen[0], "Q4XW8ZT2RB.com.orvanta.vuraviziz.macos.direct.Antivirus");
}

TEST_F(ConstantsTest, DatabaseFilesLiveInTheGroupContainer)
{
    const auto folder = Constants::appRealmDirectory();
    EXPECT_EQ(folder.filename(), "database");
    EXPECT_EQ(folder.parent_path().filename(), "Q4XW8ZT2RB.com.orvanta.vpn.direct");
    EXPECT_EQ(Constants::appRealmUrl(), folder / "orvanta.app.realm");
    EXPECT_EQ(Constants::Antivirus::realmUrl(), folder / "orvanta.antivirus.realm");
    EXPECT_EQ(Constants::Antivirus::realmSysExUrl(), folder / "orvanta.antivirusSysEx.realm");
    // The file name exists both as a constant and inside the URL; this fails if only one of them
    // is changed.
    EXPECT_EQ(Constants::Antivirus::realmSysExUrl().filename().string(), Constants::Antivirus::realmSysExFileName);
    EXPECT_EQ(Constants::realmSchemaVersion, 24u);
    // decltype of a constant includes its const and exact width, so a change to another integer
    // type stops the build even if the value stays 24.
    static_assert(std::is_same_v<decltype(Constants::realmSchemaVersion), const std::uint64_t>);
}

TEST_F(ConstantsTest, ScanListsAndFixedPaths)
{
    using Constants::Antivirus::forbiddenMacPaths;
    EXPECT_EQ(Constants::rootDirectoryURL(), fs::path("/"));
    EXPECT_EQ(Constants::applicationsDirectoryURL(), fs::path("/Applications/"));
    EXPECT_EQ(Constants::systemApplicationsDirectoryURL(), fs::path("/System/Applications/"));
    EXPECT_EQ(Constants::Antivirus::fullScanPath(), std::vector<fs::path>{"/"});

    const auto& quick = Constants::Antivirus::quickScanPaths();
    // ASSERT leaves the test on a wrong size, which keeps the indexing below within bounds.
    ASSERT_EQ(quick.size(), 5u);
    EXPECT_EQ(quick[0], OVModels::userDirectory(OVModels::UserDirectory::downloads));
    EXPECT_EQ(quick[1], OVModels::userDirectory(OVModels::UserDirectory::documents));
    EXPECT_EQ(quick[2], OVModels::userDirectory(OVModels::UserDirectory::desktop));
    EXPECT_EQ(quick[3], fs::path("/System/Library/LaunchAgents"));
    EXPECT_EQ(quick[4], fs::path("/System/Library/LaunchDaemons"));

    // Vector comparison is ordered, so the sequence desktop, documents, pictures is part of what
    // is checked, and it differs from the order of the quick scan list.
    const std::vector<fs::path> protectedFolders = {OVModels::userDirectory(OVModels::UserDirectory::desktop),
                                                    OVModels::userDirectory(OVModels::UserDirectory::documents),
                                                    OVModels::userDirectory(OVModels::UserDirectory::pictures)};
    EXPECT_EQ(Constants::Antivirus::defaultProtectedFolders(), protectedFolders);

    const auto data = Platform::FileSystemLayout::userData();
    // The user data folder is listed itself as well as two folders below it, and the root comes
    // last. These entries are compared in order too.
    const std::vector<fs::path> forbidden = {"/System", "/Applications", "/Library",
                                             Platform::FileSystemLayout::currentUserHome(),
                                             data / "applications", data, data / "Trash", "/"};
    EXPECT_EQ(forbiddenMacPaths(), forbidden);
    // "/Applications" without the slash that applicationsDirectoryURL carries.
    EXPECT_EQ(forbiddenMacPaths()[1].string(), "/Applications");
    // The slash matters when paths are compared: "/Applications/" has an extra empty last element,
    // so it is not equal to "/Applications".
    EXPECT_EQ(Constants::applicationsDirectoryURL().string().back(), '/');

    EXPECT_EQ(Constants::Antivirus::defaultTrustedApps.size(), 10u);
    EXPECT_EQ(Constants::Antivirus::defaultTrustedApps[3], "/System/Applications/QuickTime Player.app");
    EXPECT_EQ(Constants::Antivirus::macEssentialApps.size(), 6u);
    EXPECT_EQ(Constants::Antivirus::macEssentialApps.back(), "/System/Applications/Messages.app");
}

TEST(Constants, AntivirusValues)
{
    namespace AV = Constants::Antivirus;
    // 448 is octal 0700, as 7 * 64 = 448: read, write and execute for the owner and nothing for
    // group or others. The cast below confirms it against owner_all.
    EXPECT_EQ(AV::quarantineDirPermissions, 448);
    static_assert(std::is_same_v<decltype(AV::quarantineDirPermissions), const std::int16_t>);
    EXPECT_EQ(static_cast<fs::perms>(AV::quarantineDirPermissions), fs::perms::owner_all);
    // With a string_view on one side, the comparison is by characters and not by pointer.
    struct Case {
        std::string_view actual;
        const char* expected;
    };
    for (const auto& c : std::vector<Case>{
             {AV::realmSysExFileName, "orvanta.antivirusSysEx.realm"},
             {AV::quarantineFileName, "quarantineList.json"},
             {AV::manualAndScheduledScanner, "manualAndScheduledScanner"},
             {AV::realTimeScanner, "realTimeScanner"},
             {AV::realTimeDidStuckErrorDomain, "RealTimeProtectionManager.RealTimeDidStuck"},
             {AV::antivirusRateSlug, "howsafe"},
             {AV::antivirusRateCommentSlug, "tellUsWhyAntivirus"},
             {Constants::TransparentProxy::neManagerName, "Orvanta Trelvane"},
             {Constants::DNSProxy::neManagerName, "Orvanta Web Content Blocker"},
             {Constants::DNSProxy::initialCategories, "initialWebContentBlockerCategories"},
             {Constants::halcenDnsSharedKeychainServiceName, "HalcenDNS"},
         }) {
        EXPECT_EQ(c.actual, c.expected);
    }
    EXPECT_EQ(AV::realtimeInstanceCount, 4);
    EXPECT_EQ(AV::manualInstanceCount, 2);
    EXPECT_EQ(AV::realTimeDeadline, 20.0);
}

TEST_F(ConstantsTest, FirewallConfigurationBelowTheUsersApplicationSupport)
{
    TestSupport::TempRoot root;
    const auto applicationSupport = Platform::FileSystemLayout::userData();
    // The folder must be missing at the start; otherwise finding it later would not show that the
    // call created it.
    ASSERT_FALSE(fs::exists(applicationSupport));

    const auto file = Constants::Firewall::configFile();
    EXPECT_EQ(file, applicationSupport / "com.orvanta.vuraviziz.macos.direct" / "orvanta.pf.conf");
    EXPECT_EQ(Constants::Firewall::configDir(), file.parent_path());
    // The Application Support folder is created, the identifier's folder is not.
    EXPECT_TRUE(fs::is_directory(applicationSupport));
    // A caller that wants to write the file has to create this folder first, since asking for the
    // path does not.
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(ConstantsTest, FirewallConfigurationReportsAFolderThatCannotBeCreated)
{
    TestSupport::TempRoot root;
    // A file where the home folder should be: nothing can be created below it.
    const auto home = Platform::FileSystemLayout::currentUserHome();
    // Creates only the parent, which leaves the home path itself free for the plain file made
    // next.
    fs::create_directories(home.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the calls below run.
    std::ofstream(home) << "not a folder";

    EXPECT_THROW(Constants::Firewall::configDir(), fs::filesystem_error);
    // A try block is used here because EXPECT_THROW checks only the type, while the path stored in
    // the exception is needed too.
    try {
        (void)Constants::Firewall::configFile();
        // Reached only if nothing was thrown; without it a call that succeeded would pass
        // unnoticed.
        ADD_FAILURE() << "configFile() succeeded";
    } catch (const fs::filesystem_error& error) {
        // The error names the Application Support folder, the one that could not be created, and
        // not the configuration file that was asked for.
        EXPECT_EQ(error.path1(), Platform::FileSystemLayout::userData());
    }
    EXPECT_TRUE(fs::is_regular_file(home));
}

TEST(Constants, DirectBuildValuesFollowTheFlagAtEveryRead)
{
    struct Case {
        bool direct;
        const char* buildFlavor;
        const char* platform;
        const char* projectSuffix;
    };
    // Kept to verify after the loop that the guards have put the flag back.
    const bool before = OVModels::kDIRECT.load();
    for (const auto& c : std::vector<Case>{{true, "macos_dmg", "macOS_sideload", "/51"}, {false, "macos", "macOS", "/50"}}) {
        SCOPED_TRACE(c.direct ? "direct" : "store");
        // Destroyed at the end of each pass, so every case starts from the original flag value.
        DirectFlag flag(c.direct);
        EXPECT_EQ(Constants::buildFlavor(), c.buildFlavor);
        EXPECT_EQ(Constants::platform(), c.platform);

        // The key is a credential: checked by shape only, so a failure never prints it.
        const auto dsn = Constants::crashReportDSN();
        const auto at = dsn.find('@');
        EXPECT_TRUE(dsn.starts_with("https://"));
        EXPECT_TRUE(at == 8 + 32 && isLowerHex(std::string_view(dsn).substr(8, 32)));
        EXPECT_TRUE(dsn.ends_with(std::string(OVModels::BuildSettings::crashReportHost) + c.projectSuffix));
    }
    EXPECT_EQ(OVModels::kDIRECT.load(), before);
    DirectFlag direct(true);
    EXPECT_EQ(Constants::buildFlavor().size(), 9u);
    // The two flavours report with different keys.
    const auto directDSN = Constants::crashReportDSN();
    // This guard is destroyed before direct: it sets the flag back to true, and direct then
    // restores the value from before the test.
    DirectFlag store(false);
    // The first 40 characters are the scheme and the key, so the differing project suffixes cannot
    // make this pass.
    EXPECT_TRUE(directDSN.substr(0, 40) != Constants::crashReportDSN().substr(0, 40));
}

TEST(Constants, TimeSpansAndApplicationValues)
{
    struct Span {
        double seconds;
        double expected;
    };
    // Exact comparison works on these doubles because whole numbers of this size are represented
    // without rounding. A month is a twelfth of 365 days: 365 * 86400 / 12 = 2628000 seconds.
    for (const auto& s : std::vector<Span>{{Constants::minute, 60},
                                           {Constants::fiveMinutes, 300},
                                           {Constants::fifteenMinutes, 900},
                                           {Constants::thirtyMinutes, 1800},
                                           {Constants::oneHour, 3600},
                                           {Constants::oneDay, 86400},
                                           {Constants::threeDays, 259200},
                                           {Constants::oneWeek, 604800},
                                           {Constants::oneMonth, 2628000}}) {
        EXPECT_EQ(s.seconds, s.expected);
    }
    // The quotient has no exact binary form, so this uses the comparison that tolerates a few
    // units in the last place.
    EXPECT_DOUBLE_EQ(Constants::oneMonth / Constants::oneDay, 365.0 / 12.0); // 30.4166... days
    static_assert(std::is_same_v<decltype(Constants::oneMonth), const double>);
    static_assert(std::is_same_v<decltype(Constants::OneSecondInMicroSeconds), const std::int64_t>);
    static_assert(std::is_same_v<decltype(Constants::trailingViewSize), const std::int64_t>);
    EXPECT_EQ(Constants::OneSecondInMicroSeconds, 1000000);
    EXPECT_EQ(Constants::trailingViewSize, 360);
    EXPECT_EQ(Constants::Sounds::popFeedbackSound, 1520u);
    EXPECT_EQ(Constants::Sounds::nopeFeedbackSound, 1521u);
    EXPECT_EQ(Constants::User::b2bUserRole, "ROLE_GROUP_MEMBER");
    EXPECT_EQ(Constants::User::usaStorefrontCountryCode, "USA");
    EXPECT_EQ(Constants::DNS::cloudflareDoHUrl, "https://1.1.1.1/dns-query");
    EXPECT_EQ(Constants::directAppUrlScheme, "com.orvanta.vuraviziz.macos.direct");
    EXPECT_EQ(Constants::microsoftAuthUrlScheme, "com.orvanta.vuraviziz.msauth");
    EXPECT_EQ(Constants::loginCodeParameter, "login-code");
    EXPECT_EQ(Constants::authorizationHashUrlParameter, "authorization_hash");
    EXPECT_EQ(Constants::localeUrlParameter, "locale");
}

TEST(Constants, ServiceAddressesHaveTheirDesignedShape)
{
    struct Case {
        std::string_view url;
        const char* scheme;
        const char* pathSuffix; // what follows the host
    };
    for (const auto& c : std::vector<Case>{
             {Constants::ipLookupUrl, "http://", "/"},
             {Constants::orvantaCDN, "https://", ""},
             {Constants::unrestrictedCDN, "https://", ""},
             {*Constants::appStoreSubscriptionsUrl(), "https://", "/account/subscriptions"},
             {Constants::supportUrl, "https://", "/hc/en-us"},
             {Constants::Zendesk::url, "https://", ""},
             {*Constants::connectOnDemandProbeURL(), "http://", "/asdf"},
             {Constants::Veldana::firefoxExtension, "https://", "/en-US/firefox/addon/orvanta-vpn-proxy/"},
         }) {
        SCOPED_TRACE(std::string(c.url));
        // Stops at the first address with another scheme, because cutting off the prefix below
        // makes sense only after it has matched.
        ASSERT_TRUE(c.url.starts_with(c.scheme));
        const auto rest = c.url.substr(std::string_view(c.scheme).size());
        const auto slash = rest.find('/');
        const auto host = rest.substr(0, slash);
        EXPECT_FALSE(host.empty());
        // Rules out a port, user information, a query or a fragment directly after the host.
        EXPECT_EQ(host.find_first_of(":@?#"), std::string_view::npos);
        // The case without a slash is handled apart because substr(npos) would throw out_of_range.
        EXPECT_EQ(slash == std::string_view::npos ? std::string_view() : rest.substr(slash), c.pathSuffix);
    }
    const std::string_view storeLink = Constants::iOStvOSappStoreLink;
    // "/app/id" is 7 characters long, so the offset lands on the first digit of the store number.
    const auto id = storeLink.substr(storeLink.rfind("/app/id") + 7);
    // The length is checked separately because all_of would also accept an empty id.
    EXPECT_EQ(id.size(), 10u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char ch) { return ch >= '0' && ch <= '9'; }));
    EXPECT_NE(Constants::supportEmail.find('@'), std::string_view::npos);
    EXPECT_NE(Constants::diagnosticsMenuEmail.find('@'), std::string_view::npos);

    // Each path is paired with its page so that whatever follows it is the item id alone, expected
    // to be 32 lower-case letters.
    for (const auto& [page, path] : std::vector<std::pair<std::string_view, std::string_view>>{
             {Constants::Veldana::chromeExtension, "/detail/orvanta-vpn-extension/"},
             {Constants::Veldana::edgeExtension, "/addons/detail/orvanta-vpn/"}}) {
        const auto item = page.substr(page.find(path) + path.size());
        EXPECT_EQ(item.size(), 32u) << page;
        EXPECT_TRUE(std::all_of(item.begin(), item.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; })) << page;
    }
}

TEST(Constants, SupportDeskKeysHaveTheirDesignedShape)
{
    // Credentials: checked by shape only, so a failure never prints them.
    namespace Z = Constants::Zendesk;
    // Length and alphabet are joined in one EXPECT_TRUE, which on failure prints the expression
    // and not the key; EXPECT_EQ on the text would print it.
    EXPECT_TRUE(Z::liveChatAccountKey.size() == 32
                && std::all_of(Z::liveChatAccountKey.begin(), Z::liveChatAccountKey.end(),
                               [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }));
    EXPECT_TRUE(Z::appId.size() == 48 && isLowerHex(Z::appId));
    // "mobile_sdk_client_" is 18 characters long, which leaves 38 - 18 = 20 hexadecimal digits to
    // check.
    EXPECT_TRUE(Z::clientId.size() == 38 && Z::clientId.starts_with("mobile_sdk_client_")
                && isLowerHex(Z::clientId.substr(18)));
}
