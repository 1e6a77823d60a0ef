/*
 * The tests write SQLite databases through an encrypting file layer and then inspect the raw bytes
 * on disk. A KeyScope ties a key to a path and has to be alive when EncryptedVFS::open is called
 * for it. The fixture supplies a temporary directory and a table of recognisable rows. From there
 * the tests look for plain text in the database and its WAL, damage the file or use another key
 * and expect a refusal, and kill a writing process to check what survives.
 */
#include "OVModels/AppDatabase/EncryptedVFS.hpp"

#include "tests/support/TempRoot.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace app_database_encrypted_vfs_tests {

using OVModels::AppDatabase::EncryptedVFS;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before a database opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives repeatable keys that differ between seeds: seed 1 starts at 31 and seed 2 at 62, and the
// bytes count up from there, wrapping at 256.
EncryptedVFS::Key keyOf(std::uint8_t seed)
{
    EncryptedVFS::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(seed * 31 + i);
    }
    return key;
}

// Stored in every row that fill writes, so finding it in a raw file or an error message means
// content leaked.
constexpr const char* marker = "marker-text-that-must-never-be-stored-plain";

class EncryptedVFSTest : public ::testing::Test {
protected:
    // Can be called again on a filled database, because the table is created only if missing and
    // rows are added. All rows go into one transaction, which rolls back if an exception leaves
    // before commit.
    void fill(SQLite::Database& db, int rows)
    {
        db.exec("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT)");
        SQLite::Transaction transaction(db);
        SQLite::Statement insert(db, "INSERT INTO t(v) VALUES(?)");
        for (int i = 0; i < rows; ++i) {
            insert.bind(1, std::string(marker) + std::to_string(i));
            insert.exec();
            // A stepped statement must be reset before its parameter can be bound again for the
            // next row.
            insert.reset();
        }
        transaction.commit();
    }
    static int count(SQLite::Database& db) { return db.execAndGet("SELECT count(*) FROM t").getInt(); }

    // Has to stay above path, whose initialiser uses it; members are initialised in declaration
    // order.
    TestSupport::TempRoot root;
    fs::path path = root.path() / "app.realm";
};

TEST_F(EncryptedVFSTest, PagesAndWALFramesAreNeverPlainAndReadBack)
{
    // Placed outside the inner block because the second open below needs the key as well.
    EncryptedVFS::KeyScope key(path, keyOf(1));
    {
        auto db = EncryptedVFS::open(path);
        fill(db, 3000);
        EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
        EXPECT_EQ(db.execAndGet("PRAGMA page_size").getInt(), 4096);
        // Committed frames sit in the WAL until a checkpoint: they are sealed too.
        ASSERT_TRUE(fs::exists(path.string() + "-wal"));
        // Makes sure the WAL really holds page data, so the search on the next line is not run on
        // an empty file.
        EXPECT_GT(fs::file_size(path.string() + "-wal"), 4096u);
        EXPECT_EQ(readAll(path.string() + "-wal").find(marker), std::string::npos);
        // Moves the WAL content into the main file and empties the WAL, so the search of the main
        // file covers all the rows.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        EXPECT_EQ(readAll(path).find(marker), std::string::npos);
        // A plain SQLite file begins with this text, so its absence shows that the header on the
        // first page is encrypted too.
        EXPECT_EQ(readAll(path).find("SQLite format 3"), std::string::npos);
    }
    // No journal or temporary file ever appeared beside it.
    for (const auto& entry : fs::directory_iterator(root.path())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "app.realm" || name == "app.realm-wal" || name == "app.realm-shm") << name;
    }
    auto db = EncryptedVFS::open(path, false);
    EXPECT_EQ(count(db), 3000);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    // Sorting in a temporary b-tree stays in memory.
    EXPECT_EQ(db.execAndGet("SELECT v FROM t ORDER BY v DESC LIMIT 1").getString(), std::string(marker) + "999");
}

