/*
 * Keeps keychain items in an SQLite table, with attributes in plain columns and each secret sealed
 * by AES-256-GCM under a master key held in a separate file. Operations on the store lock mutex_
 * and call openLocked, which on first use prepares folder, database and key. Rows then pass from
 * selectRows through recordOf to become records, and openSecret is applied where data is wanted. A
 * secret is bound to its row's class, service, account and group, so changing one of these means
 * sealing again. Prepared statements are cached in statements_, reset by Finished after use, and
 * must be destroyed before database_.
 */
#include "Platform/Keychain/ItemStore.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace Platform::Keychain {

namespace fs = std::filesystem;

namespace {

// Leads each persistent reference. parsePersistentReference refuses anything without it, so
// changing it would invalidate references that callers have kept.
constexpr std::string_view referencePrefix = "OVKC";
// The AES-256 key length; a master key file of another size is refused.
constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
constexpr const char* masterKeyName = "master.key";
constexpr const char* databaseName = "items.db";

// One table row as read or about to be written. The optional fields stand for columns that may be
// NULL, and sealed has the layout sealSecret produces.
struct Row {
    std::int64_t seq = 0;
    ItemStore::Identifier id{};
    std::string itemClass, service, account, group;
    std::optional<std::string> label, accessible, access;
    Bytes sealed;
};

// Builds the bytes that tie a secret to its row, so a sealed value copied to another item does not
// open there. Label, accessible and access are left out and can change without resealing. Field
// order and encoding are part of the stored format: altering them would make existing secrets fail
// to open.
Bytes associatedData(const Row& row)
{
    Bytes out;
    for (const auto* part : {&row.itemClass, &row.service, &row.account, &row.group}) {
        // The length prefix keeps field borders distinct: service "ab" with account "c" and
        // service "a" with account "bc" would otherwise both read "abc". "ab" is written as 00 00
        // 00 02 61 62.
        const auto size = static_cast<std::uint32_t>(part->size());
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(size >> shift));
        }
        out.insert(out.end(), part->begin(), part->end());
    }
    return out;
}

// nonce | ciphertext | tag.
Bytes sealSecret(const SecretBytes& key, const Bytes& ad, const Bytes& secret)
{
    // A 5-byte secret takes 33 bytes: nonce at 0, ciphertext at 12, tag at 17. GCM ciphertext is
    // as long as its plaintext, so the size is known beforehand.
    Bytes out(nonceSize + secret.size() + tagSize);
    RAND_bytes(out.data(), static_cast<int>(nonceSize));
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    bool ok = context != nullptr && EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
              EVP_EncryptUpdate(context, nullptr, &length, ad.data(), static_cast<int>(ad.size())) == 1 &&
              EVP_EncryptUpdate(context, out.data() + nonceSize, &length, secret.data(), static_cast<int>(secret.size())) == 1 &&
              EVP_EncryptFinal_ex(context, out.data() + nonceSize + length, &length) == 1 &&
              EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize),
                                  out.data() + nonceSize + secret.size()) == 1;
    EVP_CIPHER_CTX_free(context);
    // Empty means failure and cannot be mistaken for a result, since even an empty secret would
    // seal to 28 bytes.
    return ok ? out : Bytes{};
}

std::optional<Bytes> openSecret(const SecretBytes& key, const Bytes& ad, const Bytes& sealed)
{
    // Without this check the unsigned subtraction below would wrap for input under 28 bytes.
    if (sealed.size() < nonceSize + tagSize) {
        return std::nullopt;
    }
    const auto bodySize = sealed.size() - nonceSize - tagSize;
    // The slack keeps out.data() non-null when the body is empty, since a null output would make
    // the second update count as associated data. It is trimmed at the end.
    Bytes out(bodySize + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    int total = 0;
    bool ok = context != nullptr && EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
              EVP_DecryptUpdate(context, nullptr, &length, ad.data(), static_cast<int>(ad.size())) == 1 &&
              EVP_DecryptUpdate(context, out.data(), &length, sealed.data() + nonceSize, static_cast<int>(bodySize)) == 1;
    total = length;
    // The tag must be set before the final call, which does the comparison. The ctrl function
    // takes a non-const pointer, hence the cast.
    ok = ok && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize),
                                   const_cast<std::uint8_t*>(sealed.data() + nonceSize + bodySize)) == 1 &&
         EVP_DecryptFinal_ex(context, out.data() + total, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) {
        // The buffer already holds decrypted bytes that failed verification, so they are wiped
        // rather than returned.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(total + length));
    return out;
}

