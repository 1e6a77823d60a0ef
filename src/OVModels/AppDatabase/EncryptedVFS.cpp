/*
 * Puts a layer between SQLite and the default file system so that pages of the database and its
 * write-ahead log are stored sealed with AES-256-GCM while SQLite works on plain ones. A KeyScope
 * places a key in a mutex-guarded registry; vfsOpen looks it up by path and copies it into the
 * file handle, and reads and writes then pass through the main-file or WAL routines to the
 * underlying VFS. A scope must be alive whenever SQLite opens either file, the WAL included, since
 * the lookup is repeated at each open. Files already open use their own copy of the key.
 */
#include "OVModels/AppDatabase/EncryptedVFS.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace OVModels::AppDatabase {

namespace {

constexpr int pageBytes = EncryptedVFS::pageSize;
// A stored page is the ciphertext, then a 12-byte nonce, a 16-byte tag and zero fill, together
// exactly one page. The reserve must therefore be at least 28 bytes.
constexpr int sealedBytes = pageBytes - EncryptedVFS::reservedBytes; // encrypted part of a page
constexpr int nonceBytes = 12;
constexpr int tagBytes = 16;
constexpr sqlite3_int64 walHeaderBytes = 32;
constexpr sqlite3_int64 walFrameHeaderBytes = 24;
// With 4096-byte pages a frame takes 24 + 4096 = 4120 bytes. Frame 0 starts at offset 32 with its
// page image at 56; frame 1 starts at 4152 with its image at 4176.
constexpr sqlite3_int64 walFrameBytes = walFrameHeaderBytes + pageBytes;

using Key = EncryptedVFS::Key;

// ---- Keys in scope, by canonical path ----

struct KeyEntry {
    // Tells scopes on one path apart, even when they carry equal keys.
    std::uint64_t id;
    Key key;
};

struct KeyRegistry {
    std::mutex mutex;
    std::uint64_t nextId = 1;
    // Scopes on one path may overlap, so each path has a list; the entry added last is the one
    // keyFor returns.
    std::map<std::string, std::vector<KeyEntry>> keys;
};

// Built on first use. A KeyScope calls this in its constructor, so even a static scope is
// destroyed before the registry it unregisters from.
KeyRegistry& keyRegistry()
{
    static KeyRegistry registry;
    return registry;
}

// Registration and lookup both pass through here, so a relative path, a symbolic link and SQLite's
// full path name meet under one map key. weakly_canonical also accepts a file that does not exist
// yet; if it fails, the path is only tidied as text and links stay unresolved.
std::string canonicalPath(const std::filesystem::path& path)
{
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    return error ? std::filesystem::absolute(path).lexically_normal().string() : canonical.string();
}

std::optional<Key> keyFor(const std::string& path)
{
    auto& registry = keyRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.keys.find(canonicalPath(path));
    if (found == registry.keys.end() || found->second.empty()) {
        return std::nullopt;
    }
    // Copied out while the lock is held, so the result does not depend on the entry staying in the
    // registry.
    return found->second.back().key;
}

// ---- Page sealing ----

struct CipherContext {
    // May be null when allocation fails; both users test it before any other call, and freeing
    // null does nothing.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Big-endian, so page 258 becomes 00 00 01 02. The bytes are authenticated with the page but not
// stored, so a sealed page copied to another page's place fails to open.
void pageNumberBytes(std::uint32_t pageNumber, unsigned char out[4])
{
    out[0] = static_cast<unsigned char>(pageNumber >> 24);
    out[1] = static_cast<unsigned char>(pageNumber >> 16);
    out[2] = static_cast<unsigned char>(pageNumber >> 8);
    out[3] = static_cast<unsigned char>(pageNumber);
}

// plain: one page as SQLite gave it; sealed: the page as stored.
bool sealPage(const Key& key, std::uint32_t pageNumber, const unsigned char* plain, unsigned char* sealed)
{
    CipherContext c;
    // Nonce and tag are written straight into the tail of the stored page, where openPage finds
    // them again.
    unsigned char* nonce = sealed + sealedBytes;
    unsigned char* tag = nonce + nonceBytes;
    unsigned char ad[4];
    pageNumberBytes(pageNumber, ad);
    int length = 0;
    // The order matters: the cipher is chosen before the nonce length, the length before key and
    // nonce, and the page number goes in (null output) before the data. The nonce is drawn anew
    // for each seal, because reusing one under the same key breaks GCM. Only the first sealedBytes
    // of the plain page are encrypted; what SQLite has in the reserved tail is dropped.
    if (!c.ctx || RAND_bytes(nonce, nonceBytes) != 1
        || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) != 1
        || EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1
        || EVP_EncryptUpdate(c.ctx, nullptr, &length, ad, sizeof ad) != 1
        || EVP_EncryptUpdate(c.ctx, sealed, &length, plain, sealedBytes) != 1 || length != sealedBytes
        || EVP_EncryptFinal_ex(c.ctx, sealed + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tagBytes, tag) != 1) {
        return false;
    }
    std::memset(tag + tagBytes, 0, EncryptedVFS::reservedBytes - nonceBytes - tagBytes);
    return true;
}

// The reserved bytes of the plain page read as zeros.
bool openPage(const Key& key, std::uint32_t pageNumber, const unsigned char* sealed, unsigned char* plain)
{
    CipherContext c;
    unsigned char nonce[nonceBytes];
    unsigned char tag[tagBytes];
    std::memcpy(nonce, sealed + sealedBytes, nonceBytes);
    std::memcpy(tag, sealed + sealedBytes + nonceBytes, tagBytes);
    unsigned char ad[4];
    pageNumberBytes(pageNumber, ad);
    int length = 0;
    // The calls mirror sealPage. The expected tag must be set before the final call, which is the
    // one that compares it; a wrong key, a wrong page number or a changed byte shows up only
    // there.
    const bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) == 1
                    && EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) == 1
                    && EVP_DecryptUpdate(c.ctx, nullptr, &length, ad, sizeof ad) == 1
                    && EVP_DecryptUpdate(c.ctx, plain, &length, sealed, sealedBytes) == 1 && length == sealedBytes
                    && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tagBytes, tag) == 1
                    && EVP_DecryptFinal_ex(c.ctx, plain + length, &length) == 1;
    if (!ok) {
        // EVP_DecryptUpdate has already put out plaintext by the time the tag is checked, so a
        // page that fails must not leave its bytes with the caller.
        OPENSSL_cleanse(plain, pageBytes);
        return false;
    }
    std::memset(plain + sealedBytes, 0, EncryptedVFS::reservedBytes);
    return true;
}

