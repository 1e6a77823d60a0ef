// The application database's encryption beside plain SQLite: 10,000 rows written in one
// transaction and read back, once through the encrypting file layer and once through SQLite's
// own, with the same rows, page size, WAL mode and temporary store. Prints both medians and
// their ratio (target: encrypted within 1.3x of plain).

#include "OVModels/AppDatabase/EncryptedVFS.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using OVModels::AppDatabase::EncryptedVFS;
namespace fs = std::filesystem;

constexpr int rowCount = 10'000;
constexpr int rounds = 9;

void writeAndRead(SQLite::Database& db)
{
    db.exec("CREATE TABLE LocationCluster(id TEXT PRIMARY KEY, name TEXT, load INTEGER, isAvailable INTEGER, score REAL)");
    {
        SQLite::Transaction transaction(db);
        SQLite::Statement insert(db, "INSERT INTO LocationCluster VALUES(?, ?, ?, ?, ?)");
        for (int i = 0; i < rowCount; ++i) {
            insert.bind(1, "cluster-" + std::to_string(i));
            insert.bind(2, "Location number " + std::to_string(i) + " with a name of ordinary length");
            insert.bind(3, i % 100);
            insert.bind(4, i % 2);
            insert.bind(5, i * 0.5);
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }
    SQLite::Statement select(db, "SELECT id, name, load, isAvailable, score FROM LocationCluster");
    long long total = 0;
    while (select.executeStep()) {
        total += select.getColumn(2).getInt() + static_cast<long long>(select.getColumn(1).getString().size());
    }
    if (total == 0) {
        std::fputs("nothing read back\n", stderr);
    }
}

double medianMilliseconds(const std::function<void(const fs::path&)>& run, const fs::path& folder)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const fs::path path = folder / ("bench-" + std::to_string(round) + ".db");
        const auto start = std::chrono::steady_clock::now();
        run(path);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(path.string() + suffix);
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main()
{
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / ("ov-apprealm-bench-" + std::to_string(random()));
    fs::create_directories(folder);
    EncryptedVFS::Key key{};
    std::generate(key.begin(), key.end(), [&] { return static_cast<std::uint8_t>(random()); });

    const double plain = medianMilliseconds(
        [](const fs::path& path) {
            SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("PRAGMA page_size=4096; PRAGMA temp_store=MEMORY; PRAGMA journal_mode=WAL");
            writeAndRead(db);
        },
        folder);
    const double encrypted = medianMilliseconds(
        [&key](const fs::path& path) {
            EncryptedVFS::KeyScope scope(path, key);
            auto db = EncryptedVFS::open(path);
            writeAndRead(db);
        },
        folder);
    fs::remove_all(folder);

    std::printf("%-44s %12s %12s %8s %8s\n", "10,000 rows, one write, read back (median)", "ours ms", "peer ms", "ratio", "target");
    std::printf("%-44s %12.2f %12.2f %8.2f %8.2f\n", "encrypted file layer vs plain SQLiteCpp", encrypted, plain,
                encrypted / plain, 1.3);
    return 0;
}