// Keeps NULL apart from an empty string: an item without a label and one labelled "" stay
// different.
std::optional<std::string> nullableText(const SQLite::Column& column)
{
    if (column.isNull()) {
        return std::nullopt;
    }
    return column.getString();
}

// readRow fetches by position, from seq at 0 to secret at 9, so a change to this order must be
// made there too.
constexpr const char* rowColumns = "seq, id, class, service, account, agrp, label, accessible, access, secret";

Row readRow(SQLite::Statement& statement)
{
    Row row;
    row.seq = statement.getColumn(0).getInt64();
    const auto id = statement.getColumn(1);
    // An identifier of another length is not copied, which leaves row.id all zero and avoids
    // reading past the blob.
    if (id.getBytes() == static_cast<int>(ItemStore::identifierSize)) {
        std::copy_n(static_cast<const std::uint8_t*>(id.getBlob()), ItemStore::identifierSize, row.id.begin());
    }
    row.itemClass = statement.getColumn(2).getString();
    row.service = statement.getColumn(3).getString();
    row.account = statement.getColumn(4).getString();
    row.group = statement.getColumn(5).getString();
    row.label = nullableText(statement.getColumn(6));
    row.accessible = nullableText(statement.getColumn(7));
    row.access = nullableText(statement.getColumn(8));
    const auto sealed = statement.getColumn(9);
    const auto* bytes = static_cast<const std::uint8_t*>(sealed.getBlob());
    // The blob pointer is valid only until the statement steps again or is reset, so the bytes are
    // copied now.
    row.sealed.assign(bytes, bytes + sealed.getBytes());
    return row;
}

// Builds the record without its secret; search and find fill in data themselves once they have
// decrypted it. NULL columns produce no attribute at all.
ItemRecord recordOf(const Row& row)
{
    ItemRecord record;
    record.attributes[std::string(kSecClass)] = row.itemClass;
    record.attributes[std::string(kSecAttrService)] = row.service;
    record.attributes[std::string(kSecAttrAccount)] = row.account;
    record.attributes[std::string(kSecAttrAccessGroup)] = row.group;
    if (row.label) {
        record.attributes[std::string(kSecAttrLabel)] = *row.label;
    }
    if (row.accessible) {
        record.attributes[std::string(kSecAttrAccessible)] = *row.accessible;
    }
    if (row.access) {
        record.access = ItemStore::decodeAccess(*row.access);
    }
    record.persistentReference = persistentReference(row.id);
    return record;
}

// Rows of the groups meeting the query's class, service and account, in creation order.
// Resets a kept statement when its use ends, so no read stays open on the file.
class Finished {
public:
    explicit Finished(SQLite::Statement& statement) : statement_(statement) {}
    ~Finished()
    {
        // Resetting after a failed step reports that step's error again. Letting it escape a
        // destructor, possibly during unwinding, would end the process.
        try {
            statement_.reset();
            // Bindings survive a reset, so they are cleared to keep one call's values out of the
            // next use of the cached statement.
            statement_.clearBindings();
        } catch (const SQLite::Exception&) {
        }
    }
    Finished(const Finished&) = delete;
    Finished& operator=(const Finished&) = delete;

private:
    SQLite::Statement& statement_;
};

using Preparer = std::function<SQLite::Statement&(const std::string&)>;

