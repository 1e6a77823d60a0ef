// The application database beside plain SQLite, in one run:
// - mapping: 10,000 objects written in one write and read back into values through the object
//   database, beside SQLiteCpp writing and reading the same rows into the same values (target:
//   within 1.5x);
// - encryption: 10,000 rows written in one transaction and read back, once through the
//   encrypting file layer and once through SQLite's own, with the same rows, page size, WAL mode
//   and temporary store (target: encrypted within 1.3x of plain).
// Prints each median beside its peer's with the ratio.

#include "OVModels/AppDatabase/EncryptedVFS.hpp"
#include "OVModels/Database/Realm.hpp"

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

// Both comparisons handle this many rows. Each round makes a new database file, writes the rows in
// one transaction, reads them back and deletes the file, so no round meets another's data. The
// object database and its peer share one timing loop through a pair of functions, while the two
// file layers run the same SQL on a connection that their caller opened.
constexpr int rowCount = 10'000;
// Odd, so the median is one of the measured times: index 4 of nine sorted values. No round is set
// aside as a warm-up.
constexpr int rounds = 9;

// ---- Mapping ----

class BenchLocation : public OVModels::ObjectBase {
    OVAVREALM_OBJECT_CLASS(BenchLocation)
    BenchLocation() : ObjectBase(schema()) { }
    // The closing numbers 0 to 4 follow the order of the columns listed in schema() below; keep
    // the two lists in step.
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::string, name, Name, 1)
    OVAVREALM_PROPERTY(std::int64_t, load, Load, 2)
    OVAVREALM_PROPERTY(bool, isAvailable, IsAvailable, 3)
    OVAVREALM_PROPERTY(double, score, Score, 4)
};

const OVModels::ObjectSchema& BenchLocation::schema()
{
    using OVModels::PropertyType;
    // A function-local static is built once, on first use, and lives until the program ends, so
    // the reference handed to every object's base class stays valid.
    static const OVModels::ObjectSchema value{"BenchLocation",
        {{"id", PropertyType::text}, {"name", PropertyType::text}, {"load", PropertyType::integer},
            {"isAvailable", PropertyType::boolean}, {"score", PropertyType::real}}};
    return value;
}

// What both sides write and read back.
struct Row {
    std::string id;
    std::string name;
    std::int64_t load = 0;
    bool isAvailable = false;
    double score = 0;
};

const std::vector<Row>& rows()
{
    // Built on the first call and shared from then on. Row 3, for example, is cluster-3 with load
    // 3, not available, score 1.5.
    static const std::vector<Row> value = [] {
        std::vector<Row> result;
        for (int i = 0; i < rowCount; ++i) {
            result.push_back(Row{"cluster-" + std::to_string(i),
                "Location number " + std::to_string(i) + " with a name of ordinary length", i % 100, i % 2 == 0,
                i * 0.5});
        }
        return result;
    }();
    return value;
}

OVModels::RealmConfiguration mappingConfiguration(const fs::path& path)
{
    // Writing and reading open the file with the same version and the same single class, so the
    // second opening finds the schema the first one left.
    OVModels::RealmConfiguration configuration;
    configuration.fileURL = path;
    configuration.schemaVersion = 1;
    configuration.objectTypes = {BenchLocation::schema()};
    return configuration;
}

void writeOurs(const fs::path& path)
{
    // Opening the database happens inside the timed function, as it does in writePeer, so both
    // figures include creating the file and its table.
    auto realm = OVModels::Realm::open(mappingConfiguration(path));
    realm->write([&] {
        for (const auto& row : rows()) {
            // A new object for each row, so the cost of making one is part of the figure.
            BenchLocation object;
            object.setId(row.id);
            object.setName(row.name);
            object.setLoad(row.load);
            object.setIsAvailable(row.isAvailable);
            object.setScore(row.score);
            realm->add(object);
        }
    });
}

std::vector<Row> readOurs(const fs::path& path)
{
    auto realm = OVModels::Realm::open(mappingConfiguration(path));
    std::vector<Row> result;
    for (const auto& object : realm->objects<BenchLocation>()) {
        // The fields are copied out into plain values, so both sides end with the same result type
        // and the objects' own reading cost is counted.
        result.push_back(Row{object.id(), object.name(), object.load(), object.isAvailable(), object.score()});
    }
    return result;
}

// The table the object database makes for the class, so both sides store alike.
void writePeer(const fs::path& path)
{
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE BenchLocation(id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL DEFAULT '', load INTEGER "
            "NOT NULL DEFAULT 0, isAvailable INTEGER NOT NULL DEFAULT 0, score REAL NOT NULL DEFAULT 0.0)");
    // One transaction matches the single write of the object database. Without it SQLite would
    // commit after each insert, and the comparison would measure commits. Left uncommitted, it
    // rolls back when destroyed.
    SQLite::Transaction transaction(db);
    // Prepared once and run again for each row, so the SQL is parsed a single time.
    SQLite::Statement insert(db, "INSERT INTO BenchLocation VALUES(?, ?, ?, ?, ?)");
    for (const auto& row : rows()) {
        insert.bind(1, row.id);
        insert.bind(2, row.name);
        insert.bind(3, static_cast<int64_t>(row.load));
        insert.bind(4, row.isAvailable ? 1 : 0);
        insert.bind(5, row.score);
        insert.exec();
        // A statement that has run must be reset before new values can be bound to it.
        insert.reset();
    }
    transaction.commit();
}