// ---- The file layer ----

enum class FileKind { mainDatabase, wal };

// SQLite allocates this as raw memory and sees only a sqlite3_file*, so base must stay the first
// member for the casts to hold. No constructor or destructor runs; vfsOpen fills the fields and
// fileClose wipes the key. The underlying VFS's own file object follows directly after this
// struct, and real points at it.
struct CipherFile {
    sqlite3_file base;
    sqlite3_file* real;
    FileKind kind;
    Key key;
};

// Null asks SQLite for its default VFS. The encrypted layer is registered as non-default, so that
// registration does not make it its own underlying layer.
sqlite3_vfs* underlyingVfs()
{
    static sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    return vfs;
}

CipherFile* cipher(sqlite3_file* file) { return reinterpret_cast<CipherFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return cipher(file)->real; }

// A null method table means the underlying file was not opened and there is nothing to close. The
// key is wiped whatever the close returns.
int fileClose(sqlite3_file* file)
{
    auto* f = cipher(file);
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    OPENSSL_cleanse(f->key.data(), f->key.size());
    return rc;
}

bool allZero(const unsigned char* bytes, std::size_t size)
{
    return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

// Serves any byte range by reading and opening the whole pages it touches, since a tag covers a
// full page. A read of 200 bytes at offset 4000 takes 96 bytes from page 1 and 104 from page 2.
// SQLite's first read of the 100-byte file header likewise opens all of page 1.
int readMain(CipherFile* f, unsigned char* out, int amount, sqlite3_int64 offset)
{
    std::vector<unsigned char> sealed(pageBytes);
    std::vector<unsigned char> plain(pageBytes);
    int result = SQLITE_OK;
    sqlite3_int64 position = offset;
    const sqlite3_int64 end = offset + amount;
    while (position < end) {
        const sqlite3_int64 page = position / pageBytes;
        const sqlite3_int64 pageStart = page * pageBytes;
        const int rc = f->real->pMethods->xRead(f->real, sealed.data(), pageBytes, pageStart);
        const sqlite3_int64 from = position - pageStart;
        const sqlite3_int64 count = std::min<sqlite3_int64>(end - position, pageBytes - from);
        // On a short read the VFS contract has the rest of the buffer filled with zeros, so an
        // all-zero buffer here means there is no page at this position.
        if (rc == SQLITE_IOERR_SHORT_READ && allZero(sealed.data(), pageBytes)) {
            // Past the end: SQLite expects zeros.
            std::memset(out + (position - offset), 0, static_cast<std::size_t>(count));
            result = SQLITE_IOERR_SHORT_READ;
        } else if (rc != SQLITE_OK) {
            // Part of a page is damage, not the end of the file. Passing the short-read code on
            // would let SQLite take the page for an empty one.
            return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_DATA : rc;
        } else if (!openPage(f->key, static_cast<std::uint32_t>(page + 1), sealed.data(), plain.data())) {
            return SQLITE_IOERR_DATA;
        } else {
            std::memcpy(out + (position - offset), plain.data() + from, static_cast<std::size_t>(count));
        }
        position += count;
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    return result;
}

// Takes whole pages only, as a seal cannot be renewed for part of a page. All pages are sealed in
// a separate buffer before the single write, so a failed seal leaves the file untouched.
int writeMain(CipherFile* f, const unsigned char* in, int amount, sqlite3_int64 offset)
{
    if (offset % pageBytes != 0 || amount % pageBytes != 0) {
        return SQLITE_IOERR_WRITE;
    }
    std::vector<unsigned char> sealed(static_cast<std::size_t>(amount));
    for (int done = 0; done < amount; done += pageBytes) {
        // SQLite counts pages from 1: offset 8192 is page 3. readMain derives the same number, and
        // the two must agree or the tag fails.
        const auto page = static_cast<std::uint32_t>((offset + done) / pageBytes + 1);
        // The file header holds the page size big-endian at bytes 16 and 17 (0x1000 is 4096) and
        // the reserved byte count at 20. With a smaller count SQLite would keep content in the
        // tail that sealPage drops.
        if (page == 1 && (in[16] != 0x10 || in[17] != 0x00 || in[20] < EncryptedVFS::reservedBytes)) {
            // Page 1 must declare 4096-byte pages with room for the seal.
            return SQLITE_IOERR_WRITE;
        }
        if (!sealPage(f->key, page, in + done, sealed.data() + done)) {
            return SQLITE_IOERR_WRITE;
        }
    }
    return f->real->pMethods->xWrite(f->real, sealed.data(), amount, offset);
}

// WAL: the 32-byte header and each frame's 24-byte header stay as written; the page image after
// each frame header is sealed under the page number its frame header names.
int readWal(CipherFile* f, unsigned char* out, int amount, sqlite3_int64 offset)
{
    // Fills the whole range with the stored bytes first. File and frame headers are then already
    // right, and the loop replaces only the parts that are page images.
    const int rc = f->real->pMethods->xRead(f->real, out, amount, offset);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
        return rc;
    }
    sqlite3_int64 fileSize = 0;
    if (f->real->pMethods->xFileSize(f->real, &fileSize) != SQLITE_OK) {
        return SQLITE_IOERR_READ;
    }
    const sqlite3_int64 end = offset + amount;
    std::vector<unsigned char> sealed(pageBytes);
    std::vector<unsigned char> plain(pageBytes);
    // Offset 4152 gives (4152 - 32) / 4120 = 1. Offsets inside the file header start with frame 0.
    const sqlite3_int64 firstFrame = offset <= walHeaderBytes ? 0 : (offset - walHeaderBytes) / walFrameBytes;
    for (sqlite3_int64 frame = firstFrame;; ++frame) {
        const sqlite3_int64 frameStart = walHeaderBytes + frame * walFrameBytes;
        const sqlite3_int64 dataStart = frameStart + walFrameHeaderBytes;
        const sqlite3_int64 dataEnd = dataStart + pageBytes;
        // Reading only the 24-byte header of frame 1, at 4152, ends at 4176, which is where its
        // image starts, so nothing is decrypted.
        if (dataStart >= end) {
            break;
        }
        if (dataEnd <= offset) {
            continue;
        }
        const sqlite3_int64 from = std::max(offset, dataStart);
        const sqlite3_int64 to = std::min(end, dataEnd);
        unsigned char header[4] = {};
        // The page number is read from the file rather than from out, because the requested range
        // may start after the frame header.
        const int headerRc = f->real->pMethods->xRead(f->real, header, 4, frameStart);
        const int dataRc = f->real->pMethods->xRead(f->real, sealed.data(), pageBytes, dataStart);
        const std::uint32_t page = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16)
                                   | (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
        // Also true for frames wholly past the end of the file, so a read that runs over the end
        // gets zeros there.
        const bool lastFrame = dataEnd >= fileSize;
        if (headerRc != SQLITE_OK || dataRc != SQLITE_OK || !openPage(f->key, page, sealed.data(), plain.data())) {
            // Followed by further data, an unreadable frame cannot be an interrupted append, so it
            // is reported as an error.
            if (!lastFrame) {
                return SQLITE_IOERR_DATA;
            }
            // A torn last frame: zeros, which fail SQLite's frame checksum and end recovery.
            std::memset(out + (from - offset), 0, static_cast<std::size_t>(to - from));
            continue;
        }
        std::memcpy(out + (from - offset), plain.data() + (from - dataStart), static_cast<std::size_t>(to - from));
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    // Still the result of the first read, so SQLite learns of a short read.
    return rc;
}

int writeWal(CipherFile* f, const unsigned char* in, int amount, sqlite3_int64 offset)
{
    const sqlite3_int64 end = offset + amount;
    const sqlite3_int64 relative = offset - walHeaderBytes;
    // Recognises exactly one page image at its place in a frame: for offset 4176, relative is 4144
    // and 4144 % 4120 = 24.
    const bool wholePage = offset >= walHeaderBytes && amount == pageBytes && relative % walFrameBytes == walFrameHeaderBytes;
    if (wholePage) {
        unsigned char header[4] = {};
        // The frame header must already be in the file when its page image arrives, since the
        // image is sealed under the page number found there.
        if (f->real->pMethods->xRead(f->real, header, 4, offset - walFrameHeaderBytes) != SQLITE_OK) {
            return SQLITE_IOERR_WRITE;
        }
        const std::uint32_t page = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16)
                                   | (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
        std::vector<unsigned char> sealed(pageBytes);
        if (!sealPage(f->key, page, in, sealed.data())) {
            return SQLITE_IOERR_WRITE;
        }
        return f->real->pMethods->xWrite(f->real, sealed.data(), amount, offset);
    }
    // Anything else must stay clear of page images.
    for (sqlite3_int64 position = std::max(offset, walHeaderBytes); position < end;) {
        // A position inside a frame header moves to that header's end. A 24-byte write at 4152
        // stops at 4176 and passes; a 30-byte one comes round with within at 24 and is refused, as
        // it would store plain page bytes.
        const sqlite3_int64 within = (position - walHeaderBytes) % walFrameBytes;
        if (within >= walFrameHeaderBytes) {
            return SQLITE_IOERR_WRITE;
        }
        position += walFrameHeaderBytes - within;
    }
    return f->real->pMethods->xWrite(f->real, in, amount, offset);
}

int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    auto* f = cipher(file);
    auto* out = static_cast<unsigned char*>(buffer);
    return f->kind == FileKind::mainDatabase ? readMain(f, out, amount, offset) : readWal(f, out, amount, offset);
}

int fileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    auto* f = cipher(file);
    const auto* in = static_cast<const unsigned char*>(buffer);
    return f->kind == FileKind::mainDatabase ? writeMain(f, in, amount, offset) : writeWal(f, in, amount, offset);
}

