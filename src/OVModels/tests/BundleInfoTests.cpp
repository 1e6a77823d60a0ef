/*
 * Checks the values read from a bundle: version, build, identifier, name, certificates, and the
 * database and log folders. Each test writes small bundle folders under a temporary root and
 * installs one of them as the main bundle through MainBundleScope. Functions that take a bundle
 * read that bundle, except appName, which answers for the main one. The main application's values
 * are computed on first use and then kept, so a test that changes the bundle or the file system
 * has to reset them before it can see the change.
 */
#include "OVModels/Bundle/BundleInfo.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/tests/BundleInfoTestSupport.hpp"

#include "OVLog/LoggingHelpers.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include "Platform/Locale/LocaleEnvironment.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <set>
#include <thread>
#include <vector>

using namespace BundleInfoTestSupport;
using nlohmann::json;

namespace {

// The name differs from the built-in fallback "Orvanta", so a test can tell a value that was read
// from one that was made up.
const json appInfo = {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"},
                      {"CFBundleName", "OrvantaApp"},
                      {"CFBundleShortVersionString", "4.27.0"},
                      {"CFBundleVersion", "4324"}};

// A new scope for each test brings a new temporary root and forgets the computed values before and
// after, so tests do not see each other's bundles.
class BundleInfoTest : public ::testing::Test {
protected:
    MainBundleScope scope;
};

// ---- Per-bundle members -------------------------------------------------------------------------

TEST_F(BundleInfoTest, SemanticVersionIdentifierIsMainForTheAppThenIdentifierThenPath)
{
    const auto app = scope.install("app", appInfo);
    // Another object with the same folder and values is the same bundle.
    const auto sameApp = Platform::Bundle::load(app->bundlePath());
    // Built but not installed, so app stays the main bundle.
    const auto other = makeBundle(scope.root.path() / "other", {{"CFBundleIdentifier", "com.orvanta.other"}});
    const auto anonymous = makeBundle(scope.root.path() / "anonymous", {{"CFBundleName", "Anonymous"}});
    // Same identifier as the app but another folder: not the app.
    const auto lookalike = makeBundle(scope.root.path() / "lookalike", appInfo);

    EXPECT_EQ(OVModels::semanticVersionIdentifier(*app), "main");
    EXPECT_EQ(OVModels::semanticVersionIdentifier(*sameApp), "main");
    EXPECT_EQ(OVModels::semanticVersionIdentifier(*other), "com.orvanta.other");
    // Without an identifier the folder path takes its place, so the result is still not empty.
    EXPECT_EQ(OVModels::semanticVersionIdentifier(*anonymous), anonymous->bundlePath().string());
    EXPECT_EQ(OVModels::semanticVersionIdentifier(*lookalike), "com.orvanta.vuraviziz.macos.direct");
}

TEST_F(BundleInfoTest, VersionAndBuildCountOnlyAsText)
{
    scope.install("app", appInfo);
    struct Case {
        json info;
        std::optional<std::string> version;
        std::optional<std::string> build;
    };
    // Only JSON text counts. The number 4.27 is not turned into "4.27", and arrays and nulls are
    // treated like missing keys. The last row has a null info, for which makeBundle writes no
    // Info.json at all, and the bundle still has to load.
    const std::vector<Case> cases = {
        {{{"CFBundleShortVersionString", "1.2.3"}, {"CFBundleVersion", "77"}}, "1.2.3", "77"},
        {{{"CFBundleShortVersionString", 4.27}, {"CFBundleVersion", 4324}}, std::nullopt, std::nullopt},
        {{{"CFBundleShortVersionString", json::array({"1"})}, {"CFBundleVersion", nullptr}}, std::nullopt, std::nullopt},
        {json::object(), std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A folder of its own for each case, since the row without Info.json would otherwise find
        // the file of an earlier row.
        const auto bundle = makeBundle(scope.root.path() / ("b" + std::to_string(index++)), c.info);
        EXPECT_EQ(OVModels::versionString(*bundle), c.version) << c.info.dump();
        EXPECT_EQ(OVModels::buildString(*bundle), c.build) << c.info.dump();

        const OVModels::BundleVersionable versionable(bundle);
        // Seen through the interface, to check that the wrapper gives the same answers as the free
        // functions.
        const OVModels::OVSemanticVersionable& seen = versionable;
        EXPECT_EQ(seen.versionString(), c.version);
        EXPECT_EQ(seen.buildString(), c.build);
        // None of the cases has an identifier and none is the main bundle, so the path is left.
        EXPECT_EQ(seen.semanticVersionIdentifier(), bundle->bundlePath().string());
    }
    // A null bundle is refused on construction, not at the first question asked of the wrapper.
    EXPECT_THROW(OVModels::BundleVersionable(nullptr), std::invalid_argument);
}

TEST_F(BundleInfoTest, VersionsIgnoreTheLocalizedValues)
{
    const auto app = scope.install("app", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}},
                                   {{"en", {{"CFBundleShortVersionString", "9.9"}, {"CFBundleVersion", "9"}}}});
    // The values exist only in the English localization, and these functions do not look there.
    // mainAppVersion and mainAppBuildVersion differ: they prefer the localized values.
    EXPECT_EQ(OVModels::versionString(*app), std::nullopt);
    EXPECT_EQ(OVModels::buildString(*app), std::nullopt);
    EXPECT_EQ(OVModels::BundleVersionable(app).semanticVersionIdentifier(), "main");
}