// Returns the rows that belong to one of the groups and match the query, in creation order. The
// SQL text depends only on the number of groups and on which filters are present; the values are
// bound, so the same shape of query reuses one cached statement.
std::vector<Row> selectRows(const Preparer& prepare, const Dictionary& query, const std::vector<std::string>& groups)
{
    std::string sql = std::string("SELECT ") + rowColumns + " FROM items WHERE agrp IN (";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        sql += i == 0 ? "?" : ", ?";
    }
    sql += ")";
    // Values must line up with the placeholders: two groups plus class and account give "agrp IN
    // (?, ?) AND class = ? AND account = ?" and four values in that order.
    std::vector<std::string> values(groups);
    const std::pair<std::string_view, const char*> filters[] = {
        {kSecClass, "class"}, {kSecAttrService, "service"}, {kSecAttrAccount, "account"}, {kSecAttrAccessGroup, "agrp"}};
    for (const auto& [key, column] : filters) {
        if (query.find(key) == query.end()) {
            continue;
        }
        auto text = textValue(query, key);
        // A filter that is present but not text matches nothing. Skipping it would widen the
        // search, and remove would then delete rows the query never meant.
        if (!text) {
            return {};
        }
        sql += std::string(" AND ") + column + " = ?";
        values.push_back(*text);
    }
    sql += " ORDER BY seq";
    // Without groups the caller may see nothing, so no statement is run.
    if (groups.empty()) {
        return {};
    }
    auto& statement = prepare(sql);
    Finished finished(statement);
    for (std::size_t i = 0; i < values.size(); ++i) {
        statement.bind(static_cast<int>(i + 1), values[i]);
    }
    std::vector<Row> rows;
    while (statement.executeStep()) {
        // Rows are copied out in full, so the statement can be reset before callers update or
        // delete them.
        rows.push_back(readRow(statement));
    }
    // The label is compared here, with everything else a search may name.
    if (query.count(kSecAttrLabel) != 0) {
        std::erase_if(rows, [&](const Row& row) { return !matchesQuery(recordOf(row), query); });
    }
    return rows;
}

// The extended code separates a clash of unique values from other constraint failures such as NOT
// NULL, which are reported as io.
bool isUniqueViolation(const SQLite::Exception& error)
{
    return error.getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE ||
           error.getExtendedErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// A new or removed name is durable only once its directory is synced. This is best effort: a
// folder that cannot be opened is passed over.
void syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The master key of a shared store: a regular 0640 file with one link in the folder's group.
// Whoever of the group came first made it, so its owner may be any member: only members can
// write the folder (it is the group's and closed to others), and every member may read the key
// anyway, so an owner check would only lock out every user but the first.
std::optional<SecretBytes> readSharedKey(const fs::path& folder, bool* refused)
{
    *refused = false;
    // lstat does not follow a link, so a symlink in place of the folder is refused, as is a folder
    // with any permission for others.
    struct stat folderStat {};
    if (::lstat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode) || (folderStat.st_mode & 0007) != 0) {
        *refused = true;
        return std::nullopt;
    }
    const auto path = folder / masterKeyName;
    // O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps the open from hanging on a FIFO put at
    // this path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // A missing file is the one failure that leaves refused false, which tells loadMasterKey it
    // may create the key.
    if (fd < 0) {
        *refused = errno != ENOENT;
        return std::nullopt;
    }
    struct stat info {};
    SecretBytes key(keySize);
    // The checks use the open descriptor, so they describe the very file that is read, even if the
    // name is replaced meanwhile.
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                    (info.st_mode & 07777) == 0640 && info.st_gid == folderStat.st_gid &&
                    info.st_size == static_cast<off_t>(keySize) &&
                    ::read(fd, key.data(), keySize) == static_cast<ssize_t>(keySize);
    ::close(fd);
    if (!ok) {
        *refused = true;
        return std::nullopt;
    }
    return key;
}