// Sealing keeps a page's size and place, so sizes, offsets and locks mean the same to the
// underlying file and are forwarded unchanged.
int fileTruncate(sqlite3_file* file, sqlite3_int64 size) { return real(file)->pMethods->xTruncate(real(file), size); }
int fileSync(sqlite3_file* file, int flags) { return real(file)->pMethods->xSync(real(file), flags); }
int fileSize(sqlite3_file* file, sqlite3_int64* size) { return real(file)->pMethods->xFileSize(real(file), size); }
int fileLock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }
int fileUnlock(sqlite3_file* file, int level) { return real(file)->pMethods->xUnlock(real(file), level); }
int fileCheckReservedLock(sqlite3_file* file, int* out) { return real(file)->pMethods->xCheckReservedLock(real(file), out); }
int fileControl(sqlite3_file* file, int op, void* arg)
{
    // Memory mapping would hand SQLite the sealed bytes.
    if (op == SQLITE_FCNTL_MMAP_SIZE) {
        if (arg) {
            *static_cast<sqlite3_int64*>(arg) = 0;
        }
        return SQLITE_OK;
    }
    return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int fileSectorSize(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int fileDeviceCharacteristics(sqlite3_file* file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); }
// The shared memory holds the WAL index, which lists frame and page numbers rather than page
// content, so it needs no sealing.
int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int fileShmLock(sqlite3_file* file, int offset, int n, int flags) { return real(file)->pMethods->xShmLock(real(file), offset, n, flags); }
void fileShmBarrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int fileShmUnmap(sqlite3_file* file, int deleteFlag) { return real(file)->pMethods->xShmUnmap(real(file), deleteFlag); }
// A null pointer with SQLITE_OK tells SQLite that no mapping is available, and it falls back to
// fileRead.
int fileFetch(sqlite3_file*, sqlite3_int64, int, void** out)
{
    *out = nullptr;
    return SQLITE_OK;
}
int fileUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// The entries are positional, in the order of sqlite3_io_methods. Version 3 is what makes SQLite
// look at the last two, fileFetch and fileUnfetch.
const sqlite3_io_methods cipherMethods = {
    3,           fileClose,     fileRead,        fileWrite,       fileTruncate,   fileSync,
    fileSize,    fileLock,      fileUnlock,      fileCheckReservedLock,           fileControl,
    fileSectorSize,             fileDeviceCharacteristics,        fileShmMap,     fileShmLock,
    fileShmBarrier,             fileShmUnmap,    fileFetch,       fileUnfetch,
};

int vfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* f = cipher(file);
    // SQLite calls xClose after a failed open if the method table is set, so it stays null until
    // everything below has succeeded.
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(CipherFile));
    f->real->pMethods = nullptr;
    FileKind kind;
    std::string databasePath;
    // Journals and temporary files would hold plain pages: only the database and its WAL.
    if (name && (flags & SQLITE_OPEN_MAIN_DB)) {
        kind = FileKind::mainDatabase;
        databasePath = name;
    } else if (name && (flags & SQLITE_OPEN_WAL)) {
        kind = FileKind::wal;
        // name is the WAL's own path here; SQLite maps it back to the database's path, so both
        // files find the one registered key.
        databasePath = sqlite3_filename_database(name);
    } else {
        return SQLITE_CANTOPEN;
    }
    const auto key = keyFor(databasePath);
    // Checked before the underlying open, so without a key no file is created.
    if (!key) {
        return SQLITE_CANTOPEN;
    }
    sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
    const int rc = under->xOpen(under, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        return rc;
    }
    f->kind = kind;
    f->key = *key;
    f->base.pMethods = &cipherMethods;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir)
{
    // The underlying functions must receive their own VFS object, not this one, as they may read
    // their own data from it.
    auto* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return under->xDelete(under, name, syncDir);
}
int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    auto* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return under->xAccess(under, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    auto* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return under->xFullPathname(under, name, size, out);
}
// The null handle makes every attempt to load an extension fail; SQLite then fetches the message
// from vfsDlError.
void* vfsDlOpen(sqlite3_vfs*, const char*) { return nullptr; }
void vfsDlError(sqlite3_vfs*, int size, char* out)
{
    if (size > 0) {
        std::snprintf(out, static_cast<std::size_t>(size), "%s", "loading extensions is not supported");
    }
}
void (*vfsDlSym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void vfsDlClose(sqlite3_vfs*, void*) {}
int vfsRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    auto* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return under->xRandomness(under, size, out);
}
int vfsSleep(sqlite3_vfs* vfs, int microseconds)
{
    auto* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return under->xSleep(under, microseconds);
}
int vfsCurrentTime(sqlite3_vfs* vfs, double* out)
{
    auto* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return under->xCurrentTime(under, out);
}
int vfsGetLastError(sqlite3_vfs* vfs, int size, char* out)
{
    auto* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return under->xGetLastError ? under->xGetLastError(under, size, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    auto* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
    // The member exists only from version 2 of the structure, so the version has to be tested
    // before the pointer is read.
    if (under->iVersion >= 2 && under->xCurrentTimeInt64) {
        return under->xCurrentTimeInt64(under, out);
    }
    // Converts days to milliseconds: the Julian day 2440587.5 becomes 210866760000000.
    double now = 0;
    const int rc = under->xCurrentTime(under, &now);
    *out = static_cast<sqlite3_int64>(now * 86400000.0);
    return rc;
}

} // namespace

