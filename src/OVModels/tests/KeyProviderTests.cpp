/*
 * Checks that two secrets are derived reproducibly from one stored 32-byte secret, and how the
 * file holding that secret is created, shared and refused. Fixed expected texts pin the derivation
 * for both the fake and the file provider. The remaining tests work on the default path inside a
 * temporary root, so a root has to exist before a path is asked for or a provider is made. They
 * compare derived values, file modes and directory contents, and require that a malformed file
 * raises an error and stays unchanged.
 */
#include "OVModels/Crypto/KeyProvider.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using OVModels::FakeKeyProvider;
using OVModels::FileKeyProvider;
using OVModels::KeyProviderError;

namespace {

// Bytes 00 to 1f, the same input key as in the commands noted below. Changing it means computing
// both expected texts anew.
std::array<std::uint8_t, 32> counting()
{
    std::array<std::uint8_t, 32> secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) {
        secret[i] = static_cast<std::uint8_t>(i);
    }
    return secret;
}

// Writes the high half of each byte first, so 0x1f becomes "1f", matching the form of the expected
// constants.
std::string hex(const Platform::SecretBytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat reports on a link itself and does not follow it. The mask drops the file-type bits and
// keeps the permission bits together with setuid, setgid and sticky, so an unexpected special bit
// shows up too.
mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// Made with:
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:000102…1f
//     -kdfopt "info:orvanta key provider: private keychain pass phrase v1" HKDF
//   openssl kdf -keylen 48 -kdfopt digest:SHA256 -kdfopt hexkey:000102…1f
//     -kdfopt "info:orvanta key provider: token key wrapping key+iv v1" HKDF
constexpr const char* countingPassphrase = "d2c205c2a44e7faf5a589dce734ac1a006f1999063342bf34c63c178ab987650";
// 96 digits for 48 bytes. This one is compared after hex(), whereas the passphrase is itself the
// 64-digit text.
constexpr const char* countingWrapping =
    "f13413ff7088605d1bca3ca16a7c84193c389637c571639c7f73a4b722832c624a5d29a3e0cf33150314e6d2a1173b1c";

TEST(KeyProvider, DerivesBothSecretsWithHkdfUnderSeparateLabels)
{
    FakeKeyProvider fake(counting());
    EXPECT_EQ(std::string(fake.privateKeychainPassphrase()), countingPassphrase);
    EXPECT_EQ(hex(fake.tokenKeyWrappingKeyIv()), countingWrapping);
    // One request counted for each of the two derivations above.
    EXPECT_EQ(fake.requests(), 2);

    // The file provider derives the same way from the same stored secret.
    TestSupport::TempRoot root;
    const auto path = root.path() / "given.secret";
    {
        // The inner block closes the stream, so all 32 bytes are written out before the provider
        // opens the file.
        std::ofstream out(path, std::ios::binary);
        const auto secret = counting();
        out.write(reinterpret_cast<const char*>(secret.data()), secret.size());
    }
    ::chmod(path.c_str(), 0600);
    FileKeyProvider provider(path);
    EXPECT_EQ(std::string(provider.privateKeychainPassphrase()), countingPassphrase);
    EXPECT_EQ(hex(provider.tokenKeyWrappingKeyIv()), countingWrapping);
}

TEST(KeyProvider, MakesAMissingSecretOnceAndEveryLaterProviderReadsTheSame)
{
    TestSupport::TempRoot root;
    const auto path = FileKeyProvider::defaultPath();
    EXPECT_EQ(path, Platform::FileSystemLayout::userData() / "orvanta" / "key-provider.secret");
    // An ASSERT, so the test stops here, before a provider writes anything, if the default path
    // does not lie below the temporary root.
    ASSERT_EQ(path.string().rfind(root.path().string(), 0), 0u) << path;

    // Providers racing to make it (as processes starting together would) end up sharing one.
    std::vector<std::string> passphrases(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < passphrases.size(); ++i) {
        // i is copied for each thread, and the vector was sized beforehand, so every thread writes
        // its own string without a lock. Each one also makes its own provider, so they can meet
        // just through the file.
        threads.emplace_back([&, i] {
            FileKeyProvider provider;
            passphrases[i] = std::string(provider.privateKeychainPassphrase());
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& passphrase : passphrases) {
        EXPECT_EQ(passphrase, passphrases.front());
    }
    EXPECT_EQ(passphrases.front().size(), 64u);
    EXPECT_EQ(passphrases.front().find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(fs::file_size(path), 32u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);
    // The secret is the single entry in its directory: the race leaves no temporary or lock file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

    // A later launch: same secrets; the two derivations differ from each other.
    FileKeyProvider later;
    EXPECT_EQ(std::string(later.privateKeychainPassphrase()), passphrases.front());
    const auto wrapping = later.tokenKeyWrappingKeyIv();
    EXPECT_EQ(wrapping.size(), 48u);
    // HKDF output for a shorter length is the start of the longer one when key and label are
    // equal. The first 64 digits (32 bytes) would therefore match the passphrase if both
    // derivations used one label.
    EXPECT_NE(hex(wrapping).substr(0, 64), passphrases.front());

    // Another user (another root) gets another secret.
    TestSupport::TempRoot otherRoot;
    EXPECT_NE(std::string(FileKeyProvider().privateKeychainPassphrase()), passphrases.front());
}

TEST(KeyProvider, ADamagedSecretIsAnErrorAndIsLeftAsItIs)
{
    struct Case {
        const char* name;
        std::string bytes;
        mode_t mode;
        bool asLink;
    };
    // Lengths 31 and 33 enclose the required 32. The last two rows have the right length, so the
    // refusal must come from the mode or from the link.
    const Case cases[] = {
        {"empty", "", 0600, false},
        {"short", std::string(31, 'k'), 0600, false},
        {"long", std::string(33, 'k'), 0600, false},
        {"readable by others", std::string(32, 'k'), 0644, false},
        {"a link to a good one", std::string(32, 'k'), 0600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempRoot root;
        const auto path = FileKeyProvider::defaultPath();
        fs::create_directories(path.parent_path());
        ::chmod(path.parent_path().c_str(), 0700);
        // For a link, the bytes and the mode go to a separate file outside the provider's
        // directory, and the default path merely points at it.
        const auto written = c.asLink ? root.path() / "target" : path;
        // The temporary stream is destroyed at the end of this statement, so the content is on
        // file before the mode is changed and the provider reads it.
        std::ofstream(written, std::ios::binary) << c.bytes;
        ::chmod(written.c_str(), c.mode);
        if (c.asLink) {
            fs::create_symlink(written, path);
        }

        FileKeyProvider provider;
        try {
            provider.tokenKeyWrappingKeyIv();
            // ADD_FAILURE does not return, so the checks below still show what became of the file.
            ADD_FAILURE() << "a damaged secret was used";
        } catch (const KeyProviderError& error) {
            EXPECT_NE(std::string(error.what()).find("key-provider.secret"), std::string::npos) << error.what();
            // The message names the file but must not quote its content. The repeated letter k
            // makes any leaked run of four bytes easy to find.
            EXPECT_EQ(std::string(error.what()).find("kkkk"), std::string::npos) << error.what();
        }
        // A second call on the same provider fails as well: the first error neither repaired the
        // file nor left a usable secret in memory.
        EXPECT_THROW(provider.privateKeychainPassphrase(), KeyProviderError);
        EXPECT_EQ(fs::is_symlink(path), c.asLink);
        EXPECT_EQ(contents(written), c.bytes);
        // Looks at the written file and not at the default path, where lstat would report the mode
        // of the link.
        EXPECT_EQ(modeOf(written), c.mode);
    }
}

} // namespace