// Links a new 0640 key into place unless another process did first; false on failure.
bool createSharedKey(const fs::path& folder, const SecretBytes& key)
{
    // Eight random bytes become 16 hex digits, so processes creating a key at the same time use
    // different temporary names.
    Bytes suffix(8);
    RAND_bytes(suffix.data(), static_cast<int>(suffix.size()));
    std::string name = ".master.key.";
    for (auto byte : suffix) {
        // High half first: 0xA7 adds "a7".
        name += "0123456789abcdef"[byte >> 4];
        name += "0123456789abcdef"[byte & 15];
    }
    const auto temporary = folder / name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        return false;
    }
    // The umask may have removed bits at creation; 077 would leave 0600, which readSharedKey
    // refuses. The data is synced before the link makes it visible under its final name.
    bool ok = ::fchmod(fd, 0640) == 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
              ::fsync(fd) == 0;
    ::close(fd);
    // link never replaces an existing name, so the first key wins and appears complete. EEXIST
    // counts as success, so the caller must read the file again to learn which key won.
    if (ok && ::link(temporary.c_str(), (folder / masterKeyName).c_str()) != 0 && errno != EEXIST) {
        ok = false;
    }
    ::unlink(temporary.c_str());
    // Runs after both link and unlink, so one sync covers the two name changes.
    syncFolder(folder);
    return ok;
}

} // namespace

Bytes persistentReference(const ItemStore::Identifier& identifier)
{
    Bytes out(referencePrefix.size() + identifier.size());
    const auto next = std::copy(referencePrefix.begin(), referencePrefix.end(), out.begin());
    std::copy(identifier.begin(), identifier.end(), next);
    return out;
}

std::optional<ItemStore::Identifier> parsePersistentReference(std::span<const std::uint8_t> reference)
{
    // The length is checked first because the comparison reads the prefix without a bound on the
    // reference.
    if (reference.size() != referencePrefix.size() + ItemStore::identifierSize ||
        !std::equal(referencePrefix.begin(), referencePrefix.end(), reference.begin())) {
        return std::nullopt;
    }
    ItemStore::Identifier identifier{};
    std::copy(reference.begin() + static_cast<std::ptrdiff_t>(referencePrefix.size()), reference.end(), identifier.begin());
    return identifier;
}

// Writes an access list as JSON for the access column. Of an application only its path is kept;
// decodeAccess rebuilds the data from that path. A missing applications list is left out rather
// than written as an empty array, because the two mean different things.
std::string ItemStore::encodeAccess(const AccessRef& access)
{
    nlohmann::json acls = nlohmann::json::array();
    // A null access yields an empty acls array, which decodes to an access with no entries. To
    // keep null as null, add stores NULL instead of calling this.
    if (access && access->acls) {
        for (const auto& acl : *access->acls) {
            nlohmann::json entry = nlohmann::json::object();
            if (acl->applications) {
                entry["applications"] = nlohmann::json::array();
                for (const auto& application : *acl->applications) {
                    entry["applications"].push_back(application->path);
                }
            }
            if (acl->description) {
                entry["description"] = *acl->description;
            }
            entry["promptSelector"] = acl->promptSelector;
            if (acl->authorizations) {
                entry["authorizations"] = *acl->authorizations;
            }
            acls.push_back(std::move(entry));
        }
    }
    return nlohmann::json{{"acls", acls}}.dump();
}