// What must be refused leaves the file exactly as it was.
TEST_F(EncryptedVFSTest, RefusedOpensLeaveTheFileUnchanged)
{
    {
        EncryptedVFS::KeyScope key(path, keyOf(1));
        auto db = EncryptedVFS::open(path);
        fill(db, 500);
        // Puts every row in the main file, so the copy taken below is a complete database without
        // its WAL.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const std::string original = readAll(path);
    struct Row {
        std::string name;
        std::function<void()> damage;
        EncryptedVFS::Key key;
    };
    const std::vector<Row> rows{
        {"wrong key", [] {}, keyOf(2)},
        {"flipped byte in page 1", [&] {
             auto bytes = original;
             bytes[100] ^= 0x01;
             writeAll(path, bytes);
         },
         keyOf(1)},
        {"flipped byte in a tag", [&] {
             auto bytes = original;
             // Offset 8172 lies in the second page, 12 bytes into its last 32, so the row data
             // before it is untouched.
             bytes[4096 + 4064 + 12] ^= 0x80;
             writeAll(path, bytes);
         },
         keyOf(1)},
        {"pages swapped", [&] {
             auto bytes = original;
             // Exchanges the second and third pages. Each page stays intact byte for byte, so it
             // can be refused only if its position is checked as well.
             std::swap_ranges(bytes.begin() + 4096, bytes.begin() + 8192, bytes.begin() + 8192);
             writeAll(path, bytes);
         },
         keyOf(1)},
    };
    for (const auto& row : rows) {
        // The order matters: restore the file, remove the WAL and index left by the previous row
        // so they cannot affect this one, and only then do the damage.
        writeAll(path, original);
        fs::remove(path.string() + "-wal");
        fs::remove(path.string() + "-shm");
        row.damage();
        // Read after the damage, so the final comparison shows that the refused attempt itself
        // wrote nothing.
        const std::string before = readAll(path);
        EncryptedVFS::KeyScope key(path, row.key);
        bool failed = false;
        try {
            auto db = EncryptedVFS::open(path, false);
            // A damaged page past the first fails when it is read.
            db.exec("SELECT count(*), max(v) FROM t");
            // Reached only if opening and reading succeeded. The row passes when any of the three
            // steps throws.
            db.exec("INSERT INTO t(v) VALUES('x')");
        } catch (const SQLite::Exception& error) {
            failed = true;
            EXPECT_EQ(std::string(error.what()).find(marker), std::string::npos);
        }
        EXPECT_TRUE(failed) << row.name;
        EXPECT_EQ(readAll(path), before) << row.name;
    }

    // A plain database opened as an encrypted one.
    const fs::path plainPath = root.path() / "plain.db";
    {
        SQLite::Database plain(plainPath.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        plain.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('plain')");
    }
    const std::string plainBefore = readAll(plainPath);
    // A key is in scope here, so the refusal comes from the file's content and not from a missing
    // key.
    EncryptedVFS::KeyScope plainKey(plainPath, keyOf(1));
    EXPECT_THROW(EncryptedVFS::open(plainPath, false), SQLite::Exception);
    EXPECT_EQ(readAll(plainPath), plainBefore);

    // Without a key in scope nothing is opened or made.
    const fs::path keyless = root.path() / "keyless.realm";
    EXPECT_THROW(EncryptedVFS::open(keyless), SQLite::Exception);
    // The refusal must come before the file is created, or an empty file would be left behind.
    EXPECT_FALSE(fs::exists(keyless));
}

// A writer killed in the middle of its transactions: the file reopens with every committed
// transaction and nothing of the interrupted one.
TEST_F(EncryptedVFSTest, WriterKilledMidWriteReopensConsistent)
{
    constexpr int batch = 200;
    {
        // The scope closes the connection before the fork, since an SQLite connection must not be
        // carried into a child process.
        EncryptedVFS::KeyScope key(path, keyOf(3));
        auto db = EncryptedVFS::open(path);
        fill(db, batch);
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The child must not return into the test framework, so exceptions are swallowed and it
        // ends through _exit, which runs none of the inherited cleanup.
        try {
            EncryptedVFS::KeyScope key(path, keyOf(3));
            auto db = EncryptedVFS::open(path, false);
            for (int round = 0;; ++round) {
                SQLite::Transaction transaction(db);
                SQLite::Statement insert(db, "INSERT INTO t(v) VALUES(?)");
                for (int i = 0; i < batch; ++i) {
                    insert.bind(1, std::string(200, 'x'));
                    insert.exec();
                    insert.reset();
                }
                transaction.commit();
                // Signals after the fourth commit, when the file holds 200 + 4 * 200 = 1000 rows,
                // and then keeps writing until killed.
                if (round == 3) {
                    const char one = 1;
                    (void)!::write(ready[1], &one, 1);
                }
            }
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char signal = 0;
    // The parent has closed its write end, so if the child dies early this read returns 0 and the
    // test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::usleep(3000);
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so it no longer holds the file or its locks when the parent
    // reopens it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    // A child that stopped on an exception would have exited normally, and the test would not have
    // interrupted any writing.
    ASSERT_TRUE(WIFSIGNALED(status));

    EncryptedVFS::KeyScope key(path, keyOf(3));
    auto db = EncryptedVFS::open(path, false);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    const int rows = count(db);
    // The first batch and the four signalled ones are the minimum; later commits before the kill
    // may add more.
    EXPECT_GE(rows, 5 * batch);
    // Each transaction adds exactly 200 rows, so a remainder would mean that part of an
    // interrupted one was kept.
    EXPECT_EQ(rows % batch, 0);
    // Shows that the recovered file also accepts new writes.
    fill(db, 1);
    EXPECT_EQ(count(db), rows + 1);
}

} // namespace app_database_encrypted_vfs_tests
