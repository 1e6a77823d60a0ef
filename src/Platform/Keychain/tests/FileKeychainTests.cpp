// File keychains on real files: creation, pass phrases, locking, PKCS#12 import and identity
// lookup, tampering and concurrent creation.

#include "../../../OVSecurity/tests/Pkcs12TestSupport.hpp"
#include "../../../OVSecurity/tests/SecurityTestSupport.hpp"

#include "Platform/Keychain/FileKeychainFormat.hpp"
#include "Platform/Keychain/LinuxKeychain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace {

namespace K = Platform::Keychain;
namespace fs = std::filesystem;
using SecurityTestSupport::TempFolder;

// The cost is set through a static call and would outlast the fixture, so the destructor withdraws
// it with nullopt.
class FileKeychainTest : public ::testing::Test {
protected:
    FileKeychainTest() { K::FileKeychainFormat::setCostForNewFilesForTesting(10); }
    ~FileKeychainTest() override { K::FileKeychainFormat::setCostForNewFilesForTesting(std::nullopt); }

    // Gives a null reference when creation fails, since EXPECT does not stop the test; a caller
    // that needs the file must assert on it.
    K::FileKeychainRef create(const std::string& pass = "pass phrase")
    {
        K::FileKeychainRef file;
        EXPECT_EQ(keychain.keychainCreate(path, K::bytes(pass), &file), 0);
        return file;
    }

    // Opens and unlocks through the fixture's own keychain, so the pass phrase is tested against
    // what is on disk at path.
    K::FileKeychainRef reopen(const std::string& pass = "pass phrase")
    {
        K::FileKeychainRef file;
        EXPECT_EQ(keychain.keychainOpen(path, &file), 0);
        EXPECT_EQ(keychain.keychainUnlock(file, K::bytes(pass)), 0);
        return file;
    }

    // Reads in binary so that bytes compare exactly. A file that cannot be opened reads as empty.
    static K::Bytes readAll(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return K::Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // Must stay declared before path, whose initialiser calls folder.path().
    TempFolder folder;
    // The fixture does not make the folders "new" and "app"; keychainCreate has to, and the first
    // test checks the mode of the inner one.
    std::string path = (folder.path() / "new" / "app" / ".mmm").string();
    K::LinuxKeychain keychain{K::LinuxKeychain::Options{std::vector<std::string>{}, std::string("/opt/app")}};
};

TEST_F(FileKeychainTest, CreationMakesAPrivateFileOnceInPrivateFolders)
{
    auto file = create();
    ASSERT_TRUE(file);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: owner read and
    // write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto bytes = readAll(path);
    const auto header = K::FileKeychainFormat::parseHeader(bytes);
    ASSERT_TRUE(header.has_value());
    // The cost set by the fixture's constructor must show up in the header of the new file.
    EXPECT_EQ(header->cost, 10);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "OVKCHAIN");

    K::FileKeychainRef again;
    // A second creation must neither replace the file nor touch it, even with another pass phrase,
    // hence the byte comparison after it.
    EXPECT_EQ(keychain.keychainCreate(path, K::bytes("other"), &again), K::Status::duplicateKeychain);
    EXPECT_EQ(readAll(path), bytes);
    std::uint32_t status = 0;
    EXPECT_EQ(keychain.keychainGetStatus(file, &status), 0);
    // 7 includes the unlock bit, whose value the next test shows to be 1, so a keychain is
    // unlocked right after its creation.
    EXPECT_EQ(status, 7u);
}

TEST_F(FileKeychainTest, PassPhrasesLockingAndUnreadableFiles)
{
    // The reference from create is dropped; the one used below comes from keychainOpen, which must
    // hand it out locked.
    create();
    K::FileKeychainRef file;
    ASSERT_EQ(keychain.keychainOpen(path, &file), 0);
    std::uint32_t status = 0;
    keychain.keychainGetStatus(file, &status);
    EXPECT_EQ(status & K::kSecUnlockStateStatus, 0u);
    // A refused pass phrase must not spoil the reference: the right one works on it straight
    // afterwards.
    EXPECT_EQ(keychain.keychainUnlock(file, K::bytes("wrong")), K::Status::authFailed);
    EXPECT_EQ(keychain.keychainUnlock(file, K::bytes("pass phrase")), 0);
    keychain.keychainGetStatus(file, &status);
    EXPECT_EQ(status & K::kSecUnlockStateStatus, 1u);
    EXPECT_EQ(keychain.keychainLock(file), 0);
    keychain.keychainGetStatus(file, &status);
    EXPECT_EQ(status & K::kSecUnlockStateStatus, 0u);
    const auto bundle = Pkcs12TestSupport::makeBundle("p12 pass");
    std::vector<K::ImportedItem> items;
    // The bundle and its password are good, so the refusal can only come from the keychain having
    // been locked above.
    EXPECT_EQ(keychain.itemImport(bundle.p12, "p12 pass", file, &items), K::Status::interactionNotAllowed);

    // Each case damages a good file at path in its own way and names the status that unlocking
    // must then give.
    struct Case {
        const char* name;
        std::function<void()> damage;
        K::OSStatus status;
    };
    // Read once while the file is intact; the loop restores it from here, and two cases edit a
    // copy of it.
    const auto original = readAll(path);
    const std::vector<Case> cases = {
        {"missing", [&] { fs::remove(path); }, K::Status::noSuchKeychain},
        {"a link planted at the name", [&] { fs::remove(path); fs::create_symlink(folder.path(), path); }, K::Status::io},
        {"a folder at the name", [&] { fs::remove(path); fs::create_directory(path); }, K::Status::io},
        {"not a keychain", [&] { std::ofstream(path) << "hello, this is not a keychain at all, not even close"; },
         K::Status::invalidKeychain},
        {"header edited", [&] {
             auto bytes = original;
             // Flips one bit. The expected authFailed, not invalidKeychain, means the header still
             // parses but the right pass phrase no longer opens the file.
             bytes[20] ^= 1;
             std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
         }, K::Status::authFailed},
        {"cost above the limit", [&] {
             auto bytes = original;
             // Here the expected status is invalidKeychain: a cost of 21 is turned down as a bad
             // file, not as a wrong pass phrase.
             bytes[10] = 21;
             std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
         }, K::Status::invalidKeychain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        // The error_code overload keeps a missing file from throwing; after the first round path
        // is already gone.
        fs::remove(path, error);
        {
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size()));
        }
        c.damage();
        // The reference was opened before any damage was done, so these statuses show that
        // unlocking looks at the file again.
        EXPECT_EQ(keychain.keychainUnlock(file, K::bytes("pass phrase")), c.status);
        // remove_all also clears the directory case, and for the link it removes the link itself,
        // not the folder it points to.
        fs::remove_all(path, error);
    }
}