AccessRef ItemStore::decodeAccess(const std::string& text)
{
    // What the store wrote itself; anything else reads as a list that trusts nobody.
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text, nullptr, false);
    } catch (const nlohmann::json::exception&) {
        document = nlohmann::json();
    }
    Access access;
    access.acls.emplace();
    auto trustsNobody = std::make_shared<const ACL>(ACL{std::vector<TrustedApplicationRef>{}, std::nullopt, 0, std::nullopt});
    // A failed parse gives a discarded value, which is not an object and is caught here too.
    if (!document.is_object() || !document.contains("acls") || !document["acls"].is_array()) {
        access.acls->push_back(trustsNobody);
        return std::make_shared<const Access>(std::move(access));
    }
    for (const auto& entry : document["acls"]) {
        if (!entry.is_object()) {
            // A malformed entry is replaced, not dropped, so the list keeps its length and the
            // entry grants nothing.
            access.acls->push_back(trustsNobody);
            continue;
        }
        ACL acl;
        if (auto it = entry.find("applications"); it != entry.end() && it->is_array()) {
            acl.applications.emplace();
            for (const auto& path : *it) {
                // Elements that are not strings are skipped, which can only shorten the list of
                // applications.
                if (path.is_string()) {
                    const auto text = path.get<std::string>();
                    acl.applications->push_back(
                        std::make_shared<const TrustedApplication>(TrustedApplication{text, bytes(text)}));
                }
            }
        } else if (it != entry.end()) {
            // Applications present with the wrong type become an empty list. Leaving the field
            // unset would read as if no list had been given.
            acl.applications.emplace();
        }
        if (auto it = entry.find("description"); it != entry.end() && it->is_string()) {
            acl.description = it->get<std::string>();
        }
        if (auto it = entry.find("promptSelector"); it != entry.end() && it->is_number_unsigned()) {
            acl.promptSelector = static_cast<std::uint16_t>(it->get<std::uint32_t>());
        }
        if (auto it = entry.find("authorizations"); it != entry.end() && it->is_array()) {
            acl.authorizations.emplace();
            for (const auto& name : *it) {
                if (name.is_string()) {
                    acl.authorizations->push_back(name.get<std::string>());
                }
            }
        }
        access.acls->push_back(std::make_shared<const ACL>(std::move(acl)));
    }
    return std::make_shared<const Access>(std::move(access));
}

// Touches no files; folder, database and key are prepared by the first call that needs them.
ItemStore::ItemStore(fs::path folder, bool shared) : folder_(std::move(folder)), shared_(shared) {}

ItemStore::~ItemStore() = default;

// Optional, as the other operations open the store themselves; calling it shows early whether the
// store is usable.
OSStatus ItemStore::open()
{
    std::lock_guard lock(mutex_);
    return openLocked();
}

// Returns the cached statement for this SQL, preparing it on first use. Needs mutex_ held and
// database_ open. The reference stays valid until statements_ is cleared. If preparing throws, the
// empty entry remains and the next call tries again.
SQLite::Statement& ItemStore::prepared(const std::string& sql)
{
    auto& statement = statements_[sql];
    if (!statement) {
        statement = std::make_unique<SQLite::Statement>(*database_, sql);
    }
    return *statement;
}

// Expects mutex_ to be held. A failure is not remembered: the next call tries again, and if the
// database opened but the key did not load, only the key step is repeated.
OSStatus ItemStore::openLocked()
{
    if (database_ && masterKey_) {
        return Status::success;
    }
    try {
        const auto file = folder_ / databaseName;
        if (!database_) {
            if (shared_) {
                // The group container exists (installed); only our folder inside it is made here,
                // setgid so that everything in it stays in the container's group.
                if (::mkdir(folder_.c_str(), 02770) == 0) {
                    ::chmod(folder_.c_str(), 02770);
                } else if (errno != EEXIST) {
                    return Status::notAvailable;
                }
                // EEXIST says only that the name is taken, so this confirms it is a real directory
                // and not a file or a link.
                struct stat info {};
                if (::lstat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                    return Status::notAvailable;
                }
            } else {
                SecretFile::preparePrivateFolder(folder_);
            }
            const mode_t mode = shared_ ? 0660 : 0600;
            // Creates or opens the file before SQLite does, so that mode, type and link count can
            // be checked. An empty file is a valid new database to SQLite.
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0) {
                return Status::notAvailable;
            }
            struct stat info {};
            const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
            // Only the owner may change the mode, so other members of a shared store skip this. It
            // restores bits the umask removed.
            if (regular && info.st_uid == ::geteuid()) {
                ::fchmod(fd, mode);
            }
            ::close(fd);
            if (!regular) {
                return Status::notAvailable;
            }
            // Held locally until the table exists: if a statement below throws, database_ stays
            // empty and the next call starts over.
            auto database = std::make_unique<SQLite::Database>(
                file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX);
            // Waits up to ten seconds for another connection's lock before failing.
            database->setBusyTimeout(10000);
            database->exec("PRAGMA journal_mode=WAL");
            database->exec("PRAGMA synchronous=FULL");
            // The UNIQUE clause is what add and update rely on to detect duplicates. AUTOINCREMENT
            // never reuses a seq, so ordering by it is creation order even after deletions.
            database->exec("CREATE TABLE IF NOT EXISTS items ("
                           "seq INTEGER PRIMARY KEY AUTOINCREMENT, id BLOB NOT NULL UNIQUE, class TEXT NOT NULL, "
                           "service TEXT NOT NULL, account TEXT NOT NULL, agrp TEXT NOT NULL, label TEXT, accessible TEXT, "
                           "access TEXT, secret BLOB NOT NULL, UNIQUE (class, service, account, agrp))");
            database_ = std::move(database);
        }
        // Tells loadMasterKey whether a new key is allowed: with items present, a fresh key could
        // not open their secrets.
        auto& count = prepared("SELECT EXISTS (SELECT 1 FROM items)");
        Finished finished(count);
        count.executeStep();
        return loadMasterKey(count.getColumn(0).getInt() != 0);
    } catch (const SecretFileError&) {
        return Status::notAvailable;
    } catch (const SQLite::Exception&) {
        // Statements must be finalized before their connection closes. The Finished guard that
        // refers to one of them has already run during unwinding.
        statements_.clear();
        database_.reset();
        return Status::notAvailable;
    }
}