void EncryptedVFS::registerOnce()
{
    // The static's initialiser runs once even when threads race. Its result is kept, so a failed
    // registration is not retried and later calls throw as well.
    static const int registered = [] {
        sqlite3_vfs* under = underlyingVfs();
        if (!under) {
            return SQLITE_ERROR;
        }
        static sqlite3_vfs vfs{};
        vfs.iVersion = 2;
        // SQLite allocates this many bytes per file: room for CipherFile and, right behind it, the
        // underlying VFS's file object.
        vfs.szOsFile = static_cast<int>(sizeof(CipherFile)) + under->szOsFile;
        vfs.mxPathname = under->mxPathname;
        vfs.zName = vfsName;
        vfs.pAppData = under;
        vfs.xOpen = vfsOpen;
        vfs.xDelete = vfsDelete;
        vfs.xAccess = vfsAccess;
        vfs.xFullPathname = vfsFullPathname;
        vfs.xDlOpen = vfsDlOpen;
        vfs.xDlError = vfsDlError;
        vfs.xDlSym = vfsDlSym;
        vfs.xDlClose = vfsDlClose;
        vfs.xRandomness = vfsRandomness;
        vfs.xSleep = vfsSleep;
        vfs.xCurrentTime = vfsCurrentTime;
        vfs.xGetLastError = vfsGetLastError;
        vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        // Zero keeps this from becoming the default VFS; connections must ask for it by name.
        return sqlite3_vfs_register(&vfs, 0);
    }();
    if (registered != SQLITE_OK) {
        throw std::runtime_error("EncryptedVFS: SQLite refused the file layer");
    }
}

