#pragma once
// An SQLite file layer that keeps every database page encrypted at rest: pages of 4096 bytes
// whose last 32 bytes SQLite leaves to us (reserved bytes) hold a random 12-byte nonce and the
// 16-byte tag of AES-256-GCM over the rest of the page, with the page number as associated
// data. The same holds for the page images in WAL frames (their headers stay as SQLite writes
// them). Only the main file and its WAL are opened through it: journals and temporary files are
// refused, so no page is ever written in plain text (the database runs in WAL mode with its
// temporary store in memory).
//
// A page that does not authenticate (wrong key, a flipped byte, a plain-text database) fails the
// read with SQLITE_IOERR_DATA and nothing is written; only a torn last WAL frame (a writer killed
// mid-write) reads as zeros, which SQLite's own frame checksum then rejects.
//
//   EncryptedVFS::KeyScope key(path, key32);          // the key for this file while it lives
//   SQLite::Database db = EncryptedVFS::open(path);     // configured as described above

#include <SQLiteCpp/Database.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace OVModels::AppDatabase {

class EncryptedVFS {
public:
    static constexpr const char* vfsName = "orvanta-encrypted";
    static constexpr int pageSize = 4096;
    static constexpr int reservedBytes = 32;
    using Key = std::array<std::uint8_t, 32>;

    // Registers the layer once per process (never as the default). std::runtime_error when
    // SQLite refuses it.
    static void registerOnce();

    // Makes `key` the key of the database file at `path` (and of its WAL) for opens made while
    // the scope lives. The key is wiped when the scope ends. Scopes of one path nest; the newest
    // wins. std::invalid_argument for an empty path.
    class KeyScope {
    public:
        KeyScope(const std::filesystem::path& path, const Key& key);
        ~KeyScope();
        KeyScope(const KeyScope&) = delete;
        KeyScope& operator=(const KeyScope&) = delete;

    private:
        std::string path_;
        std::uint64_t id_;
    };

    // Opens (creating when `create`) the database through the layer, sets 4096-byte pages with
    // 32 reserved bytes, WAL mode and the temporary store in memory, and reads the schema so a
    // wrong key fails here. Throws SQLite::Exception when the file cannot be opened or read; a
    // file without a key in scope cannot be opened.
    static SQLite::Database open(const std::filesystem::path& path, bool create = true);
};

} // namespace OVModels::AppDatabase
