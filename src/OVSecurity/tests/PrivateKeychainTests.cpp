// The private keychain on real files with PKCS#12 bundles made at test time.

#include "Pkcs12TestSupport.hpp"
#include "SecurityTestSupport.hpp"

#include "OVSecurity/PrivateKeychain.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/Keychain/FileKeychainFormat.hpp"
#include "Platform/Keychain/LinuxKeychain.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace OVSecurity;
using namespace SecurityTestSupport;
namespace K = Platform::Keychain;
namespace fs = std::filesystem;

// The secret is the seed repeated in each byte, so equal seeds open each other's files and
// different seeds act as different pass phrases.
std::shared_ptr<OVModels::KeyProvider> provider(std::uint8_t seed)
{
    std::array<std::uint8_t, OVModels::KeyProvider::secretSize> secret{};
    secret.fill(seed);
    return std::make_shared<OVModels::FakeKeyProvider>(secret);
}

class PrivateKeychainTest : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so OV_ROOT already points into the
    // temporary folder and the bundle is already made. The setters change process-wide state,
    // which the destructor has to put back.
    PrivateKeychainTest()
    {
        K::FileKeychainFormat::setCostForNewFilesForTesting(10);
        Platform::Bundle::setMain(mainBundle(folder.path()));
        K::Keychain::setShared(std::make_shared<K::LinuxKeychain>(
            K::LinuxKeychain::Options{std::vector<std::string>{"com.orvanta.private"}, std::string("/opt/app")}));
        OVLog::DiagLog::setShared(diag);
        fs::create_directories(resources.resourcePath());
        // The stream is a temporary that closes at the end of the statement, so the whole file is
        // on disk before a test imports "client".
        std::ofstream(resources.resourcePath() / "client.p12", std::ios::binary)
            .write(reinterpret_cast<const char*>(bundle.p12.data()), std::streamsize(bundle.p12.size()));
    }
    // Runs before the members are destroyed, so the process-wide settings are dropped while the
    // folder and the log still exist.
    ~PrivateKeychainTest() override
    {
        OVLog::DiagLog::setShared(nullptr);
        K::Keychain::setShared(nullptr);
        Platform::Bundle::setMain(nullptr);
        K::FileKeychainFormat::setCostForNewFilesForTesting(std::nullopt);
    }

    fs::path file() const { return Platform::FileSystemLayout::userData() / mainIdentifier / ".mmm"; }
    // Each call makes a new object holding just the DER, so a lookup that succeeds has matched by
    // content and not by pointer.
    K::CertificateRef certificate() const { return std::make_shared<K::Certificate>(K::Certificate{bundle.certificate}); }
    std::vector<std::string> infos() const { return diag->messages("info"); }
    // Matches whole messages at either level, while infos() keeps the info lines in the order they
    // were logged.
    bool logged(const std::string& line) const
    {
        const auto all = diag->entries();
        return std::any_of(all.begin(), all.end(), [&](const auto& entry) { return entry.message == line; });
    }

    // Declared first because root and resources take their paths from it. Destruction goes in
    // reverse, so the environment is restored before the folder is deleted.
    TempFolder folder;
    ScopedEnvironment root{"OV_ROOT", folder.path().string()};
    std::shared_ptr<RecordingDiagLog> diag = std::make_shared<RecordingDiagLog>();
    Platform::Bundle resources{folder.path() / "App", nlohmann::json::object()};
    Pkcs12TestSupport::Bundle bundle = Pkcs12TestSupport::makeBundle("bundle pass");
};

TEST_F(PrivateKeychainTest, FirstUseCreatesTheFileAndImportedIdentitiesAreFoundLater)
{
    PrivateKeychain keychain(".mmm", provider(1));
    EXPECT_EQ(keychain.keychainPath(), file());
    // Constructing the keychain must not touch the disk; the lookup that follows is what creates
    // the file, even though it finds nothing.
    EXPECT_FALSE(fs::exists(file())) << "made on first use only";
    EXPECT_EQ(keychain.getIdentity(certificate()), nullptr);
    EXPECT_TRUE(fs::is_regular_file(file()));
    EXPECT_TRUE(logged("new keychain did create"));
    EXPECT_TRUE(logged("unlock status after creating keychain 0"));
    EXPECT_TRUE(logged("SecKeychain get status code 7"));

    const auto identity = keychain.importIdentity("client", "bundle pass", resources);
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->certificate->der, bundle.certificate);
    EXPECT_TRUE(logged("import identity did end"));

    // A second instance with the same secret shares no object with the first, so finding the
    // identity shows that it was written to the file.
    PrivateKeychain later(".mmm", provider(1));
    const auto found = later.getIdentity(certificate());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->privateKey, identity->privateKey);
    EXPECT_TRUE(logged("SecIdentityCreateWithCertificate status 0"));
}

TEST_F(PrivateKeychainTest, ImportFailures)
{
    PrivateKeychain keychain(".mmm", provider(1));
    try {
        // A missing resource has to be reported before the keychain is opened, which the absent
        // file confirms below.
        keychain.importIdentity("absent", "bundle pass", resources);
        ADD_FAILURE() << "no error";
    } catch (const PrivateKeychainError& error) {
        EXPECT_EQ(error, PrivateKeychainError::pkcs12NotFound());
    }
    EXPECT_FALSE(fs::exists(file())) << "no keychain was touched";
    try {
        keychain.importIdentity("client", "wrong pass", resources);
        ADD_FAILURE() << "no error";
    } catch (const PrivateKeychainError& error) {
        EXPECT_EQ(error, PrivateKeychainError::secPKCS12ImportError(-25293));
        // Equality must take in the status code, not just the kind of error; otherwise the check
        // above would pass for any import failure.
        EXPECT_NE(error, PrivateKeychainError::secPKCS12ImportError(-26275));
    }
    EXPECT_TRUE(logged("PKCS12 import error: -25293"));
    EXPECT_EQ(std::string(PrivateKeychainError::secPKCS12ImportError(-25293).what()).find("wrong pass"), std::string::npos);
}