EncryptedVFS::KeyScope::KeyScope(const std::filesystem::path& path, const Key& key)
{
    if (path.empty()) {
        throw std::invalid_argument("EncryptedVFS: a key needs a database path");
    }
    // The resolved path is stored, so the destructor finds the same entry even if the working
    // directory or a link has changed since.
    path_ = canonicalPath(path);
    auto& registry = keyRegistry();
    std::lock_guard lock(registry.mutex);
    id_ = registry.nextId++;
    registry.keys[path_].push_back(KeyEntry{id_, key});
}

// Removes by id, not from the end of the list, because scopes may end in any order. If the first
// of two scopes on a path ends first, the second one's key stays in force; if the second ends
// first, the first one's key applies again.
EncryptedVFS::KeyScope::~KeyScope()
{
    auto& registry = keyRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.keys.find(path_);
    if (found == registry.keys.end()) {
        return;
    }
    auto& entries = found->second;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->id == id_) {
            OPENSSL_cleanse(it->key.data(), it->key.size());
            entries.erase(it);
            break;
        }
    }
    if (entries.empty()) {
        registry.keys.erase(found);
    }
}

SQLite::Database EncryptedVFS::open(const std::filesystem::path& path, bool create)
{
    // Must come before the constructor below, which looks the VFS up by name.
    registerOnce();
    // NOMUTEX leaves out the connection's own lock, so two threads must not use it at the same
    // time. The 5000 in the next call is the busy timeout in milliseconds.
    const int flags = SQLite::OPEN_READWRITE | (create ? SQLite::OPEN_CREATE : 0) | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    SQLite::Database database(path.string(), flags, 5000, vfsName);
    int reserve = reservedBytes;
    // Reserve and page size must be set before a new file's first page is written, or writeMain
    // refuses that page.
    sqlite3_file_control(database.getHandle(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    database.exec("PRAGMA page_size=4096");
    // vfsOpen turns temporary files away, so a sort or temporary table that spilled to disk would
    // fail.
    database.exec("PRAGMA temp_store=MEMORY");
    database.exec("PRAGMA mmap_size=0");
    // Reads page 1 before anything can be written: a wrong key or a damaged file fails here.
    database.exec("SELECT count(*) FROM sqlite_schema");
    // WAL mode is recorded in the database file, so one switched earlier skips this block.
    if (database.execAndGet("PRAGMA journal_mode").getString() != "wal") {
        // The switch to WAL writes page 1 under a rollback journal: kept in memory, never a file.
        database.exec("PRAGMA journal_mode=MEMORY");
        database.exec("PRAGMA journal_mode=WAL");
    }
    return database;
}

} // namespace OVModels::AppDatabase