TEST_F(BundleInfoTest, AppNameIsTheMainAppsWhateverBundleIsAsked)
{
    const auto app = scope.install("app", appInfo, {{"en", {{"CFBundleName", "Localized"}}}});
    const auto other = makeBundle(scope.root.path() / "other", {{"CFBundleName", "Other"}});
    // The plain name is returned although the localization offers "Localized".
    EXPECT_EQ(OVModels::appName(*app), "OrvantaApp");
    EXPECT_EQ(OVModels::appName(*other), "OrvantaApp");

    // The number 7 is not text, so the name counts as missing and the fallback is used.
    scope.install("nameless", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}, {"CFBundleName", 7}});
    EXPECT_EQ(OVModels::appName(*other), "Orvanta");
}

// ---- Certificates --------------------------------------------------------------------------------

// The DER bytes of a fresh self-signed certificate named `commonName`.
std::string selfSignedCertificateDER(const std::string& commonName)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* certificate = X509_new();
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    // Valid from now for 3600 seconds, one hour, which is enough for a test and leaves no fixed
    // expiry date in the sources.
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    // The first -1 lets OpenSSL measure the text, the second appends the entry at the end, and 0
    // puts it in a set of its own.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // Issuer and subject are the same, which makes the certificate self-signed. The name is copied
    // here, so the entry has to be added first.
    X509_set_issuer_name(certificate, name);
    // The signature covers the fields set above, so signing comes last.
    X509_sign(certificate, key, EVP_sha256());
    unsigned char* bytes = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself, and the caller has to
    // free it with OPENSSL_free. A failure gives a negative length, which becomes an empty string
    // below and is caught by the test's assertion.
    const int length = i2d_X509(certificate, &bytes);
    std::string der(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length > 0 ? length : 0));
    OPENSSL_free(bytes);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return der;
}

std::string commonNameOf(X509* certificate)
{
    // Zeroed so that a certificate without a common name gives an empty string. Names longer than
    // 255 characters are cut to leave room for the terminator.
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text, sizeof text);
    return text;
}

TEST_F(BundleInfoTest, CertificateFromTheDERResourceOrNothing)
{
    const auto app = scope.install("app", appInfo);
    const auto resources = app->resourcePath();
    const auto der = selfSignedCertificateDER("Orvanta Test Root");
    ASSERT_FALSE(der.empty());
    writeText(resources / "root.cer", der);
    writeText(resources / "garbage.cer", "this is no certificate");
    writeText(resources / "empty.cer", "");
    // A complete certificate followed by 5 more bytes: the parser would be content with the start,
    // but the resource must be refused as a whole.
    writeText(resources / "trailing.cer", der + "extra");
    writeText(resources / "truncated.cer", der.substr(0, der.size() / 2));
    writeText(resources / "other.der", der);
    // A folder with a matching name, to check that existing is not enough.
    std::filesystem::create_directories(resources / "folder.cer");

    const auto found = OVModels::certificate(*app, "root");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(commonNameOf(found.get()), "Orvanta Test Root");

    // The name is given without its extension: "root.cer" finds nothing, and neither does "other",
    // whose file ends in .der. Empty names and names with folder parts give nothing as well. Each
    // failure is a null result, not an exception.
    for (const std::string name : {"missing", "garbage", "empty", "trailing", "truncated", "other", "folder", "", "../app/Resources/root",
                                   "root.cer"}) {
        EXPECT_EQ(OVModels::certificate(*app, name), nullptr) << name;
    }
}

// ---- Main-application values ---------------------------------------------------------------------