TEST_F(PrivateKeychainTest, LockingAndUnlockingAgain)
{
    PrivateKeychain keychain(".mmm", provider(1));
    ASSERT_NE(keychain.importIdentity("client", "bundle pass", resources), nullptr);
    EXPECT_EQ(keychain.getKeychainStatus() & K::kSecUnlockStateStatus, 1u);
    keychain.lockKeychain();
    // Queued after the lock: finds the keychain locked and unlocks it.
    EXPECT_NE(keychain.getIdentity(certificate()), nullptr);
    const auto lines = infos();
    const auto locked = std::find(lines.begin(), lines.end(), "SecKeychain did lock");
    ASSERT_NE(locked, lines.end());
    // The search starts at the lock line, so an unlock logged before it does not count.
    EXPECT_NE(std::find(locked, lines.end(), "SecKeychain did unlock with status 0"), lines.end());

    // Locking a locked keychain does nothing.
    diag->clear();
    PrivateKeychain idle(".mmm", provider(1));
    idle.lockKeychain();
    // This lookup is queued behind the lock as well, so the lock line is in the log by the time it
    // is checked. The log was cleared, so that line cannot come from the first part.
    idle.getIdentity(certificate());
    EXPECT_TRUE(logged("SecKeychain did lock")) << "the default keychain is unlocked, so the private one is opened and locked";
}

TEST_F(PrivateKeychainTest, AnotherPassPhrasesFileIsReplacedAnUnreadableOneKept)
{
    {
        // Leaves a file made with seed 2 at the path that the seed 1 keychain opens next.
        PrivateKeychain other(".mmm", provider(2));
        ASSERT_NE(other.importIdentity("client", "bundle pass", resources), nullptr);
    }
    PrivateKeychain keychain(".mmm", provider(1));
    EXPECT_EQ(keychain.getIdentity(certificate()), nullptr) << "the old file and its identity are gone";
    EXPECT_TRUE(logged("unlock status after creating keychain -25293"));
    EXPECT_NE(keychain.importIdentity("client", "bundle pass", resources), nullptr);

    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // Things at the keychain's path that are not regular files: they must be neither replaced nor
    // followed. The link points to a target that does not exist, so a write through it would show
    // up as a new "elsewhere".
    const std::vector<Case> cases = {
        {"a folder", [&] { fs::create_directory(file()); }},
        {"a link", [&] { fs::create_symlink(folder.path() / "elsewhere", file()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous step left, the real keychain file first and then the folder.
        // The parent directory stays, and planting needs it.
        fs::remove_all(file());
        c.plant();
        PrivateKeychain blocked(".mmm", provider(1));
        EXPECT_EQ(blocked.getIdentity(certificate()), nullptr);
        try {
            blocked.importIdentity("client", "bundle pass", resources);
            ADD_FAILURE() << "no error";
        } catch (const PrivateKeychainError& error) {
            EXPECT_EQ(error, PrivateKeychainError::keychainError());
        }
        // symlink_status looks at the link itself; a plain exists would follow the dangling link
        // and report it as gone.
        EXPECT_TRUE(fs::exists(fs::symlink_status(file()))) << "kept";
        EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
    }
    // The log is not cleared between the cases, so this shows that the line was written at least
    // once, not once per case.
    EXPECT_TRUE(logged("cannot get keychain while trying to import identity"));
}

TEST_F(PrivateKeychainTest, ResetRemovesTheFileOnly)
{
    PrivateKeychain keychain(".mmm", provider(1));
    ASSERT_NE(keychain.importIdentity("client", "bundle pass", resources), nullptr);
    keychain.resetKeychainFile();
    // The instance has already opened its keychain, so after the reset it finds nothing and leaves
    // the path empty. Only a new instance, as below, creates the file again.
    EXPECT_EQ(keychain.getIdentity(certificate()), nullptr);
    EXPECT_FALSE(fs::exists(file())) << "the held reference makes no new file";
    PrivateKeychain fresh(".mmm", provider(1));
    EXPECT_EQ(fresh.getIdentity(certificate()), nullptr);
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(PrivateKeychainTest, ConcurrentFirstUsesCreateOneFile)
{
    PrivateKeychain first(".mmm", provider(1));
    PrivateKeychain second(".mmm", provider(1));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Even numbers use first and odd ones second, four threads each, so the calls race both
        // within an instance and between the two. i is captured by value because the loop changes
        // it while threads run.
        threads.emplace_back([&, i] { (i % 2 == 0 ? first : second).getIdentity(certificate()); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = infos();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "new keychain did create"), 2) << "once per instance";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "unlock status after creating keychain 0"), 2);
    // The keychain file must be the folder's one entry, with no temporary or lock file left beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
    EXPECT_NE(first.importIdentity("client", "bundle pass", resources), nullptr);
    // An identity imported through one instance is found through the other, so both work on the
    // same file and neither was left holding a replaced one.
    EXPECT_NE(second.getIdentity(certificate()), nullptr);
}

} // namespace
