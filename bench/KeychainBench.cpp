// The keychain item store's getString/setString over 1,000 items, beside a floor measured in
// the same run: a bare SQLiteCpp select (or insert) of the same row in a file with the same
// settings (WAL, synchronous FULL) plus one AES-256-GCM open (or seal) through EVP.

#include "SideBySide.hpp"

#include "OVSecurity/KeychainManager.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/Keychain/LinuxKeychain.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace K = Platform::Keychain;

constexpr int itemCount = 1000;

// Wraps at itemCount, so a benchmark may run for any number of rounds and still name a stored
// item: 0 and 1000 both give "account-0", and 1234 gives "account-234".
std::string key(std::int64_t i)
{
    return "account-" + std::to_string(i % itemCount);
}

// The temporary root, the store and its 1,000 items, made once for the run.
struct Fixture {
    // Order matters: the root variable, the main bundle, the group's folder and the shared
    // keychain are in place before the first setString. The floor database is then filled with the
    // same accounts and texts.
    Fixture()
    {
        std::string pattern = (fs::temp_directory_path() / "ov-bench-keychain-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        ::setenv("OV_ROOT", root.c_str(), 1);
        Platform::Bundle::setMain(std::make_shared<const Platform::Bundle>(
            root, nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}}));
        // The items' shared group, whose store lives in its group container.
        const auto group = OVSecurity::AccessGroups::applicationGroup();
        fs::create_directories(Platform::FileSystemLayout::groupContainer(group));
        K::Keychain::setShared(std::make_shared<K::LinuxKeychain>(
            K::LinuxKeychain::Options{std::vector<std::string>{group}, std::nullopt}));
        for (int i = 0; i < itemCount; ++i) {
            const auto item = OVSecurity::KeychainItem::userCredentials(key(i));
            manager.setString("secret value " + std::to_string(i), item);
            // Reads each item back before anything is timed, so that the get benchmark cannot end
            // up measuring failed lookups.
            if (manager.getString(item) != "secret value " + std::to_string(i)) {
                std::fprintf(stderr, "the keychain did not keep item %d\n", i);
                std::abort();
            }
        }

        floor = std::make_unique<SQLite::Database>((root / "floor.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        floor->exec("PRAGMA journal_mode=WAL");
        // Unlike the journal mode, which the file remembers, this setting belongs to the
        // connection, so it must be set on the one the benchmarks use.
        floor->exec("PRAGMA synchronous=FULL");
        // The UNIQUE pair does two jobs: its index serves the floor's select, and it raises the
        // conflict that INSERT OR REPLACE resolves in the insert benchmark.
        floor->exec("CREATE TABLE items (seq INTEGER PRIMARY KEY AUTOINCREMENT, service TEXT NOT NULL, account TEXT NOT NULL, "
                    "secret BLOB NOT NULL, UNIQUE (service, account))");
        // Must come before the first seal. The key lives in this object alone, so the floor's rows
        // can be opened during this run and not after it.
        RAND_bytes(masterKey, sizeof masterKey);
        for (int i = 0; i < itemCount; ++i) {
            const auto sealed = seal("secret value " + std::to_string(i));
            SQLite::Statement insert(*floor, "INSERT INTO items (service, account, secret) VALUES ('svc', ?, ?)");
            insert.bind(1, key(i));
            insert.bind(2, sealed.data(), static_cast<int>(sealed.size()));
            insert.exec();
        }
    }
    ~Fixture()
    {
        // Closes the database before its folder is deleted. The shared keychain and main bundle
        // are cleared as well, since both were set up for this temporary root.
        floor.reset();
        K::Keychain::setShared(nullptr);
        Platform::Bundle::setMain(nullptr);
        std::error_code error;
        fs::remove_all(root, error);
    }

    // Returns nonce, ciphertext and tag in one buffer: 12 bytes, the secret's length, then 16.
    // "secret value 7" has 14 bytes and gives 42. open relies on exactly this layout.
    std::vector<unsigned char> seal(const std::string& secret)
    {
        std::vector<unsigned char> out(12 + secret.size() + 16);
        // A new random nonce for each call: GCM loses its protection when a nonce is used twice
        // under one key.
        RAND_bytes(out.data(), 12);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int length = 0;
        EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, masterKey, out.data());
        // With no output buffer the bytes are authenticated but not encrypted. open must pass the
        // same "svc", or the tag does not match.
        EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>("svc"), 3);
        EVP_EncryptUpdate(context, out.data() + 12, &length, reinterpret_cast<const unsigned char*>(secret.data()),
                          static_cast<int>(secret.size()));
        EVP_EncryptFinal_ex(context, out.data() + 12 + length, &length);
        // The tag exists once the final call has been made, so it is fetched last and placed
        // behind the ciphertext.
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + secret.size());
        EVP_CIPHER_CTX_free(context);
        return out;
    }

    // Reverses seal and returns an empty string when the tag does not match. The input must have
    // at least the 28 bytes of nonce and tag, as the size is subtracted without a check; 42 bytes
    // give back 14.
    std::string open(const std::vector<unsigned char>& sealed)
    {
        std::string out(sealed.size() - 28, '\0');
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int length = 0;
        EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, masterKey, sealed.data());
        EVP_DecryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>("svc"), 3);
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &length, sealed.data() + 12,
                          static_cast<int>(out.size()));
        // The expected tag has to be set before the final call, which does the comparison. The
        // cast is there because the control function takes a non-const pointer, though it just
        // reads the tag here.
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(sealed.data() + sealed.size() - 16));
        const bool ok = EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + length, &length) == 1;
        EVP_CIPHER_CTX_free(context);
        return ok ? out : std::string();
    }

    fs::path root;
    OVSecurity::KeychainManager manager;
    std::unique_ptr<SQLite::Database> floor;
    unsigned char masterKey[32]{};
};