TEST_F(BundleInfoTest, DisplayNameTakesTheFirstTextInOrder)
{
    struct Case {
        const char* what;
        json plain;
        json localized;
        std::string expected;
    };
    // The order is localized display name, plain display name, localized name, plain name, then
    // "Orvanta". The third row shows that a plain display name beats a localized name. In the last
    // row both display names are of the wrong type and are skipped, which leaves "P".
    const std::vector<Case> cases = {
        {"nothing", json::object(), json::object(), "Orvanta"},
        {"localized display wins", {{"CFBundleDisplayName", "Plain"}}, {{"CFBundleDisplayName", "Lokal"}}, "Lokal"},
        {"plain display before names", {{"CFBundleDisplayName", "Plain"}, {"CFBundleName", "P"}}, {{"CFBundleName", "L"}}, "Plain"},
        {"localized name", {{"CFBundleName", "P"}}, {{"CFBundleName", "L"}}, "L"},
        {"plain name", {{"CFBundleName", "P"}}, json::object(), "P"},
        {"non-text values are missing", {{"CFBundleDisplayName", 1}, {"CFBundleName", "P"}}, {{"CFBundleDisplayName", false}}, "P"},
    };
    int index = 0;
    for (const auto& c : cases) {
        auto info = c.plain;
        // Added to every case because the main bundle must have an identifier; without one the
        // display name throws.
        info["CFBundleIdentifier"] = "com.orvanta.vuraviziz.macos.direct";
        // install also forgets the computed values; without that, each later case would still get
        // the first one's name.
        scope.install("app" + std::to_string(index++), info, {{"en", c.localized}});
        EXPECT_EQ(OVModels::mainAppDisplayName(), c.expected) << c.what;
    }
}

TEST_F(BundleInfoTest, DisplayNameFollowsTheUsersLanguage)
{
    const json info = {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}, {"CFBundleDevelopmentRegion", "en"}};
    const std::map<std::string, json> localized = {{"en", {{"CFBundleDisplayName", "Orvanta VPN"}}},
                                                   {"de", {{"CFBundleDisplayName", "Orvanta DE"}}},
                                                   {"pt-BR", {{"CFBundleDisplayName", "Orvanta BR"}}}};
    struct Case {
        std::vector<std::string> languages;
        std::string expected;
    };
    // de-AT has no localization of its own and takes de. With fr and de, the unavailable first
    // choice is passed over for the second. Nothing matches ja, so the development region en
    // decides.
    for (const auto& c : std::vector<Case>{{{"de-AT"}, "Orvanta DE"}, {{"pt-BR"}, "Orvanta BR"}, {{"fr", "de"}, "Orvanta DE"}, {{"ja"}, "Orvanta VPN"}}) {
        auto environment = std::make_shared<Platform::FakeLocaleEnvironment>();
        environment->setPreferredLanguages(c.languages);
        // Covers the scope's environment until the end of this round. The display name is computed
        // on first use, so it has to be asked for while this object lives.
        Platform::ScopedLocaleEnvironment scopedEnvironment(environment);
        scope.install("app-" + c.languages.front(), info, localized);
        EXPECT_EQ(OVModels::mainAppDisplayName(), c.expected) << c.languages.front();
    }
}

TEST_F(BundleInfoTest, MainAppVersionAndBuildPreferTheLocalizedValues)
{
    struct Case {
        const char* what;
        json plain;
        json localized;
        std::string version;
        std::string build;
    };
    // A missing value is an empty string here, not an empty optional as with versionString. In the
    // last row the localized 2 and the plain 1.5 are both numbers, so neither is used.
    const std::vector<Case> cases = {
        {"localized wins", {{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "10"}},
         {{"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", "20"}}, "2.0", "20"},
        {"own bundle's plain values", {{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "10"}}, json::object(), "1.0", "10"},
        {"neither", json::object(), json::object(), "", ""},
        {"numbers are missing", {{"CFBundleShortVersionString", 1.5}, {"CFBundleVersion", 10}}, {{"CFBundleShortVersionString", 2}}, "", ""},
    };
    int index = 0;
    for (const auto& c : cases) {
        auto info = c.plain;
        info["CFBundleIdentifier"] = "com.orvanta.vuraviziz.macos.direct";
        scope.install("app" + std::to_string(index++), info, {{"en", c.localized}});
        EXPECT_EQ(OVModels::mainAppVersion(), c.version) << c.what;
        EXPECT_EQ(OVModels::mainAppBuildVersion(), c.build) << c.what;
    }
}