// Reads the master key, or creates it when there is none and no items exist. The first pass may
// create it; the second reads what this or another process put in place.
OSStatus ItemStore::loadMasterKey(bool itemsExist)
{
    const auto path = folder_ / masterKeyName;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<SecretBytes> key;
        if (shared_) {
            bool refused = false;
            key = readSharedKey(folder_, &refused);
            if (refused) {
                return Status::notAvailable;
            }
        } else {
            key = SecretFile::read(path);
        }
        if (key) {
            if (key->size() != keySize) {
                return Status::notAvailable;
            }
            masterKey_ = std::move(key);
            return Status::success;
        }
        if (itemsExist) {
            return Status::notAvailable;
        }
        SecretBytes fresh(keySize);
        if (RAND_bytes(fresh.data(), static_cast<int>(keySize)) != 1) {
            return Status::notAvailable;
        }
        // createSharedKey succeeds whether our key or another's was linked, so fresh is not
        // adopted here; the next pass reads the file.
        if (shared_) {
            if (!createSharedKey(folder_, fresh)) {
                return Status::notAvailable;
            }
        } else if (SecretFile::create(path, fresh)) {
            // Reached only when this process created the file, so the key in memory is the stored
            // one and needs no second read.
            masterKey_ = std::move(fresh);
            return Status::success;
        }
        // Another process made it first (or a shared key was linked): read theirs.
    }
    return Status::notAvailable;
}

// Appends matching records in creation order, and reports success with nothing added when there is
// no match. A null reader means attributes only; otherwise it is asked about each item's access
// before that item is decrypted.
OSStatus ItemStore::search(const Dictionary& query, const std::vector<std::string>& groups, const Reader* reader,
                           bool onlyFirst, std::vector<ItemRecord>* records)
{
    std::lock_guard lock(mutex_);
    if (auto status = openLocked(); status != Status::success) {
        return status;
    }
    try {
        const auto prepare = [this](const std::string& sql) -> SQLite::Statement& { return prepared(sql); };
        std::size_t index = 0;
        for (const auto& row : selectRows(prepare, query, groups)) {
            auto record = recordOf(row);
            // With onlyFirst, just the first row is decrypted; later rows are still returned,
            // without data.
            if (reader != nullptr && (!onlyFirst || index == 0)) {
                // One refusal ends the whole search, and records appended earlier stay in the
                // vector, so callers must look at the status first.
                if (!(*reader)(record.access)) {
                    return Status::interactionNotAllowed;
                }
                auto secret = openSecret(*masterKey_, associatedData(row), row.sealed);
                if (!secret) {
                    return Status::decode;
                }
                record.data = std::move(*secret);
            }
            records->push_back(std::move(record));
            ++index;
        }
        return Status::success;
    } catch (const SQLite::Exception&) {
        return Status::io;
    }
}