// Built on the first call, which each benchmark makes before its timed loop, so the setup is not
// measured. The benchmarks share the one instance, and what the set benchmarks write stays in it.
Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_Keychain_GetString(benchmark::State& state)
{
    auto& f = fixture();
    std::int64_t i = 0;
    for (auto _ : state) {
        auto value = f.manager.getString(OVSecurity::KeychainItem::userCredentials(key(i++)));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_Keychain_GetString);

void BM_Floor_SelectAndOpen(benchmark::State& state)
{
    auto& f = fixture();
    std::int64_t i = 0;
    for (auto _ : state) {
        // Prepared anew in each round, so the floor includes SQLite's parsing and planning as well
        // as the lookup.
        SQLite::Statement select(*f.floor, "SELECT secret FROM items WHERE service = 'svc' AND account = ?");
        select.bind(1, key(i++));
        select.executeStep();
        const auto column = select.getColumn(0);
        const auto* bytes = static_cast<const unsigned char*>(column.getBlob());
        // Copies the blob out while the statement still stands on its row, since the column's
        // pointer does not outlive that.
        auto value = f.open(std::vector<unsigned char>(bytes, bytes + column.getBytes()));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_Floor_SelectAndOpen);

void BM_Keychain_SetString(benchmark::State& state)
{
    auto& f = fixture();
    std::int64_t i = 0;
    for (auto _ : state) {
        // i is raised in a statement of its own: it is used in both arguments, whose order of
        // evaluation C++ leaves open.
        f.manager.setString("new value " + std::to_string(i), OVSecurity::KeychainItem::userCredentials(key(i)));
        ++i;
    }
}
BENCHMARK(BM_Keychain_SetString);

void BM_Floor_InsertAndSeal(benchmark::State& state)
{
    auto& f = fixture();
    std::int64_t i = 0;
    for (auto _ : state) {
        const auto sealed = f.seal("new value " + std::to_string(i));
        // The account already exists, so the old row is deleted and a new one written with a new
        // seq. The table stays at 1,000 rows however long the loop runs. Each insert is its own
        // transaction and so pays for its own commit.
        SQLite::Statement insert(*f.floor, "INSERT OR REPLACE INTO items (service, account, secret) VALUES ('svc', ?, ?)");
        insert.bind(1, key(i++));
        insert.bind(2, sealed.data(), static_cast<int>(sealed.size()));
        insert.exec();
    }
}
BENCHMARK(BM_Floor_InsertAndSeal);

} // namespace

int main(int argc, char** argv)
{
    // The names must match the functions registered above, as BENCHMARK names each benchmark after
    // its function. Each row pairs the store's operation with its floor.
    return SideBySide::run(argc, argv, "ours vs SQLite+AES-GCM floor (real time)",
                           {{"BM_Keychain_GetString", "BM_Floor_SelectAndOpen", 2.0},
                            {"BM_Keychain_SetString", "BM_Floor_InsertAndSeal", 1.5}});
}