TEST_F(BundleInfoTest, MainAppValuesAreComputedOnceUntilReset)
{
    scope.install("first", appInfo, {{"en", {{"CFBundleDisplayName", "First"}}}});
    // Kept as references on purpose: the addresses and contents are compared again further down.
    const std::string& name = OVModels::mainAppDisplayName();
    const std::string& version = OVModels::mainAppVersion();
    EXPECT_EQ(name, "First");

    // A new main bundle (or a changed file) is not seen by the values already computed.
    auto second = makeBundle(scope.root.path() / "second",
                             {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}, {"CFBundleShortVersionString", "5.0"}},
                             {{"en", {{"CFBundleDisplayName", "Second"}}}});
    // Set directly, since scope.install would also reset the computed values and hide what is
    // being tested.
    Platform::Bundle::setMain(second);
    // The same address shows that the stored object is returned again, not an equal copy.
    EXPECT_EQ(&OVModels::mainAppDisplayName(), &name);
    EXPECT_EQ(OVModels::mainAppDisplayName(), "First");
    EXPECT_EQ(OVModels::mainAppVersion(), "4.27.0");

    // From here the second bundle is read. It has no localized version, so its plain 5.0 is used.
    OVModels::resetBundleInfoForTesting();
    EXPECT_EQ(OVModels::mainAppDisplayName(), "Second");
    EXPECT_EQ(OVModels::mainAppVersion(), "5.0");
    // What was handed out before the reset stays readable.
    EXPECT_EQ(name, "First");
    EXPECT_EQ(version, "4.27.0");
}

TEST_F(BundleInfoTest, ConcurrentFirstUseComputesOneValue)
{
    scope.install("app", appInfo);
    // Sized before the threads start, so each thread writes to its own element and no lock is
    // needed.
    std::vector<const std::string*> names(8);
    std::vector<const std::optional<std::filesystem::path>*> folders(8);
    {
        // The inner block ends by destroying the threads, and a jthread joins when destroyed. The
        // results are therefore complete before they are read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < names.size(); ++i) {
            threads.emplace_back([&, i] {
                names[i] = &OVModels::mainAppDisplayName();
                folders[i] = &OVModels::defaultDatabaseDirectoryURL();
            });
        }
    }
    // Eight addresses that fall together into one set entry mean that every thread was given the
    // same stored object.
    EXPECT_EQ(std::set<const std::string*>(names.begin(), names.end()).size(), 1U);
    EXPECT_EQ(std::set<const std::optional<std::filesystem::path>*>(folders.begin(), folders.end()).size(), 1U);
    EXPECT_EQ(*names[0], "OrvantaApp");
}

TEST_F(BundleInfoTest, MainBundleWithoutIdentifierIsAProgrammingError)
{
    scope.install("anonymous", {{"CFBundleName", "Anonymous"}});
    // The exception leaves nothing stored, so a later call tries again.
    EXPECT_THROW(OVModels::mainAppDisplayName(), std::logic_error);
    // Nothing was kept: once the bundle is fixed the value is computed.
    scope.install("app", appInfo);
    EXPECT_EQ(OVModels::mainAppDisplayName(), "OrvantaApp");
}

// ---- Folders -------------------------------------------------------------------------------------

TEST_F(BundleInfoTest, DatabaseFolderIsInTheGroupContainerElseInTheUsersDataFolder)
{
    scope.install("app", appInfo);
    const auto& group = OVModels::Constants::mainFileManagerApplicationGroupID();
    // The path of the container, which does not exist as a folder yet. Its existence is what
    // decides between the two places.
    const auto container = Platform::FileSystemLayout::groupContainer(group);

    // A copy, so it can be compared with later answers whatever the reset does to the stored
    // value.
    const auto withoutContainer = OVModels::defaultDatabaseDirectoryURL();
    ASSERT_TRUE(withoutContainer.has_value());
    EXPECT_EQ(*withoutContainer, OVLog::appDirectory(OVLog::SearchPathDirectory::applicationSupport) / "DB");
    // The path lies under the temporary root, so the test does not touch the user's real data
    // folder.
    EXPECT_TRUE(withoutContainer->string().starts_with(scope.root.path().string())) << *withoutContainer;
    EXPECT_FALSE(std::filesystem::exists(*withoutContainer)) << "nothing is created";

    // Creating the folder is enough to switch the answer, but only once the value is computed
    // anew.
    std::filesystem::create_directories(container);
    // Computed once: the new container is seen only after a reset.
    EXPECT_EQ(OVModels::defaultDatabaseDirectoryURL(), withoutContainer);
    OVModels::resetBundleInfoForTesting();
    EXPECT_EQ(OVModels::defaultDatabaseDirectoryURL(), container / "DB");
}

TEST_F(BundleInfoTest, LogsFolderIsTheMainAppsDiagnosticsFolder)
{
    const auto app = scope.install("app", appInfo);
    const auto& group = OVModels::Constants::mainFileManagerApplicationGroupID();
    const auto& logs = OVModels::logsDirectoryURL();
    ASSERT_TRUE(logs.has_value());
    // Must agree with the folder that OVLog works out for the same group and bundle, so that both
    // sides mean the same place.
    EXPECT_EQ(*logs, OVLog::logsDirectory(group, *app));
    EXPECT_EQ(logs->filename(), "Diagnostics");
}

} // namespace