TEST_F(FileKeychainTest, ImportedIdentitiesAreFoundByCertificateFromANewInstance)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy algorithms" : "modern algorithms");
        std::error_code error;
        // The second round uses the same path, and create would report a duplicate if the first
        // file were still there.
        fs::remove(path, error);
        auto file = create();
        const auto bundle = Pkcs12TestSupport::makeBundle("p12 pass", legacy);
        std::vector<K::ImportedItem> items;
        ASSERT_EQ(keychain.itemImport(bundle.p12, "p12 pass", file, &items), 0);
        ASSERT_FALSE(items.empty());
        // The identity must come first; std::get throws, and so fails the test, if the front item
        // is a plain certificate.
        const auto identity = std::get<K::IdentityRef>(items.front());
        EXPECT_EQ(identity->certificate->der, bundle.certificate);
        EXPECT_FALSE(identity->privateKey.empty());
        // Again: no error, the same identity.
        std::vector<K::ImportedItem> again;
        ASSERT_EQ(keychain.itemImport(bundle.p12, "p12 pass", file, &again), 0);
        EXPECT_EQ(std::get<K::IdentityRef>(again.front())->privateKey, identity->privateKey);

        // A second instance shares no memory with the first, so whatever it finds must have been
        // written to the file.
        K::LinuxKeychain later{K::LinuxKeychain::Options{std::vector<std::string>{}, std::string("/opt/app")}};
        K::FileKeychainRef opened;
        ASSERT_EQ(later.keychainOpen(path, &opened), 0);
        ASSERT_EQ(later.keychainUnlock(opened, K::bytes("pass phrase")), 0);
        K::IdentityRef found;
        // The lookup gets only the certificate's DER, and the private key has to come back from
        // the keychain.
        ASSERT_EQ(later.identityCreateWithCertificate(opened, std::make_shared<K::Certificate>(K::Certificate{bundle.certificate}),
                                                      &found),
                  0);
        EXPECT_EQ(found->privateKey, identity->privateKey);
        // A certificate from another bundle, never imported, must give itemNotFound rather than
        // the one identity that is there.
        const auto stranger = Pkcs12TestSupport::makeBundle("x", false, "stranger");
        EXPECT_EQ(later.identityCreateWithCertificate(opened, std::make_shared<K::Certificate>(K::Certificate{stranger.certificate}),
                                                      &found),
                  K::Status::itemNotFound);
        // The key never sits in the file in the clear.
        const auto bytes = readAll(path);
        // std::search returns the end when the key's bytes are absent. An empty key would match at
        // the start and fail here, so the check cannot pass for lack of a key.
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), identity->privateKey.begin(), identity->privateKey.end()), bytes.end());
    }
}

TEST_F(FileKeychainTest, RefusedAndMalformedBundles)
{
    auto file = create();
    const auto bundle = Pkcs12TestSupport::makeBundle("right");
    // Taken before the imports, to show at the end that three refusals left the file byte for byte
    // the same.
    const auto before = readAll(path);
    std::vector<K::ImportedItem> items;
    EXPECT_EQ(keychain.itemImport(bundle.p12, "wrong", file, &items), K::Status::authFailed);
    EXPECT_EQ(keychain.itemImport(K::bytes("not a bundle at all"), "right", file, &items), K::Status::decode);
    auto truncated = bundle.p12;
    // Half a bundle still starts like a real one, but its outer DER length promises more bytes
    // than are left.
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(keychain.itemImport(truncated, "right", file, &items), K::Status::decode);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(readAll(path), before);
}

// Eight threads race to create the same path, each with its own pass phrase; one must win and
// seven must see a duplicate.
TEST_F(FileKeychainTest, ConcurrentCreationsMakeOneFile)
{
    std::vector<std::thread> threads;
    std::vector<K::OSStatus> statuses(8);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes its own
        // element of a vector already at full size, so no lock is needed.
        threads.emplace_back([&, i] {
            K::FileKeychainRef file;
            statuses[i] = keychain.keychainCreate(path, K::bytes("pass " + std::to_string(i)), &file);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), K::Status::duplicateKeychain), 7);
    // The winner's index gives its pass phrase: if statuses[3] is 0, "pass 3" must unlock the
    // file. That rules out a file written by a thread that was told it lost.
    const auto winner = static_cast<std::size_t>(std::find(statuses.begin(), statuses.end(), 0) - statuses.begin());
    reopen("pass " + std::to_string(winner));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1);
}

} // namespace