// Looks one item up by identifier alone, across groups. Unlike search, it reports itemNotFound
// when nothing matches, and it applies no access check itself.
OSStatus ItemStore::find(const Identifier& identifier, bool withData, std::optional<ItemRecord>* record)
{
    std::lock_guard lock(mutex_);
    if (auto status = openLocked(); status != Status::success) {
        return status;
    }
    try {
        auto& statement = prepared(std::string("SELECT ") + rowColumns + " FROM items WHERE id = ?");
        // The inner scope ends the read before decryption starts; the row is a copy and outlives
        // it.
        std::optional<Row> selected;
        {
            Finished finished(statement);
            statement.bind(1, identifier.data(), static_cast<int>(identifier.size()));
            if (statement.executeStep()) {
                selected = readRow(statement);
            }
        }
        if (!selected) {
            return Status::itemNotFound;
        }
        const auto& row = *selected;
        auto found = recordOf(row);
        if (withData) {
            auto secret = openSecret(*masterKey_, associatedData(row), row.sealed);
            if (!secret) {
                return Status::decode;
            }
            found.data = std::move(*secret);
        }
        *record = std::move(found);
        return Status::success;
    } catch (const SQLite::Exception&) {
        return Status::io;
    }
}

// Inserts without looking for an existing item first: the UNIQUE constraint decides, so two
// processes adding the same item cannot both succeed.
OSStatus ItemStore::add(const Dictionary& attributes, const std::string& group, const AccessRef& access, const Bytes& secret)
{
    std::lock_guard lock(mutex_);
    if (auto status = openLocked(); status != Status::success) {
        return status;
    }
    Row row;
    row.itemClass = textValue(attributes, kSecClass).value_or(std::string(kSecClassGenericPassword));
    // Missing values are stored as empty strings. The columns are NOT NULL, and SQLite treats
    // NULLs as distinct, which would defeat the uniqueness rule.
    row.service = textValue(attributes, kSecAttrService).value_or("");
    row.account = textValue(attributes, kSecAttrAccount).value_or("");
    row.group = group;
    row.label = textValue(attributes, kSecAttrLabel);
    row.accessible = textValue(attributes, kSecAttrAccessible);
    RAND_bytes(row.id.data(), static_cast<int>(row.id.size()));
    // Class, service, account and group must be final by now, since associatedData reads them.
    row.sealed = sealSecret(*masterKey_, associatedData(row), secret);
    if (row.sealed.empty()) {
        return Status::allocate;
    }
    try {
        auto& insert = prepared("INSERT INTO items (id, class, service, account, agrp, label, accessible, access, secret) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        Finished finished(insert);
        insert.bind(1, row.id.data(), static_cast<int>(row.id.size()));
        insert.bind(2, row.itemClass);
        insert.bind(3, row.service);
        insert.bind(4, row.account);
        insert.bind(5, row.group);
        // The one-argument bind stores NULL.
        row.label ? insert.bind(6, *row.label) : insert.bind(6);
        row.accessible ? insert.bind(7, *row.accessible) : insert.bind(7);
        access ? insert.bind(8, encodeAccess(access)) : insert.bind(8);
        insert.bind(9, row.sealed.data(), static_cast<int>(row.sealed.size()));
        insert.exec();
        return Status::success;
    } catch (const SQLite::Exception& error) {
        return isUniqueViolation(error) ? Status::duplicateItem : Status::io;
    }
}

// Applies the changes to all matching rows or to none. Account, label, accessible and the secret
// can change; other keys in changes are ignored here. The allowed callback is consulted only for
// rows whose secret must be sealed again.
OSStatus ItemStore::update(const Dictionary& query, const std::vector<std::string>& groups, const Dictionary& changes,
                           const std::function<bool(const AccessRef&)>& allowed)
{
    std::lock_guard lock(mutex_);
    if (auto status = openLocked(); status != Status::success) {
        return status;
    }
    try {
        // IMMEDIATE takes the write lock before the select, so no other process can change the
        // rows between reading and writing. Returning or throwing before commit rolls back.
        SQLite::Transaction transaction(*database_, SQLite::TransactionBehavior::IMMEDIATE);
        const auto prepare = [this](const std::string& sql) -> SQLite::Statement& { return prepared(sql); };
        const auto rows = selectRows(prepare, query, groups);
        if (rows.empty()) {
            return Status::itemNotFound;
        }
        const auto newData = bytesValue(changes, kSecValueData);
        for (const auto& row : rows) {
            Row changed = row;
            if (auto account = textValue(changes, kSecAttrAccount)) {
                changed.account = *account;
            }
            if (auto label = textValue(changes, kSecAttrLabel)) {
                changed.label = *label;
            }
            if (auto accessible = textValue(changes, kSecAttrAccessible)) {
                changed.accessible = *accessible;
            }
            // The account is part of the associated data, so renaming "ann" to "bob" would leave a
            // secret that no longer opens unless it is sealed again. A change of label alone skips
            // this.
            const bool reseal = newData || changed.account != row.account;
            if (reseal) {
                if (!allowed(row.access ? decodeAccess(*row.access) : nullptr)) {
                    return Status::interactionNotAllowed;
                }
                std::optional<Bytes> secret = newData;
                if (!secret) {
                    // Opened with the old row's associated data, then sealed below with the
                    // changed row's.
                    secret = openSecret(*masterKey_, associatedData(row), row.sealed);
                    if (!secret) {
                        return Status::decode;
                    }
                }
                changed.sealed = sealSecret(*masterKey_, associatedData(changed), *secret);
                // Wipes this loop's own copy of the secret once it has been sealed.
                OPENSSL_cleanse(secret->data(), secret->size());
            }
            auto& statement = prepared("UPDATE items SET account = ?, label = ?, accessible = ?, secret = ? WHERE seq = ?");
            // Declared inside the loop because a statement that has been stepped must be reset
            // before it can be bound again.
            Finished finished(statement);
            statement.bind(1, changed.account);
            changed.label ? statement.bind(2, *changed.label) : statement.bind(2);
            changed.accessible ? statement.bind(3, *changed.accessible) : statement.bind(3);
            statement.bind(4, changed.sealed.data(), static_cast<int>(changed.sealed.size()));
            statement.bind(5, changed.seq);
            statement.exec();
        }
        transaction.commit();
        return Status::success;
    } catch (const SQLite::Exception& error) {
        // Setting one account on several rows can also collide: items "a" and "b" of the same
        // service, both renamed to "c", fail at the second row and the first is rolled back.
        return isUniqueViolation(error) ? Status::duplicateItem : Status::io;
    }
}

// Deletes all matching rows in one transaction, or reports itemNotFound when there are none.
// Secrets are not decrypted.
OSStatus ItemStore::remove(const Dictionary& query, const std::vector<std::string>& groups)
{
    std::lock_guard lock(mutex_);
    if (auto status = openLocked(); status != Status::success) {
        return status;
    }
    try {
        SQLite::Transaction transaction(*database_, SQLite::TransactionBehavior::IMMEDIATE);
        const auto prepare = [this](const std::string& sql) -> SQLite::Statement& { return prepared(sql); };
        const auto rows = selectRows(prepare, query, groups);
        if (rows.empty()) {
            return Status::itemNotFound;
        }
        auto& statement = prepared("DELETE FROM items WHERE seq = ?");
        for (const auto& row : rows) {
            Finished finished(statement);
            // Deletes by seq, so exactly the rows selected under this lock are removed, including
            // any narrowing by label that the SQL filters do not express.
            statement.bind(1, row.seq);
            statement.exec();
        }
        transaction.commit();
        return Status::success;
    } catch (const SQLite::Exception&) {
        return Status::io;
    }
}

} // namespace Platform::Keychain