std::vector<Row> readPeer(const fs::path& path)
{
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
    // The text primary key leaves the table its separate rowid, which here grows with each insert,
    // so rows come back in the order written. SQL promises no order without this clause.
    SQLite::Statement select(db, "SELECT id, name, load, isAvailable, score FROM BenchLocation ORDER BY rowid");
    std::vector<Row> result;
    while (select.executeStep()) {
        result.push_back(Row{select.getColumn(0).getString(), select.getColumn(1).getString(),
            select.getColumn(2).getInt64(), select.getColumn(3).getInt() != 0, select.getColumn(4).getDouble()});
    }
    return result;
}

struct Medians {
    double write = 0;
    double read = 0;
};

// Each round writes a new file, then reads it back.
Medians mappingMedians(const std::function<void(const fs::path&)>& write,
    const std::function<std::vector<Row>(const fs::path&)>& read, const fs::path& folder)
{
    std::vector<double> writes;
    std::vector<double> reads;
    for (int round = 0; round < rounds; ++round) {
        // A new name each round, because writePeer's CREATE TABLE would fail on a file that
        // already has the table.
        const fs::path path = folder / ("mapping-" + std::to_string(round) + ".db");
        auto start = std::chrono::steady_clock::now();
        write(path);
        writes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        // The rows are kept until the round ends, so freeing them falls outside the read time, and
        // so does the comparison below.
        const auto values = read(path);
        reads.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (values.size() != rows().size() || values.back().name != rows().back().name) {
            std::fputs("the rows read back differ from those written\n", stderr);
        }
        // SQLite may leave these companion files beside the database. Removing one that does not
        // exist is not an error.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            fs::remove(path.string() + suffix);
        }
    }
    // The two lists are sorted apart, so the two medians may come from different rounds.
    std::sort(writes.begin(), writes.end());
    std::sort(reads.begin(), reads.end());
    return Medians{writes[writes.size() / 2], reads[reads.size() / 2]};
}

// ---- Encryption ----

void writeAndRead(SQLite::Database& db)
{
    db.exec("CREATE TABLE LocationCluster(id TEXT PRIMARY KEY, name TEXT, load INTEGER, isAvailable INTEGER, score REAL)");
    {
        // The inner block ends the insert statement and the transaction before the read begins.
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
        // Uses the load and the name of each row, so the text is really fetched. Row 0 alone adds
        // 0 + 48, so a total of zero means that no rows came back.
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
        // The whole run is timed as one figure: opening, creating the table, writing, reading and
        // closing.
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
    // The random number keeps two benches running at once out of each other's files.
    const fs::path folder = fs::temp_directory_path() / ("ov-apprealm-bench-" + std::to_string(random()));
    fs::create_directories(folder);
    EncryptedVFS::Key key{};
    // Each byte is the low eight bits of a fresh random number, so the key differs from run to run
    // and is not stored.
    std::generate(key.begin(), key.end(), [&] { return static_cast<std::uint8_t>(random()); });

    // Builds the shared rows now; otherwise the first timed write would pay for it.
    rows();
    const auto ours = mappingMedians(writeOurs, readOurs, folder);
    const auto peer = mappingMedians(writePeer, readPeer, folder);

    const double plain = medianMilliseconds(
        [](const fs::path& path) {
            SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            // The page size has to come first, since SQLite cannot change it once the database is
            // in WAL mode.
            db.exec("PRAGMA page_size=4096; PRAGMA temp_store=MEMORY; PRAGMA journal_mode=WAL");
            writeAndRead(db);
        },
        folder);
    const double encrypted = medianMilliseconds(
        [&key](const fs::path& path) {
            // Ties the key to this path before open, which is given no key itself. Declared first,
            // it is destroyed after the database has closed.
            EncryptedVFS::KeyScope scope(path, key);
            auto db = EncryptedVFS::open(path);
            writeAndRead(db);
        },
        folder);
    fs::remove_all(folder);

    std::printf("%-52s %12s %12s %8s %8s\n", "10,000 rows, one write, read back (median)", "ours ms", "peer ms", "ratio",
        "target");
    // Ratios are ours over the peer's, so lower is better: 30 ms against 20 ms prints 1.50. The
    // targets are printed beside them but not compared, and the exit code does not depend on them.
    std::printf("%-52s %12.2f %12.2f %8.2f %8.2f\n", "objects written in one write vs SQLiteCpp inserts", ours.write,
        peer.write, ours.write / peer.write, 1.5);
    std::printf("%-52s %12.2f %12.2f %8.2f %8.2f\n", "objects read into values vs one SQLiteCpp SELECT", ours.read,
        peer.read, ours.read / peer.read, 1.5);
    std::printf("%-52s %12.2f %12.2f %8.2f %8.2f\n", "encrypted file layer vs plain SQLiteCpp", encrypted, plain,
        encrypted / plain, 1.3);
    return 0;
}
